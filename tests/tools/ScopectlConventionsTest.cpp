// What every scopectl command shares, as a black box against the simulators: help and version,
// data alone on stdout, and endings on SIGINT/SIGTERM/SIGHUP/SIGPIPE that stop the instrument,
// free the port and keep the file on whole rows. The exit classes of each command are checked
// beside its own behaviour (ScopectlTest, ScopectlLanTest, FirmwareCommandsTest,
// ScopectlAccountTest).

#include "RunScopectl.h"
#include "links/SerialTransport.h"
#include "platform/UdpSocket.h"
#include "protocol/MessageCodec.h"
#include "record/PlaybackChannel.h"
#include "sim/PtyServer.h"
#include "sim/UdpServer.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <regex>
#include <signal.h>
#include <sstream>
#include <unistd.h>

using namespace scope;
using scope::test::RunOptions;
using scope::test::RunResult;
using scope::test::runScopectl;

namespace {

// getline drops each "\n" but keeps a "\r", and a final newline adds no empty line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The command names of `scopectl --help`: the indented words between "commands:" and "exit codes:".
std::vector<std::string> listedCommands(const std::string& help) {
    // Only lines indented by exactly two spaces are taken, so wrapped descriptions with deeper
    // indents are skipped. A name runs up to the first space after the indent, or to the end of
    // the line when there is none.
    std::vector<std::string> names;
    bool inside = false;
    for (const std::string& line : lines(help)) {
        if (line == "commands:") {
            inside = true;
        } else if (line == "exit codes:") {
            inside = false;
        } else if (inside && line.size() > 2 && line.starts_with("  ") && line[2] != ' ') {
            // When there is no space, find returns npos. npos minus 2 is still more than what is
            // left, so substr takes the rest of the line.
            names.push_back(line.substr(2, line.find(' ', 2) - 2));
        }
    }
    return names;
}

class ScopectlConventionsTest : public ::testing::Test {
protected:
    // The deployment lists no extra serial ports. setenv reaches every scopectl run, because
    // runProgram copies the test's environ at each spawn.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("scopectl-conv-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        std::ofstream(dir_ / "deployment.ini") << "[Serial]\nExtraPorts=\n";
        ::setenv("SCOPE_DEPLOYMENT", (dir_ / "deployment.ini").c_str(), 1);
    }
    void TearDown() override {
        // The server goes before the directory, since its pseudo-terminal path lives inside dir_.
        server_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // The instrument is kept so tests can read its settings and the messages it received while
    // scopectl runs.
    std::string serve(int framesPerSecond = 50) {
        sim::InstrumentConfig config;
        config.framesPerSecond = framesPerSecond;
        instrument_ = std::make_shared<sim::Instrument>(config);
        server_ =
            std::make_unique<sim::PtyServer>(instrument_, sim::PtyOptions{(dir_ / "ttyScope").string()});
        std::string error;
        EXPECT_TRUE(server_->start(&error)) << error;
        return server_->portPath();
    }
    // A run state of 0 is "run", the same value makeSet sends below for the run command.
    bool streaming() const { return instrument_->settings().runState == 0; }
    // The last run-state command the instrument heard is "stop" (it may still be on its way).
    bool stopsStreaming() const {
        const std::string stop = makeSet(ParamCode::RunState, 1);
        const std::string run = makeSet(ParamCode::RunState, 0);
        return instrument_->waitReceived(
            [&](const std::vector<sim::Instrument::Received>& got) {
                // Messages are scanned newest first, and the last run or stop message decides. If
                // none was heard, the result is false. waitReceived retries for up to five seconds
                // because the stop may still be on its way.
                for (auto it = got.rbegin(); it != got.rend(); ++it)
                    if (it->text == stop || it->text == run)
                        return it->text == stop;
                return false;
            },
            std::chrono::seconds(5));
    }
    // Nobody holds the port: it opens exclusively.
    bool portFree(const std::string& port) const {
        // The test treats a successful open as proof that scopectl released the port. The probe is
        // closed so the next case can open it again.
        SerialTransport probe(port);
        const bool opened = probe.open({DeviceKind::Usb, "SERIAL\\free"});
        probe.close();
        return opened;
    }

    std::filesystem::path dir_;
    std::shared_ptr<sim::Instrument> instrument_;
    std::unique_ptr<sim::PtyServer> server_;
};

} // namespace

