// Control panel actions, recording, playback and screenshots of the main window, against a
// simulated instrument on a pseudo-terminal.
#include "app/SimFrame.h"
#include "protocol/MessageCodec.h"
#include "record/ui/Screenshot.h"
#include "support/GatedRead.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QTimer>
#include <fstream>
#include <mutex>

namespace scope {
namespace {

sim::InstrumentConfig twoRanges() {
    sim::InstrumentConfig c = instrumentNamed("Panel", 61);
    c.channels[1].rangeIndex = 5; // channel 1 at 500 mV/div
    return c;
}

TEST(PanelFrame, TriggerLevelStepsStopAtTheScreenEdge) {
    DeviceFrame f({twoRanges()});
    const int id = f.openFirst();
    ASSERT_GT(id, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.frame->findTab(id)->session->rangeIndexOf(1) == 5; }, 8000));
    DeviceTab* tab = f.frame->findTab(id);
    // The screen around channel 0's zero line in the trace list (two unplaced traces: 160, 240).
    // The list is rebuilt when the window handles the channel set's data message: wait for it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.frame->zeroPosition(*tab, 1) == 240; }, 8000));
    const int z0 = f.frame->zeroPosition(*tab, 0);
    const int z1 = f.frame->zeroPosition(*tab, 1);
    EXPECT_EQ(z0, 160);
    EXPECT_EQ(z1, 240);
    const int top = 1000 * z0 / 50;
    const int bottom = (400 - z0) * 1000 / -50;
    // (The device takes a paced message every 20 ms: start near the edges.)
    tab->triggerLevel = top - 150;
    for (int i = 0; i < 3; ++i)
        f.frame->handlePanelAction(LeftPanel::Action::TriggerLevelUp, 0);
    EXPECT_EQ(tab->triggerLevel, top);
    EXPECT_TRUE(f.ports[0]->heard("{\"C\":" + std::to_string(top) + ",\"M\":6,\"P\":23,\"S\":0}"));
    tab->triggerLevel = bottom + 150;
    for (int i = 0; i < 3; ++i)
        f.frame->handlePanelAction(LeftPanel::Action::TriggerLevelDown, 0);
    EXPECT_EQ(tab->triggerLevel, bottom);

    // A new source clamps the stored level to its own range before sending it: channel 1 at
    // 500 mV/div reaches down to (400 - 240) * 500 / -50 = -1600 mV.
    f.ports[0]->instrument->clearReceived();
    f.frame->handlePanelAction(LeftPanel::Action::TriggerSourceSelect, 7);
    EXPECT_EQ(tab->triggerSource, 1);
    EXPECT_EQ(tab->triggerLevel, (400 - z1) * 500 / -50);
    ASSERT_TRUE(f.ports[0]->heard(R"({"C":-1600,"M":6,"P":23,"S":1})"));
    const auto received = f.ports[0]->instrument->received();
    const auto at = [&](const std::string& text) {
        return std::find_if(received.begin(), received.end(), [&](const auto& r) { return r.text == text; });
    };
    EXPECT_LT(at(R"({"C":1,"M":6,"P":24})"), at(R"({"C":-1600,"M":6,"P":23,"S":1})")) << "source first";
}

TEST(PanelFrame, ModeChangeKeepsAStoppedDeviceStopped) {
    DeviceFrame f({instrumentNamed("Mode", 62)});
    const int id = f.openFirst();
    ASSERT_GT(id, 0);
    f.frame->setRunning(false);
    EXPECT_FALSE(f.frame->findTab(id)->running);
    ASSERT_TRUE(f.ports[0]->heard(R"({"C":1,"M":6,"P":10})"));
    f.ports[0]->instrument->clearReceived();
    f.frame->handlePanelAction(LeftPanel::Action::TriggerSingle, -1);
    ASSERT_TRUE(f.ports[0]->heard(R"({"C":1,"M":6,"P":10})"));
    const auto received = f.ports[0]->instrument->received();
    std::vector<std::string> texts;
    // (Only mode and run-state messages: heartbeats may come in between.)
    for (const auto& r : received)
        if (r.text.find("\"P\":21") != std::string::npos || r.text.find("\"P\":10") != std::string::npos)
            texts.push_back(r.text);
    EXPECT_EQ(texts, (std::vector<std::string>{R"({"C":2,"M":6,"P":21})", R"({"C":1,"M":6,"P":10})"}));
    // Run with single mode re-arms the capture instead of sending a run state.
    f.ports[0]->instrument->clearReceived();
    f.frame->setRunning(true);
    EXPECT_TRUE(f.ports[0]->heard(R"({"C":2,"M":6,"P":21})"));
    EXPECT_TRUE(f.frame->findTab(id)->running);
}

