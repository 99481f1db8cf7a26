// The analysis extension in the window against a simulated instrument: the "测量" menu adds
// cards, the statistics table and the spectrum view take their places in the plot area, key F
// cycles the plot modes, and the choices come back from the profile for the same device.

#include "SimFrame.h"

#include <QAction>
#include <QMenu>
#include <fstream>
#include <gtest/gtest.h>

using namespace scope;

namespace {

QAction* findAction(QMenu* menu, const QString& path) {
    const QStringList parts = path.split('/');
    QMenu* at = menu;
    for (int i = 0; i < parts.size(); ++i) {
        QAction* found = nullptr;
        for (QAction* a : at->actions())
            if (a->text() == parts[i])
                found = a;
        if (!found)
            return nullptr;
        if (i + 1 == parts.size())
            return found;
        at = found->menu();
        if (!at)
            return nullptr;
    }
    return nullptr;
}

sim::InstrumentConfig squareInstrument() {
    sim::InstrumentConfig c = instrumentNamed("Analysis", 71);
    c.channels[0].wave = {sim::WaveShape::Square, 1000.0, 0.25, 2000, 0};
    return c;
}

int countMeasurementCards(const MainFrame& frame) {
    const auto& cards = frame.measureContent().cards;
    return static_cast<int>(
        std::count_if(cards.begin(), cards.end(), [](const MeasureCard& c) { return c.measurement; }));
}

} // namespace

TEST(AnalysisFrame, OffByDefaultThenMenuCardsStatisticsAndSpectrum) {
    DeviceFrame f({squareInstrument()});
    const int id = f.openFirst();
    ASSERT_GT(id, 0);
    MainFrame& w = *f.frame;
    const QRect plotArea = w.frameLayout().waveform;
    // Nothing chosen: the plot area is the waveform's alone, no extra cards.
    EXPECT_EQ(w.findChild<WaveformView*>("WaveformView")->geometry(), plotArea);
    EXPECT_FALSE(w.analysis().spectrumView().isVisible());
    EXPECT_FALSE(w.analysis().statsTable().isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.findTab(id)->frameCounter >= 2; }, 4000));
    EXPECT_EQ(countMeasurementCards(w), 0);

    QMenu* menu = w.analysis().openMenu(w.activeChannelNames(), nullptr);
    ASSERT_NE(menu, nullptr);
    QAction* duty = findAction(menu, "CH1/占空比");
    ASSERT_NE(duty, nullptr);
    EXPECT_FALSE(duty->isChecked());
    duty->trigger();
    menu = w.analysis().openMenu(w.activeChannelNames(), nullptr);
    findAction(menu, "CH1/上升时间")->trigger();
    menu = w.analysis().openMenu(w.activeChannelNames(), nullptr);
    EXPECT_TRUE(findAction(menu, "CH1/占空比")->isChecked());
    findAction(menu, "统计表")->trigger();

    // The cards appear after the built-in ones and read the square's 25 % duty.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto& cards = w.measureContent().cards;
            return std::any_of(cards.begin(), cards.end(), [](const MeasureCard& c) {
                return c.title == "CH1 占空比" && !c.lines.empty() && c.lines[0] != "--";
            });
        },
        4000));
    const auto& cards = w.measureContent().cards;
    const auto dutyCard =
        std::find_if(cards.begin(), cards.end(), [](const auto& c) { return c.title == "CH1 占空比"; });
    EXPECT_EQ(dutyCard->lines[0], "25.0 %");
    EXPECT_EQ(w.measureBar().cards(), cards);

    // The statistics table sits below the plot and counts frames.
    auto& table = w.analysis().statsTable();
    ASSERT_TRUE(table.isVisible());
    EXPECT_EQ(table.geometry().bottom(), plotArea.bottom());
    EXPECT_EQ(w.findChild<WaveformView*>("WaveformView")->geometry().bottom(), table.geometry().top() - 1);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !table.rows().empty() && table.rows()[0].count != "0" && table.rows()[0].count != "1"; },
        4000));
    EXPECT_EQ(table.rows()[0].label, "CH1 占空比");
    // Tall enough for its rows from the start, not only after the window's next relayout.
    EXPECT_EQ(table.height(), table.preferredHeight());
    QTest::mouseClick(&table, Qt::LeftButton, {}, table.resetButtonRect().center().toPoint());
    EXPECT_EQ(w.analysis().active()->statistics(0)->captures(), 0u);

    // Key F: spectrum, then split, then back to time.
    QTest::keyClick(&w, Qt::Key_F);
    auto& spectrum = w.analysis().spectrumView();
    EXPECT_TRUE(spectrum.isVisible());
    EXPECT_FALSE(w.findChild<WaveformView*>("WaveformView")->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !spectrum.peakTexts().empty(); }, 4000));
    // The sim's 1 kHz square: the fundamental leads the peaks.
    EXPECT_EQ(spectrum.peakTexts()[0].rfind("1  1.00 kHz", 0), 0u) << spectrum.peakTexts()[0];
    QTest::keyClick(&w, Qt::Key_F);
    EXPECT_TRUE(spectrum.isVisible());
    EXPECT_TRUE(w.findChild<WaveformView*>("WaveformView")->isVisible());
    EXPECT_EQ(w.findChild<WaveformView*>("WaveformView")->geometry().bottom() + 1, spectrum.geometry().top());
    QTest::keyClick(&w, Qt::Key_F);
    EXPECT_FALSE(spectrum.isVisible());

    // The same device opened again starts with the same choices, from the profile.
    w.closeTab(id);
    EXPECT_EQ(w.analysis().active(), nullptr);
    const int again = f.openFirst();
    ASSERT_GT(again, 0);
    ASSERT_NE(w.analysis().active(), nullptr);
    EXPECT_TRUE(w.analysis().active()->settings().isShown(0, Quantity::Duty));
    EXPECT_TRUE(w.analysis().active()->settings().isShown(0, Quantity::Rise));
    EXPECT_TRUE(w.analysis().active()->settings().statsShown);
}

