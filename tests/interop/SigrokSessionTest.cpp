/*
 * Tests the sigrok session export and import. One test writes sessions, runs the installed
 * sigrok-cli on them and compares its CSV output value by value. The other tests give
 * readSigrokSession archives built in memory with zipOf. Each read names one analog channel by
 * index and expects a SignalSet holding just that channel in channels[0]. Refusals are checked
 * against the exact error text, which may come from the session reader, the shared size limit or
 * the zip reader.
 */
#include "interop/SigrokSession.h"

#include "interop/ZipArchives.h"
#include "support/ScratchDir.h"
#include "tools/RunScopectl.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <random>
#include <sstream>

namespace scope::interop {
namespace {

// Gives the raw bytes of the floats in host order, four per value, as an analog chunk entry holds
// them; {1, 2} gives 8 bytes.
std::string floats(const std::vector<float>& v) {
    return {reinterpret_cast<const char*>(v.data()), v.size() * 4};
}

// Rows of sigrok-cli's CSV output: after its comment lines and the units line, one line of
// comma-separated values per sample.
std::vector<std::vector<double>> csvRows(const std::string& out) {
    // Lines are skipped until one starts with "V DC", the units line. Every later line must parse
    // completely, or the whole result becomes empty, which the caller's row-count assertion then
    // reports with the start of the output.
    std::vector<std::vector<double>> rows;
    std::istringstream in(out);
    std::string line;
    bool header = false;
    while (std::getline(in, line)) {
        if (!header) {
            header = line.rfind("V DC", 0) == 0;
            continue;
        }
        std::vector<double> row;
        const char* p = line.data();
        const char* end = p + line.size();
        while (p < end) {
            double v = 0;
            const auto r = std::from_chars(p, end, v);
            if (r.ec != std::errc())
                return {};
            row.push_back(v);
            // Steps over one separating comma. A number followed by any other character is refused
            // on the next line, so "1.5;2" yields no rows.
            p = r.ptr < end && *r.ptr == ',' ? r.ptr + 1 : r.ptr;
            if (r.ptr < end && *r.ptr != ',')
                return {};
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

bool haveSigrokCli() {
    // Treats an empty configured path, or one containing NOTFOUND, as no sigrok-cli, so the test
    // skips instead of failing.
    const std::string path = SIGROK_CLI;
    return !path.empty() && path.find("NOTFOUND") == std::string::npos;
}

// Runs `sigrok-cli -i FILE -O csv` on the set exported as a session and compares every value.
void expectSigrokCliPrints(const SignalSet& set) {
    test::ScratchDir dir;
    const std::string path = dir.file("capture.sr");
    std::string error;
    ASSERT_TRUE(writeSigrokSession(path, set, &error)) << error;
    test::RunOptions slow;
    // The run gets a 60-second limit; the long case prints over a million rows.
    slow.timeout = std::chrono::seconds(60);
    const auto r = test::runProgram(SIGROK_CLI, {"-i", path, "-O", "csv"}, slow);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto rows = csvRows(r.out);
    // The first channel's length sets the expected row count; every channel in these sets has the
    // same length.
    const std::size_t n = set.channels.front().volts.size();
    ASSERT_EQ(rows.size(), n) << r.out.substr(0, 400);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(rows[i].size(), set.channels.size()) << "row " << i;
        // sigrok-cli prints six significant digits: float32 precision within its rounding.
        for (std::size_t c = 0; c < set.channels.size(); ++c) {
            const double want = set.channels[c].volts[i];
            // The allowed error is half a unit in the sixth significant digit, plus a tiny
            // absolute term for zero values. For want 1.234567 printed as 1.23457, the difference
            // 3e-6 is under the 6.2e-6 allowed.
            if (std::fabs(rows[i][c] - want) > 5e-6 * std::fabs(want) + 1e-12)
                ++wrong;
        }
    }
    // Mismatches are counted rather than asserted one by one, so a bad export reports one number
    // instead of up to 200,000 failures.
    EXPECT_EQ(wrong, 0u);
}

TEST(SigrokSession, TheRealSigrokCliPrintsTheExportedSamples) {
    if (!haveSigrokCli())
        GTEST_SKIP() << "sigrok-cli is not installed (scripts/setup installs it)";
    // The fixed seed 7 gives the same random voltages on every run.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> volts(-12.0f, 12.0f);
    // Two channels side by side.
    SignalSet two;
    two.intervalUs = 0.5;
    two.channels.push_back({"CH1", std::vector<float>(100000), 0});
    two.channels.push_back({"CH 2", std::vector<float>(100000), 0});
    for (std::size_t i = 0; i < 100000; ++i) {
        two.channels[0].volts[i] = volts(rng);
        // The second channel stays within ±0.003 V, so small values are checked under the relative
        // tolerance.
        two.channels[1].volts[i] = std::sin(static_cast<float>(i) * 0.01f) * 0.003f;
    }
    expectSigrokCliPrints(two);

    // One channel in more than one 4 MiB chunk, so the chunk numbering is read back too.
    // (sigrok-cli 0.7.2's CSV output cannot line up several channels whose chunks differ in
    // length, whoever wrote the session, so the long case has one channel.)
    SignalSet longOne;
    longOne.intervalUs = 1.0;
    // (4u << 20) / 4 is 1,048,576 floats, exactly one 4 MiB chunk, so the extra 1000 samples spill
    // into a second chunk.
    longOne.channels.push_back({"CH1", std::vector<float>((4u << 20) / 4 + 1000), 0});
    for (float& v : longOne.channels[0].volts)
        v = volts(rng);
    expectSigrokCliPrints(longOne);

    test::ScratchDir dir;
    std::string error;
    ASSERT_TRUE(writeSigrokSession(dir.file("s.sr"), two, &error)) << error;
    // --show prints the session's settings. An interval of 0.5 µs must appear as 2,000,000 Hz, and
    // the channel name with a space must arrive intact.
    const auto shown = test::runProgram(SIGROK_CLI, {"-i", dir.file("s.sr"), "--show"});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_NE(shown.out.find("Samplerate: 2000000"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("- CH 2: analog"), std::string::npos) << shown.out;
}

TEST(SigrokSession, ExportReadsBackExactlyPerChannel) {
    test::ScratchDir dir;
    SignalSet out;
    out.intervalUs = 0.3;
    out.channels.push_back({"CH1", {0.25f, -1.5f, 3.0f}, 0});
    // A name with a leading space, non-ASCII text and a backslash checks that names pass through
    // the metadata unaltered.
    out.channels.push_back({" 数学\\ch", {1, 2, 3}, 0});
    const std::string path = dir.file("x.sr");
    std::string error;
    ASSERT_TRUE(writeSigrokSession(path, out, &error)) << error;
    const std::string bytes = test::readAll(path);
    for (std::size_t c = 0; c < 2; ++c) {
        SignalSet in;
        // Each read picks one channel by index and returns it alone as channels[0], so the loop
        // checks both channels. The interval 0.3 must come back exactly equal.
        ASSERT_TRUE(readSigrokSession(bytes, c, in, &error)) << error;
        EXPECT_EQ(in.intervalUs, 0.3);
        EXPECT_EQ(in.channels[0].name, out.channels[c].name);
        EXPECT_EQ(in.channels[0].volts, out.channels[c].volts);
    }
}

// Sessions as libsigrok itself writes them: deflated entries, a rate as a size string, logic
// probes numbered before the analog channels, an unchunked capture.
TEST(SigrokSession, ReadsSessionsLibsigrokWrites) {
    // Probes 1 to 3 are logic, so the analog channels are numbered 4 and 5, and analog index 0
    // means A0.
    const std::string meta =
        "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\ntotal probes=3\n"
        "samplerate=1 MHz\ntotal analog=2\nprobe1=D0\nprobe2=D1\nprobe3=D2\nanalog4=A0\n"
        "analog5=A1\nunitsize=1\n";
    // analog-1-4-1 and analog-1-4-2 are two chunks of channel 4, joined in order as {1, 2, 3}.
    // analog-1-5 has no chunk number and is taken whole.
    const std::string zip = zipOf({{"version", "2"},
                                   {"metadata", meta},
                                   {"logic-1-1", "\x01\x02\x03"},
                                   {"analog-1-4-1", floats({1, 2})},
                                   {"analog-1-4-2", floats({3})},
                                   {"analog-1-5", floats({-7, -8, -9, -10})}},
                                  ZipPacking::Deflated);
    SignalSet set;
    std::string error;
    ASSERT_TRUE(readSigrokSession(zip, 0, set, &error)) << error;
    EXPECT_EQ(set.channels[0].name, "A0");
    EXPECT_EQ(set.channels[0].volts, (std::vector<float>{1, 2, 3}));
    // 1 MHz gives 1 µs per sample.
    EXPECT_DOUBLE_EQ(set.intervalUs, 1.0);
    ASSERT_TRUE(readSigrokSession(zip, 1, set, &error)) << error;
    EXPECT_EQ(set.channels[0].name, "A1");
    EXPECT_EQ(set.channels[0].volts, (std::vector<float>{-7, -8, -9, -10}));

    for (const auto& [rate, interval] : std::vector<std::pair<std::string, double>>{
             {"250 kHz", 4.0}, {"2.5MHz", 0.4}, {"1000", 1000.0}, {"20 khz", 50.0}}) {
        SCOPED_TRACE(rate);
        const std::string z =
            zipOf({{"version", "1"},
                   {"metadata", "[device 1]\nsamplerate=" + rate + "\ntotal analog=1\nanalog1=X\n"},
                   {"analog-1-1-1", floats({1})}},
                  ZipPacking::Stored);
        ASSERT_TRUE(readSigrokSession(z, 0, set, &error)) << error;
        EXPECT_DOUBLE_EQ(set.intervalUs, interval);
    }
}

TEST(SigrokSession, RefusesMalformedSessions) {
    const std::string meta = "[device 1]\nsamplerate=1000\ntotal analog=1\nanalog1=A\n";
    const std::string one = floats({1});
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> entries;
        std::size_t channel;
        const char* error;
    };
    // Chunk 2 without chunk 1 counts as no data, and a 6-byte chunk is not whole floats. The two
    // large chunks total 8,000,004 bytes, which is 2,000,001 samples, one over the 2,000,000 that
    // the WAV test shows still reading.
    const std::vector<Case> cases{
        {"no version", {{"metadata", meta}, {"analog-1-1-1", one}}, 0, SigrokError::NotSession},
        {"no metadata", {{"version", "2"}, {"analog-1-1-1", one}}, 0, SigrokError::NotSession},
        {"version 3",
         {{"version", "3"}, {"metadata", meta}, {"analog-1-1-1", one}},
         0,
         SigrokError::BadVersion},
        {"logic only",
         {{"version", "2"},
          {"metadata", "[device 1]\ncapturefile=logic-1\ntotal probes=8\nsamplerate=1000\n"}},
         0,
         SigrokError::NoAnalog},
        {"no such channel",
         {{"version", "2"}, {"metadata", meta}, {"analog-1-1-1", one}},
         1,
         SigrokError::NoSuchChannel},
        {"no rate",
         {{"version", "2"}, {"metadata", "[device 1]\ntotal analog=1\n"}, {"analog-1-1-1", one}},
         0,
         SigrokError::BadMetadata},
        {"bad rate",
         {{"version", "2"},
          {"metadata", "[device 1]\nsamplerate=fast\ntotal analog=1\n"},
          {"analog-1-1-1", one}},
         0,
         SigrokError::BadMetadata},
        {"chunk of 6 bytes",
         {{"version", "2"}, {"metadata", meta}, {"analog-1-1-1", one}, {"analog-1-1-2", "123456"}},
         0,
         SigrokError::BadChunkSize},
        {"no chunks", {{"version", "2"}, {"metadata", meta}, {"analog-1-1-2", one}}, 0, SigrokError::NoData},
        {"more than the player holds",
         {{"version", "2"},
          {"metadata", meta},
          {"analog-1-1-1", std::string(4u << 20, '\0')},
          {"analog-1-1-2", std::string(8000004 - (4u << 20), '\0')}}, // 2,000,001 samples
         0,
         CsvError::TooLarge},
        {"unsafe entry name",
         {{"version", "2"}, {"metadata", meta}, {"x/../../analog-1-1-1", one}},
         0,
         ZipError::UnsafeName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SignalSet set;
        std::string error;
        // Every case is packed deflated; only the missing-channel case asks for an index other
        // than 0.
        EXPECT_FALSE(readSigrokSession(zipOf(c.entries, ZipPacking::Deflated), c.channel, set, &error));
        EXPECT_EQ(error, c.error);
    }
}

} // namespace
} // namespace scope::interop
