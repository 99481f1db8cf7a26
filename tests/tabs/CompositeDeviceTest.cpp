/*
 * Tests the composite device that holds synthesized channels (math and XY) and an optional loaded
 * recording. It also tests the helpers that list sources, map math operations to panel options and
 * add or remove channels from the selectors. The device reads its inputs only through the resolver
 * callback, keyed by (device, channel); here a map stands in for the tabs' sessions, and device 0
 * means the recording. Channel indexes run in a fixed order: the recording first when loaded, then
 * the maths, then the XY traces. Loading or unloading a recording therefore shifts every cursor,
 * measure and zero index by one.
 */
#include "tabs/CompositeDevice.h"

#include "support/ScratchDir.h"

#include <climits>
#include <gtest/gtest.h>
#include <iterator>
#include <map>

namespace scope {
namespace {

// Builds a source model with the given samples and scale, a fixed 2 µs interval and range index 6,
// so each case only varies samples and mV/div.
ChannelModel channel(std::vector<std::int16_t> samples, int mv, std::string name = "CH1") {
    ChannelModel m;
    m.name = std::move(name);
    m.samples = std::move(samples);
    m.millivoltsPerDiv = mv;
    m.sampleIntervalUs = 2.0;
    m.rangeIndex = 6;
    return m;
}

// Each case is a pair of models passed straight to computeMath. The expected numbers assume 50
// units per division with up as negative: -50 at 1000 mV/div is +1000 mV, 50 at 500 mV/div is -500
// mV, and 1000 - (-500) = 1500 mV is -75 at A's 1000 mV/div. Or and And work on the millivolt
// integers: 5|3 = 7 and 5&3 = 1, while -4 & 3 is 0. The output length follows A.
TEST(ComputeMath, PointByPointInMillivolts) {
    struct Case {
        const char* what;
        MathOp op;
        ChannelModel a, b;
        std::vector<std::int16_t> expected;
    };
    const Case cases[] = {
        {"subtract across scales", MathOp::Subtract, channel({-50}, 1000), channel({50}, 500), {-75}},
        {"B shorter counts as 0",
         MathOp::Subtract,
         channel({-50, -50}, 1000),
         channel({50}, 500),
         {-75, -50}},
        {"sum is limited, not wrapped",
         MathOp::Add,
         channel({-32000}, 1000),
         channel({-32000}, 1000),
         {-32000}},
        {"or of millivolts", MathOp::Or, channel({-5}, 50), channel({-3}, 50), {-7}},
        {"and of millivolts", MathOp::And, channel({-5}, 50), channel({-3}, 50), {-1}},
        {"and of negative millivolts", MathOp::And, channel({4}, 50), channel({-3}, 50), {-0}},
        {"unknown operation", static_cast<MathOp>(9), channel({-5, 7}, 50), channel({-3, 1}, 50), {0, 0}},
        {"B without scale counts as 0", MathOp::Add, channel({-5}, 50), channel({-3}, 0), {-5}},
        {"A without scale gives 0", MathOp::Add, channel({-5}, 0), channel({-3}, 50), {0}},
    };
    for (const auto& c : cases) {
        // The output takes its name from the label argument and its scale and interval from A,
        // whatever B's scale is.
        const auto out = computeMath({c.op, {1, 0}, {1, 1}}, c.a, c.b, "合成1");
        EXPECT_EQ(out.samples, c.expected) << c.what;
        EXPECT_EQ(out.name, "合成1");
        EXPECT_EQ(out.millivoltsPerDiv, c.a.millivoltsPerDiv) << c.what;
        EXPECT_EQ(out.sampleIntervalUs, 2.0);
    }
    // A with no samples gives an empty result even though B has one, because the output is as long
    // as A.
    const auto empty = computeMath({MathOp::Add, {}, {}}, ChannelModel{}, channel({1}, 50), "合成2");
    EXPECT_TRUE(empty.samples.empty());
    EXPECT_EQ(empty.name, "合成2");
}

// Sources keyed by (device, channel), standing in for the tabs' sessions.
struct Sources {
    // Key is (device id, channel index); device 0 is the recording.
    std::map<std::pair<int, int>, ChannelModel> models;
    SourceResolver resolver() {
        // On a hit the whole model is copied into out; on a miss out is left as it was and false
        // is returned.
        return [this](const SynthSource& s, ChannelModel* out) {
            auto it = models.find({s.device, s.channel});
            if (it == models.end())
                return false;
            *out = it->second;
            return true;
        };
    }
};

// Frames of 500 pairs each (X on device 1 channel 0, Y on channel 1) are fed three times, so 1500
// pairs go in. The ring keeps only the last 1024, and the oldest kept is pair 1500 - 1024 = 476.
TEST(CompositeDevice, XyRingKeepsTheLast1024PairsOldestFirst) {
    Sources src;
    CompositeDevice comp;
    comp.resolver = src.resolver();
    comp.addXy({1, 0}, {1, 1});
    std::vector<std::int16_t> xs, ys;
    for (int i = 0; i < 500; ++i) {
        xs.push_back(static_cast<std::int16_t>(i));
        ys.push_back(static_cast<std::int16_t>(-i));
    }
    src.models[{1, 0}] = channel(xs, 1000);
    src.models[{1, 1}] = channel(ys, 200);
    // No XY trace reads from device 2, so nothing is appended.
    comp.appendXy(2); // another device: nothing
    EXPECT_EQ(comp.xyTraces[0].count, 0);
    comp.appendXy(1);
    comp.appendXy(1);
    comp.appendXy(1); // 1500 pairs
    // With no maths and no recording, index 0 is the first XY trace.
    const auto m = comp.channelModel(0);
    EXPECT_EQ(m.name, "XY1");
    // X values go to samples and Y values to ySamples, each keeping its own source's scale; an XY
    // channel reports an interval of 0.
    ASSERT_EQ(m.samples.size(), 1024u);
    ASSERT_EQ(m.ySamples.size(), 1024u);
    EXPECT_EQ(m.recordLength, 1024);
    // Pair 476 of 1500 is the oldest kept: sample 476 % 500 of a frame.
    EXPECT_EQ(m.samples.front(), 476);
    EXPECT_EQ(m.ySamples.front(), -476);
    EXPECT_EQ(m.samples.back(), 499);
    EXPECT_EQ(m.millivoltsPerDiv, 1000);
    EXPECT_EQ(m.yMillivoltsPerDiv, 200);
    EXPECT_EQ(m.sampleIntervalUs, 0);

    comp.setXyOffset(0, 100, 50);
    // There is only one XY trace, so index 1 changes nothing.
    comp.setXyOffset(1, 7, 7); // out of range: ignored
    EXPECT_EQ(comp.channelModel(0).xyOffsetX, 100);
    EXPECT_EQ(comp.channelModel(0).xyOffsetY, 50);
}

// The CSV has three rows at 2 µs per point and 500 mV/div. 500 mV is one division, which is 50
// units, so it loads as -50, 50 and 0.
TEST(CompositeDevice, IndexBookkeepingThroughPlaybackLoadAndUnload) {
    test::ScratchDir dir;
    const std::string csv =
        dir.write("rec.csv", "# 采样: 2.000 us/点\n# 档位: CH2=500 mV/div\nn,t_us,CH2_mV\n"
                             "0,0,500\n1,2,-500\n2,4,0\n");
    Sources src;
    src.models[{1, 0}] = channel({-10, -20}, 1000, "CH1");
    CompositeDevice comp;
    comp.resolver = src.resolver();
    EXPECT_FALSE(comp.holdsSomething());
    // The second math (B) and the XY trace (Y) read the recording, which is device 0, so both go
    // when device 0 is dropped; the first math only reads device 1.
    comp.addMath({MathOp::Subtract, {1, 0}, {1, 0}});
    comp.addMath({MathOp::Add, {1, 0}, {0, 0}});
    comp.addXy({1, 0}, {0, 0});
    EXPECT_EQ(comp.channelCount(), 3);
    // Only the maths count as measurable; the XY trace does not.
    EXPECT_EQ(comp.measurableCount(), 2);
    EXPECT_TRUE(comp.isXyIndex(2));
    EXPECT_FALSE(comp.isXyIndex(1));
    EXPECT_EQ(comp.channelName(0), "合成1");
    EXPECT_EQ(comp.channelName(2), "XY1");
    // An index past the last channel gives an empty name rather than failing.
    EXPECT_EQ(comp.channelName(3), "");
    // A math channel's zero is -1 until one is set.
    EXPECT_EQ(comp.zeroPositionOf(0), -1);
    comp.setZeroPosition(1, 120);
    // mathZero has one entry per math, so a zero for an XY index is dropped.
    comp.setZeroPosition(2, 50); // XY: ignored
    EXPECT_EQ(comp.mathZero, (std::vector<int>{-1, 120}));

    // These indexes are set before the load so the shift can be checked: the recording takes index
    // 0 and pushes everything else up by one.
    comp.cursorChannel = 1;
    comp.measureChannel = 0;
    std::string error;
    ASSERT_TRUE(comp.loadPlayback(csv, &error)) << error;
    EXPECT_EQ(comp.channelCount(), 4);
    EXPECT_EQ(comp.channelName(0), "CH2");
    EXPECT_EQ(comp.channelName(1), "合成1");
    EXPECT_EQ(comp.playbackLabel(), "rec.csv");
    EXPECT_EQ(comp.cursorChannel, 2);
    EXPECT_EQ(comp.measureChannel, 1);
    // The zero set for math 1 now lives at index 2.
    EXPECT_EQ(comp.zeroPositionOf(2), 120);
    EXPECT_EQ(comp.rangeIndexOf(0), 5); // 500 mV/div
    EXPECT_DOUBLE_EQ(comp.sampleIntervalOf(0), 2.0);
    // 3 points × 2 µs spread over 12 divisions gives 0.5 µs per division; the XY index at 3 gives
    // 0.
    EXPECT_DOUBLE_EQ(comp.divisionTimeUs(0), 3 * 2.0 / 12);
    EXPECT_EQ(comp.divisionTimeUs(3), 0);
    const auto pb = comp.channelModel(0);
    EXPECT_EQ(pb.samples, (std::vector<std::int16_t>{-50, 50, 0}));

    // A second load replaces the recording in place.
    ASSERT_TRUE(comp.loadPlayback(csv, &error));
    EXPECT_EQ(comp.cursorChannel, 2);
    // A failed load reports its text through error and keeps the recording already loaded.
    EXPECT_FALSE(comp.loadPlayback(dir.file("missing.csv"), &error));
    EXPECT_EQ(error, "打不开这个文件");
    EXPECT_TRUE(comp.playback);

    // Index 3 is the XY trace and index 1 is the first math, both counted with the recording at 0.
    // The expected values afterwards are each one less, and the playback zero goes back to -1.
    comp.measureChannel = 3;
    comp.cursorChannel = 1;
    comp.playbackZero = 77;
    comp.unloadPlayback();
    comp.dropDevice(0);
    EXPECT_EQ(comp.measureChannel, 2);
    EXPECT_EQ(comp.cursorChannel, 0);
    EXPECT_EQ(comp.playbackZero, -1);
    // Everything that used the recording is gone; the rest keeps its order.
    EXPECT_EQ(comp.maths.size(), 1u);
    EXPECT_EQ(comp.maths[0].op, MathOp::Subtract);
    EXPECT_EQ(comp.mathZero, (std::vector<int>{-1}));
    EXPECT_TRUE(comp.xyTraces.empty());
    EXPECT_EQ(comp.channelCount(), 1);
}

// Without a recording or resolver, a math channel still has its name but no samples. rangeIndexOf
// falls back to 6, levels are invalid, and an index with no channel gives an empty model.
TEST(CompositeDevice, UnresolvableSourcesGiveEmptyChannels) {
    CompositeDevice comp;
    comp.addMath({MathOp::Add, {0, 0}, {0, 0}}); // no recording, no resolver
    EXPECT_TRUE(comp.channelModel(0).samples.empty());
    EXPECT_EQ(comp.channelModel(0).name, "合成1");
    Sources src;
    comp.resolver = src.resolver();
    EXPECT_TRUE(comp.channelModel(0).samples.empty());
    EXPECT_EQ(comp.rangeIndexOf(0), 6);
    EXPECT_FALSE(comp.levelsOf(0).valid);
    EXPECT_EQ(comp.channelModel(5).samples.size(), 0u);

    // resolveSource: device 0 needs a recording, a tab needs a session with that channel.
    ChannelModel out;
    out.name = "untouched";
    // No tab has a session, so neither device 0 without a recording nor tab 4 resolves, and out is
    // not written either time.
    auto noSession = [](int) { return std::shared_ptr<DeviceSession>(); };
    EXPECT_FALSE(resolveSource({0, 0}, &out, noSession, comp));
    EXPECT_FALSE(resolveSource({4, 0}, &out, noSession, comp));
    EXPECT_EQ(out.name, "untouched");
}

// dropDevice(1) removes the first math (A on device 1) and the third (B on device 1), and mathZero
// loses their entries, leaving 20. dropDevice(2) removes the XY trace whose X is on device 2, and
// xSources and ySources shrink in step with xyTraces.
TEST(CompositeDevice, DropDeviceRemovesEverythingThatUsedIt) {
    CompositeDevice comp;
    comp.addMath({MathOp::Add, {1, 0}, {2, 0}});
    comp.addMath({MathOp::Add, {3, 0}, {3, 1}});
    comp.addMath({MathOp::Or, {3, 0}, {1, 1}});
    comp.addXy({2, 0}, {3, 0});
    comp.addXy({3, 0}, {3, 1});
    comp.mathZero = {10, 20, 30};
    comp.dropDevice(1);
    ASSERT_EQ(comp.maths.size(), 1u);
    EXPECT_EQ(comp.maths[0].a.device, 3);
    EXPECT_EQ(comp.mathZero, (std::vector<int>{20}));
    comp.dropDevice(2);
    ASSERT_EQ(comp.xyTraces.size(), 1u);
    EXPECT_EQ(comp.xSources[0], (SynthSource{3, 0}));
    EXPECT_EQ(comp.ySources.size(), 1u);
}

// The recording is 3000 samples of value i % 1000, showing a 1100-sample window from offset 100,
// so samples 100 to 1199 are visible. The resolver only resolves device 0 and references, because
// it has no session lookup.
TEST(CompositeDevice, ReloadFromPlaybackHoldsTheVisibleWindow) {
    CompositeDevice comp;
    comp.playback = std::make_unique<PlaybackChannel>();
    for (int i = 0; i < 3000; ++i)
        comp.playback->samples.push_back(static_cast<std::int16_t>(i % 1000));
    comp.playback->millivoltsPerDiv = 1000;
    comp.playback->window = 1100;
    comp.playback->offset = 100;
    comp.resolver = [&comp](const SynthSource& s, ChannelModel* out) {
        return resolveSource(s, out, nullptr, comp);
    };
    comp.addXy({0, 0}, {0, 0});
    comp.appendXy(0);
    // The first append already fills the ring, since the 1100-point window exceeds 1024.
    EXPECT_EQ(comp.xyTraces[0].count, 1024);
    // The refill is taken from the visible window's last 1024 samples, positions 176 to 1199,
    // which hold values 176 and 199 at the ends. Index 1 is the XY trace because the recording is
    // index 0.
    comp.reloadXyFromPlayback();
    const auto m = comp.channelModel(1);
    ASSERT_EQ(m.samples.size(), 1024u);
    EXPECT_EQ(m.samples.front(), (100 + 1100 - 1024) % 1000); // the last 1024 of the window
    EXPECT_EQ(m.samples.back(), (100 + 1100 - 1) % 1000);
}

// Only tabs whose flag is set (A and C) contribute. Each channel is labelled with the tab's name
// and the channel's name, joined by a middle dot, under (tab id, channel index). The recording's
// channel comes last as device 0.
TEST(SourceChoices, TabsWithSessionsThenTheRecording) {
    const std::vector<SourceTab> tabs = {
        {1, "Scope A", true, {"CH1", "CH2"}},
        {2, "Scope B", false, {"CH1"}},
        {3, "Scope C", true, {"CH1"}},
    };
    const auto choices = sourceChoices(tabs, "rec.csv", "CH1");
    EXPECT_EQ(
        choices,
        (std::vector<SourceChoice>{
            {"Scope A·CH1", 1, 0}, {"Scope A·CH2", 1, 1}, {"Scope C·CH1", 3, 0}, {"rec.csv·CH1", 0, 0}}));
    // With no tabs and an empty recording label the list is empty: no recording entry is added.
    EXPECT_TRUE(sourceChoices({}, "", "").empty());
}

TEST(MathOp, PanelOptionsAndLabels) {
    // The control panel's option order, and the labels the panel and the channel list show.
    const struct {
        MathOp op;
        int index;
        const char* label;
    } rows[] = {
        {MathOp::Or, 0, "U"}, {MathOp::Subtract, 1, "\u2212"}, {MathOp::Add, 2, "+"}, {MathOp::And, 3, "I"}};
    // MathOps holds exactly the four operations listed in rows, in panel order.
    ASSERT_EQ(std::size(MathOps), std::size(rows));
    for (const auto& r : rows) {
        EXPECT_EQ(mathOpIndex(r.op), r.index) << r.label;
        EXPECT_EQ(mathOpAt(r.index), r.op) << r.label;
        EXPECT_EQ(mathOpLabel(r.op), r.label);
    }
    // Indexes outside the list clamp to its ends, as the selector always did.
    const std::pair<int, MathOp> clamped[] = {
        {-1, MathOp::Or}, {INT_MIN, MathOp::Or}, {4, MathOp::And}, {9, MathOp::And}, {INT_MAX, MathOp::And}};
    for (const auto& [index, op] : clamped)
        EXPECT_EQ(mathOpAt(index), op) << index;
}

// The selectors start on Subtract. With only one source choice, neither a math nor an XY channel
// can be added.
TEST(SynthSelectors, AddAndRemoveRules) {
    CompositeDevice comp;
    SynthSelectors sel;
    EXPECT_EQ(sel.mathOp, MathOp::Subtract);
    const std::vector<SourceChoice> one = {{"A·CH1", 1, 0}};
    EXPECT_FALSE(sel.addMath(comp, one));
    EXPECT_FALSE(sel.addXy(comp, one));
    EXPECT_FALSE(comp.holdsSomething());

    const std::vector<SourceChoice> three = {{"A·CH1", 1, 0}, {"A·CH2", 1, 1}, {"B·CH1", 2, 0}};
    // Index 7 is clamped to choice 2 (B·CH1, device 2) for A, while B stays on choice 0, giving
    // {2,0} and {1,0}. setOp(9) clamps to the last operation, And.
    sel.mathA = 7; // clamped to the last choice
    sel.setOp(9);
    EXPECT_EQ(sel.mathOp, MathOp::And);
    ASSERT_TRUE(sel.addMath(comp, three));
    EXPECT_EQ(comp.maths[0], (MathChannel{MathOp::And, {2, 0}, {1, 0}}));
    sel.xyX = 1;
    ASSERT_TRUE(sel.addXy(comp, three));
    EXPECT_EQ(comp.xSources[0], (SynthSource{1, 1}));
    EXPECT_EQ(mathOpLabel(MathOp::Subtract), "\u2212");

    // Without a recording, index 0 is the math and index 1 the XY trace; 5 names no channel.
    EXPECT_FALSE(removeSynthChannel(comp, 5));
    EXPECT_TRUE(removeSynthChannel(comp, 1)); // the XY channel
    EXPECT_TRUE(comp.xyTraces.empty());
    comp.playback = std::make_unique<PlaybackChannel>();
    // With a recording loaded, index 0 is the recording, which this call refuses, and the math
    // moves to index 1.
    EXPECT_FALSE(removeSynthChannel(comp, 0)); // the recording is unloaded, not removed
    EXPECT_TRUE(removeSynthChannel(comp, 1));  // math index 1 - the recording's 1
    EXPECT_TRUE(comp.maths.empty());
}

} // namespace
} // namespace scope
