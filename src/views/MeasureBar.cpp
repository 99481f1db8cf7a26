/*
 * Paints a strip of cursor and measurement cards from the left and, at the right edge, a status
 * area that shows a saved notice, else a playback position, else a recording count. Each setter
 * compares its input with the stored state and repaints only on a change, returning whether one
 * happened; setContent applies all four. Card width follows from the widget width, the card count
 * and the status width, widened to the longest title. The wheel scrolls the cards once they
 * overflow. Painting leaves out cards that would overlap a shown status text.
 */
#include "views/MeasureBar.h"

#include "views/Theme.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace scope {

namespace {
constexpr QRgb BackgroundColor = 0xFF0A0D10u;
constexpr QRgb TopRuleColor = 0xFF262D34u;
constexpr QRgb CursorFill = 0xFF1A2733u;
constexpr QRgb CursorBorder = 0xFF2C4258u;
constexpr QRgb MeasureFill = 0xFF2A2320u;
constexpr QRgb MeasureBorder = 0xFF4A3F36u;
constexpr QRgb RecordingDot = 0xFFE5484Du;
constexpr QRgb DimText = 0xFF8A939Cu;
constexpr QRgb ValueText = 0xFFC8CDD2u;

// The status area is never narrower than this; statusWidth() widens it to fit its text.
constexpr double StatusWidth = MeasureBar::MinStatusWidth; // from W - 16 - width to W - 16
constexpr double DotWidth = 14;                            // the recording dot before its text
// Cards span y 10 to 54; value lines start at y 25, 42, 59 …, so only the first two fit.
constexpr double CardTop = 10, CardBottom = 54;
constexpr double LineTop = 25, LineStep = 17;

struct Fonts {
    QFont title = theme::uiFont(10);
    QFont status = theme::monoFont(12);
    QFont value = theme::monoFont(14);
    QFont notice = theme::monoFont(10);
};
// Built once on first use and shared by measuring and painting, so widths match what is drawn.
const Fonts& fonts() {
    static const Fonts f;
    return f;
}
} // namespace

MeasureBar::MeasureBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MeasureBar"));
    // paintEvent fills the whole rect first, so no system background is needed.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
}

// Returns true so every setter can end with `return changed();` after scheduling a repaint.
bool MeasureBar::changed() {
    update();
    return true;
}

bool MeasureBar::setCards(bool active, std::vector<MeasureCard> cards) {
    if (active == active_ && cards == cards_)
        return false;
    active_ = active;
    cards_ = std::move(cards);
    // Recomputed from scratch: the widest non-empty title in the title font, rounded up; 0 when
    // every title is empty.
    titleWidth_ = 0;
    const QFontMetricsF metrics(fonts().title);
    for (const MeasureCard& card : cards_)
        if (!card.title.empty())
            titleWidth_ =
                std::max(titleWidth_, std::ceil(metrics.horizontalAdvance(theme::toQString(card.title))));
    return changed();
}

bool MeasureBar::setRecordStatus(bool recording, std::int64_t rows) {
    if (recording == recording_ && rows == rows_)
        return false;
    recording_ = recording;
    rows_ = rows;
    return changed();
}

bool MeasureBar::setNotice(const std::string& text) {
    if (text == notice_)
        return false;
    notice_ = text;
    return changed();
}

bool MeasureBar::setPlaybackPosition(const std::string& text) {
    if (text == playbackPosition_)
        return false;
    playbackPosition_ = text;
    return changed();
}

bool MeasureBar::setContent(const MeasureBarContent& content) {
    // Each setter runs before `|| any`, so a change reported earlier never short-circuits the
    // later setters.
    bool any = setCards(content.active, content.cards);
    any = setRecordStatus(content.recording, content.rows) || any;
    any = setNotice(content.notice) || any;
    any = setPlaybackPosition(content.playbackPosition) || any;
    return any;
}

QString MeasureBar::recordingText() const {
    return QCoreApplication::translate("MeasureBar", "记录中 %1 点").arg(rows_);
}

// Checks the status texts in the same order paintEvent draws them. For a notice only the "已保存"
// heading is measured; the notice itself is clipped. One pixel is added after rounding up.
double MeasureBar::statusWidth() const {
    const Fonts& f = fonts();
    double needed = 0;
    if (!notice_.empty())
        needed =
            QFontMetricsF(f.title).horizontalAdvance(QCoreApplication::translate("MeasureBar", "已保存"));
    else if (!playbackPosition_.empty())
        needed = QFontMetricsF(f.status).horizontalAdvance(theme::toQString(playbackPosition_));
    else if (recording_)
        needed = DotWidth + QFontMetricsF(f.status).horizontalAdvance(recordingText());
    return std::max(StatusWidth, std::ceil(needed) + 1);
}

// Splits what remains after the 16 px left margin, the status area, its 8 px gap, 16 px of slack
// and the 8 px gaps between cards. Example: width 700, status 150, 4 cards gives
// (700−16−150−8−16−24)/4 = 121.5, clamped to 120. No cards gives 0.
double MeasureBar::cardWidth(double width, int count, double statusWidth) {
    if (count <= 0)
        return 0;
    const double c = (width - 16 - statusWidth - 8 - 16 - (count - 1) * 8.0) / count;
    return std::clamp(c, 88.0, 120.0);
}

double MeasureBar::shownCardWidth() const {
    // A card is widened to its longest title (a title box is 16 px narrower than its card) rather
    // than cut it off; the bar scrolls when the cards no longer fit.
    const double c = cardWidth(width(), int(cards_.size()), statusWidth());
    // Example: c 88 and titleWidth_ 100 give 116, unless MaxTitleCard is smaller.
    return std::max(c, std::min(titleWidth_ + 16, MaxTitleCard));
}

