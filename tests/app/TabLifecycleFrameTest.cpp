// A device tab through its life in the window: the measurement bar follows every change of what
// is shown, "连接设备" on an offline tab reconnects it, a reconnected instrument is set as the
// panel shows it, and a LAN instrument that falls silent is shown offline and comes back.
#include "app/SimFrame.h"
#include "links/CloudTestSupport.h"
#include "protocol/MessageCodec.h"
#include "support/PageTestSupport.h"

#include <QTimerEvent>
#include <fstream>

namespace scope {
namespace {

using Action = LeftPanel::Action;

// One tick of the window's 1 s timer, delivered now.
void tickTimer2(MainFrame& frame) {
    QTimer* timer = frame.findChild<QTimer*>(QStringLiteral("refreshTimer"));
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(timer->isActive());
    QTimerEvent e(timer->timerId());
    QCoreApplication::sendEvent(timer, &e);
}

// Clicks a control of the left panel, as the user does.
void clickPanel(MainFrame& frame, Action action, int value = -1) {
    auto* panel = frame.findChild<LeftPanel*>();
    ASSERT_NE(panel, nullptr);
    for (const auto& h : panel->layout().hits)
        if (h.action == action && (value < 0 || h.value == value)) {
            const QPoint at = h.rect.center() - QPoint(0, panel->scrollOffset());
            QTest::mouseClick(panel, Qt::LeftButton, {}, at);
            return;
        }
    FAIL() << "no control for action " << static_cast<int>(action);
}

const LeftPanelState& panelState(MainFrame& frame) {
    return frame.findChild<LeftPanel*>()->state();
}

int countHeard(const SimPort& port, const std::string& text) {
    int n = 0;
    for (const auto& r : port.instrument->received())
        n += r.text.find(text) != std::string::npos;
    return n;
}

bool hasMeasurement(const MeasureBarContent& c) {
    return std::any_of(c.cards.begin(), c.cards.end(),
                       [](const MeasureCard& card) { return card.measurement; });
}

// A recording of `points` rows in the recorder's CSV shape.
std::string writeRecording(const QTemporaryDir& dir, int points) {
    const std::string path = dir.filePath("rec.csv").toStdString();
    std::ofstream out(path);
    out << "# 1 us/\n# 1000 mV/div\nn,t_us,CH1_mV\n";
    for (int i = 0; i < points; ++i)
        out << i << "," << i << "," << (i % 100) * 10 << "\n";
    return path;
}

TEST(TabLifecycle, MeasurementBarFollowsClosedTabsStoppedRecordingsAndPages) {
    DeviceFrame f({instrumentNamed("Bar", 81)});
    int id = f.openFirst();
    ASSERT_GT(id, 0);
    MainFrame& w = *f.frame;

    // (a) Cursor and measurement cards of a tab that is closed go with it.
    w.handlePanelAction(Action::CursorTime, -1);
    w.handlePanelAction(Action::MeasureVppToggle, -1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return hasMeasurement(w.measureContent()); }, 4000));
    ASSERT_FALSE(w.measureBar().cards().empty());
    clickPanel(w, Action::ToggleConnection); // "断开设备"
    ASSERT_TRUE(w.tabs().empty());
    EXPECT_TRUE(w.measureContent().cards.empty());
    EXPECT_TRUE(w.measureBar().cards().empty());
    EXPECT_FALSE(w.measureContent().active);

