/*
 * Pure geometry for the main window. computeFrameLayout stacks the top bar, the middle area, the
 * optional diagnostics strip, the measurement bar and the status bar, then splits the middle into
 * left panel, splitter and right area. layoutTabStrip places the tab buttons in the strip, and
 * hitTabStrip maps a point back to a tab or its close box using that same layout.
 */
#include "app/FrameLayout.h"

#include <algorithm>

namespace scope {

namespace {
// Negative extents become 0, so edges that cross give an empty rectangle rather than a negative
// one.
QRect fromEdges(int left, int top, int right, int bottom) {
    return QRect(left, top, std::max(0, right - left), std::max(0, bottom - top));
}
} // namespace

FrameLayout computeFrameLayout(QSize client, int leftPanelWidth, bool diagnosticsShown, bool tabStripShown) {
    FrameLayout l;
    const int w = client.width();
    const int h = client.height();
    if (w <= 0 || h <= 0)
        return l;
    const int diag = diagnosticsShown ? DiagnosticsHeight : 0;
    l.topBar = fromEdges(0, 0, w, TopBarHeight);
    // Example: with a height of 600, the status bar spans 574..600, the measurement bar 510..574,
    // a shown diagnostics strip 482..510 and the middle 48..482.
    l.statusBar = fromEdges(0, h - StatusBarHeight, w, h);
    l.measureBar = fromEdges(0, h - StatusBarHeight - MeasureBarHeight, w, h - StatusBarHeight);
    const int diagBottom = h - StatusBarHeight - MeasureBarHeight;
    l.diagnostics = diagnosticsShown ? fromEdges(0, diagBottom - diag, w, diagBottom) : QRect();
    const int middleTop = TopBarHeight;
    const int middleBottom = diagBottom - diag;
    l.middle = fromEdges(0, middleTop, w, middleBottom);

    // Half the window at most, but never outside the panel's own bounds.
    const int panel = std::clamp(std::min(leftPanelWidth, w / 2), LeftPanelMin, LeftPanelMax);
    l.leftPanel = fromEdges(0, middleTop, panel, middleBottom);
    l.splitter = fromEdges(panel, middleTop, panel + SplitterWidth, middleBottom);
    l.right = fromEdges(panel + SplitterWidth, middleTop, w, middleBottom);
    const int strip = tabStripShown ? TabStripHeight : 0;
    l.tabStrip = fromEdges(l.right.left(), middleTop, w, middleTop + strip);
    l.waveform = fromEdges(l.right.left(), middleTop + strip, w, middleBottom);
    // The button is 48 wide, 12 in from the right edge, and as tall as the status bar.
    l.diagnosticsButton = fromEdges(w - 12 - 48, l.statusBar.top(), w - 12, h);
    return l;
}

TabStripLayout layoutTabStrip(const QRect& strip, const std::vector<int>& tabIds, bool composite) {
    TabStripLayout out;
    if (strip.height() <= 0)
        return out;
    const int tabHeight = 24;
    const int top = strip.top() + (strip.height() - tabHeight) / 2;
    const int limit = strip.left() + strip.width() - 8;
    int x = strip.left() + 8;
    // Each tab is up to 180 wide with 8 between, and placing fails once fewer than 48 remain. In a
    // strip 500 wide at left 0, the tabs take 180, 180 and 108, and a fourth gets none.
    const auto place = [&](QRect& rect) {
        const int width = std::min(180, limit - x);
        if (width < 48)
            return false;
        rect = QRect(x, top, width, tabHeight);
        x += width + 8;
        return true;
    };
    for (int id : tabIds) {
        TabStripLayout::Tab tab;
        tab.id = id;
        if (!place(tab.rect))
            return out; // no room: the remaining tabs get no rectangle
        const int right = tab.rect.left() + tab.rect.width() - 6;
        // A 16 by 16 box, 6 in from the tab's right edge and centred vertically in the tab.
        tab.close = QRect(right - 16, top + (tabHeight - 16) / 2, 16, 16);
        out.tabs.push_back(tab);
    }
    if (composite)
        place(out.composite);
    return out;
}

TabStripHit hitTabStrip(const TabStripLayout& layout, const QRect& strip, const QPoint& p) {
    if (!strip.contains(p))
        return {};
    // Close boxes lie inside their tabs, so they are tested before the tab rectangles.
    for (const auto& t : layout.tabs)
        if (t.close.contains(p))
            return {t.id, true};
    for (const auto& t : layout.tabs)
        if (t.rect.contains(p))
            return {t.id, false};
    if (!layout.composite.isEmpty() && layout.composite.contains(p))
        return {0, false};
    return {};
}

} // namespace scope
