// The main window against simulated instruments on pseudo-terminals: real sessions, real serial
// links, the window's own event loop.
#include "app/SimFrame.h"
#include "links/CloudTestSupport.h"
#include "support/CloudInstrument.h"

#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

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
    EXPECT_NE(f.frame->statusLineText().find("运行状态: 正在采集    |    触发状态: 已触发"),
              std::string::npos)
        << f.frame->statusLineText();
    EXPECT_NE(f.frame->statusLineText().find("采样率: 100 kSa/s"), std::string::npos)
        << f.frame->statusLineText();
    EXPECT_EQ(f.frame->diagnosticsText().rfind("A=1 I=31 CH=2 帧=", 0), 0u) << f.frame->diagnosticsText();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.row(key) && f.row(key)->connected; }, 3000));

    // F5 closes the active tab; the device goes back to a background probe.
    QTest::keyClick(f.frame.get(), Qt::Key_F5);
    EXPECT_TRUE(f.frame->tabs().empty());
    EXPECT_EQ(f.frame->activeId(), -1);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return f.row(key) && !f.row(key)->connected && f.row(key)->online; }, 6000));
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

    // Tabs of their own on two more ports of the device, which no probe holds: a probe that is
    // closing as a tab takes its port could leave its last reply to the tab's handshake.
    const SimPort a(f.dir.filePath(QStringLiteral("ttyTwinA")), instrumentNamed("Twin", 77));
    const SimPort b(f.dir.filePath(QStringLiteral("ttyTwinB")), instrumentNamed("Twin", 77));
    const int first = f.frame->addTab(a.key, createUsbSession(a.key, a.server->portPath(), {}));
    ASSERT_TRUE(f.ready(first));
    const int second = f.frame->addTab(b.key, createUsbSession(b.key, b.server->portPath(), {}));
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
    clickAt(f.frame.get(), strip.tabs[1].close.center());
    EXPECT_EQ(f.frame->findTab(ids[1]), nullptr);
    EXPECT_EQ(f.frame->activeId(), ids[2]);
    // Clicking a tab activates it.
    clickAt(f.frame.get(), f.frame->tabStrip().tabs[0].rect.center());
    EXPECT_EQ(f.frame->activeId(), ids[0]);
    // Closing the last tab while another is active keeps the active one.
    f.frame->closeTab(ids[2]);
    EXPECT_EQ(f.frame->activeId(), ids[0]);
    f.frame->closeTab(ids[0]);
    EXPECT_EQ(f.frame->activeId(), -1);
    EXPECT_EQ(f.frame->frameLayout().tabStrip.height(), 0);
}

TEST(DeviceFrame, ProbeStateMessagesRebuildAtMostOnceIn250Ms) {
    ManualClock clock;
    DeviceFrame f({instrumentNamed("P", 51), instrumentNamed("Q", 52), instrumentNamed("R", 53)},
                  [&](MainFrame::Options& o) { o.clock = clock.source(); });
    // Only the messages rebuild now: the 1 s refresh is stopped and time moves by hand.
    auto* refresh = f.frame->findChild<QTimer*>(QStringLiteral("refreshTimer"));
    ASSERT_NE(refresh, nullptr);
    refresh->stop();
    const std::string a = f.ports[0]->server->portPath();
    const std::string b = f.ports[1]->server->portPath();
    const std::string c = f.ports[2]->server->portPath();
    // Every rebuild enumerates and probes the ports listed at that moment, which makes rebuilds
    // visible.
    setExtraSerialPorts({});
    f.frame->rebuildDeviceList();
    ASSERT_TRUE(f.frame->usbProber()->probes().empty());
    setExtraSerialPorts({a});
    f.frame->rebuildDeviceList();
    ASSERT_EQ(f.frame->usbProber()->probes().size(), 1u);
    // The probe's own state changes post the same message (the first of them rebuilds once).
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto& probes = f.frame->usbProber()->probes();
            return !probes.empty() && probes.begin()->second.session->isReady();
        },
        6000));
    QCoreApplication::processEvents();

    const Notify notify = f.frame->notifier();
    clock.advance(250ms);
    setExtraSerialPorts({a, b});
    notify(WorkerMessage::SessionState, -1);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.frame->usbProber()->probes().size(), 2u) << "250 ms after the last rebuild: rebuilt";
    setExtraSerialPorts({a, b, c});
    for (int i = 0; i < 9; ++i) {
        clock.advance(27ms); // 243 ms in all
        notify(WorkerMessage::SessionState, -1);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(f.frame->usbProber()->probes().size(), 2u) << "a second rebuild within 250 ms";
    clock.advance(7ms);
    notify(WorkerMessage::SessionState, -1);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.frame->usbProber()->probes().size(), 3u);
}

