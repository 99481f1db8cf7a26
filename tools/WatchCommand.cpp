// scopectl watch PORT [--seconds N] [--json]: frame rate, peak-to-peak per channel and the link
// counters on one line refreshed every second (or one JSON object per line), until N seconds
// have passed, the instrument disconnects or a stop signal arrives.

#include "CommandRegistry.h"
#include "DeviceTarget.h"
#include "SessionWaiter.h"
#include "model/ChannelModel.h"
#include "platform/Console.h"
#include "protocol/TransportLink.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

namespace scopectl {

namespace {

using Clock = std::chrono::steady_clock;
// Interval between printed lines, and also the longest single wait in the loop.
constexpr auto Refresh = std::chrono::seconds(1);
// Default handshake wait; timeoutOr substitutes the value from --timeout when one was given.
constexpr auto HandshakeLimit = std::chrono::seconds(10);

// One decimal place, fixed notation: 29.96 gives "30.0" and 7 gives "7.0".
std::string fixed1(double v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
    return std::string(buf, r.ptr);
}

// "?" covers values outside the four enumerators.
const char* stateWord(scope::SessionState s) {
    switch (s) {
    case scope::SessionState::New:
        return "new";
    case scope::SessionState::Handshaking:
        return "connecting";
    case scope::SessionState::Ready:
        return "ready";
    case scope::SessionState::Disconnected:
        return "disconnected";
    }
    return "?";
}

struct ChannelPeak {
    std::string name;
    bool measured = false;
    int peakToPeakMv = 0;
};

// Each call takes its own channel snapshot. statusLine and statusJson read statistics in a
// separate call, so counters and peaks may come from slightly different moments.
std::vector<ChannelPeak> peaks(const scope::DeviceSession& s) {
    std::vector<ChannelPeak> out;
    for (const scope::ChannelFrame& c : s.channelsSnapshot()) {
        ChannelPeak p{c.name};
        if (!c.samples.empty()) {
            // With samples {40, 120}, lo is 40 and hi is 120, so p-p is mv(40) − mv(120):
            // positive, because the smaller screen value is the higher voltage.
            const auto [lo, hi] = std::minmax_element(c.samples.begin(), c.samples.end());
            // Screen units grow downward: the lowest value is the highest voltage.
            p.peakToPeakMv = scope::screenToMillivolts(*lo, c.millivoltsPerDiv) -
                             scope::screenToMillivolts(*hi, c.millivoltsPerDiv);
            p.measured = true;
        }
        out.push_back(std::move(p));
    }
    return out;
}

// Gives e.g. "ready | 30.0 fps | CH1 p-p 480 mV | CH2 - | frames 900 bad 0 | rx 123456 B tx 3 msgs
// | anomalies 0".
std::string statusLine(const scope::DeviceSession& s, double fps) {
    std::string line = stateWord(s.state());
    line += " | " + fixed1(fps) + " fps";
    for (const ChannelPeak& p : peaks(s))
        line += " | " + p.name + " " + (p.measured ? "p-p " + std::to_string(p.peakToPeakMv) + " mV" : "-");
    const scope::LinkStatistics st = s.statistics();
    line += " | frames " + std::to_string(st.frames) + " bad " + std::to_string(st.badFrames) + " | rx " +
            std::to_string(st.rxBytes) + " B tx " + std::to_string(st.txMessages) + " msgs | anomalies " +
            std::to_string(s.anomalyCount());
    return line;
}

// The same as one JSON object; peak-to-peak null while a channel has no samples.
std::string statusJson(const scope::DeviceSession& s, double fps, double elapsed) {
    nlohmann::ordered_json j;
    j["state"] = stateWord(s.state());
    // Elapsed time is rounded to milliseconds and fps to one decimal, so 1.23456 becomes 1.235.
    j["elapsedS"] = std::round(elapsed * 1000) / 1000;
    j["fps"] = std::round(fps * 10) / 10;
    auto channels = nlohmann::ordered_json::array();
    for (const ChannelPeak& p : peaks(s))
        channels.push_back({{"name", p.name},
                            {"peakToPeakMv", p.measured ? nlohmann::ordered_json(p.peakToPeakMv) : nullptr}});
    j["channels"] = std::move(channels);
    const scope::LinkStatistics st = s.statistics();
    j["frames"] = st.frames;
    j["badFrames"] = st.badFrames;
    j["rxBytes"] = st.rxBytes;
    j["txMessages"] = st.txMessages;
    j["anomalies"] = s.anomalyCount();
    // Compact single-line output; invalid UTF-8 in a channel name is replaced rather than
    // throwing.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

int runWatch(const CommandArgs& args) {
    std::string port;
    long seconds = -1;
    bool json = false;
    // takeOption advances i itself when it matches. The other branches advance it by hand. A
    // second bare word or any unknown option is a usage error.
    for (std::size_t i = 0; i < args.size();) {
        std::string value;
        bool missing = false;
        if (takeOption(args, i, "--seconds", value, missing)) {
            long n = -1;
            const auto r = std::from_chars(value.data(), value.data() + value.size(), n);
            // Rejects a missing value, trailing text such as "5s", a negative count and overflow.
            if (missing || r.ec != std::errc() || r.ptr != value.data() + value.size() || n < 0)
                return fail(Exit::Usage, SCOPECTL_TR("--seconds needs a whole number of seconds"));
            seconds = n;
        } else if (args[i] == "--json") {
            json = true;
            ++i;
        } else if (port.empty() && args[i].rfind("--", 0) != 0) {
            port = args[i++];
        } else {
            return fail(Exit::Usage, "usage: scopectl watch PORT [--seconds N] [--json]");
        }
    }
    if (port.empty())
        return fail(Exit::Usage, "usage: scopectl watch PORT [--seconds N] [--json]");

    DeviceTarget target;
    std::string error;
    if (!makeDeviceTarget(port, target, error))
        return targetFailure(target, error);
    auto session = target.session;
    SessionWaiter waiter(session);
    const auto started = Clock::now();
    // The waiter's callbacks drive the handshake wait. A nonzero code from connectTarget is
    // returned unchanged.
    if (const int rc = connectTarget(target, waiter, started + timeoutOr(HandshakeLimit), true); rc != 0)
        return rc;

    // Woken by a stop signal and by the session's disconnection.
    struct Wake {
        std::mutex mutex;
        std::condition_variable cv;
    };
    auto wake = std::make_shared<Wake>();
    const StopGuard stopGuard([wake] {
        std::lock_guard lk(wake->mutex);
        wake->cv.notify_all();
    });
    // Replaces the waiter's callbacks, so the waiter is no longer bumped after this point. Only
    // state changes wake the loop now.
    session->setStateChanged([wake](scope::DeviceSession&) {
        std::lock_guard lk(wake->mutex);
        wake->cv.notify_all();
    });
    // Cleared so each frame doesn't wake the loop; counters are read once per tick instead.
    session->setDataChanged(nullptr);

    // Redrawing one line with carriage returns only makes sense on a terminal, never in JSON mode.
    const bool tty = !json && scope::isTerminal(scope::StandardStream::Output);
    // With no --seconds, seconds stays −1 and the loop has no deadline.
    const auto end = seconds >= 0 ? started + std::chrono::seconds(seconds) : Clock::time_point::max();
    auto lastTick = Clock::now();
    int lastFrames = session->statistics().frames;
    bool done = false;
    bool lost = false;
    bool written = true;
    while (!done) {
        {
            std::unique_lock lk(wake->mutex);
            // Sleeps until the next tick or the end, whichever comes first. The predicate cuts the
            // wait short on stop or disconnect.
            wake->cv.wait_until(lk, std::min(lastTick + Refresh, end), [&] {
                return stopRequested() || session->state() == scope::SessionState::Disconnected;
            });
        }
        lost = session->state() == scope::SessionState::Disconnected;
        const auto t = Clock::now();
        done = stopRequested() || lost || t >= end;
        // An early wake that isn't final, such as a spurious one, goes back to waiting without
        // printing.
        if (t - lastTick < Refresh && !done)
            continue;
        const int frames = session->statistics().frames;
        const double dt = std::chrono::duration<double>(t - lastTick).count();
        // Going from 100 to 130 frames in 1.0 s gives 30.0 fps. A zero interval gives 0 instead of
        // dividing.
        const double fps = dt > 0 ? (frames - lastFrames) / dt : 0;
        lastFrames = frames;
        lastTick = t;
        if (stopRequested())
            break; // the reader may be gone (SIGPIPE): print nothing more
        // A disconnect or the deadline still prints one last line with the final counters before
        // the loop ends.
        written =
            json  ? writeData(statusJson(*session, fps, std::chrono::duration<double>(t - started).count()) +
                              "\n")
            : tty ? writeData("\r" + statusLine(*session, fps) + "\x1b[K")
                  : writeData(statusLine(*session, fps) + "\n");
        if (!written)
            break;
    }
    // Ends the redrawn line so later output starts on a fresh line.
    if (tty && !stopRequested())
        writeData("\n");
    // Cleared before closing so a state change during close doesn't notify this loop.
    session->setStateChanged(nullptr);
    closeTarget(target);
    // A stop outranks a failed write, which outranks a disconnect.
    if (stopRequested()) {
        say(SCOPECTL_TR("interrupted; %1 stopped and released", {target.description}));
        return interruptedExit();
    }
    if (!written)
        return dataWriteFailure();
    if (lost)
        return fail(Exit::Failure, SCOPECTL_TR("%1 was disconnected", {target.description}));
    return 0;
}

// The help text documents --timeout, so commandHelp does not add its generic line for this
// command.
const RegisterCommand registration{
    {"watch", "watch PORT [--seconds N] [--json]",
     "show frame rate, peak-to-peak per channel and link counters live", &runWatch,
     "  --seconds N         stop after N seconds (default: until interrupted)\n"
     "  --json              one JSON object per line and second: state, elapsedS, fps,\n"
     "                      channels [{name, peakToPeakMv}], frames, badFrames, rxBytes, txMessages, "
     "anomalies\n"
     "  --timeout SECONDS   longest wait for the instrument to identify itself (default 10)\n"
     "Exits 1 when the instrument disconnects; 128+signal when interrupted.\n",
     WaitsOnPeer}};

} // namespace

} // namespace scopectl
