/*
 * Draws the firmware panel and turns clicks into actions. setModel stores the model and relayout
 * computes three stacked cards plus the clickable items, with their enabled state taken from the
 * model's phase. paintEvent draws from the same rectangles and items, and mouseReleaseEvent sends
 * a clicked enabled item's action and parameter to the handler. The items keep a fixed order:
 * version rows or board buttons come first, then Close (only in Idle) and the main button last.
 * paintEvent relies on that order.
 */
#include "firmware/ui/FwUpdatePanel.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace scope {

using page::PageItem;

namespace {
constexpr const char* BoardLabels[3] = {"QNA7", "MEL480B", "VAZ480ERID"};
constexpr int RowHeight = 24;
} // namespace

FwUpdatePanel::FwUpdatePanel(QWidget* parent) : PageWidget(parent) {
    setObjectName(QStringLiteral("FwUpdatePanel"));
    setMouseTracking(true);
    setCursor(Qt::ArrowCursor);
    // Safe to mark opaque because paintEvent fills the whole rect first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    hide();
}

// Busy offers cancel, and a finished run offers close; only Idle offers download-and-upgrade.
QString FwUpdatePanel::mainButtonLabel(UpdatePhase phase) {
    if (phase == UpdatePhase::Busy)
        return QCoreApplication::translate("FwUpdatePanel", "取消");
    if (phase == UpdatePhase::Succeeded || phase == UpdatePhase::Failed)
        return QCoreApplication::translate("FwUpdatePanel", "关闭");
    return QCoreApplication::translate("FwUpdatePanel", "下载并升级");
}

void FwUpdatePanel::setModel(const FwUpdatePanelModel& model) {
    // Unchanged models are skipped, so repeated progress notifications do not reset hover and
    // pressed states through relayout.
    if (model == model_)
        return;
    model_ = model;
    relayout();
    update();
}

bool FwUpdatePanel::itemEnabled(Action action) const {
    switch (action) {
    case Action::MainButton:
        // In any non-Idle phase the button cancels or closes, so it stays enabled. In Idle it
        // needs a startable device and a selected version.
        return model_.phase != UpdatePhase::Idle || (model_.canStart && model_.selectedVersion != -1);
    case Action::SelectVersion:
    case Action::SelectBoard:
        return model_.phase != UpdatePhase::Busy;
    case Action::Close:
        return model_.phase == UpdatePhase::Idle;
    }
    return false;
}

