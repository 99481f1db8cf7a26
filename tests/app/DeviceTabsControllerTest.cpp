// The device tabs' reactions without the window: real sessions (not started, on a LAN link
// that goes nowhere), the real waveform view, analysis pane and discovery parts, and the
// window's hooks counted.

#include "app/DeviceTabsController.h"

#include "links/DatagramRouter.h"
#include "links/LanTestSupport.h"
#include "record/CsvRecorder.h"
#include "support/ScratchDir.h"

#include <QWidget>
#include <gtest/gtest.h>

namespace scope {
namespace {

// Fixture that wires a DeviceTabsController to real view, analysis and discovery parts; its hooks
// record relayouts, list rebuilds, notices and closing tab ids for the tests to inspect.
struct Tabs : ::testing::Test {
    QWidget window;
    WaveformView view{&window};
    AnalysisPane analysis{&window, [] {}};
    DeviceDiscovery discovery{test::loopbackDeployment(), nullptr};
    // Every session that open() creates shares this one listener, which uses the loopback
    // deployment's LAN settings.
    std::shared_ptr<LanListener> listener = std::make_shared<LanListener>(test::loopbackDeployment().lan);
    TabList tabs;
    CompositeDevice composite;
    std::vector<DeviceEntry> list;
    std::vector<std::string> notices;
    std::vector<int> closing;
    int relayouts = 0;
    int listRebuilds = 0;
    bool shuttingDown = false;
    std::unique_ptr<DeviceTabsController> controller;

    void SetUp() override {
        DeviceTabsController::Frame f{tabs,
                                      composite,
                                      view,
                                      analysis,
                                      discovery,
                                      std::make_shared<FrameInbox>(),
                                      [](int, long long) {}};
        // The constructor takes the parts; the hooks are filled in afterwards, before the Frame is
        // moved into the controller.
        f.relayout = [this] { ++relayouts; };
        f.syncPanels = [] {};
        f.refreshStatus = [] {};
        f.rebuildTraces = [] {};
        f.rebuildDeviceList = [this] { ++listRebuilds; };
        f.stripChanged = [] {};
        f.notice = [this](const std::string& text) { notices.push_back(text); };
        f.limitEnv = [](const DeviceTab&) { return LimitEnv{}; };
        f.deviceList = [this]() -> const std::vector<DeviceEntry>& { return list; };
        f.tabState = [](DeviceTab&) {};
        f.tabClosing = [this](const DeviceTab& tab) { closing.push_back(tab.id); };
        f.activeDeviceChanged = [] {};
        // The hook reads the member each time it is called, so a test can switch shutdown on
        // between two closes.
        f.shuttingDown = [this] { return shuttingDown; };
        controller = std::make_unique<DeviceTabsController>(std::move(f));
    }
    // shuttingDown is set first so the closes here take the shutdown path; tabs are closed from
    // the back until the list is empty.
    void TearDown() override {
        shuttingDown = true;
        while (!tabs.empty())
            controller->close(tabs.tabs().back()->id);
    }

