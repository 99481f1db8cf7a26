/*
 * A self-painted rounded button showing one text, with a lighter fill while the pointer is over
 * it, that calls the handler set by setClickHandler on a left press. The caller sizes it from
 * sizeFor over all its possible texts, so the width fits whichever text is set.
 */
#include "views/PlotModeButton.h"

#include "views/Theme.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace scope {

namespace {
constexpr int Padding = 10;
constexpr int Height = 22;
} // namespace

PlotModeButton::PlotModeButton(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PlotModeButton"));
    setCursor(Qt::PointingHandCursor);
}

void PlotModeButton::setText(const QString& text) {
    // The same text again resets neither the tooltip nor repaints.
    if (text == text_)
        return;
    text_ = text;
    setToolTip(text);
    update();
}

QSize PlotModeButton::sizeFor(const QStringList& texts) const {
    const QFontMetrics metrics(theme::uiFont(11));
    int width = 0;
    for (const QString& t : texts)
        width = std::max(width, metrics.horizontalAdvance(t));
    // The widest text plus 10 px on each side; the height is fixed at 22.
    return {width + 2 * Padding, Height};
}

void PlotModeButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(QColor::fromRgb(hovered_ ? theme::Separator : theme::Card));
    p.setPen(QColor::fromRgb(theme::Separator));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.setFont(theme::uiFont(11));
    p.setPen(QColor::fromRgb(theme::PrimaryText));
    p.drawText(rect(), Qt::AlignCenter, text_);
}

void PlotModeButton::mousePressEvent(QMouseEvent* event) {
    // Fires on press, not release; without a handler the press does nothing.
    if (event->button() == Qt::LeftButton && onClick_)
        onClick_();
}

void PlotModeButton::enterEvent(QEnterEvent*) {
    hovered_ = true;
    update();
}

void PlotModeButton::leaveEvent(QEvent*) {
    hovered_ = false;
    update();
}

} // namespace scope