QRectF MeasureBar::cardRect(int k) const {
    const double c = shownCardWidth();
    // Card k starts 16 px in, one card width plus an 8 px gap per step, shifted left by the
    // scroll.
    return QRectF(16 + k * (c + 8) - scrollOffset(), CardTop, c, CardBottom - CardTop);
}

double MeasureBar::maxScroll() const {
    const int n = int(cards_.size());
    const double c = shownCardWidth();
    // The right edge of the last card, which is then compared with where the status area's gap
    // begins; 0 when all cards fit.
    const double end = 16 + n * (c + 8) - 8;
    return std::max(0.0, end - (width() - statusWidth() - 16 - 8));
}

void MeasureBar::wheelEvent(QWheelEvent* event) {
    const double limit = maxScroll();
    // With nothing to scroll, the event goes to the base class so a parent can handle it.
    if (limit <= 0) {
        QWidget::wheelEvent(event);
        return;
    }
    const double step = shownCardWidth() + 8;
    // One 120-unit notch moves one card plus its gap. Wheeling up (positive y) moves back toward
    // the first card.
    const double next = std::clamp(scrollOffset() - event->angleDelta().y() / 120.0 * step, 0.0, limit);
    // Repaints only when the clamped offset actually moved.
    if (next != scroll_) {
        scroll_ = next;
        update();
    }
    event->accept();
}

void MeasureBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const double w = width();
    p.fillRect(rect(), QColor::fromRgba(BackgroundColor));
    // A zero-width bar is only filled.
    if (w <= 0)
        return;
    p.fillRect(QRectF(0, 0, w, 1), QColor::fromRgba(TopRuleColor));
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);

    // Cards run on under the status area rather than wrap when the bar is narrow. While the area
    // shows a text, a card that would reach into it (or one scrolled partly out at the left) is
    // left out instead of being drawn over: the wheel brings it into view.
    const Fonts& f = fonts();
    const bool statusShown = !notice_.empty() || !playbackPosition_.empty() || recording_;
    const double cardsEnd = w - 16 - statusWidth() - 8;
    for (std::size_t k = 0; k < cards_.size(); ++k) {
        const MeasureCard& card = cards_[k];
        const QRectF box = cardRect(int(k));
        // The half-pixel tolerance keeps cards that touch a limit only through rounding.
        if (statusShown && (box.right() > cardsEnd + 0.5 || box.left() < -0.5))
            continue;
        const double x = box.left(), c = box.width();
        p.setPen(QPen(QColor::fromRgba(card.measurement ? MeasureBorder : CursorBorder), 1));
        p.setBrush(QColor::fromRgba(card.measurement ? MeasureFill : CursorFill));
        // The half-pixel inset puts the 1 px border on whole pixels.
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        p.setBrush(Qt::NoBrush);
        if (!card.title.empty()) {
            // The title is clipped to its box rather than elided.
            const QRectF titleBox(x + 10, 12, c - 16, 13);
            p.save();
            p.setClipRect(titleBox);
            p.setFont(f.title);
            p.setPen(QColor::fromRgba(DimText));
            p.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                       theme::toQString(card.title));
            p.restore();
        }
        // An inactive bar dims every value. Colour 0 means the default value colour; any other
        // colour is made fully opaque.
        const QRgb valueColor =
            !active_ ? DimText : (card.color == 0 ? ValueText : (card.color | 0xFF000000u));
        p.setFont(f.value);
        p.setPen(QColor::fromRgba(valueColor));
        for (std::size_t j = 0; j < card.lines.size(); ++j) {
            const double top = LineTop + LineStep * double(j);
            // A line needs 12 px of the card for its digits: two fit under the title, a third does not.
            if (top + 12 > CardBottom)
                break;
            const QRectF lineBox(x + 10, top, c - 20, LineStep);
            p.save();
            p.setClipRect(lineBox);
            p.drawText(lineBox, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine,
                       theme::toQString(card.lines[j]));
            p.restore();
        }
    }

    // The status area is right-aligned 16 px from the edge and as wide as statusWidth().
    const double right = w - 16, left = right - statusWidth();
    p.setPen(QColor::fromRgba(DimText));
    if (!notice_.empty()) {
        p.setFont(f.title);
        p.drawText(QRectF(left, 16, right - left, 14), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   QCoreApplication::translate("MeasureBar", "已保存"));
        p.setFont(f.notice);
        p.setPen(QColor::fromRgba(ValueText));
        p.save();
        p.setClipRect(QRectF(left, 31, right - left, 15));
        p.drawText(QRectF(left, 31, right - left, 15), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   theme::toQString(notice_));
        p.restore();
    } else if (!playbackPosition_.empty()) {
        p.setFont(f.status);
        p.drawText(QRectF(left, 25, right - left, 14), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   theme::toQString(playbackPosition_));
    } else if (recording_) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(RecordingDot));
        // A radius-4 dot centred 4 px into the area; the count text starts DotWidth after the
        // area's left edge.
        p.drawEllipse(QPointF(left + 4, 32), 4, 4);
        p.setBrush(Qt::NoBrush);
        p.setPen(QColor::fromRgba(DimText));
        p.setFont(f.status);
        p.drawText(QRectF(left + DotWidth, 25, right - left - DotWidth, 14),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, recordingText());
    }
}

} // namespace scope
