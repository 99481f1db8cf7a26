#pragma once

// Whether a network session (LAN or relay) still hears its instrument. A UDP link never fails
// when the instrument goes away, so the session stays Ready; what tells is that nothing arrives
// any more: no frame, no report, no answer to the probe and heartbeat sent every heartbeat
// interval. The watcher samples the session's received-byte counter (the window does on its 1 s
// tick) and calls the session silent once the counter has not moved for the window, and live
// again as soon as it moves.
#include "protocol/DeviceSession.h"

#include <chrono>

namespace scope {

class SilenceWatch {
public:
    using Clock = std::chrono::steady_clock;
    // Three heartbeats without an answer.
    static constexpr Clock::duration Window = 3 * DeviceSession::HeartbeatInterval;

    explicit SilenceWatch(Clock::duration window = Window) : window_(window) {}

    // The counter's value at `now`; true when silent() changed.
    bool sample(long long receivedBytes, Clock::time_point now);
    bool silent() const { return silent_; }
    // Starts over (a new session or a reconnection): not silent, the next sample is the start.
    void reset();

private:
    Clock::duration window_;
    bool started_ = false;
    long long lastCount_ = 0;
    Clock::time_point lastChange_{};
    bool silent_ = false;
};

} // namespace scope
