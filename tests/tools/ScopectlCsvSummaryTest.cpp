/*
 * Runs the scopectl csv-summary command as a separate program and checks its JSON output and its
 * exit codes. The first test writes a one-channel recording with CsvRecorder, split into parts. It
 * then runs the command twice against the same cache folder, so the second run must report a
 * cached summary, and both runs must give the same channel, scale, point and part counts. The
 * second test checks the help text and a table of bad inputs, each with its exit code, its exact
 * error line and an empty standard output.
 */
#include "RunScopectl.h"
#include "record/CsvRecorder.h"
#include "support/ScratchDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace scope {
namespace {

// A recording past the playback's 2,000,000-point limit, split into parts, played back whole.
TEST(ScopectlCsvSummary, PlaysBackARecordingBeyondTheLoadLimitAndCachesItsSummary) {
    test::ScratchDir dir;
    const std::string path = dir.file("long.csv");
    CsvRecorder rec;
    // Splitting at this size is expected to give more than one part for the 2,400,000 points
    // written below, and the ASSERT_GE after close checks that it did.
    rec.splitEvery(30'000'000);
    // The header's channel name CH1 and its 500 are what the summary must report back as channel
    // and mvPerDiv.
    ASSERT_TRUE(rec.open(path, csvHeaderLines("S", 1, 10.0, "CH1", 500), {"CH1_mV"}, 10.0));
    ChannelModel frame;
    // One frame of 6000 samples is a sawtooth from -100 to 99 that repeats every 200 samples; 400
    // such frames give the 2,400,000 points.
    for (int i = 0; i < 6000; ++i)
        frame.samples.push_back(static_cast<std::int16_t>(i % 200 - 100));
    for (int f = 0; f < 400; ++f) // 2,400,000 points
        ASSERT_TRUE(rec.appendFrame(frame, 500));
    ASSERT_TRUE(rec.close());
    ASSERT_GE(rec.parts(), 2);

    test::RunOptions options;
    // XDG_CACHE_HOME points into the scratch folder, so the first run starts with no cached
    // summary and the second run finds the one the first run left.
    options.env = {{"XDG_CACHE_HOME", dir.file("cache")}};
    options.timeout = std::chrono::seconds(60);
    for (const bool cached : {false, true}) {
        const auto r = test::runScopectl({"csv-summary", path, "--steps", "40"}, options);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto j = nlohmann::json::parse(r.out, nullptr, false);
        ASSERT_TRUE(j.is_object()) << r.out;
        EXPECT_EQ(j["channel"], "CH1");
        EXPECT_EQ(j["mvPerDiv"], 500);
        EXPECT_EQ(j["points"], 2400000);
        EXPECT_EQ(j["parts"], rec.parts());
        EXPECT_EQ(j["cached"], cached);
        // With --steps 40, the shown points must exceed 40 × 50 = 2000.
        EXPECT_GT(j["shownPoints"].get<long>(), 40 * 50);
    }
}

TEST(ScopectlCsvSummary, UsageAndFailures) {
    test::ScratchDir dir;
    auto r = test::runScopectl({"csv-summary", "--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("--steps N"), std::string::npos);
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err;
    };
    const Case cases[] = {
        {{"csv-summary"}, 2, ""},
        {{"csv-summary", "a.csv", "--steps", "0"},
         2,
         "scopectl csv-summary: --steps needs a number from 1 to 1000000\n"},
        {{"csv-summary", dir.file("missing.csv")},
         3,
         "scopectl csv-summary: " + dir.file("missing.csv") + ": Cannot open this file\n"},
        {{"csv-summary", dir.write("bad.csv", "hello\n")},
         6,
         "scopectl csv-summary: " + dir.file("bad.csv") + ": Sample line missing (no us/pt)\n"},
        {{"csv-summary", dir.write("rows.csv", "# 1 us/\n# 5 mV/div\nn,t,A\n")},
         6,
         "scopectl csv-summary: " + dir.file("rows.csv") + ": No data lines\n"},
    };
    for (const auto& c : cases) {
        r = test::runScopectl(c.args);
        EXPECT_EQ(r.exitCode, c.code) << c.args.back();
        // An empty expected error means only the exit code and the empty stdout are checked, as
        // for the bare command.
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err);
        }
        // No failing run may write anything to standard output.
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

} // namespace
} // namespace scope