TEST(DeviceFrame, F5OnTheCompositeTabOpensTheNextDeviceAndClosesNothing) {
    DeviceFrame f({instrumentNamed("First", 61), instrumentNamed("Second", 62)});
    const int first = f.openFirst();
    ASSERT_GT(first, 0);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return f.row(f.ports[0]->key) && f.row(f.ports[0]->key)->connected; }, 4000));
    ASSERT_TRUE(f.listed(f.ports[1]->key));

    const std::string path = f.dir.filePath("rec.csv").toStdString();
    std::ofstream(path) << "# 1 us/\n# 1000 mV/div\nn,t,CH1_mV\n0,0,10\n1,1,20\n";
    std::string error;
    ASSERT_TRUE(f.frame->loadPlaybackFile(path, &error)) << error;
    clickAt(f.frame.get(), f.frame->tabStrip().composite.center());
    ASSERT_EQ(f.frame->activeId(), 0);

    // The open device's row is skipped; the second device opens in a new tab.
    QTest::keyClick(f.frame.get(), Qt::Key_F5);
    ASSERT_EQ(f.frame->tabs().size(), 2u);
    EXPECT_EQ(f.frame->tabs()[0]->id, first);
    EXPECT_EQ(f.frame->tabs()[1]->key, f.ports[1]->key);
    EXPECT_EQ(f.frame->activeId(), f.frame->tabs()[1]->id);
    // F5 on a device tab closes it; the composite tab is still there.
    QTest::keyClick(f.frame.get(), Qt::Key_F5);
    ASSERT_EQ(f.frame->tabs().size(), 1u);
    EXPECT_FALSE(f.frame->tabStrip().composite.isEmpty());
    EXPECT_EQ(f.frame->activeId(), first); // the neighbour of the closed tab

    // Closing a device tab while the composite tab shows something keeps the composite active.
    clickAt(f.frame.get(), f.frame->tabStrip().composite.center());
    ASSERT_EQ(f.frame->activeId(), 0);
    f.frame->closeTab(first);
    EXPECT_TRUE(f.frame->tabs().empty());
    EXPECT_EQ(f.frame->activeId(), 0);
    EXPECT_GT(f.frame->frameLayout().tabStrip.height(), 0);
    // The recording closed too: nothing is left to show.
    f.frame->handlePanelAction(LeftPanel::Action::ClosePlayback, -1);
    EXPECT_EQ(f.frame->activeId(), -1);
    EXPECT_EQ(f.frame->frameLayout().tabStrip.height(), 0);
}

