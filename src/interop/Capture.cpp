/*
 * Waits for a device session to become capturable, and collects consecutive frames of one shown
 * channel into a SignalSet. Both functions install the session's state and data callbacks for
 * their whole run and clear them before returning. Each callback writes into a shared Mailbox
 * under its mutex and notifies its condition variable. The calling thread checks the session and
 * the interrupt predicate with the mutex released, then waits at most one Slice, so interrupts are
 * polled even when no callback fires. The callbacks hold the Mailbox by shared_ptr, so it lives as
 * long as any stored copy of them does.
 */
#include "interop/Capture.h"

#include "support/Tr.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace scope::interop {

namespace {

using Clock = std::chrono::steady_clock;
// Interrupts are looked at this often while nothing arrives.
constexpr auto Slice = std::chrono::milliseconds(50);
// Longest captureFrames waits for any single frame; the "5 秒" in its timeout message states this
// value, so the two change together.
constexpr auto FrameLimit = std::chrono::seconds(5);

// State shared between the session callbacks and the waiting thread, with every field guarded by
// mutex. generation counts wake-ups, so a waiter can tell a new notification from a spurious wake.
// frames queues copies of the captured channel. lastFrameCount is the frame statistic last seen,
// used to tell new frames from other data changes.
struct Mailbox {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<ChannelModel> frames;
    int lastFrameCount = 0;
    bool disconnected = false;
    unsigned long long generation = 0;
};

// Sets the text only when the caller passed an error pointer, and always returns false, so callers
// can write `return fail(...)`.
bool fail(std::string* error, const std::string& text) {
    if (error)
        *error = text;
    return false;
}

} // namespace

bool waitUntilCapturable(const std::shared_ptr<DeviceSession>& session, std::chrono::milliseconds limit,
                         const std::string& where, std::string* error, const Interrupted& interrupted) {
    auto box = std::make_shared<Mailbox>();
    // The callback only bumps generation; the waiting thread does the readiness check itself.
    auto wake = [box](DeviceSession&) {
        {
            std::lock_guard lk(box->mutex);
            ++box->generation;
        }
        box->cv.notify_all();
    };
    session->setStateChanged(wake);
    session->setDataChanged(wake);
    const auto deadline = Clock::now() + limit;
    const auto ready = [&] {
        return session->state() == SessionState::Ready && session->rangesKnown() &&
               session->sampleIntervalUs() > 0;
    };
    bool ok = false;
    bool stopped = false;
    std::unique_lock lk(box->mutex);
    while (true) {
        // The generation is taken before the lock is released and the session is checked. A
        // callback that fires during the check makes `generation != seen` true, so the wait below
        // returns at once instead of missing it.
        const auto seen = box->generation;
        lk.unlock();
        ok = ready();
        // A disconnected session that is not ready ends the wait early instead of running to the
        // deadline.
        const bool over = session->state() == SessionState::Disconnected && !ok;
        stopped = interrupted && interrupted();
        lk.lock();
        // Outcomes in order of priority: ready, then interrupted, then disconnected or past the
        // deadline.
        if (ok || stopped || over || Clock::now() >= deadline)
            break;
        // Waits until the deadline or one Slice, whichever is sooner. With 30 ms left, it waits at
        // most 30 ms, so interrupted() is asked at least every 50 ms.
        box->cv.wait_until(lk, std::min(deadline, Clock::now() + Slice),
                           [&] { return box->generation != seen; });
    }
    lk.unlock();
    // The lock is released before the callbacks are cleared, because those callbacks take the same
    // mutex.
    session->setStateChanged(nullptr);
    session->setDataChanged(nullptr);
    if (ok)
        return true;
    if (stopped)
        return fail(error, Interruption);
    // Ready but not capturable means the ranges or the sample interval were never reported. Any
    // other outcome, whether a timeout or a disconnect, gets the no-identity message.
    if (session->state() == SessionState::Ready)
        return fail(error, formatText(SCOPE_TR("Capture", "%1 未及时上报量程和采样间隔"), {where}));
    return fail(error, formatText(SCOPE_TR("Capture", "%1 无应答：设备未上报身份"), {where}));
}

