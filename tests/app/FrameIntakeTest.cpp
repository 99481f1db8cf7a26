// Frame intake and trace building without the main window: the real waveform view, analysis pane,
// inbox and composite device; tabs without sessions (offline) and a recording on disk as the
// composite's playback.

#include "app/FrameIntake.h"

#include "app/AnalysisPane.h"

#include <QTemporaryDir>
#include <QWidget>
#include <fstream>
#include <gtest/gtest.h>

namespace scope {
namespace {

struct Intake : ::testing::Test {
    QTemporaryDir dir;
    QWidget window;
    WaveformView view{&window};
    AnalysisPane analysis{&window, [] {}};
    std::shared_ptr<FrameInbox> inbox = std::make_shared<FrameInbox>();
    TabList tabs;
    CompositeDevice composite;
    bool shuttingDown = false;
    int cards = 0;
    std::unique_ptr<FrameIntake> intake;

    void SetUp() override {
        FrameIntake::Frame f{tabs, composite, view, analysis, inbox};
        f.syncPanels = [] {};
        f.notice = [](const std::string&) {};
        f.buildMeasureCards = [this] { ++cards; };
        f.shuttingDown = [this] { return shuttingDown; };
        intake = std::make_unique<FrameIntake>(std::move(f));
    }
    int offlineTab(const std::string& id) {
        DeviceTab& tab = tabs.add(DeviceKey{DeviceKind::Usb, id}, nullptr);
        tabs.setActiveId(tab.id);
        return tab.id;
    }
    void loadPlayback() {
        const std::string path = dir.filePath(QStringLiteral("wave.csv")).toStdString();
        std::ofstream out(path);
        out << "# 采样: 1.000 us/点\n# 档位: CH1=1000 mV/div\nn,t_us,CH1_mV\n";
        for (int i = 0; i < 400; ++i)
            out << i << ',' << i << ',' << (i % 2 ? 500 : -500) << '\n';
        out.close();
        std::string error;
        ASSERT_TRUE(composite.loadPlayback(path, &error)) << error;
    }
    std::vector<ChannelFrame> oneChannel() const {
        ChannelFrame c;
        c.samples.assign(600, 10);
        return {c};
    }
};

TEST_F(Intake, FramesAreTakenInOrderPerTabAndGoneTabsAreSkipped) {
    const int a = offlineTab("A");
    const int b = offlineTab("B");
    for (int source : {a, b, a, 999, a})
        inbox->push(source, oneChannel());
    intake->takeFrames();
    EXPECT_EQ(tabs.find(a)->frameCounter, 3);
    EXPECT_EQ(tabs.find(b)->frameCounter, 1);
    // Frames were found: the inbox stays claimed until a drain finds none.
    EXPECT_TRUE(inbox->claimed());
    intake->takeFrames();
    EXPECT_FALSE(inbox->claimed());
}

TEST_F(Intake, NothingIsTakenWhileTheWindowShutsDown) {
    const int a = offlineTab("A");
    inbox->push(a, oneChannel());
    shuttingDown = true;
    intake->takeFrames();
    EXPECT_EQ(tabs.find(a)->frameCounter, 0);
    // Positive control: the same frame is taken once the window runs.
    shuttingDown = false;
    intake->takeFrames();
    EXPECT_EQ(tabs.find(a)->frameCounter, 1);
}

TEST_F(Intake, TracesListTheCompositeAfterTheTabsWithItsDraggedZeroLine) {
    offlineTab("A"); // no session: no channels to show
    intake->rebuildTraces();
    EXPECT_TRUE(intake->traces().empty());

    loadPlayback();
    intake->rebuildTraces();
    ASSERT_EQ(intake->traces().size(), 1u);
    EXPECT_EQ(intake->traceSourceIds(), std::vector<int>{0});

    // A dragged zero line is kept inside the screen (14 ... 386) and the trace follows it.
    struct Case {
        int dragged, kept;
    };
    for (const Case& c : {Case{150, 150}, Case{0, 14}, Case{-40, 14}, Case{400, 386}, Case{386, 386}}) {
        intake->onZeroDragged(0, 0, c.dragged);
        ASSERT_EQ(intake->traces().size(), 1u);
        EXPECT_EQ(intake->traces()[0].zeroPosition, c.kept) << c.dragged;
        EXPECT_EQ(composite.zeroPositionOf(0), c.kept) << c.dragged;
    }

    // A drag on a tab that is gone changes nothing.
    intake->onZeroDragged(999, 0, 100);
    EXPECT_EQ(intake->traces()[0].zeroPosition, 386);
}

TEST_F(Intake, TriggerLevelStaysOnTheScreenAroundTheZeroLine) {
    // Without a session: 1000 mV/div and the middle zero line, so four divisions either way.
    const int a = offlineTab("A");
    const DeviceTab& tab = *tabs.find(a);
    EXPECT_EQ(intake->zeroPosition(tab, 0), 200);
    struct Case {
        int asked, kept;
    };
    for (const Case& c : {Case{0, 0}, Case{3999, 3999}, Case{4000, 4000}, Case{4001, 4000},
                          Case{-4001, -4000}, Case{-123, -123}, Case{100000, 4000}})
        EXPECT_EQ(intake->clampTriggerLevel(tab, 0, c.asked), c.kept) << c.asked;
    EXPECT_FALSE(intake->limitEnv(tab).hasSession);
}

} // namespace
} // namespace scope
