#pragma once

// Drawing shared by the full-page panels (firmware, login, recharge, plans): the page palette,
// cards, buttons, chips and single-line texts, and the clickable items the pages lay out.

#include "views/Theme.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRect>
#include <QString>
#include <QWidget>
#include <vector>

namespace scope::page {

// The page palette; most entries are the shared theme colours, a few are the pages' own.
inline constexpr QRgb Background = theme::Background;
inline constexpr QRgb Card = theme::Card;
inline constexpr QRgb Border = theme::Separator;
inline constexpr QRgb Primary = theme::PrimaryText;
inline constexpr QRgb Secondary = theme::SecondaryText;
inline constexpr QRgb Blue = theme::SelectionBlue;
inline constexpr QRgb Orange = theme::AccentOrange;
inline constexpr QRgb Green = theme::SuccessGreen;
inline constexpr QRgb Error = qRgb(0xE5, 0x53, 0x4B);
inline constexpr QRgb Hovered = qRgb(0x1C, 0x22, 0x28);
inline constexpr QRgb PressedFill = qRgb(0x23, 0x2B, 0x33);
inline constexpr QRgb SelectedRow = qRgb(0x21, 0x27, 0x2E);
inline constexpr QRgb ZoomBackground = qRgb(0x16, 0x1A, 0x1F);

// One clickable item of a page: where it is, what it is and its parameter.
struct PageItem {
    QRect rect;
    int kind = 0;
    int param = 0;
    bool enabled = true;
};

// The page fonts: "Microsoft YaHei UI" at 11, 13 and 14 px.
struct PageFonts {
    QFont small = theme::uiFont(11);
    QFont normal = theme::uiFont(13);
    QFont large = theme::uiFont(14);
};

// The index of the item under `pos`, searched from the last laid-out item; -1 for none.
int hitItem(const std::vector<PageItem>& items, const QPoint& pos);
// Follows the pointer over the items (-1 after it left the page); true when the hovered item
// changed and the page needs a repaint.
bool trackHover(int& hovered, const std::vector<PageItem>& items, const QPoint& pos);
bool clearHover(int& hovered);
// Ends a press: the item both pressed and released on (a click), else -1. Clears `pressed`.
int releaseClick(int& pressed, const std::vector<PageItem>& items, const QPoint& pos);

// A single line, vertically centred, cut with an ellipsis.
void drawText(QPainter& p, const QRect& r, const QString& text, const QFont& font, QRgb colour,
              Qt::Alignment horizontal = Qt::AlignLeft);
// A rounded box with a one-pixel border inside `r` (cards, chips, buttons, highlighted rows).
void drawBox(QPainter& p, const QRect& r, qreal radius, QRgb fill, QRgb border);
// A rounded fill without a border.
void fillBox(QPainter& p, const QRectF& r, qreal radius, QRgb fill);
// Rounded card, radius 6, card fill and border.
void drawCard(QPainter& p, const QRect& r);
// Progress bar in `track`: the track (radius 5) and, from 1 %, the done part in orange as wide
// as the track times the percentage (clamped to 0 ... 100).
void drawProgressBar(QPainter& p, const QRectF& track, int percent);
// Push button, radius 4: pressed, hovered and normal fills when enabled; label centred.
void drawButton(QPainter& p, const QRect& r, const QString& label, const QFont& font, bool enabled,
                bool pressed, bool hovered);
// Chip (radius 6): the selected one has a blue border and label.
void drawChip(QPainter& p, const QRect& r, const QString& label, const QFont& font, bool selected,
              bool pressed, bool hovered);

// A page of laid-out items: a left press marks the item under the pointer, the hovered item follows
// the pointer until it leaves. Pages override the events they treat differently and call these.
class PageWidget : public QWidget {
public:
    using QWidget::QWidget;
    const std::vector<PageItem>& items() const { return items_; }

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    // For mouseReleaseEvent: the item a left press and release were both on (repainted), else -1.
    int takeClick(QMouseEvent* e);

    std::vector<PageItem> items_;
    int pressed_ = -1;
    int hovered_ = -1;
};

// The balance as the account pages show it: "—" unless logged in or for a negative balance,
// otherwise "¥" + yuan + "." + two digits of fen (1234 -> "¥12.34").
QString balanceText(bool loggedIn, int balanceFen);
// An amount in fen in the same format (always known).
QString moneyText(int fen);

// "操作太频繁，请 N 秒后重试" with N raised to 1.
QString throttledText(int retrySeconds);

} // namespace scope::page
