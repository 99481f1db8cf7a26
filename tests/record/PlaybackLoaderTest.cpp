// The background loader of recordings: a read that waits at a gate stands for a slow disk.
#include "record/PlaybackLoader.h"

#include "support/GatedRead.h"
#include "support/ScratchDir.h"

#include <gtest/gtest.h>
#include <mutex>

namespace scope {
namespace {

using namespace std::chrono_literals;

struct LoaderFixture : ::testing::Test, test::GatedRead {
    test::ScratchDir dir;
    int announced = 0; // guarded by the gate's mutex
    PlaybackLoader loader{function()};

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
};

TEST_F(LoaderFixture, ResultOfTheLatestLoadOnly) {
    const std::string a = recording("a.csv", 700), b = recording("b.csv", 900);
    loader.load(a);
    ASSERT_TRUE(waitFor(started, 1));
    EXPECT_TRUE(loader.busy());
    loader.load(b); // while a is still being read
    release();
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
    release();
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
    release();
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