TEST(PanelFrame, CouplingAndMeasurementCards) {
    DeviceFrame f({instrumentNamed("Cards", 63)});
    const int id = f.openFirst();
    ASSERT_GT(id, 0);
    f.frame->handlePanelAction(LeftPanel::Action::CouplingAc, 1);
    EXPECT_TRUE(f.ports[0]->heard(R"({"C":0,"M":6,"P":15,"S":1})"));
    ASSERT_GE(f.frame->findTab(id)->acCoupling.size(), 2u);
    EXPECT_TRUE(f.frame->findTab(id)->acCoupling[1]);

    f.frame->handlePanelAction(LeftPanel::Action::MeasureVppToggle, -1);
    f.frame->handlePanelAction(LeftPanel::Action::MeasureFrequencyToggle, -1);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto& cards = f.frame->measureContent().cards;
            return std::count_if(cards.begin(), cards.end(),
                                 [](const MeasureCard& c) { return c.measurement; }) >= 2;
        },
        4000));
    // The measurement bar shows them, in their colours while the tab is active.
    EXPECT_EQ(f.frame->measureBar().cards(), f.frame->measureContent().cards);
    EXPECT_TRUE(f.frame->measureBar().isActive());
    // Cards of a closed tab go with it.
    f.frame->closeTab(id);
    f.frame->buildMeasureCards();
    EXPECT_TRUE(f.frame->measureContent().cards.empty());
    EXPECT_TRUE(f.frame->measureBar().cards().empty());
}

TEST(PanelFrame, RecordingIsWrittenAndLoadsBackAsPlayback) {
    DeviceFrame f({instrumentNamed("Rec", 64)});
    const int id = f.openFirst();
    ASSERT_GT(id, 0);
    f.frame->handlePanelAction(LeftPanel::Action::ToggleRecording, -1);
    ASSERT_NE(f.frame->findTab(id)->state.recorder, nullptr)
        << f.frame->noticeText() << " / " << f.frame->findTab(id)->session->sampleIntervalUs();
    const int before = f.frame->findTab(id)->session->statistics().frames;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return f.frame->findTab(id)->session->statistics().frames >= before + 5; }, 4000));
    QTest::qWait(50); // the posted frame messages are handled
    f.frame->handlePanelAction(LeftPanel::Action::ToggleRecording, -1);
    EXPECT_EQ(f.frame->findTab(id)->state.recorder, nullptr);
    const std::string notice = f.frame->noticeText();
    ASSERT_EQ(notice.rfind("记录已保存: ", 0), 0u) << notice;
    const std::string path = notice.substr(std::string("记录已保存: ").size(), notice.rfind(" (") - 17);
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(path))) << path;
    EXPECT_EQ(QFileInfo(QString::fromStdString(path)).absolutePath(), f.dir.filePath("records"));

    // Loaded back: the composite tab appears after the device tab.
    std::string error;
    ASSERT_TRUE(f.frame->loadPlaybackFile(path, &error)) << error;
    EXPECT_TRUE(f.frame->playbackLoaded());
    EXPECT_FALSE(f.frame->tabStrip().composite.isEmpty());
    clickAt(f.frame.get(), f.frame->tabStrip().composite.center());
    EXPECT_EQ(f.frame->activeId(), 0);

    // The math channel needs two sources: the device's two channels and the recording.
    f.frame->handlePanelAction(LeftPanel::Action::AddMath, -1);
    EXPECT_EQ(f.frame->composite().maths.size(), 1u);
    f.frame->handlePanelAction(LeftPanel::Action::RemoveMath, 0); // index 0 is the recording
    EXPECT_EQ(f.frame->composite().maths.size(), 1u);
    f.frame->handlePanelAction(LeftPanel::Action::RemoveMath, 1);
    EXPECT_TRUE(f.frame->composite().maths.empty());

    // Closing the playback while the composite tab is active and empty activates the device tab.
    f.frame->handlePanelAction(LeftPanel::Action::ClosePlayback, -1);
    EXPECT_FALSE(f.frame->playbackLoaded());
    EXPECT_EQ(f.frame->activeId(), id);
    EXPECT_TRUE(f.frame->tabStrip().composite.isEmpty());

    // A file that is no recording fails with a text.
    const std::string bad = f.dir.filePath("bad.csv").toStdString();
    std::ofstream(bad) << "not a recording\n";
    EXPECT_FALSE(f.frame->loadPlaybackFile(bad, &error));
    EXPECT_FALSE(error.empty());
}

TEST(PanelFrame, AddMathWithOneSourceDoesNothing) {
    sim::InstrumentConfig one = instrumentNamed("One", 65);
    one.channels.resize(1);
    DeviceFrame f({one});
    ASSERT_GT(f.openFirst(), 0);
    f.frame->handlePanelAction(LeftPanel::Action::AddMath, -1);
    EXPECT_TRUE(f.frame->composite().maths.empty());
    EXPECT_TRUE(f.frame->tabStrip().composite.isEmpty());
}

