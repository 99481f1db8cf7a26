// The main window against simulated instruments on pseudo-terminals: real sessions, real serial
// links, the window's own event loop.
#include "app/SimFrame.h"

#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <filesystem>

namespace scope {
namespace {

TEST(DeviceFrame, UsbDeviceIsProbedListedAndOpened) {
    DeviceFrame f({instrumentNamed("Bench-A", 31)});
    const DeviceKey key = f.ports[0]->key;
    ASSERT_TRUE(f.listed(key));
    const DeviceEntry* e = f.row(key);
    EXPECT_EQ(e->name, "Bench-A · ID 31");
    EXPECT_EQ(e->label, "USB");
    EXPECT_FALSE(e->connected);
    EXPECT_NE(f.frame->profile().storedName(31), "");

    f.frame->connectDevice(key);
    ASSERT_EQ(f.frame->tabs().size(), 1u);
    const int id = f.frame->tabs()[0]->id;
    EXPECT_EQ(f.frame->activeId(), id);
    EXPECT_TRUE(f.frame->usbProber()->probes().empty()) << "the probe's session moved into the tab";
    ASSERT_TRUE(f.ready(id));
    EXPECT_EQ(f.frame->tabTitle(*f.frame->tabs()[0]), "Bench-A");
    EXPECT_GT(f.frame->frameLayout().tabStrip.height(), 0);

    // Frames arrive and are counted; the next 1 s tick shows the device as triggered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.frame->tabs()[0]->framesPerSecond > 0; }, 4000));
    f.frame->refreshStatus();
    EXPECT_NE(f.frame->statusLineText().find("运行状态: 正在采集    |    触发状态: 已触发"), std::string::npos)
        << f.frame->statusLineText();
    EXPECT_NE(f.frame->statusLineText().find("采样率: 100 kSa/s"), std::string::npos) << f.frame->statusLineText();
    EXPECT_EQ(f.frame->diagnosticsText().rfind("A=1 I=31 CH=2 帧=", 0), 0u) << f.frame->diagnosticsText();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.row(key) && f.row(key)->connected; }, 3000));

    // F5 closes the active tab; the device goes back to a background probe.
    QTest::keyClick(f.frame.get(), Qt::Key_F5);
    EXPECT_TRUE(f.frame->tabs().empty());
    EXPECT_EQ(f.frame->activeId(), -1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.row(key) && !f.row(key)->connected && f.row(key)->online; }, 6000));
    // F5 again opens the first online row that is not connected.
    QTest::keyClick(f.frame.get(), Qt::Key_F5);
    ASSERT_EQ(f.frame->tabs().size(), 1u);
    EXPECT_EQ(f.frame->tabs()[0]->key, key);
}

TEST(DeviceFrame, ControlPanelListsOpensAndClosesTheDevice) {
    DeviceFrame f({instrumentNamed("Panel-A", 35)});
    const DeviceKey key = f.ports[0]->key;
    ASSERT_TRUE(f.listed(key));
    auto* panel = f.frame->findChild<LeftPanel*>();
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(panel->state().devices.size(), 1u);
    EXPECT_EQ(panel->state().devices[0].name, "Panel-A · ID 35");
    EXPECT_FALSE(panel->state().connected);

    const auto hitOf = [&](LeftPanel::Action action) -> QPoint {
        for (const auto& h : panel->layout().hits)
            if (h.action == action)
                return h.rect.center() - QPoint(0, panel->scrollOffset());
        return {-1, -1};
    };
    // Double-clicking the row opens it in a tab.
    const QPoint row = hitOf(LeftPanel::Action::DeviceRow);
    ASSERT_GE(row.x(), 0);
    QTest::mouseDClick(panel, Qt::LeftButton, {}, row);
    ASSERT_EQ(f.frame->tabs().size(), 1u);
    const int id = f.frame->tabs()[0]->id;
    ASSERT_TRUE(f.ready(id));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return panel->state().channels.size() == 2 && panel->state().sampleRate > 0; }, 4000));
    EXPECT_TRUE(panel->state().connected);
    EXPECT_GT(panel->state().sampleRate, 0);
    // The waveform view draws the tab's two traces.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.frame->waveformView().drawnTraces().size() == 2; }, 3000));

    // "断开设备" closes it again.
    const QPoint toggle = hitOf(LeftPanel::Action::ToggleConnection);
    ASSERT_GE(toggle.x(), 0);
    QTest::mouseClick(panel, Qt::LeftButton, {}, toggle);
    EXPECT_TRUE(f.frame->tabs().empty());
    EXPECT_FALSE(panel->state().connected);
}

TEST(DeviceFrame, SpaceWheelAndShiftWheelSendCommands) {
    DeviceFrame f({instrumentNamed("Bench-B", 32)});
    const DeviceKey key = f.ports[0]->key;
    ASSERT_TRUE(f.listed(key));
    f.frame->connectDevice(key);
    ASSERT_EQ(f.frame->tabs().size(), 1u);
    DeviceTab* tab = f.frame->tabs()[0].get();
    ASSERT_TRUE(f.ready(tab->id));
    auto& sim = *f.ports[0];
    ASSERT_TRUE(sim.heard(R"({"C":0,"M":6,"P":10})")); // auto-configure started the run
    sim.instrument->clearReceived();

    QTest::keyClick(f.frame.get(), Qt::Key_Space);
    EXPECT_FALSE(tab->running);
    EXPECT_TRUE(sim.heard(R"({"C":1,"M":6,"P":10})"));
    // A held Space toggles once: repeats go to normal processing.
    QTest::keyPress(f.frame.get(), Qt::Key_Space, {}, -1);
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, {}, QString(), true);
    QApplication::sendEvent(f.frame.get(), &repeat);
    EXPECT_TRUE(tab->running);

    const QPointF over = f.frame->frameLayout().waveform.center();
    const auto wheel = [&](int delta, Qt::KeyboardModifiers mods) {
        QWheelEvent e(over, f.frame->mapToGlobal(over), QPoint(), QPoint(0, delta), Qt::NoButton, mods,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(f.frame.get(), &e);
    };
    wheel(120, Qt::NoModifier);
    EXPECT_TRUE(sim.heard(R"({"C":1,"M":6,"P":12})")); // TimebaseStep up
    wheel(-120, Qt::NoModifier);
    EXPECT_TRUE(sim.heard(R"({"C":0,"M":6,"P":12})"));
    wheel(-120, Qt::ShiftModifier);
    EXPECT_TRUE(sim.heard(R"({"C":1,"M":6,"P":13,"S":0})")); // RangeStep down, channel 0
}