TEST(DeviceFrame, UsbTabOfADeviceOpenOnTheLanIsMergedIntoTheLanTab) {
    // The same instrument on a serial port and on the LAN (unique number 78 on both).
    auto lanDevice = test::startUdpInstrument("127.0.0.33", 78, "Twin");
    // The serial port is not listed, so the frame's background prober cannot hold it when the
    // tab below opens its own session on it.
    DeviceFrame f({instrumentNamed("Twin", 78)}, [&](MainFrame::Options& o) {
        o.deployment.lan.devicePort = lanDevice->port();
        o.deployment.serial.extraPorts.clear();
    });
    const DeviceKey lanKey{DeviceKind::Wifi, "78@127.0.0.33"};
    f.frame->connectDevice(lanKey);
    ASSERT_EQ(f.frame->tabs().size(), 1u);
    const int lanTab = f.frame->tabs()[0]->id;
    ASSERT_TRUE(f.ready(lanTab));
    EXPECT_EQ(f.frame->tabTitle(*f.frame->tabs()[0]), "Twin");
    EXPECT_EQ(f.frame->tabs()[0]->session->uniqueId(), 78);

    const int usbTab = f.frame->addTab(f.ports[0]->key,
                                       createUsbSession(f.ports[0]->key, f.ports[0]->server->portPath(), {}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.frame->findTab(usbTab) == nullptr; }, 6000));
    ASSERT_EQ(f.frame->tabs().size(), 1u);
    EXPECT_EQ(f.frame->activeId(), lanTab);
    EXPECT_EQ(f.frame->noticeText(), "同一设备已在局域网（127.0.0.33）打开，这个标签已合并");
    // The diagnostics strip lists the LAN session.
    f.frame->refreshStatus();
    EXPECT_NE(f.frame->diagnosticsText().find(" · WiFi×1 78@127.0.0.33 步2 发"), std::string::npos)
        << f.frame->diagnosticsText();
}

TEST(DeviceFrame, UnpluggedUsbTabStaysOfflineUntilTheDeviceOpensElsewhere) {
    auto lanDevice = test::startUdpInstrument("127.0.0.35", 79, "Twin");
    DeviceFrame f({instrumentNamed("Twin", 79)},
                  [&](MainFrame::Options& o) { o.deployment.lan.devicePort = lanDevice->port(); });
    const DeviceKey usbKey = f.ports[0]->key;
    const int usbTab = f.openFirst();
    ASSERT_GT(usbTab, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.row(usbKey) && f.row(usbKey)->connected; }, 4000));

    // Unplugged: the tab stays, its row goes offline and keeps its name and port.
    const std::string port = f.row(usbKey)->detail;
    f.ports[0]->server->unplug();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.row(usbKey) && f.row(usbKey)->label == "离线"; }, 6000));
    ASSERT_NE(f.frame->findTab(usbTab), nullptr);
    EXPECT_FALSE(f.row(usbKey)->online);
    EXPECT_FALSE(f.row(usbKey)->connected);
    EXPECT_EQ(f.row(usbKey)->name, "Twin · ID 79");
    EXPECT_EQ(f.row(usbKey)->detail, port);

    // The same device opened on the LAN: the tab that is not ready is the one that goes, even
    // though it is the older one.
    f.frame->connectDevice({DeviceKind::Wifi, "79@127.0.0.35"});
    ASSERT_EQ(f.frame->tabs().size(), 2u);
    const int lanTab = f.frame->tabs()[1]->id;
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.frame->findTab(usbTab) == nullptr; }, 6000));
    ASSERT_EQ(f.frame->tabs().size(), 1u);
    EXPECT_EQ(f.frame->activeId(), lanTab);
    EXPECT_EQ(f.frame->noticeText(), "同一设备已在局域网（127.0.0.35）打开，这个标签已合并");
}

