/*
 * MeasurementStats passes each capture's value of every quantity to that quantity's RunningStats,
 * first resetting all of them when the capture context changed.
 */
#include "analysis/Statistics.h"

#include <algorithm>
#include <cmath>

namespace scope {

void RunningStats::add(std::optional<double> value) {
    last = value;
    if (!value || !std::isfinite(*value))
        return;
    const double v = *value;
    if (count == 0) {
        min = max = v;
    } else {
        min = std::min(min, v);
        max = std::max(max, v);
    }
    ++count;
    const double delta = v - mean;
    mean += delta / static_cast<double>(count);
    // Uses the updated mean: values 1 then 3 give mean 2 and m2 2, so stddev is sqrt(2 / 2) = 1.
    m2 += delta * (v - mean);
}

double RunningStats::stddev() const {
    if (count < 2)
        return 0;
    const double variance = m2 / static_cast<double>(count);
    return variance > 0 ? std::sqrt(variance) : 0;
}

void MeasurementStats::add(const MeasurementSet& set, const StatsContext& context) {
    // The first capture has no context yet, so nothing resets.
    if (context_ && !(*context_ == context))
        reset();
    context_ = context;
    for (std::size_t i = 0; i < QuantityCount; ++i)
        stats_[i].add(set.values[i]);
    ++captures_;
}

void MeasurementStats::reset() {
    stats_ = {};
    context_.reset();
    captures_ = 0;
}

} // namespace scope
