/*
 * Paints the bottom status bar and the diagnostics strip as child widgets whose rectangles are
 * kept in the window's coordinates. Each paint moves the painter back by the rectangle's top-left,
 * so those rectangles can be drawn as they are. StatusBarView tracks hover and a press on its
 * button, and it calls the handler only when both the press and the release land on the button.
 * Both views hide when placed in an empty rectangle, and setText repaints only when the text
 * changes.
 */
#include "app/StatusBarView.h"

#include "app/FramePaint.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace scope {

using namespace framepaint;

namespace {
// The width is clamped at zero because the text room can come out negative when the button reaches
// far to the left, and the result is then an empty elision.
QString elided(const QFont& font, const std::string& text, int width) {
    return QFontMetrics(font).elidedText(qs(text), Qt::ElideRight, std::max(0, width));
}
} // namespace

StatusBarView::StatusBarView(QWidget* parent) : QWidget(parent), font_(uiFont()) {
    setObjectName(QStringLiteral("StatusBarView"));
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::ArrowCursor); // not the window's splitter cursor
    hide();
}

void StatusBarView::place(const QRect& bar, const QRect& button) {
    bar_ = bar;
    button_ = button;
    // The button grows to the left when its word is wider than the layout's room (English).
    const int needed = QFontMetrics(font_).horizontalAdvance(buttonText());
    // right()+1 is the button's outer right edge, which stays fixed. Example: a button with left
    // 100 and width 40 has right 139; if the word needs 52, the left edge becomes 140 - 52 = 88
    // and the width becomes 52.
    if (needed > button_.width())
        button_.setLeft(button_.right() + 1 - needed);
    // The rectangles are stored before this check, so onButton and paintEvent use the latest ones
    // even while the bar is hidden.
    if (bar.isEmpty()) {
        hide();
        return;
    }
    setGeometry(bar);
    show();
    update();
}

QString StatusBarView::buttonText() {
    return QCoreApplication::translate("StatusBarView", "诊断");
}

void StatusBarView::setText(const std::string& line) {
    if (line == text_)
        return;
    text_ = line;
    update();
}

bool StatusBarView::onButton(const QPoint& local) const {
    // `local` is in the widget's coordinates, and adding the bar's top-left turns it into the
    // window's coordinates, where button_ is kept.
    return button_.contains(local + bar_.topLeft());
}

void StatusBarView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.translate(-bar_.topLeft());
    p.setFont(font_);
    const QRect s = bar_;
    p.fillRect(s, Background);
    p.fillRect(QRect(s.left(), s.top(), s.width(), 1), Border);
    p.setPen(Secondary);
    // The text runs from 12 px inside the bar to 8 px before the button. Example: a bar at left 0
    // with the button at left 300 gives x 12 and width 280.
    const QRect textRect(s.left() + 12, s.top(), button_.left() - 8 - (s.left() + 12), s.height());
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               elided(font_, text_, textRect.width()));
    p.setPen(hover_ ? Primary : Secondary);
    p.drawText(button_, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, buttonText());
}

void StatusBarView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(e);
    // The press is remembered only when it starts on the button, so pressing elsewhere and
    // releasing on the button does nothing.
    pressed_ = onButton(e->position().toPoint());
    update();
}

void StatusBarView::mouseReleaseEvent(QMouseEvent* e) {
    // pressed_ is cleared on every release, including releases of buttons other than the left one.
    const bool clicked = pressed_ && onButton(e->position().toPoint());
    pressed_ = false;
    update();
    if (clicked && onDiagnostics_)
        onDiagnostics_();
}

void StatusBarView::mouseMoveEvent(QMouseEvent* e) {
    // setMouseTracking(true) in the constructor lets moves arrive with no button held, so the
    // hover highlight follows the pointer.
    setHover(onButton(e->position().toPoint()));
}

void StatusBarView::leaveEvent(QEvent* e) {
    setHover(false);
    QWidget::leaveEvent(e);
}

void StatusBarView::setHover(bool hover) {
    // A repaint is requested only when the hover state actually flips.
    if (hover == hover_)
        return;
    hover_ = hover;
    update();
}

DiagnosticsView::DiagnosticsView(QWidget* parent) : QWidget(parent), font_(monoFont()) {
    setObjectName(QStringLiteral("DiagnosticsView"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    hide();
}

void DiagnosticsView::place(const QRect& strip) {
    strip_ = strip;
    if (strip.isEmpty()) {
        hide();
        return;
    }
    setGeometry(strip);
    show();
    update();
}

void DiagnosticsView::setText(const std::string& text) {
    if (text == text_)
        return;
    text_ = text;
    update();
}

void DiagnosticsView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.translate(-strip_.topLeft());
    const QRect d = strip_;
    p.fillRect(d, Background);
    p.fillRect(QRect(d.left(), d.top(), d.width(), 1), Border);
    p.setFont(font_);
    p.setPen(Secondary);
    // A 12 px margin is left on both sides, so a strip narrower than 24 px gets a negative width,
    // which elided() clamps to zero.
    const QRect textRect(d.left() + 12, d.top(), d.width() - 24, d.height());
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               elided(font_, text_, textRect.width()));
}

} // namespace scope
