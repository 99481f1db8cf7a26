/*
 * Computes pulse and level measurements of one record by running over the samples up to four times
 * through a scaled view, so screen integers and volt doubles share one path. The first pass finds
 * the extremes and mean, the second the spread and a level histogram whose two halves give base
 * and top. The third finds hysteresis edges, from which period, widths, duty and transition times
 * are derived. The public entry points scale the input, run that core and then drop any non-finite
 * value, and the key table, unit conversion and named list all index by the enumeration's order.
 */
#include "analysis/Measurements.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace scope {

namespace {

// The histogram spans [min, max]: bins 0 to 127 are searched for the base and bins 128 to 255 for
// the top.
constexpr int HistogramBins = 256;
constexpr int HalfBins = HistogramBins / 2;
// A half's mode is a flat level when its bin holds this many times the half's average bin.
constexpr double FlatLevelFactor = 4.0;

// The samples as volts: raw[i] * scale, read in place so a large window is not copied.
template <class T> struct Samples {
    const T* raw;
    std::size_t n;
    double scale;
    double operator[](std::size_t i) const { return static_cast<double>(raw[i]) * scale; }
};

struct Edge {
    double at;          // mid crossing, in samples
    std::size_t before; // the sample at or on the near side of mid just before the crossing
    bool rising;
};

// Returns the mean of the samples in the mode bin and its neighbours within [first, last], or
// extreme when the half is empty, the mode sits on the outermost bin or the mode is not flat
// enough.
double modeLevel(const std::array<std::uint32_t, HistogramBins>& counts,
                 const std::array<double, HistogramBins>& sums, int first, int last, bool upper,
                 double extreme) {
    std::uint64_t halfCount = 0;
    for (int b = first; b <= last; ++b)
        halfCount += counts[static_cast<std::size_t>(b)];
    if (halfCount == 0)
        return extreme;
    // The outermost of equal bins wins: a level at the rail beats a plateau inside.
    int mode = upper ? last : first;
    // Scans from the outer edge inward, and a strict comparison keeps the first, outermost bin
    // among equal counts.
    for (int k = 0; k < HalfBins; ++k) {
        const int b = upper ? last - k : first + k;
        if (counts[static_cast<std::size_t>(b)] > counts[static_cast<std::size_t>(mode)])
            mode = b;
    }
    const double modeCount = counts[static_cast<std::size_t>(mode)];
    const bool atRail = mode == (upper ? last : first);
    // Flatness test: with 1000 samples in a half, the average bin holds 1000 / 128 = 7.8, so the
    // mode needs at least 32 (32 x 128 >= 4 x 1000) to count as a level.
    if (atRail || modeCount * HalfBins < FlatLevelFactor * static_cast<double>(halfCount))
        return extreme;
    double sum = 0;
    double count = 0;
    // Count is never zero here, because the flatness test let through only a mode bin with a
    // positive count.
    for (int b = std::max(first, mode - 1); b <= std::min(last, mode + 1); ++b) {
        sum += sums[static_cast<std::size_t>(b)];
        count += counts[static_cast<std::size_t>(b)];
    }
    return sum / count;
}

// Core of measure and measureScreen: each quantity is left absent as soon as the record stops
// defining it, so later passes run only for signals with a positive amplitude and a usable
// interval.
template <class T> MeasurementSet measureSamples(const Samples<T>& x, double intervalUs) {
    MeasurementSet out;
    const std::size_t n = x.n;
    if (n == 0)
        return out;

    // Pass 1: extremes and mean.
    double lo = x[0], hi = x[0], sum = 0;
#pragma omp simd reduction(min : lo) reduction(max : hi) reduction(+ : sum)
    for (std::size_t i = 0; i < n; ++i) {
        const double v = x[i];
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        sum += v;
    }
    const double mean = sum / static_cast<double>(n);
    // hi - lo can overflow even when both are finite, for example -1e308 and 1e308, so it is
    // checked on its own.
    if (!std::isfinite(lo) || !std::isfinite(hi) || !std::isfinite(hi - lo) || !std::isfinite(mean))
        return out; // not a record of numbers (NaN, infinities, overflowing ranges)
    out[Quantity::Min] = lo;
    out[Quantity::Max] = hi;
    out[Quantity::PeakToPeak] = hi - lo;
    out[Quantity::Mean] = mean;

    // Pass 2: spread around the mean, and the level histogram.
    double deviation = 0;
#pragma omp simd reduction(+ : deviation)
    for (std::size_t i = 0; i < n; ++i) {
        const double d = x[i] - mean;
        deviation += d * d;
    }
    // Population variance (divided by n), so AC RMS is the samples' standard deviation and RMS
    // squared equals mean squared plus variance.
    const double variance = deviation / static_cast<double>(n);
    out[Quantity::AcRms] = std::sqrt(variance);
    out[Quantity::Rms] = std::sqrt(mean * mean + variance);

    double top = hi, base = lo;
    // A constant record skips the histogram, leaving top = max and base = min, so the amplitude is
    // 0 and the function returns after the level values.
    if (hi > lo) {
        std::array<std::uint32_t, HistogramBins> counts{}, counts2{};
        std::array<double, HistogramBins> sums{}, sums2{};
        // Multiplied by bins / range, unless that factor overflows (denormal ranges).
        const double range = hi - lo;
        const double perBin = HistogramBins / range;
        // For a denormal range the factor 256 / range is infinite, so binOf divides by the range
        // first instead.
        const bool scaled = std::isfinite(perBin);
        auto binOf = [&](double v) {
            const double f = scaled ? (v - lo) * perBin : (v - lo) / range * HistogramBins;
            // The maximum maps to f = 256 and is clamped into the last bin: lo = 0, hi = 1, v = 1
            // gives bin 255.
            return static_cast<std::size_t>(std::min(static_cast<int>(f), HistogramBins - 1));
        };
        // Two interleaved histograms: a flat level puts run after run into one bin, and a single
        // counter would make every sample wait for the previous increment.
        std::size_t i = 0;
        for (; i + 1 < n; i += 2) {
            const double v = x[i], w = x[i + 1];
            const std::size_t b = binOf(v), c = binOf(w);
            ++counts[b];
            sums[b] += v;
            ++counts2[c];
            sums2[c] += w;
        }
        // An odd count leaves one sample for the first histogram.
        if (i < n) {
            const std::size_t b = binOf(x[i]);
            ++counts[b];
            sums[b] += x[i];
        }
        for (std::size_t b = 0; b < HistogramBins; ++b) {
            counts[b] += counts2[b];
            sums[b] += sums2[b];
        }
        base = modeLevel(counts, sums, 0, HalfBins - 1, false, lo);
        top = modeLevel(counts, sums, HalfBins, HistogramBins - 1, true, hi);
    }
    out[Quantity::Top] = top;
    out[Quantity::Base] = base;
    const double amplitude = top - base;
    out[Quantity::Amplitude] = amplitude;
    // Also returns when the amplitude is NaN, because the negated comparison is then true.
    if (!(amplitude > 0))
        return out;
    // Example: top 1.0 V, base 0 V, max 1.1 V gives an overshoot of 10 %.
    out[Quantity::Overshoot] = (hi - top) / amplitude * 100.0;
    out[Quantity::Undershoot] = (base - lo) / amplitude * 100.0;

    // Pass 3: edges at the mid level with a hysteresis of 10 % of the amplitude either side.
    const double mid = base + 0.5 * amplitude;
    // With base 0 V and top 1 V, mid is 0.5 V, and a state change needs a sample above 0.6 V or
    // below 0.4 V, so noise around mid makes no extra edges.
    const double enterHigh = mid + 0.1 * amplitude;
    const double enterLow = mid - 0.1 * amplitude;
    std::vector<Edge> edges;
    // The first threshold crossing only sets the state, so no edge is timed before a known
    // starting state; afterwards edges alternate between rising and falling.
    int state = 0; // -1 low, 1 high, 0 not known yet
    std::size_t lastAtOrBelow = 0, lastAbove = 0;
    bool seenBelow = false, seenAbove = false;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = x[i];
        if (v <= mid) {
            lastAtOrBelow = i;
            seenBelow = true;
        } else {
            lastAbove = i;
            seenAbove = true;
        }
        if (state != 1 && v > enterHigh) {
            if (state == -1 && seenBelow) {
                // j is the last sample at or below mid and the current sample is above mid, so j +
                // 1 exists and the interpolation's fraction lies in [0, 1).
                const std::size_t j = lastAtOrBelow; // x[j] <= mid < x[j + 1]
                const double a = x[j], b = x[j + 1];
                edges.push_back({static_cast<double>(j) + (mid - a) / (b - a), j, true});
            }
            state = 1;
        } else if (state != -1 && v < enterLow) {
            if (state == 1 && seenAbove) {
                const std::size_t j = lastAbove; // x[j] > mid >= x[j + 1]
                const double a = x[j], b = x[j + 1];
                edges.push_back({static_cast<double>(j) + (a - mid) / (a - b), j, false});
            }
            state = -1;
        }
    }

