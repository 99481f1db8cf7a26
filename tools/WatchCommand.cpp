// scopectl watch PORT [--seconds N]: frame rate, peak-to-peak per channel and the link counters
// on one line refreshed every second, until N seconds have passed or Ctrl-C.

#include "CommandRegistry.h"
#include "DeviceTarget.h"
#include "SessionWaiter.h"
#include "protocol/TransportLink.h"
#include "model/ChannelModel.h"

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace scopectl {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto Refresh = std::chrono::seconds(1);
constexpr auto ReconnectInterval = std::chrono::seconds(2);
constexpr auto HandshakeLimit = std::chrono::seconds(10);

std::string fixed1(double v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
    return std::string(buf, r.ptr);
}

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

std::string statusLine(const scope::DeviceSession& s, double fps) {
    std::string line = stateWord(s.state());
    line += " | " + fixed1(fps) + " fps";
    for (const scope::ChannelModel& c : s.channelsSnapshot()) {
        line += " | " + c.name + " ";
        if (c.samples.empty()) {
            line += "-";
            continue;
        }
        const auto [lo, hi] = std::minmax_element(c.samples.begin(), c.samples.end());
        // Screen units grow downward: the lowest value is the highest voltage.
        const int pp = scope::screenToMillivolts(*lo, c.millivoltsPerDiv) -
                       scope::screenToMillivolts(*hi, c.millivoltsPerDiv);
        line += "p-p " + std::to_string(pp) + " mV";
    }
    const scope::LinkStatistics st = s.statistics();
    line += " | frames " + std::to_string(st.frames) + " bad " + std::to_string(st.badFrames) + " | rx " +
            std::to_string(st.rxBytes) + " B tx " + std::to_string(st.txMessages) + " msgs | anomalies " +
            std::to_string(s.anomalyCount());
    return line;
}

int runWatch(const CommandArgs& args) {
    std::string port;
    long seconds = -1;
    for (std::size_t i = 0; i < args.size();) {
        std::string value;
        bool missing = false;
        if (takeOption(args, i, "--seconds", value, missing)) {
            long n = -1;
            const auto r = std::from_chars(value.data(), value.data() + value.size(), n);
            if (missing || r.ec != std::errc() || r.ptr != value.data() + value.size() || n < 0) {
                std::cerr << "--seconds needs a whole number of seconds\n";
                return 2;
            }
            seconds = n;
        } else if (port.empty() && args[i].rfind("--", 0) != 0) {
            port = args[i++];
        } else {
            std::cerr << "usage: scopectl watch PORT [--seconds N]\n";
            return 2;
        }
    }
    if (port.empty()) {
        std::cerr << "usage: scopectl watch PORT [--seconds N]\n";
        return 2;
    }

    // Ctrl-C arrives on a signalfd, blocked in every thread started from here on.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const int sigFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);

    DeviceTarget target;
    std::string error;
    if (!makeDeviceTarget(port, target, error)) {
        std::cerr << error << '\n';
        return 1;
    }
    auto session = target.session;
    SessionWaiter waiter(session);
    session->requestAutoConfigure();
    session->start();
    const auto started = Clock::now();
    waiter.waitUntil(started + HandshakeLimit, [&] { return session->state() != scope::SessionState::Handshaking; });
    if (session->state() != scope::SessionState::Ready) {
        auto link = session->link();
        std::string why;
        if (!(link && link->isOpen()) && session->lastMessage().empty() && target.openFailure)
            why = target.openFailure();
        else if (!session->lastMessage().empty())
            why = target.description + " answered, but not with an identity report";
        else
            why = "no answer from " + target.description;
        session->close();
        session->waitClosed(1000);
        std::cerr << why << '\n';
        if (sigFd >= 0)
            ::close(sigFd);
        return 1;
    }

    const bool tty = ::isatty(STDOUT_FILENO) == 1;
    const auto end = seconds >= 0 ? started + std::chrono::seconds(seconds) : Clock::time_point::max();
    auto lastTick = Clock::now();
    int lastFrames = session->statistics().frames;
    auto nextReconnect = Clock::now();
    bool stop = false;
    while (!stop) {
        const auto now = Clock::now();
        auto wakeAt = std::min(lastTick + Refresh, end);
        const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - now).count();
        pollfd p{sigFd, POLLIN, 0};
        const int r = ::poll(&p, sigFd >= 0 ? 1 : 0, static_cast<int>(std::max<long long>(0, waitMs)));
        if (r > 0 && (p.revents & POLLIN))
            stop = true;
        const auto t = Clock::now();
        if (t >= end)
            stop = true;
        if (t - lastTick >= Refresh || stop) {
            const int frames = session->statistics().frames;
            const double dt = std::chrono::duration<double>(t - lastTick).count();
            const double fps = dt > 0 ? (frames - lastFrames) / dt : 0;
            lastFrames = frames;
            lastTick = t;
            const std::string line = statusLine(*session, fps);
            if (tty)
                std::cout << '\r' << line << "\x1b[K" << std::flush;
            else
                std::cout << line << '\n' << std::flush;
            // An unplugged instrument is taken up again when it comes back, as a tab does.
            if (session->state() == scope::SessionState::Disconnected && t >= nextReconnect) {
                nextReconnect = t + ReconnectInterval;
                session->reconnect();
            }
        }
    }
    if (tty)
        std::cout << '\n';
    session->close();
    session->waitClosed(1000);
    if (sigFd >= 0)
        ::close(sigFd);
    return 0;
}

const RegisterCommand registration{{"watch", "watch PORT [--seconds N]",
                                    "show frame rate, peak-to-peak per channel and link counters live",
                                    &runWatch}};

} // namespace

} // namespace scopectl
