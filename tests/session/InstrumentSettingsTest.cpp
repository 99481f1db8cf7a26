/*
 * Tests InstrumentMemory, which keeps one settings record per instrument id in a profile, and
 * StepRestore, which turns stored channel ranges and a sample interval into step messages, paced
 * by the ranges and interval the instrument reports back. MapProfile stands in for the profile
 * store, and everythingSet gives a record with many fields set so that round trips and damaged
 * copies have something to compare. The damage cases edit the compact JSON of that record and
 * expect recall to refuse each one. The last test drives a simulated instrument on a
 * pseudo-terminal through a real USB session, restoring once on the first connection and again
 * after unplug and replug.
 */
#include "session/InstrumentSettings.h"

#include "links/UsbProbe.h"
#include "sim/PtyServer.h"
#include "support/ScratchDir.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <unistd.h>

namespace scope {
namespace {

using namespace std::chrono_literals;

// In-memory profile keyed by "section/key"; a key never written reads back as an empty string.
class MapProfile : public ProfileValues {
public:
    std::string value(const char* section, const std::string& key) const override {
        const auto it = values.find(std::string(section) + "/" + key);
        return it == values.end() ? std::string() : it->second;
    }
    void setValue(const char* section, const std::string& key, const std::string& v) override {
        // Writing the same section and key again overwrites, so the last value wins.
        values[std::string(section) + "/" + key] = v;
    }
    // Nothing to flush, since the map already holds every written value.
    void sync() override {}
    std::map<std::string, std::string> values;
};

// The first channel's values appear in the JSON as "range":8 and "ac":true, and the trigger and
// cursor values as "mode":2, "position":120 and "timeB":7000, which the damage cases below search
// for and edit.
InstrumentSettings everythingSet() {
    InstrumentSettings s;
    s.channels = {{8, true, 150}, {3, false, -1}};
    s.sampleIntervalUs = 5;
    s.triggerSource = 1;
    s.triggerMode = 2;
    s.triggerEdge = 1;
    s.triggerLevel = -300;
    s.triggerPosition = 120;
    s.limitChannel = 1;
    s.upperOn = true;
    s.upperMv = 400;
    s.lowerMv = -250;
    s.limitsSet = true;
    s.cursorMode = 2;
    s.cursorChannel = 1;
    s.cursorTimeA = 2500;
    s.cursorTimeB = 7000;
    s.cursorRowA = 100;
    s.cursorRowB = 320;
    s.measureChannel = 1;
    s.measureVpp = true;
    s.measureAverage = true;
    return s;
}

// The inner scope ends the first InstrumentMemory before a second one reads the same profile, so
// what is recalled can only come from the profile.
TEST(InstrumentMemory, RemembersPerInstrumentAndForgets) {
    MapProfile profile;
    const InstrumentSettings a = everythingSet();
    InstrumentSettings b;
    b.triggerLevel = 700;
    {
        InstrumentMemory memory(profile);
        EXPECT_FALSE(memory.recall(5150)) << "an instrument never seen";
        memory.remember(5150, a);
        memory.remember(77, b);
        memory.remember(0, a); // no unique id yet: nothing kept
    }
    // Two entries, for 5150 and 77; the id 0 call wrote nothing.
    EXPECT_EQ(profile.values.size(), 2u);
    InstrumentMemory later(profile); // a later run reads the same profile
    ASSERT_TRUE(later.recall(5150));
    EXPECT_EQ(*later.recall(5150), a);
    EXPECT_EQ(*later.recall(77), b);
    later.forget(5150);
    EXPECT_FALSE(later.recall(5150));
    EXPECT_TRUE(later.recall(77)) << "forgetting one instrument keeps the others";
}

TEST(InstrumentMemory, ADamagedRecordIsNotApplied) {
    const std::string good = dumpCompact(settingsToJson(everythingSet()));
    // If the searched text is missing, the EXPECT_NE fails the test, so a change in the dump's
    // format cannot quietly leave a case undamaged and falsely pass.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        const auto at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? t : t.replace(at, from.size(), to);
    };
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"cut", good.substr(0, good.size() - 3)},
        {"not an object", "[1]"},
        {"newer record", replaced("\"v\":1", "\"v\":2")},
        {"no version", replaced(",\"v\":1", "")},
        {"range past the table", replaced("\"range\":8", "\"range\":15")},
        {"coupling as a number", replaced("\"ac\":true", "\"ac\":1")},
        {"trigger mode unknown", replaced("\"mode\":2,\"position\"", "\"mode\":3,\"position\"")},
        {"position off the record", replaced("\"position\":120", "\"position\":601")},
        {"cursor past the plot", replaced("\"timeB\":7000", "\"timeB\":10001")},
        {"trigger not an object", replaced("\"trigger\":{", "\"trigger\":[{")},
        {"interval negative", replaced("\"intervalUs\":5.0", "\"intervalUs\":-5.0")},
    };
    // Each case gets a fresh profile, so one bad record cannot affect the next.
    for (const auto& c : cases) {
        MapProfile profile;
        profile.setValue(InstrumentMemory::Section, "5150", c.text);
        EXPECT_FALSE(InstrumentMemory(profile).recall(5150)) << c.name << ": " << c.text;
    }
    // Positive control: the undamaged record reads, and a record with members missing keeps
    // their defaults.
    MapProfile profile;
    profile.setValue(InstrumentMemory::Section, "5150", good);
    EXPECT_TRUE(InstrumentMemory(profile).recall(5150));
    // Only the trigger level is given; triggerPosition keeps its default of 300 and channels stay
    // empty.
    profile.setValue(InstrumentMemory::Section, "5150", R"({"v":1,"trigger":{"level":250}})");
    const auto partial = InstrumentMemory(profile).recall(5150);
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->triggerLevel, 250);
    EXPECT_EQ(partial->triggerPosition, 300);
    EXPECT_TRUE(partial->channels.empty());
}