// Dialog answers given in advance, and what the window asked.
struct ScriptedDialogs {
    QString folder; // empty: the user cancels
    QString file;
    std::vector<QString> folderTitles, folderStarts, fileStarts, fileFilters, warnings;

    MainFrame::Dialogs make() {
        MainFrame::Dialogs d;
        d.chooseFolder = [this](const QString& title, const QString& start) {
            folderTitles.push_back(title);
            folderStarts.push_back(start);
            return folder;
        };
        d.openFile = [this](const QString& start, const QString& filter) {
            fileStarts.push_back(start);
            fileFilters.push_back(filter);
            return file;
        };
        d.warn = [this](const QString& text) { warnings.push_back(text); };
        return d;
    }
};

// Clicks the frame's control panel where it shows the control for `action`; false when the
// panel shows no such control.
bool clickPanel(MainFrame& frame, LeftPanel::Action action) {
    auto* panel = frame.findChild<LeftPanel*>();
    if (!panel)
        return false;
    for (const LeftPanel::HitItem h : panel->layout().hits) {
        if (h.action != action)
            continue;
        panel->scrollByPixels(h.rect.top() - panel->scrollOffset() - panel->height() / 2);
        QTest::mouseClick(panel, Qt::LeftButton, {}, h.rect.center() - QPoint(0, panel->scrollOffset()));
        return true;
    }
    return false;
}

TEST(PanelFrame, FolderDialogSetsTheRecordFolderOrChangesNothing) {
    DeviceFrame f({instrumentNamed("Folder", 66)});
    const int id = f.openFirst();
    ASSERT_GT(id, 0);
    ScriptedDialogs dialogs;
    f.frame->setDialogs(dialogs.make());
    const std::string before = f.frame->recordDir();
    const std::string storedBefore = f.frame->profile().value("Settings", "RecordDir");

    // Cancelled: the folder, the profile and the panel stay as they were.
    ASSERT_TRUE(clickPanel(*f.frame, LeftPanel::Action::ChooseRecordDir));
    ASSERT_EQ(dialogs.folderTitles.size(), 1u);
    EXPECT_EQ(dialogs.folderTitles[0], QStringLiteral("选择记录文件夹"));
    EXPECT_EQ(dialogs.folderStarts[0].toStdString(), before);
    EXPECT_EQ(f.frame->recordDir(), before);
    EXPECT_EQ(f.frame->profile().value("Settings", "RecordDir"), storedBefore);
    EXPECT_EQ(f.frame->leftPanel().state().recordDir, before);

    // Chosen: the folder is stored, shown, and the next recording is written there.
    const QString chosen = f.dir.filePath(QStringLiteral("选的 folder"));
    ASSERT_TRUE(QDir().mkpath(chosen));
    dialogs.folder = chosen;
    ASSERT_TRUE(clickPanel(*f.frame, LeftPanel::Action::ChooseRecordDir));
    ASSERT_EQ(dialogs.folderTitles.size(), 2u);
    EXPECT_EQ(f.frame->recordDir(), chosen.toStdString());
    EXPECT_EQ(f.frame->profile().value("Settings", "RecordDir"), chosen.toStdString());
    EXPECT_EQ(f.frame->leftPanel().state().recordDir, chosen.toStdString());

    // While the firmware page is open a recording does not start.
    f.frame->openFirmwarePage();
    ASSERT_EQ(f.frame->page(), MainFrame::Page::Firmware);
    ASSERT_TRUE(clickPanel(*f.frame, LeftPanel::Action::ToggleRecording));
    EXPECT_EQ(f.frame->noticeText(), "请先关闭升级页");
    EXPECT_EQ(f.frame->findTab(id)->state.recorder, nullptr);
    f.frame->firmwarePage()->close();

    ASSERT_TRUE(clickPanel(*f.frame, LeftPanel::Action::ToggleRecording));
    ASSERT_NE(f.frame->findTab(id)->state.recorder, nullptr) << f.frame->noticeText();
    EXPECT_TRUE(f.frame->leftPanel().state().recording);
    // While recording the folder cannot change: the button is inert and no dialog opens.
    ASSERT_TRUE(clickPanel(*f.frame, LeftPanel::Action::ChooseRecordDir));
    EXPECT_EQ(dialogs.folderTitles.size(), 2u);
    QTest::qWait(200); // a few frames
    ASSERT_TRUE(clickPanel(*f.frame, LeftPanel::Action::ToggleRecording));
    EXPECT_EQ(f.frame->findTab(id)->state.recorder, nullptr);
    const std::string saved = "记录已保存: " + chosen.toStdString() + "/scope_";
    EXPECT_EQ(f.frame->noticeText().rfind(saved, 0), 0u) << f.frame->noticeText();
    EXPECT_EQ(QDir(chosen).entryList({QStringLiteral("scope_*.csv")}, QDir::Files).size(), 1);
    EXPECT_TRUE(dialogs.warnings.empty());
}

