#pragma once

#include "protocol/ChannelFrame.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace scope {

// Screen units: 50 per division, plot 400 units (8 div) high and 600 points (12 div) wide,
// positive downward; vertical positions count from the plot's top edge (200 is the middle).
inline constexpr int UnitsPerDiv = 50;
inline constexpr int PlotHeightUnits = 400;
inline constexpr int PlotPoints = 600;

// Nearest integer (halves away from zero) of -value * mvPerDiv / 50; 0 when mvPerDiv <= 0.
int screenToMillivolts(int value, int mvPerDiv);
// Nearest integer of mv * -50 / mvPerDiv; 0 when mvPerDiv <= 0.
int millivoltsToScreen(long long mv, int mvPerDiv);
// Round half away from zero.
long long roundHalfAway(double v);

// One channel that can be shown, measured or recorded: a device channel (built from the session's
// ChannelFrame), a playback channel or a synthesized one. A value type.
struct ChannelModel {
    ChannelModel() = default;
    // The session's frame and settings; the display settings keep their defaults.
    ChannelModel(const ChannelFrame& frame); // NOLINT(google-explicit-constructor): snapshots convert

    std::string name;
    std::uint32_t color = 0xFFFFFFFFu;
    bool visible = true;
    int recordLength = 600;
    int zeroPosition = 200;
    int rangeIndex = 6;
    double sampleIntervalUs = 0;
    int millivoltsPerDiv = 0;
    std::vector<std::int16_t> samples;
    std::vector<std::int16_t> ySamples;
    int yMillivoltsPerDiv = 0;
    int xyOffsetX = -1;
    int xyOffsetY = -1;
    double sampleScale = 0;
    double zeroCode = 0;
};

// The session's snapshot as models.
std::vector<ChannelModel> toChannelModels(const std::vector<ChannelFrame>& frames);
// The same into models kept from an earlier frame, reusing their storage: the result equals
// toChannelModels(frames).
void assignChannelModels(std::vector<ChannelModel>& models, const std::vector<ChannelFrame>& frames);

} // namespace scope
