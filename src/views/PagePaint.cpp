/*
 * Helpers for the full-page panels: hit testing over laid-out items, hover and press bookkeeping
 * that reports when a repaint is needed, and drawing of boxes, buttons, chips, progress bars and
 * single-line text in the page palette. PageWidget wires the hit test into its mouse events: a
 * left press stores the item under the pointer in pressed_, moving and leaving keep hovered_
 * current, and a page's release handler calls takeClick to learn whether press and release were on
 * the same item.
 */
#include "views/PagePaint.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainterPath>
#include <algorithm>

namespace scope::page {

int hitItem(const std::vector<PageItem>& items, const QPoint& pos) {
    // Searched back to front so that where items overlap, the one laid out last, drawn on top,
    // wins.
    for (int i = int(items.size()) - 1; i >= 0; --i)
        if (items[std::size_t(i)].rect.contains(pos))
            return i;
    return -1;
}

bool trackHover(int& hovered, const std::vector<PageItem>& items, const QPoint& pos) {
    const int hit = hitItem(items, pos);
    // An unchanged hover reports no repaint, including staying off every item (-1 to -1).
    if (hit == hovered)
        return false;
    hovered = hit;
    return true;
}

bool clearHover(int& hovered) {
    if (hovered == -1)
        return false;
    hovered = -1;
    return true;
}

int releaseClick(int& pressed, const std::vector<PageItem>& items, const QPoint& pos) {
    // pressed is cleared before the test so one press never gives two clicks; pressed 2 released
    // over item 2 gives 2, over item 3 or over nothing -1.
    const int was = pressed;
    pressed = -1;
    return was >= 0 && hitItem(items, pos) == was ? was : -1;
}

void drawText(QPainter& p, const QRect& r, const QString& text, const QFont& font, QRgb colour,
              Qt::Alignment horizontal) {
    // With empty text or a degenerate rectangle nothing is drawn and the painter's font and pen
    // stay as they were.
    if (text.isEmpty() || r.width() <= 0 || r.height() <= 0)
        return;
    p.setFont(font);
    p.setPen(QColor(colour));
    const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, r.width());
    p.drawText(r, int(horizontal | Qt::AlignVCenter | Qt::TextSingleLine), shown);
}

void drawBox(QPainter& p, const QRect& r, qreal radius, QRgb fill, QRgb border) {
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(QColor(border), 1));
    p.setBrush(QColor(fill));
    // The pen sits on the pixel centres just inside the rectangle.
    p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    // The brush is reset so a following stroke is not filled; the pen stays the border pen.
    p.setBrush(Qt::NoBrush);
}

void fillBox(QPainter& p, const QRectF& r, qreal radius, QRgb fill) {
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(fill));
    p.drawRoundedRect(r, radius, radius);
    p.setBrush(Qt::NoBrush);
}

void drawCard(QPainter& p, const QRect& r) {
    drawBox(p, r, 6, Card, Border);
}

void drawProgressBar(QPainter& p, const QRectF& track, int percent) {
    fillBox(p, track, 5, Border);
    // Example: 37 fills 37 % of the track width, 150 clamps to a full bar, and 0 or a negative
    // value leaves just the track.
    const int done = std::clamp(percent, 0, 100);
    if (done >= 1)
        fillBox(p, QRectF(track.x(), track.y(), track.width() * done / 100.0, track.height()), 5, Orange);
}

void drawButton(QPainter& p, const QRect& r, const QString& label, const QFont& font, bool enabled,
                bool pressed, bool hovered) {
    QRgb fill = Card;
    // A disabled button ignores pressed and hovered, keeping the card fill and a secondary-colour
    // label.
    if (enabled && pressed)
        fill = PressedFill;
    else if (enabled && hovered)
        fill = Hovered;
    drawBox(p, r, 4, fill, Border);
    drawText(p, r, label, font, enabled ? Primary : Secondary, Qt::AlignHCenter);
}

void drawChip(QPainter& p, const QRect& r, const QString& label, const QFont& font, bool selected,
              bool pressed, bool hovered) {
    // A chip has no disabled state; pressed wins over hovered.
    const QRgb fill = pressed ? PressedFill : hovered ? Hovered : Card;
    drawBox(p, r, 6, fill, selected ? Blue : Border);
    drawText(p, r, label, font, selected ? Blue : Primary, Qt::AlignHCenter);
}

QString moneyText(int fen) {
    // Example: 1234 splits into 12 and 34; 5 splits into 0 and 5, padded to two digits as "¥0.05".
    const int yuan = fen / 100;
    const int cents = fen % 100;
    return QStringLiteral("¥%1.%2").arg(yuan).arg(cents, 2, 10, QLatin1Char('0'));
}

QString balanceText(bool loggedIn, int balanceFen) {
    if (!loggedIn || balanceFen < 0)
        return QStringLiteral("—");
    return moneyText(balanceFen);
}

QString throttledText(int retrySeconds) {
    return QCoreApplication::translate("PagePaint", "操作太频繁，请 %1 秒后重试")
        .arg(retrySeconds > 0 ? retrySeconds : 1);
}

void PageWidget::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return;
    // Set to -1 for a press on no item, so a later release there gives no click.
    pressed_ = hitItem(items_, e->position().toPoint());
    update();
}

void PageWidget::mouseMoveEvent(QMouseEvent* e) {
    if (trackHover(hovered_, items_, e->position().toPoint()))
        update();
}

void PageWidget::leaveEvent(QEvent*) {
    if (clearHover(hovered_))
        update();
}

int PageWidget::takeClick(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return -1;
    const int clicked = releaseClick(pressed_, items_, e->position().toPoint());
    // Repainted whatever the result, so the item's pressed look goes away.
    update();
    return clicked;
}

} // namespace scope::page
