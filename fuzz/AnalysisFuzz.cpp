// The measurement set and the spectrum on arbitrary sample arrays: every result finite, the
// levels in order, the spectrum's levels above its floor and at most five peaks.
//
// Input: byte 0 picks the sample type (0 int16 screen units, 1 double volts, 2 float volts) and
// the window; byte 1 the sample interval; the rest are the samples, native byte order.

#include "analysis/Fft.h"
#include "analysis/Measurements.h"
#include "analysis/Statistics.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

void checkSet(const scope::MeasurementSet& set) {
    using Q = scope::Quantity;
    for (const auto& v : set.values)
        check(!v || std::isfinite(*v));
    if (set[Q::Min] && set[Q::Max]) {
        check(*set[Q::Min] <= *set[Q::Max]);
        const double slack = 1e-9 * (std::abs(*set[Q::Min]) + std::abs(*set[Q::Max]));
        if (set[Q::Mean])
            check(*set[Q::Mean] >= *set[Q::Min] - slack && *set[Q::Mean] <= *set[Q::Max] + slack);
        if (set[Q::Top] && set[Q::Base])
            check(*set[Q::Base] <= *set[Q::Top] && *set[Q::Top] <= *set[Q::Max] + slack &&
                  *set[Q::Base] >= *set[Q::Min] - slack);
    }
    if (set[Q::Duty])
        check(*set[Q::Duty] >= 0 && *set[Q::Duty] <= 100);
    for (Q q :
         {Q::Period, Q::Frequency, Q::Rise, Q::Fall, Q::PositiveWidth, Q::NegativeWidth, Q::AcRms, Q::Rms})
        if (set[q])
            check(*set[q] >= 0);
}

void checkSpectrum(const scope::Spectrum& s) {
    for (float db : s.dBV)
        check(std::isfinite(db) && db >= scope::SpectrumFloorDbV - 1);
    check(s.peaks.size() <= 5);
    for (const auto& p : s.peaks)
        check(std::isfinite(p.dBV) && std::isfinite(p.frequencyHz) && p.frequencyHz >= 0);
}

template <class T> std::vector<T> samplesOf(const std::uint8_t* data, std::size_t size) {
    std::vector<T> v(size / sizeof(T));
    if (!v.empty())
        std::memcpy(v.data(), data, v.size() * sizeof(T));
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const int type = data[0] % 3;
    const auto window = static_cast<scope::WindowKind>((data[0] / 3) % 5);
    const double intervalUs = data[1] / 16.0; // 0 is no time base
    data += 2;
    size -= 2;

    scope::SpectrumAnalyzer analyzer;
    analyzer.configure({window, scope::SpectrumScale::DbV, scope::SpectrumAveraging::Rms, 4});
    scope::MeasurementStats stats;
    scope::MeasurementSet set;
    if (type == 0) {
        const auto s = samplesOf<std::int16_t>(data, size);
        set = scope::measureScreen(s, 1000, intervalUs);
        checkSpectrum(analyzer.analyzeScreen(s, 1000, intervalUs));
    } else {
        std::vector<double> v;
        if (type == 1) {
            v = samplesOf<double>(data, size);
        } else {
            const auto f = samplesOf<float>(data, size);
            v.assign(f.begin(), f.end());
        }
        set = scope::measure(v, intervalUs);
        checkSpectrum(analyzer.analyze(v, intervalUs));
        checkSpectrum(analyzer.analyze(v, intervalUs)); // averaged with itself
    }
    checkSet(set);
    stats.add(set, {});
    stats.add(set, {});
    for (scope::Quantity q : scope::allQuantities())
        check(std::isfinite(stats[q].mean) && std::isfinite(stats[q].stddev()));
    return 0;
}
