/*
 * Exercises the spectrum analyzer: level accuracy on every window, choice and order of peaks,
 * reuse of transform plans per record size, averaging modes and what restarts them, scaling of
 * screen units, and behaviour on degenerate records. Most records are sampled at 1 us, so in a
 * 4096-sample record bin k sits at k * 1e6 / 4096 Hz. Each test feeds records from the sine and
 * pulse helpers and checks the returned spectrum's bins, levels and peaks.
 */
#include "analysis/Fft.h"

#include "Signals.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>

namespace scope {
namespace {

constexpr std::size_t N = 4096;
constexpr double IntervalUs = 1.0; // 1 MHz: bins of 1e6 / 4096 Hz
// A 1 V-peak sine has an RMS of 1/sqrt(2), and 20 log10(0.7071) gives about -3.01 dBV, the level
// the spectrum reports in dBV.
const double OneVoltPeakDbV = 20 * std::log10(1 / std::sqrt(2.0));

const std::vector<WindowKind> Windows{WindowKind::Rectangular, WindowKind::Hann, WindowKind::Hamming,
                                      WindowKind::BlackmanHarris, WindowKind::FlatTop};

// A 1 V-peak sine reads -3.01 dBV on every window: exactly on a bin, and no worse than the window's
// scalloping loss half-way between two bins; its peak is found within half a bin.
TEST(Spectrum, OneVoltSineReadsMinusThreeDbVOnEveryWindow) {
    for (WindowKind w : Windows) {
        // Bin 100 falls exactly on a bin, 100.5 is the worst case half-way between two, and 257.25
        // is a quarter off. The period handed to sineWave is N / bin samples, so exactly `bin`
        // cycles fit in the record.
        for (double bin : {100.0, 100.5, 257.25}) {
            SCOPED_TRACE(std::string(windowKey(w)) + " at bin " + std::to_string(bin));
            SpectrumAnalyzer analyzer;
            analyzer.configure({w, SpectrumScale::DbV, SpectrumAveraging::Off, 8});
            // A DC offset must not be taken for a peak.
            const Spectrum& s = analyzer.analyze(test::sineWave(N, N / bin, 1.0, 0.5), IntervalUs);
            // A real transform of N samples yields N / 2 + 1 bins, from DC up to the Nyquist
            // frequency.
            ASSERT_EQ(s.bins(), N / 2 + 1);
            EXPECT_DOUBLE_EQ(s.binHz, 1e6 / N);
            ASSERT_FALSE(s.peaks.empty());
            const SpectrumPeak& p = s.peaks.front();
            // Only an on-bin tone must read within 0.01 dB and 0.01 bin; off-bin tones may lose up
            // to the window's scalloping loss and sit up to half a bin off.
            const bool onBin = bin == std::floor(bin);
            EXPECT_NEAR(p.dBV, OneVoltPeakDbV, onBin ? 0.01 : scallopingLossDb(w));
            EXPECT_NEAR(p.frequencyHz / s.binHz, bin, onBin ? 0.01 : 0.5);
            if (onBin) {
                EXPECT_NEAR(s.voltsOf(static_cast<std::size_t>(bin)), 1 / std::sqrt(2.0), 1e-3);
            }
        }
    }
    // The DC bin reads the offset itself.
    SpectrumAnalyzer analyzer;
    const Spectrum& s = analyzer.analyze(test::sineWave(N, N / 100.0, 1.0, 0.5), IntervalUs);
    EXPECT_NEAR(s.voltsOf(0), 0.5, 1e-3);
}

TEST(Spectrum, FiveLargestPeaksLargestFirstWithInterpolatedFrequencies) {
    // Sorted by size, the amplitudes halve at each rank: 1, 0.5, 0.25, 0.125 and 0.0625 V. The
    // 0.03 V tone at bin 1500.5 is the smallest, so it must not appear among the five peaks.
    const std::vector<std::pair<double, double>> tones{// bin, amplitude (V peak)
                                                       {300.3, 0.25}, {50, 1.0},      {800.7, 0.0625},
                                                       {120, 0.5},    {1500.5, 0.03}, {500.2, 0.125}};
    std::vector<double> v(N, 0.0);
    for (const auto& [bin, amp] : tones) {
        const auto t = test::sineWave(N, N / bin, amp);
        for (std::size_t i = 0; i < N; ++i)
            v[i] += t[i];
    }
    SpectrumAnalyzer analyzer;
    analyzer.configure({WindowKind::BlackmanHarris, SpectrumScale::DbV, SpectrumAveraging::Off, 8});
    const Spectrum& s = analyzer.analyze(v, IntervalUs);
    ASSERT_EQ(s.peaks.size(), 5u);
    const std::vector<double> expectedBins{50, 120, 300.3, 500.2, 800.7};
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(s.peaks[i].frequencyHz / s.binHz, expectedBins[i], 0.1);
        // 1 << i gives 1, 2, 4, 8 and 16, so peak i should read 1 / 2^i V.
        const double amp = 1.0 / static_cast<double>(1 << i);
        EXPECT_NEAR(s.peaks[i].dBV, 20 * std::log10(amp / std::sqrt(2.0)),
                    scallopingLossDb(WindowKind::BlackmanHarris));
    }
}

TEST(Spectrum, PlansAreMadeOncePerRecordSize) {
    SpectrumAnalyzer analyzer;
    const auto a = test::sineWave(600, 20, 1.0);
    const auto b = test::sineWave(1024, 20, 1.0);
    for (int i = 0; i < 5; ++i)
        analyzer.analyze(a, IntervalUs);
    // Five runs on the same 600-sample record make a single plan; the 1024-sample record adds a
    // second, and rerunning both sizes after the FlatTop window is configured adds none.
    EXPECT_EQ(analyzer.plansMade(), 1u);
    analyzer.analyze(b, IntervalUs);
    // A new window reuses the size's plan.
    analyzer.configure({WindowKind::FlatTop, SpectrumScale::DbV, SpectrumAveraging::Off, 8});
    analyzer.analyze(a, IntervalUs);
    analyzer.analyze(b, IntervalUs);
    EXPECT_EQ(analyzer.plansMade(), 2u);
}

TEST(Spectrum, AveragingRmsPeakHoldAndRestarts) {
    const std::size_t bin = 64;
    const auto loud = test::sineWave(1024, 1024.0 / bin, 1.0);
    const auto quiet = test::sineWave(1024, 1024.0 / bin, 0.5);
    const double loudDb = OneVoltPeakDbV, quietDb = OneVoltPeakDbV - 20 * std::log10(2.0);
    SpectrumAnalyzer analyzer;
    // Off: the last capture only.
    analyzer.analyze(loud, IntervalUs);
    EXPECT_NEAR(analyzer.analyze(quiet, IntervalUs).dBV[bin], quietDb, 0.01);

    analyzer.configure({WindowKind::Hann, SpectrumScale::DbV, SpectrumAveraging::Rms, 2});
    analyzer.analyze(loud, IntervalUs);
    // Mean power of 1 and 1/4 of the loud tone's.
    EXPECT_NEAR(analyzer.analyze(quiet, IntervalUs).dBV[bin], loudDb + 10 * std::log10(0.625), 0.01);
    EXPECT_EQ(analyzer.last().captures, 2u);
    // Past N the older captures weigh 1/N: (0.625 + 0.25) / 2.
    EXPECT_NEAR(analyzer.analyze(quiet, IntervalUs).dBV[bin], loudDb + 10 * std::log10(0.4375), 0.01);
    // Another record length starts over.
    EXPECT_NEAR(analyzer.analyze(test::sineWave(2048, 2048.0 / bin, 0.5), IntervalUs).dBV[bin], quietDb,
                0.01);
    // The 2048-sample record resets the count, so only this capture is in the average.
    EXPECT_EQ(analyzer.last().captures, 1u);

    analyzer.configure({WindowKind::Hann, SpectrumScale::DbV, SpectrumAveraging::PeakHold, 2});
    // Configuring the analyzer clears the captures, so peak hold starts empty.
    EXPECT_EQ(analyzer.last().captures, 0u);
    analyzer.analyze(loud, IntervalUs);
    analyzer.analyze(quiet, IntervalUs);
    // Peak hold keeps the loud level through two quiet captures until resetAverages drops it.
    EXPECT_NEAR(analyzer.analyze(quiet, IntervalUs).dBV[bin], loudDb, 0.01);
    analyzer.resetAverages();
    EXPECT_NEAR(analyzer.analyze(quiet, IntervalUs).dBV[bin], quietDb, 0.01);
}

TEST(Spectrum, ScreenUnitsAndDegenerateRecords) {
    SpectrumAnalyzer analyzer;
    // -50 units is +1 V at 1000 mV/div: a 1 V-peak square's fundamental is 4/pi V peak.
    std::vector<std::int16_t> square(1000);
    for (std::size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 50) % 2 ? 50 : -50;
    // At 2 us a sample the rate is 500 kHz; the square repeats every 100 samples, which is 200 us
    // or 5 kHz. Its fundamental of 4/pi V peak reads about -0.91 dBV.
    const Spectrum& s = analyzer.analyzeScreen(square, 1000, 2.0);
    EXPECT_DOUBLE_EQ(s.sampleRateHz, 500000.0);
    ASSERT_FALSE(s.peaks.empty());
    EXPECT_NEAR(s.peaks[0].frequencyHz, 5000.0, 1.0);
    EXPECT_NEAR(s.peaks[0].dBV, 20 * std::log10(4 / std::numbers::pi / std::sqrt(2.0)), 0.05);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double big = std::numeric_limits<double>::max();
    const std::vector<std::pair<std::string, std::vector<double>>> inputs{
        {"empty", {}},
        {"one sample", {1.0}},
        {"all equal", std::vector<double>(600, 0.3)},
        {"NaN and infinity", {0, nan, 1, std::numeric_limits<double>::infinity(), 0, 1}},
        {"rails", test::pulseTrain(601, 2, 1, -big, big)}};
    for (const auto& [name, v] : inputs) {
        SCOPED_TRACE(name);
        const Spectrum& r = analyzer.analyze(v, IntervalUs);
        // Fewer than two samples give no bins; an odd length loses its last sample, so 601 samples
        // give 600 / 2 + 1 = 301 bins.
        EXPECT_EQ(r.bins(), v.size() < 2 ? 0u : (v.size() & ~std::size_t{1}) / 2 + 1);
        for (float db : r.dBV)
            EXPECT_TRUE(std::isfinite(db) && db >= SpectrumFloorDbV - 0.01);
        for (const SpectrumPeak& p : r.peaks)
            EXPECT_TRUE(std::isfinite(p.dBV) && std::isfinite(p.frequencyHz));
    }
    // A zero interval yields an empty spectrum, while the same record at 1 us does not, so the
    // emptiness comes from the interval alone.
    EXPECT_TRUE(analyzer.analyze(test::sineWave(600, 20, 1.0), 0).empty());
    EXPECT_FALSE(analyzer.analyze(test::sineWave(600, 20, 1.0), 1).empty()); // the control
}

TEST(Spectrum, WindowKeysAndTheSimpleEntryPoint) {
    for (WindowKind w : Windows)
        EXPECT_EQ(windowFromKey(windowKey(w)), w);
    EXPECT_FALSE(windowFromKey("blackman").has_value());
    // At 0.5 us the rate is 2 MHz, so 1000 samples give 501 points, ending at the 1 MHz Nyquist
    // frequency with 2 kHz bins. A 10-sample period is 200 kHz, which is bin 100.
    const SpectrumPoints pts = spectrumOf(test::sineWave(1000, 10, 1.0), 0.5);
    ASSERT_EQ(pts.frequencyHz.size(), 501u);
    ASSERT_EQ(pts.dBV.size(), 501u);
    EXPECT_DOUBLE_EQ(pts.frequencyHz.back(), 1e6);
    EXPECT_NEAR(pts.dBV[100], OneVoltPeakDbV, 0.01); // 200 kHz
}

} // namespace
} // namespace scope
