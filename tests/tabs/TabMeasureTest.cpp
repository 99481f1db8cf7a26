/*
 * Tests the measurement path of device tabs and of the composite view. upkeepMeters keeps one
 * meter per channel, and measureTabFrame runs each frame through the meters, the statistics and
 * the limit check, then reports whether the measurement bar must be rebuilt. measureCompositeFrame
 * does the same for the playback channel, and buildMeasureCards turns the results and the stored
 * cursor cards into the bar's cards. MeasureCaches carries the last shown values between calls, so
 * repeating a call with the same input reports no change. squareChannel builds the input every
 * test measures.
 */
#include "tabs/TabMeasure.h"

#include <gtest/gtest.h>

namespace scope {
namespace {

// Builds 600 samples alternating between -100 and 100 every halfPeriod samples, so the default of
// 10 gives a 20-sample period. At a 1.0 sample interval the tests expect 50 kHz and 50.00 % duty,
// and a peak-to-peak of 4 × mv, that is 4000 at 1000 mV per division.
ChannelModel squareChannel(int mv, int halfPeriod = 10) {
    ChannelModel m;
    m.name = "CH1";
    m.millivoltsPerDiv = mv;
    for (int i = 0; i < 600; ++i)
        m.samples.push_back(static_cast<std::int16_t>((i / halfPeriod) % 2 == 0 ? -100 : 100));
    return m;
}

// Two scales size the meters to two, and the out-of-range measureChannel of 4 is clamped to 1. A
// call with reset false keeps meter 1's high even though its scale moved. The resetting call then
// clears only meter 1, whose scale went from 500 to 200, and leaves meter 0's high at 50.
TEST(MeterUpkeep, ResizesAndResetsMetersWhoseScaleMoved) {
    DeviceTabState tab;
    tab.measureChannel = 4;
    upkeepMeters(tab, {1000, 500}, true);
    EXPECT_EQ(tab.meters.size(), 2u);
    EXPECT_EQ(tab.meterScales, (std::vector<int>{1000, 500}));
    EXPECT_EQ(tab.measureChannel, 1);

    tab.meters[0].high = 50;
    tab.meters[1].high = 60;
    upkeepMeters(tab, {1000, 200}, false); // a frame: no reset
    EXPECT_EQ(tab.meters[1].high, 60);
    upkeepMeters(tab, {1000, 200}, true); // settings changed: channel 1 only
    EXPECT_EQ(tab.meters[0].high, 50);
    EXPECT_EQ(tab.meters[1].high, 0);
    EXPECT_EQ(tab.meterScales[1], 200);
}

// rebuildCards is true only when the cached key of shown values changes. The first frame of tab 3
// rebuilds, the same frame again does not, and the same values under tab id 4 do, because the id
// is part of the key.
TEST(MeasureTabFrame, BarIsRebuiltOnlyWhenAShownValueChanges) {
    DeviceTabState tab;
    tab.measureVpp = true;
    MeasureCaches caches;
    const std::vector<ChannelModel> snap = {squareChannel(1000)};
    auto out = measureTabFrame(tab, 3, true, snap, 1.0, caches);
    EXPECT_TRUE(out.rebuildCards);
    EXPECT_TRUE(tab.lastStats.valid);
    EXPECT_DOUBLE_EQ(tab.lastStats.peakToPeak, 4000);
    EXPECT_EQ(caches.tabLevels, (LevelKey{3, true, 40000, 0}));
    EXPECT_FALSE(measureTabFrame(tab, 3, true, snap, 1.0, caches).rebuildCards);
    // Another tab with the same values is a different key.
    EXPECT_TRUE(measureTabFrame(tab, 4, true, snap, 1.0, caches).rebuildCards);
    // Not active: the meters still run, the bar is left alone.
    EXPECT_FALSE(measureTabFrame(tab, 3, false, snap, 1.0, caches).rebuildCards);

    // Switching from peak-to-peak to frequency leaves lastStats invalid, since nothing asks for
    // statistics any more. The meter output becomes valid, and its 5000 and 50000 match the 50.00
    // % and 50.00 kHz the cards show in the next test.
    tab.measureFrequency = true;
    tab.measureVpp = false;
    out = measureTabFrame(tab, 3, true, snap, 1.0, caches);
    EXPECT_TRUE(out.rebuildCards); // the meter has an output now
    EXPECT_FALSE(tab.lastStats.valid);
    EXPECT_TRUE(caches.tabMeter.valid);
    EXPECT_EQ(caches.tabMeter.duty100, 5000);
    EXPECT_EQ(caches.tabMeter.frequency, 50000);
}

// The shown tab's limit channel is checked against the limits with every frame; the exceeded
// flags follow the frames, the tally counts what was taken and notices frames out of order.
TEST(MeasureTabFrame, LimitFlagsFollowEveryFrameOfTheShownTab) {
    // One frame of the sequence: the limit switches and channel to set, the frame's scale and
    // sequence number, then the expected flags, change report and tally counts.
    struct Step {
        const char* what;
        bool active;
        bool upperOn, lowerOn;
        int limitChannel;
        int mvPerDiv; // the frame is a square wave of +-2 divisions at this scale
        long long sequence;
        bool upperExceeded, lowerExceeded, changed;
        long long limitChecked, outOfOrder;
    };
    // Upper 1000 mV is exceeded by a frame reaching 2000 mV, but not by one reaching exactly 1000
    // mV at 500 mV per division. limitChecked grows only for frames actually checked, and not when
    // the tab is hidden, the channel is missing or both limits are off. outOfOrder counts 5 after
    // 7, but not 5 after 5 nor 1 after 5. lastSequence always follows the latest frame.
    const Step steps[] = {
        {"limits off: nothing checked", true, false, false, 0, 1000, 1, false, false, false, 0, 0},
        {"upper on at 1000 mV, the frame reaches 2000 mV", true, true, false, 0, 1000, 2, true, false, true,
         1, 0},
        {"the same again: no change", true, true, false, 0, 1000, 3, true, false, false, 2, 0},
        {"a frame reaching exactly 1000 mV is inside", true, true, false, 0, 500, 4, false, false, true, 3,
         0},
        {"a hidden tab is not checked, its flags stay", false, true, false, 0, 1000, 5, false, false, false,
         3, 0},
        {"no such limit channel: not checked", true, true, false, 1, 1000, 6, false, false, false, 3, 0},
        {"lower on at -1500 mV as well: both exceeded", true, true, true, 0, 1000, 7, true, true, true, 4, 0},
        {"an earlier frame number: out of order", true, true, true, 0, 1000, 5, true, true, false, 5, 1},
        {"the same number again (a frame handed on again)", true, true, true, 0, 1000, 5, true, true, false,
         6, 1},
        {"a count that starts again at 1 (a reconnect)", true, true, true, 0, 1000, 1, true, true, false, 7,
         1},
        {"both off while exceeded: cleared without a check", true, false, false, 0, 1000, 2, false, false,
         true, 7, 1},
    };
    DeviceTabState tab;
    // Upper 1000 mV and lower -1500 mV, both off and not exceeded at the start; the loop turns
    // them on and off per row.
    tab.limit = {false, false, 1000, -1500, false, false};
    MeasureCaches caches;
    // measured counts every call, including hidden tabs and unchecked frames, so the tally must
    // equal the row number.
    long long measured = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        tab.limit.upperOn = s.upperOn;
        tab.limit.lowerOn = s.lowerOn;
        tab.limitChannel = s.limitChannel;
        const auto out =
            measureTabFrame(tab, 1, s.active, {squareChannel(s.mvPerDiv)}, 1.0, caches, s.sequence);
        EXPECT_EQ(tab.limit.upperExceeded, s.upperExceeded);
        EXPECT_EQ(tab.limit.lowerExceeded, s.lowerExceeded);
        EXPECT_EQ(out.limitsChanged, s.changed);
        EXPECT_EQ(tab.tally.limitChecked, s.limitChecked);
        EXPECT_EQ(tab.tally.outOfOrder, s.outOfOrder);
        EXPECT_EQ(tab.tally.measured, ++measured);
        EXPECT_EQ(tab.tally.lastSequence, s.sequence);
    }
}

// Cursor cards come first, then per channel duty, frequency, peak-to-peak and average. The
// frequency switch alone yields both the duty and the frequency card. The average is 0.0 mV
// because the square wave is symmetric about zero.
TEST(BuildMeasureCards, TabCardsInOrder) {
    DeviceTabState tab;
    tab.measureFrequency = tab.measureVpp = tab.measureAverage = true;
    MeasureCaches caches;
    measureTabFrame(tab, 1, true, {squareChannel(1000)}, 1.0, caches);
    CursorCardStore cursor;
    // These cursor cards are stored for view id 1, the tab measured here.
    cursor.store({{"光标A", {"--"}, CursorAColor, false}}, 1);
    CompositeDevice comp;
    const auto content = buildMeasureCards(cursor, comp, 1, {&tab, {"CH1"}}, false, "");
    std::vector<std::string> titles;
    for (const auto& c : content.cards)
        titles.push_back(c.title + "=" + c.lines.at(0));
    EXPECT_EQ(titles, (std::vector<std::string>{"光标A=--", "CH1 占空比=50.00 %", "CH1 频率=50.00 kHz",
                                                "CH1 峰峰值=4.00 V", "CH1 平均值=0.0 mV"}));
    EXPECT_TRUE(content.active);
    EXPECT_FALSE(content.recording);
    EXPECT_TRUE(content.playbackPosition.empty());

    // Cursor cards of another view are dropped; a full-page panel hides the cards.
    const auto other = buildMeasureCards(cursor, comp, 2, {&tab, {"CH1"}}, true, "shot.png");
    EXPECT_TRUE(cursor.cards.empty());
    EXPECT_FALSE(other.active);
    EXPECT_TRUE(other.cards.empty());
    EXPECT_EQ(other.notice, "shot.png");
}

// Before any frame the frequency meter has no output, yet both its duty and frequency cards are
// still built. They show "--" and keep the measurement colour.
TEST(BuildMeasureCards, MeterWithoutOutputShowsDashes) {
    DeviceTabState tab;
    tab.measureFrequency = true;
    upkeepMeters(tab, {1000}, false);
    CursorCardStore cursor;
    CompositeDevice comp;
    const auto content = buildMeasureCards(cursor, comp, 1, {&tab, {"CH1"}}, false, "");
    ASSERT_EQ(content.cards.size(), 2u);
    EXPECT_EQ(content.cards[0].lines, (std::vector<std::string>{"--"}));
    EXPECT_EQ(content.cards[1].lines, (std::vector<std::string>{"--"}));
    EXPECT_TRUE(content.cards[0].measurement);
    EXPECT_EQ(content.cards[0].color, MeasureCardColor);
}

// The composite view has one playback channel, so measureChannel 5 is clamped onto it. A second
// call with the same data reports no change, and with a device tab (2) active the composite is not
// measured, so the levels cache keeps owner 0.
TEST(BuildMeasureCards, CompositeViewMeasuresTheClampedChannel) {
    CompositeDevice comp;
    comp.playback = std::make_unique<PlaybackChannel>();
    comp.playback->columnName = "CH2";
    comp.playback->millivoltsPerDiv = 500;
    comp.playback->intervalUs = 1.0;
    comp.playback->samples = squareChannel(500).samples;
    comp.playback->window = 600;
    comp.playback->offset = 0;
    comp.measureChannel = 5;
    comp.measureVpp = true;
    comp.measureFrequency = true;
    MeasureCaches caches;
    EXPECT_TRUE(measureCompositeFrame(comp, 0, caches));
    EXPECT_FALSE(measureCompositeFrame(comp, 0, caches));
    EXPECT_FALSE(measureCompositeFrame(comp, 2, caches)); // a device tab is active
    EXPECT_EQ(caches.compositeLevels.owner, 0);

    CursorCardStore cursor;
    cursor.store({{"光标A", {"1"}, CursorAColor, false}}, 5); // kept in the composite view
    const auto content = buildMeasureCards(cursor, comp, 0, {}, false, "");
    ASSERT_EQ(content.cards.size(), 4u);
    EXPECT_EQ(content.cards[0].title, "光标A");
    EXPECT_EQ(content.cards[1].title, "CH2 占空比");
    EXPECT_EQ(content.cards[3].title, "CH2 峰峰值");
    // 500 mV per division times the wave's four divisions gives 2000 mV, shown as 2.00 V.
    EXPECT_EQ(content.cards[3].lines[0], "2.00 V");
    // The window spans all 600 samples from offset 0, which the content reports as 100.0%.
    EXPECT_EQ(content.playbackPosition, "100.0%");
}

// A reference chosen as the measurement source: its own cards, from the trace as kept (the scale
// it is shown at changes nothing), for the tab and for the composite view; an empty slot falls back
// to the channel.
TEST(BuildMeasureCards, AReferenceChosenAsTheSourceIsMeasuredInsteadOfTheChannel) {
    // store returns slot 0 and then slot 1, and removing slot 0 leaves the trace in slot 1, shown
    // as R2. Kept at 500 mV per division and a 2.0 sample interval, it measures half the channel's
    // voltage and half its frequency. measureReference 0 now points at an empty slot, so the
    // channel is measured again.
    DeviceTabState tab;
    tab.measureFrequency = tab.measureVpp = true;
    MeasureCaches caches;
    measureTabFrame(tab, 1, true, {squareChannel(1000)}, 1.0, caches); // CH1: 4.00 V
    CompositeDevice comp;
    ChannelModel kept = squareChannel(500); // the same codes at half the scale: 2.00 V
    kept.sampleIntervalUs = 2.0;            // and half the frequency
    ASSERT_EQ(comp.references.store(kept, "CH1"), 0);
    ASSERT_TRUE(comp.references.store(kept, "CH1") == 1 && comp.references.remove(0));
    ASSERT_TRUE(comp.references.stepRange(1, true)); // shown at 1 V/div
    // Uses a fresh cursor store on every call so no cursor card precedes the measurement cards;
    // each entry is the title joined to the first line.
    const auto titles = [&](int activeId, const ActiveTabView& view) {
        CursorCardStore cursor;
        std::vector<std::string> out;
        for (const auto& c : buildMeasureCards(cursor, comp, activeId, view, false, "").cards)
            out.push_back(c.title + "=" + c.lines.at(0));
        return out;
    };
    const std::vector<std::string> channel = {"CH1 占空比=50.00 %", "CH1 频率=50.00 kHz",
                                              "CH1 峰峰值=4.00 V"};
    const std::vector<std::string> r2 = {"R2 占空比=50.00 %", "R2 频率=25.00 kHz", "R2 峰峰值=2.00 V"};
    EXPECT_EQ(titles(1, {&tab, {"CH1"}}), channel) << "positive control: the channel";
    tab.measureReference = 1;
    EXPECT_EQ(titles(1, {&tab, {"CH1"}}), r2);
    tab.measureReference = 0; // R1 was removed
    EXPECT_EQ(titles(1, {&tab, {"CH1"}}), channel);

    comp.playback = std::make_unique<PlaybackChannel>();
    comp.playback->columnName = "CH2";
    comp.playback->millivoltsPerDiv = 1000;
    comp.playback->intervalUs = 1.0;
    comp.playback->samples = squareChannel(1000).samples;
    comp.playback->window = 600;
    comp.measureFrequency = comp.measureVpp = true;
    comp.measureReference = 1;
    EXPECT_EQ(titles(0, {}), r2) << "the composite view";
    // Dropping the chosen reference resets the source to -1, so the composite measures its
    // playback channel CH2 again: 1000 mV per division gives 4.00 V.
    comp.dropReference(1);
    EXPECT_EQ(comp.measureReference, -1);
    EXPECT_EQ(titles(0, {}).at(2), "CH2 峰峰值=4.00 V");
}

} // namespace
} // namespace scope