// The plot-mode button: absent without the profile's switch (the window as without the
// extension), with it in the plot area's top right corner, naming the mode the plot is in; a click
// steps the same cycle as key F, and the button stays over whichever view holds that corner.
TEST(AnalysisFrame, ThePlotModeButtonSwitchesTheViewsBehindItsSwitch) {
    DeviceFrame f({squareInstrument()});
    const int id = f.openFirst();
    ASSERT_GT(id, 0);
    MainFrame& w = *f.frame;
    PlotModeButton& button = w.analysis().modeButton();
    auto* waveform = w.findChild<WaveformView*>("WaveformView");
    const QRect plotArea = w.frameLayout().waveform;
    EXPECT_FALSE(button.isVisible());
    EXPECT_EQ(waveform->geometry(), plotArea);

    w.profile().setValue("Extensions", "Analysis", "1");
    w.relayout();
    ASSERT_TRUE(button.isVisible());
    EXPECT_TRUE(plotArea.contains(button.geometry()));
    EXPECT_EQ(button.geometry().right(), plotArea.right() - 8);
    EXPECT_EQ(button.geometry().top(), plotArea.top() + 8);
    EXPECT_EQ(waveform->geometry(), plotArea); // the button alone changes nothing of the plot
    EXPECT_FALSE(w.analysis().spectrumView().isVisible());

    const struct {
        const char* shown;
        bool spectrum, time;
    } steps[] = {{"频谱", true, false}, {"分屏", true, true}, {"时域", false, true}};
    EXPECT_EQ(button.text(), "时域");
    for (const auto& step : steps) {
        SCOPED_TRACE(step.shown);
        QTest::mouseClick(&button, Qt::LeftButton, {}, button.rect().center());
        EXPECT_EQ(button.text(), step.shown);
        EXPECT_EQ(w.analysis().spectrumView().isVisible(), step.spectrum);
        EXPECT_EQ(waveform->isVisible(), step.time);
        ASSERT_TRUE(button.isVisible());
        // Drawn over the view beneath it, not hidden by it.
        EXPECT_EQ(w.childAt(button.geometry().center()), &button);
    }
    // The choice is the tab's and is kept: the profile has it when the device comes back.
    QTest::mouseClick(&button, Qt::LeftButton, {}, button.rect().center());
    ASSERT_EQ(w.analysis().active()->settings().plot, PlotMode::Spectrum);
    w.closeTab(id);
    EXPECT_FALSE(button.isVisible()); // no tab, nothing to switch
    ASSERT_GT(f.openFirst(), 0);
    EXPECT_EQ(w.analysis().active()->settings().plot, PlotMode::Spectrum);
    EXPECT_TRUE(button.isVisible());
    EXPECT_EQ(button.text(), "频谱");

    // Switched off again: gone, while key F still cycles as before.
    w.profile().setValue("Extensions", "Analysis", "0");
    w.relayout();
    EXPECT_FALSE(button.isVisible());
    QTest::keyClick(&w, Qt::Key_F);
    EXPECT_EQ(w.analysis().active()->settings().plot, PlotMode::Split);
}

