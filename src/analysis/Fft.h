#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace scope {

// Window functions (periodic forms, for spectra). Levels are corrected by the window's coherent
// gain, so a sine of peak amplitude A reads A / sqrt(2) V RMS at its bin on every window, less
// the window's scalloping loss when it falls between bins.
enum class WindowKind { Rectangular, Hann, Hamming, BlackmanHarris, FlatTop };
// "rect", "hann", "hamming", "blackman-harris", "flattop".
std::string_view windowKey(WindowKind w);
std::optional<WindowKind> windowFromKey(std::string_view key);
// Worst-case loss (dB) of a tone half-way between two bins.
double scallopingLossDb(WindowKind w);

enum class SpectrumScale { DbV, LinearVolts };
// Off: the last capture. Rms: mean power of the captures, the last N weighted alike once N are
// in (a running mean that turns exponential with weight 1/N). PeakHold: largest level per bin.
enum class SpectrumAveraging { Off, Rms, PeakHold };

struct SpectrumSettings {
    WindowKind window = WindowKind::Hann;
    SpectrumScale scale = SpectrumScale::DbV;
    SpectrumAveraging averaging = SpectrumAveraging::Off;
    int averages = 8; // N of the RMS averaging, 2 ... 256
    bool operator==(const SpectrumSettings&) const = default;
};

struct SpectrumPeak {
    double frequencyHz = 0; // refined between bins
    double dBV = 0;         // of RMS, refined between bins
};

inline constexpr double SpectrumFloorDbV = -300.0;

// One-sided spectrum from 0 to half the sample rate: bins 0 ... n/2 of an n-point record.
struct Spectrum {
    double sampleRateHz = 0;
    double binHz = 0;
    std::vector<float> dBV;          // level of each bin, dB of 1 V RMS (>= SpectrumFloorDbV)
    std::vector<SpectrumPeak> peaks; // the five largest local maxima except DC, largest first
    std::size_t captures = 0;        // captures in the averages

    std::size_t bins() const { return dBV.size(); }
    double frequencyOf(std::size_t bin) const { return static_cast<double>(bin) * binHz; }
    // Level in volts RMS of a bin (LinearVolts scale).
    double voltsOf(std::size_t bin) const;
    bool empty() const { return dBV.empty(); }
};

// Computes spectra of records; keeps one KissFFT plan and one window table per record size, made
// on first use and reused for every later record of that size. Not thread-safe: one per user.
class SpectrumAnalyzer {
public:
    SpectrumAnalyzer();
    ~SpectrumAnalyzer();
    SpectrumAnalyzer(const SpectrumAnalyzer&) = delete;
    SpectrumAnalyzer& operator=(const SpectrumAnalyzer&) = delete;

    // Changing the window or the averaging starts the averages over.
    void configure(const SpectrumSettings& settings);
    const SpectrumSettings& settings() const { return settings_; }
    void resetAverages();

    // A record in volts (an odd count drops its last sample; fewer than two give an empty result).
    // Non-finite samples count as 0 V. A new record length or sample rate starts the averages over.
    const Spectrum& analyze(std::span<const double> volts, double intervalUs);
    // Screen units (ChannelModel) at mvPerDiv.
    const Spectrum& analyzeScreen(std::span<const std::int16_t> samples, int mvPerDiv, double intervalUs);
    const Spectrum& last() const { return spectrum_; }

    std::size_t plansMade() const { return plansMade_; }

private:
    struct Plan;
    Plan& planFor(std::size_t n);
    const Spectrum& finish(std::size_t n, double intervalUs);

    SpectrumSettings settings_;
    std::map<std::size_t, std::unique_ptr<Plan>> plans_;
    std::size_t plansMade_ = 0;
    std::vector<float> input_;
    std::vector<float> power_;   // averaged power per bin (V^2 RMS)
    std::vector<float> scratch_; // this capture's power while averaging
    std::size_t averagedSize_ = 0;
    double averagedInterval_ = 0;
    Spectrum spectrum_;
};

// The simple entry point for bindings: frequencies (Hz) and levels (dBV) of one record.
struct SpectrumPoints {
    std::vector<double> frequencyHz;
    std::vector<double> dBV;
};
SpectrumPoints spectrumOf(std::span<const double> volts, double intervalUs,
                          WindowKind window = WindowKind::Hann);

} // namespace scope
