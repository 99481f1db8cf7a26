/*
 * Keeps one tab's analysis state and the profile text for its settings, which round-trip through
 * analysisSettingsText and analysisSettingsFromText. onFrame wraps a device snapshot into
 * AnalysisInput values for onInputs, which averages each channel, measures channels with a shown
 * quantity, adds their statistics and recomputes the spectrum. Per-channel state lives in
 * channels_, created on a channel's first input; cards, statsRows, averaged and statistics only
 * read it. setSettings compares old and new settings to decide which averages start over and
 * whether the spectrum is stale.
 */
#include "analysis/TabAnalysis.h"

#include <algorithm>
#include <charconv>

namespace scope {

namespace {

// Empty input gives no pieces and a trailing separator adds none ("a;" gives "a"), but an empty
// middle piece stays ("a;;b" gives "a", "", "b").
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    while (!s.empty()) {
        const auto at = s.find(sep);
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos)
            break;
        s.remove_prefix(at + 1);
    }
    return out;
}

// The whole text must be an int: "12x", "" and out-of-range values fail.
bool number(std::string_view s, int& out) {
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// These keys must match the words analysisSettingsFromText reads back.
const char* plotKey(PlotMode p) {
    return p == PlotMode::Spectrum ? "spectrum" : p == PlotMode::Split ? "split" : "time";
}

const char* averagingKey(SpectrumAveraging a) {
    return a == SpectrumAveraging::Rms ? "rms" : a == SpectrumAveraging::PeakHold ? "peak" : "off";
}

} // namespace

bool AnalysisSettings::isShown(int channel, Quantity q) const {
    return std::find(shown.begin(), shown.end(), std::pair{channel, q}) != shown.end();
}

// A new pair goes to the end, so shown stays in choice order; an existing one is removed.
void AnalysisSettings::toggle(int channel, Quantity q) {
    const auto it = std::find(shown.begin(), shown.end(), std::pair{channel, q});
    if (it == shown.end())
        shown.emplace_back(channel, q);
    else
        shown.erase(it);
}

std::string analysisSettingsText(const AnalysisSettings& s) {
    std::string m;
    for (const auto& [channel, q] : s.shown)
        m += (m.empty() ? "" : ",") + std::to_string(channel) + ":" + std::string(quantityKey(q));
    // With no shown pairs the text starts with "m=;", which reads back as an empty list.
    return "m=" + m + ";s=" + (s.statsShown ? "1" : "0") + ";p=" + plotKey(s.plot) +
           ";c=" + std::to_string(s.spectrumChannel) + ";w=" + std::string(windowKey(s.spectrum.window)) +
           ";l=" + (s.spectrum.scale == SpectrumScale::DbV ? "dbv" : "v") +
           ";a=" + averagingKey(s.spectrum.averaging) + ":" + std::to_string(s.spectrum.averages) +
           ";n=" + std::to_string(s.averageFrames);
}

AnalysisSettings analysisSettingsFromText(std::string_view text) {
    // Starts from the defaults, so absent keys keep them; a repeated key overwrites the earlier
    // value, except m, whose items add up.
    AnalysisSettings s;
    for (std::string_view part : split(text, ';')) {
        const auto eq = part.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string_view key = part.substr(0, eq), value = part.substr(eq + 1);
        int n = 0;
        if (key == "m") {
            for (std::string_view item : split(value, ',')) {
                const auto colon = item.find(':');
                int channel = 0;
                // Items without a colon, with a bad number or with a channel outside 0 ... 63 are
                // skipped.
                if (colon == std::string_view::npos || !number(item.substr(0, colon), channel) ||
                    channel < 0 || channel > 63)
                    continue;
                // Unknown quantity keys and pairs already read are dropped, so duplicates
                // collapse.
                if (const auto q = quantityFromKey(item.substr(colon + 1)); q && !s.isShown(channel, *q))
                    s.shown.emplace_back(channel, *q);
            }
        } else if (key == "s") {
            s.statsShown = value == "1";
        } else if (key == "p") {
            s.plot = value == "spectrum" ? PlotMode::Spectrum
                     : value == "split"  ? PlotMode::Split
                                         : PlotMode::Time;
        } else if (key == "c" && number(value, n) && n >= 0 && n <= 63) {
            s.spectrumChannel = n;
        } else if (key == "w") {
            // An unknown window name falls back to Hann.
            s.spectrum.window = windowFromKey(value).value_or(WindowKind::Hann);
        } else if (key == "l") {
            // Only "v" selects linear volts; anything else, empty included, is dBV.
            s.spectrum.scale = value == "v" ? SpectrumScale::LinearVolts : SpectrumScale::DbV;
        } else if (key == "a") {
            const auto colon = value.find(':');
            const std::string_view mode = value.substr(0, colon);
            s.spectrum.averaging = mode == "rms"    ? SpectrumAveraging::Rms
                                   : mode == "peak" ? SpectrumAveraging::PeakHold
                                                    : SpectrumAveraging::Off;
            // The count after the colon is clamped, e.g. "rms:1000" keeps 256 and "rms:1" keeps 2;
            // without a valid count the previous value stays.
            if (colon != std::string_view::npos && number(value.substr(colon + 1), n))
                s.spectrum.averages = std::clamp(n, 2, 256);
        } else if (key == "n" && number(value, n)) {
            // Zero or negative turns averaging off; anything else is clamped to the averager's
            // frame range.
            s.averageFrames = n <= 0 ? 0 : std::clamp(n, FrameAverager::MinFrames, FrameAverager::MaxFrames);
        }
    }
    return s;
}

