// scopectl as a black box: the real program against the simulated instrument on a pseudo-terminal.

#include "RunScopectl.h"
#include "ScopectlFixture.h"
#include "links/SerialTransport.h"
#include "record/PlaybackChannel.h"
#include "sim/PtyServer.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stdlib.h>
#include <unistd.h>

using namespace scope;
using scope::test::RunResult;
using scope::test::runScopectl;

namespace {

// Counts newline characters, so output that ends with a newline counts one per visible line, and a
// last line without a newline is not counted.
int lineCount(const std::string& s) {
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

using ScopectlTest = scope::test::ScopectlFixture;

} // namespace

// Runs probe twice against the same simulated port, once with the bare path and once with the
// "serial:" prefix; both forms must print the same single JSON line, with its keys in a fixed
// order.
TEST_F(ScopectlTest, ProbePrintsTheIdentityAndShownChannels) {
    sim::InstrumentConfig config;
    config.name = "台架示波器";
    config.uniqueId = 4242;
    config.board = 3;
    config.version = 1020304;
    config.sampleInterval = 200; // 2 us
    config.channels.resize(3);
    config.channels[1].type = 6;       // not shown
    config.channels[2].rangeIndex = 7; // 2000 mV/div
    // serve starts the simulated instrument with this config and returns the port path that
    // scopectl is given; the test reaches the instrument only through scopectl.
    const std::string port = serve(config);

    for (const std::string& form : {port, "serial:" + port}) {
        SCOPED_TRACE(form);
        const RunResult r = runScopectl({"probe", form});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(lineCount(r.out), 1);
        // ordered_json keeps keys in the order they were printed, so the keys vector checks the
        // output order rather than alphabetical order; with exceptions off, bad JSON yields a
        // discarded value that fails is_object instead of throwing.
        const auto j = nlohmann::ordered_json::parse(r.out, nullptr, false);
        ASSERT_TRUE(j.is_object()) << r.out;
        std::vector<std::string> keys;
        for (auto it = j.begin(); it != j.end(); ++it)
            keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"board", "uniqueId", "version", "channelCount", "name",
                                                  "sampleIntervalUs", "channels"}));
        EXPECT_EQ(j["board"], 3);
        EXPECT_EQ(j["uniqueId"], 4242);
        EXPECT_EQ(j["version"], 1020304);
        EXPECT_EQ(j["channelCount"], 3);
        EXPECT_EQ(j["name"], "台架示波器");
        // A sampleInterval of 200 is expected to read 2.0 us, a factor of 100 (200 / 100 = 2.0);
        // the capture test relies on the same factor for 50 to read 0.5 us.
        EXPECT_DOUBLE_EQ(j["sampleIntervalUs"].template get<double>(), 2.0);
        // Three channels are configured, but channels[1] is marked not shown, so only two are
        // listed; the second, named CH2, carries channels[2]'s 2000 mV/div, so names follow the
        // shown order and not the config index.
        ASSERT_EQ(j["channels"].size(), 2u);
        EXPECT_EQ(j["channels"][0]["name"], "CH1");
        EXPECT_EQ(j["channels"][0]["mvPerDiv"], 1000);
        EXPECT_EQ(j["channels"][1]["name"], "CH2");
        EXPECT_EQ(j["channels"][1]["mvPerDiv"], 2000);
    }
}