TEST(DeviceFrame, SameDeviceOnTwoPortsIsMergedWithANotice) {
    // One instrument reachable over two ports: both report the same unique number.
    DeviceFrame f({instrumentNamed("Twin", 77), instrumentNamed("Twin", 77)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.frame->usbProber()->probes().size() == 2; }, 6000));
    // The list shows the device once.
    ASSERT_TRUE(f.listed(f.ports[0]->key));
    EXPECT_EQ(f.row(f.ports[1]->key), nullptr);

    const int first = f.frame->addTab(f.ports[0]->key,
                                      createUsbSession(f.ports[0]->key, f.ports[0]->server->portPath(), {}));
    ASSERT_TRUE(f.ready(first));
    const int second = f.frame->addTab(f.ports[1]->key,
                                       createUsbSession(f.ports[1]->key, f.ports[1]->server->portPath(), {}));
    // The later tab is closed once its session is ready; the first is active again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.frame->findTab(second) == nullptr; }, 6000));
    ASSERT_EQ(f.frame->tabs().size(), 1u);
    EXPECT_EQ(f.frame->activeId(), first);
    EXPECT_EQ(f.frame->noticeText(), "同一设备已在USB打开，这个标签已合并");
}

TEST(DeviceFrame, ClosingTabsActivatesTheRightNeighbour) {
    DeviceFrame f({instrumentNamed("A", 41), instrumentNamed("B", 42), instrumentNamed("C", 43)});
    std::vector<int> ids;
    for (auto& p : f.ports)
        ids.push_back(f.frame->addTab(p->key, createUsbSession(p->key, p->server->portPath(), {})));
    ASSERT_EQ(f.frame->activeId(), ids[2]);
    f.frame->activateTab(ids[1]);
    // Close the active middle tab through its close box: the tab to its right becomes active.
    const auto& strip = f.frame->tabStrip();
    ASSERT_EQ(strip.tabs.size(), 3u);
    QTest::mouseClick(f.frame.get(), Qt::LeftButton, {}, strip.tabs[1].close.center());
    EXPECT_EQ(f.frame->findTab(ids[1]), nullptr);
    EXPECT_EQ(f.frame->activeId(), ids[2]);
    // Clicking a tab activates it.
    QTest::mouseClick(f.frame.get(), Qt::LeftButton, {}, f.frame->tabStrip().tabs[0].rect.center());
    EXPECT_EQ(f.frame->activeId(), ids[0]);
    // Closing the last tab while another is active keeps the active one.
    f.frame->closeTab(ids[2]);
    EXPECT_EQ(f.frame->activeId(), ids[0]);
    f.frame->closeTab(ids[0]);
    EXPECT_EQ(f.frame->activeId(), -1);
    EXPECT_EQ(f.frame->frameLayout().tabStrip.height(), 0);
}

TEST(DeviceFrame, ProbeStateMessagesRebuildAtMostOnceIn250Ms) {
    DeviceFrame f({instrumentNamed("P", 51), instrumentNamed("Q", 52), instrumentNamed("R", 53)});
    const std::string a = f.ports[0]->server->portPath();
    const std::string b = f.ports[1]->server->portPath();
    const std::string c = f.ports[2]->server->portPath();
    // Every rebuild enumerates and probes the ports listed at that moment, which makes rebuilds
    // visible. Start soon after a 1 s tick (it probes port a), so the next tick is far away.
    setExtraSerialPorts({});
    f.frame->rebuildDeviceList();
    ASSERT_TRUE(f.frame->usbProber()->probes().empty());
    setExtraSerialPorts({a});
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.frame->usbProber()->probes().size() == 1; }, 4000));
    // The probe's own state changes post the same message: let them settle first.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto& probes = f.frame->usbProber()->probes();
            return !probes.empty() && probes.begin()->second.session->isReady();
        },
        3000));
    QTest::qWait(300);

    const auto start = std::chrono::steady_clock::now();
    const Notify notify = f.frame->notifier();
    setExtraSerialPorts({a, b});
    notify(WorkerMessage::SessionState, -1);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.frame->usbProber()->probes().size(), 2u) << "the first message rebuilds";
    setExtraSerialPorts({a, b, c});
    for (int i = 0; i < 9; ++i)
        notify(WorkerMessage::SessionState, -1);
    QCoreApplication::processEvents();
    const std::size_t probes = f.frame->usbProber()->probes().size();
    if (std::chrono::steady_clock::now() - start > 200ms)
        GTEST_SKIP() << "too slow here to tell the throttle from the 1 s refresh";
    EXPECT_EQ(probes, 2u) << "a second rebuild within 250 ms";
    QTest::qWait(300);
    notify(WorkerMessage::SessionState, -1);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.frame->usbProber()->probes().size(), 3u);
}

} // namespace
} // namespace scope
