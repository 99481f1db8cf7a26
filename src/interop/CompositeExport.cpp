#include "interop/CompositeExport.h"

#include "analysis/CompositeAnalysis.h"

namespace scope::interop {

bool compositeSignals(const CompositeDevice& composite, int channel, SignalSet& out) {
    out = SignalSet{};
    if (channel < 0 || channel >= composite.measurableCount())
        return false;
    if (composite.playback && channel == 0) {
        out.intervalUs = composite.playback->intervalUs;
        out.channels.push_back(signalOf(*composite.playback));
        return true;
    }
    // Every sample, however long the window: no summary.
    const CompositeInputs in = compositeInputs(composite, PlaybackChannel::MaxSamples);
    const AnalysisInput& math = in.inputs[static_cast<std::size_t>(channel)];
    if (math.raw.empty() || !(math.intervalUs > 0))
        return false;
    out.intervalUs = math.intervalUs;
    out.channels.push_back(
        signalOf(in.names[static_cast<std::size_t>(channel)], math.raw, math.millivoltsPerDiv));
    return true;
}

} // namespace scope::interop
