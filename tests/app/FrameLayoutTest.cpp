/*
 * Checks how computeFrameLayout divides a window into fixed-height bars, a left panel with a
 * splitter, and an optional tab strip above the waveform. It also checks how layoutTabStrip places
 * tabs and how hitTabStrip maps a point back to them. The layout tests pin exact pixel rectangles.
 * The tab tests build a layout from a strip rectangle and tab ids, then query points against it.
 */
#include "app/FrameLayout.h"

#include <gtest/gtest.h>

namespace scope {
namespace {

TEST(FrameLayout, RegionsOfADefaultWindow) {
    // With a 300 px panel, 800 − 48 (top) − 26 (status) − 64 (measure) leaves 662 for the middle.
    // The 32-high tab strip leaves 630 for the waveform, which is 1200 − 300 − 6 = 894 wide.
    const FrameLayout l = computeFrameLayout({1200, 800}, 300, false, true);
    EXPECT_EQ(l.topBar, QRect(0, 0, 1200, 48));
    EXPECT_EQ(l.statusBar, QRect(0, 774, 1200, 26));
    EXPECT_EQ(l.measureBar, QRect(0, 710, 1200, 64));
    EXPECT_TRUE(l.diagnostics.isEmpty());
    EXPECT_EQ(l.leftPanel, QRect(0, 48, 300, 662));
    EXPECT_EQ(l.splitter, QRect(300, 48, 6, 662));
    EXPECT_EQ(l.tabStrip, QRect(306, 48, 894, 32));
    EXPECT_EQ(l.waveform, QRect(306, 80, 894, 630));
    // The button lies in the status bar, ending 12 px in from the right edge.
    EXPECT_EQ(l.diagnosticsButton, QRect(1200 - 60, 774, 48, 26));
}

TEST(FrameLayout, DiagnosticsStripTakesFromTheMiddle) {
    const FrameLayout off = computeFrameLayout({1200, 800}, 300, false, false);
    const FrameLayout on = computeFrameLayout({1200, 800}, 300, true, false);
    EXPECT_EQ(on.statusBar, off.statusBar);
    EXPECT_EQ(on.measureBar, off.measureBar);
    // The 28-high strip sits directly on top of the measure bar at 710, so only the middle
    // shrinks.
    EXPECT_EQ(on.diagnostics, QRect(0, 710 - 28, 1200, 28));
    EXPECT_EQ(on.middle.bottom(), off.middle.bottom() - 28);
    // No tabs: the waveform starts right under the top bar.
    EXPECT_EQ(off.tabStrip.height(), 0);
    EXPECT_EQ(off.waveform.top(), 48);
}

TEST(FrameLayout, LeftPanelWidthBounds) {
    const struct {
        int width;
        int stored;
        int panel;
    } rows[] = {{1200, 300, 300}, {400, 300, 240}, {3000, 1000, 420},
                {1200, 100, 240}, {900, 420, 420}, {700, 420, 350}};
    // The rows keep the panel between 240 and 420 px and at most half the window. A 700 window
    // gives 350, but a 400 window still gives 240, and a stored 100 rises to 240.
    for (const auto& r : rows)
        EXPECT_EQ(computeFrameLayout({r.width, 700}, r.stored, false, false).leftPanel.width(), r.panel)
            << r.width << " " << r.stored;
    EXPECT_TRUE(computeFrameLayout({0, 700}, 300, false, false).topBar.isEmpty());
}

TEST(TabStrip, LayoutStopsWhenNoRoomIsLeft) {
    const QRect strip(306, 48, 500, 32);
    const TabStripLayout t = layoutTabStrip(strip, {1, 2, 3, 4}, true);
    // 8 + 180 + 8 + 180 + 8 leaves 108 up to the right limit: the third tab is narrower, the
    // fourth and the composite tab get nothing.
    ASSERT_EQ(t.tabs.size(), 3u);
    EXPECT_EQ(t.tabs[0].rect, QRect(314, 52, 180, 24));
    EXPECT_EQ(t.tabs[1].rect, QRect(502, 52, 180, 24));
    // The third tab is cut to end 8 px before the strip's right edge at 806, so its width is 806 −
    // 8 − 690 = 108.
    EXPECT_EQ(t.tabs[2].rect.width(), 806 - 8 - 690);
    // The close box is 16×16, sits 6 px in from the tab's right edge, and is vertically centred in
    // the 24-high tab.
    EXPECT_EQ(t.tabs[0].close, QRect(314 + 180 - 6 - 16, 56, 16, 16));
    EXPECT_TRUE(t.composite.isEmpty());
    // A strip with zero height yields no tabs.
    EXPECT_TRUE(layoutTabStrip(QRect(0, 0, 500, 0), {1}, true).tabs.empty());
}

TEST(TabStrip, HitTesting) {
    const QRect strip(0, 0, 1000, 32);
    const TabStripLayout t = layoutTabStrip(strip, {5, 9}, true);
    ASSERT_FALSE(t.composite.isEmpty());
    const struct {
        QPoint p;
        int id;
        bool close;
    } rows[] = {
        {{20, 16}, 5, false},
        {{t.tabs[0].close.center()}, 5, true},
        {{t.tabs[1].rect.left() + 3, 16}, 9, false},
        {{t.composite.center()}, 0, false},
        {{4, 16}, -1, false},   // the margin
        {{20, 40}, -1, false},  // outside the strip
        {{990, 16}, -1, false}, // right of everything
    };
    for (const auto& r : rows) {
        // A hit on the composite tab reports id 0, a miss reports −1, and neither sets close.
        const TabStripHit h = hitTabStrip(t, strip, r.p);
        EXPECT_EQ(h.tabId, r.id) << r.p.x() << "," << r.p.y();
        EXPECT_EQ(h.close, r.close) << r.p.x() << "," << r.p.y();
    }
}

} // namespace
} // namespace scope
