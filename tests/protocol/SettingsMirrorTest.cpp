// The settings mirror on its own: reports in, what changed out. No session, no threads.

#include "protocol/SettingsMirror.h"

#include <gtest/gtest.h>

using namespace scope;

namespace {

// Parses one message; a text that does not parse fails the test without stopping it and yields an
// empty Json, so the caller still gets a mirror to check.
Json report(const char* text) {
    auto parsed = parseMessage(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed ? *parsed : Json{};
}

// A mirror of a two-channel instrument whose channels are both shown.
SettingsMirror twoShownChannels() {
    SettingsMirror m;
    DeviceIdentity id;
    id.uniqueId = 77;
    id.channelCount = 2;
    // startWith resets every channel type to -1 (unknown); the two ChType 0 reports below then
    // mark both slots as shown.
    m.startWith(id, "示波器");
    m.applyReport(report(R"({"ChType":0,"M":4,"P":27,"S":0})"));
    m.applyReport(report(R"({"ChType":0,"M":4,"P":27,"S":1})"));
    return m;
}

} // namespace

TEST(SettingsMirror, ChannelsAreKnownOnceEveryTypeIsAndHiddenOnesAreNotShown) {
    SettingsMirror m;
    DeviceIdentity id;
    id.channelCount = 3;
    m.startWith(id, "");
    // Before any type report there is one -1 for each channel of the identity's count.
    EXPECT_EQ(m.channelTypes(), (std::vector<int>{-1, -1, -1}));
    auto e = m.applyReport(report(R"({"ChType":0,"M":4,"P":27,"S":0})"));
    EXPECT_TRUE(e.channelsChanged);
    // channelsKnown stays false while any type is still -1.
    EXPECT_FALSE(e.channelsKnown);
    EXPECT_EQ(m.shownChannelCount(), 0);
    m.applyReport(report(R"({"ChType":6,"M":4,"P":27,"S":1})"));
    e = m.applyReport(report(R"({"ChType":2,"M":4,"P":27,"S":2})"));
    EXPECT_TRUE(e.channelsKnown);
    // Types 0 and 2 count as shown and type 6 does not, so three known types give two shown
    // channels.
    EXPECT_EQ(m.shownChannelCount(), 2);
    // A type beyond the identity's count grows the list; that channel is unknown until reported.
    e = m.applyReport(report(R"({"ChType":1,"M":4,"P":27,"S":3})"));
    EXPECT_TRUE(e.channelsKnown);
    // Now 0, 2 and 1 are shown; type 6 at slot 1 is still hidden.
    EXPECT_EQ(m.shownChannelCount(), 3);
    EXPECT_EQ(m.channelTypes(), (std::vector<int>{0, 6, 2, 1}));
    // Malformed type reports change nothing.
    e = m.applyReport(report(R"({"ChType":-1,"M":4,"P":27,"S":0})"));
    EXPECT_FALSE(e.channelsChanged);
    // A type report without S names no slot, so it is ignored as well.
    e = m.applyReport(report(R"({"ChType":1,"M":4,"P":27})"));
    EXPECT_FALSE(e.channelsChanged);
}

TEST(SettingsMirror, RangesAndCalibrationSurviveARepeatedTypeButNotANewChannelCount) {
    SettingsMirror m = twoShownChannels();
    // VDIVV 2000 maps to range index 7 on shown channel 1, and the calibration report then marks
    // that channel calibrated.
    m.applyReport(report(R"({"M":4,"P":5,"S":1,"VDIVV":2000})"));
    m.applyReport(report(R"({"M":4,"P":36,"S":1,"VAcc":250,"Zero":2048})"));
    m.applyReport(report(R"({"ChType":0,"M":4,"P":27,"S":1})")); // the same type again
    EXPECT_EQ(m.rangeIndexOf(1), 7);
    EXPECT_TRUE(m.scaleOf(1).calibrated);
    m.applyReport(report(R"({"ChType":6,"M":4,"P":27,"S":1})")); // now one channel is shown
    EXPECT_EQ(m.shownChannelCount(), 1);
    // With a new shown count the mirror holds the default range, no calibration and no known
    // ranges.
    EXPECT_EQ(m.rangeIndexOf(0), DefaultRangeIndex);
    EXPECT_FALSE(m.scaleOf(0).calibrated);
    EXPECT_FALSE(m.rangesKnown());
}

// Each row runs on a fresh mirror: a bad C value or a string VDIVV is dropped silently, while a
// VDIVV outside the range table or an S past the shown channels counts one anomaly.
TEST(SettingsMirror, ReportsChangeWhatTheyNameAndCountAnomalies) {
    struct Row {
        const char* report;
        bool stateChanged;
        std::vector<std::size_t> rescaled;
        int anomalies;
    } rows[] = {
        {R"({"C":100,"M":4,"P":4})", true, {}, 0},
        {R"({"C":-5,"M":4,"P":4})", false, {}, 0},
        {R"({"M":4,"P":5,"S":0,"VDIVV":2000})", true, {0}, 0},
        {R"({"M":4,"P":5,"S":0,"VDIVV":3000})", false, {}, 1}, // not a range of the table
        {R"({"M":4,"P":5,"S":4,"VDIVV":2000})", false, {}, 1}, // no such channel
        {R"({"M":4,"P":5,"S":0,"VDIVV":"1000"})", false, {}, 0},
        {R"({"C":1,"M":4,"P":10})", true, {}, 0},
        {R"({"C":-1,"M":4,"P":10})", false, {}, 0},
        {R"({"M":4,"P":36,"S":1,"VAcc":250,"Zero":2048})", false, {1}, 0},
        {R"({"M":4,"P":36,"S":2,"VAcc":250})", false, {}, 0},
        {R"({"A":1,"B":1020300,"CHAMOUNT":5,"I":99,"M":4,"P":26})", false, {}, 0}, // nothing new
        {R"({"A":6,"B":-1,"I":99,"M":4,"P":26,"N":"新"})", true, {}, 0},
        {R"({"C":3,"M":4,"P":99})", false, {}, 0},
    };
    for (const auto& r : rows) {
        SettingsMirror m = twoShownChannels();
        DeviceIdentity before = m.identity();
        // Board 1 and version 1020300 make the P 26 row that carries exactly these values report
        // nothing new; since startWith resets the channel types, both are reported again below.
        before.board = 1;
        before.version = 1020300;
        m.startWith(before, "");
        m.applyReport(report(R"({"ChType":0,"M":4,"P":27,"S":0})"));
        m.applyReport(report(R"({"ChType":0,"M":4,"P":27,"S":1})"));
        const auto e = m.applyReport(report(r.report));
        EXPECT_EQ(e.stateChanged, r.stateChanged) << r.report;
        EXPECT_EQ(e.rescaled, r.rescaled) << r.report;
        EXPECT_EQ(m.anomalyCount(), r.anomalies) << r.report;
    }
    // What the reports left behind.
    SettingsMirror m = twoShownChannels();
    // C 100 under P 4 reads as 1.0 µs (C 2000 gives 20.0 later), and C under P 10 becomes the run
    // state.
    m.applyReport(report(R"({"C":100,"M":4,"P":4})"));
    m.applyReport(report(R"({"C":1,"M":4,"P":10})"));
    m.applyReport(report(R"({"A":6,"B":-1,"I":99,"M":4,"P":26,"N":"新"})"));
    EXPECT_DOUBLE_EQ(m.sampleIntervalUs(), 1.0);
    EXPECT_EQ(m.deviceRunState(), 1);
    // The P 26 report replaced board and name, while the channel count keeps the handshake's 2.
    EXPECT_EQ(m.identity().board, 6);
    EXPECT_EQ(m.identity().uniqueId, 77) << "the unique number stays the handshake's";
    EXPECT_EQ(m.identity().channelCount, 2);
    EXPECT_EQ(m.name(), "新");
}

TEST(SettingsMirror, ScaleFollowsCalibrationAndRangeAndToolsWaitForBoth) {
    SettingsMirror m = twoShownChannels();
    EXPECT_FALSE(m.scaleOf(0).calibrated);
    // A channel index past the shown channels reads as uncalibrated rather than failing.
    EXPECT_FALSE(m.scaleOf(5).calibrated);
    m.applyReport(report(R"({"M":4,"P":36,"S":0,"VAcc":250,"Zero":2048})"));
    m.applyReport(report(R"({"M":4,"P":5,"S":0,"VDIVV":2000})"));
    auto s = m.scaleOf(0);
    EXPECT_TRUE(s.calibrated);
    EXPECT_EQ(s.rangeIndex, 7);
    EXPECT_DOUBLE_EQ(s.scale, 2.5 * 50 / 2000); // VAcc/100 volts of full scale, 50 units a division
    EXPECT_DOUBLE_EQ(s.zero, 2048);
    // Only channel 0 has both reports, so neither calibration nor ranges are known for all shown
    // channels yet.
    EXPECT_FALSE(m.calibrationKnown());
    EXPECT_FALSE(m.rangesKnown());
    // A calibration report without Zero still completes calibration for channel 1, while its range
    // is still missing.
    m.applyReport(report(R"({"M":4,"P":36,"S":1,"VAcc":100})"));
    EXPECT_TRUE(m.calibrationKnown());
    EXPECT_FALSE(m.rangesKnown());
    m.applyReport(report(R"({"M":4,"P":5,"S":1,"VDIVV":1000})"));
    EXPECT_TRUE(m.rangesKnown());
}

// A reconnected instrument may have powered up at other settings: its ranges and interval are
// not known again until it reports them, though the last values stay readable meanwhile.
TEST(SettingsMirror, ANewHandshakeForgetsWhatWasReported) {
    SettingsMirror m = twoShownChannels();
    m.applyReport(report(R"({"M":4,"P":5,"S":0,"VDIVV":2000})"));
    m.applyReport(report(R"({"M":4,"P":5,"S":1,"VDIVV":1000})"));
    m.applyReport(report(R"({"M":4,"P":4,"C":2000})"));
    ASSERT_TRUE(m.rangesKnown());
    ASSERT_DOUBLE_EQ(m.sampleIntervalUs(), 20.0);
    // Restarting with the same identity clears rangesKnown and the interval but keeps the last
    // range index readable, 7 here from VDIVV 2000.
    m.startWith(m.identity(), "");
    EXPECT_FALSE(m.rangesKnown());
    EXPECT_DOUBLE_EQ(m.sampleIntervalUs(), 0.0);
    EXPECT_EQ(m.rangeIndexOf(0), 7);
    m.applyReport(report(R"({"M":4,"P":5,"S":0,"VDIVV":1000})"));
    m.applyReport(report(R"({"M":4,"P":5,"S":1,"VDIVV":1000})"));
    EXPECT_TRUE(m.rangesKnown());
    // VDIVV 1000 maps to index 6, one below the 7 of 2000.
    EXPECT_EQ(m.rangeIndexOf(0), 6);
}
