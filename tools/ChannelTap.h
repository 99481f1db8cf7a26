#pragma once

// The frames of one shown channel of a session, copied on the session's reading thread so that
// none is skipped however slowly the command uses them (capture, measure, fft), and the
// session's disconnection.

#include "model/ChannelModel.h"

#include <chrono>
#include <memory>

namespace scope {
class DeviceSession;
}

namespace scopectl {

struct TappedFrame {
    scope::ChannelModel model;
    int rangeIndex = -1;   // the session's range of the channel when the frame came
    double intervalUs = 0; // and its sample interval
};

class ChannelTap {
public:
    enum class Next { Frame, TimedOut, Disconnected, Stopped };

    // Takes over the session's data and state callbacks until detach().
    ChannelTap(scope::DeviceSession& session, int channel);
    ~ChannelTap();
    ChannelTap(const ChannelTap&) = delete;
    ChannelTap& operator=(const ChannelTap&) = delete;

    // The oldest frame not taken yet, waiting up to `limit` for one. Stopped once a stop was
    // requested (stopRequested()), before any frame still waiting; Disconnected when the session
    // was and no frame waits.
    Next next(std::chrono::steady_clock::duration limit, TappedFrame& out);
    // Ends a wait in next() so that it looks at a stop request (a StopGuard's wake).
    void wake();
    // Gives the session's callbacks back (before the session is closed).
    void detach();

private:
    struct Queue;
    scope::DeviceSession& session_;
    std::shared_ptr<Queue> queue_; // shared with the callbacks
    bool attached_ = true;
};

} // namespace scopectl
