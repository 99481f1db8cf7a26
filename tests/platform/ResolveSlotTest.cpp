/*
 * Tests ResolveSlot, a one-time meeting point between the thread that finishes a name lookup and
 * the thread that waits for it. Waiting ends when the answer arrives, when a time limit passes, or
 * when a stop test, asked again and again, turns true. Further cases show start running the system
 * resolver on its own thread, resolveIPv4 as a one-call form, and a slot still being filled after
 * its waiter gave up.
 */
#include "platform/ResolveSlot.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace scope;
using namespace std::chrono_literals;

TEST(ResolveSlot, WaitEndsOnAnswerLimitOrStopTest) {
    {
        ResolveSlot slot;
        std::thread t([&] {
            std::this_thread::sleep_for(30ms);
            // The answer comes from another thread 30 ms after the wait starts, so wait has to
            // block until finish is called rather than return early.
            slot.finish(true, 0x7F000005u, 1258);
        });
        EXPECT_EQ(slot.wait(5000ms), ResolveSlot::Outcome::Resolved);
        t.join();
        EXPECT_EQ(slot.address(), "127.0.0.5");
        EXPECT_EQ(slot.port(), 1258);
    }
    {
        ResolveSlot slot;
        // A slot finished before anyone waits: wait(0ms) returns the stored Failed at once, and a
        // failed slot reports an empty address.
        slot.finish(false, 0x7F000005u, 1);
        EXPECT_EQ(slot.wait(0ms), ResolveSlot::Outcome::Failed);
        EXPECT_EQ(slot.address(), "");
    }
    {
        ResolveSlot slot;
        const auto t0 = std::chrono::steady_clock::now();
        // Nothing ever finishes this slot, so wait must use up the whole 120 ms and the slot stays
        // not done.
        EXPECT_EQ(slot.wait(120ms), ResolveSlot::Outcome::TimedOut);
        EXPECT_GE(std::chrono::steady_clock::now() - t0, 120ms);
        EXPECT_FALSE(slot.done());
    }
    {
        // The stop test is asked repeatedly; the waiter leaves soon after it turns true.
        ResolveSlot slot;
        std::atomic<int> asked{0};
        const auto t0 = std::chrono::steady_clock::now();
        // The stop test returns true on its third call. Exactly three calls means it is not asked
        // again after turning true, and the elapsed-time bound shows the wait did not run to its
        // 10 s limit.
        EXPECT_EQ(slot.wait(
                      10000ms, [&] { return ++asked >= 3; }, 10ms),
                  ResolveSlot::Outcome::GaveUp);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 5000ms);
        EXPECT_EQ(asked.load(), 3);
    }
}

TEST(ResolveSlot, ResolvesThroughTheSystemResolverOnItsOwnThread) {
    // localhost comes from the hosts file: no traffic leaves the machine.
    const auto slot = ResolveSlot::start("localhost", "1263");
    ASSERT_EQ(slot->wait(5000ms), ResolveSlot::Outcome::Resolved);
    EXPECT_EQ(slot->address(), "127.0.0.1");
    EXPECT_EQ(slot->port(), 1263);

    EXPECT_EQ(resolveIPv4("localhost", 5000ms), "127.0.0.1");
    // A literal dotted quad comes back even with no time to wait, and an empty name gives an empty
    // string.
    EXPECT_EQ(resolveIPv4("127.0.0.9", 0ms), "127.0.0.9");
    EXPECT_EQ(resolveIPv4("", 1000ms), "");
}

TEST(ResolveSlot, AnswerLandsInTheSlotAfterTheCallerGaveUp) {
    // A caller that stops waiting leaves the thread running; it still completes its own slot.
    auto slot = ResolveSlot::start("localhost", "");
    // The stop test is true from the start, but the resolver may already have answered, so either
    // outcome is accepted.
    const auto first = slot->wait(5000ms, [] { return true; });
    EXPECT_TRUE(first == ResolveSlot::Outcome::GaveUp || first == ResolveSlot::Outcome::Resolved);
    // A second wait on the same slot still sees the lookup thread's answer.
    EXPECT_EQ(slot->wait(5000ms), ResolveSlot::Outcome::Resolved);
    EXPECT_EQ(slot->address(), "127.0.0.1");
}
