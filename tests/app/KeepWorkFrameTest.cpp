// The keep-the-user's-work extension in the window, against the simulated instrument on a
// pseudo-terminal: settings that come back after an unplug and after a restart (on screen and in
// the instrument), references and session files.

#include "app/SimFrame.h"
#include "support/ForkedChild.h"
#include "views/LeftPanel.h"

#include <QFile>
#include <QMenu>
#include <csignal>
#include <fstream>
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
           ", upper limit " + (s.upperLimit.empty() || !s.upperLimit[0] ? "off" : "on");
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
    w->handlePanelAction(Action::UpperLimitToggle, 0);
    w->handlePanelAction(Action::MeasureVppToggle, 0);
    const int interval = sim.instrument->settings().sampleInterval;
    ASSERT_NE(interval, 1000) << "the timebase step reached the instrument";
    const auto inInstrument = [&] {
        const auto s = sim.instrument->settings();
        return s.rangeIndex == std::vector<int>{8, 6} && s.sampleInterval == interval &&
               s.coupling == std::vector<int>{1, 0} && s.triggerLevelMv == 200 &&
               s.triggerEdge == TriggerEdge::Falling && !s.upperLimit.empty() && s.upperLimit[0].has_value();
    };
    ASSERT_TRUE(QTest::qWaitFor(inInstrument, 4000));
    const auto onScreen = [&](MainFrame& frame) {
        const DeviceTab* t = frame.activeTab();
        const LeftPanelState& p = panelState(frame);
        return t && p.channels.size() == 2 && p.channels[0].rangeIndex == 8 && p.channels[1].ac &&
               p.triggerLevel == 200 && p.triggerEdge == TriggerEdge::Falling && p.upperOn && p.measureVpp;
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
    EXPECT_TRUE(onScreen(*w));

    // The program closed and started again, the instrument switched off and on meanwhile: the
    // last session brings its tab back, and the tab its settings.
    f.frame.reset();
    sim.instrument->powerCycle();
    ASSERT_FALSE(inInstrument()) << "positive control: the power cycle reset the instrument";
    MainFrame::Options o;
    o.profilePath = f.dir.filePath("profile.ini");
    o.recordDir = f.dir.filePath("records");
    o.deployment.lan.bindAddress = "127.0.0.1";
    o.deployment.lan.ports = {0, 0, 0};
    o.deployment.serial.extraPorts = {f.dir.filePath("ttySim0").toStdString()};
    f.frame = std::make_unique<MainFrame>(std::move(o));
    ASSERT_TRUE(f.frame->create());
    f.frame->resize(1200, 800);
    f.frame->show();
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
