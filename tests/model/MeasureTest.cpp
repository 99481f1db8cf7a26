#include "model/Measure.h"

#include <gtest/gtest.h>

namespace scope {
namespace {

// halfPeriod samples at -100 (high), then halfPeriod at +100 (low), repeating.
std::vector<std::int16_t> square(int count, int halfPeriod) {
    std::vector<std::int16_t> s(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        s[static_cast<std::size_t>(i)] = (i / halfPeriod) % 2 == 0 ? -100 : 100;
    return s;
}

TEST(PulseMeter, FourthWholePeriodGivesTheFirstOutput) {
    PulseMeter m;
    m.update(square(90, 10), 1.0); // the fourth period ends at sample 90
    EXPECT_FALSE(m.valid);
    PulseMeter n;
    n.update(square(91, 10), 1.0);
    ASSERT_TRUE(n.valid);
    EXPECT_DOUBLE_EQ(n.duty, 50.0);
    EXPECT_DOUBLE_EQ(n.frequency, 50000.0);
}

TEST(PulseMeter, LaterOutputsAreSmoothed) {
    PulseMeter m;
    m.update(square(91, 10), 1.0);
    ASSERT_TRUE(m.valid);
    m.update(square(46, 5), 1.0); // four 10-sample periods: 100 kHz
    EXPECT_DOUBLE_EQ(m.frequency, 0.08 * 100000 + 0.92 * 50000);
    EXPECT_NEAR(m.duty, 50.0, 1e-9);
    EXPECT_DOUBLE_EQ(m.smoothedFrequency, m.frequency);
}

TEST(PulseMeter, PeriodsCarryOverBetweenFrames) {
    PulseMeter m;
    m.update(square(51, 10), 1.0); // two periods
    EXPECT_FALSE(m.valid);
    m.update(square(51, 10), 1.0); // the first edge after a frame start opens no period; two more
    ASSERT_TRUE(m.valid);
    EXPECT_DOUBLE_EQ(m.frequency, 50000.0);
}

TEST(PulseMeter, UnequalDutyIsTruncatedToHundredths) {
    // 7 high, 14 low: 33.333... % -> 33.33
    std::vector<std::int16_t> s;
    for (int p = 0; p < 6; ++p) {
        s.insert(s.end(), 7, -100);
        s.insert(s.end(), 14, 100);
    }
    PulseMeter m;
    m.update(s, 2.0);
    ASSERT_TRUE(m.valid);
    EXPECT_DOUBLE_EQ(m.duty, 33.33);
    EXPECT_DOUBLE_EQ(m.frequency, 4 * 1e6 / (84 * 2.0));
}

TEST(PulseMeter, NoOutputWithoutASwingOrATimeStep) {
    struct Case {
        const char* what;
        std::vector<std::int16_t> samples;
        double dt;
    };
    std::vector<std::int16_t> tiny;
    for (int i = 0; i < 600; ++i)
        tiny.push_back(static_cast<std::int16_t>(i % 20 < 10 ? 1 : -1)); // swing of 2 units
    const Case cases[] = {
        {"constant", std::vector<std::int16_t>(600, -80), 1.0},
        {"swing under 3", tiny, 1.0},
        {"dt 0", square(600, 10), 0.0},
        {"empty", {}, 1.0},
    };
    for (const auto& c : cases) {
        PulseMeter m;
        m.update(c.samples, c.dt);
        EXPECT_FALSE(m.valid) << c.what;
    }
}

TEST(LevelStats, PeakToPeakAndAverage) {
    auto s = levelStats({-50, 50}, 1000);
    ASSERT_TRUE(s.valid);
    EXPECT_DOUBLE_EQ(s.peakToPeak, 2000);
    EXPECT_DOUBLE_EQ(s.average, 0);
    s = levelStats({-10, -20, -30}, 500); // +100, +200, +300 mV
    EXPECT_DOUBLE_EQ(s.peakToPeak, 200);
    EXPECT_DOUBLE_EQ(s.average, 200);
    EXPECT_FALSE(levelStats({}, 1000).valid);
    EXPECT_FALSE(levelStats({1, 2}, 0).valid);
}

std::vector<std::string> lines(const std::vector<MeasureCard>& cards) {
    std::vector<std::string> out;
    for (const auto& c : cards)
        out.push_back(c.title + "=" + (c.lines.empty() ? "" : c.lines[0]));
    return out;
}

TEST(CursorCards, VoltageCursorsReadAgainstTheChannelZeroLine) {
    ChannelModel ch;
    ch.name = "CH1";
    ch.zeroPosition = 200;
    const auto cards = cursorCards({ch}, 2, 0, 0, 150, 250, 500, 0);
    EXPECT_EQ(lines(cards),
              (std::vector<std::string>{"CH1 光标A=500 mV", "CH1 光标B=-500 mV", "ΔV=1.00 V"}));
    EXPECT_EQ(cards[0].color, CursorAColor);
    EXPECT_EQ(cards[1].color, CursorBColor);
    EXPECT_FALSE(cards[2].measurement);

    EXPECT_EQ(lines(cursorCards({ch}, 2, 0, 0, 150, 250, 500, 3)),
              (std::vector<std::string>{"光标A=--", "光标B=--", "ΔV=--"}));
    EXPECT_TRUE(cursorCards({ch}, 0, 1, 2, 150, 250, 500, 0).empty());
}

TEST(CursorCards, TimeCursors) {
    const double a = cursorTimeUs(3333, 600, 1.0);
    const double b = cursorTimeUs(6666, 600, 1.0);
    EXPECT_DOUBLE_EQ(a, 199.98);
    EXPECT_DOUBLE_EQ(b, 399.96);
    EXPECT_EQ(lines(cursorCards({}, 1, a, b, 0, 0, 1000, -1)),
              (std::vector<std::string>{"光标A=199.98 µs", "光标B=399.96 µs", "ΔT=199.98 µs", "1/ΔT=5.0005 kHz"}));
    EXPECT_EQ(lines(cursorCards({}, 1, 0, 2000, 0, 0, 1000, -1))[3], "1/ΔT=500 Hz");

    const double z = cursorTimeUs(3333, 600, 0);
    EXPECT_EQ(z, 0);
    EXPECT_EQ(lines(cursorCards({}, 1, z, z, 0, 0, 1000, -1)),
              (std::vector<std::string>{"光标A=--", "光标B=--", "ΔT=--", "1/ΔT=--"}));
}

TEST(CompositeFrequency, OneFrameOfFourPeriods) {
    ChannelModel ch;
    ch.samples = square(600, 10);
    ch.recordLength = 600;
    ch.sampleIntervalUs = 2.0;
    const auto m = compositeFrequency(ch);
    ASSERT_TRUE(m.valid);
    EXPECT_NEAR(m.frequency, 25000.0, 1e-6); // one signal, so every output agrees
    ch.sampleIntervalUs = 0;
    EXPECT_FALSE(compositeFrequency(ch).valid);
}

} // namespace
} // namespace scope
