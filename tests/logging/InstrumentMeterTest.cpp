#include "logging/InstrumentMeter.h"

#include "analysis/Measurements.h"

#include <gtest/gtest.h>
#include <map>

namespace scope {
namespace {

// A 1 kHz square wave with 30 % duty at 10 us per point, ±1000 mV on a 1000 mV/div channel,
// continuous across frames of 600 points.
std::vector<ChannelModel> squareFrame(int frame) {
    ChannelModel ch;
    ch.name = "CH1";
    ch.sampleIntervalUs = 10;
    ch.millivoltsPerDiv = 1000;
    for (int i = 0; i < 600; ++i) {
        const int t = (frame * 600 + i) % 100;
        ch.samples.push_back(static_cast<std::int16_t>(t < 30 ? -50 : 50)); // screen units grow downward
    }
    return {ch};
}

TEST(LogMeasurements, NamesParseOnceEachAndUnknownOnesAreNamed) {
    std::vector<LogMeasurement> chosen;
    std::string bad;
    ASSERT_TRUE(parseLogMeasurements("vppMv,frequencyHz,vppMv", chosen, bad));
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_STREQ(chosen[0].name, "vppMv");
    EXPECT_STREQ(chosen[1].unit, "Hz");
    for (const char* text : {"vppMv,kelvin", "", "frequencyHz,", "FrequencyHz"}) {
        EXPECT_FALSE(parseLogMeasurements(text, chosen, bad)) << text;
    }
    EXPECT_FALSE(parseLogMeasurements("vppMv,kelvin", chosen, bad));
    EXPECT_EQ(bad, "kelvin");

    // The whole measurement set, each name with the unit its suffix names.
    const auto& all = logMeasurements();
    ASSERT_EQ(all.size(), QuantityCount);
    const std::pair<const char*, const char*> units[] = {{"periodUs", "us"},
                                                         {"riseUs", "us"},
                                                         {"overshootPercent", "%"},
                                                         {"acRmsMv", "mV"},
                                                         {"frequencyHz", "Hz"}};
    for (const auto& [name, unit] : units) {
        ASSERT_TRUE(parseLogMeasurements(name, chosen, bad)) << name;
        EXPECT_STREQ(chosen[0].unit, unit) << name;
    }
}

TEST(InstrumentMeter, TheRestOfTheSetIsMeasuredOnTheLastFrame) {
    InstrumentMeter meter("A", "Bench");
    std::vector<LogMeasurement> chosen;
    std::string bad;
    ASSERT_TRUE(parseLogMeasurements("periodUs,positiveWidthUs,amplitudeMv,rmsMv", chosen, bad));
    meter.frame(squareFrame(0));
    const auto rows = meter.tick(chosen, true, 7);
    std::map<std::string, double> got;
    for (const auto& r : rows)
        got[r.measurement] = *r.value;
    EXPECT_NEAR(got["periodUs"], 1000.0, 1.0);
    EXPECT_NEAR(got["positiveWidthUs"], 300.0, 10.0);
    EXPECT_NEAR(got["amplitudeMv"], 2000.0, 1.0);
    EXPECT_NEAR(got["rmsMv"], 1000.0, 1.0);
    EXPECT_EQ(rows.size(), 4u);
}

TEST(InstrumentMeter, LogsTheChosenMeasurementsAndOneGapPerOutage) {
    InstrumentMeter meter("lan:127.0.0.2", "Bench");
    std::vector<LogMeasurement> all;
    std::string bad;
    ASSERT_TRUE(parseLogMeasurements("frequencyHz,dutyPercent,vppMv,meanMv", all, bad));
    for (int f = 0; f < 20; ++f)
        meter.frame(squareFrame(f));
    auto rows = meter.tick(all, true, 1000);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].measurement, "frequencyHz");
    EXPECT_NEAR(*rows[0].value, 1000.0, 1.0);
    EXPECT_EQ(rows[1].unit, "%");
    EXPECT_NEAR(*rows[1].value, 30.0, 0.5);
    EXPECT_NEAR(*rows[2].value, 2000.0, 1.0);
    EXPECT_NEAR(*rows[3].value, -400.0, 1.0); // 30 % at +1000 mV, 70 % at -1000 mV
    for (const auto& r : rows) {
        EXPECT_EQ(r.instrumentId, "lan:127.0.0.2");
        EXPECT_EQ(r.channel, "CH1");
        EXPECT_EQ(r.utcMs, 1000);
    }

    // No frame since the last tick: a gap, not the old values again; then nothing more.
    rows = meter.tick(all, true, 2000);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].value.has_value());
    EXPECT_TRUE(rows[0].channel.empty());
    EXPECT_TRUE(meter.tick(all, false, 3000).empty());
    // Back: values again, and a later outage gives a new gap row.
    meter.frame(squareFrame(20));
    EXPECT_EQ(meter.tick(all, true, 4000).size(), 4u);
    meter.frame(squareFrame(21));
    rows = meter.tick(all, false, 5000);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].utcMs, 5000);
    EXPECT_FALSE(rows[0].value.has_value());
}

TEST(InstrumentMeter, TicksFasterThanFramesRepeatTheLastFrameUntilItIsStale) {
    InstrumentMeter meter("A", "Bench");
    std::vector<LogMeasurement> vpp;
    std::string bad;
    ASSERT_TRUE(parseLogMeasurements("vppMv", vpp, bad));
    meter.frame(squareFrame(0));
    for (int t = 0; t < 3; ++t) { // the frame and two ticks without one: values
        const auto rows = meter.tick(vpp, true, t, 3);
        ASSERT_EQ(rows.size(), 1u) << t;
        EXPECT_TRUE(rows[0].value.has_value()) << t;
    }
    const auto rows = meter.tick(vpp, true, 3, 3); // the third without one: a gap
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].value.has_value());
}

TEST(InstrumentMeter, FramesWithoutAChannelAreAGapUntilTheChannelsCome) {
    InstrumentMeter meter("B", "Bench");
    std::vector<LogMeasurement> vpp;
    std::string bad;
    ASSERT_TRUE(parseLogMeasurements("vppMv", vpp, bad));
    // Connected and sending frames, but its channel list never came: one gap, then nothing.
    meter.latest({});
    auto rows = meter.tick(vpp, true, 1, 3);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].value.has_value());
    EXPECT_EQ(rows[0].instrumentId, "B");
    meter.latest({});
    EXPECT_TRUE(meter.tick(vpp, true, 2, 3).empty());
    // The channels arrive: values from the next tick on.
    meter.latest(squareFrame(0));
    rows = meter.tick(vpp, true, 3, 3);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].value.has_value());
}

} // namespace
} // namespace scope
