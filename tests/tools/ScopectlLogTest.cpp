// scopectl log as a black box: the real program against simulated LAN instruments on loopback
// addresses of this test's own (127.0.0.201 … 127.0.0.217, 127.0.0.190 … 127.0.0.197), a relay
// instrument behind the simulated rendezvous server, into a real SQLite file and a real
// mosquitto broker.
#include "RunScopectl.h"
#include "logging/MeasurementStore.h"
#include "logging/MqttPublisher.h"
#include "sim/SimRendezvousServer.h"
#include "sim/UdpServer.h"
#include "support/LoopbackRendezvous.h"
#include "support/MosquittoBroker.h"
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

// Starts a simulated instrument on the given loopback address, with `id` as its uniqueId and a
// name built from it. Callers read the port it got back through port(). dropChannelReplies goes to
// the simulator's faults as it stands: 1 loses the first channel reply, and 1000000 is used below
// as "never". A failed start is recorded as a test failure, but the server is returned anyway.
std::unique_ptr<sim::UdpServer> lanInstrument(const std::string& address, int id,
                                              int dropChannelReplies = 0) {
    sim::InstrumentConfig config;
    config.faults.dropChannelReplies = dropChannelReplies;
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
                       test::RunOptions options = {},
                       const std::string& deployment = "[Lan]\nBindAddress=127.0.0.1\nPorts=0,0,0\n") {
    // Each call overwrites deployment.ini in the same scratch directory, so every run reads only
    // its own deployment.
    const std::string ini = dir.write("deployment.ini", deployment);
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
    // 3.2 seconds at one tick every 0.5 s allows about six ticks. The test asks for at least three
    // per instrument, to leave room for start-up.
    for (const char* a : {"--measure", "vppMv,meanMv", "--every", "0.5", "--seconds", "3.2", "--db"})
        args.push_back(a);
    args.push_back(db);
    const auto r = runLog(dir, args);
    ASSERT_EQ(r.exitCode, 0) << r.err;

    MeasurementStore store;
    ASSERT_TRUE(store.open(db));
    // The range from 0 to INT64_MAX covers every stored row.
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
            // Ticks are counted on CH1's vppMv row only, so each tick counts once per instrument
            // instead of four times.
            if (row.channel == "CH1")
                ++ticks[row.instrumentId];
        }
    }
    ASSERT_EQ(seen.size(), 16u);
    for (int i = 0; i < 16; ++i) {
        const std::string id = std::to_string(9100 + i);
        // Two channels times two measurements gives four channel/measurement pairs per instrument.
        EXPECT_EQ(seen[id].size(), 4u) << id;
        EXPECT_GE(ticks[id], 3) << id;
    }
    // What went into the log is what was printed, line for line.
    const auto lines = jsonLines(r.out);
    // One printed JSON line per stored row. Comparing the first instrument and the last value then
    // ties both ends of stdout to the database in the same order.
    ASSERT_EQ(lines.size(), rows.size());
    EXPECT_EQ(lines.front()["instrument"], rows.front().instrumentId);
    EXPECT_EQ(lines.back()["value"].get<double>(), *rows.back().value);
}

TEST(ScopectlLog, AnInstrumentThatNeverAnswersIsOneGapAndTheOthersGoOn) {
    test::ScratchDir dir;
    auto live = lanInstrument("127.0.0.216", 9200);
    auto gone = lanInstrument("127.0.0.217", 9201);
    // The port is read before the server is destroyed, so the logger is aimed at an address and
    // port where nothing listens any more.
    const unsigned short silentPort = gone->port();
    gone.reset(); // nothing answers there any more
    const std::string db = dir.file("gap.db");
    const auto r = runLog(dir, {"lan:127.0.0.216:" + std::to_string(live->port()),
                                "lan:127.0.0.217:" + std::to_string(silentPort), "--measure",
                                "frequencyHz,vppMv", "--every", "0.5", "--seconds", "2.2", "--db", db});
    // An instrument that never answers does not fail the run: the exit code is still 0, and the
    // loss shows on stderr and as gap rows.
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
        // Every row of 9200 carries a value and every row of 9201 is a gap; no row of either
        // instrument breaks this.
        EXPECT_EQ(row.value.has_value(), row.instrumentId == "9200") << row.instrumentId;
    }
    EXPECT_EQ(gaps, 1); // one gap row for the whole outage, however many ticks passed
    EXPECT_GE(values, 3);
}

