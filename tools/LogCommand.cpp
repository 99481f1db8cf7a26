// scopectl log PORT... --measure NAMES --every SECONDS [--seconds N] [--db FILE] [--mqtt HOST:PORT
// [--topic PREFIX] …]: logs the chosen measurements of every shown channel of one or many
// instruments every SECONDS into the SQLite measurement log (default: measurements.db in the record
// folder), prints each row as one JSON line and, with --mqtt, publishes each to a broker through
// an on-disk spool (MqttPublisher). An instrument that is offline (or sent no frame for 2 s) is logged as one
// gap row and taken up again when it comes back. Ends after N seconds, or on Ctrl-C (exit 130) / SIGTERM
// (exit 143). A connected instrument whose channel list does not come is asked again (a few times,
// at growing intervals) and logged as a gap meanwhile.

#include "CommandRegistry.h"
#include "DeviceTarget.h"
#include "logging/InstrumentMeter.h"
#include "logging/MeasurementLogger.h"
#include "platform/Console.h"
#include "protocol/TransportLink.h"
#include "record/CsvRecorder.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

namespace scopectl {

namespace {

using Clock = std::chrono::steady_clock;
// Longest wait for every session to leave Handshaking before logging starts.
constexpr auto HandshakeLimit = std::chrono::seconds(10);
// A disconnected instrument gets at most one reconnect attempt per this interval.
constexpr auto ReconnectInterval = std::chrono::seconds(2);
// A connected instrument whose channel list has not come is asked again, at growing intervals.
constexpr auto ChannelRetryFirst = std::chrono::milliseconds(1000);
// Channel requeries per connection. Each successful one doubles the next wait: 1 s, then 2, 4, 8,
// 16 and 32 s.
constexpr int ChannelRetries = 5;
// How long startup waits for the broker's first outcome before logging begins.
constexpr auto MqttFirstOutcome = std::chrono::seconds(10);
// Grace at exit for sending spooled values while the broker is connected.
constexpr auto MqttDrainLimit = std::chrono::seconds(5);
constexpr const char* Usage =
    "usage: scopectl log PORT... --measure NAMES --every SECONDS [--seconds N] [--db FILE]"
    " [--mqtt HOST:PORT [--topic PREFIX] [--mqtt-tls CAFILE [--mqtt-cert FILE"
    " --mqtt-key FILE]] [--mqtt-user USER] [--mqtt-spool FILE] [--mqtt-spool-max N]]";
constexpr const char* Help =
    "  PORT...             one or many instruments\n"
    "  --measure NAMES     comma-separated names that `scopectl measure` prints:\n"
    "                      frequencyHz, periodUs, dutyPercent, vppMv, minMv, maxMv,\n"
    "                      meanMv, rmsMv, acRmsMv, topMv, baseMv, amplitudeMv, riseUs,\n"
    "                      fallUs, positiveWidthUs, negativeWidthUs, overshootPercent,\n"
    "                      undershootPercent\n"
    "  --every SECONDS     logging interval (0.05 or more)\n"
    "  --seconds N         stop after N seconds (default: until interrupted)\n"
    "  --db FILE           SQLite measurement log (default: measurements.db in the\n"
    "                      record folder)\n"
    "  --mqtt HOST:PORT    also publish every value to this MQTT broker, QoS 1\n"
    "                      (PORT default 1883, 8883 with --mqtt-tls)\n"
    "  --topic PREFIX      topic prefix (default scope): each value goes to\n"
    "                      PREFIX/<instrument id>/<channel>/<measurement> as\n"
    "                      {\"timestamp\":<ms since 1970 UTC>,\"value\":…,\"unit\":\"…\"}; a gap\n"
    "                      to PREFIX/<instrument id>/gap as {\"timestamp\":…,\"gap\":true}\n"
    "  --mqtt-tls CAFILE   TLS; the broker's certificate must chain to CAFILE and name HOST\n"
    "  --mqtt-cert FILE    client certificate (PEM), with --mqtt-key\n"
    "  --mqtt-key FILE     its private key (PEM)\n"
    "  --mqtt-user USER    log in as USER; the password is read from standard input\n"
    "  --mqtt-spool FILE   where values wait while the broker is away (default: beside\n"
    "                      the log, <db>-mqtt-spool.db); sent in order once it is back\n"
    "  --mqtt-spool-max N  values the spool holds (default 1000000); beyond it the\n"
    "                      oldest are dropped and counted\n"
    "output: one JSON object a line per logged value: utc, instrument, name, channel,\n"
    "        measurement, value, unit; a gap (instrument offline) as utc, instrument,\n"
    "        name, gap: true\n";

// Puts the reason first and the whole Usage text in brackets, and returns the Usage exit code.
int usage(const std::string& why) {
    return fail(Exit::Usage, SCOPECTL_TR("%1 (%2)", {why, Usage}));
}

// "HOST:PORT" or "HOST"; IPv6 addresses in brackets ("[::1]:1883").
bool parseHostPort(const std::string& text, std::string& host, int& port) {
    // Stays empty when no port is written, so the caller's default in port is kept.
    std::string portText;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos)
            return false;
        // For "[::1]:1883": close is 4, host becomes "::1" and portText "1883". For "[::1]" there
        // is nothing after the bracket, so the default port stays.
        host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':')
                return false;
            portText = text.substr(close + 2);
        }
    } else if (const auto colon = text.rfind(':'); colon != std::string::npos) {
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
        if (portText.empty())
            return false;
    } else {
        host = text;
    }
    // An empty host, or one holding a space, tab or slash, is refused.
    if (host.empty() || host.find_first_of(" \t/") != std::string::npos)
        return false;
    if (!portText.empty()) {
        // The port must be whole digits with nothing after them, within 1…65535. "1883x" and "0"
        // are refused.
        const auto r = std::from_chars(portText.data(), portText.data() + portText.size(), port);
        if (r.ec != std::errc() || r.ptr != portText.data() + portText.size() || port < 1 || port > 65535)
            return false;
    }
    return true;
}

