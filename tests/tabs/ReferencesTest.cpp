/*
 * Tests the reference set, a fixed number of slots (R1, R2, …) holding stored traces with their
 * scale, zero and sample interval. A reference can be shown at another range, with its samples
 * rescaled to the same volts. It can be written to and read from a file in the recording CSV
 * format, and it serves as a math or XY source under ReferenceDevice. Panel options for references
 * come after a view's channels and skip empty slots.
 */
#include "tabs/References.h"

#include "protocol/MessageCodec.h"
#include "support/ScratchDir.h"
#include "tabs/CompositeDevice.h"

#include <gtest/gtest.h>

namespace scope {
namespace {

using test::ScratchDir;

// A trace at 2.5 µs per point with zero at 180, so the tests can check that both survive storing
// and file round trips.
ChannelModel trace(std::vector<std::int16_t> samples, int mv, std::string name = "CH1") {
    ChannelModel m;
    m.name = std::move(name);
    m.samples = std::move(samples);
    m.millivoltsPerDiv = mv;
    m.sampleIntervalUs = 2.5;
    m.zeroPosition = 180;
    return m;
}

// store returns -1 when there are no samples or no scale. Otherwise it takes the lowest free slot,
// so after removing slot 1 the next store lands there again. Slot names are 1-based, so slot 1 is
// R2, and at() returns null outside 0 to Slots - 1.
TEST(ReferenceSet, FourSlotsFilledInOrderAndFreedByRemoving) {
    ReferenceSet set;
    EXPECT_EQ(set.store(trace({}, 1000), "CH1"), -1) << "nothing to keep";
    EXPECT_EQ(set.store(trace({1, 2}, 0), "CH1"), -1) << "no scale";
    for (int slot = 0; slot < ReferenceSet::Slots; ++slot)
        EXPECT_EQ(set.store(trace({1, 2}, 1000), "CH1"), slot);
    EXPECT_EQ(set.store(trace({1, 2}, 1000), "CH1"), -1) << "R1 … R4 are taken";
    EXPECT_TRUE(set.remove(1));
    EXPECT_FALSE(set.remove(1));
    EXPECT_EQ(set.count(), 3);
    EXPECT_EQ(set.store(trace({7}, 500), "CH2"), 1) << "the freed slot is used again";
    EXPECT_EQ(ReferenceSet::nameOf(1), "R2");
    EXPECT_FALSE(set.at(4));
    EXPECT_FALSE(set.at(-1));
}

TEST(ReferenceSet, AsASourceAtItsOwnScaleAndZero) {
    ReferenceSet set;
    ASSERT_EQ(set.store(trace({-100, 40, 3}, 1000), "CH1"), 0);
    ChannelModel m = set.channelModel(0);
    EXPECT_EQ(m.name, "R1");
    EXPECT_EQ(m.samples, (std::vector<std::int16_t>{-100, 40, 3}));
    EXPECT_EQ(m.zeroPosition, 180) << "kept from the trace";
    EXPECT_EQ(m.millivoltsPerDiv, 1000);
    EXPECT_DOUBLE_EQ(m.sampleIntervalUs, 2.5);

    // Stepping up from 1000 mV/div gives 2000 mV/div, which halves each sample (-100 becomes -50).
    // A zero of 500 is clamped to PlotHeightUnits.
    ASSERT_TRUE(set.stepRange(0, true)); // 2000 mV/div
    ASSERT_TRUE(set.setZero(0, 500));    // clamped to the plot
    m = set.channelModel(0);
    EXPECT_EQ(m.millivoltsPerDiv, 2000);
    EXPECT_EQ(m.samples, (std::vector<std::int16_t>{-50, 20, 2})) << "the same volts, half the height";
    EXPECT_EQ(m.zeroPosition, PlotHeightUnits);
    ASSERT_TRUE(set.stepRange(0, false));
    // Two steps down reach 500 mV/div and double the stored samples: -100 becomes -200.
    ASSERT_TRUE(set.stepRange(0, false)); // 500 mV/div: twice the height, limited to int16
    EXPECT_EQ(set.channelModel(0).samples, (std::vector<std::int16_t>{-200, 80, 6}));

    Reference top;
    top.trace = trace({1}, 500000);
    // A reference already at the last RangeTable entry cannot step up, and put places it straight
    // into slot 3.
    top.rangeIndex = static_cast<int>(RangeTable.size()) - 1;
    ASSERT_TRUE(set.put(3, top));
    EXPECT_FALSE(set.stepRange(3, true)) << "no larger scale";
    EXPECT_TRUE(set.channelModel(2).samples.empty()) << "an empty slot";
}

TEST(ReferenceFile, RoundTripsAsARecording) {
    ScratchDir dir;
    ReferenceSet set;
    std::vector<std::int16_t> samples;
    for (int i = 0; i < 600; ++i)
        samples.push_back(static_cast<std::int16_t>((i % 50) * 3 - 70));
    set.store(trace(samples, 1000, "CH2"), "CH2");
    const std::string path = dir.file("bench.R1.csv");
    std::string error;
    ASSERT_TRUE(writeReferenceFile(path, *set.at(0), &error)) << error;
    const auto back = readReferenceFile(path, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->trace.samples, samples);
    EXPECT_EQ(back->trace.millivoltsPerDiv, 1000);
    EXPECT_DOUBLE_EQ(back->trace.sampleIntervalUs, 2.5);
    EXPECT_EQ(back->source, "CH2");
    // The range index is not stored in the file; it is derived again from the 1000 mV/div scale.
    EXPECT_EQ(back->rangeIndex, rangeIndexForMillivolts(1000));
    // The file is an ordinary recording: the playback reader takes it too.
    PlaybackChannel playback;
    ASSERT_TRUE(readCsv(playback, path, &error)) << error;
    EXPECT_EQ(playback.samples.size(), 600u);
}

TEST(ReferenceFile, LoadsTheFirstScreenOfALongRecordingAndRefusesOtherFiles) {
    ScratchDir dir;
    // 1500 rows at 1 µs per point: the first 600 are at 100 mV and the rest at -100 mV.
    std::string csv = "# 采样: 1.000 us/点\r\n# 档位: CH1=500 mV/div\r\nn,t_us,CH1_mV\r\n";
    for (int i = 0; i < 1500; ++i)
        csv += std::to_string(i) + "," + std::to_string(i) + ".000," + std::to_string(i < 600 ? 100 : -100) +
               "\r\n";
    const std::string path = dir.write("long.csv", csv);
    std::string error;
    const auto r = readReferenceFile(path, &error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(r->trace.samples.size(), 600u);
    // Only the first 600 points are loaded, all from the 100 mV part. 100 mV at 500 mV/div is 0.2
    // division, or 10 units upward, so -10.
    EXPECT_EQ(r->trace.samples.front(), -10); // 100 mV at 500 mV/div, screen units grow downward
    EXPECT_EQ(r->trace.samples.back(), -10);
    EXPECT_EQ(r->rangeIndex, rangeIndexForMillivolts(500));

    // Plain text, a missing file and a folder are each refused, each with a non-empty error.
    for (const auto& bad : {dir.write("text.csv", "hello\n"), dir.file("missing.csv"), dir.path()}) {
        error.clear();
        EXPECT_FALSE(readReferenceFile(bad, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    Reference ref;
    ref.trace = trace({1, 2, 3}, 1000);
    EXPECT_FALSE(writeReferenceFile(dir.file("no-such-folder/r.csv"), ref, &error));
    EXPECT_FALSE(error.empty());
}

// A reference is a source for math and XY like a recording's channel.
TEST(ReferenceSource, MathAndXyUseItAndLoseItWithIt) {
    // The recording is three samples of -20 at 1000 mV/div with a 3-point window. The resolver has
    // no session lookup, so only the recording and references resolve.
    CompositeDevice comp;
    comp.playback = std::make_unique<PlaybackChannel>();
    comp.playback->samples = {-20, -20, -20};
    comp.playback->millivoltsPerDiv = 1000;
    comp.playback->window = 3;
    comp.resolver = [&comp](const SynthSource& s, ChannelModel* out) {
        return resolveSource(s, out, nullptr, comp);
    };
    ASSERT_EQ(comp.references.store(trace({-5, -5, -5}, 2000), "CH1"), 0);

    std::vector<SourceChoice> choices;
    // Only present slots are offered, each under ReferenceDevice with its slot as the channel.
    appendReferenceChoices(choices, comp.references, ReferenceDevice);
    ASSERT_EQ(choices.size(), 1u);
    EXPECT_EQ(choices[0], (SourceChoice{"R1", ReferenceDevice, 0}));

    comp.addMath({MathOp::Subtract, {0, 0}, {ReferenceDevice, 0}}); // recording − R1
    comp.addXy({0, 0}, {ReferenceDevice, 0});
    // -20 at 1000 mV/div is 400 mV; R1's -5 at 2000 mV/div is 200 mV: 200 mV, -10 units.
    const ChannelModel diff = comp.channelModel(1);
    // Index 0 is the recording, 1 the math and 2 the XY trace.
    EXPECT_EQ(diff.samples, (std::vector<std::int16_t>{-10, -10, -10}));
    comp.appendXy(0);
    EXPECT_EQ(comp.xyTraces[0].count, 3);
    // The XY count is 3, the recording window's length, and Y is R1 at its own scale (-5).
    EXPECT_EQ(comp.channelModel(2).ySamples.front(), -5);

    // R1 shown at another scale: math still reads volts.
    comp.references.stepRange(0, false); // 1000 mV/div
    // After the step R1 shows as -10 at 1000 mV/div, still 200 mV, so the difference is unchanged.
    EXPECT_EQ(comp.channelModel(1).samples, (std::vector<std::int16_t>{-10, -10, -10}));

    comp.addMath({MathOp::Add, {0, 0}, {0, 0}});
    comp.references.remove(0);
    // Removing the slot alone does not touch the maths; dropReference then removes the math and
    // the XY trace that read R1. The Add math, which reads only the recording, stays.
    comp.dropReference(0);
    ASSERT_EQ(comp.maths.size(), 1u) << "only what used R1 goes";
    EXPECT_EQ(comp.maths[0].op, MathOp::Add);
    EXPECT_TRUE(comp.xyTraces.empty());
    ChannelModel out;
    EXPECT_FALSE(resolveSource({ReferenceDevice, 0}, &out, nullptr, comp));
}

// The control panel offers the present references after a view's channels as cursor and
// measurement sources; an option and a slot map both ways, around empty slots.
TEST(ReferenceSource, PanelOptionsAfterTheChannelsSkipEmptySlots) {
    // Slots 0 to 2 are filled and then slot 1 is removed, so the present references are R1 in slot
    // 0 and R3 in slot 2.
    ReferenceSet set;
    for (int slot = 0; slot < 3; ++slot)
        ASSERT_EQ(set.store(trace({1, 2}, 1000), "CH1"), slot);
    ASSERT_TRUE(set.remove(1)); // R1 and R3 are left
    EXPECT_EQ(referenceOptionNames(set), (std::vector<std::string>{"R1", "R3"}));
    struct Case {
        int option;
        int channels;
        int slot;
    };
    // With two channels, options 0 and 1 are channels, 2 maps to slot 0, 3 to slot 2, and 4 is
    // past the end. With no channels the references start at option 0, and with four channels at
    // option 4.
    const Case cases[] = {
        {0, 2, -1}, {1, 2, -1}, {2, 2, 0},   {3, 2, 2}, {4, 2, -1}, // two channels, then R1, R3
        {0, 0, 0},  {1, 0, 2},  {-1, 0, -1},                        // no channels (a waiting tab)
        {5, 4, 2},  {6, 4, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(referenceAtOption(set, c.option, c.channels), c.slot)
            << "option " << c.option << " after " << c.channels << " channels";
        if (c.slot >= 0) {
            EXPECT_EQ(optionOfReference(set, c.slot, c.channels), c.option) << "slot " << c.slot;
        }
    }
    // An empty slot, or one outside the set, has no option.
    EXPECT_EQ(optionOfReference(set, 1, 2), -1) << "an empty slot";
    EXPECT_EQ(optionOfReference(set, 7, 2), -1);
    EXPECT_TRUE(referenceOptionNames(ReferenceSet{}).empty());
}

} // namespace
} // namespace scope
