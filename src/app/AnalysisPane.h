#pragma once

// The analysis extension in the main window: the "测量" menu (right click on the measurement
// bar), the spectrum view sharing the plot area with the waveform (key F: time, spectrum, both;
// with the profile's [Extensions] Analysis=1 also a button in the plot's top right corner), the
// statistics table below the plot, and one TabAnalysis per connection tab, its settings kept in
// the profile per device. With nothing chosen the window looks and behaves as without it.

#include "analysis/CompositeAnalysis.h"
#include "analysis/TabAnalysis.h"
#include "model/Measure.h"
#include "protocol/DeviceKey.h"
#include "views/FftView.h"
#include "views/PlotModeButton.h"
#include "views/StatsTable.h"

#include <QMenu>
#include <QPointer>
#include <QRect>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace scope {

class Profile;

class AnalysisPane {
public:
    // The composite tab (the recording and the math channels) has the window's id 0.
    static constexpr int CompositeTab = 0;

    // `changed` runs after the user changed a setting (the window relays out and rebuilds cards).
    AnalysisPane(QWidget* parent, std::function<void()> changed);

    // Reads the composite tab's settings too.
    void setProfile(Profile* profile);
    // The window's composite device; its measurable channels are the composite tab's channels.
    void setComposite(const CompositeDevice* composite) { composite_ = composite; }
    // A tab opened for a device: its settings come from the profile.
    void openTab(int tabId, const DeviceKey& key);
    // The tab's instrument told its unique id: its settings are kept under that id from now on, so
    // they follow the instrument over any link and address. Settings stored for the id replace the
    // tab's; without them the tab keeps the ones it has (read under its device key) and stores them.
    void keyByInstrument(int tabId, int uniqueId);
    void closeTab(int tabId);
    // The window's active id: a tab, or 0 and below for the composite tab.
    void setActive(int tabId);

    // Places the spectrum view and the statistics table inside the plot area and returns the
    // rectangle left for the waveform view (empty when the spectrum covers it all). activeId is the
    // window's active id.
    QRect place(const QRect& plotArea, bool visible, int activeId);
    // Whether a tab's frames are analysed at all (its channel names and ranges are needed only then).
    bool analyses(int tabId) const;
    // A frame of a tab; true when its measurement cards changed.
    bool onFrame(int tabId, const std::vector<ChannelModel>& snapshot, const std::vector<int>& rangeIndexes,
                 double dtUs, const std::vector<std::string>& channelNames);
    // The composite's channels changed (a device frame for its math channels, a moved or new
    // recording window): true when the cards of the active composite tab changed.
    bool onComposite();
    // With averaging on, a tab's channels show their running average instead of the last frame.
    void showAveraged(int tabId, std::vector<ChannelModel>& channels) const;
    // The extra cards of the active tab after the built-in ones (channelNames: a device tab's).
    void appendCards(const std::vector<std::string>& channelNames, std::vector<MeasureCard>& cards) const;
    // Key F cycles the plot mode of the active tab; true when the key was taken.
    bool handleKey(int key, bool autoRepeat);
    // Whether the plot-mode button is on (profile [Extensions] Analysis=1).
    bool buttonEnabled() const;
    // The "测量" menu for the active tab's channels (a device tab's channelNames, the composite's
    // own), at a global position (tests pass no position and drive the returned menu).
    QMenu* openMenu(const std::vector<std::string>& channelNames, const QPoint* globalPos);

    TabAnalysis* active();
    SpectrumView& spectrumView() { return spectrum_; }
    StatsTable& statsTable() { return stats_; }
    PlotModeButton& modeButton() { return modeButton_; }

private:
    struct Tab {
        std::string profileKey; // the tab's key in the profile's analysis section
        TabAnalysis analysis;
    };
    void apply(const AnalysisSettings& s);
    // Time, spectrum, both, time again: key F and the button.
    void cycleMode();
    void refreshViews(const std::vector<std::string>& channelNames);
    // The active tab's channel names: a device tab's as given, the composite's measurable ones.
    std::vector<std::string> namesOf(const std::vector<std::string>& deviceNames) const;
    void load(Tab& tab);

    QWidget* parent_;
    std::function<void()> changed_;
    Profile* profile_ = nullptr;
    const CompositeDevice* composite_ = nullptr;
    SpectrumView spectrum_;
    StatsTable stats_;
    PlotModeButton modeButton_;
    QPointer<QMenu> menu_;
    std::map<int, Tab> tabs_;
    int activeId_ = -1;
};

} // namespace scope
