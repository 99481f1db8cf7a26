// Control panel actions, recording, playback and screenshots of the main window, against a
// simulated instrument on a pseudo-terminal.
#include "app/SimFrame.h"
#include "record/Screenshot.h"

#include <QFileInfo>
#include <QImageReader>

#include <fstream>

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
            return std::count_if(cards.begin(), cards.end(), [](const MeasureCard& c) { return c.measurement; }) >= 2;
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
    ASSERT_NE(f.frame->findTab(id)->state.recorder, nullptr) << f.frame->noticeText() << " / "
                                                              << f.frame->findTab(id)->session->sampleIntervalUs();
    const int before = f.frame->findTab(id)->session->statistics().frames;
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.frame->findTab(id)->session->statistics().frames >= before + 5; }, 4000));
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
    QTest::mouseClick(f.frame.get(), Qt::LeftButton, {}, f.frame->tabStrip().composite.center());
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

TEST(Screenshot, SavedAsPngOfTheWindowSize) {
    DeviceFrame f({});
    ASSERT_TRUE(f.frame->takeScreenshot());
    ASSERT_TRUE(f.frame->takeScreenshot()); // within the same second: a "-2" name
    const QDir records(f.dir.filePath("records"));
    const QStringList files = records.entryList({"Scope_*.png"}, QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 2);
    // Within the same second the second name gets "-2" before the extension.
    if (files[0].left(21) == files[1].left(21)) {
        EXPECT_TRUE(files[0].endsWith("-2.png") || files[1].endsWith("-2.png")) << files.join(",").toStdString();
    }
    QImageReader reader(records.filePath(files[0]));
    EXPECT_EQ(reader.format(), "png");
    EXPECT_EQ(reader.size(), f.frame->size());
    // The measurement bar shows the last file's name for 3 s.
    EXPECT_EQ(f.frame->measureContent().notice.rfind("Scope_", 0), 0u);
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