void TabAnalysis::setSettings(const AnalysisSettings& s) {
    // The copy is taken before assigning so each part can be compared with what was there.
    const AnalysisSettings old = settings_;
    settings_ = s;
    if (old.averageFrames != s.averageFrames)
        resetAveraging();
    if (old.spectrumChannel != s.spectrumChannel)
        analyzer_.resetAverages();
    analyzer_.configure(s.spectrum);
    // A stale spectrum is recomputed on the next input even when its channel has no fresh frame.
    if (old.spectrumChannel != s.spectrumChannel || old.spectrum != s.spectrum || old.plot != s.plot)
        spectrumStale_ = true;
}

bool TabAnalysis::active() const {
    // False only with no measurement shown, the time plot alone and averaging off; then onFrame
    // and onInputs return at once.
    return !settings_.shown.empty() || settings_.plot != PlotMode::Time || settings_.averageFrames > 0;
}

bool TabAnalysis::onFrame(const std::vector<ChannelModel>& snapshot, const std::vector<int>& rangeIndexes,
                          double dtUs) {
    if (!active())
        return false;
    std::vector<AnalysisInput> inputs;
    inputs.reserve(snapshot.size());
    for (std::size_t c = 0; c < snapshot.size(); ++c) {
        const ChannelModel& m = snapshot[c];
        // Device frames carry no raw record, are never summaries and have revision 0, so each one
        // counts as fresh; a missing range index reads -1.
        inputs.push_back({m.samples,
                          {},
                          m.millivoltsPerDiv,
                          c < rangeIndexes.size() ? rangeIndexes[c] : -1,
                          dtUs,
                          m.name,
                          false,
                          0});
    }
    return onInputs(inputs);
}

