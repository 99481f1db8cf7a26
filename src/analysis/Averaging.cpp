/*
 * Keeps a ring of the last frames_ frames and a running sum per sample, so each add updates the
 * mean in one pass. Once the ring is full, the slot being overwritten is subtracted from the sums,
 * the new frame is added, and each sum is divided by the number of frames held. A different frame
 * length or setFrames discards everything through reset.
 */
#include "analysis/Averaging.h"

#include <algorithm>

namespace scope {

void FrameAverager::setFrames(int frames) {
    frames = std::clamp(frames, MinFrames, MaxFrames);
    if (frames == frames_)
        return;
    frames_ = frames;
    reset();
}

void FrameAverager::reset() {
    held_ = 0;
    next_ = 0;
    length_ = 0;
    ring_.clear();
    sum_.clear();
    average_.clear();
}

const std::vector<std::int16_t>& FrameAverager::add(std::span<const std::int16_t> frame) {
    // An empty ring means the first frame or one after reset; both size the buffers from this
    // frame.
    if (frame.size() != length_ || ring_.empty()) {
        reset();
        length_ = frame.size();
        ring_.assign(static_cast<std::size_t>(frames_) * length_, 0);
        sum_.assign(length_, 0);
        average_.assign(length_, 0);
    }
    std::int16_t* slot = ring_.data() + next_ * length_;
    std::int32_t* sum = sum_.data();
    const bool full = held_ == frames_;
    // 256 frames of 16-bit samples stay well inside 32 bits.
    for (std::size_t i = 0; i < length_; ++i) {
        if (full)
            sum[i] -= slot[i];
        sum[i] += frame[i];
        slot[i] = frame[i];
    }
    if (!full)
        ++held_;
    next_ = (next_ + 1) % static_cast<std::size_t>(frames_);
    const std::int32_t n = held_;
    for (std::size_t i = 0; i < length_; ++i) {
        // Nearest integer, halves away from zero.
        const std::int32_t s = sum[i];
        // Examples: sum 5 over 2 frames gives 3, sum -5 gives -3.
        average_[i] = static_cast<std::int16_t>(s >= 0 ? (s + n / 2) / n : -((-s + n / 2) / n));
    }
    return average_;
}

} // namespace scope
