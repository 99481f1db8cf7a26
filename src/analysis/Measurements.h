#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace scope {

// The automatic measurements of one record, after the pulse terms of IEEE 181:
//
//   min, max, peak-to-peak   extremes of the samples and their difference
//   mean, RMS                arithmetic mean; square root of the mean square
//   AC RMS                   RMS after subtracting the mean (the standard deviation of the samples)
//   top, base                the two state levels: the modes of the level histogram in the upper and
//                            lower half of [min, max] (mean of the samples around the mode). A half
//                            without a flat level (its mode is not well above the half's average bin,
//                            or lies on the extreme bin: sine, triangle, clipping) falls back to max/min
//   amplitude                top - base
//   mid, 10 %, 90 %          reference levels base + 50 / 10 / 90 % of the amplitude
//   transitions              the signal is low below mid - 10 % and high above mid + 10 % of the
//                            amplitude (hysteresis); each change of state is an edge, timed where the
//                            samples cross mid (linear interpolation between the two samples around it)
//   period, frequency        (last - first rising edge) / whole periods between them, so partial periods
//                            at the ends do not count (falling edges when there are fewer rising ones)
//   positive / negative width mean time from a rising to the next falling edge / falling to next rising
//   duty                     positive width / period x 100
//   rise / fall time         per edge: from the last 10 % (90 %) crossing before the mid crossing to
//                            the first 90 % (10 %) crossing after it, interpolated; mean of the edges
//                            that complete inside the record
//   overshoot / undershoot   (max - top) / amplitude x 100, (base - min) / amplitude x 100
//
// Every value is absent when the record does not define it (a DC level has no amplitude, so no edges,
// period or times; fewer than two edges of a kind: no period). Results are always finite.
enum class Quantity : int {
    Frequency,
    Period,
    Duty,
    PeakToPeak,
    Min,
    Max,
    Mean,
    Rms,
    AcRms,
    Top,
    Base,
    Amplitude,
    Rise,
    Fall,
    PositiveWidth,
    NegativeWidth,
    Overshoot,
    Undershoot,
};
inline constexpr std::size_t QuantityCount = 18;

// Base units of a result: volts, seconds, hertz or percent.
struct MeasurementSet {
    std::array<std::optional<double>, QuantityCount> values{};

    const std::optional<double>& operator[](Quantity q) const { return values[static_cast<std::size_t>(q)]; }
    std::optional<double>& operator[](Quantity q) { return values[static_cast<std::size_t>(q)]; }
};

// samples in volts, intervalUs the time between two samples (must be positive for the time values).
MeasurementSet measure(std::span<const double> volts, double intervalUs);
// Samples in screen units (ChannelModel: 50 per division, positive downward) at mvPerDiv.
MeasurementSet measureScreen(std::span<const std::int16_t> samples, int mvPerDiv, double intervalUs);
// Screen units to volts (empty when mvPerDiv is not positive).
std::vector<double> screenToVolts(std::span<const std::int16_t> samples, int mvPerDiv);

// The name used by scopectl's JSON and the Python module ("frequencyHz", "vppMv" ...), and the
// value converted to that name's unit (mV, us, Hz, %).
std::string_view quantityKey(Quantity q);
double inKeyUnit(Quantity q, double baseValue);
std::optional<Quantity> quantityFromKey(std::string_view key);
// Every quantity in the order of the enumeration.
const std::array<Quantity, QuantityCount>& allQuantities();

// The simple entry point for bindings: every quantity by key, in key units (absent: no value).
struct NamedValue {
    std::string name;
    std::optional<double> value;
};
std::vector<NamedValue> measureNamed(std::span<const double> volts, double intervalUs);

} // namespace scope
