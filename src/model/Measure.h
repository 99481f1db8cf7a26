#pragma once

#include "model/ChannelModel.h"

#include <cstdint>
#include <string>
#include <vector>

namespace scope {

// Frequency and duty-cycle meter of one channel. It tracks the signal's extremes, switches with
// a hysteresis around a smoothed middle level, and after four whole periods (which may span
// several frames) produces an output that is smoothed 8 % new / 92 % old. A period counts only
// when it lies wholly inside one frame: the part before a frame's first edge is not measured.
struct PulseMeter {
    double high = 0;
    double low = 0;
    double middle = 0;
    int lastEdge = 0;
    int highLength = 0;
    int lowLength = 0;
    int phase = 0;
    std::int64_t sumHigh = 0;
    std::int64_t sumLow = 0;
    int periods = 0;
    bool valid = false;
    double duty = 0;
    double frequency = 0;
    double smoothedDuty = -1;
    double smoothedFrequency = -1;

    void update(const std::vector<std::int16_t>& samples, double dtUs);
};

struct LevelStats {
    bool valid = false;
    double peakToPeak = 0; // mV
    double average = 0;    // mV
};

LevelStats levelStats(const std::vector<std::int16_t>& samples, int mvPerDiv);

struct MeasureCard {
    std::string title;
    std::vector<std::string> lines;
    std::uint32_t color = 0xFFFFFFFFu;
    bool measurement = false; // false: cursor card

    bool operator==(const MeasureCard&) const = default;
};

inline constexpr std::uint32_t CursorAColor = 0xFF2196F3u;
inline constexpr std::uint32_t CursorBColor = 0xFFE8B33Au;
inline constexpr std::uint32_t DeltaCardColor = 0xFFC8CDD2u;
inline constexpr std::uint32_t MeasureCardColor = 0xFF4CAF50u;

// What the two cursors measure: nothing, times (in us) or levels (rows in screen units from the
// plot top).
enum class CursorMode { Off = 0, Time = 1, Voltage = 2 };

// Cursor readouts; voltage cursors read against channels[channelIndex].
std::vector<MeasureCard> cursorCards(const std::vector<ChannelModel>& channels, CursorMode cursorMode,
                                     double timeAUs, double timeBUs, int rowA, int rowB, int mvPerDiv,
                                     int channelIndex);

// Time of a cursor at position (0 ... 10000 across the plot) for n points of t us each; 0 when
// t is not positive.
double cursorTimeUs(int position, int n, double t);

// Frequency result of one frame of a synthesized channel: a fresh meter fed once, with the time
// step that spreads recordLength intervals over the samples present.
PulseMeter compositeFrequency(const ChannelModel& channel);

} // namespace scope