    const double dtSeconds = intervalUs * 1e-6;
    // Without a positive finite interval only the level values are returned.
    if (!(dtSeconds > 0) || !std::isfinite(dtSeconds))
        return out;

    // Period from whichever kind of edge gives more whole periods.
    std::size_t rising = 0, falling = 0;
    double firstRise = 0, lastRise = 0, firstFall = 0, lastFall = 0;
    for (const Edge& e : edges) {
        if (e.rising) {
            if (rising++ == 0)
                firstRise = e.at;
            lastRise = e.at;
        } else {
            if (falling++ == 0)
                firstFall = e.at;
            lastFall = e.at;
        }
    }
    std::optional<double> period;
    // Rising edges win ties. Example: 5 rising edges at 10.0 and 410.0 samples give 400 / 4 = 100
    // samples, which is 100 us and 10 kHz at 1 us per sample.
    if (rising >= 2 && rising >= falling)
        period = (lastRise - firstRise) / static_cast<double>(rising - 1) * dtSeconds;
    else if (falling >= 2)
        period = (lastFall - firstFall) / static_cast<double>(falling - 1) * dtSeconds;
    if (period && *period > 0) {
        out[Quantity::Period] = *period;
        out[Quantity::Frequency] = 1.0 / *period;
    }

    double positive = 0, negative = 0;
    std::size_t positives = 0, negatives = 0;
    // Edges alternate, so the interval after a rising edge is time high and the interval after a
    // falling edge is time low.
    for (std::size_t k = 1; k < edges.size(); ++k) {
        const double width = (edges[k].at - edges[k - 1].at) * dtSeconds;
        if (edges[k - 1].rising) {
            positive += width;
            ++positives;
        } else {
            negative += width;
            ++negatives;
        }
    }
    if (positives > 0)
        out[Quantity::PositiveWidth] = positive / static_cast<double>(positives);
    if (negatives > 0)
        out[Quantity::NegativeWidth] = negative / static_cast<double>(negatives);
    // Widths and period are averaged over different sets of edges, so the ratio is clamped to 0
    // ... 100 %.
    if (positives > 0 && out[Quantity::Period])
        out[Quantity::Duty] =
            std::clamp(*out[Quantity::PositiveWidth] / *out[Quantity::Period] * 100.0, 0.0, 100.0);

