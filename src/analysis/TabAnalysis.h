#pragma once

// The analysis extension's state of one connection tab: which measurements are shown for which
// channel, the statistics panel, the plot mode (time, spectrum or both), the spectrum settings
// and acquisition averaging. Everything is off by default; with it all off a frame costs nothing
// here. The window keeps one per tab and only shows what it computes.

#include "analysis/Averaging.h"
#include "analysis/Fft.h"
#include "analysis/QuantityText.h"
#include "analysis/Statistics.h"
#include "model/ChannelModel.h"
#include "model/Measure.h"
#include "support/Tr.h"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace scope {

enum class PlotMode { Time, Spectrum, Split };

struct AnalysisSettings {
    std::vector<std::pair<int, Quantity>> shown; // (shown channel, measurement), in choice order
    bool statsShown = false;
    PlotMode plot = PlotMode::Time;
    int spectrumChannel = 0;
    SpectrumSettings spectrum;
    int averageFrames = 0; // 0 off, else 2 ... 256

    bool isShown(int channel, Quantity q) const;
    void toggle(int channel, Quantity q);
    bool operator==(const AnalysisSettings&) const = default;
};

// Profile text of the settings ("m=0:frequencyHz,1:riseUs;s=1;p=split;c=0;w=hann;l=dbv;a=rms:8;n=16");
// unknown or malformed parts read as their defaults.
std::string analysisSettingsText(const AnalysisSettings& s);
AnalysisSettings analysisSettingsFromText(std::string_view text);

// One channel as the analysis takes it: samples in screen units at full resolution (a device
// frame, a recording's shown window, a math channel), not the decimated view.
struct AnalysisInput {
    std::span<const std::int16_t> samples; // what is measured (and averaged)
    std::span<const std::int16_t> raw;     // every sample for the spectrum when samples is a summary
    int millivoltsPerDiv = 0;
    int rangeIndex = -1;
    double intervalUs = 0;
    std::string source;         // names the source for the statistics: a new one starts them over
    bool summary = false;       // samples is a min/max summary of a longer record: values approximate
    std::uint64_t revision = 0; // nonzero: an input of the same revision as before is not taken again
};

// Text appended to the cards and rows of a channel measured on its summary.
inline constexpr const char* SummaryMark = SCOPE_TR_NOOP("TabAnalysis", "（概要）");

class TabAnalysis {
public:
    const AnalysisSettings& settings() const { return settings_; }
    // New settings; a change of the averaging or the spectrum's channel starts those over.
    void setSettings(const AnalysisSettings& s);
    bool active() const;

    // A device frame: averaging, the chosen measurements and their statistics, and the spectrum
    // when it is shown. rangeIndexes holds each shown channel's range (a change resets its
    // statistics, as does the sample interval). Returns true when the shown values changed.
    bool onFrame(const std::vector<ChannelModel>& snapshot, const std::vector<int>& rangeIndexes,
                 double dtUs);
    // The same for channels of any source, in channel order.
    bool onInputs(const std::vector<AnalysisInput>& channels);
    // Statistics restart (the user's reset, or the source changed).
    void resetStatistics();
    // The averaging restarts (a settings change of the device).
    void resetAveraging();

    // Extra measurement cards in the style of the built-in ones, and the statistics table rows.
    std::vector<MeasureCard> cards(const std::vector<std::string>& channelNames) const;
    std::vector<StatsRowText> statsRows(const std::vector<std::string>& channelNames) const;
    const Spectrum& spectrum() const { return analyzer_.last(); }
    const std::vector<std::int16_t>* averaged(int channel) const;
    // The statistics of a measured channel; null before its first frame.
    const MeasurementStats* statistics(int channel) const;

private:
    struct Channel {
        FrameAverager averager;
        MeasurementStats stats;
        MeasurementSet last;
        StatsContext averaged; // what the averages were taken under
        bool summary = false;  // last measured on a summary
        std::uint64_t revision = 0;
    };
    AnalysisSettings settings_;
    std::map<int, Channel> channels_;
    SpectrumAnalyzer analyzer_;
    bool spectrumStale_ = true; // settings changed since the spectrum was computed
};

} // namespace scope
