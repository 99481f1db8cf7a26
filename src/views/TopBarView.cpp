/*
 * Paints the top strip from a few display fields and turns left-button clicks into actions. The
 * two setters store login and run state and repaint only when a value changed. paintEvent draws
 * the frame, title, login text and five icon buttons, whose colours and hover backgrounds follow
 * connected_ and running_. Buttons sit at fixed offsets from the right edge, and buttonAt maps a
 * point to button 1 … 5. A click counts only when press and release land on the same button and it
 * is clickable at release; the handler then receives actionOf(button).
 */
#include "views/TopBarView.h"

#include "views/Theme.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace scope {

namespace {

constexpr qreal ButtonTop = 10;
constexpr qreal ButtonBottom = 38;
constexpr qreal ButtonWidth = 32;
constexpr qreal ButtonPitch = 36;
constexpr qreal RightMargin = 12;
constexpr qreal IconStroke = 1.6;

} // namespace

TopBarView::TopBarView(QWidget* parent) : QWidget(parent), font_(theme::uiFont(13)) {
    setObjectName(QStringLiteral("TopBarView"));
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The run triangle around the origin; the firmware icon is the same shape turned upward.
    runIcon_.moveTo(-5, -7);
    runIcon_.lineTo(6.5, 0);
    runIcon_.lineTo(-5, 7);
    runIcon_.closeSubpath();
}

void TopBarView::setLoginDisplay(int state, int cloudDevices) {
    if (state == loginState_ && cloudDevices == cloudDevices_)
        return;
    loginState_ = state;
    cloudDevices_ = cloudDevices;
    update();
}

void TopBarView::setRunDisplay(bool connected, bool running) {
    if (connected == connected_ && running == running_)
        return;
    connected_ = connected;
    running_ = running;
    update();
}

QString TopBarView::titleText() {
    char version[32];
    // The four fields are fixed numbers; the last three are zero-padded to two digits, and 32
    // bytes hold four such fields with room to spare.
    std::snprintf(version, sizeof version, "%d.%02d.%02d.%02d", 2026, 11, 3, 1);
    return QStringLiteral("Scope ") + QString::fromLatin1(version);
}

QString TopBarView::loginText() const {
    // Failed shows the same words as LoggedOut; paintEvent tells them apart by colour only, red
    // for Failed.
    switch (loginState_) {
    case LoggedOut:
    case Failed:
        return QCoreApplication::translate("TopBarView", "未登录");
    case LoggingIn:
        return QCoreApplication::translate("TopBarView", "正在登录…");
    case LoggedIn:
        // %1 becomes the cloud device count, so a count of 3 reads as that text with 3 in it.
        return QCoreApplication::translate("TopBarView", "已登录 · %1 台设备").arg(cloudDevices_);
    default:
        return {};
    }
}

QRectF TopBarView::buttonRect(int k) const {
    // With a width of 800, button 5 has its right edge at 800 - 12 = 788 and spans 756 … 788;
    // button 1 ends at 788 - 4 × 36 = 644. The 36 pitch against the 32 width leaves a 4-pixel gap
    // between buttons.
    const qreal right = width() - RightMargin - (5 - k) * ButtonPitch;
    return QRectF(right - ButtonWidth, ButtonTop, ButtonWidth, ButtonBottom - ButtonTop);
}

int TopBarView::buttonAt(QPointF pos) const {
    for (int k = 1; k <= 5; ++k) {
        const QRectF r = buttonRect(k);
        // The test is half-open on both axes, so a point in a gap or on a right or bottom edge
        // hits nothing and gives 0.
        if (pos.x() >= r.left() && pos.x() < r.right() && pos.y() >= r.top() && pos.y() < r.bottom())
            return k;
    }
    return 0;
}

bool TopBarView::clickable(int button) const {
    // The settings and screenshot buttons always work. Run, stop and firmware need a connection,
    // whether or not the device is running.
    switch (button) {
    case 1:
    case 5:
        return true;
    case 2:
    case 3:
    case 4:
        return connected_;
    default:
        return false;
    }
}

QRgb TopBarView::iconColour(int button) const {
    // Button 5 always uses the primary colour and button 1 always the secondary one. While
    // connected, running shows a green run icon and a grey stop icon, and stopped shows the
    // reverse with the stop icon in the primary colour. Firmware is primary whenever connected.
    if (button == 5)
        return theme::PrimaryText;
    if (connected_) {
        if (button == 2)
            return running_ ? theme::SuccessGreen : theme::SecondaryText;
        if (button == 3)
            return running_ ? theme::SecondaryText : theme::PrimaryText;
        if (button == 4)
            return theme::PrimaryText;
    }
    return theme::SecondaryText;
}

