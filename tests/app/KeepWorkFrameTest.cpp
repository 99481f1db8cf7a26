// The keep-the-user's-work extension in the window, against the simulated instrument on a
// pseudo-terminal: settings that come back after an unplug and after a restart (on screen and in
// the instrument), references and session files.

#include "app/SimFrame.h"
#include "links/CloudTestSupport.h"
#include "sim/AccountServer.h"
#include "support/CloudInstrument.h"
#include "support/ForkedChild.h"
#include "support/PageTestSupport.h"
#include "views/LeftPanel.h"

#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QTimer>
#include <cctype>
#include <csignal>
#include <fstream>
#include <optional>
#include <sys/resource.h>

namespace scope {
namespace {

using Action = LeftPanel::Action;

// The extension's switch (and, with `always`, the choice to restore the last session).
std::function<void(MainFrame::Options&)> keepWork(bool always) {
    return [always](MainFrame::Options& o) {
        std::ofstream(o.profilePath.toStdString()) << "[Extensions]\nKeepWork=1\n"
                                                   << (always ? "[Session]\nRestore=Always\n" : "");
    };
}

const LeftPanelState& panelState(MainFrame& frame) {
    return frame.findChild<LeftPanel*>()->state();
}

std::string describe(const sim::InstrumentSettings& s) {
    std::string out = "ranges";
    for (int r : s.rangeIndex)
        out += " " + std::to_string(r);
    out += ", interval " + std::to_string(s.sampleInterval) + ", coupling";
    for (int c : s.coupling)
        out += " " + std::to_string(c);
    out += ", level " + std::to_string(s.triggerLevelMv) + ", edge " + std::to_string(codeOf(s.triggerEdge)) +
           ", mode " + std::to_string(codeOf(s.triggerMode)) + ", position " +
           std::to_string(s.triggerPosition) + ", upper limit " +
           (s.upperLimit.empty() || !s.upperLimit[0] ? "off" : "on");
    return out;
}

QAction* actionNamed(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions()) {
        if (a->text() == text)
            return a;
        if (a->menu())
            if (QAction* inner = actionNamed(a->menu(), text))
                return inner;
    }
    return nullptr;
}

// The program closed (the frame is gone) and started again with the same profile and ports.
void restart(DeviceFrame& f) {
    MainFrame::Options o;
    o.profilePath = f.dir.filePath("profile.ini");
    o.recordDir = f.dir.filePath("records");
    o.deployment.lan.bindAddress = "127.0.0.1";
    o.deployment.lan.ports = {0, 0, 0};
    for (std::size_t i = 0; i < f.ports.size(); ++i)
        o.deployment.serial.extraPorts.push_back(
            f.dir.filePath(QStringLiteral("ttySim%1").arg(i)).toStdString());
    f.frame = std::make_unique<MainFrame>(std::move(o));
    ASSERT_TRUE(f.frame->create());
    f.frame->resize(1200, 800);
    f.frame->show();
}

std::vector<std::string> cardTexts(const MainFrame& frame) {
    std::vector<std::string> out;
    for (const auto& c : frame.measureContent().cards)
        out.push_back(c.title + "=" + (c.lines.empty() ? std::string() : c.lines[0]));
    return out;
}

bool hasCard(const MainFrame& frame, const std::string& text) {
    const auto cards = cardTexts(frame);
    return std::find(cards.begin(), cards.end(), text) != cards.end();
}

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& t : texts)
        out += t + "; ";
    return out;
}

