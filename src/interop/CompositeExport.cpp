/*
 * Builds the one-channel SignalSet exported from a composite tab. It is either the loaded
 * recording as stored, a math channel recomputed over its full length, or only the recording's
 * shown window. Each function empties out first, so a false return leaves it empty.
 */
#include "interop/CompositeExport.h"

#include "analysis/CompositeAnalysis.h"

#include <algorithm>

namespace scope::interop {

bool compositeSignals(const CompositeDevice& composite, int channel, SignalSet& out) {
    out = SignalSet{};
    if (channel < 0 || channel >= composite.measurableCount())
        return false;
    // When a recording is loaded, channel 0 is that recording, exported whole with its own
    // interval.
    if (composite.playback && channel == 0) {
        out.intervalUs = composite.playback->intervalUs;
        out.channels.push_back(signalOf(*composite.playback));
        return true;
    }
    // Every sample, however long the window: no summary.
    const CompositeInputs in = compositeInputs(composite, PlaybackChannel::MaxSamples);
    const AnalysisInput& math = in.inputs[static_cast<std::size_t>(channel)];
    // `!(intervalUs > 0)` also rejects a NaN interval.
    if (math.raw.empty() || !(math.intervalUs > 0))
        return false;
    out.intervalUs = math.intervalUs;
    out.channels.push_back(
        signalOf(in.names[static_cast<std::size_t>(channel)], math.raw, math.millivoltsPerDiv));
    return true;
}

bool shownWindowSignals(const CompositeDevice& composite, SignalSet& out) {
    out = SignalSet{};
    const PlaybackChannel* pb = composite.playback.get();
    if (!pb || pb->samples.empty())
        return false;
    // The offset is clamped to [0, size] and the window to what remains. With 100 samples, offset
    // 90 and window 50, the result is first 90 and count 10. An offset past the end gives count 0,
    // so false.
    const std::size_t first = std::min(static_cast<std::size_t>(std::max(pb->offset, 0)), pb->samples.size());
    const std::size_t count =
        std::min(static_cast<std::size_t>(std::max(pb->window, 0)), pb->samples.size() - first);
    if (count == 0)
        return false;
    out.intervalUs = pb->intervalUs;
    out.channels.push_back(
        signalOf(pb->columnName, std::span(pb->samples).subspan(first, count), pb->millivoltsPerDiv));
    return true;
}

} // namespace scope::interop
