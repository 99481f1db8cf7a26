#pragma once

#include "model/ChannelModel.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace scope {

// A source channel of a synthesized channel: a connection tab's shown channel, or (device 0)
// the playback channel.
struct SynthSource {
    int device = 0;
    int channel = 0;
    bool operator==(const SynthSource&) const = default;
};

// How a math channel combines its sources point by point.
enum class MathOp { Or, Subtract, Add, And };
// Every operation in the order the control panel offers them.
inline constexpr MathOp MathOps[] = {MathOp::Or, MathOp::Subtract, MathOp::Add, MathOp::And};

// Label the control panel and the channel list show for an operation.
std::string mathOpLabel(MathOp op);
// Position of an operation in MathOps, and the operation at a position (clamped into the list).
int mathOpIndex(MathOp op);
MathOp mathOpAt(int index);

struct MathChannel {
    MathOp op = MathOp::Subtract;
    SynthSource a;
    SynthSource b;
    bool operator==(const MathChannel&) const = default;
};

// Fixed ring of the last 1024 X/Y pairs of an XY channel.
struct XyTrace {
    static constexpr int Size = 1024;
    std::array<std::int16_t, Size> x{};
    std::array<std::int16_t, Size> y{};
    int head = 0;
    int count = 0;
    int offsetX = -1;
    int offsetY = -1;

    void push(std::int16_t xv, std::int16_t yv);
    void clear() { head = count = 0; }
};

// Finds a source's current channel model; false (out untouched) when it cannot be resolved.
using SourceResolver = std::function<bool(const SynthSource&, ChannelModel* out)>;

// Point-by-point combination of A and B in millivolts, back in A's screen units.
ChannelModel computeMath(const MathChannel& definition, const ChannelModel& a, const ChannelModel& b,
                         const std::string& name);

// One entry of the control panel's source selectors.
struct SourceChoice {
    std::string label;
    int device = 0;
    int channel = 0;
    bool operator==(const SourceChoice&) const = default;
};

// What sourceChoices needs of a connection tab: its id, title, whether it has a session and
// the names of its shown channels.
struct SourceTab {
    int id = 0;
    std::string title;
    bool hasSession = false;
    std::vector<std::string> channelNames;
};

// One choice per shown channel of every tab with a session, then the playback channel when a
// recording is loaded (playbackLabel empty: none).
std::vector<SourceChoice> sourceChoices(const std::vector<SourceTab>& tabs, const std::string& playbackLabel,
                                        const std::string& playbackChannelName);

} // namespace scope