// One line from standard input, without echo when it is a terminal. False at end of input.
bool readPassword(const std::string& user, std::string& out) {
    // EchoOff is created only for a terminal. The prompt is shown only when echo really went off.
    std::optional<scope::EchoOff> echoOff;
    if (scope::isTerminal(scope::StandardStream::Input)) {
        echoOff.emplace();
        if (echoOff->active())
            std::cerr << SCOPECTL_TR("MQTT password for %1: ", {user}) << std::flush;
    }
    const bool got = static_cast<bool>(std::getline(std::cin, out));
    // Echo is restored before the newline. The newline stands in for the Enter key, which was not
    // echoed.
    if (echoOff && echoOff->active()) {
        echoOff.reset();
        std::cerr << '\n';
    }
    // Drops a carriage return left by CRLF input.
    if (!out.empty() && out.back() == '\r')
        out.pop_back();
    return got;
}

// "…/measurements.db" -> "…/measurements-mqtt-spool.db"
std::string defaultSpool(const std::string& db) {
    std::string base = db;
    // "measurements.db" loses ".db" and becomes "measurements-mqtt-spool.db". A name of just ".db"
    // is not shortened, and gives ".db-mqtt-spool.db".
    if (base.size() > 3 && base.ends_with(".db"))
        base.resize(base.size() - 3);
    return base + "-mqtt-spool.db";
}

// Accepts a whole number text with min ≤ value < 1e9. "nan" and "inf" parse but fail the range
// test. A leading '+' or space fails from_chars.
bool parseSeconds(const std::string& text, double& out, double min) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    return r.ec == std::errc() && r.ptr == text.data() + text.size() && out >= min && out < 1e9;
}