TEST(KeepWork, InstrumentComesBackWithItsSettingsAfterReplugAndRestart) {
    DeviceFrame f({instrumentNamed("Keep", 5150)}, keepWork(true));
    SimPort& sim = *f.ports[0];
    const int id = f.openFirst();
    ASSERT_GT(id, 0);
    MainFrame* w = f.frame.get();
    const auto session = [&] { return w->tabs().front()->session; };

    // The user's settings: CH1 two ranges up, a slower timebase, CH2 on AC, trigger level and
    // falling edge, the upper limit on, the Vpp card.
    w->handlePanelAction(Action::RangeUp, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return session()->rangeIndexOf(0) == 7; }, 4000));
    w->handlePanelAction(Action::RangeUp, 0);
    w->handlePanelAction(Action::TimebaseUp, 0);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return session()->rangeIndexOf(0) == 8 && session()->sampleIntervalUs() != 10.0; }, 4000));
    w->handlePanelAction(Action::CouplingAc, 1);
    w->handlePanelAction(Action::TriggerLevelUp, 0);
    w->handlePanelAction(Action::TriggerLevelUp, 0);
    w->handlePanelAction(Action::EdgeFalling, 0);
    w->handlePanelAction(Action::TriggerNormal, 0);
    w->handlePanelAction(Action::UpperLimitToggle, 0);
    w->handlePanelAction(Action::MeasureVppToggle, 0);
    w->handlePanelAction(Action::CursorTime, 0);
    const int interval = sim.instrument->settings().sampleInterval;
    ASSERT_NE(interval, 1000) << "the timebase step reached the instrument";
    const auto inInstrument = [&] {
        const auto s = sim.instrument->settings();
        return s.rangeIndex == std::vector<int>{8, 6} && s.sampleInterval == interval &&
               s.coupling == std::vector<int>{1, 0} && s.triggerLevelMv == 200 &&
               s.triggerEdge == TriggerEdge::Falling && s.triggerMode == TriggerMode::Normal &&
               !s.upperLimit.empty() && s.upperLimit[0].has_value();
    };
    ASSERT_TRUE(QTest::qWaitFor(inInstrument, 4000));
    const auto onScreen = [&](MainFrame& frame) {
        const DeviceTab* t = frame.activeTab();
        const LeftPanelState& p = panelState(frame);
        return t && p.channels.size() == 2 && p.channels[0].rangeIndex == 8 && p.channels[1].ac &&
               p.triggerLevel == 200 && p.triggerEdge == TriggerEdge::Falling &&
               p.triggerMode == TriggerMode::Normal && p.upperOn && p.measureVpp &&
               p.cursorMode == CursorMode::Time;
    };
    ASSERT_TRUE(onScreen(*w));
    w->keeper().captureAll();

    // Unplugged and plugged back: the instrument powers up at its defaults, then is set back.
    sim.server->unplug();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session()->state() == SessionState::Disconnected; }, 6000));
    std::string error;
    ASSERT_TRUE(sim.server->replug(&error)) << error;
    ASSERT_EQ(sim.instrument->settings().rangeIndex, (std::vector<int>{6, 6})) << "power-up defaults";
    ASSERT_TRUE(f.ready(id, 10000));
    EXPECT_TRUE(QTest::qWaitFor(inInstrument, 8000))
        << "after replugging: " << describe(sim.instrument->settings());
    // The panel follows the instrument's own reports, which may come a little after.
    EXPECT_TRUE(QTest::qWaitFor([&] { return onScreen(*w); }, 4000));

    // The program closed and started again, the instrument switched off and on meanwhile: the
    // last session brings its tab back, and the tab its settings.
    f.frame.reset();
    sim.instrument->powerCycle();
    ASSERT_FALSE(inInstrument()) << "positive control: the power cycle reset the instrument";
    restart(f);
    w = f.frame.get();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->tabs().size() == 1; }, 10000)) << "the session's tab";
    ASSERT_TRUE(f.ready(w->tabs().front()->id, 10000));
    EXPECT_TRUE(QTest::qWaitFor(inInstrument, 8000))
        << "after restarting: " << describe(sim.instrument->settings()) << " stored "
        << w->profile().value("Instrument", "5150");
    EXPECT_TRUE(QTest::qWaitFor([&] { return onScreen(*w); }, 4000));

    // "恢复默认" forgets it: the next run starts it as a new instrument.
    QMenu* menu = w->keeper().openMenu(nullptr);
    ASSERT_NE(menu, nullptr);
    actionNamed(menu, QStringLiteral("恢复默认"))->trigger();
    EXPECT_TRUE(w->profile().value("Instrument", "5150").empty());
}