void FwUpdatePanel::relayout() {
    items_.clear();
    pressed_ = hovered_ = -1;
    shownRows_ = 0;
    moreText_.clear();
    const int w = width();
    const int h = height();
    // Nothing is laid out or clickable unless the width exceeds 208 (24 margins on each side plus
    // 160).
    laidOut_ = w - 2 * 24 > 160;
    if (!laidOut_)
        return;
    const int cardWidth = w - 48;
    deviceCard_ = QRect(24, 24, cardWidth, 104);

    const int n = int(model_.versions.size());
    const bool listShown = !model_.bootloader && !model_.loading && model_.listMessage.isEmpty();
    int lines = 0;
    if (listShown) {
        // Up to 6 versions show as rows. Beyond that, 5 rows plus a more line are shown. For
        // example, with 10 versions and a height of 456, fit is (456-336)/24 = 5, which is fewer
        // than 6 lines, so 4 rows plus the line for 6 older versions are shown.
        int rows = n <= 6 ? n : 5;
        lines = n <= 6 ? n : 6;
        int fit = (h - 336) / RowHeight;
        // Below 2 lines the list has no rows at all, only the more line. lines is 1 when versions
        // exist and 0 when there are none.
        if (fit < 2)
            fit = 1;
        if (fit < lines) {
            rows = fit < 2 ? 0 : fit - 1;
            lines = rows + (rows < n ? 1 : 0);
        }
        shownRows_ = rows;
        if (rows < n)
            moreText_ = QCoreApplication::translate("FwUpdatePanel", "还有 %1 个更旧的版本").arg(n - rows);
    }
    // The list card is at least 88 tall, so a message or loading text still has room.
    listCard_ = QRect(24, deviceCard_.y() + 104 + 16, cardWidth, std::max(88, 2 * 16 + RowHeight * lines));

    if (model_.bootloader) {
        const int top = listCard_.y() + 16 + 20 + 8;
        // Three equal buttons share the card's inner width with 12 between them; each button's
        // param is the matching BoardCodes entry.
        const int bw = (cardWidth - 32 - 2 * 12) / 3;
        for (int i = 0; i < 3; ++i)
            items_.push_back(PageItem{QRect(listCard_.x() + 16 + i * (bw + 12), top, bw, 32),
                                      int(Action::SelectBoard), BoardCodes[i],
                                      itemEnabled(Action::SelectBoard)});
    } else if (listShown) {
        // Rows are pushed first, so item i matches model_.versions[i] in paintEvent.
        for (int i = 0; i < shownRows_; ++i)
            items_.push_back(PageItem{
                QRect(listCard_.x() + 8, listCard_.y() + 16 + i * RowHeight, cardWidth - 16, RowHeight),
                int(Action::SelectVersion), model_.versions[std::size_t(i)].version,
                itemEnabled(Action::SelectVersion)});
    }

    progressCard_ = QRect(24, listCard_.y() + listCard_.height() + 16, cardWidth, 120);
    // The main button is 180 by 36, 16 in from the progress card's right and bottom edges. Close
    // sits 12 to its left and only exists in Idle.
    const QRect mainButton(progressCard_.x() + cardWidth - 16 - 180, progressCard_.y() + 120 - 16 - 36, 180,
                           36);
    if (model_.phase == UpdatePhase::Idle)
        items_.push_back(PageItem{QRect(mainButton.x() - 12 - 100, mainButton.y(), 100, 36),
                                  int(Action::Close), 0, itemEnabled(Action::Close)});
    items_.push_back(PageItem{mainButton, int(Action::MainButton), 0, itemEnabled(Action::MainButton)});
}

void FwUpdatePanel::resizeEvent(QResizeEvent*) {
    relayout();
}

void FwUpdatePanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(page::Background));
    if (!laidOut_)
        return;
    using namespace page;
    const PageFonts fonts;

    drawCard(p, deviceCard_);
    const int ix = deviceCard_.x() + 16, iw = deviceCard_.width() - 32;
    drawText(p, QRect(ix, deviceCard_.y() + 20, iw, 26), model_.title, fonts.large,
             model_.canStart ? Primary : Secondary);
    drawText(p, QRect(ix, deviceCard_.y() + 46, iw, 20), model_.deviceLine, fonts.small, Secondary);
    drawText(p, QRect(ix, deviceCard_.y() + 66, iw, 20), model_.versionLine, fonts.small, Secondary);

    drawCard(p, listCard_);
    const QRect firstRow(listCard_.x() + 24, listCard_.y() + 16, listCard_.width() - 48, RowHeight);
    if (model_.bootloader) {
        drawText(p, QRect(listCard_.x() + 16, listCard_.y() + 16, listCard_.width() - 32, 20),
                 QCoreApplication::translate("FwUpdatePanel", "设备处于 BootLoader，请选择型号后取列表"),
                 fonts.small, Secondary);
    } else if (model_.loading) {
        drawText(p, firstRow, QCoreApplication::translate("FwUpdatePanel", "正在获取固件列表…"), fonts.normal,
                 Secondary);
    } else if (!model_.listMessage.isEmpty()) {
        drawText(p, firstRow, model_.listMessage, fonts.normal,
                 model_.listMessageIsError ? Error : Secondary);
    } else if (!moreText_.isEmpty()) {
        // The more line sits right after the last shown row.
        drawText(p, firstRow.translated(0, shownRows_ * RowHeight), moreText_, fonts.normal, Secondary);
    }

    for (int i = 0; i < int(items_.size()); ++i) {
        const PageItem& item = items_[std::size_t(i)];
        const auto action = Action(item.kind);
        if (action == Action::SelectVersion) {
            // Valid because version rows are the first items and follow the model's order.
            const auto& row = model_.versions[std::size_t(i)];
            const bool selected = row.version == model_.selectedVersion;
            if (selected || i == hovered_)
                drawBox(p, item.rect, 4, selected ? SelectedRow : Hovered, Border);
            const QRect inner(listCard_.x() + 24, item.rect.y(), listCard_.width() - 48, RowHeight);
            const QRect tagCol(inner.right() + 1 - 52, inner.y(), 52, RowHeight);
            const QRect sizeCol(tagCol.x() - 76, inner.y(), 76, RowHeight);
            drawText(p, QRect(inner.x(), inner.y(), sizeCol.x() - inner.x(), RowHeight), row.text,
                     fonts.normal, Primary);
            drawText(p, sizeCol, QString::asprintf("%.1f KB", double(row.size) / 1024.0), fonts.small,
                     Secondary, Qt::AlignRight);
            // QT_TRANSLATE_NOOP only marks the strings for extraction; they are translated at the
            // drawTranslate call below.
            const auto tag = [](VersionTag t) -> std::pair<const char*, QRgb> {
                switch (t) {
                case VersionTag::None:
                    break;
                case VersionTag::Current:
                    return {QT_TRANSLATE_NOOP("FwUpdatePanel", "当前"), Secondary};
                case VersionTag::Upgrade:
                    return {QT_TRANSLATE_NOOP("FwUpdatePanel", "可升级"), Green};
                case VersionTag::Downgrade:
                    return {QT_TRANSLATE_NOOP("FwUpdatePanel", "降级"), Orange};
                }
                return {nullptr, Secondary};
            }(row.tag);
            if (tag.first)
                drawText(p, tagCol, QCoreApplication::translate("FwUpdatePanel", tag.first), fonts.small,
                         tag.second, Qt::AlignRight);
        } else if (action == Action::SelectBoard) {
            // The label is looked up at the same position in BoardLabels as the button's code has
            // in BoardCodes.
            const int index = int(std::find(std::begin(BoardCodes), std::end(BoardCodes), item.param) -
                                  std::begin(BoardCodes));
            drawButton(p, item.rect, QString::fromLatin1(BoardLabels[index]), fonts.normal, item.enabled,
                       i == pressed_, i == hovered_);
        }
    }

    drawCard(p, progressCard_);
    const int px = progressCard_.x() + 16, pw = progressCard_.width() - 32;
    // Failure or an error message is drawn red and success green; everything else uses the primary
    // colour.
    const QRgb statusColour = (model_.phase == UpdatePhase::Failed || model_.statusIsError) ? Error
                              : model_.phase == UpdatePhase::Succeeded                      ? Green
                                                                                            : Primary;
    drawText(p, QRect(px, progressCard_.y() + 20, pw - 56, 26), model_.statusText, fonts.normal,
             statusColour);
    drawText(p, QRect(px + pw - 56, progressCard_.y() + 20, 56, 26),
             QString::asprintf("%d%%", model_.progress), theme::monoFont(14),
             model_.phase == UpdatePhase::Idle ? Secondary : Primary, Qt::AlignRight);
    drawProgressBar(p, QRectF(px, progressCard_.y() + 20 + 26 + 6, pw, 10), model_.progress);

    for (int i = 0; i < int(items_.size()); ++i) {
        const PageItem& item = items_[std::size_t(i)];
        if (Action(item.kind) == Action::MainButton)
            drawButton(p, item.rect, mainButtonLabel(model_.phase), fonts.normal, item.enabled, i == pressed_,
                       i == hovered_);
        else if (Action(item.kind) == Action::Close)
            drawButton(p, item.rect, QCoreApplication::translate("FwUpdatePanel", "关闭"), fonts.normal,
                       item.enabled, i == pressed_, i == hovered_);
    }
}

void FwUpdatePanel::mouseReleaseEvent(QMouseEvent* e) {
    const int clicked = takeClick(e);
    if (clicked < 0)
        return;
    // The item is copied because the handler can rebuild items_ through setModel and relayout.
    const PageItem item = items_[std::size_t(clicked)];
    if (item.enabled && handler_)
        handler_(Action(item.kind), item.param);
}

} // namespace scope