TEST(ScopectlLog, AChannelListLostOnTheWayIsAskedForAgainAndNeverSilent) {
    test::ScratchDir dir;
    // A whole instrument: the control. One whose first channel-type reply is lost: values after
    // the logger asks again. One that never sends its channel list: a gap, never silence.
    auto whole = lanInstrument("127.0.0.195", 9300);
    // Only the first channel-type reply is dropped, so the logger's second request is answered.
    auto lost = lanInstrument("127.0.0.196", 9301, 1);
    auto mute = lanInstrument("127.0.0.197", 9302, 1000000);
    const std::string db = dir.file("channels.db");
    const auto r = runLog(dir, {"lan:127.0.0.195:" + std::to_string(whole->port()),
                                "lan:127.0.0.196:" + std::to_string(lost->port()),
                                "lan:127.0.0.197:" + std::to_string(mute->port()), "--measure", "vppMv",
                                "--every", "0.5", "--seconds", "4.2", "--db", db});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    MeasurementStore store;
    ASSERT_TRUE(store.open(db));
    std::map<std::string, int> values, gaps;
    std::map<std::string, std::int64_t> firstValue;
    for (const auto& row : store.range(0, INT64_MAX)) {
        if (row.value) {
            if (values[row.instrumentId]++ == 0)
                firstValue[row.instrumentId] = row.utcMs;
        } else {
            ++gaps[row.instrumentId];
        }
    }
    // 4.2 seconds at 0.5 s is about eight ticks, with vppMv on two channels each. Six values or
    // more means the control logged without interruption.
    EXPECT_GE(values["9300"], 6);
    EXPECT_EQ(gaps["9300"], 0);
    // Logged as a gap while it had no channels, then its values.
    EXPECT_EQ(gaps["9301"], 1);
    EXPECT_GE(values["9301"], 2);
    // 9301's first value comes later than the control's, because its channel list only arrived
    // after the logger asked again.
    EXPECT_GT(firstValue["9301"], firstValue["9300"]);
    EXPECT_EQ(values["9302"], 0);
    EXPECT_EQ(gaps["9302"], 1);
}

TEST(ScopectlLog, SigintEndsItWith130AndEveryPrintedValueCommitted) {
    test::ScratchDir dir;
    auto live = lanInstrument("127.0.0.215", 9300);
    const std::string db = dir.file("stopped.db");
    test::RunOptions options;
    // `when` is checked against the stdout and stderr seen so far. Once it returns true, `then`
    // sends SIGINT, here after six printed lines.
    options.when = [](const std::string& out, const std::string&) {
        return std::count(out.begin(), out.end(), '\n') >= 6;
    };
    options.then = test::sendSignal(SIGINT);
    const auto r = runLog(dir,
                          {"lan:127.0.0.215:" + std::to_string(live->port()), "--measure", "vppMv,meanMv",
                           "--every", "0.2", "--db", db},
                          options);
    // 130 is 128 plus SIGINT's number 2.
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_NE(r.err.find("scopectl log: interrupted"), std::string::npos) << r.err;
    MeasurementStore store;
    ASSERT_TRUE(store.open(db));
    const auto rows = store.range(0, INT64_MAX);
    EXPECT_GE(rows.size(), 6u);
    // Every line printed before the interrupt is in the database, and the database holds nothing
    // that was not printed.
    EXPECT_EQ(jsonLines(r.out).size(), rows.size());
}

