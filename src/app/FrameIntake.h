#pragma once

// Frames into the window and traces out of it: each waveform frame the sessions committed is taken
// from the inbox in arrival order, counted, measured (limits, cards, the analysis extension) and
// drawn; the waveform view's trace list is built from every tab's shown channels and then the
// composite's, with each channel's zero line (stored per instrument in the profile, dragged by
// the user). The zero lines also give the level limits and the trigger level their screen.

#include "model/ChannelModel.h"
#include "model/LevelLimits.h"
#include "protocol/FrameInbox.h"
#include "tabs/CompositeDevice.h"
#include "tabs/TabList.h"
#include "tabs/TabMeasure.h"
#include "views/WaveformView.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace scope {

class AnalysisPane;
class Profile;

class FrameIntake {
public:
    struct Frame {
        Frame(TabList& tabs, CompositeDevice& composite, WaveformView& view, AnalysisPane& analysis,
              std::shared_ptr<FrameInbox> inbox)
            : tabs(tabs), composite(composite), view(view), analysis(analysis), inbox(std::move(inbox)) {}
        TabList& tabs;
        CompositeDevice& composite;
        WaveformView& view;
        AnalysisPane& analysis;
        std::shared_ptr<FrameInbox> inbox;
        std::function<void()> syncPanels;
        std::function<void(const std::string&)> notice;
        std::function<void()> buildMeasureCards;
        std::function<bool()> shuttingDown;
        // Every frame of a tab as it is taken in (the measurement log's meters need each one).
        std::function<void(int tabId, const std::vector<ChannelModel>& snapshot)> onFrame;
    };

    explicit FrameIntake(Frame frame) : f_(std::move(frame)) {}

    // Where the zero lines are kept (after the profile is open; none: they are not kept).
    void setProfile(Profile* profile) { profile_ = profile; }

    // Every frame waiting in the inbox, in arrival order.
    void takeFrames();
    // One frame of a tab (gone tabs are ignored), numbered by its session (0: not numbered); true
    // when it changed the tab's level-limit flags.
    bool onFrame(int id, const std::vector<ChannelFrame>& channels, long long sequence = 0);

    // The trace list of the waveform view: every tab's shown channels, then the composite's.
    void rebuildTraces();
    const std::vector<TraceEntry>& traces() const { return traces_; }
    // The tab id of each trace's source (0 for the composite).
    const std::vector<int>& traceSourceIds() const { return traceSourceIds_; }

    // Reads a tab's stored zero lines once its device is known; true when that happened now.
    bool loadZeroPositions(DeviceTab& tab);
    // The zero line of a tab's channel (screen units, 200 when unknown).
    int zeroPosition(const DeviceTab& tab, int channel) const;
    // The level-limit environment of a tab: its channels' scales and zero lines, its send.
    LimitEnv limitEnv(const DeviceTab& tab) const;
    // The trigger level (mV) kept on the screen around the channel's zero line.
    int clampTriggerLevel(const DeviceTab& tab, int channel, int level) const;

    // A zero line dragged in the view (device 0: the composite); a tab's is kept per instrument.
    void onZeroDragged(int deviceId, int channel, int position);
    // An X-Y trace's offset dragged in the view (composite only).
    void onXyOffsetDragged(int deviceId, int channel, int column, int row);

    // Names of a tab's shown channels ("CH1" ...).
    static std::vector<std::string> channelNamesOf(const DeviceTab& tab);

private:
    Frame f_;
    // The last frame's channel models, whose storage the next frame reuses.
    std::vector<ChannelModel> snapshotStore_;
    Profile* profile_ = nullptr;
    MeasureCaches caches_;
    std::vector<TraceEntry> traces_;
    std::vector<int> traceSourceIds_;
};

} // namespace scope
