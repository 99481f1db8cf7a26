// The main window against simulated instruments on pseudo-terminals: real sessions, real serial
// links, the window's own event loop.
#include "app/MainFrame.h"
#include "sim/PtyServer.h"

#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <filesystem>

namespace scope {
namespace {

using namespace std::chrono_literals;

struct SimPort {
    std::shared_ptr<sim::Instrument> instrument;
    std::unique_ptr<sim::PtyServer> server;
    DeviceKey key;

    SimPort(const QString& link, sim::InstrumentConfig config) {
        instrument = std::make_shared<sim::Instrument>(std::move(config));
        server = std::make_unique<sim::PtyServer>(instrument, sim::PtyOptions{link.toStdString()});
        std::string error;
        EXPECT_TRUE(server->start(&error)) << error;
        key = extraPortEntry(link.toStdString()).key;
    }
    // Waits until the instrument heard a message containing `text`.
    bool heard(const std::string& text, std::chrono::milliseconds timeout = 3000ms) const {
        return instrument->waitReceived(
            [&](const auto& list) {
                return std::any_of(list.begin(), list.end(),
                                   [&](const auto& r) { return r.text.find(text) != std::string::npos; });
            },
            timeout);
    }
};

sim::InstrumentConfig instrumentNamed(std::string name, int uniqueId) {
    sim::InstrumentConfig c;
    c.name = std::move(name);
    c.uniqueId = uniqueId;
    c.framesPerSecond = 25;
    return c;
}

struct DeviceFrame {
    QTemporaryDir dir;
    std::vector<std::unique_ptr<SimPort>> ports;
    std::unique_ptr<MainFrame> frame;

    explicit DeviceFrame(std::vector<sim::InstrumentConfig> configs) {
        MainFrame::Options o;
        o.profilePath = dir.filePath("profile.ini");
        o.recordDir = dir.filePath("records");
        o.deployment.lan.bindAddress = "127.0.0.1";
        o.deployment.lan.ports = {0, 0, 0};
        for (std::size_t i = 0; i < configs.size(); ++i) {
            const QString link = dir.filePath(QStringLiteral("ttySim%1").arg(i));
            ports.push_back(std::make_unique<SimPort>(link, configs[i]));
            o.deployment.serial.extraPorts.push_back(link.toStdString());
        }
        frame = std::make_unique<MainFrame>(std::move(o));
        EXPECT_TRUE(frame->create());
        frame->resize(1200, 800);
        frame->show();
    }
    ~DeviceFrame() {
        frame.reset();
        setExtraSerialPorts({});
    }
    const DeviceEntry* row(const DeviceKey& key) const {
        for (const auto& e : frame->deviceList())
            if (e.key == key)
                return &e;
        return nullptr;
    }
    // The background probe identified the device and the list shows it.
    bool listed(const DeviceKey& key, int timeoutMs = 6000) {
        return QTest::qWaitFor([&] { return row(key) && row(key)->online; }, timeoutMs);
    }
    bool ready(int tabId, int timeoutMs = 6000) {
        return QTest::qWaitFor(
            [&] {
                DeviceTab* t = frame->findTab(tabId);
                return t && t->session && t->session->state() == SessionState::Ready;
            },
            timeoutMs);
    }
};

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
    DeviceFrame f({instrumentNamed("P", 51), instrumentNamed("Q", 52)});
    const std::string a = f.ports[0]->server->portPath();
    const std::string b = f.ports[1]->server->portPath();
    // Start from a window that knows neither port; every rebuild enumerates and probes the ports
    // listed at that moment, which makes rebuilds visible.
    setExtraSerialPorts({});
    f.frame->rebuildDeviceList();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.frame->usbProber()->probes().empty(); }, 2000));

    const Notify notify = f.frame->notifier();
    setExtraSerialPorts({a});
    notify(WorkerMessage::SessionState, -1);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.frame->usbProber()->probes().size(), 1u);
    setExtraSerialPorts({a, b});
    for (int i = 0; i < 9; ++i)
        notify(WorkerMessage::SessionState, -1);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.frame->usbProber()->probes().size(), 1u) << "a second rebuild within 250 ms";
    QTest::qWait(300);
    notify(WorkerMessage::SessionState, -1);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.frame->usbProber()->probes().size(), 2u);
}

} // namespace
} // namespace scope
