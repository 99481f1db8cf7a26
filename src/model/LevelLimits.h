#pragma once

#include "model/ChannelModel.h"

#include <functional>
#include <string>
#include <vector>

namespace scope {

struct LevelLimitChannel {
    bool upperOn = false;
    bool lowerOn = false;
    int upper = 0; // mV
    int lower = 0; // mV
    bool upperExceeded = false;
    bool lowerExceeded = false;

    bool operator==(const LevelLimitChannel&) const = default;
};

// The limit fields of one device tab.
struct TabLimitState {
    LevelLimitChannel limit;
    int limitChannel = 0;
    bool limitInitialized = false;
    int limitScale = 0; // mV/div of the limit channel when the limits were last sent
};

// What the limit logic needs to know about a tab's device and view, gathered by the window:
// whether the tab has a session, each shown channel's mV/div (RangeTable value of its range
// index) and its zero line in the trace list, and how to send a message to the device.
struct LimitEnv {
    bool hasSession = true;
    std::vector<int> millivoltsPerDiv;     // one per shown channel
    std::vector<int> zeroPositions;        // one per shown channel; missing entries read 200
    std::function<bool(std::string)> send; // the session's send

    int channelCount() const { return static_cast<int>(millivoltsPerDiv.size()); }
    int mvOf(int channel) const;   // 1000 for a channel that is not shown
    int zeroOf(int channel) const; // 200 when the trace list has no entry
};

// Keeps the limits on the screen around the limit channel's zero line.
void validateLimits(TabLimitState& tab, const LimitEnv& env);
// Sends the upper (or lower) limit when it is switched on; remembers the scale in any case.
void sendLimit(TabLimitState& tab, const LimitEnv& env, bool upper);
void sendBothLimits(TabLimitState& tab, const LimitEnv& env);
// One record per shown channel; the limit channel's is the tab's limit.
std::vector<LevelLimitChannel> limitList(const TabLimitState& tab, const LimitEnv& env);

struct LimitFlags {
    bool upperExceeded = false;
    bool lowerExceeded = false;
    bool operator==(const LimitFlags&) const = default;
};
LimitFlags evaluateLimits(const ChannelModel& trace, const LevelLimitChannel& record);

// Defaults on the first refresh with channels, then the limit channel clamped to the shown
// channels (clearing the exceeded flags when that moved it).
void refreshLimitDefaults(TabLimitState& tab, const LimitEnv& env);
// Device settings changed: defaults step, then both limits re-sent when the limit channel's
// scale moved. True when they were re-sent (the active tab's view then needs setLimits again).
bool onLimitRangeChanged(TabLimitState& tab, const LimitEnv& env);

enum class LimitAction { ChooseChannel, ToggleUpper, UpperUp, UpperDown, ToggleLower, LowerUp, LowerDown };
// Control-panel action on the active tab; value is the chosen channel for ChooseChannel. False
// when nothing was done (no session); otherwise the window calls setLimits(limitList) and
// refreshes the panel.
bool applyLimitAction(TabLimitState& tab, const LimitEnv& env, LimitAction action, int value = 0);
// A limit line dragged in the view. False when it was not the limit channel's line.
bool onLimitDragged(TabLimitState& tab, const LimitEnv& env, int channel, bool upper, int value);
// Exceeded flags reported by the view; true when they were copied into the tab's limit.
bool onLimitStates(TabLimitState& tab, const std::vector<LevelLimitChannel>& states);

// Label of a limit line: "上限 " / "下限 " and the value as "%d mV" or "%.2f V".
std::string limitLabel(bool upper, int mv);

} // namespace scope
