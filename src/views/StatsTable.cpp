/*
 * Draws a statistics table: a header row, a rounded reset button at the top right, and one row per
 * StatsRowText holding its label and six values. measureColumns sizes the name, value and button
 * columns from the widest text in each and runs at construction and whenever setRows accepts new
 * rows. columnLeft places the columns from those widths, and paintEvent and resetButtonRect both
 * use it. A left click inside the button rectangle calls onReset_ if one is set.
 */
#include "views/StatsTable.h"

#include "views/Theme.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <array>

namespace scope {

namespace {
// The narrowest the name column, the button and a value column get; each grows to its widest text.
constexpr double MinNameWidth = 150;
constexpr double MinButtonWidth = 56;
constexpr double MinValueWidth = 60;
constexpr double CellGap = 8;
// There are seven headers, one per column drawn. The σ header has no translation marker, so it
// shows as written in every language.
const std::array<const char*, 7> Headers{
    QT_TRANSLATE_NOOP("StatsTable", "测量"), QT_TRANSLATE_NOOP("StatsTable", "当前"),
    QT_TRANSLATE_NOOP("StatsTable", "最小"), QT_TRANSLATE_NOOP("StatsTable", "最大"),
    QT_TRANSLATE_NOOP("StatsTable", "平均"), "σ",
    QT_TRANSLATE_NOOP("StatsTable", "次数")};

QString header(int c) {
    return QCoreApplication::translate("StatsTable", Headers[static_cast<std::size_t>(c)]);
}

QString resetText() {
    return QCoreApplication::translate("StatsTable", "重置");
}
} // namespace

StatsTable::StatsTable(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("StatsTable"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    measureColumns();
}

bool StatsTable::setRows(std::vector<StatsRowText> rows) {
    // When the rows are unchanged, nothing is remeasured or repainted, and the false return tells
    // the caller this.
    if (rows == rows_)
        return false;
    rows_ = std::move(rows);
    measureColumns();
    update();
    return true;
}

void StatsTable::measureColumns() {
    const QFontMetricsF ui(theme::uiFont(11));
    const QFontMetricsF mono(theme::monoFont(11));
    // A column is as wide as its widest text plus CellGap. For example, a 70-pixel label gives
    // max(150, 78) = 150.
    nameWidth_ = std::max(MinNameWidth, ui.horizontalAdvance(header(0)) + CellGap);
    valueWidth_ = MinValueWidth;
    for (int c = 1; c < 7; ++c)
        valueWidth_ = std::max(valueWidth_, ui.horizontalAdvance(header(c)) + CellGap);
    for (const StatsRowText& r : rows_) {
        nameWidth_ = std::max(nameWidth_, ui.horizontalAdvance(theme::toQString(r.label)) + CellGap);
        for (const std::string* v : {&r.last, &r.min, &r.max, &r.mean, &r.sigma, &r.count})
            valueWidth_ = std::max(valueWidth_, mono.horizontalAdvance(theme::toQString(*v)) + CellGap);
    }
    // The button gets a CellGap on each side of its text.
    buttonWidth_ = std::max(MinButtonWidth, ui.horizontalAdvance(resetText()) + 2 * CellGap);
}

int StatsTable::heightFor(std::size_t rows) {
    // This counts the header row plus one row per entry, plus 8 extra. For example, 3 rows give
    // RowHeight * 4 + 8.
    return RowHeight * (1 + static_cast<int>(rows)) + 8;
}

int StatsTable::preferredHeight() const {
    return heightFor(rows_.size());
}

QRectF StatsTable::resetButtonRect() const {
    // The button sits 8 from the right edge and 3 from the top, and is 4 shorter than a row.
    return QRectF(width() - buttonWidth_ - 8, 3, buttonWidth_, RowHeight - 4);
}

double StatsTable::columnLeft(int c) const {
    if (c <= 0)
        return 12;
    // The six value columns share the space left after the name and button columns, but never get
    // less than valueWidth_ each.
    const double valuesWidth = std::max(6.0 * valueWidth_, width() - nameWidth_ - buttonWidth_ - 32);
    // Column 1 starts right after the name column, and each later column starts valuesWidth / 6
    // further right.
    return 12 + nameWidth_ + valuesWidth / 6 * (c - 1);
}

void StatsTable::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgb(theme::Background));
    p.setPen(QColor::fromRgb(theme::Separator));
    // The 0.5 offset places the 1-pixel separator exactly on the top pixel row.
    p.drawLine(QPointF(0, 0.5), QPointF(width(), 0.5));
    // Header.
    p.setFont(theme::uiFont(11));
    p.setPen(QColor::fromRgb(theme::SecondaryText));
    for (int c = 0; c < 7; ++c)
        p.drawText(QRectF(columnLeft(c), 2, c == 0 ? nameWidth_ : columnLeft(2) - columnLeft(1), RowHeight),
                   Qt::AlignLeft | Qt::AlignVCenter, header(c));
    const QRectF button = resetButtonRect();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(QColor::fromRgb(theme::Card));
    p.setPen(QColor::fromRgb(theme::Separator));
    p.drawRoundedRect(button, 4, 4);
    p.setPen(QColor::fromRgb(theme::PrimaryText));
    p.drawText(button, Qt::AlignCenter, resetText());
    // Rows.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        // The header takes row 0, so row i is drawn one RowHeight lower.
        const double y = 2 + RowHeight * static_cast<double>(i + 1);
        const StatsRowText& r = rows_[i];
        const std::array<const std::string*, 7> cells{&r.label, &r.last,  &r.min,  &r.max,
                                                      &r.mean,  &r.sigma, &r.count};
        for (int c = 0; c < 7; ++c) {
            p.setFont(c == 0 ? theme::uiFont(11) : theme::monoFont(11));
            p.setPen(QColor::fromRgb(c == 0 ? theme::SecondaryText : theme::PrimaryText));
            const double w = c == 0 ? nameWidth_ : columnLeft(2) - columnLeft(1);
            p.drawText(QRectF(columnLeft(c), y, w, RowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                       theme::toQString(*cells[static_cast<std::size_t>(c)]));
        }
    }
}

void StatsTable::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && resetButtonRect().contains(event->position()) && onReset_)
        onReset_();
}

} // namespace scope
