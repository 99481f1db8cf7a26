#include "analysis/CompositeAnalysis.h"

#include <gtest/gtest.h>

namespace scope {
namespace {

// A recording of a +-1 V square (1000 mV/div, 50 units a division) with a period of 100
// samples of 10 us: 1 kHz. Its shown window starts at `offset`.
std::unique_ptr<PlaybackChannel> squareRecording(int points, int window, int offset = 0) {
    auto p = std::make_unique<PlaybackChannel>();
    p->fileName = "square.csv";
    p->columnName = "CH1";
    p->intervalUs = 10;
    p->millivoltsPerDiv = 1000;
    for (int i = 0; i < points; ++i)
        p->samples.push_back(static_cast<std::int16_t>(i % 100 < 50 ? -50 : 50));
    p->window = window;
    p->offset = offset;
    return p;
}

AnalysisSettings measuring(int channel, std::initializer_list<Quantity> qs) {
    AnalysisSettings s;
    for (Quantity q : qs)
        s.toggle(channel, q);
    return s;
}

// A window longer than the plot shows is decimated for drawing; the analysis takes every sample.
TEST(CompositeAnalysis, TheRecordingWindowIsMeasuredAtFullResolution) {
    CompositeDevice c;
    c.playback = squareRecording(20000, 6000, 500);
    ASSERT_LT(c.channelModel(0).samples.size(), 6000u); // what the plot draws
    const CompositeInputs in = compositeInputs(c);
    ASSERT_EQ(in.names, std::vector<std::string>{"CH1"});
    ASSERT_EQ(in.inputs.size(), 1u);
    EXPECT_EQ(in.inputs[0].samples.size(), 6000u);
    EXPECT_EQ(in.inputs[0].samples.data(), c.playback->samples.data() + 500); // a view, not a copy
    EXPECT_FALSE(in.inputs[0].summary);

    TabAnalysis a;
    a.setSettings(measuring(0, {Quantity::Frequency, Quantity::Duty}));
    ASSERT_TRUE(a.onInputs(in.inputs));
    const auto cards = a.cards(in.names);
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].title, "CH1 频率");
    EXPECT_EQ(cards[0].lines, std::vector<std::string>{"1.00 kHz"});
    EXPECT_EQ(cards[1].lines, std::vector<std::string>{"50.0 %"});
}

// Beyond the bound the measurements run on a min/max summary and say so; the spectrum still
// gets every sample of the window.
TEST(CompositeAnalysis, ALongWindowIsMeasuredOnItsSummaryAndSaysSo) {
    CompositeDevice c;
    c.playback = squareRecording(20000, 8000);
    const CompositeInputs in = compositeInputs(c, 2000);
    ASSERT_EQ(in.inputs.size(), 1u);
    EXPECT_TRUE(in.inputs[0].summary);
    EXPECT_LE(in.inputs[0].samples.size(), 2000u);
    EXPECT_EQ(in.inputs[0].raw.size(), 8000u);

    TabAnalysis a;
    AnalysisSettings s = measuring(0, {Quantity::PeakToPeak});
    s.statsShown = true;
    s.plot = PlotMode::Spectrum;
    a.setSettings(s);
    a.onInputs(in.inputs);
    const auto cards = a.cards(in.names);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].title, std::string("CH1 峰峰值") + SummaryMark);
    EXPECT_EQ(cards[0].lines, std::vector<std::string>{"2.00 V"}); // extremes survive the summary
    EXPECT_EQ(a.statsRows(in.names).at(0).label, std::string("CH1 峰峰值") + SummaryMark);
    EXPECT_EQ(a.spectrum().bins(), 8000u / 2 + 1);
    EXPECT_NEAR(a.spectrum().peaks.at(0).frequencyHz, 1000, 1e-6);

    // Within the bound again: no mark.
    c.playback->window = 1000;
    a.onInputs(compositeInputs(c, 2000).inputs);
    EXPECT_EQ(a.cards(in.names).at(0).title, "CH1 峰峰值");
}

// Device frames update the composite too; an unchanged recording window is not counted again.
TEST(CompositeAnalysis, StatisticsCountEachWindowOnce) {
    CompositeDevice c;
    c.playback = squareRecording(20000, 1000);
    TabAnalysis a;
    AnalysisSettings s = measuring(0, {Quantity::Frequency});
    s.plot = PlotMode::Spectrum;
    a.setSettings(s);
    EXPECT_TRUE(a.onInputs(compositeInputs(c).inputs));
    EXPECT_FALSE(a.onInputs(compositeInputs(c).inputs));
    EXPECT_EQ(a.statistics(0)->captures(), 1u);
    c.playback->scrollBy(100);
    EXPECT_TRUE(a.onInputs(compositeInputs(c).inputs));
    EXPECT_EQ(a.statistics(0)->captures(), 2u);
    // A changed spectrum setting recomputes the spectrum of the same window.
    s.spectrum.window = WindowKind::FlatTop;
    a.setSettings(s);
    EXPECT_TRUE(a.onInputs(compositeInputs(c).inputs));
    EXPECT_EQ(a.statistics(0)->captures(), 2u);
}

TEST(CompositeAnalysis, MathChannelsAreMeasuredFromTheirSources) {
    CompositeDevice c;
    c.playback = squareRecording(20000, 6000);
    // Device 1 shows one channel: a +-1 V square of 20 samples a period at 1 us, 500 mV/div.
    ChannelModel device;
    device.name = "CH1";
    device.millivoltsPerDiv = 500;
    device.sampleIntervalUs = 1;
    device.rangeIndex = 5;
    for (int i = 0; i < 600; ++i)
        device.samples.push_back(static_cast<std::int16_t>(i % 20 < 10 ? -100 : 100));
    c.resolver = [&](const SynthSource& s, ChannelModel* out) {
        if (s.device == 0) {
            *out = c.playback->toChannelModel();
            return true;
        }
        if (s.device != 1 || s.channel != 0)
            return false;
        *out = device;
        return true;
    };
    c.addMath({MathOp::Add, {1, 0}, {1, 0}});      // the device channel twice
    c.addMath({MathOp::Subtract, {0, 0}, {1, 0}}); // the recording minus the device channel
    const CompositeInputs in = compositeInputs(c);
    ASSERT_EQ(in.names, (std::vector<std::string>{"CH1", "合成1", "合成2"}));
    ASSERT_EQ(in.inputs.size(), 3u);
    EXPECT_EQ(in.inputs[1].revision, 0u); // follows the device: new every time
    // The recording's operand at full resolution: as long as its window.
    EXPECT_EQ(in.inputs[2].samples.size(), 6000u);

    TabAnalysis a;
    AnalysisSettings s = measuring(1, {Quantity::PeakToPeak, Quantity::Frequency});
    s.toggle(2, Quantity::Max);
    a.setSettings(s);
    a.onInputs(in.inputs);
    const auto cards = a.cards(in.names);
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(cards[0].title, "合成1 峰峰值");
    EXPECT_EQ(cards[0].lines, std::vector<std::string>{"4.00 V"});
    EXPECT_EQ(cards[1].lines, std::vector<std::string>{"50.00 kHz"});
    // +1 V of the recording minus -1 V of the device where both are at their extremes.
    EXPECT_EQ(cards[2].title, "合成2 最大值");
    EXPECT_EQ(cards[2].lines, std::vector<std::string>{"2.00 V"});
}

} // namespace
} // namespace scope
