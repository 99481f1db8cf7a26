/*
 * Checks FrameAverager, which returns the mean of the frames it holds after each add. The tests
 * cover the rounding, the window of the last N frames, starting over on a new frame length, on
 * reset() and on setFrames(), the clamping of the count, and full-scale sums.
 */
#include "analysis/Averaging.h"

#include <gtest/gtest.h>

namespace scope {
namespace {

std::vector<std::int16_t> frameOf(std::initializer_list<int> v) {
    std::vector<std::int16_t> f;
    for (int x : v)
        f.push_back(static_cast<std::int16_t>(x));
    return f;
}

TEST(FrameAverager, RunningMeanOfTheLastNFrames) {
    FrameAverager avg(3);
    EXPECT_EQ(avg.add(frameOf({30, -30})), frameOf({30, -30}));
    EXPECT_EQ(avg.add(frameOf({0, 0})), frameOf({15, -15}));
    // (30 + 0 + 3) / 3 = 11, and -11 for the negative column.
    EXPECT_EQ(avg.add(frameOf({3, -3})), frameOf({11, -11}));
    // The fourth frame pushes the first one out: (0 + 3 + 9) / 3.
    EXPECT_EQ(avg.add(frameOf({9, -9})), frameOf({4, -4}));
    EXPECT_EQ(avg.held(), 3);
    // Halves round away from zero.
    FrameAverager two(2);
    two.add(frameOf({1, -1}));
    EXPECT_EQ(two.add(frameOf({2, -2})), frameOf({2, -2}));
}

TEST(FrameAverager, StartsOverOnLengthChangeResetAndNewCount) {
    FrameAverager avg(4);
    avg.add(frameOf({100, 100}));
    EXPECT_EQ(avg.add(frameOf({0, 0})), frameOf({50, 50})); // control: frames do combine
    // A three-value frame after two-value ones is not averaged with them, so it comes back
    // unchanged.
    EXPECT_EQ(avg.add(frameOf({0, 0, 0})), frameOf({0, 0, 0}));
    avg.add(frameOf({100, 100, 100}));
    avg.reset();
    EXPECT_EQ(avg.add(frameOf({8, 8, 8})), frameOf({8, 8, 8}));
    avg.setFrames(5);
    // Changing the count drops the frames held so far.
    EXPECT_EQ(avg.held(), 0);
    EXPECT_EQ(avg.add(frameOf({2, 2, 2})), frameOf({2, 2, 2}));
    avg.setFrames(1000);
    EXPECT_EQ(avg.frames(), FrameAverager::MaxFrames);
    avg.setFrames(0);
    EXPECT_EQ(avg.frames(), FrameAverager::MinFrames);
}

TEST(FrameAverager, FullScaleFramesDoNotOverflow) {
    FrameAverager avg(FrameAverager::MaxFrames);
    for (int i = 0; i < 300; ++i)
        avg.add(frameOf({32767, -32767}));
    // The sum of many full-scale values exceeds the int16 range, yet the mean comes back exact.
    EXPECT_EQ(avg.average(), frameOf({32767, -32767}));
}

} // namespace
} // namespace scope
