#pragma once

// The composite tab (the loaded recording and the math channels) as the analysis takes it.

#include "analysis/TabAnalysis.h"
#include "tabs/CompositeDevice.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace scope {

// The most samples of one channel measured on every update; a longer recording window is measured
// on its min/max summary of this many points (and says so), the spectrum still takes all of it.
inline constexpr std::size_t MaxMeasuredPoints = 1u << 20;

struct CompositeInputs {
    std::vector<std::string> names;              // the measurable channels: the recording, then the math ones
    std::vector<AnalysisInput> inputs;           // views into the composite's recording or into held
    std::vector<std::vector<std::int16_t>> held; // samples made here (summaries, math results)
};

// The recording's shown window at full resolution (not the decimated view of the plot), the math
// channels computed from their sources with a recording source at full resolution too. Inputs of
// the recording carry a revision that changes only when its window or file does, so that an
// unchanged window is not counted again by the statistics.
CompositeInputs compositeInputs(const CompositeDevice& composite,
                                std::size_t maxMeasured = MaxMeasuredPoints);

} // namespace scope
