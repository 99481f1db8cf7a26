#include "analysis/Fft.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <kiss_fftr.h>
#include <limits>
#include <numbers>

namespace scope {

namespace {

// Larger samples are clipped so that no power overflows a float (2e6 points x 1e12 V, squared).
constexpr double SampleLimitVolts = 1e12;
constexpr float PowerFloor = 1e-30f; // -300 dB

// Cosine-sum coefficients a0, a1, a2 ... (w = a0 - a1 cos + a2 cos - ...).
struct CosineSum {
    std::array<double, 5> a;
    int terms;
};

CosineSum coefficientsOf(WindowKind w) {
    switch (w) {
    case WindowKind::Rectangular:
        return {{1, 0, 0, 0, 0}, 1};
    case WindowKind::Hann:
        return {{0.5, 0.5, 0, 0, 0}, 2};
    case WindowKind::Hamming:
        return {{0.54, 0.46, 0, 0, 0}, 2};
    case WindowKind::BlackmanHarris:
        return {{0.35875, 0.48829, 0.14128, 0.01168, 0}, 4};
    case WindowKind::FlatTop:
        return {{0.21557895, 0.41663158, 0.277263158, 0.083578947, 0.006947368}, 5};
    }
    return {{1, 0, 0, 0, 0}, 1};
}

// log2 of a positive normal float: exponent plus 2/ln2 atanh((m - 1) / (m + 1)) of the
// mantissa in [1, 2), good to 2e-5 (1e-4 dB). Branch-free, so the dB loop vectorises.
inline float fastLog2(float x) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
    const float exponent = static_cast<float>(static_cast<int>(bits >> 23) - 127);
    const float m = std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F800000u);
    const float t = (m - 1.0f) / (m + 1.0f);
    const float t2 = t * t;
    const float series = t * (1.0f + t2 * (1.0f / 3 + t2 * (1.0f / 5 + t2 * (1.0f / 7 + t2 * (1.0f / 9)))));
    return exponent + series * static_cast<float>(2.0 / std::numbers::ln2);
}

// Response of the window to a tone `offset` bins from a bin centre, relative to a centred one
// (dB, <= 0 inside the main lobe): a0 D(d) + sum a_k / 2 (D(d - k) + D(d + k)), D = sinc. The
// alternating signs of the coefficients cancel against the kernels' phase at whole-bin shifts.
double responseDb(WindowKind w, double offset) {
    const CosineSum c = coefficientsOf(w);
    auto sinc = [](double x) {
        return x == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
    };
    double r = c.a[0] * sinc(offset);
    for (int k = 1; k < c.terms; ++k)
        r += c.a[static_cast<std::size_t>(k)] / 2 * (sinc(offset - k) + sinc(offset + k));
    const double ratio = std::abs(r) / c.a[0];
    return ratio > 1e-6 ? 20 * std::log10(ratio) : -120.0;
}

} // namespace

struct SpectrumAnalyzer::Plan {
    kiss_fftr_cfg cfg = nullptr;
    std::vector<float> window;
    std::vector<kiss_fft_cpx> out;
    double windowSum = 0;
    WindowKind windowKind = WindowKind::Rectangular;

    ~Plan() {
        if (cfg)
            kiss_fftr_free(cfg);
    }
};

std::string_view windowKey(WindowKind w) {
    switch (w) {
    case WindowKind::Rectangular:
        return "rect";
    case WindowKind::Hann:
        return "hann";
    case WindowKind::Hamming:
        return "hamming";
    case WindowKind::BlackmanHarris:
        return "blackman-harris";
    case WindowKind::FlatTop:
        return "flattop";
    }
    return "rect";
}

std::optional<WindowKind> windowFromKey(std::string_view key) {
    for (WindowKind w : {WindowKind::Rectangular, WindowKind::Hann, WindowKind::Hamming,
                         WindowKind::BlackmanHarris, WindowKind::FlatTop})
        if (windowKey(w) == key)
            return w;
    return std::nullopt;
}

double scallopingLossDb(WindowKind w) {
    switch (w) {
    case WindowKind::Rectangular:
        return 3.92;
    case WindowKind::Hann:
        return 1.42;
    case WindowKind::Hamming:
        return 1.75;
    case WindowKind::BlackmanHarris:
        return 0.83;
    case WindowKind::FlatTop:
        return 0.02;
    }
    return 3.92;
}