// One instrument: its session, whose latest frame the logger fetches when a value is due. When
// frequency or duty is logged, every frame also goes to the logger's meters from the session's
// reading thread once the instrument is registered there.
struct Instrument {
    DeviceTarget target;
    // Decimal index of this instrument in fleet. The tick callback turns it back into that index
    // with stoul.
    std::string key; // in the logger
    // Guards registered, lastFrames and frame. These are shared between the session's reading
    // thread and the main thread.
    std::mutex mutex;
    // Set only after addInstrument. Until then the data callback does not meter, so the logger
    // never sees a key it does not know.
    bool registered = false;
    // Frame counter at the last metered frame. A data callback that comes with the same count is
    // not a new frame.
    int lastFrames = 0;
    std::vector<scope::ChannelFrame> frame; // the reading thread's buffer, reused
    // Earliest time of the next reconnect attempt.
    Clock::time_point nextReconnect{};
    int channelRetries = 0; // since the last connection
    // Earliest time of the next channel requery while the channel list is still missing.
    Clock::time_point nextChannelQuery{};
};

// Wall-clock milliseconds since 1970 UTC, the timestamp of each logged row. The steady clock used
// for timing is not wall time.
std::int64_t utcMsNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Parses options, starts the logger and optional MQTT publisher, and opens every instrument. It
// then waits for the handshakes and registers each instrument with the logger, then ticks every
// period until the end, a stop or a write failure. Cleanup always runs: flush, MQTT drain, then
// closing sessions.
int runLog(const CommandArgs& args) {
    std::vector<std::string> ports;
    std::string measure, db, mqttTarget, mqttSpool;
    std::optional<std::string> topic, caFile, certFile, keyFile, user, spoolMax;
    double every = -1, seconds = -1;
    // i moves forward only where a word is consumed. Options and ports may therefore mix in any
    // order. A word that starts with "--" but matches no option is refused, and any other word is
    // a port.
    for (std::size_t i = 0; i < args.size();) {
        std::string value;
        bool missing = false;
        if (takeOption(args, i, "--measure", value, missing)) {
            if (missing)
                return usage(SCOPECTL_TR("--measure needs measurement names"));
            measure = value;
        } else if (takeOption(args, i, "--every", value, missing)) {
            if (missing || !parseSeconds(value, every, 0.05))
                return usage(SCOPECTL_TR("--every needs a number of seconds, 0.05 or more"));
        } else if (takeOption(args, i, "--seconds", value, missing)) {
            if (missing || !parseSeconds(value, seconds, 0))
                return usage(SCOPECTL_TR("--seconds needs a number of seconds"));
        } else if (takeOption(args, i, "--db", value, missing)) {
            if (missing || value.empty())
                return usage(SCOPECTL_TR("--db needs a file name"));
            db = value;
        } else if (takeOption(args, i, "--mqtt", value, missing)) {
            if (missing || value.empty())
                return usage(SCOPECTL_TR("--mqtt needs HOST:PORT"));
            mqttTarget = value;
        } else if (takeOption(args, i, "--topic", value, missing)) {
            if (missing)
                return usage(SCOPECTL_TR("--topic needs a topic prefix"));
            topic = value;
        } else if (takeOption(args, i, "--mqtt-tls", value, missing)) {
            if (missing || value.empty())
                return usage(SCOPECTL_TR("--mqtt-tls needs the CA certificate file"));
            caFile = value;
        } else if (takeOption(args, i, "--mqtt-cert", value, missing)) {
            if (missing || value.empty())
                return usage(SCOPECTL_TR("--mqtt-cert needs a certificate file"));
            certFile = value;
        } else if (takeOption(args, i, "--mqtt-key", value, missing)) {
            if (missing || value.empty())
                return usage(SCOPECTL_TR("--mqtt-key needs a key file"));
            keyFile = value;
        } else if (takeOption(args, i, "--mqtt-user", value, missing)) {
            if (missing || value.empty())
                return usage(
                    SCOPECTL_TR("--mqtt-user needs a user name (the password comes on standard input)"));
            user = value;
        } else if (takeOption(args, i, "--mqtt-spool", value, missing)) {
            if (missing || value.empty())
                return usage(SCOPECTL_TR("--mqtt-spool needs a file name"));
            mqttSpool = value;
        } else if (takeOption(args, i, "--mqtt-spool-max", value, missing)) {
            if (missing)
                return usage(SCOPECTL_TR("--mqtt-spool-max needs a number of values"));
            spoolMax = value;
        } else if (args[i].rfind("--", 0) == 0) {
            return usage(SCOPECTL_TR("unknown option %1", {args[i]}));
        } else {
            ports.push_back(args[i++]);
        }
    }
    if (ports.empty())
        return usage(SCOPECTL_TR("no PORT given"));
    if (every < 0)
        return usage(SCOPECTL_TR("--every is required"));
    std::vector<scope::LogMeasurement> chosen;
    std::string bad;
    if (!scope::parseLogMeasurements(measure, chosen, bad))
        return usage(SCOPECTL_TR("unknown measurement \"%1\" (%2)", {bad, scope::logMeasurementNames()}));
    // db is filled only now, so an explicit --db always wins, and the spool default below is
    // derived from the final path.
    if (db.empty())
        db = scope::defaultRecordDir() + "/measurements.db";

    std::unique_ptr<scope::MqttConfig> mqtt;
    if (mqttTarget.empty()) {
        // Any MQTT sub-option without --mqtt is a usage error rather than being ignored.
        if (topic || caFile || certFile || keyFile || user || spoolMax || !mqttSpool.empty())
            return usage(SCOPECTL_TR("--topic and --mqtt-… options need --mqtt HOST:PORT"));
    } else {
        mqtt = std::make_unique<scope::MqttConfig>();
        // Set before parsing because parseHostPort keeps port unchanged when no port is written.
        // For example, "broker" with --mqtt-tls gives 8883.
        mqtt->port = caFile ? 8883 : 1883;
        if (!parseHostPort(mqttTarget, mqtt->host, mqtt->port))
            return usage(SCOPECTL_TR("--mqtt needs HOST:PORT, not \"%1\"", {mqttTarget}));
        std::string why;
        if (topic && !scope::validMqttPrefix(*topic, why))
            return usage(SCOPECTL_TR("--topic: %1", {why}));
        if (topic)
            mqtt->topicPrefix = *topic;
        // A client certificate or key needs TLS, and the two must come together.
        if ((certFile || keyFile) && !caFile)
            return usage(SCOPECTL_TR("--mqtt-cert and --mqtt-key need --mqtt-tls CAFILE"));
        if (certFile.has_value() != keyFile.has_value())
            return usage(SCOPECTL_TR("--mqtt-cert and --mqtt-key go together"));
        mqtt->caFile = caFile.value_or("");
        mqtt->certFile = certFile.value_or("");
        mqtt->keyFile = keyFile.value_or("");
        if (spoolMax) {
            long long n = 0;
            // Only whole digits of at least 1 pass. "0", "-5" and "10k" are refused.
            const auto r = std::from_chars(spoolMax->data(), spoolMax->data() + spoolMax->size(), n);
            if (r.ec != std::errc() || r.ptr != spoolMax->data() + spoolMax->size() || n < 1)
                return usage(SCOPECTL_TR("--mqtt-spool-max needs a positive number of values"));
            mqtt->spoolCapacity = n;
        }
        mqtt->spoolPath = mqttSpool.empty() ? defaultSpool(db) : mqttSpool;
        if (user) {
            mqtt->user = *user;
            // Never from the command line, where other users' ps would show it.
            if (!readPassword(*user, mqtt->password))
                return usage(SCOPECTL_TR("--mqtt-user needs the password on standard input"));
        }
    }

    scope::MeasurementLogConfig config;
    config.measurements = chosen;
    config.everySeconds = every;
    config.dbPath = db;
    if (mqtt)
        config.mqtt = *mqtt;
    scope::MeasurementLogger logger;
    std::string error;
    if (!logger.start(config, &error))
        return fail(Exit::Failure, error);
    // Checked for null before every use below, so a run without --mqtt skips all MQTT reporting.
    scope::MqttPublisher* publisher = logger.publisher();
    scope::MqttStatus shown;
    if (publisher) {
        // Only a Refused outcome ends the run. Any other outcome that is not Connected only warns,
        // and values go to the spool meanwhile.
        shown = publisher->waitFirstOutcome(Clock::now() + timeoutOr(MqttFirstOutcome));
        const std::string where = mqtt->host + ":" + std::to_string(mqtt->port);
        if (shown.state == scope::MqttLinkState::Refused)
            return fail(Exit::Refused, SCOPECTL_TR("MQTT %1: %2", {where, shown.error}));
        if (shown.state == scope::MqttLinkState::Connected) {
            if (shown.waiting > 0)
                say(SCOPECTL_TR("MQTT %1: sending %2 values left in the spool by an earlier run first",
                                {where, std::to_string(shown.waiting)}));
        } else {
            say(SCOPECTL_TR(
                "MQTT %1: %2; values wait in %3 and go out once it is reachable",
                {where, shown.error.empty() ? SCOPECTL_TR("no answer yet") : shown.error, mqtt->spoolPath}));
        }
    }
    // Tells the user when the broker goes or comes back and when the spool overflows.
    auto reportMqtt = [&] {
        // Compares with shown, the last reported status, so each change is said once.
        if (!publisher)
            return;
        const scope::MqttStatus now = publisher->status();
        // Reports a change of state. While not connected, it also reports a new error text, even
        // if the state stays the same.
        if (now.state != shown.state ||
            (now.state != scope::MqttLinkState::Connected && now.error != shown.error)) {
            if (now.state == scope::MqttLinkState::Connected)
                say(SCOPECTL_TR("MQTT: connected; %1 values waiting in the spool",
                                {std::to_string(now.waiting)}));
            else if (!now.error.empty())
                say(SCOPECTL_TR("MQTT: %1; values wait in the spool", {now.error}));
        }
        // dropped is cumulative, so the notice comes only when it grew since the last report.
        if (now.dropped > shown.dropped)
            say(SCOPECTL_TR("MQTT spool full (%1 values): %2 oldest values dropped so far",
                            {std::to_string(mqtt->spoolCapacity), std::to_string(now.dropped)}));
        shown = now;
    };

    // Every session's state change wakes the handshake wait.
    auto wake = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    // Each Instrument sits behind a unique_ptr. This keeps its address stable, which matters
    // because the callbacks capture raw as fleet grows.
    std::vector<std::unique_ptr<Instrument>> fleet;
    for (const auto& port : ports) {
        auto inst = std::make_unique<Instrument>();
        // The key is taken before push_back, so it equals the instrument's index in fleet.
        inst->key = std::to_string(fleet.size());
        if (!makeDeviceTarget(port, inst->target, error))
            return targetFailure(inst->target, error);
        Instrument* raw = inst.get();
        // Locking and releasing the mutex before notify ensures that a waiter checking its
        // predicate cannot miss this wake-up.
        raw->target.session->setStateChanged([wake](scope::DeviceSession&) {
            { std::lock_guard lk(wake->first); }
            wake->second.notify_all();
        });
        // The per-frame callback is installed only when the logger's meters need every frame.
        if (logger.metersNeedEveryFrame())
            raw->target.session->setDataChanged([raw, &logger](scope::DeviceSession& s) {
                // The counter is read before locking. A callback whose count equals lastFrames
                // carries no new frame and is skipped.
                const int frames = s.statistics().frames;
                std::lock_guard lk(raw->mutex);
                if (frames == raw->lastFrames || !raw->registered)
                    return; // a channel-set change, or not identified yet
                raw->lastFrames = frames;
                // Copies into the reused buffer under the lock. The metering then sees one
                // consistent frame.
                s.channelsSnapshot(raw->frame);
                logger.meterFrame(raw->key, raw->frame);
            });
        fleet.push_back(std::move(inst));
    }
    // A stop signal wakes the waits below; the values so far are committed before exiting.
    const StopGuard stopGuard([wake] {
        { std::lock_guard lk(wake->first); }
        wake->second.notify_all();
    });
    for (auto& inst : fleet) {
        // Auto-configure is requested before start, so it is in place when the session begins.
        inst->target.session->requestAutoConfigure();
        inst->target.session->start();
    }
    {
        std::unique_lock lk(wake->first);
        // Ends early on a stop request, or once no session is still Handshaking, whether each one
        // ended Ready or failed.
        wake->second.wait_until(lk, Clock::now() + timeoutOr(HandshakeLimit), [&] {
            return stopRequested() || std::none_of(fleet.begin(), fleet.end(), [](const auto& i) {
                       return i->target.session->state() == scope::SessionState::Handshaking;
                   });
        });
    }
    // Instruments that reached Ready. Those that did not are still registered and logged as gaps.
    int ready = 0;
    for (auto& inst : fleet) {
        auto& s = *inst->target.session;
        // The instrument's own unique id names it in the log; its port when it never answered.
        const bool up = s.state() == scope::SessionState::Ready;
        // A unique id of 0 counts as missing, so the port description names the instrument
        // instead.
        const std::string id =
            up && s.uniqueId() != 0 ? std::to_string(s.uniqueId()) : inst->target.description;
        scope::DeviceSession* session = inst->target.session.get();
        // The logger fetches frame counts and channel snapshots through these lambdas when a value
        // is due.
        logger.addInstrument(inst->key, id, up ? s.name() : inst->target.description,
                             {[session] { return static_cast<long long>(session->statistics().frames); },
                              [session] { return scope::toChannelModels(session->channelsSnapshot()); }});
        std::lock_guard lk(inst->mutex);
        inst->registered = true;
        // Starts from the current count, so only frames after registration go to the meters.
        inst->lastFrames = s.statistics().frames;
        inst->nextChannelQuery = Clock::now() + ChannelRetryFirst;
        if (up)
            ++ready;
        else
            say(SCOPECTL_TR("no answer from %1; logged as offline", {inst->target.description}));
    }
    int code = 0;
    // A nonzero code skips the loop but not the cleanup below.
    if (ready == 0 && !stopRequested())
        code = fail(Exit::NoAnswer, SCOPECTL_TR("no instrument answered"));

    const auto start = Clock::now();
    // The default of -1 means no end. With --seconds 0, end equals start and the loop ends at its
    // first wake.
    const auto end =
        seconds >= 0
            ? start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds))
            : Clock::time_point::max();
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(every));
    auto nextTick = start + period;
    // A wake before nextTick is either spurious or a stop. Each pass rechecks stop, end and tick
    // time in that order.
    while (code == 0) {
        {
            std::unique_lock lk(wake->first);
            wake->second.wait_until(lk, std::min(nextTick, end), [] { return stopRequested(); });
        }
        if (stopRequested())
            break;
        const auto now = Clock::now();
        if (now >= end)
            break;
        if (now < nextTick)
            continue;
        // The schedule keeps a fixed period. For example, with a 1 s period, a tick due at 10 s
        // but handled at 12.5 s sets the next tick to 13.5 s, not 11 s.
        nextTick += period;
        if (nextTick < now) // a tick that came late does not bunch up the next ones
            nextTick = now + period;
        bool written = true;
        // The callback reports each instrument as up only while its session is Ready. Other
        // instruments give a gap row with no value.
        const auto rows = logger.tick(
            utcMsNow(),
            [&](const std::string& key) {
                const auto& s = *fleet[static_cast<std::size_t>(std::stoul(key))]->target.session;
                return s.state() == scope::SessionState::Ready;
            },
            &written);
        // A failed database write ends the run with the logger's error.
        if (!written) {
            code = fail(Exit::Failure, SCOPECTL_TR("cannot write to %1: %2", {db, logger.error()}));
            break;
        }
        for (const auto& r : rows) {
            nlohmann::ordered_json j;
            j["utc"] = scope::isoUtc(r.utcMs);
            j["instrument"] = r.instrumentId;
            j["name"] = r.instrumentName;
            // Rows with a value carry channel, measurement, value and unit. Gap rows carry only
            // gap:true.
            if (r.value) {
                j["channel"] = r.channel;
                j["measurement"] = r.measurement;
                j["value"] = *r.value;
                j["unit"] = r.unit;
            } else {
                j["gap"] = true;
            }
            // Invalid UTF-8 in names is replaced instead of making dump throw.
            if (!writeData(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n")) {
                code = dataWriteFailure();
                break;
            }
        }
        // Runs after every tick, so reconnects and requeries are paced by the logging period.
        for (auto& inst : fleet) {
            auto& s = *inst->target.session;
            const auto state = s.state();
            // Taken up again when it comes back, as a tab does.
            if (state == scope::SessionState::Disconnected && now >= inst->nextReconnect) {
                // Resets the channel retry budget and delay, so each new connection gets all five
                // requeries.
                inst->nextReconnect = now + ReconnectInterval;
                inst->channelRetries = 0;
                inst->nextChannelQuery = now + ChannelRetryFirst;
                s.reconnect();
            }
            // Its channel list lost under a burst of replies: logged as a gap until it comes.
            if (state == scope::SessionState::Ready && s.shownChannelCount() <= 0 &&
                inst->channelRetries < ChannelRetries && now >= inst->nextChannelQuery) {
                // A requery that was not sent does not use up a retry. The wait is still renewed
                // at the current delay.
                if (s.requeryChannels())
                    ++inst->channelRetries;
                inst->nextChannelQuery = now + ChannelRetryFirst * (1 << inst->channelRetries);
            }
        }
        // Called once per tick, so MQTT changes are reported at most once a period.
        reportMqtt();
    }
    // Runs on every exit path, including stop signals and write failures, so the rows logged so
    // far are committed.
    logger.flush();
    if (publisher) {
        // A short grace for the last values; what is left waits in the spool for the next run.
        if (publisher->status().state == scope::MqttLinkState::Connected)
            publisher->drain(Clock::now() + MqttDrainLimit);
        // Reports the final state and drops before stop. waiting is read after stop to tell what
        // stays in the spool.
        reportMqtt();
        publisher->stop();
        if (const auto left = publisher->status().waiting; left > 0)
            say(SCOPECTL_TR("%1 values wait in %2 for the next run",
                            {std::to_string(left), mqtt->spoolPath}));
    }
    // All state callbacks are removed before any session is closed, so closing no longer notifies
    // the condition variable.
    for (auto& inst : fleet)
        inst->target.session->setStateChanged(nullptr);
    for (auto& inst : fleet)
        closeTarget(inst->target);
    // A stop request overrides code. interruptedExit gives the signal's exit status, even after an
    // earlier failure.
    if (stopRequested()) {
        say(SCOPECTL_TR("interrupted; the log is committed and every instrument released"));
        return interruptedExit();
    }
    return code;
}

const RegisterCommand registration{
    {"log", "log PORT... --measure NAMES --every SECONDS [--seconds N] [--db FILE] [--mqtt HOST:PORT …]",
     "log measurements of one or many instruments into the SQLite measurement log and to MQTT", &runLog, Help,
     WaitsOnPeer}};

} // namespace

} // namespace scopectl
