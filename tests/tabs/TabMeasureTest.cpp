#include "tabs/TabMeasure.h"

#include <gtest/gtest.h>

namespace scope {
namespace {

ChannelModel squareChannel(int mv, int halfPeriod = 10) {
    ChannelModel m;
    m.name = "CH1";
    m.millivoltsPerDiv = mv;
    for (int i = 0; i < 600; ++i)
        m.samples.push_back(static_cast<std::int16_t>((i / halfPeriod) % 2 == 0 ? -100 : 100));
    return m;
}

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

    tab.measureFrequency = true;
    tab.measureVpp = false;
    out = measureTabFrame(tab, 3, true, snap, 1.0, caches);
    EXPECT_TRUE(out.rebuildCards); // the meter has an output now
    EXPECT_FALSE(tab.lastStats.valid);
    EXPECT_TRUE(caches.tabMeter.valid);
    EXPECT_EQ(caches.tabMeter.duty100, 5000);
    EXPECT_EQ(caches.tabMeter.frequency, 50000);
}

TEST(BuildMeasureCards, TabCardsInOrder) {
    DeviceTabState tab;
    tab.measureFrequency = tab.measureVpp = tab.measureAverage = true;
    MeasureCaches caches;
    measureTabFrame(tab, 1, true, {squareChannel(1000)}, 1.0, caches);
    CursorCardStore cursor;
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
    EXPECT_EQ(content.cards[3].lines[0], "2.00 V");
    EXPECT_EQ(content.playbackPosition, "100.0%");
}

// A reference chosen as the measurement source: its own cards, from the trace as kept (the scale
// it is shown at changes nothing), for the tab and for the composite view; an empty slot falls back
// to the channel.
TEST(BuildMeasureCards, AReferenceChosenAsTheSourceIsMeasuredInsteadOfTheChannel) {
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
    comp.dropReference(1);
    EXPECT_EQ(comp.measureReference, -1);
    EXPECT_EQ(titles(0, {}).at(2), "CH2 峰峰值=4.00 V");
}

} // namespace
} // namespace scope
