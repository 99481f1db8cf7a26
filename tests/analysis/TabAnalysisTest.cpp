#include "analysis/TabAnalysis.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>

namespace scope {
namespace {

// A shown channel at 1000 mV/div holding a +-1 V square of 100 samples a period, plus noise.
ChannelModel squareChannel(const std::string& name, unsigned seed, int noise = 0, int level = 50) {
    ChannelModel m;
    m.name = name;
    m.millivoltsPerDiv = 1000;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> jitter(-noise, noise);
    for (int i = 0; i < 600; ++i)
        m.samples.push_back(static_cast<std::int16_t>((i % 100 < 50 ? -level : level) + jitter(rng)));
    return m;
}

TEST(AnalysisSettings, ProfileTextRoundTripsAndToleratesDamage) {
    AnalysisSettings s;
    s.shown = {{0, Quantity::Frequency}, {1, Quantity::Rise}};
    s.statsShown = true;
    s.plot = PlotMode::Split;
    s.spectrumChannel = 1;
    s.spectrum = {WindowKind::FlatTop, SpectrumScale::LinearVolts, SpectrumAveraging::Rms, 32};
    s.averageFrames = 16;
    const std::string text = analysisSettingsText(s);
    EXPECT_EQ(text, "m=0:frequencyHz,1:riseUs;s=1;p=split;c=1;w=flattop;l=v;a=rms:32;n=16");
    EXPECT_EQ(analysisSettingsFromText(text), s);
    // Empty or damaged text reads as the defaults, part by part.
    EXPECT_EQ(analysisSettingsFromText(""), AnalysisSettings{});
    const AnalysisSettings d =
        analysisSettingsFromText("m=0:nope,x:riseUs,2:vppMv,2:vppMv;p=sideways;w=kaiser;n=9999;zz");
    ASSERT_EQ(d.shown.size(), 1u);
    EXPECT_EQ(d.shown[0], (std::pair{2, Quantity::PeakToPeak}));
    EXPECT_EQ(d.plot, PlotMode::Time);
    EXPECT_EQ(d.spectrum.window, WindowKind::Hann);
    EXPECT_EQ(d.averageFrames, FrameAverager::MaxFrames);
}

TEST(TabAnalysis, OffByDefaultThenCardsStatisticsAndSpectrum) {
    TabAnalysis a;
    const std::vector<ChannelModel> frame{squareChannel("CH1", 1), squareChannel("CH2", 2)};
    const std::vector<std::string> names{"CH1", "CH2"};
    EXPECT_FALSE(a.onFrame(frame, {6, 6}, 10.0));
    EXPECT_TRUE(a.cards(names).empty());
    EXPECT_TRUE(a.spectrum().empty());

    AnalysisSettings s;
    s.toggle(1, Quantity::Frequency);
    s.toggle(0, Quantity::PeakToPeak);
    a.setSettings(s);
    // Chosen but not measured yet: the cards say so.
    ASSERT_EQ(a.cards(names).size(), 2u);
    EXPECT_EQ(a.cards(names)[0].lines, std::vector<std::string>{"--"});
    EXPECT_TRUE(a.onFrame(frame, {6, 6}, 10.0));
    EXPECT_TRUE(a.onFrame(frame, {6, 6}, 10.0));
    const auto cards = a.cards(names);
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].title, "CH2 频率");
    EXPECT_EQ(cards[0].lines, std::vector<std::string>{"1.00 kHz"});
    EXPECT_EQ(cards[1].title, "CH1 峰峰值");
    EXPECT_EQ(cards[1].lines, std::vector<std::string>{"2.00 V"});
    EXPECT_TRUE(cards[0].measurement);
    auto rows = a.statsRows(names);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].count, "2");
    // Another range on CH2 starts its statistics over; CH1's go on.
    a.onFrame(frame, {6, 7}, 10.0);
    rows = a.statsRows(names);
    EXPECT_EQ(rows[0].count, "1");
    EXPECT_EQ(rows[1].count, "3");
    a.resetStatistics();
    EXPECT_EQ(a.statsRows(names)[1].count, "0");
    // A channel the device no longer shows gets no card.
    EXPECT_EQ(a.cards({"CH1"}).size(), 1u);

    EXPECT_TRUE(a.spectrum().empty()); // the spectrum only while it is shown
    s.plot = PlotMode::Spectrum;
    s.spectrumChannel = 1;
    a.setSettings(s);
    a.onFrame(frame, {6, 6}, 10.0);
    ASSERT_FALSE(a.spectrum().empty());
    EXPECT_NEAR(a.spectrum().peaks.at(0).frequencyHz, 1000, 1e-6);
}

TEST(TabAnalysis, AveragingFeedsTheMeasurements) {
    TabAnalysis plain, averaged;
    AnalysisSettings s;
    s.toggle(0, Quantity::AcRms);
    plain.setSettings(s);
    s.averageFrames = 16;
    averaged.setSettings(s);
    for (unsigned i = 0; i < 16; ++i) {
        const std::vector<ChannelModel> frame{squareChannel("CH1", i, 10, 0)}; // noise alone
        plain.onFrame(frame, {6}, 10.0);
        averaged.onFrame(frame, {6}, 10.0);
    }
    ASSERT_NE(averaged.averaged(0), nullptr);
    EXPECT_EQ(plain.averaged(0), nullptr);
    // Uniform noise of +-10 units has a sigma of 6 units (121 mV); the mean of 16 frames keeps a
    // quarter of it, plus the rounding of the mean to whole units (0.29 units).
    const double noisy = (*plain.statistics(0))[Quantity::AcRms].last.value();
    const double smooth = (*averaged.statistics(0))[Quantity::AcRms].last.value();
    EXPECT_NEAR(noisy, 0.121, 0.012);
    EXPECT_NEAR(smooth, std::hypot(0.121 / 4, 0.0058), 0.005);
}

} // namespace
} // namespace scope

namespace scope {
namespace {

ChannelModel flatChannel(int units) {
    ChannelModel m;
    m.name = "CH1";
    m.millivoltsPerDiv = 1000;
    m.samples.assign(100, static_cast<std::int16_t>(units));
    return m;
}

// The shown trace of every channel is the average while averaging is on; frames of another range
// or timebase start it over.
TEST(TabAnalysis, AveragesEveryChannelAndRestartsOnSettingChanges) {
    TabAnalysis a;
    AnalysisSettings s;
    s.averageFrames = 4;
    a.setSettings(s);
    a.onFrame({flatChannel(10), flatChannel(-4)}, {6, 6}, 1.0);
    a.onFrame({flatChannel(30), flatChannel(-8)}, {6, 6}, 1.0);
    ASSERT_NE(a.averaged(0), nullptr);
    ASSERT_NE(a.averaged(1), nullptr); // not measured, still averaged
    EXPECT_EQ(a.averaged(0)->front(), 20);
    EXPECT_EQ(a.averaged(1)->front(), -6);
    a.onFrame({flatChannel(50), flatChannel(-8)}, {7, 6}, 1.0); // CH1's range changed
    EXPECT_EQ(a.averaged(0)->front(), 50);
    EXPECT_EQ(a.averaged(1)->front(), -7);
    a.onFrame({flatChannel(0), flatChannel(0)}, {7, 6}, 2.0); // the timebase changed
    EXPECT_EQ(a.averaged(0)->front(), 0);
    EXPECT_EQ(a.averaged(1)->front(), 0);
    s.averageFrames = 0;
    a.setSettings(s);
    EXPECT_EQ(a.averaged(0), nullptr);
}

} // namespace
} // namespace scope
