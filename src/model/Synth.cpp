/*
 * Helpers for synthesized channels: math operations mapped to labels and panel positions, the XY
 * ring buffer's push, the point-by-point math of two channel models, and the list of sources the
 * control panel offers. computeMath works in millivolts and returns samples in A's screen units,
 * so A sets the scale and timing of the result.
 */
#include "model/Synth.h"

#include <algorithm>
#include <iterator>

namespace scope {

std::string mathOpLabel(MathOp op) {
    switch (op) {
    case MathOp::Or:
        return "U";
    case MathOp::Subtract:
        return "\u2212";
    case MathOp::Add:
        return "+";
    case MathOp::And:
        return "I";
    }
    return {};
}

int mathOpIndex(MathOp op) {
    // A value missing from MathOps would give the list's length, 4; every enumerator is listed, so
    // each one gets its position from 0 to 3.
    const auto* at = std::find(std::begin(MathOps), std::end(MathOps), op);
    return static_cast<int>(at - std::begin(MathOps));
}

MathOp mathOpAt(int index) {
    // Positions out of range are clamped: -1 gives Or and 9 gives And.
    return MathOps[static_cast<std::size_t>(std::clamp(index, 0, static_cast<int>(std::size(MathOps)) - 1))];
}

// head is the slot for the next pair; once count reaches Size, each push overwrites the oldest
// pair, which sits at head.
void XyTrace::push(std::int16_t xv, std::int16_t yv) {
    x[static_cast<std::size_t>(head)] = xv;
    y[static_cast<std::size_t>(head)] = yv;
    head = (head + 1) % Size;
    count = std::min(count + 1, Size);
}

ChannelModel computeMath(const MathChannel& def, const ChannelModel& a, const ChannelModel& b,
                         const std::string& name) {
    ChannelModel out;
    out.name = name;
    // An empty A yields a model with only the name set.
    if (a.samples.empty())
        return out;
    out.recordLength = a.recordLength;
    out.rangeIndex = a.rangeIndex;
    out.sampleIntervalUs = a.sampleIntervalUs;
    out.millivoltsPerDiv = a.millivoltsPerDiv;
    out.samples.resize(a.samples.size());
    // When B has no positive mV/div, or is shorter than A, its value counts as 0 mV, so Add and
    // Subtract return A and And returns 0.
    const bool bUsable = b.millivoltsPerDiv > 0;
    for (std::size_t i = 0; i < a.samples.size(); ++i) {
        const std::int32_t va = screenToMillivolts(a.samples[i], a.millivoltsPerDiv);
        const std::int32_t vb =
            bUsable && i < b.samples.size() ? screenToMillivolts(b.samples[i], b.millivoltsPerDiv) : 0;
        std::int64_t r = 0;
        switch (def.op) {
        // Or and And combine the millivolt integers bit by bit.
        case MathOp::Or:
            r = va | vb;
            break;
        case MathOp::Subtract:
            r = static_cast<std::int64_t>(va) - vb;
            break;
        case MathOp::Add:
            r = static_cast<std::int64_t>(va) + vb;
            break;
        case MathOp::And:
            r = va & vb;
            break;
        }
        // Results are 32-bit, as the device's own arithmetic is.
        const auto r32 = static_cast<std::int32_t>(static_cast<std::uint32_t>(r));
        // The clamp to ±32000 keeps the result within the int16 sample range.
        out.samples[i] =
            static_cast<std::int16_t>(std::clamp(millivoltsToScreen(r32, a.millivoltsPerDiv), -32000, 32000));
    }
    return out;
}

// Labels join the tab title and the channel name with a middle dot; tabs without a session add
// nothing, and the playback entry is device 0, channel 0.
std::vector<SourceChoice> sourceChoices(const std::vector<SourceTab>& tabs, const std::string& playbackLabel,
                                        const std::string& playbackChannelName) {
    std::vector<SourceChoice> out;
    for (const auto& t : tabs) {
        if (!t.hasSession)
            continue;
        for (std::size_t i = 0; i < t.channelNames.size(); ++i)
            out.push_back({t.title + "\u00B7" + t.channelNames[i], t.id, static_cast<int>(i)});
    }
    if (!playbackLabel.empty())
        out.push_back({playbackLabel + "\u00B7" + playbackChannelName, 0, 0});
    return out;
}

} // namespace scope
