/*
 * Checks two things: the rounding of millivolt and screen-unit conversions, and reused channel
 * models. A reused model vector, filled frame by frame with assignChannelModels, must match a
 * fresh toChannelModels conversion every time, even after display fields on it were overwritten
 * between frames.
 */
#include "model/ChannelModel.h"

#include <gtest/gtest.h>

using namespace scope;

TEST(ChannelModel, MillivoltConversionsRoundHalfAway) {
    // Each row is a screen value, a millivolts-per-division scale and the expected millivolts. The
    // rows fit 50 screen units per division with the sign flipped. For example, -50 at 1000 mV/div
    // gives 1000 mV, and 1 at 25 mV/div is -0.5, which rounds away from zero to -1. A zero scale
    // gives 0 rather than dividing.
    struct Row {
        int value, mvPerDiv, mv;
    } rows[] = {{-50, 1000, 1000}, {50, 1000, -1000}, {1, 25, -1}, {-1, 25, 1}, {3, 10, -1}, {7, 0, 0}};
    for (const auto& r : rows)
        EXPECT_EQ(screenToMillivolts(r.value, r.mvPerDiv), r.mv) << r.value << "@" << r.mvPerDiv;
    EXPECT_EQ(screenToMillivolts(-50, 1000), 1000);
    // 1500 mV at 1000 mV/div is 1.5 divisions, times 50 units and negated: -75.
    EXPECT_EQ(millivoltsToScreen(1500, 1000), -75);
    EXPECT_EQ(millivoltsToScreen(-10, 1000), 1); // 0.5 rounds away from zero
    EXPECT_EQ(millivoltsToScreen(10, 0), 0);
}

namespace {

// Every field is derived from the range, so channels built with different ranges differ in all
// scale fields, and a stale value left in a reused model cannot match by chance.
ChannelFrame frameOf(const std::string& name, int range, std::vector<std::int16_t> samples) {
    ChannelFrame f;
    f.name = name;
    f.recordLength = static_cast<int>(samples.size());
    f.rangeIndex = range;
    f.sampleIntervalUs = 0.25 * range;
    f.millivoltsPerDiv = 100 * range;
    f.samples = std::move(samples);
    f.sampleScale = 1.5;
    f.zeroCode = 128 + range;
    return f;
}

// Compares field by field, including the display fields (color, visibility, zero position, XY
// data) that the test overwrites between frames, so any value carried over into the next frame
// fails here.
void expectSameModels(const std::vector<ChannelModel>& got, const std::vector<ChannelModel>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        const ChannelModel& g = got[i];
        const ChannelModel& w = want[i];
        EXPECT_EQ(g.name, w.name) << i;
        EXPECT_EQ(g.color, w.color) << i;
        EXPECT_EQ(g.visible, w.visible) << i;
        EXPECT_EQ(g.recordLength, w.recordLength) << i;
        EXPECT_EQ(g.zeroPosition, w.zeroPosition) << i;
        EXPECT_EQ(g.rangeIndex, w.rangeIndex) << i;
        EXPECT_EQ(g.sampleIntervalUs, w.sampleIntervalUs) << i;
        EXPECT_EQ(g.millivoltsPerDiv, w.millivoltsPerDiv) << i;
        EXPECT_EQ(g.samples, w.samples) << i;
        EXPECT_EQ(g.ySamples, w.ySamples) << i;
        EXPECT_EQ(g.yMillivoltsPerDiv, w.yMillivoltsPerDiv) << i;
        EXPECT_EQ(g.xyOffsetX, w.xyOffsetX) << i;
        EXPECT_EQ(g.xyOffsetY, w.xyOffsetY) << i;
        EXPECT_EQ(g.sampleScale, w.sampleScale) << i;
        EXPECT_EQ(g.zeroCode, w.zeroCode) << i;
    }
}

} // namespace

// Models reused from an earlier frame (other channel count, longer samples, display settings
// changed by whoever looked at them) come out exactly as freshly converted ones.
TEST(ChannelModel, ReusedModelsEqualFreshOnes) {
    // The frames vary channel count up and down, sample lengths up and down, and name length. They
    // also include an empty frame and a channel with no samples, so reuse must both grow and
    // shrink the vector and its contents.
    const std::vector<std::vector<ChannelFrame>> frames = {
        {frameOf("CH1", 3, {1, 2, 3, 4, 5}), frameOf("CH2", 5, {-7, 8}), frameOf("CH3", 2, {9})},
        {frameOf("CH1", 4, {10, 20}), frameOf("CH2", 6, {30, 40, 50, 60, 70, 80})},
        {},
        {frameOf("A much longer channel name than before", 7, {})},
        {frameOf("CH1", 1, {-1, -2, -3}), frameOf("CH2", 2, {4})},
    };
    // Starts empty, so the first frame checks growth from nothing.
    std::vector<ChannelModel> reused;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        assignChannelModels(reused, frames[k]);
        expectSameModels(reused, toChannelModels(frames[k]));
        // What a later reader may have changed on its copy; the next frame must not keep it.
        for (ChannelModel& m : reused) {
            m.color = 0x12345678u;
            m.visible = false;
            m.zeroPosition = 77;
            m.ySamples = {1, 2, 3};
            m.yMillivoltsPerDiv = 5;
            m.xyOffsetX = 3;
            m.xyOffsetY = 4;
        }
    }
    // Positive control: the changed fields do differ from a fresh conversion.
    ASSERT_FALSE(reused.empty());
    EXPECT_NE(reused[0].color, toChannelModels(frames.back())[0].color);
}
