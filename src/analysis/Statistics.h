#pragma once

#include "analysis/Measurements.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace scope {

// Running statistics of one measurement over captures (Welford's method: no stored history).
// Captures without a value leave min, max, mean and sigma alone and make `last` empty.
struct RunningStats {
    std::optional<double> last;
    double min = 0;
    double max = 0;
    double mean = 0;
    double m2 = 0; // sum of squared deviations from the running mean
    std::uint64_t count = 0;

    void add(std::optional<double> value);
    // Population standard deviation of the values counted (0 for fewer than two).
    double stddev() const;
    void reset() { *this = RunningStats{}; }
};

// What resets the statistics by itself when it changes: the channel's range, the timebase and
// the source (device channel, playback file, math channel).
struct StatsContext {
    int rangeIndex = -1;
    double sampleIntervalUs = 0;
    std::string source;
    bool operator==(const StatsContext&) const = default;
};

// Statistics of every quantity of one channel.
class MeasurementStats {
public:
    // Adds one capture's results; a changed context first starts over.
    void add(const MeasurementSet& set, const StatsContext& context);
    void reset();
    const RunningStats& operator[](Quantity q) const { return stats_[static_cast<std::size_t>(q)]; }
    std::uint64_t captures() const { return captures_; }

private:
    std::array<RunningStats, QuantityCount> stats_{};
    std::optional<StatsContext> context_;
    std::uint64_t captures_ = 0;
};

} // namespace scope
