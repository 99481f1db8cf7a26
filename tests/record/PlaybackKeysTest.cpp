#include "record/PlaybackKeys.h"

#include <gtest/gtest.h>

namespace scope {
namespace {

PlaybackChannel recording(int n) {
    PlaybackChannel pb;
    pb.samples.assign(static_cast<std::size_t>(n), 0);
    pb.window = 600;
    return pb;
}

using Timer = PlaybackKeys::Timer;

TEST(PlaybackKeys, HoldingRightPagesOnceThenRepeatsUntilTheEnd) {
    auto pb = recording(1000); // span 400; page step 50, scroll step 12
    PlaybackKeys keys;
    auto r = keys.keyDown(pb, PlaybackKeys::Key::Right, false);
    EXPECT_TRUE(r.consumed && r.changed);
    EXPECT_EQ(r.timer, Timer::Start350);
    EXPECT_EQ(pb.offset, 50);
    r = keys.keyDown(pb, PlaybackKeys::Key::Right, true); // auto-repeat: swallowed
    EXPECT_TRUE(r.consumed);
    EXPECT_FALSE(r.changed);
    EXPECT_EQ(pb.offset, 50);

    r = keys.tick(&pb, false, true); // after 350 ms: switch to 30 ms, no step yet
    EXPECT_EQ(r.timer, Timer::Switch30);
    EXPECT_EQ(pb.offset, 50);
    int steps = 0;
    while ((r = keys.tick(&pb, false, true)).timer == Timer::Keep) {
        EXPECT_TRUE(r.changed);
        ++steps;
    }
    EXPECT_EQ(r.timer, Timer::Kill); // at the end of the recording
    EXPECT_EQ(pb.offset, 400);
    EXPECT_EQ(steps, 30); // 350 points in steps of 12, the last one short
    EXPECT_EQ(keys.direction(), 0);
}

TEST(PlaybackKeys, ReleaseOrUnloadStopsTheTimer) {
    auto pb = recording(5000);
    PlaybackKeys keys;
    keys.keyDown(pb, PlaybackKeys::Key::Left, false);
    EXPECT_EQ(keys.direction(), -1);
    EXPECT_EQ(keys.tick(&pb, false, false).timer, Timer::Kill); // Left released
    keys.keyDown(pb, PlaybackKeys::Key::Right, false);
    EXPECT_EQ(keys.tick(nullptr, false, true).timer, Timer::Kill); // recording unloaded
    EXPECT_EQ(keys.tick(&pb, true, true).timer, Timer::Kill);      // no direction any more
}

TEST(PlaybackKeys, UpAndDownZoomOnFirstPressOnly) {
    auto pb = recording(10000);
    PlaybackKeys keys;
    auto r = keys.keyDown(pb, PlaybackKeys::Key::Up, false);
    EXPECT_TRUE(r.consumed && r.changed);
    EXPECT_EQ(r.timer, Timer::Keep);
    EXPECT_EQ(pb.window, 300);
    r = keys.keyDown(pb, PlaybackKeys::Key::Up, true); // passed on
    EXPECT_FALSE(r.consumed);
    EXPECT_EQ(pb.window, 300);
    keys.keyDown(pb, PlaybackKeys::Key::Down, false);
    EXPECT_EQ(pb.window, 600);
}

} // namespace
} // namespace scope