    // (b) A recording stopped because its tab closed leaves no "记录中" behind.
    ASSERT_TRUE(f.listed(f.ports[0]->key));
    id = f.openFirst();
    ASSERT_GT(id, 0);
    w.handlePanelAction(Action::ToggleRecording, -1);
    ASSERT_NE(w.findTab(id)->state.recorder, nullptr) << w.noticeText();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return w.measureContent().recording && w.measureContent().rows > 0; }, 4000));
    w.closeTab(id);
    EXPECT_EQ(w.noticeText().rfind("记录已保存", 0), 0u) << w.noticeText();
    EXPECT_FALSE(w.measureContent().recording);

    // (c) The composite tab's cards, with no live device, are hidden under a page and come back.
    std::string error;
    ASSERT_TRUE(w.loadPlaybackFile(writeRecording(f.dir, 3000), &error)) << error;
    clickAt(&w, w.tabStrip().composite.center());
    ASSERT_EQ(w.activeId(), 0);
    w.handlePanelAction(Action::MeasureVppToggle, -1);
    ASSERT_TRUE(hasMeasurement(w.measureContent()));
    ASSERT_TRUE(w.measureContent().active);
    w.openLoginPage();
    ASSERT_EQ(w.page(), MainFrame::Page::Login);
    EXPECT_FALSE(w.measureContent().active);
    EXPECT_TRUE(w.measureBar().cards().empty());
    auto& login = w.accountPages()->settingsPanel();
    test::clickAt(login, test::findItem(login.items(), int(SettingsPanel::Action::Close))->rect.center());
    ASSERT_EQ(w.page(), MainFrame::Page::None);
    EXPECT_TRUE(w.measureContent().active);
    EXPECT_TRUE(hasMeasurement(w.measureContent()));
}

TEST(TabLifecycle, ConnectOnAnOfflineTabReconnectsItAndDisconnectStillCloses) {
    // A second instrument is online, as when the user has more than one at hand.
    DeviceFrame f({instrumentNamed("Plug", 82), instrumentNamed("Other", 85)});
    const int id = f.openFirst();
    ASSERT_GT(id, 0);
    MainFrame& w = *f.frame;
    // Settings and a math channel built on the tab.
    w.handlePanelAction(Action::CouplingAc, 1);
    w.handlePanelAction(Action::AddMath, -1);
    ASSERT_EQ(w.composite().maths.size(), 1u);
    // The 1 s refresh would reconnect the tab by itself: only the button may do it here.
    w.findChild<QTimer*>(QStringLiteral("refreshTimer"))->stop();

    f.ports[0]->server->unplug();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return w.findTab(id)->session->state() == SessionState::Disconnected && !panelState(w).connected;
        },
        6000));
    // "连接设备" while the device is away keeps the tab and says why nothing happens.
    clickPanel(w, Action::ToggleConnection);
    ASSERT_NE(w.findTab(id), nullptr);
    EXPECT_EQ(w.composite().maths.size(), 1u);
    EXPECT_EQ(w.noticeText(), "设备离线，恢复后自动重连");

    // Plugged in again, the button reconnects the same tab with its settings.
    std::string plugError;
    ASSERT_TRUE(f.ports[0]->server->replug(&plugError)) << plugError;
    f.ports[0]->instrument->clearReceived();
    clickPanel(w, Action::ToggleConnection);
    ASSERT_EQ(w.tabs().size(), 1u);
    ASSERT_TRUE(f.ready(id));
    EXPECT_EQ(w.activeId(), id);
    EXPECT_EQ(w.composite().maths.size(), 1u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panelState(w).connected; }, 4000));
    EXPECT_TRUE(w.findTab(id)->acCoupling.at(1));

    // "断开设备" on the connected tab closes it, as before.
    clickPanel(w, Action::ToggleConnection);
    EXPECT_TRUE(w.tabs().empty());
}

