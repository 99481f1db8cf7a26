/*
 * Converts between screen-unit samples and volts. fromScreen scales each int16 sample by the
 * channel's millivolts per division, and the three signalOf overloads differ only in where they
 * take the name, samples and scale from: a live channel, a loaded recording, or plain arguments.
 * toPlayback goes the other way. It picks a whole-mV scale from the signal's peak and requantizes
 * the volts into int16 screen units for the player. intervalText formats an interval for the file
 * writers.
 */
#include "interop/Signal.h"

#include "support/Tr.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace scope::interop {

namespace {
Signal fromScreen(const std::string& name, std::span<const std::int16_t> samples, int mvPerDiv) {
    Signal s;
    s.name = name;
    s.millivoltsPerDiv = mvPerDiv;
    s.volts.resize(samples.size());
    // Screen units are 50 per division, positive downward.
    const float voltsPerUnit = static_cast<float>(-mvPerDiv / 50.0 / 1000.0);
    const std::int16_t* in = samples.data();
    float* out = s.volts.data();
#pragma omp simd
    for (std::size_t i = 0; i < samples.size(); ++i)
        out[i] = static_cast<float>(in[i]) * voltsPerUnit;
    return s;
}
} // namespace

Signal signalOf(const ChannelModel& channel) {
    return fromScreen(channel.name, channel.samples, channel.millivoltsPerDiv);
}

Signal signalOf(const PlaybackChannel& recording) {
    return fromScreen(recording.columnName, recording.samples, recording.millivoltsPerDiv);
}

Signal signalOf(const std::string& name, std::span<const std::int16_t> samples, int millivoltsPerDiv) {
    return fromScreen(name, samples, millivoltsPerDiv);
}

bool toPlayback(const Signal& signal, double intervalUs, const std::string& fileName, PlaybackChannel& out,
                std::string* error) {
    out = PlaybackChannel{};
    if (signal.volts.empty()) {
        if (error)
            *error = translateText("CsvError", CsvError::NoData);
        return false;
    }
    if (signal.volts.size() > PlaybackChannel::MaxSamples) {
        if (error)
            *error = translateText("CsvError", CsvError::TooLarge);
        return false;
    }
    // The peak skips NaN and infinite samples, so one bad value can't blow up the scale. It starts
    // at 0, so an all-zero or all-NaN signal ends at the 1 mV floor below.
    float peak = 0;
    for (float v : signal.volts)
        if (std::isfinite(v))
            peak = std::max(peak, std::fabs(v));
    const double peakMv = static_cast<double>(peak) * 1000.0;
    // A quarter of the peak, rounded up, so the peak fits within four divisions. The 1e-3 stops
    // float error from bumping an exact fit: a peak of 1.2 V stored as a float reads as about
    // 1200.00005 mV, a quarter is 300.00001, and without the margin ceil would give 301 instead of
    // 300.
    const int mvPerDiv = static_cast<int>(std::clamp(std::ceil(peakMv / 4.0 - 1e-3), 1.0, 1e9));
    out.samples.resize(signal.volts.size());
    const double unitsPerVolt = -1000.0 * UnitsPerDiv / mvPerDiv;
    for (std::size_t i = 0; i < signal.volts.size(); ++i) {
        const float v = signal.volts[i];
        // NaN samples become 0; values beyond the int16 range, infinities included, are clamped
        // rather than wrapped.
        const double u =
            std::isnan(v) ? 0.0 : std::clamp(static_cast<double>(v) * unitsPerVolt, -32768.0, 32767.0);
        out.samples[i] = static_cast<std::int16_t>(std::lround(u));
    }
    const auto slash = fileName.find_last_of("/\\");
    out.fileName = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    out.columnName = signal.name;
    out.intervalUs = intervalUs;
    out.millivoltsPerDiv = mvPerDiv;
    out.offset = 0;
    // The first view shows at most 600 samples, and at least 1 so the window is never empty.
    out.window = static_cast<int>(std::clamp<std::size_t>(out.samples.size(), 1, 600));
    return true;
}

std::string intervalText(double intervalUs) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, intervalUs);
    return std::string(buf, r.ptr);
}

} // namespace scope::interop