// "恢复默认" forgets the record and sets the tab and the instrument back to what the first
// connection left; what the user changes afterwards is kept again.
TEST(KeepWork, RestoreDefaultsSetsTheTabAndTheInstrumentBack) {
    DeviceFrame f({instrumentNamed("Reset", 5155)}, keepWork(false));
    SimPort& sim = *f.ports[0];
    const int id = f.openFirst();
    ASSERT_GT(id, 0);
    MainFrame& w = *f.frame;
    const auto session = [&] { return w.findTab(id)->session; };
    ASSERT_TRUE(sim.heard(R"({"C":0,"M":6,"P":21})")) << "the tab's trigger settings, mode last";
    const sim::InstrumentSettings first = sim.instrument->settings();
    const auto asFirst = [&] {
        const auto s = sim.instrument->settings();
        return s.rangeIndex == first.rangeIndex && s.sampleInterval == first.sampleInterval &&
               s.coupling == first.coupling && s.triggerLevelMv == first.triggerLevelMv &&
               s.triggerEdge == first.triggerEdge && s.triggerMode == first.triggerMode &&
               s.triggerPosition == first.triggerPosition && s.triggerSource == first.triggerSource;
    };

    w.handlePanelAction(Action::RangeUp, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return session()->rangeIndexOf(0) == 7; }, 4000));
    w.handlePanelAction(Action::RangeDown, 1);
    w.handlePanelAction(Action::TimebaseUp, 0);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return session()->rangeIndexOf(1) == 5 &&
                   session()->sampleIntervalUs() != first.sampleInterval / 100.0;
        },
        4000));
    w.handlePanelAction(Action::CouplingAc, 0);
    w.handlePanelAction(Action::TriggerLevelUp, 0);
    w.handlePanelAction(Action::EdgeBoth, 0);
    w.handlePanelAction(Action::TriggerNormal, 0);
    w.handlePanelAction(Action::UpperLimitToggle, 0);
    w.handlePanelAction(Action::MeasureAverageToggle, 0);
    w.handlePanelAction(Action::CursorTime, 0);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto s = sim.instrument->settings();
            return s.coupling.at(0) == 0 && s.triggerMode == TriggerMode::Normal && s.triggerLevelMv == 100 &&
                   s.triggerEdge == TriggerEdge::Both;
        },
        4000));
    ASSERT_FALSE(asFirst()) << "positive control";
    w.keeper().captureAll();
    ASSERT_FALSE(w.profile().value("Instrument", "5155").empty()) << "positive control: it was kept";

    actionNamed(w.keeper().openMenu(nullptr), QStringLiteral("恢复默认"))->trigger();
    EXPECT_TRUE(w.profile().value("Instrument", "5155").empty());
    EXPECT_TRUE(QTest::qWaitFor(asFirst, 8000))
        << "the instrument holds: " << describe(sim.instrument->settings());
    const LeftPanelState& p = panelState(w);
    ASSERT_EQ(p.channels.size(), 2u);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return panelState(w).channels[0].rangeIndex == first.rangeIndex[0]; }, 4000));
    EXPECT_EQ(p.channels[1].rangeIndex, first.rangeIndex[1]);
    EXPECT_FALSE(p.channels[0].ac);
    EXPECT_EQ(p.triggerLevel, 0);
    EXPECT_EQ(p.triggerEdge, TriggerEdge::Rising);
    EXPECT_EQ(p.triggerMode, TriggerMode::Auto);
    EXPECT_FALSE(p.upperOn);
    EXPECT_FALSE(p.measureAverage);
    EXPECT_EQ(p.cursorMode, CursorMode::Off);
    EXPECT_EQ(w.waveformView().cursorTimeA(), CursorSet{}.timeA);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            w.keeper().captureAll();
            return w.keeper().settled(id);
        },
        4000))
        << "stepped back";
    EXPECT_TRUE(w.profile().value("Instrument", "5155").empty())
        << "the defaults themselves are not a record";

    // A change after the reset is kept again.
    w.handlePanelAction(Action::CouplingAc, 1);
    w.keeper().captureAll();
    const auto record =
        settingsFromJson(Json::parse(w.profile().value("Instrument", "5155"), nullptr, false));
    ASSERT_TRUE(record) << w.profile().value("Instrument", "5155");
    ASSERT_EQ(record->channels.size(), 2u);
    EXPECT_TRUE(record->channels[1].ac);
    EXPECT_FALSE(record->channels[0].ac);
}

