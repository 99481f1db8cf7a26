#include "interop/CompositeExport.h"

#include <gtest/gtest.h>

namespace scope::interop {
namespace {

// A composite with a 5000-point recording (1000 mV/div, 2 us) whose shown window is 3000 points
// from 1000 on, a math channel doubling it, and an XY channel of it.
struct CompositeFixture : ::testing::Test {
    CompositeDevice c;
    void SetUp() override {
        auto p = std::make_unique<PlaybackChannel>();
        p->fileName = "ramp.csv";
        p->columnName = "CH1";
        p->intervalUs = 2;
        p->millivoltsPerDiv = 1000;
        for (int i = 0; i < 5000; ++i)
            p->samples.push_back(static_cast<std::int16_t>(i % 200 - 100));
        p->window = 3000;
        p->offset = 1000;
        c.playback = std::move(p);
        c.resolver = [this](const SynthSource& s, ChannelModel* out) {
            if (s.device != 0)
                return false;
            *out = c.playback->toChannelModel();
            return true;
        };
        c.addMath({MathOp::Add, {0, 0}, {0, 0}});
        c.addXy({0, 0}, {0, 0});
    }
};

TEST_F(CompositeFixture, TheRecordingExportsWhole) {
    SignalSet set;
    ASSERT_TRUE(compositeSignals(c, 0, set));
    EXPECT_EQ(set.intervalUs, 2);
    ASSERT_EQ(set.channels.size(), 1u);
    EXPECT_EQ(set.channels[0].name, "CH1");
    ASSERT_EQ(set.channels[0].volts.size(), 5000u);
    // Screen units are 50 a division, positive downward: -100 units at 1 V/div is +2 V.
    EXPECT_FLOAT_EQ(set.channels[0].volts[0], 2.0f);
}

// The math channel's view: every point of the recording's shown window, not the plot's summary.
TEST_F(CompositeFixture, AMathChannelExportsItsViewAtFullResolution) {
    ASSERT_LT(c.channelModel(1).samples.size(), 3000u); // what the plot draws
    SignalSet set;
    ASSERT_TRUE(compositeSignals(c, 1, set));
    EXPECT_EQ(set.intervalUs, 2);
    ASSERT_EQ(set.channels.size(), 1u);
    EXPECT_EQ(set.channels[0].name, "合成1");
    ASSERT_EQ(set.channels[0].volts.size(), 3000u);
    for (std::size_t i : {0u, 57u, 2999u}) {
        const int unit = static_cast<int>((1000 + i) % 200) - 100;
        EXPECT_FLOAT_EQ(set.channels[0].volts[i], -2.0f * unit / 50.0f) << i;
    }
}

// "导出窗口": the recording's shown window alone, every point of it, wherever the window sits.
TEST_F(CompositeFixture, TheShownWindowExportsAloneAtFullResolution) {
    const struct {
        int offset, window;
        std::size_t expected;
    } rows[] = {{1000, 3000, 3000}, {0, 600, 600}, {4400, 600, 600}, {0, 5000, 5000}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.offset);
        c.playback->offset = row.offset;
        c.playback->window = row.window;
        SignalSet set;
        ASSERT_TRUE(shownWindowSignals(c, set));
        EXPECT_EQ(set.intervalUs, 2);
        ASSERT_EQ(set.channels.size(), 1u);
        EXPECT_EQ(set.channels[0].name, "CH1");
        ASSERT_EQ(set.channels[0].volts.size(), row.expected);
        for (std::size_t i : {std::size_t{0}, std::size_t{57}, row.expected - 1}) {
            const int unit = static_cast<int>((static_cast<std::size_t>(row.offset) + i) % 200) - 100;
            EXPECT_FLOAT_EQ(set.channels[0].volts[i], -unit / 50.0f) << i; // 1 V/div
        }
    }
    c.playback.reset();
    SignalSet set;
    EXPECT_FALSE(shownWindowSignals(c, set));
    EXPECT_TRUE(set.channels.empty());
}

TEST_F(CompositeFixture, XyChannelsAndOtherIndexesExportNothing) {
    SignalSet set;
    EXPECT_FALSE(compositeSignals(c, 2, set)); // the XY channel
    EXPECT_FALSE(compositeSignals(c, 3, set));
    EXPECT_FALSE(compositeSignals(c, -1, set));
}

} // namespace
} // namespace scope::interop