    // Transition times: walk out from each mid crossing to the 10 % and 90 % levels, no further
    // than the neighbouring edges.
    const double p10 = base + 0.1 * amplitude;
    const double p90 = base + 0.9 * amplitude;
    double riseSum = 0, fallSum = 0;
    std::size_t rises = 0, falls = 0;
    for (std::size_t k = 0; k < edges.size(); ++k) {
        const std::size_t j = edges[k].before;
        // The search for each edge is limited to the samples between its neighbouring edges, so it
        // cannot reach into another transition.
        const std::size_t floor = k > 0 ? edges[k - 1].before + 1 : 0;
        const std::size_t ceiling = k + 1 < edges.size() ? edges[k + 1].before : n - 1;
        const bool up = edges[k].rising;
        const double startLevel = up ? p10 : p90;
        const double endLevel = up ? p90 : p10;
        // Last sample at or beyond the start level, at or before j.
        std::size_t s = j;
        bool found = false;
        while (true) {
            if (up ? x[s] <= startLevel : x[s] >= startLevel) {
                found = true;
                break;
            }
            if (s == floor)
                break;
            --s;
        }
        // A start level never found before the floor, or no following sample to interpolate with,
        // leaves this edge out of the mean.
        if (!found || s + 1 >= n)
            continue;
        const double a0 = x[s], a1 = x[s + 1];
        // x[s] is at or beyond the start level and x[s + 1] is past it, so a0 and a1 differ.
        const double tStart = static_cast<double>(s) + (startLevel - a0) / (a1 - a0);
        // First sample at or beyond the end level after j.
        std::size_t e = j + 1;
        found = false;
        while (e <= ceiling && e < n) {
            if (up ? x[e] >= endLevel : x[e] <= endLevel) {
                found = true;
                break;
            }
            ++e;
        }
        if (!found || e == 0)
            continue;
        const double b0 = x[e - 1], b1 = x[e];
        const double tEnd =
            b1 == b0 ? static_cast<double>(e) : static_cast<double>(e - 1) + (endLevel - b0) / (b1 - b0);
        const double span = (tEnd - tStart) * dtSeconds;
        // Drops negative and NaN spans.
        if (!(span >= 0))
            continue;
        if (up) {
            riseSum += span;
            ++rises;
        } else {
            fallSum += span;
            ++falls;
        }
    }
    if (rises > 0)
        out[Quantity::Rise] = riseSum / static_cast<double>(rises);
    if (falls > 0)
        out[Quantity::Fall] = fallSum / static_cast<double>(falls);
    return out;
}

