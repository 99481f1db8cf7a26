/*
 * Deals decoded samples out to the channels by stride and commits each calibrated channel's frame
 * when the frame ends; rebuild comes first, then setScale turns on each channel's intake.
 */
#include "protocol/WaveformIntake.h"

#include "protocol/MessageCodec.h"

#include <string>

namespace scope {

void WaveformIntake::rebuild(std::size_t count, int pointsPerFrame) {
    channels_.clear();
    // Every channel starts uncalibrated, so append skips it until setScale marks it.
    calibrated_.assign(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        ChannelFrame c;
        c.name = "CH" + std::to_string(i + 1);
        c.recordLength = pointsPerFrame;
        c.setRecordLength(pointsPerFrame);
        c.rangeIndex = DefaultRangeIndex;
        channels_.push_back(std::move(c));
    }
}

void WaveformIntake::setScale(std::size_t i, const ChannelScale& scale) {
    if (i >= channels_.size())
        return;
    channels_[i].rangeIndex = scale.rangeIndex;
    calibrated_[i] = scale.calibrated ? 1 : 0;
    if (scale.calibrated)
        channels_[i].setScale(scale.scale, scale.zero);
}

void WaveformIntake::append(const std::int16_t* samples, std::size_t count, std::size_t textLength) {
    if (count == 0)
        return;
    stats_.lastDataLength = static_cast<int>(textLength);
    stats_.lastPoints = static_cast<int>(count);
    const std::size_t c = channels_.size();
    for (std::size_t k = 0; k < c && k < count; ++k) {
        if (!calibrated_[k])
            continue;
        // Channel k takes samples k, k+c, k+2c and so on: with count 10 and c 3, channel 0 takes 4
        // and channels 1 and 2 take 3 each.
        const std::size_t mine = (count - k + c - 1) / c;
        channels_[k].appendRawStrided(samples + k, mine, c);
    }
}

void WaveformIntake::endOfFrame() {
    ++stats_.frames;
    for (std::size_t i = 0; i < channels_.size(); ++i) {
        if (calibrated_[i])
            channels_[i].commitFrame();
        // Accumulation is reset for every channel, calibrated or not.
        channels_[i].resetAccumulation();
    }
}

} // namespace scope
