/*
 * Produces display strings with std::to_chars, which ignores the locale, choosing the unit prefix
 * from the value's magnitude; "--" marks values that cannot be shown.
 */
#include "model/Format.h"

#include "protocol/MessageCodec.h"

#include <charconv>
#include <cmath>

namespace scope {

namespace {
constexpr const char* Micro = "\u00B5";

std::string toChars(double v, std::chars_format fmt, int precision) {
    char buf[400]; // %.2f of 1e308 needs 312 bytes
    auto r = std::to_chars(buf, buf + sizeof buf, v, fmt, precision);
    // A result too long for the buffer yields "--".
    if (r.ec != std::errc())
        return "--";
    return std::string(buf, r.ptr);
}
} // namespace

std::string formatG(double v) {
    // Precision 6 in general format matches %g: 1234567 gives "1.23457e+06", 0.5 gives "0.5".
    return toChars(v, std::chars_format::general, 6);
}

std::string formatFixed(double v, int decimals) {
    return toChars(v, std::chars_format::fixed, decimals);
}

std::string formatVoltsPerDiv(int rangeIndex) {
    // An index outside RangeTable gives "--"; an entry of 2000 reads "2 V/div", one of 500 "500
    // mV/div".
    if (rangeIndex < 0 || rangeIndex >= static_cast<int>(RangeTable.size()))
        return "--";
    int v = RangeTable[static_cast<std::size_t>(rangeIndex)];
    if (v < 1000)
        return std::to_string(v) + " mV/div";
    return formatG(v / 1000.0) + " V/div";
}

std::string formatSampleRate(double sps) {
    // The negated test also sends NaN to "--", together with zero and negative rates.
    if (!(sps > 0))
        return "--";
    if (sps < 1000)
        return formatG(sps) + " Sa/s";
    if (sps < 1000000)
        return formatG(sps / 1000) + " kSa/s";
    return formatG(sps / 1000000) + " MSa/s";
}

std::string formatTimePerDiv(double us) {
    if (!(us > 0))
        return "--";
    if (us < 1)
        return formatG(us * 1000) + " ns/div";
    if (us < 1000)
        return formatG(us) + " " + Micro + "s/div";
    if (us < 1000000)
        return formatG(us / 1000) + " ms/div";
    return formatG(us / 1000000) + " s/div";
}

std::string formatDuty(double percent) {
    return formatFixed(percent, 2) + " %";
}

std::string formatFrequency(double hz) {
    if (hz >= 1000)
        return formatFixed(hz / 1000, 2) + " kHz";
    return formatFixed(hz, 1) + " Hz";
}

std::string formatVoltage(double mv) {
    // Zero is handled first so that -0.0 prints as "0.0 mV" without a sign; fabs sends -1500 to
    // "-1.50 V".
    if (mv == 0)
        return formatFixed(0, 1) + " mV";
    if (std::fabs(mv) >= 1000)
        return formatFixed(mv / 1000, 2) + " V";
    return formatFixed(mv, 1) + " mV";
}

std::string formatTime(double us) {
    if (!(us > 0))
        return "--";
    if (us < 1000)
        return formatG(us) + " " + Micro + "s";
    if (us < 1000000)
        return formatFixed(us / 1000, 2) + " ms";
    return formatFixed(us / 1000000, 2) + " s";
}

std::string formatMillivolts(int mv) {
    // Integers up to ±999 stay exact in mV; 1500 becomes "1.50 V".
    if (mv >= -999 && mv <= 999)
        return std::to_string(mv) + " mV";
    return formatFixed(mv / 1000.0, 2) + " V";
}

double sampleRateOf(double sampleIntervalUs) {
    return sampleIntervalUs > 0 ? 1000000.0 / sampleIntervalUs : 0;
}

} // namespace scope