// An instrument plugged in again that answers its first identity query with a stray report
// fails the tab's handshake while the port stays open. The tab closes the port and tries again,
// whether the 1 s refresh finds the port back or the user presses "连接设备".
TEST(TabLifecycle, AHandshakeFailedOnAStrayMessageIsTriedAgainOnAFreshPort) {
    for (const bool button : {false, true}) {
        SCOPED_TRACE(button ? "by the button" : "by itself");
        auto config = instrumentNamed("Stray", 84);
        config.faults.badFirstMessage = true; // after every power-up, so at each plug-in
        DeviceFrame f({config});
        const int id = f.openFirst();
        ASSERT_GT(id, 0);
        MainFrame& w = *f.frame;
        if (button)
            w.findChild<QTimer*>(QStringLiteral("refreshTimer"))->stop();
        SimPort& sim = *f.ports[0];
        sim.server->unplug();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return w.findTab(id)->session->state() == SessionState::Disconnected; }, 6000));
        std::string plugError;
        ASSERT_TRUE(sim.server->replug(&plugError)) << plugError;
        sim.instrument->clearReceived();
        if (button)
            clickPanel(w, Action::ToggleConnection);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto& got = sim.instrument->received();
                return std::count_if(got.begin(), got.end(),
                                     [](const auto& r) { return r.text == R"({"M":5,"P":26})"; }) >= 2;
            },
            8000))
            << "the tab asked again who the instrument is";
        EXPECT_TRUE(f.ready(id, 8000)) << "and came back after the stray report";
        ASSERT_EQ(w.tabs().size(), 1u);
        EXPECT_EQ(w.tabs()[0]->id, id);
        EXPECT_TRUE(QTest::qWaitFor([&] { return panelState(w).connected; }, 4000));
    }
}

TEST(TabLifecycle, ReconnectedInstrumentIsSetAsThePanelShows) {
    DeviceFrame f({instrumentNamed("Again", 83)});
    auto& sim = *f.ports[0];
    const int id = f.openFirst();
    ASSERT_GT(id, 0);
    MainFrame& w = *f.frame;

    // A first connection sends what it always did: the automatic configuration (DC on both
    // channels, level 0, position 300), then the trigger source, edge and mode, the mode last.
    ASSERT_TRUE(sim.heardSoon(R"({"C":0,"M":6,"P":21})"));
    EXPECT_EQ(countHeard(sim, R"("M":6,"P":15)"), 2);
    EXPECT_EQ(countHeard(sim, R"("M":6,"P":23)"), 1);
    EXPECT_EQ(countHeard(sim, R"("M":6,"P":25)"), 1);

    // The user's AC coupling on CH2, trigger level and a dragged trigger position.
    w.handlePanelAction(Action::CouplingAc, 1);
    for (int i = 0; i < 3; ++i)
        w.handlePanelAction(Action::TriggerLevelUp, 0);
    auto* view = w.findChild<QWidget*>(QStringLiteral("WaveformView"));
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.waveformView().lastGeometry().trigger.shown; }, 3000));
    const auto& g = w.waveformView().lastGeometry();
    const QPoint marker(int(g.triggerColumn), int(g.plot.top()) + 4);
    QTest::mousePress(view, Qt::LeftButton, {}, marker);
    QTest::mouseMove(view, marker + QPoint(120, 20));
    QTest::mouseRelease(view, Qt::LeftButton, {}, marker + QPoint(120, 20));
    DeviceTab* tab = w.findTab(id);
    const int level = tab->triggerLevel, position = tab->triggerPosition;
    ASSERT_EQ(level, 300);
    ASSERT_GT(position, 300);
    const auto matchesPanel = [&] {
        const auto s = sim.instrument->settings();
        return s.coupling.size() == 2 && s.coupling[0] == 1 && s.coupling[1] == 0 &&
               s.triggerLevelMv == level && s.triggerPosition == position;
    };
    ASSERT_TRUE(QTest::qWaitFor(matchesPanel, 4000));

    // Unplugged and plugged in: the session's automatic configuration runs again, then the tab
    // sets the instrument back to what the panel shows.
    sim.server->unplug();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->session->state() == SessionState::Disconnected; }, 6000));
    std::string plugError;
    sim.instrument->clearReceived();
    ASSERT_TRUE(sim.server->replug(&plugError)) << plugError;
    ASSERT_TRUE(f.ready(id, 8000));
    // The tab's settings go out once the window has handled the session's change to ready.
    ASSERT_TRUE(sim.heardSoon(R"({"C":600,"M":6,"P":31})")); // the automatic configuration
    ASSERT_TRUE(sim.heardSoon(R"({"C":0,"M":6,"P":21})"));   // the tab's settings, mode last
    EXPECT_TRUE(matchesPanel()) << "coupling " << sim.instrument->settings().coupling.at(1) << ", level "
                                << sim.instrument->settings().triggerLevelMv << ", position "
                                << sim.instrument->settings().triggerPosition;
    EXPECT_TRUE(tab->acCoupling.at(1));
    EXPECT_EQ(tab->triggerLevel, level);
    EXPECT_EQ(tab->triggerPosition, position);
}