// Instruments of a restored session that are not there wait in offline tabs of their own and
// connect there when they appear: a USB instrument unplugged while the program was closed ...
TEST(KeepWork, UnpluggedUsbInstrumentOfTheSessionWaitsInAnOfflineTab) {
    DeviceFrame f({instrumentNamed("Away", 5153)}, keepWork(true));
    SimPort& sim = *f.ports[0];
    ASSERT_GT(f.openFirst(), 0);
    f.frame->handlePanelAction(Action::CouplingAc, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim.instrument->settings().coupling.at(1) == 0; }, 4000));
    f.frame.reset();
    sim.server->unplug();
    sim.instrument->powerCycle();
    restart(f);
    MainFrame& w = *f.frame;

    ASSERT_TRUE(QTest::qWaitFor([&] { return w.tabs().size() == 1; }, 6000)) << "the session's tab";
    const int id = w.tabs().front()->id;
    EXPECT_EQ(w.activeId(), id);
    EXPECT_EQ(w.findTab(id)->session, nullptr);
    EXPECT_EQ(w.tabTitle(*w.findTab(id)), "Away") << "the name it had";
    EXPECT_TRUE(panelState(w).tabActive);
    EXPECT_FALSE(panelState(w).connected);
    // Closed again meanwhile, the session still names it as it was.
    const SessionDocument kept = w.keeper().gatherSession();
    ASSERT_EQ(kept.tabs.size(), 1u);
    EXPECT_EQ(kept.tabs[0], (SessionDocument::Tab{sim.key, 5153, "Away"}));
    w.toggleConnection();
    EXPECT_EQ(w.noticeText(), "设备离线，恢复后自动重连");
    EXPECT_EQ(w.tabs().size(), 1u) << "\"连接设备\" keeps the waiting tab";

    std::string error;
    ASSERT_TRUE(sim.server->replug(&error)) << error;
    ASSERT_TRUE(f.ready(id, 10000)) << "it connects in its tab when it appears";
    EXPECT_EQ(w.tabs().size(), 1u);
    EXPECT_EQ(w.activeId(), id);
    EXPECT_TRUE(QTest::qWaitFor([&] { return sim.instrument->settings().coupling.at(1) == 0; }, 8000))
        << "with its settings: " << describe(sim.instrument->settings());
    EXPECT_TRUE(QTest::qWaitFor([&] { return panelState(w).connected; }, 4000));
}

// ... and a LAN instrument that announces itself only later. The session file names it; the
// tab it waits in keeps its place behind the tab the user looks at.
TEST(KeepWork, LanInstrumentOfAnOpenedSessionConnectsInItsTabWhenItAnnounces) {
    auto device = test::startUdpInstrument("127.0.0.48", 85, "Lan-85");
    const DeviceKey key{DeviceKind::Wifi, "85@127.0.0.48"};
    DeviceFrame f({instrumentNamed("Here", 5156)}, [&](MainFrame::Options& o) {
        keepWork(false)(o);
        o.deployment.lan.devicePort = device->port();
    });
    MainFrame& w = *f.frame;
    const int usb = f.openFirst();
    ASSERT_GT(usb, 0);
    SessionDocument d;
    d.tabs = {{f.ports[0]->key, 5156, "Here"}, {key, 85, "Lan-85"}};
    d.active = SessionDocument::Active::Tab;
    d.activeTab = 0;
    const std::string path = f.dir.filePath("bench.json").toStdString();
    std::string error;
    ASSERT_TRUE(saveSessionFile(path, d, &error)) << error;
    ASSERT_TRUE(w.keeper().openSession(path, &error)) << error;

    ASSERT_EQ(w.tabs().size(), 2u) << "the open instrument keeps its tab, the other waits";
    EXPECT_EQ(w.tabs()[0]->id, usb);
    const int lan = w.tabs()[1]->id;
    EXPECT_EQ(w.findTab(lan)->session, nullptr);
    EXPECT_EQ(w.tabTitle(*w.findTab(lan)), "Lan-85");
    EXPECT_EQ(w.activeId(), usb);

    // Its announcements reach the window's listener, whose port is known only now: a twin with
    // the same identity announces from a second socket on its address.
    sim::UdpOptions announce;
    announce.address = "127.0.0.48";
    announce.announceAddress = "127.0.0.1";
    announce.announcePort = w.lanListener()->boundPort(1);
    sim::UdpServer announcer(std::make_shared<sim::Instrument>(device->instrument()->config()), announce);
    ASSERT_TRUE(announcer.start(&error)) << error;
    ASSERT_TRUE(f.listed(key));
    ASSERT_TRUE(f.ready(lan, 8000)) << "it connects in its tab";
    EXPECT_EQ(w.tabs().size(), 2u);
    EXPECT_EQ(w.tabs()[1]->id, lan);
    EXPECT_EQ(w.activeId(), usb) << "without taking the focus";
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.findTab(lan)->framesPerSecond > 0; }, 4000));
}

