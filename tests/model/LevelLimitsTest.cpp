/*
 * Tests the level-limit logic for one tab. A fake device supplies the channel scales and zero
 * positions and records each set message sent. Limits are kept in millivolts in TabLimitState.
 * Whenever a limit is sent or resent, for example when it is switched on or when the channel scale
 * changes, it goes out as screen units at the current scale. Other tests cover clamping limits to
 * the screen, strict sample evaluation, choosing the channel and taking flags over from the view.
 */
#include "model/LevelLimits.h"

#include "protocol/MessageCodec.h"

#include <gtest/gtest.h>

namespace scope {
namespace {

// Fake device: env builds a LimitEnv over the given scales and zero positions, and its send
// records the message and always reports success.
struct Device {
    std::vector<std::string> sent;
    LimitEnv env(std::vector<int> mv, std::vector<int> zero = {}) {
        LimitEnv e;
        e.millivoltsPerDiv = std::move(mv);
        e.zeroPositions = std::move(zero);
        e.send = [this](std::string m) {
            sent.push_back(std::move(m));
            return true;
        };
        return e;
    }
};

TEST(LevelLimits, DefaultsAndSwitchingOnSendsScreenUnits) {
    Device dev;
    auto env = dev.env({500}, {200});
    TabLimitState tab;
    // At 500 mV/div the defaults are ±1000 mV with both limits off, and nothing is sent.
    refreshLimitDefaults(tab, env);
    EXPECT_TRUE(tab.limitInitialized);
    EXPECT_EQ(tab.limit, (LevelLimitChannel{false, false, 1000, -1000, false, false}));
    EXPECT_TRUE(dev.sent.empty());

    ASSERT_TRUE(applyLimitAction(tab, env, LimitAction::ToggleUpper));
    // 1000 mV at 500 mV/div is 2 divisions, sent as -100 screen units. The zero position of 200
    // does not enter the value.
    EXPECT_EQ(dev.sent, (std::vector<std::string>{makeSet(ParamCode::UpperLimit, -100, 0)}));
    EXPECT_EQ(tab.limitScale, 500);

    dev.sent.clear();
    applyLimitAction(tab, env, LimitAction::ToggleLower); // both are sent, upper first
    EXPECT_EQ(dev.sent, (std::vector<std::string>{makeSet(ParamCode::UpperLimit, -100, 0),
                                                  makeSet(ParamCode::LowerLimit, 100, 0)}));
    // Defaults are set once only.
    tab.limit.upper = 300;
    refreshLimitDefaults(tab, env);
    EXPECT_EQ(tab.limit.upper, 300);
}

TEST(LevelLimits, StepsStayOnTheScreen) {
    struct Case {
        const char* what;
        int mv, zero, upper, lower;
        LimitAction action;
        int expectUpper, expectLower;
    };
    // At 500 mV/div with zero 200 the top clamp is 2000 mV. At 1000 mV/div with zero 100 the
    // bottom clamp is -6000 mV. The upper limit never goes below 0 and the lower never above 0. At
    // 1000 mV/div one upper step moves 1000 to 1100, which pulls a lower of 100 down to 0.
    const Case cases[] = {
        {"upper stops at the top", 500, 200, 1950, -1000, LimitAction::UpperUp, 2000, -1000},
        {"upper stops at 0", 500, 200, 50, -1000, LimitAction::UpperDown, 0, -1000},
        {"lower stops at 0", 1000, 200, 1000, 0, LimitAction::LowerUp, 1000, 0},
        {"lower stops at the bottom", 1000, 100, 1000, -5950, LimitAction::LowerDown, 1000, -6000},
        {"an upper step clamps the lower too", 1000, 100, 1000, 100, LimitAction::UpperUp, 1100, 0},
    };
    for (const auto& c : cases) {
        Device dev;
        auto env = dev.env({c.mv}, {c.zero});
        TabLimitState tab;
        tab.limitInitialized = true;
        tab.limit.upperOn = tab.limit.lowerOn = true;
        tab.limit.upper = c.upper;
        tab.limit.lower = c.lower;
        applyLimitAction(tab, env, c.action);
        EXPECT_EQ(tab.limit.upper, c.expectUpper) << c.what;
        EXPECT_EQ(tab.limit.lower, c.expectLower) << c.what;
        ASSERT_EQ(dev.sent.size(), 1u) << c.what; // a step sends only its own limit
    }
}

TEST(LevelLimits, NothingWithoutASession) {
    Device dev;
    auto env = dev.env({1000});
    // Without a session, toggling, validating and listing are all no-ops, even for an upper limit
    // far off the screen.
    env.hasSession = false;
    TabLimitState tab;
    tab.limit.upper = 99999;
    EXPECT_FALSE(applyLimitAction(tab, env, LimitAction::ToggleUpper));
    validateLimits(tab, env);
    EXPECT_EQ(tab.limit.upper, 99999);
    EXPECT_TRUE(limitList(tab, env).empty());
    EXPECT_TRUE(dev.sent.empty());
}

TEST(LevelLimits, EvaluateIsStrictAndStopsOnceBothAreCrossed) {
    struct Case {
        const char* what;
        std::vector<std::int16_t> samples; // at 50 mV/div one unit is 1 mV
        bool upperOn, lowerOn, visible;
        LimitFlags expected;
    };
    const Case cases[] = {
        {"exactly the upper limit", {-10, 0}, true, true, true, {false, false}},
        {"1 mV above", {-11}, true, true, true, {true, false}},
        {"exactly the lower limit", {10}, true, true, true, {false, false}},
        {"1 mV below", {0, 11}, true, true, true, {false, true}},
        {"both", {-11, 11}, true, true, true, {true, true}},
        {"switched off", {-11, 11}, false, false, true, {false, false}},
        {"only the upper one on", {11, 20, -11}, true, false, true, {true, false}},
        {"hidden trace", {-11, 11}, true, true, false, {false, false}},
        {"no samples", {}, true, true, true, {false, false}},
    };
    for (const auto& c : cases) {
        ChannelModel trace;
        trace.millivoltsPerDiv = 50;
        trace.samples = c.samples;
        trace.visible = c.visible;
        // Limits of ±10 mV. A negative sample is above zero, so -11 crosses the upper limit, and
        // exactly ±10 crosses neither.
        LevelLimitChannel r{c.upperOn, c.lowerOn, 10, -10, false, false};
        EXPECT_EQ(evaluateLimits(trace, r), c.expected) << c.what;
    }
}

TEST(LevelLimits, ChangingTheChannelClearsFlagsAndSendsNothing) {
    Device dev;
    auto env = dev.env({1000, 500});
    TabLimitState tab;
    refreshLimitDefaults(tab, env);
    tab.limit.upperExceeded = tab.limit.lowerExceeded = true;
    // Channel 5 does not exist, so the choice is clamped to the last channel, 1. Changing the
    // channel clears both exceeded flags without sending.
    applyLimitAction(tab, env, LimitAction::ChooseChannel, 5);
    EXPECT_EQ(tab.limitChannel, 1);
    EXPECT_FALSE(tab.limit.upperExceeded);
    EXPECT_FALSE(tab.limit.lowerExceeded);
    EXPECT_TRUE(dev.sent.empty());

    // The list has one entry per channel. Only the chosen channel carries the tab's limit; the
    // others are default-constructed.
    const auto list = limitList(tab, env);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], LevelLimitChannel{});
    EXPECT_EQ(list[1], tab.limit);

