/*
 * Hands frames from reader threads to the window thread under one mutex: push queues a frame and
 * tells only the first pusher since the claim was released to wake the window, drain takes
 * everything waiting oldest first, and spare and recycle pool drained frames so readers can reuse
 * their buffers.
 */
#include "protocol/FrameInbox.h"

namespace scope {

namespace {
constexpr std::size_t MaxSpares = 64;
}

bool FrameInbox::push(int source, std::vector<ChannelFrame> channels, long long sequence) {
    std::lock_guard lock(mutex_);
    if (waiting_.size() - head_ >= capacity_) {
        // Dropping from the front by index, compacting now and then: no shifting per frame.
        ++head_;
        ++dropped_;
        // With capacity 4096, the skipped prefix is erased once 4096 frames have been dropped.
        if (head_ >= capacity_) {
            waiting_.erase(waiting_.begin(), waiting_.begin() + std::ptrdiff_t(head_));
            head_ = 0;
        }
    }
    waiting_.push_back({source, std::move(channels), sequence});
    if (claimed_)
        return false;
    claimed_ = true;
    return true;
}

InboxFrame FrameInbox::spare() {
    std::lock_guard lock(mutex_);
    if (spares_.empty())
        return {};
    InboxFrame f = std::move(spares_.back());
    spares_.pop_back();
    return f;
}

std::vector<InboxFrame> FrameInbox::drain() {
    std::vector<InboxFrame> out;
    std::lock_guard lock(mutex_);
    if (head_ > 0)
        waiting_.erase(waiting_.begin(), waiting_.begin() + std::ptrdiff_t(head_));
    head_ = 0;
    out.swap(waiting_);
    claimed_ = !out.empty();
    return out;
}

void FrameInbox::recycle(std::vector<InboxFrame>&& frames) {
    std::lock_guard lock(mutex_);
    for (auto& f : frames) {
        // Past 64 spares, the remaining frames are freed by the clear below.
        if (spares_.size() >= MaxSpares)
            break;
        spares_.push_back(std::move(f));
    }
    frames.clear();
}

bool FrameInbox::claimed() const {
    std::lock_guard lock(mutex_);
    return claimed_;
}

std::size_t FrameInbox::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

} // namespace scope