// Double-clicking the list entry of a waiting instrument is the user asking for it: it connects
// in its tab and that tab comes to the front.
TEST(KeepWork, AWaitingInstrumentOpenedFromTheListComesToTheFront) {
    auto device = test::startUdpInstrument("127.0.0.49", 86, "Lan-86");
    const DeviceKey key{DeviceKind::Wifi, "86@127.0.0.49"};
    DeviceFrame f({instrumentNamed("Here", 5157)}, [&](MainFrame::Options& o) {
        keepWork(false)(o);
        o.deployment.lan.devicePort = device->port();
    });
    MainFrame& w = *f.frame;
    const int usb = f.openFirst();
    ASSERT_GT(usb, 0);
    // The 1 s refresh would connect the waiting tab by itself once listed: only the list may.
    w.findChild<QTimer*>(QStringLiteral("refreshTimer"))->stop();
    SessionDocument d;
    d.tabs = {{f.ports[0]->key, 5157, "Here"}, {key, 86, "Lan-86"}};
    d.active = SessionDocument::Active::Tab;
    d.activeTab = 0;
    const std::string path = f.dir.filePath("bench.json").toStdString();
    std::string error;
    ASSERT_TRUE(saveSessionFile(path, d, &error)) << error;
    ASSERT_TRUE(w.keeper().openSession(path, &error)) << error;
    ASSERT_EQ(w.tabs().size(), 2u);
    const int lan = w.tabs()[1]->id;
    ASSERT_EQ(w.findTab(lan)->session, nullptr);
    ASSERT_EQ(w.activeId(), usb);

    sim::UdpOptions announce;
    announce.address = "127.0.0.49";
    announce.announceAddress = "127.0.0.1";
    announce.announcePort = w.lanListener()->boundPort(1);
    sim::UdpServer announcer(std::make_shared<sim::Instrument>(device->instrument()->config()), announce);
    ASSERT_TRUE(announcer.start(&error)) << error;
    auto* panel = w.findChild<LeftPanel*>();
    ASSERT_NE(panel, nullptr);
    auto rowPoint = [&]() -> std::optional<QPoint> {
        const auto& devices = panel->state().devices;
        for (const auto& h : panel->layout().hits)
            if (h.action == Action::DeviceRow && h.index >= 0 && h.index < int(devices.size()) &&
                devices[std::size_t(h.index)].key == key && devices[std::size_t(h.index)].online)
                return h.rect.center() - QPoint(0, panel->scrollOffset());
        return std::nullopt;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowPoint().has_value(); }, 8000))
        << "the waiting instrument's row";
    EXPECT_EQ(w.findTab(lan)->session, nullptr) << "nothing connected it before the double-click";

    QTest::mouseDClick(panel, Qt::LeftButton, {}, *rowPoint());
    ASSERT_EQ(w.tabs().size(), 2u) << "it connects in its waiting tab";
    EXPECT_EQ(w.tabs()[1]->id, lan);
    EXPECT_EQ(w.activeId(), lan) << "and its tab is shown";
    ASSERT_TRUE(f.ready(lan, 8000));
    EXPECT_EQ(w.activeId(), lan);
    EXPECT_TRUE(QTest::qWaitFor([&] { return panelState(w).connected; }, 4000));
}

