// The analysis paths against their references, measured in the same run:
//   BM_SpectrumPath/N      window, transform, magnitude, dB and peaks of N screen samples
//   BM_KissFftReal/N       a bare KissFFT real transform of N floats (target: path <= 1.5x)
//   BM_MeasurementSet/N    the whole measurement set and its statistics on N screen samples
//   BM_MinMaxElement/N     one std::minmax_element pass over the same samples (target: <= 8x)

#include "analysis/Fft.h"
#include "analysis/Statistics.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdint>
#include <kiss_fftr.h>
#include <random>
#include <vector>

namespace {

// A noisy 30 % pulse train with ramps, about 3 divisions high, in screen units.
std::vector<std::int16_t> frame(std::size_t n) {
    std::vector<std::int16_t> v(n);
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0, 1.5);
    const std::size_t period = std::max<std::size_t>(n / 37, 20);
    for (std::size_t i = 0; i < n; ++i) {
        const double phase = static_cast<double>(i % period) / static_cast<double>(period);
        const double level = phase < 0.3 ? -75 : phase < 0.33 ? -75 + 150 * (phase - 0.3) / 0.03 : 75;
        v[i] = static_cast<std::int16_t>(std::lround(level + noise(rng)));
    }
    return v;
}

void BM_SpectrumPath(benchmark::State& state) {
    const auto samples = frame(static_cast<std::size_t>(state.range(0)));
    scope::SpectrumAnalyzer analyzer;
    analyzer.analyzeScreen(samples, 1000, 1.0); // the plan is made once, outside the timing
    for (auto _ : state) {
        const scope::Spectrum& s = analyzer.analyzeScreen(samples, 1000, 1.0);
        benchmark::DoNotOptimize(s.peaks.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_KissFftReal(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    const auto samples = frame(static_cast<std::size_t>(n));
    std::vector<float> in(samples.begin(), samples.end());
    std::vector<kiss_fft_cpx> out(static_cast<std::size_t>(n / 2 + 1));
    kiss_fftr_cfg cfg = kiss_fftr_alloc(n, 0, nullptr, nullptr);
    for (auto _ : state) {
        kiss_fftr(cfg, in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    kiss_fftr_free(cfg);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_MeasurementSet(benchmark::State& state) {
    const auto samples = frame(static_cast<std::size_t>(state.range(0)));
    scope::MeasurementStats stats;
    const scope::StatsContext context{6, 1.0, "CH1"};
    for (auto _ : state) {
        stats.add(scope::measureScreen(samples, 1000, 1.0), context);
        benchmark::DoNotOptimize(stats[scope::Quantity::Frequency].mean);
    }
    if (!stats[scope::Quantity::Rise].count)
        state.SkipWithError("the benchmark frame has no rise time");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_MinMaxElement(benchmark::State& state) {
    const auto samples = frame(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto mm = std::minmax_element(samples.begin(), samples.end());
        benchmark::DoNotOptimize(mm);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Each path next to its reference at the same size, so both see the same machine load.
BENCHMARK(BM_SpectrumPath)->Arg(600)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KissFftReal)->Arg(600)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpectrumPath)->Arg(65536)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KissFftReal)->Arg(65536)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpectrumPath)->Arg(2000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KissFftReal)->Arg(2000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeasurementSet)->Arg(600)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MinMaxElement)->Arg(600)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeasurementSet)->Arg(2000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MinMaxElement)->Arg(2000000)->Unit(benchmark::kMicrosecond);

} // namespace