void TopBarView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const qreal w = width();
    const qreal h = height();
    // The background is filled before the size check, so even a zero-sized widget leaves no stale
    // pixels in an opaque paint.
    p.fillRect(rect(), QColor(theme::Background));
    if (w <= 0 || h <= 0)
        return;
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(QColor(theme::Separator), 1));
    p.setBrush(Qt::NoBrush);
    // Half-pixel offsets put the 1-pixel frame on whole pixels instead of blurring it over two.
    p.drawRect(QRectF(0.5, 0.5, w - 1, h - 1));

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(theme::SelectionBlue));
    p.drawRoundedRect(QRectF(12, (h - 12) / 2, 12, 12), 2, 2);

    p.setFont(font_);
    p.setPen(QColor(theme::PrimaryText));
    // The title runs from x 32 to 42 % of the width; at a width of 1000 that is 32 … 420, and it
    // is clipped to 0 width when the strip is narrower than about 76.
    const QRectF titleRect(32, 0, std::max<qreal>(0, 0.42 * w - 32), h);
    p.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, titleText());

    const QRgb loginColour = loginState_ == LoggedIn ? theme::SuccessGreen
                             : loginState_ == Failed ? theme::AlertRed
                                                     : theme::SecondaryText;
    p.setPen(QColor(loginColour));
    // The login text ends 200 pixels before the right edge. At a width of 1000 the leftmost button
    // starts at 1000 - 12 - 4 × 36 - 32 = 812, so the text keeps 12 pixels clear of the buttons.
    const QRectF loginRect(0.42 * w, 0, std::max<qreal>(0, w - 200 - 0.42 * w), h);
    p.drawText(loginRect, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, loginText());

    for (int k = 1; k <= 5; ++k) {
        const QRectF r = buttonRect(k);
        // Only clickable buttons get a hover background, so a disabled button gives no feedback.
        if (k == hovered_ && clickable(k)) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(theme::Hover));
            p.drawRoundedRect(r, 4, 4);
        }
        const QColor colour(iconColour(k));
        const QPointF c = r.center();
        const qreal a = c.x();
        const qreal b = c.y();
        const QPen stroke(colour, IconStroke, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        switch (k) {
        case 1: {
            p.setPen(stroke);
            p.setBrush(Qt::NoBrush);
            // Gear: an outer ring of radius 6.5, a hub of 2.2, and eight teeth every 45° from
            // radius 6.5 out to 8.6.
            p.drawEllipse(c, 6.5, 6.5);
            p.drawEllipse(c, 2.2, 2.2);
            for (int i = 0; i < 8; ++i) {
                const qreal angle = i * std::numbers::pi / 4;
                const QPointF dir(std::cos(angle), std::sin(angle));
                p.drawLine(c + dir * 6.5, c + dir * 8.6);
            }
            break;
        }
        case 2:
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            // The triangle points right; it is moved from the origin to the button centre.
            p.drawPath(runIcon_.translated(a, b));
            break;
        case 3:
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            // Two 4 × 14 bars, 5 pixels apart, centred on the button.
            p.drawRect(QRectF(a - 6.5, b - 7, 4, 14));
            p.drawRect(QRectF(a + 2.5, b - 7, 4, 14));
            break;
        case 4: {
            QTransform t;
            // The point is rotated first and moved second. rotate(-90) maps (6.5, 0) to (0, -6.5),
            // so the tip points up, and the 1-pixel shift down balances the shape in the button.
            t.translate(a, b + 1);
            t.rotate(-90);
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            p.drawPath(t.map(runIcon_));
            break;
        }
        case 5:
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            // Camera: a filled 6 × 2.5 bump above an 18 × 12 body with a lens of radius 3.2.
            p.drawRect(QRectF(a - 3, b - 7.5, 6, 2.5));
            p.setPen(stroke);
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(a - 9, b - 5, 18, 12), 2, 2);
            p.drawEllipse(QPointF(a, b + 1), 3.2, 3.2);
            break;
        default:
            break;
        }
    }
}

void TopBarView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return;
    // A press remembers the button under the pointer, or 0 outside all buttons; the action waits
    // for the release.
    pressed_ = buttonAt(e->position());
    update();
}

void TopBarView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return;
    // pressed_ is cleared before the handler runs, so the view is back at rest even if the handler
    // shows a dialog or re-enters the view.
    const int pressed = pressed_;
    pressed_ = 0;
    update();
    // Clickability is checked at release, so a disconnect between press and release drops the
    // click.
    if (pressed != 0 && buttonAt(e->position()) == pressed && onAction_ && clickable(pressed))
        onAction_(actionOf(pressed));
}

void TopBarView::mouseMoveEvent(QMouseEvent* e) {
    // Mouse tracking set in the constructor brings moves without a pressed button too; a repaint
    // happens only when the hovered button changes.
    const int hover = buttonAt(e->position());
    if (hover != hovered_) {
        hovered_ = hover;
        update();
    }
}

void TopBarView::leaveEvent(QEvent*) {
    // Leaving the widget clears any hover highlight, since no move event arrives outside it.
    if (hovered_ != 0) {
        hovered_ = 0;
        update();
    }
}

} // namespace scope
