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
#include <csignal>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace scopectl {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto HandshakeLimit = std::chrono::seconds(10);
constexpr auto ReconnectInterval = std::chrono::seconds(2);
constexpr const char* Usage =
    "usage: scopectl log PORT... --measure NAMES --every SECONDS [--seconds N] [--db FILE]\n"
    "  --measure NAMES   comma-separated: frequencyHz,dutyPercent,vppMv,meanMv\n"
    "  --every SECONDS   logging interval (0.05 or more)\n"
    "  --seconds N       stop after N seconds (default: until Ctrl-C)\n"
    "  --db FILE         SQLite measurement log (default: measurements.db in the\n"
    "                    record folder)\n";

int usage(const std::string& why) {
    if (!why.empty())
        std::cerr << "scopectl log: " << why << '\n';
    std::cerr << Usage;
    return 2;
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
        if (args[i] == "--help") {
            std::cout << Usage;
            return 0;
        }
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

    // Ctrl-C and SIGTERM arrive on a signalfd, blocked in every thread started from here on.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const int sigFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    struct FdCloser {
        int fd;
        ~FdCloser() {
            if (fd >= 0)
                ::close(fd);
        }
    } closer{sigFd};

    scope::MeasurementStore store;
    std::string error;
    if (!store.open(db, &error)) {
        std::cerr << "scopectl log: cannot open the log " << db << ": " << error << '\n';
        return 1;
    }

    // Every session's state change wakes the handshake wait.
    auto wake = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    std::vector<std::unique_ptr<Instrument>> fleet;
    for (const auto& port : ports) {
        auto inst = std::make_unique<Instrument>();
        inst->meterFrequency = std::any_of(chosen.begin(), chosen.end(), [](const scope::LogMeasurement& m) {
            return std::string(m.name) == "frequencyHz" || std::string(m.name) == "dutyPercent";
        });
        if (!makeDeviceTarget(port, inst->target, error)) {
            std::cerr << "scopectl log: " << error << '\n';
            return 3;
        }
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
            raw->meter->frame(s.channelsSnapshot(), raw->meterFrequency);
        });
        fleet.push_back(std::move(inst));
    }
    for (auto& inst : fleet) {
        inst->target.session->requestAutoConfigure();
        inst->target.session->start();
    }
    {
        std::unique_lock lk(wake->first);
        wake->second.wait_until(lk, Clock::now() + HandshakeLimit, [&] {
            return std::none_of(fleet.begin(), fleet.end(), [](const auto& i) {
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
            std::cerr << "scopectl log: no answer from " << inst->target.description
                      << "; logged as offline\n";
    }
    int code = 0;
    if (ready == 0) {
        std::cerr << "scopectl log: no instrument answered\n";
        code = 5;
    }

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
        const auto wakeAt = std::min(nextTick, end);
        const auto waitMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - Clock::now()).count();
        pollfd p{sigFd, POLLIN, 0};
        if (::poll(&p, sigFd >= 0 ? 1 : 0, static_cast<int>(std::max<long long>(0, waitMs))) > 0 &&
            (p.revents & POLLIN)) {
            signalfd_siginfo info{};
            code = ::read(sigFd, &info, sizeof info) == sizeof info ? 128 + static_cast<int>(info.ssi_signo)
                                                                    : 130;
            break;
        }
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
                    std::cerr << "scopectl log: cannot write to " << db << ": " << store.error() << '\n';
                    code = 1;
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
                std::cout << j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
            }
            // Taken up again when it comes back, as a tab does.
            if (s.state() == scope::SessionState::Disconnected && now >= inst->nextReconnect) {
                inst->nextReconnect = now + ReconnectInterval;
                s.reconnect();
            }
        }
        std::cout << std::flush;
        if (!store.flush() && code == 0) {
            std::cerr << "scopectl log: cannot write to " << db << ": " << store.error() << '\n';
            code = 1;
        }
    }
    store.flush();
    for (auto& inst : fleet)
        inst->target.session->close();
    for (auto& inst : fleet)
        inst->target.session->waitClosed(1000);
    return code;
}

const RegisterCommand registration{
    {"log", "log PORT... --measure NAMES --every SECONDS [--seconds N] [--db FILE]",
     "log measurements of one or many instruments into the SQLite measurement log", &runLog}};

} // namespace

} // namespace scopectl