double Spectrum::voltsOf(std::size_t bin) const {
    if (bin >= dBV.size())
        return 0;
    return std::pow(10.0, dBV[bin] / 20.0);
}

SpectrumAnalyzer::SpectrumAnalyzer() = default;
SpectrumAnalyzer::~SpectrumAnalyzer() = default;

void SpectrumAnalyzer::configure(const SpectrumSettings& s) {
    SpectrumSettings clamped = s;
    clamped.averages = std::clamp(s.averages, 2, 256);
    if (clamped.window != settings_.window || clamped.averaging != settings_.averaging ||
        clamped.averages != settings_.averages)
        resetAverages();
    settings_ = clamped;
}

void SpectrumAnalyzer::resetAverages() {
    spectrum_.captures = 0;
    averagedSize_ = 0;
}

SpectrumAnalyzer::Plan& SpectrumAnalyzer::planFor(std::size_t n) {
    auto& slot = plans_[n];
    if (!slot) {
        slot = std::make_unique<Plan>();
        slot->cfg = kiss_fftr_alloc(static_cast<int>(n), 0, nullptr, nullptr);
        slot->out.resize(n / 2 + 1);
        slot->windowSum = 0;
        slot->window.clear();
        ++plansMade_;
    }
    Plan& plan = *slot;
    if (plan.window.size() != n || plan.windowKind != settings_.window) {
        const CosineSum c = coefficientsOf(settings_.window);
        plan.window.resize(n);
        double sum = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double phase = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
            double w = c.a[0];
            double sign = -1;
            for (int k = 1; k < c.terms; ++k, sign = -sign)
                w += sign * c.a[static_cast<std::size_t>(k)] * std::cos(k * phase);
            plan.window[i] = static_cast<float>(w);
            sum += static_cast<float>(w);
        }
        plan.windowSum = sum;
        plan.windowKind = settings_.window;
    }
    return plan;
}

const Spectrum& SpectrumAnalyzer::analyze(std::span<const double> volts, double intervalUs) {
    const std::size_t n = volts.size() & ~std::size_t{1};
    input_.resize(n);
    float* in = input_.data();
    const double* v = volts.data();
#pragma omp simd
    for (std::size_t i = 0; i < n; ++i) {
        const double x = v[i];
        // NaN fails both tests and becomes 0.
        in[i] =
            static_cast<float>(x > -SampleLimitVolts ? (x < SampleLimitVolts ? x : SampleLimitVolts)
                                                     : (x <= -SampleLimitVolts ? -SampleLimitVolts : 0.0));
    }
    return finish(n, intervalUs);
}

const Spectrum& SpectrumAnalyzer::analyzeScreen(std::span<const std::int16_t> samples, int mvPerDiv,
                                                double intervalUs) {
    const std::size_t n = mvPerDiv > 0 ? samples.size() & ~std::size_t{1} : 0;
    const float scale = -static_cast<float>(mvPerDiv) / 50.0f / 1000.0f;
    input_.resize(n);
    float* in = input_.data();
    const std::int16_t* s = samples.data();
#pragma omp simd
    for (std::size_t i = 0; i < n; ++i)
        in[i] = static_cast<float>(s[i]) * scale;
    return finish(n, intervalUs);
}

