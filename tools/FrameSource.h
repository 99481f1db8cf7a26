#pragma once

// The SOURCE of the analysis commands (measure, fft): a PORT as the other commands take it, or
// "rec:FILE" for a recording written by capture or the window (one channel, one frame).

#include <cstdint>
#include <string>
#include <vector>

namespace scopectl {

struct SourceFrame {
    std::vector<std::int16_t> samples; // screen units
    int mvPerDiv = 0;
    int rangeIndex = -1; // -1 for a recording
    double intervalUs = 0;
};

struct SourceFrames {
    std::string channelName;
    std::vector<SourceFrame> frames;
};

struct SourceRequest {
    std::string command; // for the message prefix: "scopectl COMMAND: "
    std::string source;
    long channel = 0; // 0-based shown channel
    long frames = 1;  // frames to collect from a device
};

// Collects the frames; on failure prints the reason on stderr and returns the exit code
// (3 port, file or channel not found, 5 no answer or no frames, 6 not a recording, 1 other).
// 0 on success.
int collectFrames(const SourceRequest& request, SourceFrames& out);

} // namespace scopectl