TEST_F(ScopectlTest, ProbeFailuresAreOnePlainLine) {
    sim::InstrumentConfig config;
    const std::string port = serve(config);
    // Opening the port from the test process, and keeping it open through the loop, makes the
    // first case find it busy.
    SerialTransport holder(port);
    ASSERT_TRUE(holder.open({DeviceKind::Usb, "SERIAL\\held"}));

    // Each failure gets its own exit code: a held port 4, a missing path 3, /dev/null (present but
    // not a serial port) 3, an unknown "warp:" form 2; in every case stdout stays empty and stderr
    // is one prefixed line.
    struct Case {
        std::vector<std::string> args;
        std::string says;
        int exitCode;
    } cases[] = {
        {{"probe", port}, "端口被占用", 4},
        {{"probe", (dir_ / "missing").string()}, "没有这个端口", 3},
        {{"probe", "/dev/null"}, "不是串口", 3},
        {{"probe", "warp:1"}, "未知端口形式", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const RunResult r = runScopectl(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_EQ(lineCount(r.err), 1) << r.err;
        EXPECT_TRUE(r.err.starts_with("scopectl probe: ")) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

TEST_F(ScopectlTest, ProbeOfADeviceThatAnswersSomethingElse) {
    sim::InstrumentConfig config;
    // With this fault the simulator's first message is not the identity report; probe must end
    // with exit code 6 and say so.
    config.faults.badFirstMessage = true;
    const RunResult r = runScopectl({"probe", serve(config)});
    EXPECT_EQ(r.exitCode, 6);
    EXPECT_NE(r.err.find("不是身份报告"), std::string::npos) << r.err;
}

// A misspelt deployment file is reported on stderr with the command's prefix, file and line, and
// the command still runs; the fixture's own file reports nothing.
TEST_F(ScopectlTest, AWrongDeploymentFileIsReported) {
    // The first run uses only the fixture's own deployment file, giving the baseline stdout and
    // showing that a correct file reports nothing.
    const RunResult clean = runScopectl({"list"});
    ASSERT_EQ(clean.exitCode, 0) << clean.err;
    EXPECT_EQ(clean.err.find("部署文件"), std::string::npos) << clean.err;

    const std::string ini = (dir_ / "deployment.ini").string();
    std::ofstream(ini) << "[Serial]\nExtraPorts=\n[Fimware]\nEndpoints=127.0.0.1:9\n[Lan]\nPorts=1,2\n";
    const RunResult r = runScopectl({"list"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("scopectl list: 部署文件：" + ini + ":3: 未知的节 [Fimware]\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("scopectl list: 部署文件：" + ini +
                         ":6: [Lan] Ports 的值 \"1,2\" 格式不对（应为三个 0 ... 65535 的端口）\n"),
              std::string::npos)
        << r.err;
    // ExtraPorts is empty, so the reported mistakes leave the device list identical to the clean
    // run.
    EXPECT_EQ(r.out, clean.out);
}

TEST_F(ScopectlTest, ListShowsExtraPortsAndWatchShowsLiveFrames) {
    sim::InstrumentConfig config;
    config.framesPerSecond = 20;
    const std::string port = serve(config);

    // --extra-port before the subcommand attaches the port; list prints one tab-separated line:
    // the port, "SERIAL\" plus the port, and the port again.
    RunResult r = runScopectl({"--extra-port", port, "list"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, port + "\tSERIAL\\" + port + "\t" + port + "\n");
    // The "--extra-port=" form after the subcommand, with a path that does not exist, must leave
    // no trace in the list.
    r = runScopectl({"list", "--extra-port=" + (dir_ / "absent").string()});
    EXPECT_EQ(r.out.find("absent"), std::string::npos) << "a missing extra port is not attached";

    // Named in the deployment file and on the command line (twice): still one instrument.
    const auto both = dir_ / "both.ini";
    std::FILE* f = std::fopen(both.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(("[Serial]\nExtraPorts=" + port + "\n").c_str(), f);
    std::fclose(f);
    scope::test::RunOptions withBoth;
    withBoth.env = {{"SCOPE_DEPLOYMENT", both.string()}};
    // The same port comes from SCOPE_DEPLOYMENT and twice from the command line, before and after
    // the subcommand; the output must equal the single-port line, so duplicates collapse into one
    // entry.
    r = runScopectl({"--extra-port", port, "list", "--extra-port", port}, withBoth);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, port + "\tSERIAL\\" + port + "\t" + port + "\n");

    // At 20 frames per second for 3 seconds, watch must print at least two status lines.
    r = runScopectl({"watch", port, "--seconds", "3"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_GE(lineCount(r.out), 2) << r.out;
    // The last line: running, frames counted, both channels measured.
    std::string last = r.out.substr(0, r.out.size() - 1);
    last = last.substr(last.rfind('\n') + 1);
    EXPECT_EQ(last.rfind("ready | ", 0), 0u) << last;
    EXPECT_NE(last.find("CH1 p-p "), std::string::npos) << last;
    EXPECT_NE(last.find("CH2 p-p "), std::string::npos) << last;
    // Together with the next check, this rules out a zero frame rate and a zero frame count on the
    // final status line.
    EXPECT_EQ(last.find(" 0.0 fps"), std::string::npos) << last;
    EXPECT_EQ(last.find("frames 0 "), std::string::npos) << last;

    // A non-numeric --seconds is a usage error, exit code 2, the same code the argument checks
    // below expect.
    r = runScopectl({"watch", port, "--seconds", "x"});
    EXPECT_EQ(r.exitCode, 2);
}

TEST_F(ScopectlTest, CaptureWritesARecordingThatCsvInfoReadsBack) {
    sim::InstrumentConfig config;
    config.framesPerSecond = 50;
    config.sampleInterval = 50;        // 0.5 us
    config.channels[1].rangeIndex = 7; // 2000 mV/div
    const std::string port = serve(config);
    const std::string file = (dir_ / "ch2.csv").string();

    // N counts from 0; the channel's name says the same.
    RunResult r;
    // "CH2", "ch2" and "1" must all pick the same channel: the name is matched regardless of case,
    // and a bare number counts from 0. Each run overwrites the same file.
    for (const std::string channel : {"CH2", "ch2", "1"}) {
        SCOPED_TRACE(channel);
        r = runScopectl({"capture", port, "--channel", channel, "--frames", "3", "--out", file});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Stdout is the written path, then the point count: 3 frames give 1800, i.e. 600 per
        // frame, which matches the 600 of the one-frame capture below.
        EXPECT_EQ(r.out, file + "\n1800\n");
        PlaybackChannel pb;
        // Reading the file back with readCsv shows the recording loads into a PlaybackChannel and
        // keeps the column name CH2.
        ASSERT_TRUE(readCsv(pb, file, nullptr));
        EXPECT_EQ(pb.columnName, "CH2");
    }

    r = runScopectl({"csv-info", file});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(lineCount(r.out), 1);
    const auto j = nlohmann::ordered_json::parse(r.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r.out;
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back(it.key());
    // csv-info prints one JSON line with keys in this order: intervalUs 0.5 from sampleInterval
    // 50, mvPerDiv 2000 from rangeIndex 7, points 1800 from the three frames, and first holding 10
    // values.
    EXPECT_EQ(keys, (std::vector<std::string>{"channel", "intervalUs", "mvPerDiv", "points", "first"}));
    EXPECT_EQ(j["channel"], "CH2");
    EXPECT_DOUBLE_EQ(j["intervalUs"].get<double>(), 0.5);
    EXPECT_EQ(j["mvPerDiv"], 2000);
    EXPECT_EQ(j["points"], 1800);
    EXPECT_EQ(j["first"].size(), 10u);
}

TEST_F(ScopectlTest, CaptureNamesItsFileInTheRecordFolder) {
    sim::InstrumentConfig config;
    config.framesPerSecond = 50;
    const std::string port = serve(config);
    ::setenv("XDG_DOCUMENTS_DIR", (dir_ / "docs").c_str(), 1);
    const RunResult r = runScopectl({"capture", port, "--channel", "0", "--frames", "1"});
    ::unsetenv("XDG_DOCUMENTS_DIR");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string prefix = (dir_ / "docs" / "Scope" / "scope_").string();
    EXPECT_EQ(r.out.rfind(prefix, 0), 0u) << r.out;
    const std::string path = r.out.substr(0, r.out.find('\n'));
    EXPECT_TRUE(std::filesystem::exists(path));
    // After the path comes the point count for one frame, 600.
    EXPECT_EQ(r.out.substr(r.out.find('\n')), "\n600\n");
}

TEST_F(ScopectlTest, CaptureAndCsvInfoFailures) {
    sim::InstrumentConfig config;
    const std::string port = serve(config);
    // "5" and "CH3" both name a channel that is not shown; each must fail with exit code 3, print
    // the not-shown message and create no file.
    for (const std::string channel : {"5", "CH3"}) {
        RunResult r = runScopectl(
            {"capture", port, "--channel", channel, "--frames", "1", "--out", (dir_ / "x.csv").string()});
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_NE(r.err.find("未显示"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir_ / "x.csv"));
    }
    // A folder that does not exist is a mistake to report, not a folder to create.
    RunResult r = runScopectl({"capture", port, "--channel", "0", "--frames", "1", "--out",
                               (dir_ / "nofolder" / "x.csv").string()});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find("nofolder"), std::string::npos) << r.err;
    // The missing folder must still be absent afterwards, so capture did not create it.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "nofolder"));
    // Each of these is a usage error, exit code 2: no --channel, zero frames, "CH0" (names start
    // at CH1), a negative index, and csv-info without a file.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"capture", port, "--frames", "1"},
                                               {"capture", port, "--channel", "0", "--frames", "0"},
                                               {"capture", port, "--channel", "CH0", "--frames", "1"},
                                               {"capture", port, "--channel", "-1", "--frames", "1"},
                                               {"csv-info"}}) {
        EXPECT_EQ(runScopectl(args).exitCode, 2) << args[args.size() - 2] << " " << args.back();
    }

    // Each error names the file; a file that is there but is no recording is "invalid".
    struct Case {
        std::string file;
        std::string reason;
        int exitCode;
    } cases[] = {
        {(dir_ / "missing.csv").string(), "打不开这个文件", 3},
        {(dir_ / "deployment.ini").string(), "缺少采样行（没有 us/点）", 6},
        {dir_.string(), "打不开这个文件", 6},
    };
    for (const auto& c : cases) {
        r = runScopectl({"csv-info", c.file});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.file;
        EXPECT_EQ(r.err, "scopectl csv-info: " + c.file + ": " + c.reason + "\n");
        EXPECT_TRUE(r.out.empty());
    }
}