// A short recording as the recorder writes it: one channel, 1 us per point, 1000 mV/div.
void writeRecording(const QString& path, int points) {
    std::ofstream out(path.toStdString());
    out << "# 采样: 1.000 us/点\n# 档位: CH1=1000 mV/div\nn,t_us,CH1_mV\n";
    for (int i = 0; i < points; ++i)
        out << i << ',' << i << ',' << (i % 2 ? 500 : -500) << '\n';
}

TEST(PanelFrame, OpenDialogLoadsAPlaybackOrChangesNothing) {
    DeviceFrame f({});
    ScriptedDialogs dialogs;
    f.frame->setDialogs(dialogs.make());
    const LeftPanel& panel = f.frame->leftPanel();

    // Cancelled: nothing is loaded and nothing is reported.
    ASSERT_TRUE(clickPanel(*f.frame, LeftPanel::Action::LoadPlayback));
    ASSERT_EQ(dialogs.fileStarts.size(), 1u);
    EXPECT_EQ(dialogs.fileStarts[0].toStdString(), f.frame->recordDir());
    EXPECT_EQ(dialogs.fileFilters[0], QStringLiteral("记录波形 (*.csv);;所有文件 (*.*)"));
    EXPECT_FALSE(f.frame->playbackLoaded());
    EXPECT_FALSE(panel.state().playbackLoaded);
    EXPECT_TRUE(dialogs.warnings.empty());

    // A file that is no recording: the reader's text in a warning, still nothing loaded.
    dialogs.file = f.dir.filePath(QStringLiteral("notes.csv"));
    std::ofstream(dialogs.file.toStdString()) << "not a recording\n";
    ASSERT_TRUE(clickPanel(*f.frame, LeftPanel::Action::LoadPlayback));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return dialogs.warnings.size() == 1u; }, 5000)); // read in the background
    EXPECT_FALSE(dialogs.warnings[0].isEmpty());
    EXPECT_FALSE(f.frame->playbackLoaded());

    // A recording: loaded as the composite view, and the panel offers to close it.
    dialogs.file = f.dir.filePath(QStringLiteral("wave.csv"));
    writeRecording(dialogs.file, 400);
    ASSERT_TRUE(clickPanel(*f.frame, LeftPanel::Action::LoadPlayback));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.frame->playbackLoaded(); }, 5000));
    EXPECT_EQ(dialogs.warnings.size(), 1u);
    EXPECT_FALSE(f.frame->tabStrip().composite.isEmpty());
    EXPECT_TRUE(panel.state().playbackLoaded);
    EXPECT_TRUE(panel.state().compositeActive);
    EXPECT_EQ(panel.state().playbackLabel, "wave.csv");
    ASSERT_EQ(panel.state().channels.size(), 1u);
    EXPECT_EQ(panel.state().sampleRate, 1000000.0);
    ASSERT_EQ(panel.state().sources.size(), 1u);
    EXPECT_EQ(panel.state().sources[0].device, 0);
    EXPECT_TRUE(panel.isEnabled(LeftPanel::Action::ClosePlayback));
    EXPECT_FALSE(clickPanel(*f.frame, LeftPanel::Action::LoadPlayback)); // "加载…" became "关闭"

    ASSERT_TRUE(clickPanel(*f.frame, LeftPanel::Action::ClosePlayback));
    EXPECT_FALSE(f.frame->playbackLoaded());
    EXPECT_TRUE(f.frame->tabStrip().composite.isEmpty());
    EXPECT_FALSE(panel.state().playbackLoaded);
    EXPECT_EQ(panel.state().playbackLabel, "");
    EXPECT_EQ(f.frame->activeId(), -1);
}

using test::GatedRead;

