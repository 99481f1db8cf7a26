#pragma once

// The waveform side of a DeviceSession: decoded samples of {"D":"<base64>"} messages are dealt
// out to the shown channels in turn (sample k to channel k mod n), and {"D":""} ends a frame:
// every calibrated channel commits its last record-length codes in screen units. A plain class:
// the session calls it under its own mutex.

#include "protocol/ChannelFrame.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace scope {

struct IntakeStatistics {
    int frames = 0;
    int badFrames = 0;
    int lastDataLength = 0;
    int lastPoints = 0;
};

// How one channel turns raw codes into screen units; a channel without calibration takes no
// samples.
struct ChannelScale {
    int rangeIndex = 6;
    bool calibrated = false;
    double scale = 0;
    double zero = 0;
};

class WaveformIntake {
public:
    // Channels "CH1" ... "CHn" with empty rings of `pointsPerFrame` codes.
    void rebuild(std::size_t count, int pointsPerFrame);
    std::size_t channelCount() const { return channels_.size(); }
    void setScale(std::size_t channel, const ChannelScale& scale);

    // `count` decoded samples of one message whose payload text was `textLength` long.
    void append(const std::int16_t* samples, std::size_t count, std::size_t textLength);
    // A payload that did not decode.
    void rejectFrame() { ++stats_.badFrames; }
    void endOfFrame();

    const IntakeStatistics& statistics() const { return stats_; }
    const std::vector<ChannelFrame>& channels() const { return channels_; }

private:
    std::vector<ChannelFrame> channels_;
    std::vector<char> calibrated_;
    IntakeStatistics stats_;
};

} // namespace scope