TEST(TabLifecycle, SilentLanInstrumentIsShownOfflineAndComesBackByItself) {
    ManualClock clock;
    auto device = test::startUdpInstrument("127.0.0.47", 84, "Lan-84");
    DeviceFrame f({}, [&](MainFrame::Options& o) {
        o.deployment.lan.devicePort = device->port();
        o.clock = clock.source();
    });
    MainFrame& w = *f.frame;
    // The instrument's announcements reach the window's listener, whose port is known only
    // now: a twin with the same identity announces from a second socket on its address.
    sim::UdpOptions announce;
    announce.address = "127.0.0.47";
    announce.announceAddress = "127.0.0.1";
    announce.announcePort = w.lanListener()->boundPort(1);
    auto announcer = std::make_unique<sim::UdpServer>(
        std::make_shared<sim::Instrument>(device->instrument()->config()), announce);
    std::string error;
    ASSERT_TRUE(announcer->start(&error)) << error;
    const DeviceKey key{DeviceKind::Wifi, "84@127.0.0.47"};
    ASSERT_TRUE(f.listed(key));
    w.connectDevice(key);
    ASSERT_EQ(w.tabs().size(), 1u);
    const int id = w.tabs()[0]->id;
    ASSERT_TRUE(f.ready(id));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.findTab(id)->framesPerSecond > 0; }, 4000));
    const auto row = [&] { return f.row(key); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return row() && row()->connected; }, 4000));
    w.handlePanelAction(Action::CouplingAc, 0);

    // Live: a whole window of (manual) time with datagrams arriving is not silence.
    tickTimer2(w);
    const auto rx = [&] { return w.findTab(id)->session->statistics().rxBytes; };
    const long long before = rx();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rx() > before; }, 3000));
    clock.advance(SilenceWatch::Window);
    tickTimer2(w);
    EXPECT_TRUE(panelState(w).connected);
    EXPECT_NE(w.statusLineText().find("正在采集"), std::string::npos) << w.statusLineText();

    // The instrument stops answering: once nothing has arrived for the window, the row, the
    // panel's button and the status line say offline; the tab and its settings stay.
    device->instrument()->setSilent(true);
    announcer->stop(); // switched off: no announcements either
    long long last = rx();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const long long now = rx();
            const bool still = now == last;
            last = now;
            return still;
        },
        3000));
    tickTimer2(w);
    clock.advance(SilenceWatch::Window);
    tickTimer2(w);
    ASSERT_NE(row(), nullptr);
    EXPECT_EQ(row()->label, "离线");
    EXPECT_FALSE(row()->connected);
    EXPECT_FALSE(panelState(w).connected); // the button reads "连接设备"
    EXPECT_EQ(w.statusLineText().find("正在采集"), std::string::npos) << w.statusLineText();
    ASSERT_NE(w.findTab(id), nullptr);
    EXPECT_TRUE(w.findTab(id)->acCoupling.at(0));

    // Datagrams again: back by itself at a following tick.
    device->instrument()->setSilent(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return row() && row()->connected && panelState(w).connected; }, 8000));
    EXPECT_EQ(row()->label, "LAN · 127.0.0.47");
    EXPECT_EQ(w.tabs().size(), 1u);
}

} // namespace
} // namespace scope