bool TabAnalysis::onInputs(const std::vector<AnalysisInput>& inputs) {
    if (!active())
        return false;
    const int count = static_cast<int>(inputs.size());
    // What each channel holds this time: its averaged frame or its samples, and whether they are new.
    std::vector<std::span<const std::int16_t>> frames(inputs.size());
    std::vector<bool> fresh(inputs.size());
    for (int c = 0; c < count; ++c) {
        const AnalysisInput& in = inputs[static_cast<std::size_t>(c)];
        // operator[] creates the channel's state on its first input.
        Channel& ch = channels_[c];
        // Revision 0 is always fresh; otherwise only a revision different from the last one is.
        fresh[static_cast<std::size_t>(c)] = in.revision == 0 || in.revision != ch.revision;
        ch.revision = in.revision;
        frames[static_cast<std::size_t>(c)] = in.samples;
        // The shown trace is the average too: every channel takes part while averaging is on.
        if (settings_.averageFrames > 0) {
            // Frames taken at another range or timebase do not average with these.
            const StatsContext now{in.rangeIndex, in.intervalUs, in.source};
            // A change of range, interval or source clears the average before the new frame joins
            // it.
            if (!(now == ch.averaged))
                ch.averager.reset();
            ch.averaged = now;
            ch.averager.setFrames(settings_.averageFrames);
            // A repeated revision is not added again, so the same record is not counted twice.
            if (fresh[static_cast<std::size_t>(c)])
                ch.averager.add(in.samples);
            if (ch.averager.held() > 0)
                frames[static_cast<std::size_t>(c)] = ch.averager.average();
        }
    }
    bool changed = false;
    for (int c = 0; c < count; ++c) {
        const auto k = static_cast<std::size_t>(c);
        const bool shown = std::any_of(settings_.shown.begin(), settings_.shown.end(),
                                       [c](const auto& item) { return item.first == c; });
        // Only channels with at least one shown quantity and a fresh frame are measured; others
        // keep their last values and statistics.
        if (!shown || !fresh[k])
            continue;
        Channel& ch = channels_[c];
        const AnalysisInput& in = inputs[k];
        ch.last = measureScreen(frames[k], in.millivoltsPerDiv, in.intervalUs);
        ch.summary = in.summary;
        // Statistics start over by themselves when the range, interval or source differs from
        // their last capture.
        ch.stats.add(ch.last, {in.rangeIndex, in.intervalUs, in.source});
        changed = true;
    }
    const int sc = settings_.spectrumChannel;
    // The spectrum runs only outside the time-only plot, for a channel present in this input, and
    // only when that channel is fresh or the settings made it stale.
    if (settings_.plot != PlotMode::Time && sc < count &&
        (fresh[static_cast<std::size_t>(sc)] || spectrumStale_)) {
        const AnalysisInput& in = inputs[static_cast<std::size_t>(sc)];
        // A summary is for the measurements only: the spectrum takes every sample.
        const auto samples = in.summary && !in.raw.empty() && settings_.averageFrames == 0
                                 ? in.raw
                                 : frames[static_cast<std::size_t>(sc)];
        analyzer_.analyzeScreen(samples, in.millivoltsPerDiv, in.intervalUs);
        spectrumStale_ = false;
        changed = true;
    }
    return changed;
}

void TabAnalysis::resetStatistics() {
    for (auto& [c, ch] : channels_)
        ch.stats.reset();
}

void TabAnalysis::resetAveraging() {
    for (auto& [c, ch] : channels_)
        ch.averager.reset();
    // The spectrum's averages restart together with the frame averages.
    analyzer_.resetAverages();
}

std::vector<MeasureCard> TabAnalysis::cards(const std::vector<std::string>& names) const {
    std::vector<MeasureCard> out;
    for (const auto& [c, q] : settings_.shown) {
        // Shown pairs for channels beyond the given names give no card.
        if (c >= static_cast<int>(names.size()))
            continue;
        const auto it = channels_.find(c);
        // A channel never measured shows "--".
        const std::optional<double> v = it == channels_.end() ? std::nullopt : it->second.last[q];
        const bool summary = it != channels_.end() && it->second.summary;
        out.push_back({names[static_cast<std::size_t>(c)] + " " + quantityLabel(q) +
                           (summary ? translateText("TabAnalysis", SummaryMark) : ""),
                       {formatQuantity(q, v)},
                       MeasureCardColor,
                       true});
    }
    return out;
}

std::vector<StatsRowText> TabAnalysis::statsRows(const std::vector<std::string>& names) const {
    std::vector<StatsRowText> out;
    // Used for a channel never measured, so its row prints "--" values and a count of 0.
    static const MeasurementStats empty;
    for (const auto& [c, q] : settings_.shown) {
        if (c >= static_cast<int>(names.size()))
            continue;
        const auto it = channels_.find(c);
        // Asking the free function for one quantity yields exactly one row, which front() takes.
        auto rows = scope::statsRows(it == channels_.end() ? empty : it->second.stats, {q},
                                     names[static_cast<std::size_t>(c)]);
        if (it != channels_.end() && it->second.summary)
            rows.front().label += translateText("TabAnalysis", SummaryMark);
        out.push_back(std::move(rows.front()));
    }
    return out;
}

const std::vector<std::int16_t>* TabAnalysis::averaged(int channel) const {
    const auto it = channels_.find(channel);
    // Null while averaging is off, before the channel's first input or before the averager holds a
    // frame.
    if (settings_.averageFrames == 0 || it == channels_.end() || it->second.averager.held() == 0)
        return nullptr;
    return &it->second.averager.average();
}

const MeasurementStats* TabAnalysis::statistics(int channel) const {
    const auto it = channels_.find(channel);
    return it == channels_.end() ? nullptr : &it->second.stats;
}

} // namespace scope