TEST(PanelFrame, RecordingLoadsInTheBackgroundAndANewLoadOrCloseCancelsIt) {
    GatedRead gate;
    DeviceFrame f({}, [&](MainFrame::Options& o) { o.readRecording = gate.function(); });
    GatedRead::OpenAtEnd openAtEnd{gate};
    ScriptedDialogs dialogs;
    f.frame->setDialogs(dialogs.make());
    const LeftPanel& panel = f.frame->leftPanel();
    const QString first = f.dir.filePath(QStringLiteral("first.csv"));
    const QString second = f.dir.filePath(QStringLiteral("second.csv"));
    writeRecording(first, 400);
    writeRecording(second, 500);

    // The click returns while the read waits: the panel says so and the window takes input.
    dialogs.file = first;
    ASSERT_TRUE(clickPanel(*f.frame, LeftPanel::Action::LoadPlayback));
    ASSERT_TRUE(gate.waitFor(gate.started, 1));
    EXPECT_TRUE(f.frame->playbackLoading());
    EXPECT_EQ(panel.state().playbackLabel, "正在加载 first.csv…");
    EXPECT_TRUE(panel.isEnabled(LeftPanel::Action::ClosePlayback));
    EXPECT_EQ(f.frame->noticeText(), "正在加载记录…");
    const bool diagnostics = f.frame->diagnosticsShown();
    clickAt(f.frame.get(), f.frame->frameLayout().diagnosticsButton.center());
    EXPECT_NE(f.frame->diagnosticsShown(), diagnostics);

    // "关闭" cancels it: nothing is loaded, and the read's late end shows nothing. Another file
    // loaded afterwards arrives later than the cancelled one would have, so it shows that the
    // cancelled result was dropped.
    ASSERT_TRUE(clickPanel(*f.frame, LeftPanel::Action::ClosePlayback));
    EXPECT_FALSE(f.frame->playbackLoading());
    EXPECT_EQ(panel.state().playbackLabel, "");
    EXPECT_TRUE(panel.isEnabled(LeftPanel::Action::LoadPlayback));
    dialogs.file = second;
    ASSERT_TRUE(clickPanel(*f.frame, LeftPanel::Action::LoadPlayback));
    gate.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.frame->playbackLoaded(); }, 10000));
    EXPECT_TRUE(gate.waitFor(gate.ended, 2));
    EXPECT_EQ(f.frame->composite().playback->fileName, "second.csv");
    EXPECT_EQ(panel.state().playbackLabel, "second.csv");
    EXPECT_FALSE(f.frame->playbackLoading());
    EXPECT_EQ(f.frame->noticeText(), "");
    EXPECT_TRUE(dialogs.warnings.empty());
}

TEST(PanelFrame, ANewerRecordingReplacesOneStillBeingRead) {
    GatedRead gate;
    DeviceFrame f({}, [&](MainFrame::Options& o) { o.readRecording = gate.function(); });
    GatedRead::OpenAtEnd openAtEnd{gate};
    ScriptedDialogs dialogs;
    f.frame->setDialogs(dialogs.make());
    const QString first = f.dir.filePath(QStringLiteral("first.csv"));
    const QString bad = f.dir.filePath(QStringLiteral("bad.csv"));
    writeRecording(first, 400);
    std::ofstream(bad.toStdString()) << "not a recording\n";

    // The first read waits; the second file is chosen meanwhile and is the one that counts:
    // its error is reported, the first file never shows.
    dialogs.file = first;
    ASSERT_TRUE(clickPanel(*f.frame, LeftPanel::Action::LoadPlayback));
    ASSERT_TRUE(gate.waitFor(gate.started, 1));
    // (The panel's button cancels while a file is read; another load comes through the
    // window's own entry point.)
    f.frame->startPlaybackLoad(bad.toStdString());
    EXPECT_EQ(f.frame->leftPanel().state().playbackLabel, "正在加载 bad.csv…");
    gate.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.warnings.empty(); }, 10000));
    EXPECT_TRUE(gate.waitFor(gate.ended, 2));
    EXPECT_FALSE(f.frame->playbackLoaded());
    EXPECT_EQ(dialogs.warnings.size(), 1u);
    EXPECT_FALSE(f.frame->playbackLoading());
}

// How often the instrument heard exactly this message, and where first (-1: never).
std::pair<int, int> heardAt(const SimPort& port, const std::string& text) {
    const auto received = port.instrument->received();
    int count = 0, first = -1;
    for (std::size_t i = 0; i < received.size(); ++i) {
        if (received[i].text != text)
            continue;
        if (count++ == 0)
            first = static_cast<int>(i);
    }
    return {count, first};
}

