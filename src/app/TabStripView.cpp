/*
 * Draws the device tabs and the composite tab from the layout that layoutTabStrip computes, and
 * sends hover and left clicks through hitTabStrip to the Hooks callbacks. The strip and layout
 * stay in the window's coordinates: mouse points are shifted into them, and the painter is
 * translated to match. Titles and the active id are asked from the hooks at each paint. Hover
 * keeps a tab id and a close-box id, where -1 means none and 0 means the composite tab.
 */
#include "app/TabStripView.h"

#include "app/FramePaint.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace scope {

using namespace framepaint;

TabStripView::TabStripView(QWidget* parent) : QWidget(parent), font_(uiFont()) {
    setObjectName(QStringLiteral("TabStripView"));
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::ArrowCursor); // not the window's splitter cursor
    hide();
}

void TabStripView::place(const QRect& strip, const std::vector<int>& tabIds, bool composite) {
    strip_ = strip;
    // The layout is rebuilt even for an empty strip, so tabLayout() always reflects the latest
    // place() call.
    layout_ = layoutTabStrip(strip, tabIds, composite);
    if (strip.isEmpty()) {
        hide();
        // Hover is cleared, so a hidden strip shows no highlighted tab when it appears again.
        setHover(-1, -1);
        return;
    }
    setGeometry(strip);
    show();
    update();
}

TabStripHit TabStripView::hitAt(const QPoint& local) const {
    // The widget-local point is shifted into the window's coordinates, which the layout uses.
    return hitTabStrip(layout_, strip_, local + strip_.topLeft());
}

void TabStripView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The layout is in the window's coordinates.
    p.translate(-strip_.topLeft());
    p.setFont(font_);
    p.fillRect(strip_, Background);
    p.setRenderHint(QPainter::Antialiasing, true);
    // Without the activeId hook the value is -1, and since the composite tab counts as active for
    // any id <= 0, it is then drawn active.
    const int activeId = hooks_.activeId ? hooks_.activeId() : -1;
    const auto drawTab = [&](const QRect& r, bool active, bool hovered, const QString& title,
                             const QRect* close, bool closeBright) {
        QPainterPath path;
        // The half-pixel inset puts the 1 px antialiased border on pixel centres, so it stays
        // sharp inside the tab's rectangle.
        path.addRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        p.fillPath(path, active ? Active : hovered ? Hover : Card);
        p.setPen(QPen(Border, 1));
        p.drawPath(path);
        if (active)
            p.fillRect(QRect(r.left() + 4, r.bottom() - 1, r.width() - 8, 2), Accent);
        // The title ends 4 px before the close box; with no close box (the composite tab) it ends
        // 10 px before the tab's right edge.
        const int textRight = close ? close->left() - 4 : r.right() + 1 - 10;
        const QRect textRect(r.left() + 10, r.top(), textRight - (r.left() + 10), r.height());
        p.setPen(active ? Primary : Secondary);
        p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   QFontMetrics(font_).elidedText(title, Qt::ElideRight, std::max(0, textRect.width())));
        if (close) {
            const QRectF c = QRectF(*close).adjusted(4, 4, -4, -4);
            p.setPen(QPen(closeBright ? Primary : Secondary, 2));
            p.drawLine(c.topLeft(), c.bottomRight());
            p.drawLine(c.topRight(), c.bottomLeft());
        }
    };
    for (const auto& t : layout_.tabs) {
        const QString title = hooks_.title ? hooks_.title(t.id) : QString();
        // A tab whose title comes back empty is skipped, and its place in the layout stays blank.
        if (title.isEmpty())
            continue;
        const bool active = t.id == activeId;
        const bool hovered = t.id == hoverTab_;
        // The close cross is drawn bright whenever its tab is active or hovered.
        drawTab(t.rect, active, hovered, title, &t.close, active || hovered);
    }
    // The composite tab is drawn only when the layout gave it a rectangle. It counts as hovered
    // when hoverTab_ is 0, and it has no close box.
    if (!layout_.composite.isEmpty())
        drawTab(layout_.composite, activeId <= 0, hoverTab_ == 0,
                QCoreApplication::translate("TabStripView", "复合设备"), nullptr, false);
}

void TabStripView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(e);
    const TabStripHit hit = hitAt(e->position().toPoint());
    // A hit on a close box takes precedence, and the hit's tabId names the tab to close.
    if (hit.close) {
        if (hooks_.close)
            hooks_.close(hit.tabId);
    } else if (hit.tabId >= 0 && hooks_.activate) {
        hooks_.activate(hit.tabId);
    }
}

void TabStripView::mouseMoveEvent(QMouseEvent* e) {
    const TabStripHit hit = hitAt(e->position().toPoint());
    // The close id is set only while the pointer is over that tab's close box; elsewhere it is -1.
    setHover(hit.tabId, hit.close ? hit.tabId : -1);
}

void TabStripView::leaveEvent(QEvent* e) {
    setHover(-1, -1);
    QWidget::leaveEvent(e);
}

void TabStripView::setHover(int tab, int close) {
    // update() runs only when either hover id changes.
    if (tab == hoverTab_ && close == hoverClose_)
        return;
    hoverTab_ = tab;
    hoverClose_ = close;
    update();
}

} // namespace scope
