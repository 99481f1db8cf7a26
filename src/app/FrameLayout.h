#pragma once

#include <QRect>
#include <QSize>
#include <vector>

namespace scope {

// Regions of the main window's client area, in logical (device-independent) pixels.
struct FrameLayout {
    QRect topBar;
    QRect middle; // left panel, splitter and right area
    QRect leftPanel;
    QRect splitter;
    QRect right; // tab strip and waveform area; the pages cover all of it
    QRect tabStrip;
    QRect waveform;
    QRect diagnostics; // empty while the strip is hidden
    QRect measureBar;
    QRect statusBar;
    QRect diagnosticsButton;
};

inline constexpr int TopBarHeight = 48;
inline constexpr int StatusBarHeight = 26;
inline constexpr int MeasureBarHeight = 64;
inline constexpr int DiagnosticsHeight = 28;
inline constexpr int SplitterWidth = 6;
inline constexpr int TabStripHeight = 32;
inline constexpr int LeftPanelMin = 240;
inline constexpr int LeftPanelMax = 420;
inline constexpr int LeftPanelDefault = 300;

// Empty layout when the client area has no size.
FrameLayout computeFrameLayout(QSize client, int leftPanelWidth, bool diagnosticsShown, bool tabStripShown);

// Tab strip geometry: one rectangle per laid-out tab (tabs that do not fit get none).
struct TabStripLayout {
    struct Tab {
        int id = 0;
        QRect rect;
        QRect close;
    };
    std::vector<Tab> tabs;
    QRect composite; // empty when the composite tab is not shown
};

TabStripLayout layoutTabStrip(const QRect& strip, const std::vector<int>& tabIds, bool composite);

struct TabStripHit {
    int tabId = -1;     // -1 nothing, 0 the composite tab, else a device tab
    bool close = false; // on that tab's close box
};
TabStripHit hitTabStrip(const TabStripLayout& layout, const QRect& strip, const QPoint& p);

} // namespace scope