TEST(DeviceFrame, CloudDeviceOpensOnTheDirectPathWithItsNotices) {
    test::CloudInstrument cloud(20240111, "127.0.0.34");
    ASSERT_TRUE(cloud.start());
    DeviceFrame f({}, [&](MainFrame::Options& o) { cloud.into(o.deployment); });

    f.frame->connectDevice({DeviceKind::Cloud, "20240111"});
    EXPECT_EQ(f.frame->cloudStatus().phase, CloudPhase::Attempting);
    EXPECT_EQ(f.frame->cloudStatus().deviceId, 20240111);
    EXPECT_EQ(f.frame->noticeText(), "正在设备直连…");
    EXPECT_TRUE(f.frame->tabs().empty());

    // The direct path answers: a LAN tab on the device's address opens and becomes ready.
    const DeviceKey key{DeviceKind::Wifi, "20240111@127.0.0.34"};
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.frame->tabs().empty(); }, 10000)) << f.frame->noticeText();
    EXPECT_EQ(f.frame->tabs()[0]->key, key);
    EXPECT_EQ(f.frame->noticeText(), "已连接（设备直连）");
    EXPECT_EQ(f.frame->cloudStatus().address, "127.0.0.34");
    ASSERT_TRUE(f.ready(f.frame->tabs()[0]->id));
    // The next list refresh sees the ready tab: connected directly.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.frame->cloudStatus().phase == CloudPhase::Direct; }, 3000));
    EXPECT_EQ(f.frame->tabTitle(*f.frame->tabs()[0]), "云端示波器");

    // Closing the tab ends the cloud connection's phase at the next refresh.
    f.frame->closeTab(f.frame->tabs()[0]->id);
    EXPECT_EQ(f.frame->cloudStatus().phase, CloudPhase::Idle);
}

TEST(DeviceFrame, CloudDeviceOpensOnTheRelayInSecondsAndMovesToALateDirectPath) {
    test::CloudInstrument cloud(20240184, "127.0.0.84");
    ASSERT_TRUE(cloud.start());
    // Nothing answers on the direct path until 2 s after the relay was granted.
    cloud.server.setDirectAfter(std::chrono::seconds(2));
    DeviceFrame f({}, [&](MainFrame::Options& o) { cloud.into(o.deployment); });

    const auto t0 = std::chrono::steady_clock::now();
    f.frame->connectDevice({DeviceKind::Cloud, "20240184"});
    // The relay after the three-second direct window, not after 45 s: a relay tab, live frames.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.frame->tabs().empty(); }, 10000)) << f.frame->noticeText();
    const int tabId = f.frame->tabs()[0]->id;
    const auto session = f.frame->tabs()[0]->session;
    ASSERT_TRUE(session && session->isRelay());
    EXPECT_EQ(f.frame->noticeText(), "服务中转");
    ASSERT_TRUE(f.ready(tabId));
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->statistics().frames >= 3; }, 5000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.frame->cloudStatus().phase == CloudPhase::Relayed; }, 3000));
    const DeviceKey key = f.frame->tabs()[0]->key;

    // The direct path opens: the same tab and session carry on over it; only the path text
    // changes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.frame->cloudStatus().phase == CloudPhase::Direct; }, 8000))
        << f.frame->noticeText();
    ASSERT_EQ(f.frame->tabs().size(), 1u);
    EXPECT_EQ(f.frame->tabs()[0]->id, tabId);
    EXPECT_EQ(f.frame->tabs()[0]->key, key);
    EXPECT_EQ(f.frame->tabs()[0]->session, session);
    EXPECT_FALSE(session->isRelay());
    EXPECT_EQ(f.frame->noticeText(), "已连接（设备直连）");
    EXPECT_TRUE(session->isReady());
    const int framesAtMove = session->statistics().frames;
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->statistics().frames >= framesAtMove + 10; }, 5000));
    EXPECT_GT(cloud.server.counters().natToClient, 0);
}

TEST(DeviceFrame, CloudAttemptWithoutAServerFailsWithItsNotice) {
    DeviceFrame f({}, [](MainFrame::Options& o) { o.deployment.rendezvous.endpoints = {":1258"}; });
    f.frame->connectDevice({DeviceKind::Cloud, "5"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.frame->cloudStatus().phase == CloudPhase::Failed; }, 10000));
    EXPECT_EQ(f.frame->noticeText(), "找不到服务器（:1258）");
    EXPECT_TRUE(f.frame->tabs().empty());
}

} // namespace
} // namespace scope
