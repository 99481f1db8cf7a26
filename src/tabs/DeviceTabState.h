#pragma once

#include "model/LevelLimits.h"
#include "model/Measure.h"
#include "record/CsvRecorder.h"
#include "tabs/References.h"

#include <map>
#include <memory>
#include <vector>

namespace scope {

// The measurement, cursor, limit, recording and zero-line state of one connection tab. The
// window's tab record holds one of these next to its id, key, session and trigger settings;
// the operations of the model and record folders work on it without knowing the window.
struct DeviceTabState : TabLimitState, ViewChoices {
    // Cursors and measurements (and in ViewChoices what they follow).
    std::vector<PulseMeter> meters;
    std::vector<int> meterScales; // mV/div of each channel when its meter was last reset
    LevelStats lastStats;

    // Recording.
    std::unique_ptr<CsvRecorder> recorder;
    int recordChannel = 0;

    // What the per-frame work took in: frames through the meters and level statistics, frames
    // whose limit channel was checked against the level limits, and the session's number of
    // the last frame. A frame older than the last one counts in outOfOrder; the last frame
    // handed on again (the channel list changed) and a count that starts again at 1 (after a
    // reconnect) do not.
    struct FrameTally {
        long long measured = 0;
        long long limitChecked = 0;
        long long lastSequence = 0;
        long long outOfOrder = 0;
    };
    FrameTally tally;

    // Zero lines per shown channel (screen units), loaded once from the profile.
    std::map<int, int> zeroPositions;
    bool zeroPositionsLoaded = false;
};

} // namespace scope
