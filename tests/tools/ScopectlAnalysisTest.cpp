// scopectl measure and fft as black boxes: against the simulated instrument on a pseudo-terminal
// and on recordings.

#include "RunScopectl.h"
#include "ScopectlFixture.h"
#include "analysis/Measurements.h"
#include "record/CsvRecorder.h"
#include "sim/PtyServer.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <numbers>
#include <sstream>
#include <stdlib.h>
#include <unistd.h>

using namespace scope;
using scope::test::RunResult;
using scope::test::runScopectl;

namespace {

// The names in the measurement set's order (the table itself is checked in MeasurementsTest).
std::vector<std::string> measurementNames() {
    // allQuantities() gives the order the measure output is expected to follow. The names become
    // the exact key lists compared below.
    std::vector<std::string> names;
    for (Quantity q : allQuantities())
        names.emplace_back(quantityKey(q));
    return names;
}

// ordered_json keeps keys in the order they were parsed, so comparing these lists checks the
// printed order as well as which keys are present.
std::vector<std::string> keysOf(const nlohmann::ordered_json& j) {
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

class ScopectlAnalysisTest : public scope::test::ScopectlFixture {
protected:
    // A recording of a +-1 V square, 50 samples a period at 2 us (10 kHz), 30 % high.
    std::string squareRecording() {
        // The recording lives in the fixture's directory. Its one column is headed by the name
        // "CH2", so --channel 0 reports "CH2".
        const std::string path = (dir_ / "square.csv").string();
        CsvRecorder rec;
        EXPECT_TRUE(rec.open(path, csvHeaderLines("测试", 1, 2.0, "CH2", 1000), {"CH2_mV"}, 2.0));
        ChannelModel m;
        // 2000 samples make 40 periods of 50. In each period 15 samples sit at one level and 35 at
        // the other. At 2 us a sample a period is 100 us (10 kHz), and the 15-sample part is 30
        // us.
        for (int i = 0; i < 2000; ++i)
            m.samples.push_back(static_cast<std::int16_t>(i % 50 < 15 ? -50 : 50));
        EXPECT_TRUE(rec.appendFrame(m, 1000));
        EXPECT_TRUE(rec.close());
        return path;
    }
};

} // namespace

TEST_F(ScopectlAnalysisTest, MeasureCollectsFramesWithStatisticsFromTheInstrument) {
    sim::InstrumentConfig config;
    config.framesPerSecond = 50;
    // At 10 us a sample and 1 kHz, a 600-point frame holds six periods. Between the first and last
    // rising edge that leaves five whole periods, or 5 ms.
    config.sampleInterval = 1000; // 10 us: 600 points are 6 ms, six periods of 1 kHz
    config.channels[0].wave = {sim::WaveShape::Square, 1000.0, 0.3, 2000, 0};
    // The second channel is a flat 500 mV, used below to show what a level without a period
    // reports.
    config.channels[1].wave = {sim::WaveShape::Dc, 1000.0, 0.5, 0, 500};
    const std::string port = serve(config);

    RunResult r = runScopectl({"measure", port, "--channel", "0", "--frames", "3"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto j = nlohmann::ordered_json::parse(r.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r.out;
    // The top-level key order is fixed as well as the keys themselves.
    EXPECT_EQ(keysOf(j), (std::vector<std::string>{"channel", "frames", "measurements"}));
    EXPECT_EQ(j["channel"], "CH1");
    EXPECT_EQ(j["frames"], 3);
    EXPECT_EQ(keysOf(j["measurements"]), measurementNames());
    // Every measurement carries the same six statistics, in this order.
    for (const auto& name : measurementNames())
        EXPECT_EQ(keysOf(j["measurements"][name]),
                  (std::vector<std::string>{"last", "min", "max", "mean", "stddev", "count"}))
            << name;
    const auto& f = j["measurements"]["frequencyHz"];
    // Three frames give three frequency values, so count is one per frame.
    EXPECT_EQ(f["count"], 3);
    // Edges land on 10 us samples: the period is right to a sample over five whole periods.
    EXPECT_NEAR(f["mean"].get<double>(), 1000.0, 1000.0 * 10 / 5000);
    EXPECT_LE(f["min"].get<double>(), f["mean"].get<double>());
    EXPECT_GE(f["max"].get<double>(), f["mean"].get<double>());
    EXPECT_NEAR(j["measurements"]["dutyPercent"]["last"].get<double>(), 30.0, 1.0);
    // Frames arrive in screen units, truncated toward zero: 1 unit is 20 mV at 1000 mV/div, so
    // each level may read up to one unit nearer zero.
    EXPECT_NEAR(j["measurements"]["vppMv"]["mean"].get<double>(), 2000.0, 40.0);
    EXPECT_NEAR(j["measurements"]["amplitudeMv"]["mean"].get<double>(), 2000.0, 40.0);
    // An ideal step between two samples: 0.8 sample from 10 % to 90 %.
    EXPECT_NEAR(j["measurements"]["riseUs"]["mean"].get<double>(), 8.0, 0.5);

    // A DC level has levels but no period: null values and a count of 0, not zeros.
    r = runScopectl({"measure", port, "--channel", "1", "--frames", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto dc = nlohmann::ordered_json::parse(r.out, nullptr, false);
    ASSERT_TRUE(dc.is_object()) << r.out;
    EXPECT_EQ(dc["channel"], "CH2");
    const auto& freq = dc["measurements"]["frequencyHz"];
    // A value that cannot be measured is null in every statistic and is not counted.
    EXPECT_TRUE(freq["last"].is_null() && freq["min"].is_null() && freq["mean"].is_null()) << freq;
    EXPECT_EQ(freq["count"], 0);
    // Levels are measured on a DC signal, so meanMv counts both frames.
    EXPECT_EQ(dc["measurements"]["meanMv"]["count"], 2);
    EXPECT_NEAR(dc["measurements"]["meanMv"]["last"].get<double>(), 500.0, 20.0); // one screen unit
}

// A recording is one frame of synthetic, exact samples, so the tolerances shrink to rounding. With
// one value, count is 1 and stddev is 0.
TEST_F(ScopectlAnalysisTest, MeasureReadsARecordingAsOneFrame) {
    const std::string path = squareRecording();
    const RunResult r = runScopectl({"measure", "rec:" + path, "--channel", "0"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto j = nlohmann::ordered_json::parse(r.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r.out;
    EXPECT_EQ(j["channel"], "CH2");
    EXPECT_EQ(j["frames"], 1);
    const auto& m = j["measurements"];
    // 50 samples times 2 us is 100 us, so the frequency is 10 kHz.
    EXPECT_NEAR(m["frequencyHz"]["last"].get<double>(), 10000.0, 1e-6);
    EXPECT_NEAR(m["dutyPercent"]["last"].get<double>(), 30.0, 1e-9);
    // 15 samples times 2 us is 30 us.
    EXPECT_NEAR(m["positiveWidthUs"]["last"].get<double>(), 30.0, 1e-9);
    EXPECT_NEAR(m["vppMv"]["last"].get<double>(), 2000.0, 1e-9);
    EXPECT_NEAR(m["meanMv"]["last"].get<double>(), -400.0, 1e-9);
    EXPECT_EQ(m["vppMv"]["count"], 1);
    EXPECT_EQ(m["vppMv"]["stddev"], 0.0);
}

TEST_F(ScopectlAnalysisTest, FftPrintsPeaksAndWritesTheSpectrum) {
    sim::InstrumentConfig config;
    config.framesPerSecond = 50;
    // 1000 ns a sample gives 100 kHz. A 600-point frame has bins of 100000 / 600, about 166.7 Hz,
    // and 1000 Hz over 166.7 Hz is exactly 6.
    config.sampleInterval = 1000; // 100 kHz: 1 kHz is bin 6 of a 600-point frame
    config.channels[0].wave = {sim::WaveShape::Sine, 1000.0, 0.5, 2000, 0};
    const std::string port = serve(config);
    const std::string csv = (dir_ / "spectrum.csv").string();

    RunResult r = runScopectl({"fft", port, "--channel", "0", "--out", csv});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto j = nlohmann::ordered_json::parse(r.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r.out;
    EXPECT_EQ(keysOf(j), (std::vector<std::string>{"channel", "window", "sampleRateHz", "binHz", "peaks"}));
    EXPECT_EQ(j["channel"], "CH1");
    EXPECT_EQ(j["window"], "hann");
    EXPECT_DOUBLE_EQ(j["sampleRateHz"].get<double>(), 100000.0);
    EXPECT_NEAR(j["binHz"].get<double>(), 100000.0 / 600, 1e-9);
    // Exactly five peaks are printed, and the loop below checks they are ordered from strongest to
    // weakest.
    ASSERT_EQ(j["peaks"].size(), 5u);
    EXPECT_EQ(keysOf(j["peaks"][0]), (std::vector<std::string>{"frequencyHz", "dBV"}));
    EXPECT_NEAR(j["peaks"][0]["frequencyHz"].get<double>(), 1000.0, 5.0);
    // 1 V peak, less up to one 20 mV screen unit of truncation toward zero (0.18 dB).
    EXPECT_NEAR(j["peaks"][0]["dBV"].get<double>(), -3.01, 0.2);
    for (std::size_t i = 1; i < 5; ++i)
        EXPECT_LE(j["peaks"][i]["dBV"].get<double>(), j["peaks"][i - 1]["dBV"].get<double>());

    std::ifstream in(csv);
    std::string line;
    int rows = 0;
    double atPeak = -1000;
    while (std::getline(in, line)) {
        double hz = 0, db = 0;
        char extra = 0;
        // %c catches anything left after the second number, including a carriage return. Only a
        // row of exactly two numbers returns 2.
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf%c", &hz, &db, &extra), 2) << line;
        // Row k is at k bins, starting from 0 Hz.
        EXPECT_NEAR(hz, rows * 100000.0 / 600, 1e-6);
        if (rows == 6)
            atPeak = db;
        ++rows;
    }
    // A 600-point frame gives 600 / 2 + 1 = 301 bins, from 0 Hz up to half the sample rate.
    EXPECT_EQ(rows, 301);
    // The 1 kHz tone falls exactly on bin 6, so the peak's refined level should match the bin's
    // own level closely.
    EXPECT_NEAR(atPeak, j["peaks"][0]["dBV"].get<double>(), 0.05); // on the bin: next to no refinement

    // A flat-top window averaged over three frames must give the same level within the same 0.2
    // dB.
    r = runScopectl({"fft", port, "--channel", "0", "--window", "flattop", "--average", "3"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    j = nlohmann::ordered_json::parse(r.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r.out;
    EXPECT_EQ(j["window"], "flattop");
    EXPECT_NEAR(j["peaks"][0]["dBV"].get<double>(), -3.01, 0.2);
}

TEST_F(ScopectlAnalysisTest, FftOfARecording) {
    const std::string path = squareRecording();
    const RunResult r = runScopectl({"fft", "rec:" + path, "--channel", "0", "--window", "rect"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto j = nlohmann::ordered_json::parse(r.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r.out;
    EXPECT_EQ(j["channel"], "CH2");
    // The recording's 2 us samples give a rate of 500 kHz.
    EXPECT_DOUBLE_EQ(j["sampleRateHz"].get<double>(), 500000.0);
    ASSERT_FALSE(j["peaks"].empty());
    // The fundamental of a 30 % square of 2 V peak to peak: 2 sin(0.3 pi) / pi * 2 V peak.
    EXPECT_NEAR(j["peaks"][0]["frequencyHz"].get<double>(), 10000.0, 1e-6);
    // The fundamental of a 30 % pulse train with 2 V peak to peak is 4 sin(0.3 pi) / pi, about
    // 1.03 V peak. Divided by sqrt(2) that is 0.728 V rms, about -2.75 dBV. 10 kHz is exactly bin
    // 40 of 2000 points at 250 Hz a bin, so the rect window loses nothing and 0.01 dB is enough.
    const double fundamental = 4 * std::sin(0.3 * std::numbers::pi) / std::numbers::pi / std::sqrt(2.0);
    EXPECT_NEAR(j["peaks"][0]["dBV"].get<double>(), 20 * std::log10(fundamental), 0.01);
}

TEST_F(ScopectlAnalysisTest, ErrorsAndUsage) {
    const std::string rec = squareRecording();
    const std::string notRecording = (dir_ / "notes.csv").string();
    std::ofstream(notRecording) << "hello,world\n";
    // err is a prefix of stderr, since rfind at position 0 only matches at the start. The exit
    // codes sort the cases: 2 for bad options, 3 for a missing source or channel, 6 for a file
    // that is not a recording, 1 for an output that cannot be written.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string err;
    } cases[] = {
        {{"measure", "rec:" + rec}, 2, "scopectl measure: --channel is required"},
        {{"measure", "rec:" + rec, "--channel", "0", "--frames", "0"}, 2, "scopectl measure: --frames"},
        {{"fft", "rec:" + rec, "--channel", "0", "--window", "kaiser"}, 2, "scopectl fft: --window"},
        {{"fft", "rec:" + rec, "--channel", "0", "--average", "1"}, 2, "scopectl fft: --average"},
        {{"fft", "rec:" + rec, "--channel", "0", "--average", "257"}, 2, "scopectl fft: --average"},
        {{"measure", "rec:" + (dir_ / "missing.csv").string(), "--channel", "0"},
         3,
         "scopectl measure: no recording"},
        {{"fft", "rec:" + rec, "--channel", "1"}, 3, "scopectl fft: channel 1 is not in"},
        {{"measure", "rec:" + notRecording, "--channel", "0"}, 6, "scopectl measure: " + notRecording + ": "},
        {{"measure", (dir_ / "ttyNone").string(), "--channel", "0"}, 3, "scopectl measure: "},
        {{"fft", "rec:" + rec, "--channel", "0", "--out", (dir_ / "no" / "such" / "dir.csv").string()},
         1,
         "scopectl fft: cannot write"},
    };
    for (const Case& c : cases) {
        // The last argument tells the cases apart in a failure message.
        SCOPED_TRACE(c.args.back());
        const RunResult r = runScopectl(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
        // No error case may print anything on stdout.
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    for (const std::string command : {"measure", "fft"}) {
        const RunResult r = runScopectl({command, "--help"});
        EXPECT_EQ(r.exitCode, 0);
        // measure and fft must each describe all three of these in their help.
        for (const char* option : {"--channel", "--frames", "rec:FILE"})
            EXPECT_NE(r.out.find(option), std::string::npos) << command << ' ' << option;
        EXPECT_TRUE(r.err.empty());
    }
    EXPECT_NE(runScopectl({"fft", "--help"}).out.find("--window"), std::string::npos);
}

TEST_F(ScopectlAnalysisTest, DeviceChannelThatIsNotShown) {
    sim::InstrumentConfig config;
    const std::string port = serve(config);
    const RunResult r = runScopectl({"measure", port, "--channel", "5", "--frames", "1"});
    // The default instrument has no channel 5 shown. That is a missing source (exit 3), not a
    // usage error.
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find("scopectl measure: channel 5 is not shown"), std::string::npos) << r.err;
}
