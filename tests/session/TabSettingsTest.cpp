/*
 * Checks how a tab's remembered settings, its synthetic math and XY channels and its reference
 * waveforms are carried through a session. gatherSettings collects a tab's state, trigger,
 * coupling, ranges, sample interval and cursors into an InstrumentSettings. That record goes to
 * JSON and back before applySettings writes it into a fresh tab. resetToDefaults is judged by
 * gathering again and comparing with what a fresh tab gathers. Synthetic channels are captured
 * against one run's tab ids and restored against another's, and references are written beside the
 * session file and read back.
 */
#include "session/TabSettings.h"

#include "support/ScratchDir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace scope {
namespace {

using test::ScratchDir;

TEST(TabSettings, WhatATabHoldsSurvivesTheStoredRecordIntoAFreshTab) {
    DeviceTabState state;
    state.zeroPositions = {{0, 120}, {1, 300}};
    state.limitInitialized = true;
    state.limitChannel = 1;
    state.limit = {true, false, 600, -200, true, false};
    state.cursorMode = CursorMode::Time;
    state.cursorChannel = 1;
    state.measureChannel = 1;
    state.measureFrequency = true;
    const TabTrigger trigger{1, TriggerMode::Normal, TriggerEdge::Both, -400, 450};
    const std::vector<bool> ac{false, true};
    // Ranges {4, 9} and interval 2.0 live only in the stored record. They are checked below
    // through stored->channels and sampleIntervalUs, not through the tab.
    const InstrumentSettings gathered =
        gatherSettings(state, trigger, ac, {4, 9}, 2.0, CursorPositions{1000, 9000, 50, 350});
    const auto stored = settingsFromJson(settingsToJson(gathered));
    ASSERT_TRUE(stored);

    DeviceTabState fresh;
    TabTrigger freshTrigger;
    std::vector<bool> freshAc{false, false};
    // Everything set in state above should reappear field by field, with one exception. The fifth
    // limit flag, true in state, is expected false.
    applySettings(*stored, fresh, freshTrigger, freshAc);
    EXPECT_EQ(fresh.zeroPositions, state.zeroPositions);
    EXPECT_TRUE(fresh.zeroPositionsLoaded) << "the profile's older zero lines must not override them";
    EXPECT_EQ(fresh.limitChannel, 1);
    EXPECT_TRUE(fresh.limitInitialized);
    EXPECT_EQ(fresh.limit, (LevelLimitChannel{true, false, 600, -200, false, false}))
        << "exceeded flags start clear";
    EXPECT_EQ(fresh.cursorMode, CursorMode::Time);
    EXPECT_EQ(fresh.cursorChannel, 1);
    EXPECT_EQ(fresh.measureChannel, 1);
    EXPECT_TRUE(fresh.measureFrequency);
    EXPECT_FALSE(fresh.measureVpp);
    EXPECT_EQ(freshTrigger.source, 1);
    EXPECT_EQ(freshTrigger.mode, TriggerMode::Normal);
    EXPECT_EQ(freshTrigger.edge, TriggerEdge::Both);
    EXPECT_EQ(freshTrigger.level, -400);
    EXPECT_EQ(freshTrigger.position, 450);
    EXPECT_EQ(freshAc, ac);
    // cursorPositionsOf returns the stored cursors. Its second argument is used only when the
    // record has none, as the empty record below shows by returning {1, 2, 3, 4}.
    EXPECT_EQ(cursorPositionsOf(*stored, {1, 2, 3, 4}), (CursorPositions{1000, 9000, 50, 350}));
    EXPECT_EQ(stored->channels[1].rangeIndex, 9);
    EXPECT_DOUBLE_EQ(stored->sampleIntervalUs, 2.0);

    // A record without zero lines or cursor positions leaves the tab's own.
    DeviceTabState other;
    TabTrigger t;
    std::vector<bool> a;
    // An empty record leaves zeroPositionsLoaded false. The tab therefore still counts as having
    // no zero lines from a record.
    applySettings(InstrumentSettings{}, other, t, a);
    EXPECT_FALSE(other.zeroPositionsLoaded);
    EXPECT_EQ(cursorPositionsOf(InstrumentSettings{}, {1, 2, 3, 4}), (CursorPositions{1, 2, 3, 4}));
}

// "恢复默认": whatever a tab held, it ends as a first connection leaves it, field for field of
// what is remembered, and the profile's zero lines do not come back.
TEST(TabSettings, ResetBringsEveryRememberedFieldBackToAFirstConnections) {
    // The defaults are what a fresh state, a default trigger and all-DC coupling gather. Ranges,
    // interval and cursors are passed identically to every gather below, so the comparisons test
    // only what resetToDefaults touches.
    const std::vector<int> ranges{6, 6};
    const CursorPositions cursors{3333, 6666, 150, 250};
    DeviceTabState fresh;
    const InstrumentSettings defaults =
        gatherSettings(fresh, TabTrigger{}, {false, false}, ranges, 10.0, cursors);

    DeviceTabState state;
    state.zeroPositions = {{0, 120}, {1, 300}};
    state.limitInitialized = true;
    state.limitChannel = 1;
    state.limit = {true, true, 600, -200, true, false};
    state.cursorMode = CursorMode::Voltage;
    state.cursorChannel = 1;
    state.measureChannel = 1;
    state.measureFrequency = state.measureVpp = state.measureAverage = true;
    TabTrigger trigger{1, TriggerMode::Single, TriggerEdge::Both, -400, 450};
    // Three AC entries against a two-channel reset: resetToDefaults(..., 2) must also bring the
    // vector down to two entries, both false.
    std::vector<bool> ac{true, true, true};
    // Without this check, a state that already matched the defaults would pass the comparison
    // after the reset trivially.
    ASSERT_NE(gatherSettings(state, trigger, ac, ranges, 10.0, cursors), defaults) << "positive control";

    resetToDefaults(state, trigger, ac, 2);
    EXPECT_EQ(gatherSettings(state, trigger, ac, ranges, 10.0, cursors), defaults);
    EXPECT_EQ(ac, (std::vector<bool>{false, false}));
    EXPECT_TRUE(state.zeroPositionsLoaded) << "the profile's older zero lines must not come back";
    EXPECT_FALSE(state.limit.upperExceeded);

    // The instrument's side: DC on every channel, level 0 on channel 0, position 300.
    EXPECT_EQ(defaultSettingMessages(2),
              (std::vector<std::string>{
                  makeSet(ParamCode::Coupling, 1, 0), makeSet(ParamCode::Coupling, 1, 1),
                  makeSet(ParamCode::TriggerLevel, 0, 0), makeSet(ParamCode::TriggerPosition, 300)}));
}

// captureSynthChannels turns tab ids into positions in the given list {7, 9}, so id 7 becomes tab
// index 0 and id 9 index 1. The third math uses id 42, which is not in the list, so it is left
// out, leaving two maths and the xy pair.
TEST(SessionSynth, MathAndXyFollowTheirTabsIntoTheNextRun) {
    CompositeDevice before;
    before.addMath({MathOp::Subtract, {7, 0}, {ReferenceDevice, 1}});
    before.addMath({MathOp::Add, {0, 0}, {9, 1}});
    before.addMath({MathOp::Or, {7, 0}, {42, 0}}); // tab 42 is not kept in the session
    before.addXy({9, 0}, {7, 1});
    SessionDocument doc;
    captureSynthChannels(before, {7, 9}, doc);
    ASSERT_EQ(doc.maths.size(), 2u);
    ASSERT_EQ(doc.xys.size(), 1u);
    std::string error;
    // The recording, two tabs and reference slot 1 are filled in so that every captured source
    // names something present in the document. sessionFromText refuses sources that name a missing
    // tab or reference.
    doc.recording = "/r.csv";
    doc.tabs = {{DeviceKey::usb("A"), 1, "A"}, {DeviceKey::wifi("2", "127.0.0.2"), 2, "B"}};
    doc.references = {{1, "s.R2.csv", "CH1", 200, 6, true}};
    const auto reread = sessionFromText(sessionToText(doc), &error);
    ASSERT_TRUE(reread) << error;

    // The next run gives the same instruments other tab ids; the second is not there yet.
    CompositeDevice after;
    // restoreSynthChannels maps index 0 to id 3 and index 1 to id 4, and returns how many channels
    // it could not place. ReferenceDevice and device 0 are not tab ids and come back unchanged.
    EXPECT_EQ(restoreSynthChannels(*reread, {3, 4}, after), 0);
    EXPECT_EQ(after.maths[0], (MathChannel{MathOp::Subtract, {3, 0}, {ReferenceDevice, 1}}));
    EXPECT_EQ(after.maths[1], (MathChannel{MathOp::Add, {0, 0}, {4, 1}}));
    EXPECT_EQ(after.xSources[0], (SynthSource{4, 0}));
    EXPECT_EQ(after.ySources[0], (SynthSource{3, 1}));
    CompositeDevice partial;
    // With id 0 in the second place, the math and the xy pair that use tab index 1 cannot be
    // placed. The call returns 2, and only the first math is restored.
    EXPECT_EQ(restoreSynthChannels(*reread, {3, 0}, partial), 2) << "what uses the missing tab waits";
    EXPECT_EQ(partial.maths.size(), 1u);
}

// A flat trace of 600 equal codes at the given scale, one microsecond per sample.
ChannelModel flat(int value, int mv) {
    ChannelModel m;
    m.samples.assign(600, static_cast<std::int16_t>(value));
    m.millivoltsPerDiv = mv;
    m.sampleIntervalUs = 1;
    return m;
}

TEST(SessionReferences, SavedBesideTheSessionAndReadBack) {
    ScratchDir dir;
    ReferenceSet set;
    set.store(flat(-40, 1000), "CH1");
    set.store(flat(25, 500), "CH2");
    // Removing slot 0 frees R1 for the next store. Afterwards slot 1 gets a zero of 90 and one
    // range step, and slot 0 is hidden, so zero, scale and visibility are all exercised by the
    // comparison below.
    set.remove(0);
    set.store(flat(-10, 200), "合成1"); // takes R1 again
    set.setZero(1, 90);
    set.stepRange(1, true);
    set.setVisible(0, false);
    const std::string path = dir.file("bench.json");
    SessionDocument doc;
    std::string error;
    // saveSessionReferences writes one CSV per slot, named as the session path plus .R1.csv or
    // .R2.csv, and records them in doc. The session itself is then saved to the same path.
    ASSERT_TRUE(saveSessionReferences(set, path, doc, &error)) << error;
    ASSERT_TRUE(saveSessionFile(path, doc, &error)) << error;
    EXPECT_TRUE(std::filesystem::exists(dir.file("bench.json.R1.csv")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("bench.json.R2.csv")));

    const auto reread = loadSessionFile(path, &error);
    ASSERT_TRUE(reread) << error;
    const auto back = loadSessionReferences(*reread, path, &error);
    ASSERT_TRUE(back) << error;
    ASSERT_EQ(back->count(), 2);
    // Samples, scale, zero, source label and visibility must all match slot by slot between the
    // set that was saved and the one loaded.
    for (int slot : {0, 1}) {
        const ChannelModel a = set.channelModel(slot), b = back->channelModel(slot);
        EXPECT_EQ(a.samples, b.samples) << slot;
        EXPECT_EQ(a.millivoltsPerDiv, b.millivoltsPerDiv) << slot;
        EXPECT_EQ(a.zeroPosition, b.zeroPosition) << slot;
        EXPECT_EQ(set.at(slot)->source, back->at(slot)->source) << slot;
        EXPECT_EQ(set.at(slot)->visible, back->at(slot)->visible) << slot;
    }

    // One reference file gone: nothing is loaded, and the error names it.
    std::filesystem::remove(dir.file("bench.json.R2.csv"));
    EXPECT_FALSE(loadSessionReferences(*reread, path, &error));
    EXPECT_NE(error.find("R2"), std::string::npos) << error;
}

} // namespace
} // namespace scope