const Spectrum& SpectrumAnalyzer::finish(std::size_t n, double intervalUs) {
    Spectrum& sp = spectrum_;
    if (n < 2 || !(intervalUs > 0) || !std::isfinite(intervalUs) || n > static_cast<std::size_t>(INT32_MAX)) {
        sp.dBV.clear();
        sp.peaks.clear();
        sp.sampleRateHz = sp.binHz = 0;
        resetAverages();
        return sp;
    }
    Plan& plan = planFor(n);
    float* in = input_.data();
    const float* w = plan.window.data();
    if (settings_.window != WindowKind::Rectangular) {
#pragma omp simd
        for (std::size_t i = 0; i < n; ++i)
            in[i] *= w[i];
    }
    kiss_fftr(plan.cfg, in, plan.out.data());

    const std::size_t bins = n / 2 + 1;
    if (averagedSize_ != n || averagedInterval_ != intervalUs ||
        settings_.averaging == SpectrumAveraging::Off)
        sp.captures = 0;
    averagedSize_ = n;
    averagedInterval_ = intervalUs;
    power_.resize(bins);
    float* p = power_.data();
    const kiss_fft_cpx* X = plan.out.data();
    // RMS power of a bin: (2 |X| / sum(w))^2 / 2; DC and the Nyquist bin have no image.
    const float gain = static_cast<float>(2.0 / (plan.windowSum * plan.windowSum));
    const bool fresh = sp.captures == 0;
    const float weight = 1.0f / static_cast<float>(std::min<std::size_t>(
                                    sp.captures + 1, static_cast<std::size_t>(settings_.averages)));
    // This capture's power goes straight into the averages when there is nothing to blend with;
    // otherwise through a scratch row. One plain loop each, so they vectorise.
    float* now = fresh ? p : (scratch_.resize(bins), scratch_.data());
    const float* re = &X[0].r;
#pragma omp simd
    for (std::size_t k = 0; k < bins; ++k) {
        const float a = re[2 * k], b = re[2 * k + 1];
        now[k] = (a * a + b * b) * gain;
    }
    now[0] *= 0.5f;
    now[bins - 1] *= 0.5f;
    if (!fresh && settings_.averaging == SpectrumAveraging::Rms) {
#pragma omp simd
        for (std::size_t k = 0; k < bins; ++k)
            p[k] += (now[k] - p[k]) * weight;
    } else if (!fresh) {
#pragma omp simd
        for (std::size_t k = 0; k < bins; ++k)
            p[k] = std::max(p[k], now[k]);
    }
    ++sp.captures;

    sp.sampleRateHz = 1e6 / intervalUs;
    sp.binHz = sp.sampleRateHz / static_cast<double>(n);
    sp.dBV.resize(bins);
    float* db = sp.dBV.data();
    constexpr float TenLog10Of2 = 3.0102999566f;
    // Powers are finite and not negative (samples are limited): adding the floor keeps zero out of
    // the logarithm without a compare, which would keep this loop from vectorising.
#pragma omp simd
    for (std::size_t k = 0; k < bins; ++k)
        db[k] = TenLog10Of2 * fastLog2(p[k] + PowerFloor);

    // The five largest local maxima above DC. The frequency is refined by a parabola through the
    // dB levels of the bin and its neighbours, the level by the window's own response at that
    // offset from the bin (which takes the scalloping loss back out).
    std::array<std::size_t, 5> best{};
    std::size_t found = 0;
    // The fifth peak's level is tested first: once five are in, almost every bin fails it, and
    // that branch predicts well where the local-maximum test on noise does not.
    float threshold = -std::numeric_limits<float>::infinity();
    for (std::size_t k = 1; k < bins; ++k) {
        const float here = db[k];
        if (here <= threshold)
            continue;
        if (here < db[k - 1] || (k + 1 < bins && here <= db[k + 1]))
            continue;
        std::size_t at = found < best.size() ? found++ : found - 1;
        while (at > 0 && db[best[at - 1]] < here) {
            best[at] = best[at - 1];
            --at;
        }
        best[at] = k;
        if (found == best.size())
            threshold = db[best[found - 1]];
    }
    sp.peaks.clear();
    for (std::size_t i = 0; i < found; ++i) {
        const std::size_t k = best[i];
        double offset = 0, level = db[k];
        if (k + 1 < bins) {
            const double a = db[k - 1], b = db[k], c = db[k + 1];
            const double curve = a - 2 * b + c;
            if (curve < 0) {
                offset = std::clamp(0.5 * (a - c) / curve, -0.5, 0.5);
                level = b - responseDb(settings_.window, offset);
            }
        }
        sp.peaks.push_back({(static_cast<double>(k) + offset) * sp.binHz, level});
    }
    std::stable_sort(sp.peaks.begin(), sp.peaks.end(),
                     [](const SpectrumPeak& x, const SpectrumPeak& y) { return x.dBV > y.dBV; });
    return sp;
}

SpectrumPoints spectrumOf(std::span<const double> volts, double intervalUs, WindowKind window) {
    SpectrumAnalyzer analyzer;
    SpectrumSettings s;
    s.window = window;
    analyzer.configure(s);
    const Spectrum& sp = analyzer.analyze(volts, intervalUs);
    SpectrumPoints out;
    out.frequencyHz.resize(sp.bins());
    out.dBV.resize(sp.bins());
    for (std::size_t k = 0; k < sp.bins(); ++k) {
        out.frequencyHz[k] = sp.frequencyOf(k);
        out.dBV[k] = sp.dBV[k];
    }
    return out;
}

} // namespace scope
