/*
 * Copies each new frame of one channel into a queue from the session's data callback, and records
 * disconnection from its state callback, both on the session's thread. next() hands the frames out
 * in arrival order on the command's thread. The queue sits behind a shared_ptr that each callback
 * captures by value, and one mutex guards all of its fields.
 */
#include "ChannelTap.h"

#include "Cli.h"
#include "protocol/DeviceSession.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace scopectl {

struct ChannelTap::Queue {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<TappedFrame> frames;
    int lastFrameCount = 0;
    bool disconnected = false;
};

ChannelTap::ChannelTap(scope::DeviceSession& session, int channel)
    : session_(session), queue_(std::make_shared<Queue>()) {
    // Starting from the current count means that a callback firing before any new frame queues
    // nothing.
    queue_->lastFrameCount = session.statistics().frames;
    session.setDataChanged([queue = queue_, c = channel](scope::DeviceSession& s) {
        const int count = s.statistics().frames;
        std::lock_guard lk(queue->mutex);
        if (count == queue->lastFrameCount)
            return; // a channel-set change, not a frame
        queue->lastFrameCount = count;
        auto snapshot = s.channelsSnapshot();
        // A channel past the snapshot's end drops the frame, but the count above has already moved
        // on.
        if (c >= static_cast<int>(snapshot.size()))
            return;
        queue->frames.push_back(
            {std::move(snapshot[static_cast<std::size_t>(c)]), s.rangeIndexOf(c), s.sampleIntervalUs()});
        queue->cv.notify_all();
    });
    session.setStateChanged([queue = queue_](scope::DeviceSession& s) {
        std::lock_guard lk(queue->mutex);
        // This is set on every state change, so a later state other than Disconnected clears it
        // again.
        queue->disconnected = s.state() == scope::SessionState::Disconnected;
        queue->cv.notify_all();
    });
}

ChannelTap::~ChannelTap() {
    detach();
}

ChannelTap::Next ChannelTap::next(std::chrono::steady_clock::duration limit, TappedFrame& out) {
    std::unique_lock lk(queue_->mutex);
    if (!queue_->cv.wait_for(
            lk, limit, [&] { return !queue_->frames.empty() || queue_->disconnected || stopRequested(); }))
        return Next::TimedOut;
    // Stop is checked before the queue, so it wins even when frames are still waiting.
    if (stopRequested())
        return Next::Stopped;
    if (queue_->frames.empty())
        return Next::Disconnected;
    out = std::move(queue_->frames.front());
    queue_->frames.pop_front();
    return Next::Frame;
}

void ChannelTap::wake() {
    // Taking the mutex first means a waiter that has just found its predicate false is already
    // inside wait_for when notified, so the wake is not lost.
    std::lock_guard lk(queue_->mutex);
    queue_->cv.notify_all();
}

void ChannelTap::detach() {
    // A second call does nothing, so an explicit detach() followed by the destructor is fine.
    if (!attached_)
        return;
    session_.setDataChanged(nullptr);
    session_.setStateChanged(nullptr);
    attached_ = false;
}

} // namespace scopectl