    // A channel that disappears is pulled back and its flags cleared.
    tab.limit.upperExceeded = true;
    // With only one channel left, the choice falls back to 0.
    refreshLimitDefaults(tab, dev.env({1000}));
    EXPECT_EQ(tab.limitChannel, 0);
    EXPECT_FALSE(tab.limit.upperExceeded);
}

TEST(LevelLimits, RangeChangeResendsWithNewScreenValues) {
    Device dev;
    TabLimitState tab;
    auto env500 = dev.env({500});
    refreshLimitDefaults(tab, env500);
    applyLimitAction(tab, env500, LimitAction::ToggleUpper);
    applyLimitAction(tab, env500, LimitAction::ToggleLower);
    dev.sent.clear();
    EXPECT_FALSE(onLimitRangeChanged(tab, env500)); // same scale: nothing

    auto env1000 = dev.env({1000});
    // The scale goes from 500 to 1000 mV/div. The same ±1000 mV are now 1 division, so they are
    // resent as ∓50.
    EXPECT_TRUE(onLimitRangeChanged(tab, env1000));
    EXPECT_EQ(dev.sent, (std::vector<std::string>{makeSet(ParamCode::UpperLimit, -50, 0),
                                                  makeSet(ParamCode::LowerLimit, 50, 0)}));
    EXPECT_EQ(tab.limit.upper, 1000); // millivolts stay
    EXPECT_EQ(tab.limitScale, 1000);
}

TEST(LevelLimits, DragOnlyMovesTheLimitChannelsLine) {
    Device dev;
    auto env = dev.env({1000, 1000}, {200, 200});
    TabLimitState tab;
    refreshLimitDefaults(tab, env);
    tab.limit.upperOn = true;
    // Channel 1 is not the limit channel, so the drag is ignored and the default of 2000 mV stays.
    EXPECT_FALSE(onLimitDragged(tab, env, 1, true, 500));
    EXPECT_EQ(tab.limit.upper, 2000);
    // A drag to 9000 mV on channel 0 clamps to the 4000 mV top at 1000 mV/div with zero 200. It is
    // sent as -200.
    EXPECT_TRUE(onLimitDragged(tab, env, 0, true, 9000));
    EXPECT_EQ(tab.limit.upper, 4000);
    EXPECT_EQ(dev.sent, (std::vector<std::string>{makeSet(ParamCode::UpperLimit, -200, 0)}));
}

TEST(LevelLimits, StatesFromTheViewReachTheTab) {
    TabLimitState tab;
    tab.limitChannel = 1;
    std::vector<LevelLimitChannel> states(2);
    states[1].upperExceeded = true;
    // The tab takes the flags of its limit channel from the view's states. A channel index past
    // the end of the list returns false.
    EXPECT_TRUE(onLimitStates(tab, states));
    EXPECT_TRUE(tab.limit.upperExceeded);
    states[1].upperExceeded = false;
    onLimitStates(tab, states);
    EXPECT_FALSE(tab.limit.upperExceeded);
    tab.limitChannel = 2;
    EXPECT_FALSE(onLimitStates(tab, states));
}

TEST(LevelLimits, Labels) {
    // The values are written in the same style as formatMillivolts: plain mV below 1000, volts
    // with two decimals from there.
    EXPECT_EQ(limitLabel(true, 999), "上限 999 mV");
    EXPECT_EQ(limitLabel(false, -1500), "下限 -1.50 V");
}

} // namespace
} // namespace scope
