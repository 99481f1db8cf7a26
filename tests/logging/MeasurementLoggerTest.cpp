#include "logging/MeasurementLogger.h"

#include "support/ScratchDir.h"

#include <gtest/gtest.h>

namespace scope {
namespace {

// Two channels: CH1 a 2000 mV peak-to-peak square wave, CH2 a flat 300 mV.
std::vector<ChannelModel> frame() {
    std::vector<ChannelModel> channels(2);
    for (int c = 0; c < 2; ++c) {
        ChannelModel& ch = channels[static_cast<std::size_t>(c)];
        ch.name = c == 0 ? "CH1" : "CH2";
        ch.sampleIntervalUs = 10;
        ch.millivoltsPerDiv = 1000;
        for (int i = 0; i < 600; ++i)
            ch.samples.push_back(static_cast<std::int16_t>(c == 0 ? (i % 100 < 50 ? -50 : 50) : -15));
    }
    return channels;
}

TEST(MeasurementLogger, LogsTheChosenChannelsOfEveryInstrumentIntoTheStore) {
    test::ScratchDir dir;
    MeasurementLogConfig config;
    std::string bad;
    ASSERT_TRUE(parseLogMeasurements("vppMv,meanMv", config.measurements, bad));
    config.channels = {"CH2"};
    config.everySeconds = 1;
    config.dbPath = dir.file("log.db");
    MeasurementLogger logger;
    std::string error;
    ASSERT_TRUE(logger.start(config, &error)) << error;
    logger.addInstrument("a", "100", "Bench A");
    logger.addInstrument("b", "200", "Bench B");
    logger.frame("a", frame());
    logger.frame("b", frame());
    logger.frame("nobody", frame()); // not registered: ignored
    bool ok = false;
    const auto rows = logger.tick(
        5000, [](const std::string& key) { return key == "a"; }, &ok);
    ASSERT_TRUE(ok);
    // A: CH2 only, both measurements; B offline: one gap.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].instrumentId, "100");
    EXPECT_EQ(rows[0].channel, "CH2");
    EXPECT_EQ(rows[0].measurement, "vppMv");
    EXPECT_NEAR(*rows[1].value, 300.0, 1.0);
    EXPECT_EQ(rows[2].instrumentId, "200");
    EXPECT_FALSE(rows[2].value.has_value());

    // Committed at the tick: another reader sees it all.
    MeasurementStore reader;
    ASSERT_TRUE(reader.open(config.dbPath));
    EXPECT_EQ(reader.range(0, INT64_MAX), rows);

    MeasurementLogger broken;
    config.dbPath = dir.file("no/such/folder/log.db");
    EXPECT_FALSE(broken.start(config, &error));
    EXPECT_NE(error.find("cannot open the log"), std::string::npos) << error;
}

} // namespace
} // namespace scope
