// The panel's commands and the panel state, on the model alone: no window, no device.
#include "app/PanelController.h"

#include "app/PanelState.h"
#include "protocol/MessageCodec.h"
#include "support/ScratchDir.h"
#include "views/ViewTestSupport.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace scope {
namespace {

using Action = LeftPanel::Action;

constexpr const char* Recording = "# 采样: 2.000 us/点\n# 档位: CH2=500 mV/div\nn,t_us,CH2_mV\n"
                                  "0,0,500\n1,2,-500\n2,4,0\n";

// The model a controller works on, with a log of what it asked of the window.
struct Panel {
    TabList tabs;
    CompositeDevice composite;
    SynthSelectors selectors;
    std::vector<SourceChoice> choices;
    std::vector<std::string> asked;
    int syncs = 0;
    int cards = 0;
    PanelController controller{frame()};

    PanelController::Frame frame() {
        PanelController::Frame f(tabs, composite, selectors, nullptr);
        const auto log = [this](const char* what) { return [this, what] { asked.emplace_back(what); }; };
        f.syncPanels = [this] { ++syncs; };
        f.buildMeasureCards = [this] { ++cards; };
        f.afterCompositeChange = log("compositeChanged");
        f.sourceChoices = [this] { return choices; };
        f.limitEnv = [](const DeviceTab&) { return LimitEnv{}; };
        f.clampTriggerLevel = [](const DeviceTab&, int, int level) { return level; };
        f.refreshDevices = log("refreshDevices");
        f.toggleConnection = log("toggleConnection");
        f.chooseRecordDir = log("chooseRecordDir");
        f.toggleRecording = log("toggleRecording");
        f.loadPlayback = log("loadPlayback");
        f.exportFile = log("export");
        f.exportWindow = log("exportWindow");
        f.closePlayback = log("closePlayback");
        return f;
    }
    void loadRecording(const test::ScratchDir& dir) {
        std::string error;
        ASSERT_TRUE(composite.loadPlayback(dir.write("rec.csv", Recording), &error)) << error;
    }
};

TEST(PanelController, WindowActionsGoToTheWindowOnce) {
    const struct {
        Action action;
        const char* asked;
    } rows[] = {
        {Action::RefreshDevices, "refreshDevices"},
        {Action::ToggleConnection, "toggleConnection"},
        {Action::ChooseRecordDir, "chooseRecordDir"},
        {Action::LoadPlayback, "loadPlayback"},
        {Action::Export, "export"},
        {Action::ExportWindow, "exportWindow"},
        {Action::ClosePlayback, "closePlayback"},
    };
    for (const auto& row : rows) {
        Panel p;
        EXPECT_TRUE(p.controller.handle(row.action, 0));
        EXPECT_EQ(p.asked, std::vector<std::string>{row.asked}) << static_cast<int>(row.action);
    }
    // Recording belongs to a device tab: without one the window is not asked.
    Panel p;
    p.controller.handle(Action::ToggleRecording, 0);
    EXPECT_TRUE(p.asked.empty());
    p.tabs.setActiveId(p.tabs.add({DeviceKind::Usb, "A"}, nullptr).id);
    p.controller.handle(Action::ToggleRecording, 0);
    EXPECT_EQ(p.asked, std::vector<std::string>{"toggleRecording"});
    // Actions the panel handles itself have no command.
    for (Action a : {Action::None, Action::DeviceRow, Action::CouplingMenu})
        EXPECT_FALSE(p.controller.handle(a, 0)) << static_cast<int>(a);
}

TEST(PanelController, MeasureAndCursorCommandsActOnTheCompositeView) {
    test::ScratchDir dir;
    const struct {
        Action action;
        int value;
        int CompositeDevice::*field; // null: a flag below
        bool CompositeDevice::*flag;
        int expected;
    } rows[] = {
        {Action::MeasureChannelSelect, 9, &CompositeDevice::measureChannel, nullptr, 0}, // one channel
        {Action::CursorChannelSelect, -3, &CompositeDevice::cursorChannel, nullptr, 0},
        {Action::MeasureVppToggle, 0, nullptr, &CompositeDevice::measureVpp, 1},
        {Action::MeasureFrequencyToggle, 0, nullptr, &CompositeDevice::measureFrequency, 1},
        {Action::MeasureAverageToggle, 0, nullptr, &CompositeDevice::measureAverage, 1},
    };
    for (const auto& row : rows) {
        // Nothing to act on: no tab, an empty composite.
        Panel idle;
        idle.composite.measureChannel = idle.composite.cursorChannel = 7;
        idle.controller.handle(row.action, row.value);
        EXPECT_EQ(idle.syncs + idle.cards, 0) << static_cast<int>(row.action);
        if (row.field) {
            EXPECT_EQ(idle.composite.*row.field, 7);
        }

        Panel p;
        p.loadRecording(dir);
        p.tabs.setActiveId(0);
        p.composite.measureChannel = p.composite.cursorChannel = 5;
        p.controller.handle(row.action, row.value);
        if (row.field) {
            EXPECT_EQ(p.composite.*row.field, row.expected) << static_cast<int>(row.action);
        } else {
            EXPECT_EQ(p.composite.*row.flag, row.expected == 1) << static_cast<int>(row.action);
        }
        EXPECT_EQ(p.syncs, 1);
        EXPECT_EQ(p.cards, 1);
    }
    // The cursor mode, by the same rules.
    const std::pair<Action, CursorMode> modes[] = {{Action::CursorVoltage, CursorMode::Voltage},
                                                   {Action::CursorTime, CursorMode::Time}};
    for (const auto& [action, expected] : modes) {
        Panel idle;
        idle.controller.handle(action, 0);
        EXPECT_EQ(idle.syncs + idle.cards, 0) << static_cast<int>(action);
        EXPECT_EQ(idle.composite.cursorMode, CursorMode::Off);

        Panel p;
        p.loadRecording(dir);
        p.tabs.setActiveId(0);
        p.controller.handle(action, 0);
        EXPECT_EQ(p.composite.cursorMode, expected) << static_cast<int>(action);
        EXPECT_EQ(p.syncs, 1);
        EXPECT_EQ(p.cards, 1);
    }
}

TEST(PanelController, TriggerCommandsNeedASessionWhileCursorsWorkOnAnOfflineTab) {
    Panel p;
    DeviceTab& tab = p.tabs.add({DeviceKind::Wifi, "5@127.0.0.77"}, nullptr);
    p.tabs.setActiveId(tab.id);
    for (Action a : {Action::TriggerNormal, Action::EdgeBoth, Action::CouplingAc, Action::TriggerLevelUp,
                     Action::TriggerSourceSelect, Action::UpperLimitToggle, Action::MeasureVppToggle})
        p.controller.handle(a, 1);
    EXPECT_EQ(tab.triggerMode, TriggerMode::Auto);
    EXPECT_EQ(tab.triggerEdge, TriggerEdge::Rising);
    EXPECT_EQ(tab.triggerLevel, 0);
    EXPECT_TRUE(tab.acCoupling.empty());
    EXPECT_FALSE(tab.state.measureVpp);
    EXPECT_EQ(p.syncs, 0);

    p.controller.handle(Action::CursorVoltage, 0);
    EXPECT_EQ(tab.state.cursorMode, CursorMode::Voltage);
    p.controller.handle(Action::RecordChannelSelect, 4);
    EXPECT_EQ(tab.state.recordChannel, 4); // no channels known: kept as chosen
    EXPECT_EQ(p.syncs, 2);
}

TEST(PanelController, MathChannelsComeAndGoButTheRecordingStays) {
    test::ScratchDir dir;
    Panel p;
    p.loadRecording(dir);
    // One source is not enough for a math channel.
    p.choices = {{"CH2", 0, 0}};
    p.controller.handle(Action::AddMath, 0);
    EXPECT_TRUE(p.composite.maths.empty());
    p.choices.push_back({"CH2", 0, 0});
    p.controller.handle(Action::MathSourceBSelect, 7);
    EXPECT_EQ(p.selectors.mathB, 1);
    p.controller.handle(Action::AddMath, 0);
    ASSERT_EQ(p.composite.maths.size(), 1u);
    EXPECT_EQ(p.asked, std::vector<std::string>{"compositeChanged"});
    // Composite index 0 is the recording: not removable as a math channel.
    p.controller.handle(Action::RemoveMath, 0);
    EXPECT_EQ(p.composite.maths.size(), 1u);
    p.controller.handle(Action::RemoveMath, 1);
    EXPECT_TRUE(p.composite.maths.empty());
    EXPECT_NE(p.composite.playback, nullptr);
}

TEST(PanelState, ShowsTheCompositeWhileItIsTheActiveViewAndReadsOnly) {
    test::ScratchDir dir;
    Panel p;
    p.loadRecording(dir);
    p.composite.measureVpp = true;
    const std::vector<DeviceEntry> devices;
    const std::string recordDir = "/records";
    const std::vector<SourceChoice> sources = {{"CH2", 0, 0}, {"CH2", 0, 0}};
    p.selectors.mathA = 9; // beyond the list: shown clamped, stored as is until reconciled
    PanelModel model(devices, recordDir, p.composite, p.tabs, p.selectors, sources);

    // No tab at all: the composite is the active view.
    LeftPanelState st = panelStateOf(model);
    EXPECT_TRUE(st.compositeActive);
    EXPECT_FALSE(st.tabActive);
    ASSERT_EQ(st.channels.size(), 1u);
    EXPECT_EQ(st.channels[0].name, "CH2");
    EXPECT_TRUE(st.measureVpp);
    EXPECT_TRUE(st.playbackLoaded);
    EXPECT_EQ(st.recordDir, "/records");
    EXPECT_EQ(st.mathA, 1);
    EXPECT_EQ(p.selectors.mathA, 9);
    EXPECT_EQ(panelStateOf(model), st); // the same model, the same state

    // A device tab active: the composite stays loaded but is not the active view.
    p.tabs.setActiveId(p.tabs.add({DeviceKind::Usb, "A"}, nullptr).id);
    st = panelStateOf(model);
    EXPECT_FALSE(st.compositeActive);
    EXPECT_TRUE(st.channels.empty());
    EXPECT_FALSE(st.measureVpp);

    // A recording read in the background: its file name in the row.
    model.loading = true;
    model.loadingPath = "/data/run 7.csv";
    st = panelStateOf(model);
    EXPECT_TRUE(st.playbackLoading);
    EXPECT_EQ(st.playbackLabel, "正在加载 run 7.csv…");
}

TEST(PanelState, ReconcileKeepsSelectionsWithinWhatExists) {
    test::ScratchDir dir;
    Panel p;
    p.selectors.mathA = p.selectors.xyY = 9;
    // No sources: the selections wait for the sources to come back.
    reconcilePanelModel(p.tabs, p.composite, p.selectors, 0, {});
    EXPECT_EQ(p.selectors.mathA, 9);
    reconcilePanelModel(p.tabs, p.composite, p.selectors, 3, {});
    EXPECT_EQ(p.selectors.mathA, 2);
    EXPECT_EQ(p.selectors.xyY, 2);

    // The composite's channel choices only while it is the active view.
    p.loadRecording(dir);
    p.composite.cursorChannel = p.composite.measureChannel = 4;
    p.tabs.setActiveId(p.tabs.add({DeviceKind::Usb, "A"}, nullptr).id);
    reconcilePanelModel(p.tabs, p.composite, p.selectors, 3, {});
    EXPECT_EQ(p.composite.cursorChannel, 4);
    p.tabs.setActiveId(0);
    reconcilePanelModel(p.tabs, p.composite, p.selectors, 3, {});
    EXPECT_EQ(p.composite.cursorChannel, 0);
    EXPECT_EQ(p.composite.measureChannel, 0);
}

TEST(PanelController, DragsInTheViewSetTheActiveInstrumentWithinItsBounds) {
    test::FakeDevice device(2, 1000);
    Panel p;
    DeviceTab& tab = p.tabs.add({DeviceKind::Usb, "TEST"}, device.session);
    p.tabs.setActiveId(tab.id);
    // The window keeps the level on the screen; here a bound of +-4000 mV.
    PanelController controller = [&] {
        PanelController::Frame f = p.frame();
        f.clampTriggerLevel = [](const DeviceTab&, int, int level) { return std::clamp(level, -4000, 4000); };
        return PanelController(std::move(f));
    }();
    const auto heard = [&](const std::string& text) {
        for (int i = 0; i < 200; ++i) {
            for (const auto& t : device.link->writtenTexts())
                if (t == text)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    const struct { int dragged, kept; } positions[] = {{300, 300}, {0, 0}, {-5, 0}, {600, 600}, {700, 600}};
    for (const auto& row : positions) {
        controller.triggerPositionDragged(row.dragged);
        EXPECT_EQ(tab.triggerPosition, row.kept) << row.dragged;
        EXPECT_TRUE(heard(makeSet(ParamCode::TriggerPosition, row.kept))) << row.dragged;
    }
    tab.triggerSource = 1;
    const struct { int dragged, kept; } levels[] = {{1200, 1200}, {-4500, -4000}, {9000, 4000}};
    for (const auto& row : levels) {
        controller.triggerLevelDragged(row.dragged);
        EXPECT_EQ(tab.triggerLevel, row.kept) << row.dragged;
        EXPECT_TRUE(heard(makeSet(ParamCode::TriggerLevel, row.kept, 1))) << row.dragged;
    }
    EXPECT_EQ(p.syncs, 8);

    // An offline tab (no session) is not changed by a drag.
    DeviceTab& offline = p.tabs.add({DeviceKind::Usb, "B"}, nullptr);
    p.tabs.setActiveId(offline.id);
    const int position = offline.triggerPosition;
    controller.triggerPositionDragged(position + 100);
    controller.triggerLevelDragged(1000);
    EXPECT_EQ(offline.triggerPosition, position);
    EXPECT_EQ(offline.triggerLevel, 0);
    EXPECT_EQ(p.syncs, 8);
}

// On the composite tab the references follow its channels in the cursor and measurement source
// choices: choosing one follows it, choosing a channel again leaves it, and the panel shows the
// choice where it stands among the options.
TEST(PanelController, CompositeSourcesOfferTheReferencesAfterItsChannels) {
    test::ScratchDir dir;
    Panel p;
    p.loadRecording(dir);
    ChannelModel kept;
    kept.samples = {1, 2, 3};
    kept.millivoltsPerDiv = 1000;
    ASSERT_EQ(p.composite.references.store(kept, "CH2"), 0);
    ASSERT_EQ(p.composite.references.store(kept, "CH2"), 1);
    ASSERT_TRUE(p.composite.references.remove(0));              // R2 alone: option 1 after the recording
    p.composite.cursorChannel = p.composite.measureChannel = 0; // the recording, as reconciled
    const std::vector<DeviceEntry> devices;
    const std::string recordDir;
    PanelModel model(devices, recordDir, p.composite, p.tabs, p.selectors, p.choices);
    ASSERT_EQ(panelStateOf(model).referenceNames, std::vector<std::string>{"R2"});

    const struct {
        Action action;
        int option;
        int cursorReference;
        int measureReference;
    } steps[] = {
        {Action::CursorChannelSelect, 1, 1, -1},  {Action::MeasureChannelSelect, 1, 1, 1},
        {Action::CursorChannelSelect, 0, -1, 1},  {Action::MeasureChannelSelect, 5, -1, -1},
        {Action::MeasureChannelSelect, 1, -1, 1},
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(p.controller.handle(step.action, step.option));
        EXPECT_EQ(p.composite.cursorReference, step.cursorReference) << step.option;
        EXPECT_EQ(p.composite.measureReference, step.measureReference) << step.option;
        const LeftPanelState st = panelStateOf(model);
        EXPECT_EQ(st.cursorChannel, step.cursorReference >= 0 ? 1 : 0) << step.option;
        EXPECT_EQ(st.measureChannel, step.measureReference >= 0 ? 1 : 0) << step.option;
    }
    // Removed, the choice goes back to the channel.
    p.composite.references.remove(1);
    p.composite.dropReference(1);
    EXPECT_EQ(p.composite.measureReference, -1);
    EXPECT_TRUE(panelStateOf(model).referenceNames.empty());
}

} // namespace
} // namespace scope
