// The hand-over of frames from reading threads to the window: wake-ups only when the inbox is
// unclaimed, every frame in order under concurrent pushes, a bound that drops the oldest.
#include "protocol/FrameInbox.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace scope {
namespace {

// A frame that carries its sequence number in the record length.
std::vector<ChannelFrame> numbered(int seq) {
    std::vector<ChannelFrame> channels(1);
    channels[0].recordLength = seq;
    return channels;
}

TEST(FrameInbox, AsksForAWakeUpOnlyWhenUnclaimed) {
    struct Step {
        const char* what;
        char op; // 'p' push, 'd' drain
        bool expectWake;
        std::size_t expectDrained;
    };
    const Step steps[] = {
        {"first frame into an idle inbox wakes the window", 'p', true, 0},
        {"a second frame before the drain rides on that wake-up", 'p', false, 0},
        {"the drain takes both and keeps the claim", 'd', false, 2},
        {"so a frame after it waits for the next tick", 'p', false, 0},
        {"the tick takes it", 'd', false, 1},
        {"a tick that finds nothing releases the claim", 'd', false, 0},
        {"and the next frame wakes the window again", 'p', true, 0},
    };
    FrameInbox inbox;
    int seq = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.op == 'p') {
            EXPECT_EQ(inbox.push(1, numbered(seq++)), s.expectWake);
            EXPECT_TRUE(inbox.claimed());
        } else {
            EXPECT_EQ(inbox.drain().size(), s.expectDrained);
        }
    }
}

// Two readers at full speed against a window that drains on a wake-up and then on every tick:
// each source's frames arrive complete and in order, and wake-ups are only asked for after a
// tick found the inbox empty.
TEST(FrameInbox, ConcurrentReadersLoseNothingAndWakeOnlyAfterAnIdleTick) {
    constexpr int PerSource = 20000;
    FrameInbox inbox(2 * PerSource); // room for all: the bound is the next test's subject
    std::mutex m;
    std::condition_variable cv;
    int wakes = 0, handledWakes = 0;
    std::atomic<int> finished{0};
    auto reader = [&](int source) {
        for (int i = 0; i < PerSource; ++i) {
            if (inbox.push(source, numbered(i))) {
                std::lock_guard lock(m);
                ++wakes;
                cv.notify_one();
            }
            if (i % 500 == 0)
                std::this_thread::yield();
        }
        ++finished;
    };
    std::thread a(reader, 1), b(reader, 2);
    int next[3] = {0, 0, 0};
    int emptyDrains = 0;
    bool outOfOrder = false;
    while (next[1] < PerSource || next[2] < PerSource) {
        {
            std::unique_lock lock(m);
            if (cv.wait_for(lock, std::chrono::milliseconds(2), [&] { return wakes > handledWakes; }))
                handledWakes = wakes;
        }
        auto frames = inbox.drain();
        if (frames.empty())
            ++emptyDrains;
        for (const auto& f : frames) {
            ASSERT_TRUE(f.source == 1 || f.source == 2);
            outOfOrder = outOfOrder || f.channels.at(0).recordLength != next[f.source];
            next[f.source] = f.channels.at(0).recordLength + 1;
        }
        inbox.recycle(std::move(frames));
    }
    a.join();
    b.join();
    EXPECT_FALSE(outOfOrder);
    EXPECT_EQ(next[1], PerSource);
    EXPECT_EQ(next[2], PerSource);
    EXPECT_EQ(inbox.dropped(), 0u);
    // The first frame wakes; after that only a push following an empty drain may.
    EXPECT_GE(wakes, 1);
    EXPECT_LE(wakes, emptyDrains + 1);
}

TEST(FrameInbox, BeyondItsBoundDropsTheOldestAndCountsThem) {
    FrameInbox inbox(4);
    for (int i = 0; i < 7; ++i)
        inbox.push(1, numbered(i));
    const auto frames = inbox.drain();
    ASSERT_EQ(frames.size(), 4u);
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i].channels[0].recordLength, int(i) + 3);
    EXPECT_EQ(inbox.dropped(), 3u);
}

TEST(FrameInbox, RecycledFramesLendTheirBuffersToTheNextPush) {
    FrameInbox inbox;
    std::vector<ChannelFrame> channels(2);
    channels[0].samples.assign(600, 1);
    const auto* buffer = channels[0].samples.data();
    inbox.push(1, std::move(channels));
    auto frames = inbox.drain();
    inbox.recycle(std::move(frames));
    InboxFrame spare = inbox.spare();
    ASSERT_EQ(spare.channels.size(), 2u);
    EXPECT_EQ(spare.channels[0].samples.data(), buffer);
    EXPECT_TRUE(inbox.spare().channels.empty()) << "one frame recycled, one handed out";
}

} // namespace
} // namespace scope