bool captureFrames(const std::shared_ptr<DeviceSession>& session, int channel, int frames,
                   const std::string& where, SignalSet& out, std::string* error,
                   const Interrupted& interrupted) {
    // Emptied first, so every failure leaves out empty.
    out = SignalSet{};
    if (frames < 1)
        return fail(error, SCOPE_TR("Capture", "帧数至少为 1"));
    const int shown = session->shownChannelCount();
    if (channel < 0 || channel >= shown)
        return fail(error, shown == 1 ? formatText(SCOPE_TR("Capture", "通道 %1 未显示：%2 显示 1 个通道"),
                                                   {std::to_string(channel), where})
                                      : formatText(SCOPE_TR("Capture", "通道 %1 未显示：%2 显示 %3 个通道"),
                                                   {std::to_string(channel), where, std::to_string(shown)}));
    auto box = std::make_shared<Mailbox>();
    // Starting from the current count means frames received before this call are never taken; only
    // a later rise in the count queues a frame.
    box->lastFrameCount = session->statistics().frames;
    session->setDataChanged([box, channel](DeviceSession& s) {
        const int count = s.statistics().frames;
        std::lock_guard lk(box->mutex);
        if (count == box->lastFrameCount)
            return; // a channel-set change, not a frame
        box->lastFrameCount = count;
        auto snapshot = s.channelsSnapshot();
        // A channel beyond the snapshot still updates lastFrameCount and notifies, but it queues
        // nothing.
        if (channel < static_cast<int>(snapshot.size()))
            box->frames.push_back(std::move(snapshot[static_cast<std::size_t>(channel)]));
        box->cv.notify_all();
    });
    session->setStateChanged([box](DeviceSession& s) {
        std::lock_guard lk(box->mutex);
        // Set on every state change, so a later non-Disconnected state clears it again.
        box->disconnected = s.state() == SessionState::Disconnected;
        box->cv.notify_all();
    });
    Signal signal;
    signal.name = session->channelName(channel);
    std::string problem;
    for (int taken = 0; taken < frames && problem.empty();) {
        ChannelModel frame;
        {
            std::unique_lock lk(box->mutex);
            // The 5-second limit applies to each frame separately and restarts after every frame
            // is taken.
            const auto limit = Clock::now() + FrameLimit;
            while (box->frames.empty() && !box->disconnected && problem.empty()) {
                lk.unlock();
                const bool stop = interrupted && interrupted();
                lk.lock();
                if (stop)
                    problem = Interruption;
                else if (Clock::now() >= limit)
                    problem = formatText(SCOPE_TR("Capture", "%1 已 5 秒没有数据帧"), {where});
                else
                    box->cv.wait_until(lk, std::min(limit, Clock::now() + Slice));
            }
            if (!problem.empty())
                break;
            // Reached only when disconnected with an empty queue. Frames already queued before a
            // disconnect are still taken.
            if (box->frames.empty()) {
                problem = formatText(SCOPE_TR("Capture", "%1 在采集中断开"), {where});
                break;
            }
            frame = std::move(box->frames.front());
            box->frames.pop_front();
        }
        // Volts from every frame are appended into one signal: 3 frames of 1000 samples give 3000
        // samples. The scale comes from the last frame. The interval comes from the first frame,
        // falling back to the session's own interval when the frame reports none.
        const Signal part = signalOf(frame);
        signal.millivoltsPerDiv = frame.millivoltsPerDiv;
        if (out.intervalUs <= 0)
            out.intervalUs =
                frame.sampleIntervalUs > 0 ? frame.sampleIntervalUs : session->sampleIntervalUs();
        signal.volts.insert(signal.volts.end(), part.volts.begin(), part.volts.end());
        ++taken;
    }
    // The callbacks are cleared on every path out of the loop. out receives the signal only on
    // success.
    session->setDataChanged(nullptr);
    session->setStateChanged(nullptr);
    if (!problem.empty())
        return fail(error, problem);
    out.channels.push_back(std::move(signal));
    return true;
}

} // namespace scope::interop