    int open(const std::string& id) {
        const DeviceKey key{DeviceKind::Usb, id};
        return controller->add(key, createLanSession(listener, key, "127.0.0.1", 9), false);
    }
    std::vector<int> ids() const {
        std::vector<int> out;
        for (const auto& t : tabs.tabs())
            out.push_back(t->id);
        return out;
    }
};

TEST_F(Tabs, ClosingTheActiveTabHandsOverToTheTabInItsPlace) {
    const int a = open("A");
    const int b = open("B");
    const int c = open("C");
    EXPECT_EQ(tabs.activeId(), c); // each new tab is activated
    controller->activate(b);
    ASSERT_EQ(tabs.activeId(), b);

    // A background tab goes: the active one stays.
    const int before = relayouts;
    // Closing a background tab leaves b active, calls the tabClosing hook once with a's id, and
    // triggers a relayout and a list rebuild.
    controller->close(a);
    EXPECT_EQ(ids(), (std::vector<int>{b, c}));
    EXPECT_EQ(tabs.activeId(), b);
    EXPECT_EQ(closing, (std::vector<int>{a}));
    EXPECT_GT(relayouts, before);
    EXPECT_GT(listRebuilds, 0);

    // The active one goes: the next takes its place; the last one gone, the new last.
    controller->close(b);
    EXPECT_EQ(tabs.activeId(), c);
    const int d = open("D");
    // d was the last tab and active, so c, the new last tab, takes over.
    controller->close(d);
    EXPECT_EQ(tabs.activeId(), c);
    controller->close(c);
    EXPECT_EQ(tabs.activeId(), -1);
    EXPECT_TRUE(tabs.empty());
    EXPECT_EQ(closing, (std::vector<int>{a, b, d, c}));

    // An unknown id changes nothing.
    const int rebuilds = listRebuilds;
    // An unknown id reaches no hook, so the rebuild count stays the same.
    controller->close(99);
    EXPECT_EQ(listRebuilds, rebuilds);
}

// Active id 0 is the composite tab. While the composite holds nothing, closing b activates its
// neighbour a; once the composite holds a playback, closing c leaves the composite active.
TEST_F(Tabs, ClosingUnderAnEmptyCompositeActivatesANeighbourButUnderAShownOneDoesNot) {
    const int a = open("A");
    const int b = open("B");
    tabs.setActiveId(0); // the composite tab, showing nothing
    controller->close(b);
    EXPECT_EQ(tabs.activeId(), a);

    composite.playback = std::make_unique<PlaybackChannel>();
    ASSERT_TRUE(composite.holdsSomething());
    const int c = open("C");
    tabs.setActiveId(0);
    controller->close(c);
    EXPECT_EQ(tabs.activeId(), 0);
}

TEST_F(Tabs, ShutdownClosesWithoutNotices) {
    // A tab closed while it records says so; during shutdown it does not. Positive control
    // first: the same close outside shutdown shows the recording's notice.
    test::ScratchDir dir;
    const int a = open("A");
    const int b = open("B");
    for (const bool shutdown : {false, true}) {
        SCOPED_TRACE(shutdown);
        const int id = shutdown ? b : a;
        DeviceTab* tab = tabs.find(id);
        ASSERT_NE(tab, nullptr);
        // The recorder is opened on a scratch file so that close finds a live recording to report.
        tab->state.recorder = std::make_unique<CsvRecorder>();
        ASSERT_TRUE(tab->state.recorder->open(dir.file("tab" + std::to_string(id) + ".csv"), {"rec"},
                                              {"CH1_mV"}, 1.0));
        notices.clear();
        shuttingDown = shutdown;
        const int rebuilds = listRebuilds;
        controller->close(id);
        // Outside shutdown the close posts the recording's notice and rebuilds the list; during
        // shutdown it does neither.
        EXPECT_EQ(notices.empty(), shutdown);
        EXPECT_EQ(listRebuilds > rebuilds, !shutdown);
    }
}

TEST_F(Tabs, TitleIsTheSessionsNameElseTheListedNameElseTheTabNumber) {
    const int a = open("A");
    // With no session name and no listed entry yet, the title falls back to the tab number; adding
    // a list entry with the tab's key supplies the name.
    EXPECT_EQ(controller->title(*tabs.find(a)), "设备 " + std::to_string(a));
    DeviceEntry listed;
    listed.key = {DeviceKind::Usb, "A"};
    listed.name = "Bench · ID 7";
    list.push_back(listed);
    EXPECT_EQ(controller->title(*tabs.find(a)), "Bench · ID 7");
}

TEST_F(Tabs, ReconnectSaysWhyAnOfflineTabWaits) {
    const int a = open("A");
    DeviceTab& tab = *tabs.find(a);
    controller->reconnect(tab);
    ASSERT_EQ(notices, (std::vector<std::string>{"设备离线，恢复后自动重连"}));
    // Started against a port where nothing answers, the session stays in Handshaking, so reconnect
    // posts the connecting notice instead of the offline one.
    tab.session->start(); // handshakes with nobody
    ASSERT_EQ(tab.session->state(), SessionState::Handshaking);
    controller->reconnect(tab);
    EXPECT_EQ(notices.back(), "正在连接设备");
}

} // namespace
} // namespace scope