// Drops values that overflowed to infinity or became NaN in the arithmetic, such as 1 / period for
// a tiny period, so callers only see finite results.
MeasurementSet finite(MeasurementSet set) {
    for (auto& v : set.values)
        if (v && !std::isfinite(*v))
            v.reset();
    return set;
}

// Indexed by the enumeration's value, so this order must match Quantity exactly.
constexpr std::array<std::string_view, QuantityCount> Keys{"frequencyHz",
                                                           "periodUs",
                                                           "dutyPercent",
                                                           "vppMv",
                                                           "minMv",
                                                           "maxMv",
                                                           "meanMv",
                                                           "rmsMv",
                                                           "acRmsMv",
                                                           "topMv",
                                                           "baseMv",
                                                           "amplitudeMv",
                                                           "riseUs",
                                                           "fallUs",
                                                           "positiveWidthUs",
                                                           "negativeWidthUs",
                                                           "overshootPercent",
                                                           "undershootPercent"};

} // namespace

MeasurementSet measure(std::span<const double> volts, double intervalUs) {
    return finite(measureSamples(Samples<double>{volts.data(), volts.size(), 1.0}, intervalUs));
}

MeasurementSet measureScreen(std::span<const std::int16_t> samples, int mvPerDiv, double intervalUs) {
    if (mvPerDiv <= 0)
        return {};
    // Screen units grow downward: 50 per division.
    const double scale = -static_cast<double>(mvPerDiv) / 50.0 / 1000.0;
    return finite(measureSamples(Samples<std::int16_t>{samples.data(), samples.size(), scale}, intervalUs));
}

std::vector<double> screenToVolts(std::span<const std::int16_t> samples, int mvPerDiv) {
    std::vector<double> out;
    if (mvPerDiv <= 0)
        return out;
    // Uses the same scale as measureScreen, so its output measured with measure matches
    // measureScreen on the same samples.
    const double scale = -static_cast<double>(mvPerDiv) / 50.0 / 1000.0;
    out.resize(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        out[i] = samples[i] * scale;
    return out;
}

std::string_view quantityKey(Quantity q) {
    return Keys[static_cast<std::size_t>(q)];
}

// Converts from base units: seconds become us (x 1e6), and the default case turns every voltage
// quantity from V into mV.
double inKeyUnit(Quantity q, double v) {
    switch (q) {
    case Quantity::Frequency:
    case Quantity::Duty:
    case Quantity::Overshoot:
    case Quantity::Undershoot:
        return v;
    case Quantity::Period:
    case Quantity::Rise:
    case Quantity::Fall:
    case Quantity::PositiveWidth:
    case Quantity::NegativeWidth:
        return v * 1e6;
    default:
        return v * 1e3;
    }
}

// A linear, case-sensitive search over the key table, returning the position as the enumerator.
std::optional<Quantity> quantityFromKey(std::string_view key) {
    for (std::size_t i = 0; i < QuantityCount; ++i)
        if (Keys[i] == key)
            return static_cast<Quantity>(i);
    return std::nullopt;
}

const std::array<Quantity, QuantityCount>& allQuantities() {
    // Built once on first use, with the thread-safe initialisation the language gives
    // function-local statics.
    static const std::array<Quantity, QuantityCount> all = [] {
        std::array<Quantity, QuantityCount> a{};
        for (std::size_t i = 0; i < QuantityCount; ++i)
            a[i] = static_cast<Quantity>(i);
        return a;
    }();
    return all;
}

// Lists every quantity in enumeration order, keeping absent ones with no value, so the result
// always holds QuantityCount entries.
std::vector<NamedValue> measureNamed(std::span<const double> volts, double intervalUs) {
    const MeasurementSet set = measure(volts, intervalUs);
    std::vector<NamedValue> out;
    out.reserve(QuantityCount);
    for (Quantity q : allQuantities()) {
        NamedValue nv{std::string(quantityKey(q)), std::nullopt};
        if (set[q])
            nv.value = inKeyUnit(q, *set[q]);
        out.push_back(std::move(nv));
    }
    return out;
}

} // namespace scope
