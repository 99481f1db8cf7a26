// scopectl log PORT... --measure NAMES --every SECONDS [--seconds N] [--db FILE]: logs the chosen
// measurements of every shown channel of one or many instruments every SECONDS into the SQLite
// measurement log (default: measurements.db in the record folder) and prints each row as one
// JSON line. An instrument that is offline (or sent no frame for 2 s) is logged as one gap row and taken up
// again when it comes back. Ends after N seconds, or on Ctrl-C (exit 130) / SIGTERM (exit 143).

#include "CommandRegistry.h"
#include "DeviceTarget.h"
#include "logging/InstrumentMeter.h"
#include "logging/MeasurementStore.h"
#include "protocol/TransportLink.h"
#include "record/CsvRecorder.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

namespace scopectl {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto HandshakeLimit = std::chrono::seconds(10);
constexpr auto ReconnectInterval = std::chrono::seconds(2);
constexpr const char* Usage =
    "usage: scopectl log PORT... --measure NAMES --every SECONDS [--seconds N] [--db FILE]";
constexpr const char* Help =
    "  PORT...             one or many instruments\n"
    "  --measure NAMES     comma-separated: frequencyHz,dutyPercent,vppMv,meanMv\n"
    "  --every SECONDS     logging interval (0.05 or more)\n"
    "  --seconds N         stop after N seconds (default: until interrupted)\n"
    "  --db FILE           SQLite measurement log (default: measurements.db in the\n"
    "                      record folder)\n"
    "output: one JSON object a line per logged value: utc, instrument, name, channel,\n"
    "        measurement, value, unit; a gap (instrument offline) as utc, instrument,\n"
    "        name, gap: true\n";

int usage(const std::string& why) {
    return fail(Exit::Usage, why + " (" + Usage + ")");
}

bool parseSeconds(const std::string& text, double& out, double min) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    return r.ec == std::errc() && r.ptr == text.data() + text.size() && out >= min && out < 1e9;
}

// One instrument: its session, and its meter fed from the session's reading thread.
struct Instrument {
    DeviceTarget target;
    std::mutex mutex;
    std::unique_ptr<scope::InstrumentMeter> meter;
    int lastFrames = 0;
    bool meterFrequency = true;
    Clock::time_point nextReconnect{};
};