TEST_F(ScopectlConventionsTest, EveryCommandPrintsItsHelpAndTheVersionNamesTheBuild) {
    const RunResult all = runScopectl({"--help"});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    // The exit-code table is part of the top-level help, checked by a few of its exact lines.
    EXPECT_NE(all.out.find("exit codes:\n  0  success\n"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("  6  refused or invalid"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("130 SIGINT"), std::string::npos) << all.out;

    // Options each command must describe, beside what every help shows.
    const std::map<std::string, std::vector<std::string>> options = {
        {"list", {}},
        {"probe", {"--timeout"}},
        {"watch", {"--seconds", "--json", "--timeout"}},
        {"capture", {"--channel N|CHn", "counts from 0", "--frames", "--out FILE|-", "--timeout"}},
        {"csv-info", {"50 per division"}},
        {"lan-list", {"--seconds"}},
        {"fw-list", {"--board", "--server", "--timeout"}},
        {"fw-download", {"--board", "--out FILE|-", "--server", "--timeout"}},
        {"fw-flash", {"--image", "--version", "--md5", "--board", "--server", "--timeout"}},
        {"account",
         {"--tel", "--server", "--amount", "--channel", "--tno", "--device", "--plan", "--timeout"}},
    };
    // The help text itself lists the commands, so the loop below also covers commands missing from
    // the map.
    const auto names = listedCommands(all.out);
    for (const auto& [name, wanted] : options)
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name << " is not listed";
    // Every listed command, also ones added later, answers --help without touching anything.
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const RunResult r = runScopectl({name, "--help"});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(r.err.empty()) << r.err;
        EXPECT_TRUE(r.out.starts_with("usage: scopectl " + name)) << r.out;
        EXPECT_NE(r.out.find("exit codes:"), std::string::npos);
        if (const auto it = options.find(name); it != options.end()) {
            for (const std::string& option : it->second)
                EXPECT_NE(r.out.find(option), std::string::npos) << option << " missing in\n" << r.out;
        }
    }

    const RunResult version = runScopectl({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // The dots in the project version are escaped so it matches literally. The build is named by 7
    // to 40 hex digits, optionally with "-dirty", or by "unknown".
    EXPECT_TRUE(std::regex_match(
        version.out,
        std::regex("scopectl " +
                   std::regex_replace(std::string(SCOPE_PROJECT_VERSION), std::regex("\\."), "\\.") +
                   " \\(git ([0-9a-f]{7,40}(-dirty)?|unknown)\\)\n")))
        << version.out;

    const RunResult unknown = runScopectl({"frobnicate"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_EQ(unknown.err, "scopectl: unknown command \"frobnicate\" (scopectl --help lists them)\n");
    // A timeout of 0 and a timeout that is not a number are both usage errors.
    EXPECT_EQ(runScopectl({"probe", "/dev/null", "--timeout", "0"}).exitCode, 2);
    EXPECT_EQ(runScopectl({"probe", "/dev/null", "--timeout", "soon"}).exitCode, 2);
}

// The commands that read frames of one channel take --channel and --frames alike and refuse a bad
// value with the same words, each in its own usage-error form (exit 2, nothing on stdout). A good
// value gets past the options to the source, which here does not exist.
TEST_F(ScopectlConventionsTest, ChannelAndFramesOptionsAreCheckedAlikeByEveryFrameCommand) {
    // Nothing exists at this path, so options that are accepted reach the port and fail there with
    // exit 3. Options that are refused fail earlier with exit 2.
    const std::string port = (dir_ / "ttyNone").string();
    const std::string channelWords = "--channel needs N (counted from 0: 0 is CH1) or a name such as CH2";
    const std::string framesWords = "--frames needs a positive number of frames";
    struct Command {
        std::vector<std::string> head; // the command, its source and its other required options
        bool framesCapped;             // at most 100000 frames
    } commands[] = {
        {{"measure", port}, false},
        {{"fft", port}, false},
        {{"capture", port}, false},
        {{"export", port, "--format", "csv", "--out", (dir_ / "x.csv").string()}, true},
    };
    struct Case {
        std::vector<std::string> options;
        std::string says; // empty: accepted
    } cases[] = {
        {{"--channel", "CH0", "--frames", "1"}, channelWords},
        {{"--channel=x", "--frames", "1"}, channelWords},
        {{"--frames", "1", "--channel"}, channelWords},
        {{"--channel", "0", "--frames", "0"}, framesWords},
        {{"--channel", "0", "--frames=2x"}, framesWords},
        {{"--channel", "0", "--frames"}, framesWords},
        {{"--channel", "CH2", "--frames", "100000"}, ""},
        {{"--channel=1", "--frames=3"}, ""},
    };
    for (const Command& command : commands) {
        for (const Case& c : cases) {
            std::vector<std::string> args = command.head;
            args.insert(args.end(), c.options.begin(), c.options.end());
            std::string trace;
            for (const auto& a : args)
                trace += a + " ";
            SCOPED_TRACE(trace);
            const RunResult r = runScopectl(args);
            EXPECT_TRUE(r.out.empty()) << r.out;
            if (c.says.empty()) {
                EXPECT_EQ(r.exitCode, 3) << r.err; // the port is not there
                EXPECT_EQ(r.err.find("needs"), std::string::npos) << r.err;
            } else {
                EXPECT_EQ(r.exitCode, 2);
                EXPECT_TRUE(r.err.starts_with("scopectl " + command.head[0] + ": " + c.says + "\n")) << r.err;
            }
        }
        // 100001 is a usage error only for export. The other commands accept it and then fail at
        // the missing port.
        auto beyond = command.head;
        beyond.insert(beyond.end(), {"--channel", "0", "--frames", "100001"});
        const RunResult r = runScopectl(beyond);
        EXPECT_EQ(r.exitCode, command.framesCapped ? 2 : 3) << command.head[0] << ": " << r.err;
    }
    // A recording is exported whole: --frames is for a port only, even a valid count.
    const RunResult r = runScopectl({"export", "rec:" + (dir_ / "none.csv").string(), "--channel", "0",
                                     "--frames", "2", "--format", "csv", "--out", (dir_ / "x.csv").string()});
    // The recording does not exist, yet the refusal comes first, as a usage error.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "scopectl export: --frames is for a PORT; a recording is exported whole\n");
}

TEST_F(ScopectlConventionsTest, CaptureStopsOnASignalWithTheFileOnWholeRows) {
    struct Case {
        const char* name;
        int sig;
        int exitCode;
    } cases[] = {{"SIGINT", SIGINT, 130}, {"SIGTERM", SIGTERM, 143}, {"SIGHUP", SIGHUP, 129}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new server on the same path; the reset at the end of the case frees it.
        const std::string port = serve();
        const auto file = dir_ / (std::string(c.name) + ".csv");
        RunOptions options;
        bool wasStreaming = false;
        // Signalled mid-stream: rows already on disk and the instrument running.
        options.when = [&](const std::string&, const std::string&) {
            std::error_code ec;
            wasStreaming = streaming();
            // file_size with an error code returns (uintmax_t)-1 while the file does not exist.
            // That exceeds 40000, so !ec is what keeps the condition false until rows are on disk.
            return wasStreaming && std::filesystem::file_size(file, ec) > 40000 && !ec;
        };
        options.then = test::sendSignal(c.sig);
        const RunResult r = runScopectl(
            {"capture", port, "--channel", "CH1", "--frames", "100000", "--out", file.string()}, options);
        // The flag is set inside the condition, so this confirms the signal was sent while the
        // instrument was streaming.
        ASSERT_TRUE(wasStreaming);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_TRUE(stopsStreaming());
        EXPECT_TRUE(portFree(port));

        // What it had: the path and the points the file holds, which the reader finds too.
        const auto out = lines(r.out);
        // On an interruption stdout holds exactly two lines: the file's path and its point count.
        // The same count must appear in the stderr message.
        ASSERT_EQ(out.size(), 2u) << r.out;
        EXPECT_EQ(out[0], file.string());
        const long points = std::stol(out[1]);
        EXPECT_GT(points, 0);
        EXPECT_NE(r.err.find("interrupted: " + file.string() + " holds " + out[1] + " points"),
                  std::string::npos)
            << r.err;
        PlaybackChannel pb;
        std::string error;
        // The reader must accept the cut file and find exactly the count that was printed.
        ASSERT_TRUE(readCsv(pb, file.string(), &error)) << error;
        EXPECT_EQ(static_cast<long>(pb.samples.size()), points);
        std::ifstream in(file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(text.ends_with("\r\n"));
        // The search starts three characters before the end to skip the final "\r\n" and find
        // where the last row begins. That row must carry index points - 1, so the rows count from
        // 0 and none is partial.
        const auto lastRow = text.substr(text.rfind('\n', text.size() - 3) + 1);
        EXPECT_TRUE(lastRow.starts_with(std::to_string(points - 1) + ",")) << lastRow;
        server_.reset();
    }
}

TEST_F(ScopectlConventionsTest, CaptureToStandardOutput) {
    const std::string port = serve();
    const RunResult r = runScopectl({"capture", port, "--channel", "0", "--frames", "2", "--out", "-"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    PlaybackChannel pb;
    std::string error;
    ASSERT_TRUE(readCsvBytes(pb, r.out, "stdout", &error)) << error;
    // Two frames of 600 points make 1200.
    EXPECT_EQ(pb.samples.size(), 1200u);
    EXPECT_EQ(r.err, "scopectl capture: 1200 points written to standard output\n");
    // "-" means standard output, never a file by that name.
    EXPECT_FALSE(std::filesystem::exists("-"));

    // The reader goes away: the capture ends as on SIGPIPE, the instrument stopped.
    RunOptions options;
    // After 20000 bytes the test closes its end of stdout. The next write fails, and the exit is
    // 128 plus SIGPIPE.
    options.when = [](const std::string& out, const std::string&) { return out.size() > 20000; };
    options.then = [](test::RunControl& control) { control.closeStdout = true; };
    const RunResult cut =
        runScopectl({"capture", port, "--channel", "0", "--frames", "100000", "--out", "-"}, options);
    EXPECT_EQ(cut.exitCode, 128 + SIGPIPE) << cut.err;
    EXPECT_TRUE(stopsStreaming());
    EXPECT_TRUE(portFree(port));
}

TEST_F(ScopectlConventionsTest, WatchEndsOnSignalsClosedPipesAndDisconnection) {
    // Serving at 20 frames a second keeps the watch output slow enough to interrupt.
    const std::string port = serve(20);

    // --json: one object per line, fields named with their units.
    RunResult r = runScopectl({"watch", port, "--seconds", "2", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto rows = lines(r.out);
    // Two seconds must give at least two JSON lines, and every line must hold all of these fields.
    ASSERT_GE(rows.size(), 2u) << r.out;
    for (const std::string& row : rows) {
        const auto j = nlohmann::json::parse(row, nullptr, false);
        ASSERT_TRUE(j.is_object()) << row;
        for (const char* key : {"state", "elapsedS", "fps", "channels", "frames", "badFrames", "rxBytes",
                                "txMessages", "anomalies"})
            EXPECT_TRUE(j.contains(key)) << key << " in " << row;
    }
    const auto last = nlohmann::json::parse(rows.back());
    EXPECT_EQ(last["state"], "ready");
    EXPECT_GT(last["fps"].get<double>(), 0);
    ASSERT_EQ(last["channels"].size(), 2u);
    EXPECT_EQ(last["channels"][0]["name"], "CH1");
    EXPECT_TRUE(last["channels"][0]["peakToPeakMv"].is_number_integer());

    struct Case {
        const char* name;
        int sig; // 0: the stdout pipe is closed instead
        int exitCode;
    } cases[] = {{"SIGINT", SIGINT, 130},
                 {"SIGTERM", SIGTERM, 143},
                 {"SIGHUP", SIGHUP, 129},
                 {"closed pipe", 0, 128 + SIGPIPE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options;
        bool wasStreaming = false;
        // The ending is only sent once the instrument streams and watch has printed something.
        options.when = [&](const std::string& out, const std::string&) {
            wasStreaming = streaming();
            return wasStreaming && !out.empty();
        };
        options.then = [&](test::RunControl& control) {
            if (c.sig)
                ::kill(control.pid, c.sig);
            else
                control.closeStdout = true;
        };
        r = runScopectl({"watch", port}, options);
        ASSERT_TRUE(wasStreaming);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
        EXPECT_TRUE(stopsStreaming());
        EXPECT_TRUE(portFree(port));
    }

    // Unplugged: the last values are not shown as live; the exit says so.
    RunOptions unplug;
    unplug.when = [](const std::string& out, const std::string&) { return !out.empty(); };
    // Unplugging the pseudo-terminal must end watch with exit 1 and a disconnection message rather
    // than a signal exit.
    unplug.then = [&](test::RunControl&) { server_->unplug(); };
    r = runScopectl({"watch", port}, unplug);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("was disconnected"), std::string::npos) << r.err;
}

TEST_F(ScopectlConventionsTest, LanListPrintsWhatItHeardWhenInterrupted) {
    const std::string listenAddress = "127.0.0.67";
    std::vector<unsigned short> ports;
    {
        // Binding to port 0 lets the system pick three free ports. The sockets close at the end of
        // the block, so lan-list can bind the same ports.
        UdpSocket probe[3];
        for (auto& p : probe) {
            ASSERT_TRUE(p.open(listenAddress, 0));
            ports.push_back(p.localPort());
        }
    }
    std::ofstream(dir_ / "lan.ini") << "[Lan]\nBindAddress=" << listenAddress << "\nPorts=" << ports[0] << ","
                                    << ports[1] << "," << ports[2] << "\n";
    sim::InstrumentConfig config;
    config.uniqueId = 5252;
    config.name = "中断示波器";
    sim::UdpOptions udp;
    udp.address = "127.0.0.68";
    // The device answers from another loopback address and announces every 100 ms to the second of
    // the three ports.
    udp.announceAddress = listenAddress;
    udp.announcePort = ports[1];
    udp.announceEvery = std::chrono::milliseconds(100);
    sim::UdpServer device(std::make_shared<sim::Instrument>(config), udp);
    std::string error;
    ASSERT_TRUE(device.start(&error)) << error;

    // The list printed is what was heard before the ending: several announcements' time into
    // the window. A closed pipe shows when the list is written at the end of a short window.
    struct Case {
        const char* name;
        int sig; // 0: the stdout pipe is closed instead
        const char* seconds;
        int exitCode;
    } cases[] = {
        {"SIGINT", SIGINT, "60", 130}, {"SIGTERM", SIGTERM, "60", 143}, {"closed pipe", 0, "2", 141}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options;
        // The override applies to the child only, so lan-list reads lan.ini while the fixture's
        // environment is unchanged.
        options.env = {{"SCOPE_DEPLOYMENT", (dir_ / "lan.ini").string()}};
        const auto started = std::chrono::steady_clock::now();
        options.when = [&](const std::string&, const std::string&) {
            // The condition waits on time alone, about fifteen announcements at 100 ms, so the
            // device has been heard before the ending.
            return std::chrono::steady_clock::now() - started > std::chrono::milliseconds(1500);
        };
        options.then = [&](test::RunControl& control) {
            if (c.sig)
                ::kill(control.pid, c.sig);
            else
                control.closeStdout = true;
        };
        const RunResult r = runScopectl({"lan-list", "--seconds", c.seconds}, options);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        // Only a signalled run is checked for output, because with a closed pipe the test no
        // longer reads what is printed.
        if (c.sig) {
            EXPECT_EQ(r.out, "5252@127.0.0.68\t中断示波器\t127.0.0.68\tonline\n");
        }
        EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
        // This bound shows a signalled run ended long before its 60-second window ran out.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    }
}