// ... and a cloud instrument, kept by its cloud id: once the account's device list shows it after
// the login, the cloud connection reaches it and it opens in its tab.
TEST(KeepWork, CloudInstrumentOfAnOpenedSessionConnectsInItsTabOnceListed) {
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/scope-test-bus"); // no keyring
    constexpr const char* Token = "00112233445566778899aabbccddeeff";
    sim::AccountServer::Options accountOptions;
    accountOptions.token = Token;
    sim::AccountServer accounts(accountOptions);
    ASSERT_TRUE(accounts.start());
    accounts.addAccount({"13800000000", 123456, {20240112}, 5000});
    test::CloudInstrument cloud(20240112, "127.0.0.37");
    ASSERT_TRUE(cloud.start());
    DeviceFrame f({}, [&](MainFrame::Options& o) {
        keepWork(false)(o);
        cloud.into(o.deployment);
        o.deployment.account.endpoints = {accounts.endpoint()};
        o.deployment.account.token = Token;
    });
    MainFrame& w = *f.frame;
    SessionDocument d;
    d.tabs = {{DeviceKey::cloud(20240112), 20240112, "云端示波器"}};
    d.active = SessionDocument::Active::Tab;
    const std::string path = f.dir.filePath("cloud.json").toStdString();
    std::string error;
    ASSERT_TRUE(saveSessionFile(path, d, &error)) << error;
    ASSERT_TRUE(w.keeper().openSession(path, &error)) << error;
    ASSERT_EQ(w.tabs().size(), 1u);
    const int id = w.tabs()[0]->id;
    EXPECT_EQ(w.findTab(id)->session, nullptr);
    EXPECT_EQ(w.tabTitle(*w.findTab(id)), "云端示波器");
    EXPECT_EQ(w.cloudStatus().phase, CloudPhase::Idle) << "not listed before the login";

    w.openLoginPage();
    auto& login = w.accountPages()->settingsPanel();
    QTest::keyClicks(&login.accountBox(), QStringLiteral("13800000000"));
    QTest::keyClicks(&login.passwordBox(), QStringLiteral("123456"));
    test::clickAt(login, test::findItem(login.items(), int(SettingsPanel::Action::LogIn))->rect.center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.topBarView().loginState() == 2; }, 20000)) << "logged in";
    ASSERT_TRUE(f.ready(id, 20000)) << w.noticeText();
    ASSERT_EQ(w.tabs().size(), 1u) << "in its own tab";
    EXPECT_EQ(w.findTab(id)->key, DeviceKey::wifi("20240112", "127.0.0.37"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.cloudStatus().phase == CloudPhase::Direct; }, 4000));
    const SessionDocument again = w.keeper().gatherSession();
    ASSERT_EQ(again.tabs.size(), 1u);
    EXPECT_EQ(again.tabs[0].key, DeviceKey::cloud(20240112)) << "kept as the cloud instrument";
}

// A reference is a source like a channel: the panel offers it after the channels for the cursors
// and the measurements, which then read it at its own scale; removing it brings the channel back.
TEST(KeepWork, AReferenceIsASourceOfTheCursorsAndTheMeasurements) {
    DeviceFrame f({instrumentNamed("Src", 5157)}, keepWork(false));
    ASSERT_GT(f.openFirst(), 0);
    MainFrame& w = *f.frame;
    // A square of ±1 V, 20 us a period, kept at 500 mV/div.
    std::string csv = "# 采样: 1.000 us/点\r\n# 档位: CH1=500 mV/div\r\nn,t_us,CH1_mV\r\n";
    for (int i = 0; i < 600; ++i)
        csv += std::to_string(i) + "," + std::to_string(i) + ".000," + ((i / 10) % 2 ? "1000" : "-1000") +
               "\r\n";
    const QString file = f.dir.filePath("square.csv");
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(csv.data(), static_cast<qint64>(csv.size()));
    }
    std::string error;
    ASSERT_TRUE(w.keeper().loadReference(file.toStdString(), &error)) << error;
    ASSERT_EQ(panelState(w).referenceNames, (std::vector<std::string>{"R1"}));
    ASSERT_EQ(panelState(w).channels.size(), 2u);

    w.handlePanelAction(Action::MeasureVppToggle, 0);
    w.handlePanelAction(Action::MeasureFrequencyToggle, 0);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return joined(cardTexts(w)).find("CH1 峰峰值=") != std::string::npos; }, 4000))
        << "positive control: the channel is measured " << joined(cardTexts(w));
    w.handlePanelAction(Action::MeasureChannelSelect, 2); // after CH1 and CH2
    EXPECT_EQ(panelState(w).measureChannel, 2);
    EXPECT_TRUE(hasCard(w, "R1 峰峰值=2.00 V")) << joined(cardTexts(w));
    EXPECT_TRUE(hasCard(w, "R1 频率=50.00 kHz")) << joined(cardTexts(w));

    // Voltage cursors (rows 150 and 250) on R1: its zero line (200) and 500 mV/div, where CH1 reads
    // its own zero line at 1 V/div.
    w.handlePanelAction(Action::CursorVoltage, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return hasCard(w, "ΔV=2.00 V"); }, 4000))
        << "positive control: CH1's cursors " << joined(cardTexts(w));
    w.handlePanelAction(Action::CursorChannelSelect, 2);
    EXPECT_EQ(panelState(w).cursorChannel, 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return hasCard(w, "ΔV=1.00 V"); }, 4000)) << joined(cardTexts(w));
    EXPECT_TRUE(hasCard(w, "R1 光标A=500 mV")) << joined(cardTexts(w));
    EXPECT_TRUE(hasCard(w, "R1 光标B=-500 mV")) << joined(cardTexts(w));

    // Removed: both go back to the channels.
    actionNamed(w.keeper().openMenu(nullptr), QStringLiteral("删除"))->trigger();
    EXPECT_TRUE(panelState(w).referenceNames.empty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return hasCard(w, "ΔV=2.00 V"); }, 4000)) << joined(cardTexts(w));
    EXPECT_EQ(joined(cardTexts(w)).find("R1"), std::string::npos) << joined(cardTexts(w));
}

