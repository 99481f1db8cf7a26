#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace scope {

// Acquisition averaging: the running mean of the last N frames (2 ... 256) of one channel, in
// screen units. A frame of another length, or a settings change the caller reports with
// reset(), starts over; until N frames are in, the mean is over those there are.
class FrameAverager {
public:
    static constexpr int MinFrames = 2;
    static constexpr int MaxFrames = 256;

    explicit FrameAverager(int frames = 16) { setFrames(frames); }

    // Clamped to 2 ... 256; a different N starts over.
    void setFrames(int frames);
    int frames() const { return frames_; }
    void reset();

    // Adds a frame and returns the mean of the frames held (rounded to the nearest unit).
    const std::vector<std::int16_t>& add(std::span<const std::int16_t> frame);
    const std::vector<std::int16_t>& average() const { return average_; }
    int held() const { return held_; }

private:
    int frames_ = 16;
    int held_ = 0;
    std::size_t next_ = 0; // ring slot the next frame replaces
    std::size_t length_ = 0;
    std::vector<std::int16_t> ring_; // frames_ x length_
    std::vector<std::int32_t> sum_;
    std::vector<std::int16_t> average_;
};

} // namespace scope
