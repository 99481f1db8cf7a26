// The background loader of recordings: a read that waits at a gate stands for a slow disk.
#include "record/PlaybackLoader.h"

#include "support/ScratchDir.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace scope {
namespace {

using namespace std::chrono_literals;

struct LoaderFixture : ::testing::Test {
    test::ScratchDir dir;
    std::mutex mutex;
    std::condition_variable cv;
    bool gateOpen = false;
    int started = 0, ended = 0, announced = 0;
    PlaybackLoader loader{[this](PlaybackChannel& target, const std::string& path, std::string* error) {
        std::unique_lock lock(mutex);
        ++started;
        cv.notify_all();
        cv.wait(lock, [&] { return gateOpen; });
        lock.unlock();
        const bool ok = readCsv(target, path, error);
        lock.lock();
        ++ended;
        cv.notify_all();
        return ok;
    }};

    void SetUp() override {
        loader.start([this] {
            std::lock_guard lock(mutex);
            ++announced;
            cv.notify_all();
        });
    }
    std::string recording(const std::string& name, int points) {
        std::string text = "# 1 us/\n# 1000 mV/div\nn,t_us,CH1_mV\n";
        for (int i = 0; i < points; ++i)
            text += std::to_string(i) + "," + std::to_string(i) + ",100\n";
        return dir.write(name, text);
    }
    bool waitFor(const int& counter, int n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 10s, [&] { return counter >= n; });
    }
    void open() {
        std::lock_guard lock(mutex);
        gateOpen = true;
        cv.notify_all();
    }
    int count(const int& counter) {
        std::lock_guard lock(mutex);
        return counter;
    }
};

TEST_F(LoaderFixture, ResultOfTheLatestLoadOnly) {
    const std::string a = recording("a.csv", 700), b = recording("b.csv", 900);
    loader.load(a);
    ASSERT_TRUE(waitFor(started, 1));
    EXPECT_TRUE(loader.busy());
    loader.load(b); // while a is still being read
    open();
    ASSERT_TRUE(waitFor(announced, 1));
    ASSERT_TRUE(waitFor(ended, 2));
    PlaybackLoader::Result result;
    ASSERT_TRUE(loader.take(result));
    EXPECT_EQ(result.path, b);
    ASSERT_NE(result.channel, nullptr);
    EXPECT_EQ(result.channel->samples.size(), 900u);
    EXPECT_FALSE(loader.busy());
    EXPECT_EQ(count(announced), 1); // a's result was never announced
}

TEST_F(LoaderFixture, CancelledReadEndsUnseenAndALaterLoadStillWorks) {
    const std::string a = recording("a.csv", 700), b = recording("b.csv", 900);
    loader.load(a);
    ASSERT_TRUE(waitFor(started, 1));
    loader.cancel();
    EXPECT_FALSE(loader.busy());
    open();
    ASSERT_TRUE(waitFor(ended, 1));
    PlaybackLoader::Result result;
    EXPECT_FALSE(loader.take(result));
    // A later load is announced: had the cancelled one been, it would have come first.
    loader.load(b);
    ASSERT_TRUE(waitFor(announced, 1));
    ASSERT_TRUE(loader.take(result));
    EXPECT_EQ(result.path, b);
    EXPECT_EQ(count(announced), 1);
}

TEST_F(LoaderFixture, FailedReadCarriesTheReadersText) {
    open();
    const std::string bad = dir.write("bad.csv", "not a recording\n");
    for (const std::string& path : {bad, dir.file("missing.csv")}) {
        SCOPED_TRACE(path);
        const int before = count(announced);
        loader.load(path);
        ASSERT_TRUE(waitFor(announced, before + 1));
        PlaybackLoader::Result result;
        ASSERT_TRUE(loader.take(result));
        EXPECT_EQ(result.channel, nullptr);
        EXPECT_FALSE(result.error.empty());
    }
}

} // namespace
} // namespace scope