// The analysis choices (here the plot mode) belong to the instrument, not to the port it was on:
// after a restart with the instruments on each other's ports, the one that had them gets them
// back, and the other one, now on the port the choices were made on, starts without them.
TEST(KeepWork, AnalysisChoicesFollowTheInstrumentNotItsPort) {
    DeviceFrame f({instrumentNamed("Mine", 5160), instrumentNamed("Other", 5161)}, [](MainFrame::Options& o) {
        std::ofstream(o.profilePath.toStdString()) << "[Extensions]\nKeepWork=1\n[Session]\nRestore=Never\n";
    });
    // Opens the instrument on a port in a tab of its own and waits until the window has taken its
    // unique id; the tab id or -1.
    const auto open = [&](std::size_t port) {
        MainFrame& w = *f.frame;
        if (!f.listed(f.ports[port]->key))
            return -1;
        w.connectDevice(f.ports[port]->key);
        if (w.tabs().empty())
            return -1;
        const int id = w.tabs().back()->id;
        const bool known =
            f.ready(id, 10000) && QTest::qWaitFor([&] { return w.keeper().settled(id); }, 8000);
        return known && w.activeId() == id ? id : -1;
    };

    int id = open(0);
    ASSERT_GT(id, 0);
    ASSERT_EQ(f.frame->analysis().active()->settings().plot, PlotMode::Time);
    QTest::keyClick(f.frame.get(), Qt::Key_F);
    ASSERT_EQ(f.frame->analysis().active()->settings().plot, PlotMode::Spectrum);
    f.frame->closeTab(id);

    // The program closed; the instruments change ports meanwhile.
    f.frame.reset();
    f.ports.clear();
    f.ports.push_back(std::make_unique<SimPort>(f.dir.filePath("ttySim0"), instrumentNamed("Other", 5161)));
    f.ports.push_back(std::make_unique<SimPort>(f.dir.filePath("ttySim1"), instrumentNamed("Mine", 5160)));
    restart(f);
    MainFrame& w = *f.frame;

    const struct {
        const char* what;
        std::size_t port;
        PlotMode plot;
    } cases[] = {
        {"another instrument on the port the choice was made on", 0, PlotMode::Time},
        {"the instrument on another port", 1, PlotMode::Spectrum},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        id = open(c.port);
        ASSERT_GT(id, 0);
        EXPECT_EQ(w.analysis().active()->settings().plot, c.plot);
        w.closeTab(id);
    }
}

// A profile from before keeps the choices under the port's device key: they still load, and once
// the instrument's unique id is known they are kept under it.
TEST(KeepWork, AnOlderPerPortAnalysisEntryStillLoadsAndMovesToTheInstrument) {
    DeviceFrame f({instrumentNamed("Old", 5162)}, keepWork(false));
    const DeviceKey& key = f.ports[0]->key;
    std::string oldKey = std::string(deviceKindText(key.kind)) + "_" + key.id;
    for (char& c : oldKey)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    AnalysisSettings old;
    old.plot = PlotMode::Split;
    f.frame->profile().setValue("Analysis", oldKey, analysisSettingsText(old));

    const int id = f.openFirst();
    ASSERT_GT(id, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.frame->keeper().settled(id); }, 8000));
    EXPECT_EQ(f.frame->analysis().active()->settings().plot, PlotMode::Split);
    EXPECT_EQ(analysisSettingsFromText(f.frame->profile().value("Analysis", "unit_5162")).plot,
              PlotMode::Split);
}