std::int64_t utcMsNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int runLog(const CommandArgs& args) {
    std::vector<std::string> ports;
    std::string measure, db;
    double every = -1, seconds = -1;
    for (std::size_t i = 0; i < args.size();) {
        std::string value;
        bool missing = false;
        if (takeOption(args, i, "--measure", value, missing)) {
            if (missing)
                return usage("--measure needs measurement names");
            measure = value;
        } else if (takeOption(args, i, "--every", value, missing)) {
            if (missing || !parseSeconds(value, every, 0.05))
                return usage("--every needs a number of seconds, 0.05 or more");
        } else if (takeOption(args, i, "--seconds", value, missing)) {
            if (missing || !parseSeconds(value, seconds, 0))
                return usage("--seconds needs a number of seconds");
        } else if (takeOption(args, i, "--db", value, missing)) {
            if (missing || value.empty())
                return usage("--db needs a file name");
            db = value;
        } else if (args[i].rfind("--", 0) == 0) {
            return usage("unknown option " + args[i]);
        } else {
            ports.push_back(args[i++]);
        }
    }
    if (ports.empty())
        return usage("no PORT given");
    if (every < 0)
        return usage("--every is required");
    std::vector<scope::LogMeasurement> chosen;
    std::string bad;
    if (!scope::parseLogMeasurements(measure, chosen, bad))
        return usage("unknown measurement \"" + bad + "\" (frequencyHz, dutyPercent, vppMv, meanMv)");
    if (db.empty())
        db = scope::defaultRecordDir() + "/measurements.db";

    scope::MeasurementStore store;
    std::string error;
    if (!store.open(db, &error))
        return fail(Exit::Failure, "cannot open the log " + db + ": " + error);

    // Every session's state change wakes the handshake wait.
    auto wake = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    std::vector<std::unique_ptr<Instrument>> fleet;
    for (const auto& port : ports) {
        auto inst = std::make_unique<Instrument>();
        inst->meterFrequency = std::any_of(chosen.begin(), chosen.end(), [](const scope::LogMeasurement& m) {
            return std::string(m.name) == "frequencyHz" || std::string(m.name) == "dutyPercent";
        });
        if (!makeDeviceTarget(port, inst->target, error))
            return targetFailure(inst->target, error);
        Instrument* raw = inst.get();
        raw->target.session->setStateChanged([wake](scope::DeviceSession&) {
            { std::lock_guard lk(wake->first); }
            wake->second.notify_all();
        });
        raw->target.session->setDataChanged([raw](scope::DeviceSession& s) {
            const int frames = s.statistics().frames;
            std::lock_guard lk(raw->mutex);
            if (frames == raw->lastFrames || !raw->meter)
                return; // a channel-set change, or not identified yet
            raw->lastFrames = frames;
            raw->meter->frame(scope::toChannelModels(s.channelsSnapshot()), raw->meterFrequency);
        });
        fleet.push_back(std::move(inst));
    }
    // A stop signal wakes the waits below; the values so far are committed before exiting.
    const StopGuard stopGuard([wake] {
        { std::lock_guard lk(wake->first); }
        wake->second.notify_all();
    });
    for (auto& inst : fleet) {
        inst->target.session->requestAutoConfigure();
        inst->target.session->start();
    }
    {
        std::unique_lock lk(wake->first);
        wake->second.wait_until(lk, Clock::now() + timeoutOr(HandshakeLimit), [&] {
            return stopRequested() || std::none_of(fleet.begin(), fleet.end(), [](const auto& i) {
                       return i->target.session->state() == scope::SessionState::Handshaking;
                   });
        });
    }
    int ready = 0;
    for (auto& inst : fleet) {
        auto& s = *inst->target.session;
        // The instrument's own unique id names it in the log; its port when it never answered.
        const bool up = s.state() == scope::SessionState::Ready;
        const std::string id =
            up && s.uniqueId() != 0 ? std::to_string(s.uniqueId()) : inst->target.description;
        std::lock_guard lk(inst->mutex);
        inst->meter = std::make_unique<scope::InstrumentMeter>(id, up ? s.name() : inst->target.description);
        inst->lastFrames = s.statistics().frames;
        if (up)
            ++ready;
        else
            say("no answer from " + inst->target.description + "; logged as offline");
    }
    int code = 0;
    if (ready == 0 && !stopRequested())
        code = fail(Exit::NoAnswer, "no instrument answered");

    const auto start = Clock::now();
    const auto end =
        seconds >= 0
            ? start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds))
            : Clock::time_point::max();
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(every));
    auto nextTick = start + period;
    // Ticks faster than the frames repeat the last frame's values; two seconds without a frame
    // make it a gap.
    const int staleTicks = std::max(1, static_cast<int>(std::ceil(2.0 / every)));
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
        nextTick += period;
        if (nextTick < now) // a tick that came late does not bunch up the next ones
            nextTick = now + period;
        const std::int64_t utc = utcMsNow();
        for (auto& inst : fleet) {
            auto& s = *inst->target.session;
            const bool online = s.state() == scope::SessionState::Ready;
            std::vector<scope::LoggedValue> rows;
            {
                std::lock_guard lk(inst->mutex);
                rows = inst->meter->tick(chosen, online, utc, staleTicks);
            }
            for (const auto& r : rows) {
                if (!store.add(r)) {
                    code = fail(Exit::Failure, "cannot write to " + db + ": " + store.error());
                    break;
                }
                nlohmann::ordered_json j;
                j["utc"] = scope::isoUtc(r.utcMs);
                j["instrument"] = r.instrumentId;
                j["name"] = r.instrumentName;
                if (r.value) {
                    j["channel"] = r.channel;
                    j["measurement"] = r.measurement;
                    j["value"] = *r.value;
                    j["unit"] = r.unit;
                } else {
                    j["gap"] = true;
                }
                if (!writeData(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
                               "\n"))
                    code = dataWriteFailure();
            }
            // Taken up again when it comes back, as a tab does.
            if (s.state() == scope::SessionState::Disconnected && now >= inst->nextReconnect) {
                inst->nextReconnect = now + ReconnectInterval;
                s.reconnect();
            }
        }
        if (!store.flush() && code == 0)
            code = fail(Exit::Failure, "cannot write to " + db + ": " + store.error());
    }
    store.flush();
    for (auto& inst : fleet)
        inst->target.session->setStateChanged(nullptr);
    for (auto& inst : fleet)
        closeTarget(inst->target);
    if (stopRequested()) {
        say("interrupted; the log is committed and every instrument released");
        return interruptedExit();
    }
    return code;
}

const RegisterCommand registration{
    {"log", "log PORT... --measure NAMES --every SECONDS [--seconds N] [--db FILE]",
     "log measurements of one or many instruments into the SQLite measurement log", &runLog, Help,
     WaitsOnPeer}};

} // namespace

} // namespace scopectl