// The composite tab: its menu offers the recording's channel, which is measured over every point
// of the shown window, also where the plot draws that window reduced; each window the user moves
// to counts once in the statistics.
TEST(AnalysisFrame, TheCompositeTabMeasuresTheRecordingWindowAtFullResolution) {
    DeviceFrame f({squareInstrument()});
    MainFrame& w = *f.frame;
    // A +-1 V square of 100 points a period at 1 us (10 kHz), 30 % high.
    const std::string path = f.dir.filePath("square.csv").toStdString();
    {
        std::ofstream out(path);
        out << "# 1 us/\n# 1000 mV/div\nn,t_us,CH1_mV\n";
        for (int i = 0; i < 20000; ++i)
            out << i << "," << i << "," << (i % 100 < 30 ? 1000 : -1000) << "\n";
    }
    std::string error;
    ASSERT_TRUE(w.loadPlaybackFile(path, &error)) << error;
    clickAt(&w, w.tabStrip().composite.center());
    ASSERT_EQ(w.activeId(), 0);
    QTest::keyClick(&w, Qt::Key_Down);
    QTest::keyClick(&w, Qt::Key_Down);
    ASSERT_EQ(w.composite().playback->window, 2400);
    ASSERT_LT(w.composite().channelModel(0).samples.size(), 2400u); // the plot's reduced view

    QMenu* menu = w.analysis().openMenu(w.activeChannelNames(), nullptr);
    ASSERT_NE(menu, nullptr);
    findAction(menu, "CH1/频率")->trigger();
    menu = w.analysis().openMenu(w.activeChannelNames(), nullptr);
    findAction(menu, "CH1/占空比")->trigger();
    const auto card = [&](const std::string& title) {
        const auto& cards = w.measureContent().cards;
        const auto it =
            std::find_if(cards.begin(), cards.end(), [&](const MeasureCard& c) { return c.title == title; });
        return it == cards.end() || it->lines.empty() ? std::string("(none)") : it->lines[0];
    };
    // No device frame needed: the recording is there to measure.
    EXPECT_EQ(card("CH1 频率"), "10.00 kHz");
    EXPECT_EQ(card("CH1 占空比"), "30.0 %");
    const MeasurementStats* stats = w.analysis().active()->statistics(0);
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ(stats->captures(), 1u);
    QTest::keyClick(&w, Qt::Key_Right);
    EXPECT_EQ(stats->captures(), 2u);
    EXPECT_EQ(card("CH1 频率"), "10.00 kHz");

    // The choice is the composite tab's own: a device tab does not show it.
    const int id = f.openFirst();
    ASSERT_GT(id, 0);
    EXPECT_EQ(card("CH1 频率"), "(none)");
}