TEST(KeepWork, OffByDefaultNothingIsKept) {
    DeviceFrame f({instrumentNamed("Plain", 5152)});
    const int id = f.openFirst();
    ASSERT_GT(id, 0);
    MainFrame& w = *f.frame;
    EXPECT_FALSE(w.keeper().enabled());
    EXPECT_EQ(w.keeper().openMenu(nullptr), nullptr);
    w.handlePanelAction(Action::CouplingAc, 1);
    w.keeper().captureAll();
    f.frame.reset();
    EXPECT_FALSE(QFile::exists(f.dir.filePath("session.json")));
    QFile profile(f.dir.filePath("profile.ini"));
    ASSERT_TRUE(profile.open(QIODevice::ReadOnly));
    EXPECT_FALSE(profile.readAll().contains("[Instrument]"));
}

TEST(KeepWork, ReferenceAndSessionFileThroughTheMenu) {
    DeviceFrame f({instrumentNamed("Ref", 5151)}, keepWork(false));
    const int id = f.openFirst();
    ASSERT_GT(id, 0);
    MainFrame& w = *f.frame;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto s = w.tabs().front()->session->channelsSnapshot();
            return !s.empty() && !s[0].samples.empty();
        },
        4000));
    QMenu* menu = w.keeper().openMenu(nullptr);
    actionNamed(menu, QStringLiteral("存为参考"))->trigger();
    ASSERT_NE(w.composite().references.at(0), nullptr);
    EXPECT_EQ(w.noticeText(), "已存为 R1");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return w.waveformView().lastGeometry().references.size() == 1; }, 3000));
    const auto kept = w.composite().references.at(0)->trace.samples;

    const std::string path = f.dir.filePath("bench.json").toStdString();
    std::string error;
    ASSERT_TRUE(w.keeper().saveSession(path, &error)) << error;

    // A newer and a damaged file are refused with a text and change nothing.
    std::string text;
    {
        std::ifstream in(path);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string newer = f.dir.filePath("newer.json").toStdString();
    std::ofstream(newer) << std::string(text).replace(text.find("\"version\": 1"), 12, "\"version\": 3");
    EXPECT_FALSE(w.keeper().openSession(newer, &error));
    EXPECT_NE(error.find("版本 3"), std::string::npos) << error;
    const std::string damaged = f.dir.filePath("damaged.json").toStdString();
    std::ofstream(damaged) << text.substr(0, text.size() / 2);
    EXPECT_FALSE(w.keeper().openSession(damaged, &error));
    EXPECT_NE(error.find("已损坏"), std::string::npos) << error;
    ASSERT_NE(w.composite().references.at(0), nullptr);

    // Removed from the menu, then back from the session file.
    menu = w.keeper().openMenu(nullptr);
    actionNamed(menu, QStringLiteral("删除"))->trigger();
    ASSERT_EQ(w.composite().references.count(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.waveformView().lastGeometry().references.empty(); }, 3000));
    ASSERT_TRUE(w.keeper().openSession(path, &error)) << error;
    ASSERT_NE(w.composite().references.at(0), nullptr);
    EXPECT_EQ(w.composite().references.at(0)->trace.samples, kept);
    EXPECT_EQ(w.tabs().size(), 1u) << "the session's instrument was already open";
}

// The profile (where the settings records live) is replaced as a whole too: a process that dies
// while saving it leaves the old file.
TEST(KeepWork, ProfileSurvivesACrashWhileSaving) {
    QTemporaryDir dir;
    const QString path = dir.filePath("profile.ini");
    {
        Profile p(path);
        p.setValue("Instrument", "5150", R"({"v":1})");
    }
    QFile before(path);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray old = before.readAll();
    ASSERT_TRUE(old.contains("5150"));
    const auto child = test::runInChild([&] {
        std::signal(SIGXFSZ, SIG_DFL);
        rlimit capped{};
        ::getrlimit(RLIMIT_FSIZE, &capped);
        capped.rlim_cur = 4096;
        ::setrlimit(RLIMIT_FSIZE, &capped);
        Profile p(path);
        p.setValue("Instrument", "77", std::string(1 << 20, 'x'));
        p.sync();
        return 0;
    });
    EXPECT_EQ(child.signal, SIGXFSZ) << "the save was cut off";
    QFile after(path);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), old);
}

} // namespace
} // namespace scope