TEST(PanelFrame, PanelShowsTheActiveTabOrTheCompositeDevice) {
    using Action = LeftPanel::Action;
    DeviceFrame f({instrumentNamed("State", 67)});
    const int id = f.openFirst();
    ASSERT_GT(id, 0);
    DeviceTab* tab = f.frame->findTab(id);
    const DeviceSession& session = *tab->session;
    const LeftPanel& panel = f.frame->leftPanel();
    const std::string ch1 = session.channelName(0), ch2 = session.channelName(1);

    // The device view: the tab's session, the panel's own channel colours, the run display.
    f.frame->handlePanelAction(Action::CouplingAc, 1);
    const LeftPanelState& st = panel.state();
    EXPECT_TRUE(st.connected);
    EXPECT_FALSE(st.compositeActive);
    ASSERT_EQ(st.channels.size(), 2u);
    EXPECT_EQ(st.channels[0], (ChannelRow{ch1, 0xFF2196F3u, session.rangeIndexOf(0), false}));
    EXPECT_EQ(st.channels[1], (ChannelRow{ch2, 0xFFE8B33Au, session.rangeIndexOf(1), true}));
    EXPECT_DOUBLE_EQ(st.sampleRate, 1000000.0 / session.sampleIntervalUs());
    EXPECT_DOUBLE_EQ(st.divisionTimeUs, session.divisionTimeUs());
    EXPECT_TRUE(f.frame->topBarView().connected());
    EXPECT_TRUE(f.frame->topBarView().running());

    // The trigger settings went out once after the session became ready, source, edge, mode.
    f.frame->handlePanelAction(Action::CursorTime, -1); // more refreshes send nothing again
    ASSERT_TRUE(f.ports[0]->heard(makeSet(ParamCode::TriggerMode, 0)));
    const auto source = heardAt(*f.ports[0], makeSet(ParamCode::TriggerSource, 0));
    const auto edge = heardAt(*f.ports[0], makeSet(ParamCode::TriggerEdge, 0));
    const auto mode = heardAt(*f.ports[0], makeSet(ParamCode::TriggerMode, 0));
    EXPECT_EQ(source.first, 1);
    EXPECT_EQ(edge.first, 1);
    EXPECT_EQ(mode.first, 1);
    EXPECT_LT(source.second, edge.second);
    EXPECT_LT(edge.second, mode.second);

    // Edge and level-limit choices are stored in the tab and shown.
    f.frame->handlePanelAction(Action::EdgeBoth, -1);
    EXPECT_EQ(st.triggerEdge, TriggerEdge::Both);
    EXPECT_TRUE(f.ports[0]->heard(makeSet(ParamCode::TriggerEdge, 2)));
    f.frame->handlePanelAction(Action::LimitChannelSelect, 9);
    EXPECT_EQ(st.limitChannel, 1);
    f.frame->handlePanelAction(Action::UpperLimitToggle, -1);
    EXPECT_TRUE(st.upperOn);
    const int upper = st.upperMv;
    f.frame->handlePanelAction(Action::UpperLimitUp, -1);
    EXPECT_EQ(st.upperMv, upper + 100);
    EXPECT_EQ(tab->state.limit.upper, upper + 100);

    // Range and timebase steps go to the device as steps, the direction from the button.
    f.frame->handlePanelAction(Action::RangeUp, 1);
    f.frame->handlePanelAction(Action::RangeDown, 0);
    f.frame->handlePanelAction(Action::TimebaseDown, -1);
    EXPECT_TRUE(f.ports[0]->heard(makeSet(ParamCode::RangeStep, 2, 1)));
    EXPECT_TRUE(f.ports[0]->heard(makeSet(ParamCode::RangeStep, 1, 0)));
    EXPECT_TRUE(f.ports[0]->heard(makeSet(ParamCode::TimebaseStep, 0)));

    // The composite view: the recording and the synthesized channels.
    const QString file = f.dir.filePath(QStringLiteral("wave.csv"));
    writeRecording(file, 400);
    std::string error;
    ASSERT_TRUE(f.frame->loadPlaybackFile(file.toStdString(), &error)) << error;
    clickAt(f.frame.get(), f.frame->tabStrip().composite.center());
    ASSERT_EQ(f.frame->activeId(), 0);
    const CompositeDevice& composite = f.frame->composite();
    EXPECT_TRUE(st.compositeActive);
    EXPECT_FALSE(st.connected);
    EXPECT_FALSE(st.upperOn);
    EXPECT_EQ(st.upperMv, 0);
    EXPECT_EQ(st.channels.size(), 1u);
    ASSERT_EQ(st.sources.size(), 3u); // the device's two channels, then the recording
    EXPECT_FALSE(f.frame->topBarView().connected());

    // Both selections at 0: a math channel of one source with itself, after the recording.
    f.frame->handlePanelAction(Action::AddMath, -1);
    ASSERT_EQ(composite.maths.size(), 1u);
    EXPECT_EQ(st.mathTexts,
              (std::vector<std::string>{composite.channelName(1) + "\u3000" + ch1 + " − " + ch1}));
    EXPECT_EQ(st.mathIndexes, (std::vector<int>{1}));
    // Choices out of range are limited to the lists.
    f.frame->handlePanelAction(Action::MathOpSelect, 9);
    f.frame->handlePanelAction(Action::MathSourceBSelect, 99);
    EXPECT_EQ(st.mathOp, MathOp::And);
    EXPECT_EQ(st.mathB, 2);
    f.frame->handlePanelAction(Action::AddMath, -1);
    ASSERT_EQ(st.mathTexts.size(), 2u);
    EXPECT_EQ(st.mathTexts[1], composite.channelName(2) + "\u3000" + ch1 + " I " + composite.channelName(0));
    EXPECT_EQ(st.channels.size(), 3u);

    // Measurement and cursor choices change the composite device, not the tab.
    f.frame->handlePanelAction(Action::MeasureChannelSelect, 7);
    f.frame->handlePanelAction(Action::CursorVoltage, -1);
    f.frame->handlePanelAction(Action::MeasureAverageToggle, -1);
    EXPECT_EQ(composite.measureChannel, 2);
    EXPECT_EQ(composite.cursorMode, CursorMode::Voltage);
    EXPECT_TRUE(composite.measureAverage);
    EXPECT_EQ(st.measureChannel, 2);
    EXPECT_EQ(st.cursorMode, CursorMode::Voltage);
    EXPECT_TRUE(st.measureAverage);
    EXPECT_EQ(tab->state.measureChannel, 0);
    EXPECT_EQ(tab->state.cursorMode, CursorMode::Time);
    EXPECT_FALSE(tab->state.measureAverage);

    // An X–Y channel follows the measurable channels.
    f.frame->handlePanelAction(Action::XySourceYSelect, 1);
    f.frame->handlePanelAction(Action::AddXy, -1);
    const int m = composite.measurableCount();
    ASSERT_EQ(m, 3);
    EXPECT_EQ(st.xyTexts,
              (std::vector<std::string>{composite.channelName(m) + "\u3000X " + ch1 + " / Y " + ch2}));
    EXPECT_EQ(st.xyIndexes, (std::vector<int>{m}));
    f.frame->handlePanelAction(Action::RemoveXy, m - 1); // a math channel's index
    EXPECT_EQ(composite.xSources.size(), 1u);
    f.frame->handlePanelAction(Action::RemoveXy, m);
    EXPECT_TRUE(composite.xSources.empty());
    EXPECT_TRUE(st.xyTexts.empty());
    f.frame->handlePanelAction(Action::RemoveMath, 1);
    ASSERT_EQ(st.mathTexts.size(), 1u);
    EXPECT_EQ(st.mathTexts[0].rfind(composite.channelName(1) + "\u3000" + ch1 + " I ", 0), 0u)
        << st.mathTexts[0];

    // Without the recording the source list shrinks; the selections are limited, not reset.
    f.frame->handlePanelAction(Action::ClosePlayback, -1);
    EXPECT_EQ(st.sources.size(), 2u);
    EXPECT_EQ(st.mathB, 1);
    EXPECT_EQ(st.mathOp, MathOp::And);

    // Back on the device tab, its own settings show again.
    f.frame->activateTab(id);
    EXPECT_FALSE(st.compositeActive);
    EXPECT_TRUE(st.connected);
    EXPECT_EQ(st.cursorMode, CursorMode::Time);
    EXPECT_EQ(st.limitChannel, 1);
    EXPECT_TRUE(st.upperOn);

    // With no sources at all the panel shows 0, but the choices survive for the next sources.
    f.frame->handlePanelAction(Action::MathSourceASelect, 1);
    f.frame->closeTab(id);
    EXPECT_TRUE(st.sources.empty());
    EXPECT_EQ(st.mathA, 0);
    EXPECT_EQ(st.mathB, 0);
    EXPECT_EQ(f.frame->selectors().mathA, 1);
    EXPECT_EQ(f.frame->selectors().mathB, 1);
    EXPECT_EQ(f.frame->selectors().mathOp, MathOp::And);
}

