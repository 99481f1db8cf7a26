/*
 * Tests the BackgroundWorker template with int commands and two result kinds: submit gated by
 * start and stop, one result slot per kind that is taken once, replacement of pending commands and
 * superseded results, the worker's interruptible waits, takePending, and stop's wake callback. Two
 * helpers control the timing. Inbox collects the (message, wParam) pairs the worker posts through
 * its Notify callback and lets the test block until a count has arrived. Gate parks the runner
 * inside a command until the test opens it, so a test can submit newer commands while it knows an
 * older one is running. The test-side waits (waitCount, waitEntered, waitSeen) give up after five
 * seconds and return false, so the ASSERTs fail instead of hanging.
 */
#include "support/BackgroundWorker.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace scope {
namespace {

using namespace std::chrono_literals;

// ListResult and FetchResult are the two result kinds; the worker keeps a separate slot for each,
// and take picks the slot by the argument's type.
struct ListResult {
    std::string text;
};
struct FetchResult {
    // Defaults to -1, which differs from every command number these tests submit.
    int value = -1;
};

// Records posted messages and lets the test wait for them.
class Inbox {
public:
    // The lambda captures this, so the Inbox must outlive the worker's use of it; every test that
    // uses an Inbox declares it before the Worker, so it is destroyed after the worker.
    Notify notify() {
        return [this](int message, long long wParam) {
            {
                std::lock_guard lock(mutex_);
                posted_.emplace_back(message, wParam);
            }
            // Notifies after the lock is released, so a woken waitCount can take the mutex at
            // once.
            cv_.notify_all();
        };
    }
    bool waitCount(std::size_t n) {
        std::unique_lock lock(mutex_);
        // The count is cumulative: waitCount(2) after waitCount(1) waits for one more message.
        // wait_for with a predicate returns false only on timeout with fewer than n messages.
        return cv_.wait_for(lock, 5s, [&] { return posted_.size() >= n; });
    }
    // Returns a copy taken under the lock, so the caller can compare it while the worker keeps
    // posting.
    std::vector<std::pair<int, long long>> posted() {
        std::lock_guard lock(mutex_);
        return posted_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::pair<int, long long>> posted_;
};

// Holds the runner inside its command until the test opens it.
class Gate {
public:
    // Records the id and wakes waitEntered before blocking, with no timeout, until open() is
    // called. The gate stays open once opened, so a Gate opened up front only counts entries and
    // never blocks.
    void enterAndWait(int id) {
        std::unique_lock lock(mutex_);
        entered_.push_back(id);
        cv_.notify_all();
        // The wait releases the mutex while blocked, so waitEntered and open can run meanwhile.
        cv_.wait(lock, [&] { return open_; });
    }
    bool waitEntered(std::size_t n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 5s, [&] { return entered_.size() >= n; });
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }
    std::vector<int> entered() {
        std::lock_guard lock(mutex_);
        return entered_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<int> entered_;
    bool open_ = false;
};

using Worker = BackgroundWorker<int, ListResult, FetchResult>;

// An empty Notify and a no-op runner are enough here; only the bool returned by submit is checked.
TEST(BackgroundWorker, SubmitIsIgnoredUntilStartedAndAfterStop) {
    Worker worker;
    EXPECT_FALSE(worker.submit(1));
    worker.start({}, [](int&) {});
    EXPECT_TRUE(worker.isRunning());
    EXPECT_TRUE(worker.submit(1));
    worker.stop();
    EXPECT_FALSE(worker.isRunning());
    EXPECT_FALSE(worker.submit(2));
}

TEST(BackgroundWorker, ResultsAreStoredPerKindAndTakenOnce) {
    Inbox inbox;
    Worker worker;
    // Even commands publish a ListResult with message 5 and odd ones a FetchResult with message 6,
    // so each kind fills its own slot.
    worker.start(inbox.notify(), [&](int& command) {
        if (command % 2 == 0)
            worker.publish(ListResult{"list " + std::to_string(command)}, 5);
        else
            worker.publish(FetchResult{command}, 6);
    });
    ASSERT_TRUE(worker.submit(2));
    ASSERT_TRUE(inbox.waitCount(1));
    ASSERT_TRUE(worker.submit(7));
    ASSERT_TRUE(inbox.waitCount(2));
    // The posted wParam is 0 for both results: publish posts only the message given to it.
    EXPECT_EQ(inbox.posted(), (std::vector<std::pair<int, long long>>{{5, 0}, {6, 0}}));

    ListResult list;
    FetchResult fetch;
    ASSERT_TRUE(worker.take(list));
    EXPECT_EQ(list.text, "list 2");
    // A successful take empties the slot, so a second take of the same kind returns false.
    EXPECT_FALSE(worker.take(list)) << "a result is taken once";
    ASSERT_TRUE(worker.take(fetch));
    EXPECT_EQ(fetch.value, 7);
    EXPECT_FALSE(worker.take(fetch));
}

TEST(BackgroundWorker, UnreadResultIsReplacedByALaterOneOfTheSameKind) {
    Inbox inbox;
    Worker worker;
    // Both commands publish into the FetchResult slot and nothing takes between them, so the
    // second result overwrites the first.
    worker.start(inbox.notify(), [&](int& command) { worker.publish(FetchResult{command}, 6); });
    worker.submit(1);
    ASSERT_TRUE(inbox.waitCount(1));
    worker.submit(2);
    ASSERT_TRUE(inbox.waitCount(2));
    FetchResult fetch;
    ASSERT_TRUE(worker.take(fetch));
    EXPECT_EQ(fetch.value, 2);
}

// The command running while newer ones arrive finishes, its result is dropped, the pending slot
// keeps only the latest request, and only that one is announced.
TEST(BackgroundWorker, NewerRequestReplacesPendingAndSupersededResultIsDiscarded) {
    Inbox inbox;
    Gate gate;
    Worker worker;
    std::vector<bool> stored;
    worker.start(inbox.notify(), [&](int& command) {
        if (command == 1)
            gate.enterAndWait(command);
        // publish returns whether the result was stored; for command 1 it is false because
        // commands 2 and 3 arrived while it ran.
        stored.push_back(worker.publish(FetchResult{command}, 6));
    });
    worker.submit(1);
    // Without this wait, 2 and 3 could be submitted before command 1 had been picked up.
    ASSERT_TRUE(gate.waitEntered(1));
    worker.submit(2);
    worker.submit(3);
    gate.open();
    ASSERT_TRUE(inbox.waitCount(1));
    worker.stop(); // joins: every command has ended
    EXPECT_EQ(stored, (std::vector<bool>{false, true})) << "command 2 never ran";
    EXPECT_EQ(inbox.posted().size(), 1U);
    FetchResult fetch;
    ASSERT_TRUE(worker.take(fetch));
    EXPECT_EQ(fetch.value, 3);
}

TEST(BackgroundWorker, WaitEndsOnPredicateOnNewerCommandAndOnStop) {
    Inbox inbox;
    Gate started;
    Worker worker;
    bool flag = false; // guarded by the worker mutex
    struct Seen {
        int command;
        bool predicate;
        bool interrupted;
    };
    std::vector<Seen> seen;
    std::mutex seenMutex;
    std::condition_variable seenCv;
    // Opened before start, so enterAndWait only records which commands began.
    started.open();
    worker.start(inbox.notify(), [&](int& command) {
        started.enterAndWait(command);
        // Each wait can end in three ways, traced below: command 1 by the predicate, command 2 by
        // the newer command 3, and command 3 by stop.
        const bool ok = worker.waitUntil(Worker::Clock::now() + 30s, [&] { return flag; });
        std::lock_guard lock(seenMutex);
        seen.push_back({command, ok, worker.interrupted()});
        seenCv.notify_all();
    });
    auto waitSeen = [&](std::size_t n) {
        std::unique_lock lock(seenMutex);
        return seenCv.wait_for(lock, 5s, [&] { return seen.size() >= n; });
    };

    worker.submit(1);
    worker.post(9, -3); // progress passes through with its payload
    // flag is written under the worker's mutex so the predicate, which waitUntil evaluates under
    // that mutex, sees it; wake makes the waiting runner check the predicate again.
    worker.withLock([&] { flag = true; });
    worker.wake();
    ASSERT_TRUE(waitSeen(1));
    // Reset so command 2's wait cannot end on the predicate.
    worker.withLock([&] { flag = false; });

    worker.submit(2);
    ASSERT_TRUE(started.waitEntered(2));
    worker.submit(3); // ends command 2's wait early
    ASSERT_TRUE(waitSeen(2));
    ASSERT_TRUE(started.waitEntered(3));

    const auto before = Worker::Clock::now();
    worker.stop(); // ends command 3's 30 s wait
    // stop has to end the 30 s wait at once, not by timeout.
    EXPECT_LT(Worker::Clock::now() - before, 5s);
    ASSERT_EQ(seen.size(), 3U);
    EXPECT_EQ(seen[0].command, 1);
    EXPECT_TRUE(seen[0].predicate);
    EXPECT_FALSE(seen[0].interrupted);
    EXPECT_EQ(seen[1].command, 2);
    EXPECT_FALSE(seen[1].predicate);
    EXPECT_TRUE(seen[1].interrupted);
    EXPECT_EQ(seen[2].command, 3);
    EXPECT_FALSE(seen[2].predicate);
    EXPECT_TRUE(seen[2].interrupted);
    // Only the post appears: no command here publishes a result.
    EXPECT_EQ(inbox.posted(), (std::vector<std::pair<int, long long>>{{9, -3}}));
}

TEST(BackgroundWorker, TakePendingSwapsInTheNewerCommand) {
    Inbox inbox;
    Gate gate;
    Worker worker;
    std::vector<int> ran;
    worker.start(inbox.notify(), [&](int& command) {
        if (command == 1) {
            gate.enterAndWait(command);
            // takePending moves the pending command 4 into command and returns true; the second
            // call finds the slot empty and returns false.
            EXPECT_TRUE(worker.takePending(command));
            EXPECT_FALSE(worker.takePending(command));
        }
        // Records 4, not 1, because command now holds the swapped-in value; 4 is never run again
        // as a separate command.
        ran.push_back(command);
        worker.publish(FetchResult{command}, 6);
    });
    worker.submit(1);
    ASSERT_TRUE(gate.waitEntered(1));
    worker.submit(4);
    gate.open();
    // The swapped-in command's result is not superseded, so it is stored.
    ASSERT_TRUE(inbox.waitCount(1));
    worker.stop();
    FetchResult fetch;
    ASSERT_TRUE(worker.take(fetch));
    EXPECT_EQ(fetch.value, 4);
    EXPECT_EQ(ran, (std::vector<int>{4}));
}

// A runner waiting outside the worker's own waits (a socket) is woken by stop()'s callback, which
// runs with the quit flag already set: the woken runner sees the stop, never a spurious wake.
TEST(BackgroundWorker, StopWakesAnOutsideWaitOnlyOnceTheQuitFlagIsSet) {
    Inbox inbox;
    Gate socket; // the wait the worker's condition variable does not reach
    Worker worker;
    bool sawQuit = false;
    bool stored = true;
    worker.start(inbox.notify(), [&](int& command) {
        socket.enterAndWait(command);
        sawQuit = worker.quitting();
        stored = worker.publish(FetchResult{command}, 6);
    });
    worker.submit(1);
    ASSERT_TRUE(socket.waitEntered(1));
    EXPECT_FALSE(worker.quitting()); // positive control: the flag is not set before the stop
    bool flagAtWake = false;
    // stop sets the quit flag before it calls this callback, so flagAtWake is true and the runner,
    // released by socket.open(), reads quitting() as true.
    worker.stop([&] {
        flagAtWake = worker.quitting();
        socket.open();
    });
    EXPECT_TRUE(flagAtWake);
    // These locals are read after stop has returned and joined the runner.
    EXPECT_TRUE(sawQuit);
    EXPECT_FALSE(stored);
    EXPECT_TRUE(inbox.posted().empty());
}

TEST(BackgroundWorker, PublishAfterStopIsDiscardedAndStartRestarts) {
    Inbox inbox;
    Gate started;
    started.open();
    Worker worker;
    bool stored = true;
    worker.start(inbox.notify(), [&](int& command) {
        started.enterAndWait(command);
        // The predicate never holds, so only stop ends this wait.
        worker.waitUntil(Worker::Clock::now() + 30s, [] { return false; });
        stored = worker.publish(FetchResult{command}, 6);
    });
    worker.submit(1);
    ASSERT_TRUE(started.waitEntered(1));
    worker.stop();
    EXPECT_FALSE(stored);
    EXPECT_TRUE(inbox.posted().empty());

    // After stop the same worker starts again with a new runner, and its results are stored and
    // posted as usual.
    worker.start(inbox.notify(), [&](int& command) { worker.publish(FetchResult{command}, 6); });
    worker.submit(5);
    ASSERT_TRUE(inbox.waitCount(1));
    FetchResult fetch;
    ASSERT_TRUE(worker.take(fetch));
    EXPECT_EQ(fetch.value, 5);
}

} // namespace
} // namespace scope
