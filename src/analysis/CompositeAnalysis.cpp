/*
 * Builds the analysis inputs of the composite tab. A loaded recording's shown window comes first,
 * then each math channel computed from sources at full resolution. Samples not owned by the
 * recording live in out.held and the inputs view them there, as do min/max summaries of channels
 * longer than maxMeasured. revisionOf fingerprints the recording so inputs that depend on it alone
 * keep one revision across device frames.
 */
#include "analysis/CompositeAnalysis.h"

#include "record/LongRecording.h"
#include "record/PlaybackChannel.h"

#include <algorithm>
#include <functional>

namespace scope {

namespace {

struct Window {
    std::size_t first = 0;
    std::size_t count = 0;
};

Window shownWindow(const PlaybackChannel& p) {
    const std::size_t first =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(p.offset, 0)), p.samples.size());
    const std::size_t count =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(p.window, 0)), p.samples.size() - first);
    return {first, count};
}

std::uint64_t revisionOf(const PlaybackChannel& p) {
    // Each field is folded in by xor and then a multiply, so the order of fields changes the
    // result.
    const auto mix = [](std::uint64_t h, std::uint64_t v) { return (h ^ v) * 0x100000001B3ull; };
    std::uint64_t h = std::hash<std::string>{}(p.fileName);
    h = mix(h, p.length());
    // A long recording's position comes from the LongRecording, not from the channel's own offset
    // and window.
    h = mix(h, p.longRecording ? p.longRecording->offset : static_cast<std::uint64_t>(p.offset));
    h = mix(h, p.longRecording ? p.longRecording->window : static_cast<std::uint64_t>(p.window));
    h = mix(h, static_cast<std::uint64_t>(p.millivoltsPerDiv));
    h = mix(h, std::hash<double>{}(p.intervalUs));
    return h | 1; // never 0, which means "always new"
}

// The raw points of a long recording's shown window, or its summary when the window is longer
// than a raw read may be (summary then says so).
std::vector<std::int16_t> longWindow(const LongRecording& r, bool* summary) {
    *summary = r.window > LongRecording::RawWindowMax;
    // Beyond RawWindowMax the model's summary samples stand in for a raw read.
    if (*summary)
        return r.toChannelModel().samples;
    return r.readPoints(r.offset, r.window);
}

// The recording's window as a model with every sample.
ChannelModel fullWindow(const PlaybackChannel& p) {
    ChannelModel m = p.toChannelModel();
    if (p.longRecording) {
        bool summary = false;
        // The summary flag is not passed on, so a math source may get summary samples without
        // saying so.
        m.samples = longWindow(*p.longRecording, &summary);
        return m;
    }
    const Window w = shownWindow(p);
    m.samples.assign(p.samples.begin() + static_cast<std::ptrdiff_t>(w.first),
                     p.samples.begin() + static_cast<std::ptrdiff_t>(w.first + w.count));
    return m;
}

} // namespace

CompositeInputs compositeInputs(const CompositeDevice& composite, std::size_t maxMeasured) {
    CompositeInputs out;
    const int count = composite.measurableCount();
    out.held.reserve(static_cast<std::size_t>(count) * 2);
    // At least 2, so the halved argument to decimateMinMax is at least 1.
    maxMeasured = std::max<std::size_t>(maxMeasured, 2);
    // Measured as they are when short enough, else on a summary of maxMeasured points.
    const auto add = [&](std::span<const std::int16_t> all, AnalysisInput in) {
        // raw always keeps the full span, while samples may be switched to the summary below.
        in.raw = all;
        in.samples = all;
        if (all.size() > maxMeasured) {
            std::vector<std::int16_t> whole(all.begin(), all.end());
            // The summary is moved into held, so the span below stays valid after this lambda
            // returns.
            out.held.push_back(decimateMinMax(whole, 0, whole.size(), maxMeasured / 2));
            in.samples = out.held.back();
            in.summary = true;
        }
        out.inputs.push_back(std::move(in));
    };
    const PlaybackChannel* playback = composite.playback.get();
    // Zero when no recording is loaded.
    const std::uint64_t playbackRevision = playback ? revisionOf(*playback) : 0;
    for (int i = 0; i < count; ++i) {
        out.names.push_back(composite.channelName(i));
        AnalysisInput in;
        in.source = composite.channelName(i);
        in.rangeIndex = composite.rangeIndexOf(i);
        in.intervalUs = composite.sampleIntervalOf(i);
        // When a recording is loaded it is always channel 0.
        if (playback && i == 0) {
            const Window w = shownWindow(*playback);
            in.millivoltsPerDiv = playback->millivoltsPerDiv;
            in.source = "rec:" + playback->fileName + ":" + playback->columnName;
            in.revision = playbackRevision;
            if (playback->longRecording) {
                bool summary = false;
                out.held.push_back(longWindow(*playback->longRecording, &summary));
                add(out.held.back(), std::move(in));
                // Marked as a summary if either longWindow or add summarised.
                out.inputs.back().summary = out.inputs.back().summary || summary;
                continue;
            }
            add(std::span<const std::int16_t>(playback->samples).subspan(w.first, w.count), std::move(in));
            continue;
        }
        // Math channels follow the recording, so their index drops by one when it is present.
        const MathChannel& def = composite.maths[static_cast<std::size_t>(i - (playback ? 1 : 0))];
        const auto source = [&](const SynthSource& s) {
            // A device-0 source is the recording read at full resolution, not the plot's view; any
            // other source comes from composite.resolve.
            return s.device == 0 && playback ? fullWindow(*playback) : composite.resolve(s);
        };
        ChannelModel m = computeMath(def, source(def.a), source(def.b), out.names.back());
        in.millivoltsPerDiv = m.millivoltsPerDiv;
        in.intervalUs = m.sampleIntervalUs;
        // Only a channel of the recording alone stays the same between device frames.
        if (def.a.device == 0 && def.b.device == 0)
            in.revision = playbackRevision;
        // The samples go into held first so the span passed to add views storage owned by the
        // result. Spans into held stay valid as it grows, because a moved inner vector keeps its
        // buffer.
        out.held.push_back(std::move(m.samples));
        add(out.held.back(), std::move(in));
    }
    return out;
}

} // namespace scope