TEST(PanelFrame, LevelLimitsStartTwoDivisionsOutAndFollowARangeChange) {
    using Action = LeftPanel::Action;
    DeviceFrame f({instrumentNamed("Limits", 68)}); // channel 0 at 1000 mV/div
    const int id = f.openFirst();
    ASSERT_GT(id, 0);
    DeviceTab* tab = f.frame->findTab(id);
    const LeftPanelState& st = f.frame->leftPanel().state();
    // Both off, two divisions of the limit channel above and below zero.
    EXPECT_FALSE(st.upperOn);
    EXPECT_FALSE(st.lowerOn);
    EXPECT_EQ(st.upperMv, 2000);
    EXPECT_EQ(st.lowerMv, -2000);

    // Switching one on sends both that are on, in screen units of 50 per division.
    f.frame->handlePanelAction(Action::UpperLimitToggle, -1);
    EXPECT_TRUE(f.ports[0]->heard(makeSet(ParamCode::UpperLimit, -100, 0)));
    f.frame->handlePanelAction(Action::LowerLimitToggle, -1);
    EXPECT_TRUE(f.ports[0]->heard(makeSet(ParamCode::LowerLimit, 100, 0)));
    EXPECT_TRUE(st.upperOn && st.lowerOn);

    // At 500 mV/div the same millivolts are twice as many screen units: both are sent again.
    f.ports[0]->instrument->clearReceived();
    f.frame->handlePanelAction(Action::RangeDown, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->session->rangeIndexOf(0) == 5; }, 6000));
    // The re-send follows the frame's handling of the state message.
    EXPECT_TRUE(f.ports[0]->heardSoon(makeSet(ParamCode::UpperLimit, -200, 0)));
    EXPECT_TRUE(f.ports[0]->heardSoon(makeSet(ParamCode::LowerLimit, 200, 0)));
    EXPECT_EQ(st.upperMv, 2000);
    EXPECT_EQ(st.lowerMv, -2000);
}

