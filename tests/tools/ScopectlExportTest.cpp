// scopectl export and csv-info on every format the player opens: the real program against the
// simulated instrument on a pseudo-terminal and against recordings on disk.

#include "RunScopectl.h"
#include "ScopectlFixture.h"
#include "interop/Formats.h"
#include "sim/PtyServer.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace scope;
using scope::test::RunOptions;
using scope::test::RunResult;
using scope::test::runScopectl;

namespace {

using ScopectlExportTest = scope::test::ScopectlFixture;

// Runs scopectl, expects exit code 0 and parses stdout as JSON without exceptions; output that is
// not JSON gives a discarded value, which is_object rejects.
nlohmann::json info(const std::vector<std::string>& args) {
    const RunResult r = runScopectl(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return nlohmann::json::parse(r.out, nullptr, false);
}

// A capture from the instrument exported in each format reads back through csv-info with the
// same points, and a recording exported from one format to another keeps every volt value.
TEST_F(ScopectlExportTest, CapturedFramesExportToEveryFormatAndRoundTrip) {
    sim::InstrumentConfig config;
    config.framesPerSecond = 50;
    config.sampleInterval = 50;        // 0.5 us
    config.channels[1].rangeIndex = 7; // 2000 mV/div
    const std::string port = serve(config);
    // Each format is written from the same served instrument, and each file must read back with
    // the same channel, point count and interval; mvPerDiv is checked only for CSV.
    for (const char* format : {"wav", "sr", "csv"}) {
        SCOPED_TRACE(format);
        const std::string out = file(std::string("cap.") + format);
        const RunResult r = runScopectl(
            {"export", port, "--channel", "1", "--frames", "2", "--format", format, "--out", out});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The command prints the output path, then the number of points written; two frames give
        // 1200 here.
        EXPECT_EQ(r.out, out + "\n1200\n");
        const auto j = info({"csv-info", out});
        ASSERT_TRUE(j.is_object());
        // --channel 1 is the second channel, reported by name as CH2.
        EXPECT_EQ(j["channel"], "CH2");
        EXPECT_EQ(j["points"], 1200);
        EXPECT_DOUBLE_EQ(j["intervalUs"].get<double>(), 0.5);
        if (std::string(format) == "csv") {
            EXPECT_EQ(j["mvPerDiv"], 2000);
        }
    }
    // rec: CSV -> sr -> wav -> csv: the volts survive each step exactly.
    RunResult r = runScopectl(
        {"export", "rec:" + file("cap.csv"), "--channel", "0", "--format", "sr", "--out", file("again.sr")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = runScopectl({"export", "rec:" + file("again.sr"), "--channel", "0", "--format", "wav", "--out",
                     file("again.wav")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = runScopectl({"export", "rec:" + file("again.wav"), "--channel", "0", "--format", "csv", "--out",
                     file("again.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // first holds the original CSV, viaSr the WAV made from the sigrok file, and last the CSV made
    // from that WAV.
    interop::SignalSet first, viaSr, last;
    std::string error;
    ASSERT_TRUE(interop::readSignals(file("cap.csv"), 0, first, &error)) << error;
    ASSERT_TRUE(interop::readSignals(file("again.wav"), 0, viaSr, &error)) << error;
    ASSERT_TRUE(interop::readSignals(file("again.csv"), 0, last, &error)) << error;
    // The WAV that went through sr must hold exactly the original volts; the final CSV only needs
    // the same length here and the tolerance below.
    EXPECT_EQ(viaSr.channels[0].volts, first.channels[0].volts);
    ASSERT_EQ(last.channels[0].volts.size(), first.channels[0].volts.size());
    const auto j = info({"csv-info", file("again.csv")});
    const auto k = info({"csv-info", file("cap.csv")});
    // The CSV made from volts chose the scale that fills four divisions; values agree within it.
    const double step = j["mvPerDiv"].get<double>() / 50 / 1000;
    for (std::size_t i = 0; i < first.channels[0].volts.size(); ++i)
        ASSERT_NEAR(last.channels[0].volts[i], first.channels[0].volts[i], step / 2 + 1e-6) << i;
    EXPECT_EQ(j["points"], k["points"]);
}

// --out - puts the exported file itself on standard output, byte for byte what --out FILE writes
// (the sigrok container's entry times aside, so it is compared by what it reads back as), and
// leaves nothing behind in the temporary folder it staged the file in.
TEST_F(ScopectlExportTest, DashWritesTheFileToStandardOutputAndNothingElse) {
    sim::InstrumentConfig config;
    config.framesPerSecond = 50;
    const std::string port = serve(config);
    RunResult r =
        runScopectl({"export", port, "--channel", "0", "--format", "csv", "--out", file("src.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // A TMPDIR of the test's own lets the test check that the file staged for --out - is gone
    // afterwards.
    const auto staging = dir_ / "tmp";
    std::filesystem::create_directory(staging);
    RunOptions inTemp;
    inTemp.env = {{"TMPDIR", staging.string()}};
    for (const char* format : {"wav", "sr", "csv"}) {
        SCOPED_TRACE(format);
        const std::string named = file(std::string("named.") + format);
        r = runScopectl(
            {"export", "rec:" + file("src.csv"), "--channel", "0", "--format", format, "--out", named});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        r = runScopectl(
            {"export", "rec:" + file("src.csv"), "--channel", "0", "--format", format, "--out", "-"}, inTemp);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // A dash must not be taken as a file name in the test folder.
        EXPECT_FALSE(std::filesystem::exists(dir_ / "-"));
        EXPECT_TRUE(std::filesystem::is_empty(staging));
        const std::string piped = file(std::string("piped.") + format);
        // The piped bytes go to a file so that readSignals can read them back the same way as the
        // named export.
        std::ofstream(piped, std::ios::binary) << r.out;
        std::ifstream in(named, std::ios::binary);
        const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Sizes must match for every format; for sr, the bytes are then compared only through the
        // volts they read back as.
        ASSERT_EQ(r.out.size(), expected.size());
        if (std::string(format) != "sr") {
            EXPECT_EQ(r.out, expected);
        }
        interop::SignalSet a, b;
        std::string error;
        ASSERT_TRUE(interop::readSignals(named, 0, a, &error)) << error;
        ASSERT_TRUE(interop::readSignals(piped, 0, b, &error)) << error;
        // This keeps two empty reads from passing the equality check below.
        ASSERT_FALSE(a.channels[0].volts.empty());
        EXPECT_EQ(b.channels[0].volts, a.channels[0].volts);
    }
}

TEST_F(ScopectlExportTest, FailuresSayWhyWithTheirExitCodes) {
    sim::InstrumentConfig config;
    config.framesPerSecond = 50;
    const std::string port = serve(config);
    // A text file under a .wav name must fail as unreadable contents, with exit 6 and the same
    // message as the deployment file read as a recording.
    std::filesystem::copy_file(dir_ / "deployment.ini", dir_ / "notes.wav");
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err; // part of stderr
    };
    // Exit codes: 3 for a missing file or a channel that is not shown, 6 for contents that cannot
    // be read, and 2 for usage errors. The x.csv case expects 2 although that file does not exist,
    // so the --frames check comes before the file is opened.
    const std::vector<Case> cases{
        {{"rec:" + file("missing.csv"), "--channel", "0", "--format", "wav", "--out", file("o.wav")},
         3,
         "no such file"},
        {{"rec:" + file("deployment.ini"), "--channel", "0", "--format", "wav", "--out", file("o.wav")},
         6,
         "Sample line missing"},
        {{"rec:" + file("notes.wav"), "--channel", "0", "--format", "sr", "--out", file("o.sr")},
         6,
         "Sample line missing"},
        {{port, "--channel", "5", "--format", "wav", "--out", file("o.wav")},
         3,
         "channel 5 (CH6) is not shown"},
        {{port, "--channel", "0", "--format", "mp3", "--out", file("o.mp3")}, 2, "--format"},
        {{"rec:" + file("x.csv"), "--channel", "0", "--frames", "2", "--format", "csv", "--out",
          file("o.csv")},
         2,
         "--frames"},
        {{port, "--format", "wav", "--out", file("o.wav")}, 2, "usage"},
        {{port, "--channel", "0", "--format", "wav"}, 2, "usage"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"export"};
        // Each case lists only the arguments that follow the export command name.
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = runScopectl(args);
        EXPECT_EQ(r.exitCode, c.code) << c.err;
        // The expected text only needs to appear somewhere in stderr, but stderr must start with
        // the command's own prefix.
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind("scopectl export: ", 0), 0u) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // Several cases targeted o.wav, and none of those failing runs may leave it behind.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "o.wav"));
    const RunResult help = runScopectl({"export", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    // The help text must mention --frames.
    EXPECT_NE(help.out.find("--frames"), std::string::npos);
}

} // namespace
