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
    EXPECT_NE(error.find("无法打开测量记录"), std::string::npos) << error;
    // Neither a SQLite file nor a broker: nothing to start.
    MeasurementLogger nowhere;
    config.dbPath.clear();
    EXPECT_FALSE(nowhere.start(config, &error));
    EXPECT_NE(error.find("没有可写入的地方"), std::string::npos) << error;
}

// With a frame source the logger measures only when a value is due: one fetch of the latest frame
// per tick that has a new one, whatever number came in between; the frequency meters alone see
// every frame. Frames from before the instrument was added do not count as its first.
TEST(MeasurementLogger, FetchesTheLatestFrameOnlyWhenAValueIsDue) {
    test::ScratchDir dir;
    MeasurementLogConfig config;
    std::string bad;
    ASSERT_TRUE(parseLogMeasurements("vppMv,frequencyHz", config.measurements, bad));
    config.everySeconds = 1; // two ticks without a frame make a gap
    config.dbPath = dir.file("log.db");
    MeasurementLogger logger;
    ASSERT_TRUE(logger.start(config));
    ASSERT_TRUE(logger.metersNeedEveryFrame());

    long long committed = 7;
    int fetches = 0;
    logger.addInstrument("a", "100", "Bench A",
                         {[&] { return committed; },
                          [&] {
                              ++fetches;
                              return frame();
                          }});
    std::vector<ChannelFrame> channels(2);
    for (std::size_t c = 0; c < 2; ++c) {
        const ChannelModel m = frame()[c];
        channels[c].name = m.name;
        channels[c].sampleIntervalUs = m.sampleIntervalUs;
        channels[c].samples = m.samples;
    }

    struct Tick {
        const char* what;
        int newFrames;
        int fetches;
        std::vector<std::string> rows; // channel/measurement, or "gap"
    };
    const Tick ticks[] = {
        {"nothing new since it was added: no values yet", 0, 0, {}},
        {"thirty frames: one fetch, the meter saw them all",
         30,
         1,
         {"CH1/vppMv", "CH1/frequencyHz", "CH2/vppMv"}},
        {"no new frame: the last values again, no fetch",
         0,
         1,
         {"CH1/vppMv", "CH1/frequencyHz", "CH2/vppMv"}},
        {"still none: a gap", 0, 1, {"gap"}},
        {"frames again: fetched again", 2, 2, {"CH1/vppMv", "CH1/frequencyHz", "CH2/vppMv"}},
    };
    std::int64_t utc = 1000;
    for (const Tick& t : ticks) {
        SCOPED_TRACE(t.what);
        for (int i = 0; i < t.newFrames; ++i) {
            ++committed;
            logger.meterFrame("a", channels);
        }
        bool ok = false;
        const auto rows = logger.tick(
            utc += 1000, [](const std::string&) { return true; }, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(fetches, t.fetches);
        std::vector<std::string> got;
        for (const auto& r : rows)
            got.push_back(r.value ? r.channel + "/" + r.measurement : "gap");
        EXPECT_EQ(got, t.rows);
        for (const auto& r : rows) {
            if (r.measurement == "frequencyHz") {
                EXPECT_NEAR(*r.value, 1000.0, 1.0); // a 100-sample period at 10 us
            }
        }
    }
}

} // namespace
} // namespace scope