TEST(Screenshot, FailureIsReportedInAWarning) {
    DeviceFrame f({});
    ScriptedDialogs dialogs;
    f.frame->setDialogs(dialogs.make());
    // A record folder that cannot exist: its parent is a file.
    const QString blocker = f.dir.filePath(QStringLiteral("file"));
    std::ofstream(blocker.toStdString()) << "x";
    f.frame->setRecordDir((blocker + QStringLiteral("/shots")).toStdString());
    EXPECT_FALSE(f.frame->takeScreenshot());
    ASSERT_EQ(dialogs.warnings.size(), 1u);
    const std::string text = dialogs.warnings[0].toStdString();
    EXPECT_EQ(text.rfind("写 PNG 失败（0x", 0), 0u) << text;
    EXPECT_NE(text.find("）：" + blocker.toStdString() + "/shots"), std::string::npos) << text;
    EXPECT_TRUE(f.frame->measureContent().notice.empty());
}

TEST(Screenshot, SavedAsPngOfTheWindowSize) {
    DeviceFrame f({});
    ASSERT_TRUE(f.frame->takeScreenshot());
    ASSERT_TRUE(f.frame->takeScreenshot()); // within the same second: a "-2" name
    const QDir records(f.dir.filePath("records"));
    const QStringList files = records.entryList({"Scope_*.png"}, QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 2);
    // Within the same second the second name gets "-2" before the extension.
    if (files[0].left(21) == files[1].left(21)) {
        EXPECT_TRUE(files[0].endsWith("-2.png") || files[1].endsWith("-2.png"))
            << files.join(",").toStdString();
    }
    QImageReader reader(records.filePath(files[0]));
    EXPECT_EQ(reader.format(), "png");
    EXPECT_EQ(reader.size(), f.frame->size());
    // The measurement bar shows the last file's name for 3 s.
    EXPECT_EQ(f.frame->measureContent().notice.rfind("Scope_", 0), 0u);
}

TEST(Screenshot, NoticeExpiresOnTheWindowsClock) {
    ManualClock clock;
    DeviceFrame f({}, [&](MainFrame::Options& o) { o.clock = clock.source(); });
    // The 1 s timer runs only when the test fires it.
    auto* refresh = f.frame->findChild<QTimer*>(QStringLiteral("refreshTimer"));
    ASSERT_NE(refresh, nullptr);
    refresh->stop();
    ASSERT_TRUE(f.frame->takeScreenshot());
    const std::string shown = f.frame->measureContent().notice;
    ASSERT_EQ(shown.rfind("Scope_", 0), 0u);
    clock.advance(2999ms);
    QMetaObject::invokeMethod(refresh, "timeout");
    EXPECT_EQ(f.frame->measureContent().notice, shown) << "shown for 3 s";
    clock.advance(1ms);
    QMetaObject::invokeMethod(refresh, "timeout");
    EXPECT_TRUE(f.frame->measureContent().notice.empty());
}

TEST(Screenshot, FailureTexts) {
    std::string error;
    EXPECT_FALSE(captureWindowPng(nullptr, "/tmp/x.png", &error));
    EXPECT_EQ(error, "窗口无效，截图没有做");

    QWidget empty;
    empty.resize(0, 0);
    EXPECT_FALSE(captureWindowPng(&empty, "/tmp/x.png", &error));
    EXPECT_EQ(error, "窗口还没有可截的内容");

    // A folder that cannot exist: its parent is a file.
    QTemporaryDir dir;
    const QString blocker = dir.filePath("file");
    std::ofstream(blocker.toStdString()) << "x";
    QWidget w;
    w.resize(40, 30);
    const std::string path = (blocker + "/sub/shot.png").toStdString();
    EXPECT_FALSE(captureWindowPng(&w, path, &error));
    EXPECT_EQ(error.rfind("写 PNG 失败（0x", 0), 0u) << error;
    EXPECT_TRUE(error.ends_with("）：" + path)) << error;
}

} // namespace
} // namespace scope
