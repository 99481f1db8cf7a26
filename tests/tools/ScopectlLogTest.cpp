// scopectl log as a black box: the real program against simulated LAN instruments on loopback
// addresses of this test's own (127.0.0.201 … 127.0.0.217), into a real SQLite file.
#include "RunScopectl.h"
#include "logging/MeasurementStore.h"
#include "sim/UdpServer.h"
#include "support/ScratchDir.h"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace scope {
namespace {

std::unique_ptr<sim::UdpServer> lanInstrument(const std::string& address, int id) {
    sim::InstrumentConfig config;
    config.uniqueId = id;
    config.name = "Fleet " + std::to_string(id);
    sim::UdpOptions options;
    options.address = address;
    auto server = std::make_unique<sim::UdpServer>(std::make_shared<sim::Instrument>(config), options);
    std::string error;
    EXPECT_TRUE(server->start(&error)) << error;
    return server;
}

test::RunResult runLog(const test::ScratchDir& dir, std::vector<std::string> args,
                       test::RunOptions options = {}) {
    const std::string ini = dir.write("deployment.ini", "[Lan]\nBindAddress=127.0.0.1\nPorts=0,0,0\n");
    args.insert(args.begin(), "log");
    options.env = {{"SCOPE_DEPLOYMENT", ini}};
    options.timeout = std::chrono::seconds(60);
    return test::runScopectl(args, options);
}

std::vector<nlohmann::json> jsonLines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(nlohmann::json::parse(line, nullptr, false));
    return lines;
}

TEST(ScopectlLog, SixteenLanInstrumentsLogIntoOneSQLiteFile) {
    test::ScratchDir dir;
    std::vector<std::unique_ptr<sim::UdpServer>> fleet;
    std::vector<std::string> args;
    for (int i = 0; i < 16; ++i) {
        const std::string address = "127.0.0." + std::to_string(201 + i);
        fleet.push_back(lanInstrument(address, 9100 + i));
        args.push_back("lan:" + address + ":" + std::to_string(fleet.back()->port()));
    }
    const std::string db = dir.file("fleet.db");
    for (const char* a : {"--measure", "vppMv,meanMv", "--every", "0.5", "--seconds", "3.2", "--db"})
        args.push_back(a);
    args.push_back(db);
    const auto r = runLog(dir, args);
    ASSERT_EQ(r.exitCode, 0) << r.err;

    MeasurementStore store;
    ASSERT_TRUE(store.open(db));
    const auto rows = store.range(0, INT64_MAX);
    // Every instrument, both channels, both measurements, at several ticks; no gaps.
    std::map<std::string, std::set<std::string>> seen;
    std::map<std::string, int> ticks;
    for (const auto& row : rows) {
        ASSERT_TRUE(row.value.has_value()) << row.instrumentId << " logged as offline";
        seen[row.instrumentId].insert(row.channel + "/" + row.measurement);
        EXPECT_EQ(row.unit, "mV");
        if (row.measurement == "vppMv") {
            EXPECT_GT(*row.value, 0.0);
            if (row.channel == "CH1")
                ++ticks[row.instrumentId];
        }
    }
    ASSERT_EQ(seen.size(), 16u);
    for (int i = 0; i < 16; ++i) {
        const std::string id = std::to_string(9100 + i);
        EXPECT_EQ(seen[id].size(), 4u) << id;
        EXPECT_GE(ticks[id], 3) << id;
    }
    // What went into the log is what was printed, line for line.
    const auto lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), rows.size());
    EXPECT_EQ(lines.front()["instrument"], rows.front().instrumentId);
    EXPECT_EQ(lines.back()["value"].get<double>(), *rows.back().value);
}

TEST(ScopectlLog, AnInstrumentThatNeverAnswersIsOneGapAndTheOthersGoOn) {
    test::ScratchDir dir;
    auto live = lanInstrument("127.0.0.216", 9200);
    auto gone = lanInstrument("127.0.0.217", 9201);
    const unsigned short silentPort = gone->port();
    gone.reset(); // nothing answers there any more
    const std::string db = dir.file("gap.db");
    const auto r = runLog(dir, {"lan:127.0.0.216:" + std::to_string(live->port()),
                                "lan:127.0.0.217:" + std::to_string(silentPort), "--measure",
                                "frequencyHz,vppMv", "--every", "0.5", "--seconds", "2.2", "--db", db});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("scopectl log: no answer from"), std::string::npos) << r.err;
    MeasurementStore store;
    ASSERT_TRUE(store.open(db));
    int gaps = 0, values = 0;
    for (const auto& row : store.range(0, INT64_MAX)) {
        if (row.value)
            ++values;
        else
            ++gaps;
        EXPECT_EQ(row.value.has_value(), row.instrumentId == "9200") << row.instrumentId;
    }
    EXPECT_EQ(gaps, 1); // one gap row for the whole outage, however many ticks passed
    EXPECT_GE(values, 3);
}

TEST(ScopectlLog, SigintEndsItWith130AndEveryPrintedValueCommitted) {
    test::ScratchDir dir;
    auto live = lanInstrument("127.0.0.215", 9300);
    const std::string db = dir.file("stopped.db");
    test::RunOptions options;
    options.when = [](const std::string& out, const std::string&) {
        return std::count(out.begin(), out.end(), '\n') >= 6;
    };
    options.then = test::sendSignal(SIGINT);
    const auto r = runLog(dir,
                          {"lan:127.0.0.215:" + std::to_string(live->port()), "--measure", "vppMv,meanMv",
                           "--every", "0.2", "--db", db},
                          options);
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_NE(r.err.find("scopectl log: interrupted"), std::string::npos) << r.err;
    MeasurementStore store;
    ASSERT_TRUE(store.open(db));
    const auto rows = store.range(0, INT64_MAX);
    EXPECT_GE(rows.size(), 6u);
    EXPECT_EQ(jsonLines(r.out).size(), rows.size());
}

TEST(ScopectlLog, UsageErrors) {
    test::ScratchDir dir;
    auto r = runLog(dir, {"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("--measure NAMES"), std::string::npos);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--measure", "vppMv", "--every", "1"}, "no PORT given"},
        {{"lan:127.0.0.216", "--measure", "vppMv,kelvin", "--every", "1"}, "unknown measurement \"kelvin\""},
        {{"lan:127.0.0.216", "--measure", "vppMv", "--every", "0"}, "--every needs a number"},
        {{"lan:127.0.0.216", "--measure", "vppMv"}, "--every is required"},
        {{"lan:127.0.0.216", "--measure", "vppMv", "--every", "1", "--mqtt-password", "x"}, "unknown option"},
    };
    for (const auto& c : cases) {
        r = runLog(dir, c.args);
        EXPECT_EQ(r.exitCode, 2) << c.message;
        EXPECT_NE(r.err.find("scopectl log: " + c.message), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
}

} // namespace
} // namespace scope
