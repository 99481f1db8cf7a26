#pragma once

#include "model/LevelLimits.h"
#include "tabs/CompositeDevice.h"
#include "tabs/TabList.h"
#include "views/LeftPanel.h"

#include <functional>
#include <vector>

namespace scope {

class WaveformView;

// The control panel's actions, each a small command on the active tab or, while the composite tab
// is the active view, on the composite device. What the window does itself (devices, recording,
// playback, export) it is asked for through its handlers.
class PanelController {
public:
    using Action = LeftPanel::Action;

    // What the commands act on, and how they tell the window.
    struct Frame {
        Frame(TabList& tabs, CompositeDevice& composite, SynthSelectors& selectors, WaveformView* view)
            : tabs(tabs), composite(composite), selectors(selectors), view(view) {}
        TabList& tabs;
        CompositeDevice& composite;
        SynthSelectors& selectors;
        WaveformView* view = nullptr; // shows trigger, cursor and limit settings; may be null
        std::function<void()> syncPanels;
        std::function<void()> buildMeasureCards;
        std::function<void()> afterCompositeChange;
        std::function<std::vector<SourceChoice>()> sourceChoices;
        std::function<LimitEnv(const DeviceTab&)> limitEnv;
        std::function<int(const DeviceTab&, int channel, int level)> clampTriggerLevel;
        // The window's own actions.
        std::function<void()> refreshDevices;
        std::function<void()> toggleConnection;
        std::function<void()> chooseRecordDir;
        std::function<void()> toggleRecording;
        std::function<void()> loadPlayback;
        std::function<void()> exportFile;
        std::function<void()> exportWindow; // the loaded recording's shown window alone
        std::function<void()> closePlayback;
    };

    explicit PanelController(Frame frame) : f_(std::move(frame)) {}

    // Runs the action's command; false when no command belongs to the action.
    bool handle(Action action, int value);

    // The same settings dragged in the waveform view, on the active tab.
    void triggerPositionDragged(int points);
    void triggerLevelDragged(int millivolts);
    void limitDragged(int channel, bool upper, int millivolts);
    // The view's blinking/alarm states of the level limits.
    void limitStates(const std::vector<LevelLimitChannel>& states);

private:
    using Command = void (PanelController::*)(Action, int);
    struct Entry {
        Action action;
        Command command;
    };
    static const std::vector<Entry>& commands();

    // The active tab and its session, or the composite view.
    struct Target {
        DeviceTab* tab = nullptr;
        DeviceSession* session = nullptr;
        int channels = 0;
        bool compositeView = false;
    };
    Target target() const;
    bool send(const Target& t, std::string text) const;
    void sync() const;
    void measureCards() const;

    void refreshDevices(Action, int);
    void toggleConnection(Action, int);
    void coupling(Action action, int channel);
    void range(Action action, int channel);
    void triggerLevelStep(Action action, int);
    void triggerSource(Action, int channel);
    void triggerMode(Action action, int);
    void triggerEdge(Action action, int);
    void timebase(Action action, int);
    void limit(Action action, int value);
    void measureChannel(Action, int channel);
    void measureToggle(Action action, int);
    void cursorChannel(Action, int channel);
    void cursorMode(Action action, int);
    void recordChannel(Action, int channel);
    void chooseRecordDir(Action, int);
    void toggleRecording(Action, int);
    void loadPlayback(Action, int);
    void exportFile(Action, int);
    void exportWindow(Action, int);
    void closePlayback(Action, int);
    void mathSource(Action action, int index);
    void mathOp(Action, int index);
    void addMath(Action, int);
    void removeMath(Action, int index);
    void xySource(Action action, int index);
    void addXy(Action, int);
    void removeXy(Action, int index);

    Frame f_;
};

} // namespace scope
