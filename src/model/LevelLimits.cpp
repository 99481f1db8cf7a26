/*
 * Keeps one tab's level limit, in millivolts, for a single chosen channel. User actions and drags
 * change it, validateLimits clamps it to what the plot can show at that channel's scale and zero
 * position, and sendLimit converts it to screen units for the device. LimitEnv supplies the
 * per-channel scales, the zero positions and the send function; without a session most entry
 * points do nothing. Exceeded flags come from the device through onLimitStates, or from a trace
 * through evaluateLimits.
 */
#include "model/LevelLimits.h"

#include "model/Format.h"
#include "protocol/MessageCodec.h"
#include "support/Tr.h"

#include <algorithm>

namespace scope {

int LimitEnv::mvOf(int channel) const {
    // An unknown channel falls back to 1000 mV/div, and zeroOf below to 200, the plot's middle.
    if (channel < 0 || channel >= channelCount())
        return 1000;
    return millivoltsPerDiv[static_cast<std::size_t>(channel)];
}

int LimitEnv::zeroOf(int channel) const {
    if (channel < 0 || channel >= static_cast<int>(zeroPositions.size()))
        return 200;
    return zeroPositions[static_cast<std::size_t>(channel)];
}

void validateLimits(TabLimitState& tab, const LimitEnv& env) {
    if (!env.hasSession)
        return;
    const int mv = env.mvOf(tab.limitChannel);
    const int z = env.zeroOf(tab.limitChannel);
    auto& l = tab.limit;
    // The upper limit may not pass the top edge, z units above zero, and the lower the bottom
    // edge, 400 - z units below: at 1000 mV/div and z = 200 both are bounded at ±4000 mV. Each
    // also stays on its own side of zero.
    l.upper = std::max(std::min(l.upper, mv * z / 50), 0);
    l.lower = std::max(std::min(l.lower, 0), (400 - z) * mv / -50);
}

void sendLimit(TabLimitState& tab, const LimitEnv& env, bool upper) {
    const int mv = env.mvOf(tab.limitChannel);
    const bool on = upper ? tab.limit.upperOn : tab.limit.lowerOn;
    if (on && env.send) {
        const int value = upper ? tab.limit.upper : tab.limit.lower;
        // Only an enabled limit is sent, in screen units: 2000 mV at 1000 mV/div goes out as -100.
        // A scale below 1 sends 0.
        env.send(makeSet(upper ? ParamCode::UpperLimit : ParamCode::LowerLimit,
                         mv < 1 ? 0 : millivoltsToScreen(value, mv), tab.limitChannel));
    }
    // The scale is recorded even when nothing was sent, so onLimitRangeChanged resends only after
    // the channel's scale changes.
    tab.limitScale = mv;
}

void sendBothLimits(TabLimitState& tab, const LimitEnv& env) {
    sendLimit(tab, env, true);
    sendLimit(tab, env, false);
}

std::vector<LevelLimitChannel> limitList(const TabLimitState& tab, const LimitEnv& env) {
    std::vector<LevelLimitChannel> list;
    const int count = env.channelCount();
    if (!env.hasSession || count <= 0)
        return list;
    list.resize(static_cast<std::size_t>(count));
    // Every channel but the chosen one, clamped into range, gets a default entry.
    list[static_cast<std::size_t>(std::clamp(tab.limitChannel, 0, count - 1))] = tab.limit;
    return list;
}

LimitFlags evaluateLimits(const ChannelModel& trace, const LevelLimitChannel& r) {
    LimitFlags f;
    if (!trace.visible || trace.samples.empty() || (!r.upperOn && !r.lowerOn))
        return f;
    const int mv = trace.millivoltsPerDiv;
    for (std::int16_t s : trace.samples) {
        const int v = screenToMillivolts(s, mv);
        if (r.upperOn && v > r.upper)
            f.upperExceeded = true;
        if (r.lowerOn && v < r.lower)
            f.lowerExceeded = true;
        // Stops once both flags are set, since later samples cannot change the result.
        if (f.upperExceeded && f.lowerExceeded)
            break;
    }
    return f;
}

void refreshLimitDefaults(TabLimitState& tab, const LimitEnv& env) {
    const int count = env.channelCount();
    if (!env.hasSession || count <= 0)
        return;
    if (!tab.limitInitialized) {
        const int mv = env.mvOf(tab.limitChannel);
        // Only the first call with a session sets the values to 2 and -2 times the channel's
        // scale, with the flags false.
        tab.limit = {false, false, 2 * mv, -2 * mv, false, false};
        tab.limitInitialized = true;
    }
    const int clamped = std::clamp(tab.limitChannel, 0, count - 1);
    if (clamped != tab.limitChannel) {
        tab.limitChannel = clamped;
        tab.limit.upperExceeded = false;
        tab.limit.lowerExceeded = false;
    }
}

bool onLimitRangeChanged(TabLimitState& tab, const LimitEnv& env) {
    refreshLimitDefaults(tab, env);
    if (!env.hasSession || env.channelCount() <= 0 || env.mvOf(tab.limitChannel) == tab.limitScale)
        return false;
    sendBothLimits(tab, env);
    return true;
}

bool applyLimitAction(TabLimitState& tab, const LimitEnv& env, LimitAction action, int value) {
    if (!env.hasSession)
        return false;
    auto& l = tab.limit;
    switch (action) {
    case LimitAction::ChooseChannel:
        // With no channels, max(count - 1, 0) keeps the clamp valid and selects channel 0.
        tab.limitChannel = std::clamp(value, 0, std::max(env.channelCount() - 1, 0));
        l.upperExceeded = false;
        l.lowerExceeded = false;
        return true;
    case LimitAction::ToggleUpper:
        l.upperOn = !l.upperOn;
        validateLimits(tab, env);
        // sendBothLimits transmits only the limits that are on, so switching one off sends nothing
        // for it.
        sendBothLimits(tab, env);
        return true;
    case LimitAction::ToggleLower:
        l.lowerOn = !l.lowerOn;
        validateLimits(tab, env);
        sendBothLimits(tab, env);
        return true;
    case LimitAction::UpperUp:
    case LimitAction::UpperDown:
        l.upper += action == LimitAction::UpperUp ? 100 : -100;
        validateLimits(tab, env);
        sendLimit(tab, env, true);
        return true;
    case LimitAction::LowerUp:
    case LimitAction::LowerDown:
        l.lower += action == LimitAction::LowerUp ? 100 : -100;
        validateLimits(tab, env);
        sendLimit(tab, env, false);
        return true;
    }
    return false;
}

bool onLimitDragged(TabLimitState& tab, const LimitEnv& env, int channel, bool upper, int value) {
    // A drag on a channel other than the chosen one is ignored.
    if (!env.hasSession || channel != tab.limitChannel)
        return false;
    (upper ? tab.limit.upper : tab.limit.lower) = value;
    validateLimits(tab, env);
    sendLimit(tab, env, upper);
    return true;
}

bool onLimitStates(TabLimitState& tab, const std::vector<LevelLimitChannel>& states) {
    if (tab.limitChannel < 0 || tab.limitChannel >= static_cast<int>(states.size()))
        return false;
    const auto& s = states[static_cast<std::size_t>(tab.limitChannel)];
    tab.limit.upperExceeded = s.upperExceeded;
    tab.limit.lowerExceeded = s.lowerExceeded;
    return true;
}

std::string limitLabel(bool upper, int mv) {
    return formatText(upper ? SCOPE_TR("LevelLimits", "上限 %1") : SCOPE_TR("LevelLimits", "下限 %1"),
                      {formatMillivolts(mv)});
}

} // namespace scope
