#pragma once

// Frames handed from the sessions' reading threads to the window's thread. A reader pushes a
// snapshot of each committed frame; only a push that finds the inbox unclaimed asks the window
// to wake, so one wake-up carries every frame that arrived since the last drain, each still
// taken in order. A drain that finds frames keeps the inbox claimed: the window promises to
// drain again on its next repaint tick, and a stream at any rate wakes it no more often than
// it repaints. A drain that finds nothing releases the claim, so the next frame wakes the window
// again. Thread-safe.
#include "protocol/ChannelFrame.h"

#include <cstddef>
#include <mutex>
#include <vector>

namespace scope {

struct InboxFrame {
    int source = 0; // who pushed it (the window's tab id)
    std::vector<ChannelFrame> channels;
    long long sequence = 0; // the frame's number in its session (0: not numbered)
};

class FrameInbox {
public:
    // Beyond `capacity` waiting frames the oldest are dropped and counted: a window that stops
    // draining must not grow without bound.
    explicit FrameInbox(std::size_t capacity = 4096) : capacity_(capacity) {}

    // Queues a frame; true when the caller should wake the window (the inbox was unclaimed).
    bool push(int source, std::vector<ChannelFrame> channels, long long sequence = 0);
    // A recycled frame whose buffers a reader may fill before push, to spare allocations.
    InboxFrame spare();
    // Every waiting frame, oldest first; see the class comment for the claim.
    std::vector<InboxFrame> drain();
    // Gives drained frames back for reuse.
    void recycle(std::vector<InboxFrame>&& frames);

    bool claimed() const;
    std::size_t dropped() const;

private:
    mutable std::mutex mutex_;
    std::size_t capacity_;
    std::vector<InboxFrame> waiting_;
    std::size_t head_ = 0; // waiting_[head_...] are the frames not yet dropped
    std::vector<InboxFrame> spares_;
    bool claimed_ = false;
    std::size_t dropped_ = 0;
};

} // namespace scope