// StepRestore fed the reports an instrument would send, without a device.
TEST(StepRestore, StepsOneAtATimeAndStopsWhereTheInstrumentCannotGo) {
    using Clock = StepRestore::Clock;
    // Only time differences matter, so the clock's epoch serves as the start.
    const Clock::time_point t0{};
    // Targets are range 8 for channel 0 and range 6 for channel 1, with a 5 us interval.
    StepRestore restore({8, 6}, 5.0);
    // Nothing before the instrument reported its ranges and interval.
    EXPECT_TRUE(restore.next({}, 0, t0).empty());
    EXPECT_FALSE(restore.done());
    // Channel 0 reports 6 against a target of 8, so one up step goes out; channel 1 already
    // matches, and the 10 us timebase gets its own step.
    auto out = restore.next({6, 6}, 10.0, t0);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], makeSet(ParamCode::RangeStep, RangeStepUp, 0));
    EXPECT_EQ(out[1], makeSet(ParamCode::TimebaseStep, 0));
    // No report yet: no second step.
    EXPECT_TRUE(restore.next({6, 6}, 10.0, t0 + 100ms).empty());
    // Channel 0 moved to 7 and still needs one more up step toward 8.
    out = restore.next({7, 6}, 10.0, t0 + 200ms);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], makeSet(ParamCode::RangeStep, RangeStepUp, 0));
    // The timebase report comes with 2 us: past 5 us from above, so there is no 5 us step.
    EXPECT_TRUE(restore.next({8, 6}, 2.0, t0 + 300ms).empty());
    // Both ranges match and the timebase has been settled, so the restore is finished.
    EXPECT_TRUE(restore.done());

    // An instrument that never answers a step: the part ends after the wait.
    StepRestore silent({3}, 0);
    // From 6 down to the target 3: one step, and then no report ever follows.
    ASSERT_EQ(silent.next({6}, 10.0, t0).size(), 1u);
    // One millisecond short of ReportWait the restore still waits; at exactly ReportWait it gives
    // up.
    EXPECT_TRUE(silent.next({6}, 10.0, t0 + StepRestore::ReportWait - 1ms).empty());
    EXPECT_FALSE(silent.done());
    EXPECT_TRUE(silent.next({6}, 10.0, t0 + StepRestore::ReportWait).empty());
    EXPECT_TRUE(silent.done());

    // The instrument now shows fewer channels than were stored.
    StepRestore fewer({2, 9}, 0);
    // Only one channel is reported, so only channel 0 is stepped, down from 6 toward 2; the stored
    // target 9 has no channel to apply to.
    out = fewer.next({6}, 10.0, t0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], makeSet(ParamCode::RangeStep, RangeStepDown, 0));
}