TEST(ScopectlLog, UsageErrors) {
    test::ScratchDir dir;
    // --help is not an error: it exits with 0 and prints the usage, including "--measure NAMES",
    // on stdout.
    auto r = runLog(dir, {"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("--measure NAMES"), std::string::npos);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Each row must end with exit code 2, nothing on stdout, and its message somewhere in stderr
    // after the "scopectl log: " prefix. --mqtt-password is rejected as an unknown option, and the
    // only password path shown is standard input.
    const Case cases[] = {
        {{"--measure", "vppMv", "--every", "1"}, "no PORT given"},
        {{"lan:127.0.0.216", "--measure", "vppMv,kelvin", "--every", "1"}, "unknown measurement \"kelvin\""},
        {{"lan:127.0.0.216", "--measure", "vppMv", "--every", "0"}, "--every needs a number"},
        {{"lan:127.0.0.216", "--measure", "vppMv"}, "--every is required"},
        {{"lan:127.0.0.216", "--measure", "vppMv", "--every", "1", "--mqtt-password", "x"}, "unknown option"},
        {{"lan:127.0.0.216", "--measure", "vppMv", "--every", "1", "--topic", "lab"}, "--topic and --mqtt-"},
        {{"lan:127.0.0.216", "--measure", "vppMv", "--every", "1", "--mqtt", "127.0.0.1:http"},
         "--mqtt needs HOST:PORT"},
        {{"lan:127.0.0.216", "--measure", "vppMv", "--every", "1", "--mqtt", "127.0.0.1:1", "--topic",
          "lab/#"},
         "--topic: a topic prefix may not hold"},
        {{"lan:127.0.0.216", "--measure", "vppMv", "--every", "1", "--mqtt", "127.0.0.1:1", "--mqtt-cert",
          "c.pem", "--mqtt-key", "k.pem"},
         "--mqtt-cert and --mqtt-key need --mqtt-tls"},
        // The password comes on standard input, and here there is none.
        {{"lan:127.0.0.216", "--measure", "vppMv", "--every", "1", "--mqtt", "127.0.0.1:1", "--mqtt-user",
          "u"},
         "--mqtt-user needs the password on standard input"},
    };
    test::RunOptions noInput;
    // An empty stdin, so the --mqtt-user row sees end of input at once instead of waiting for a
    // password.
    noInput.input = "";
    for (const auto& c : cases) {
        r = runLog(dir, c.args, noInput);
        EXPECT_EQ(r.exitCode, 2) << c.message;
        EXPECT_NE(r.err.find("scopectl log: " + c.message), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
}

TEST(ScopectlLog, EveryNameOfTheMeasurementSetIsLoggedWithItsUnit) {
    test::ScratchDir dir;
    auto live = lanInstrument("127.0.0.194", 9400);
    const std::string db = dir.file("set.db");
    const auto r = runLog(dir, {"lan:127.0.0.194:" + std::to_string(live->port()), "--measure",
                                "periodUs,rmsMv,overshootPercent,frequencyHz", "--every", "0.5", "--seconds",
                                "1.2", "--db", db});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    MeasurementStore store;
    ASSERT_TRUE(store.open(db));
    std::map<std::string, std::string> units;
    std::map<std::string, double> last;
    for (const auto& row : store.range(0, INT64_MAX))
        if (row.value && row.channel == "CH1") {
            units[row.measurement] = row.unit;
            last[row.measurement] = *row.value;
        }
    EXPECT_EQ(units["periodUs"], "us");
    EXPECT_EQ(units["rmsMv"], "mV");
    EXPECT_EQ(units["frequencyHz"], "Hz");
    ASSERT_TRUE(last.count("periodUs") && last.count("frequencyHz")) << r.out;
    // Two meters, one signal: the period is the inverse of the frequency.
    EXPECT_NEAR(last["periodUs"] * last["frequencyHz"], 1e6, 2e4);
    EXPECT_GT(last["rmsMv"], 0.0);
}

TEST(ScopectlLog, ARelayInstrumentLogsBesideALanOne) {
    sim::SimRendezvousServer server(test::loopbackRendezvous());
    ASSERT_TRUE(server.start());
    // With direct links dropped, the logger can reach instrument 9501 only through the server's
    // relay.
    server.setDropDirect(true); // only the relay reaches the cloud instrument
    auto relayed = lanInstrument("127.0.0.193", 9501);
    // The server knows device 9501 by the simulated instrument's address and port. The deployment
    // file below points the logger at this server's endpoint.
    server.addDevice({9501, relayed->address(), relayed->port(), {}, 0});
    auto local = lanInstrument("127.0.0.192", 9502);
    test::ScratchDir dir;
    const std::string db = dir.file("relay.db");
    const auto r = runLog(dir,
                          {"cloud:9501", "lan:127.0.0.192:" + std::to_string(local->port()), "--measure",
                           "vppMv", "--every", "0.5", "--seconds", "2.2", "--db", db},
                          {},
                          "[Rendezvous]\nEndpoints=" + server.endpoint() +
                              "\nPasswd=482913\nTokenPrefix=LoopbackTestPrefix0123\n"
                              "[Lan]\nBindAddress=127.0.0.1\nPorts=0,0,0\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // stderr names the relay route and the server endpoint it went through.
    EXPECT_NE(r.err.find("cloud: relay via " + server.endpoint()), std::string::npos) << r.err;
    MeasurementStore store;
    ASSERT_TRUE(store.open(db));
    std::map<std::string, int> values;
    for (const auto& row : store.range(0, INT64_MAX)) {
        EXPECT_TRUE(row.value.has_value()) << row.instrumentId << " logged as offline";
        ++values[row.instrumentId];
    }
    EXPECT_GE(values["9501"], 6); // both channels, three ticks or more
    EXPECT_GE(values["9502"], 6);
    // The server's toClient counter is above zero, so traffic really passed through the relay.
    EXPECT_GT(server.counters().toClient, 0);
}

// --mqtt with a user: the password goes on standard input.
std::vector<std::string> mqttArgs(const test::MosquittoBroker& broker, const std::string& topic) {
    // Only the user name goes on the command line. Callers write MosquittoBroker::Password
    // followed by a newline to stdin.
    return {"--mqtt",      "127.0.0.1:" + std::to_string(broker.port()),
            "--topic",     topic,
            "--mqtt-user", test::MosquittoBroker::User};
}

TEST(ScopectlLog, ValuesReachSQLiteAndTheBrokerInOrderAcrossABrokerRestart) {
    test::MosquittoBroker broker;
    ASSERT_TRUE(broker.ok()) << broker.log();
    test::MqttCollector collector(broker.port(), "bench/#");
    ASSERT_TRUE(collector.waitSubscribed());
    auto a = lanInstrument("127.0.0.190", 9600);
    auto b = lanInstrument("127.0.0.191", 9601);
    test::ScratchDir dir;
    const std::string db = dir.file("mqtt.db");
    std::vector<std::string> args{"lan:127.0.0.190:" + std::to_string(a->port()),
                                  "lan:127.0.0.191:" + std::to_string(b->port()),
                                  "--measure",
                                  "vppMv",
                                  "--every",
                                  "0.1",
                                  "--db",
                                  db};
    for (const auto& arg : mqttArgs(broker, "bench"))
        args.push_back(arg);

    // Stopped after 20 values, started again after 60; ended once the logger is back on the
    // broker and 40 more values went by.
    enum class Phase { Up, Stopped, Restarted, Done } phase = Phase::Up;
    // The stdout line count at the moment the broker came back. Below it serves as the boundary
    // between values logged before the restart and after it.
    std::size_t restartedAt = 0;
    test::RunOptions options;
    options.input = std::string(test::MosquittoBroker::Password) + "\n";
    // A state machine that advances on each check. At 20 lines it stops the broker. It restarts
    // the broker once there are at least 60 lines and stderr says the broker was lost. It finishes
    // 40 lines after the restart, with "MQTT: connected" on stderr. Returning true triggers the
    // SIGINT.
    options.when = [&](const std::string& out, const std::string& err) {
        const auto lines = static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
        if (phase == Phase::Up && lines >= 20) {
            broker.stop();
            phase = Phase::Stopped;
        } else if (phase == Phase::Stopped && lines >= 60 &&
                   err.find("MQTT: lost the MQTT broker") != std::string::npos) {
            broker.start();
            phase = Phase::Restarted;
            restartedAt = lines;
        } else if (phase == Phase::Restarted && lines >= restartedAt + 40 &&
                   err.find("MQTT: connected") != std::string::npos) {
            phase = Phase::Done;
        }
        return phase == Phase::Done;
    };
    options.then = test::sendSignal(SIGINT);
    const auto r = runLog(dir, args, options);
    EXPECT_EQ(r.exitCode, 130) << r.err;
    // If the run ended before reaching Done, for example through the 60-second timeout, the checks
    // below would not hold, so the test stops here.
    ASSERT_EQ(phase, Phase::Done) << r.err;

    MeasurementStore store;
    ASSERT_TRUE(store.open(db));
    const auto rows = store.range(0, INT64_MAX);
    // 20 lines before the stop, 40 more before the restart and 40 after it make at least 100 rows.
    ASSERT_GE(rows.size(), 100u);
    const auto got = collector.waitForDistinct(rows.size());
    // QoS 1 is at least once: what was in flight when the broker stopped may come again (same
    // topic and timestamp, which a time-series store keeps once). Taken once each, the broker's
    // order is the log's order, value for value; values logged after the restart come once.
    std::map<std::pair<std::string, std::string>, std::size_t> seen; // -> index of its first arrival
    // `once` keeps the first arrival of each topic-and-payload pair, in the order the broker
    // delivered them.
    std::vector<test::MqttCollector::Message> once;
    std::size_t lateRepeats = 0;
    for (const auto& m : got) {
        // When the insert finds the pair already there, it->second is the index of its first
        // arrival. A repeat of a value first seen at index restartedAt or later breaks the rule
        // that values after the restart come once.
        const auto [it, first] = seen.insert({{m.topic, m.payload}, once.size()});
        if (first)
            once.push_back(m);
        else if (it->second >= restartedAt)
            ++lateRepeats;
    }
    ASSERT_EQ(once.size(), rows.size()) << r.err;
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // mqttMessage builds the topic and payload expected for each stored row. The first
        // arrivals must match the rows one for one, in order.
        const auto expected = mqttMessage("bench", rows[i]);
        if (once[i].topic != expected.topic || once[i].payload != expected.payload)
            ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(lateRepeats, 0u);
    // A repeat is allowed only for a value in flight at the stop, and no more than 20 of them.
    EXPECT_LE(got.size() - once.size(), 20u) << "more than the values in flight at the stop came twice";
    // The topic is built as prefix/instrument/channel/measurement.
    EXPECT_EQ(got.front().topic,
              "bench/" + rows.front().instrumentId + "/" + rows.front().channel + "/vppMv");
    EXPECT_EQ(r.err.find("for the next run"), std::string::npos) << r.err;
    // Nothing is left to send.
    MqttSpool spool;
    // The spool's file name is derived from the database name, mqtt.db, and size() of 0 means no
    // message waits to be sent.
    ASSERT_TRUE(spool.open(dir.file("mqtt-mqtt-spool.db"), 10));
    EXPECT_EQ(spool.size(), 0);
}

TEST(ScopectlLog, ABrokerThatRefusesUsEndsItWithACleanError) {
    test::MosquittoBroker broker(true);
    ASSERT_TRUE(broker.ok()) << broker.log();
    // other.crt comes from a CA separate from ca.crt, which the positive control at the end
    // trusts, so the TLS handshake that uses it fails.
    ASSERT_TRUE(test::makeCa(broker.dir(), "other"));
    test::ScratchDir dir;
    struct Case {
        std::vector<std::string> mqtt;
        std::string password;
        std::string says;
    };
    const std::string plain = "127.0.0.1:" + std::to_string(broker.port());
    const std::string tls = "127.0.0.1:" + std::to_string(broker.tlsPort());
    const Case cases[] = {
        {{"--mqtt", plain, "--mqtt-user", "logger"}, "wrong", "the broker refused the user name or password"},
        {{"--mqtt", tls, "--mqtt-tls", broker.dir().file("other.crt"), "--mqtt-user", "logger"},
         test::MosquittoBroker::Password,
         "TLS handshake with 127.0.0.1 failed"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"lan:127.0.0.189",     "--measure", "vppMv", "--every", "1", "--db",
                                      dir.file("refused.db")};
        args.insert(args.end(), c.mqtt.begin(), c.mqtt.end());
        test::RunOptions options;
        // In the TLS row the password is the right one, so the only cause of failure is the
        // untrusted CA.
        options.input = c.password + "\n";
        const auto r = runLog(dir, args, options);
        EXPECT_EQ(r.exitCode, 6) << r.err;
        EXPECT_NE(r.err.find("scopectl log: MQTT " + c.mqtt[1] + ": " + c.says), std::string::npos) << r.err;
        // The real password must never appear on stderr, not even in the TLS row where it was
        // sent.
        EXPECT_EQ(r.err.find(test::MosquittoBroker::Password), std::string::npos)
            << "the password leaked: " << r.err;
    }
    // The positive control: the right CA over the TLS listener logs and publishes.
    test::MqttCollector collector(broker.port(), "tls/#");
    ASSERT_TRUE(collector.waitSubscribed());
    auto live = lanInstrument("127.0.0.189", 9700);
    test::RunOptions options;
    options.input = std::string(test::MosquittoBroker::Password) + "\n";
    const auto r =
        runLog(dir,
               {"lan:127.0.0.189:" + std::to_string(live->port()), "--measure", "meanMv", "--every", "0.5",
                "--seconds", "1.2", "--db", dir.file("tls.db"), "--mqtt", tls, "--topic", "tls", "--mqtt-tls",
                broker.dir().file("ca.crt"), "--mqtt-user", "logger"},
               options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto lines = static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
    ASSERT_GE(lines, 2u);
    // Each line on stdout must arrive at the broker as one message under the "tls" prefix.
    EXPECT_EQ(collector.waitFor(lines).size(), lines);
}

} // namespace
} // namespace scope