// The simulated instrument on a pseudo-terminal, unplugged and plugged back (it powers up at its
// defaults); the stored ranges and timebase reach it again after the automatic configuration.
TEST(StepRestore, BringsAReplugggedInstrumentBackToItsStoredRangesAndTimebase) {
    test::ScratchDir dir;
    sim::InstrumentConfig cfg;
    cfg.uniqueId = 4242;
    cfg.framesPerSecond = 40;
    auto instrument = std::make_shared<sim::Instrument>(cfg);
    sim::PtyServer server(instrument, {dir.file("ttyACM-sim")});
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;

    MapProfile profile;
    InstrumentSettings stored;
    stored.channels = {{8, false, -1}, {3, false, -1}};
    stored.sampleIntervalUs = 2.0;
    // Stored under 4242, the same id the simulated instrument is given, so the recall after
    // connecting finds this record.
    InstrumentMemory(profile).remember(4242, stored);

    const auto connectAndRestore = [&](const char* round) {
        std::mutex m;
        std::condition_variable cv;
        auto session =
            createUsbSession(DeviceKey::usb("USB\\VID_0483&PID_5740\\REPLUG" + std::to_string(::getpid())),
                             server.portPath(), nullptr);
        // Both callbacks wake the waits below, so their conditions are checked again on every
        // state or data change.
        session->setStateChanged([&](DeviceSession&) { cv.notify_all(); });
        session->setDataChanged([&](DeviceSession&) { cv.notify_all(); });
        session->requestAutoConfigure();
        session->start();
        std::unique_lock lk(m);
        // Wait for the automatic configuration to report ranges and a positive interval; only then
        // does StepRestore have a report to work from.
        ASSERT_TRUE(cv.wait_for(lk, 10s, [&] {
            return session->rangesKnown() && session->sampleIntervalUs() > 0;
        })) << round;
        const auto recalled = InstrumentMemory(profile).recall(session->uniqueId());
        ASSERT_TRUE(recalled) << round;
        std::vector<int> targets;
        for (const auto& c : recalled->channels)
            targets.push_back(c.rangeIndex);
        StepRestore restore(targets, recalled->sampleIntervalUs);
        const auto reported = [&] {
            std::vector<int> r;
            for (int c = 0; c < session->shownChannelCount(); ++c)
                r.push_back(session->rangeIndexOf(c));
            return r;
        };
        // On each wake, next is fed the latest reported ranges and interval; any steps it returns
        // are sent, and the loop stops when done() is true or 10 s have passed.
        const bool finished = cv.wait_for(lk, 10s, [&] {
            for (auto& message :
                 restore.next(reported(), session->sampleIntervalUs(), StepRestore::Clock::now()))
                session->send(message);
            return restore.done();
        });
        ASSERT_TRUE(finished) << round;
        EXPECT_EQ(reported(), (std::vector<int>{8, 3})) << round;
        EXPECT_DOUBLE_EQ(session->sampleIntervalUs(), 2.0) << round;
        const auto held = instrument->settings();
        EXPECT_EQ(held.rangeIndex, (std::vector<int>{8, 3})) << round;
        EXPECT_EQ(held.sampleInterval, 200) << round;
        lk.unlock();
        session->close();
        session->waitClosed(1000);
    };

    connectAndRestore("first connection");
    // After the power-up the instrument is back at its defaults, so the second round must restore
    // everything again.
    server.unplug();
    ASSERT_TRUE(server.replug(&error)) << error;
    // Positive control for the round below: the power-up really forgot the settings.
    EXPECT_EQ(instrument->settings().rangeIndex, (std::vector<int>{6, 6}));
    connectAndRestore("after replugging");
}

} // namespace
} // namespace scope
