#include "protocol/DeviceSession.h"
#include "support/TestLink.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace scope;
using namespace std::chrono_literals;
using scope::test::TestLink;

namespace {

// Shortened waits for the tests of the handshake's retries and of the heartbeat, which would
// otherwise take 8 s each; the real timings are checked end to end against the simulator
// (SessionSimTest). The other tests keep the real ones, so that no retry or periodic heartbeat
// slips into the sequences they check.
constexpr auto Attempt = 100ms;
constexpr auto Beat = 150ms;

DeviceSession::Timing shortAttempts() {
    DeviceSession::Timing t;
    t.handshakeAttempt = Attempt;
    return t;
}

DeviceSession::Timing shortHeartbeat() {
    DeviceSession::Timing t;
    t.heartbeat = Beat;
    return t;
}

struct Fixture {
    std::shared_ptr<TestLink> link = std::make_shared<TestLink>();
    std::shared_ptr<DeviceSession> session;
    std::atomic<int> stateCalls{0};
    std::atomic<int> dataCalls{0};

    explicit Fixture(bool lan = false, DeviceSession::Timing timing = DeviceSession::Timing{}) {
        link->setLan(lan);
        session = TestLink::makeSession(link, {DeviceKind::Usb, "TEST"}, timing);
        session->setStateChanged([this](DeviceSession&) { ++stateCalls; });
        session->setDataChanged([this](DeviceSession&) { ++dataCalls; });
    }

    template <class Pred> bool waitUntil(Pred pred, std::chrono::milliseconds timeout = 3000ms) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    // Sends a marker and waits until it is written: whatever the session queued before it has
    // been written by then. The written texts before the marker are returned.
    std::vector<std::string> writtenBeforeMarker() {
        const std::string marker = makeSet(ParamCode::TriggerPosition, 4321);
        EXPECT_TRUE(session->send(marker));
        EXPECT_TRUE(waitUntil([&] {
            const auto t = link->writtenTexts();
            return !t.empty() && t.back() == marker;
        }));
        auto texts = link->writtenTexts();
        if (!texts.empty() && texts.back() == marker)
            texts.pop_back();
        return texts;
    }

    // Starts the session and answers the identity query.
    void handshake(const std::string& identity =
                       R"({"A":1,"B":1020300,"CHAMOUNT":2,"I":77,"N":"示波器","M":4,"P":26})") {
        session->start();
        ASSERT_TRUE(link->waitForWrites(1, 2000ms));
        link->feed(identity);
        ASSERT_EQ(session->state(), SessionState::Ready);
    }
};

const std::string kIdentityQuery = R"({"M":5,"P":26})";
const std::string kHeartbeat = R"({"M":253})";
const std::string kProbe = R"({"M":251})";
const std::string kStop = R"({"C":1,"M":6,"P":10})";

} // namespace

TEST(Session, HandshakeThenHeartbeatOnSerialAndProbeFirstOnLan) {
    for (bool lan : {false, true}) {
        Fixture f(lan);
        f.handshake();
        EXPECT_EQ(f.stateCalls, 1);
        EXPECT_EQ(f.session->uniqueId(), 77);
        EXPECT_EQ(f.session->version(), 1020300);
        EXPECT_EQ(f.session->name(), "示波器");
        EXPECT_EQ(f.session->channelTypes(), (std::vector<int>{-1, -1}));
        const std::size_t want = lan ? 3 : 2;
        ASSERT_TRUE(f.link->waitForWrites(want, 2000ms));
        std::vector<std::string> expected{kIdentityQuery};
        if (lan)
            expected.push_back(kProbe);
        expected.push_back(kHeartbeat);
        EXPECT_EQ(f.link->writtenTexts(), expected) << "lan " << lan;
    }
}

TEST(Session, AutoConfigurationFollowsTheHeartbeatInOrder) {
    Fixture f;
    f.session->requestAutoConfigure();
    f.handshake();
    ASSERT_TRUE(f.link->waitForWrites(10, 2000ms));
    const std::vector<std::string> expected{
        kIdentityQuery,
        kHeartbeat,
        R"({"M":5,"P":27,"S":0})",
        R"({"M":5,"P":27,"S":1})",
        R"({"C":1,"M":6,"P":15,"S":0})",
        R"({"C":1,"M":6,"P":15,"S":1})",
        R"({"C":0,"M":6,"P":23,"S":0})",
        R"({"C":600,"M":6,"P":31})",
        R"({"C":300,"M":6,"P":25})",
        R"({"C":0,"M":6,"P":10})",
    };
    auto written = f.link->writtenTexts();
    written.resize(expected.size());
    EXPECT_EQ(written, expected);
    // Asking again on a ready session sends nothing more.
    f.session->requestAutoConfigure();
    EXPECT_EQ(f.writtenBeforeMarker().size(), expected.size());
}

TEST(Session, WrongFirstMessageFailsTheHandshakeButAnnouncementsAreDropped) {
    Fixture f;
    std::atomic<int> raw{0};
    f.session->setRawMessage([&](const std::string& text) {
        EXPECT_EQ(text, R"({"M0":246})");
        ++raw;
    });
    f.session->start();
    ASSERT_TRUE(f.link->waitForWrites(1, 2000ms));
    f.link->feed(R"({"M":252,"I":5,"A":1})"); // an announcement never counts
    f.link->feed(R"({"M0":246})");            // a bootloader reply goes to rawMessage only
    EXPECT_EQ(f.session->state(), SessionState::Handshaking);
    EXPECT_EQ(raw, 1);
    EXPECT_EQ(f.session->lastMessage(), "");
    f.link->feed(R"({"D":"ASNF"})");
    EXPECT_EQ(f.session->state(), SessionState::Disconnected);
    EXPECT_EQ(f.stateCalls, 1);
}

TEST(Session, SilentDeviceIsAskedFourTimesThenDisconnected) {
    Fixture f(false, shortAttempts());
    const auto t0 = std::chrono::steady_clock::now();
    f.session->start();
    ASSERT_TRUE(f.waitUntil([&] { return f.session->state() == SessionState::Disconnected; }, 5000ms));
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    // Never early; late only by what a loaded machine adds.
    EXPECT_GE(elapsed, 4 * Attempt);
    EXPECT_LE(elapsed, 4 * Attempt + 1000ms);
    const auto w = f.link->written();
    ASSERT_EQ(w.size(), 4u);
    for (std::size_t i = 0; i < w.size(); ++i) {
        EXPECT_EQ(w[i].bytes, kIdentityQuery);
        EXPECT_GE(w[i].at - t0, static_cast<int>(i) * Attempt) << i; // asked again only after a whole attempt
    }
    // Destroying the session joins its handshake worker: a late second report would be in.
    EXPECT_EQ(f.stateCalls, 1);
    f.session.reset();
    EXPECT_EQ(f.stateCalls, 1);
}

TEST(Session, LinkThatWillNotOpenEndsDisconnectedOnce) {
    Fixture f;
    f.link->setRefuseOpen(true);
    f.session->start();
    ASSERT_TRUE(f.waitUntil([&] { return f.session->state() == SessionState::Disconnected; }));
    EXPECT_EQ(f.stateCalls, 1);
    f.session.reset(); // joins the handshake worker and the writer
    EXPECT_EQ(f.stateCalls, 1);
    EXPECT_TRUE(f.link->written().empty());
}

TEST(Session, HeartbeatsEveryIntervalWhileIdle) {
    for (bool lan : {false, true}) {
        Fixture f(lan, shortHeartbeat());
        f.handshake();
        f.link->waitForWrites(lan ? 3 : 2, 1000ms);
        f.link->clearWritten();
        const auto t0 = std::chrono::steady_clock::now();
        const std::size_t perBeat = lan ? 2 : 1;
        ASSERT_TRUE(f.link->waitForWrites(2 * perBeat, 3000ms)) << "lan " << lan;
        const auto w = f.link->written();
        EXPECT_EQ(w[0].bytes, lan ? kProbe : kHeartbeat);
        EXPECT_EQ(w[perBeat - 1].bytes, kHeartbeat);
        // Never early; late only by what a loaded machine adds.
        const auto gap = w[perBeat].at - w[0].at;
        EXPECT_GE(gap, Beat - 5ms);
        EXPECT_LE(gap, Beat + 500ms);
        EXPECT_LE(w[0].at - t0, Beat + 500ms);
    }
}

TEST(Session, LoneMessagesAreNotDelayed) {
    // One message at a time, each after the previous went out (as firmware blocks follow their
    // acknowledgements): none waits for the pacing interval. A long interval keeps the two
    // outcomes apart on a loaded machine: paced, the 20 messages would take at least 3.8 s.
    DeviceSession::Timing timing;
    timing.pacing = 200ms;
    Fixture f(false, timing);
    f.handshake();
    f.link->waitForWrites(2, 3000ms);
    f.link->clearWritten();
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < 20; ++i) {
        ASSERT_TRUE(f.session->send(makeSet(ParamCode::TriggerPosition, static_cast<int>(i))));
        ASSERT_TRUE(f.link->waitForWrites(i + 1, 3000ms));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2000ms);
}

TEST(Session, SerialLinksArePacedLanLinksAreNot) {
    for (bool lan : {false, true}) {
        Fixture f(lan);
        f.handshake();
        f.link->waitForWrites(lan ? 3 : 2, 1000ms);
        f.link->clearWritten();
        // A backlog: the link stalls while ten messages are queued, then frees up.
        f.link->setHoldWrites(true);
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(f.session->send(makeSet(ParamCode::TriggerPosition, i)));
        f.link->setHoldWrites(false);
        ASSERT_TRUE(f.link->waitForWrites(10, 2000ms));
        const auto w = f.link->written();
        const auto span = w[9].at - w[0].at;
        if (lan) {
            EXPECT_LT(span, 50ms);
        } else {
            for (std::size_t i = 1; i < w.size(); ++i)
                EXPECT_GE(w[i].at - w[i - 1].at, 19ms) << i;
        }
    }
}

TEST(Session, QueueHoldsSixtyFourAndCloseStillSendsStop) {
    Fixture f;
    f.handshake();
    f.link->waitForWrites(2, 1000ms);
    f.link->setHoldWrites(true); // a stalled link: the writer blocks in write()
    int accepted = 0;
    while (f.session->send(makeSet(ParamCode::TriggerPosition, accepted)) && accepted < 100)
        ++accepted;
    EXPECT_GE(accepted, 64);
    EXPECT_LE(accepted, 65); // one may be in flight
    f.session->close();
    f.link->setHoldWrites(false);
    EXPECT_FALSE(f.session->send(kHeartbeat));
    EXPECT_TRUE(f.session->waitClosed(1000));
    const auto texts = f.link->writtenTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), kStop), texts.end());
    EXPECT_EQ(f.session->deviceRunState(), 1);
    EXPECT_EQ(f.session->state(), SessionState::Disconnected);
    f.session->close(); // a second close does nothing
    EXPECT_EQ(std::count(texts.begin(), texts.end(), kStop), 1);
}

TEST(Session, CloseIsQuickEvenWhenTheLinkHangsAndDestructionDoesNotWait) {
    Fixture f;
    f.handshake();
    std::atomic<bool> hookDone{false};
    f.session->setCloseLink([&] {
        std::this_thread::sleep_for(600ms);
        hookDone = true;
    });
    auto t0 = std::chrono::steady_clock::now();
    f.session->close();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 50ms);
    EXPECT_FALSE(f.session->waitClosed(200));
    t0 = std::chrono::steady_clock::now();
    f.session.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 300ms);
    EXPECT_TRUE(f.waitUntil([&] { return hookDone.load(); }, 2000ms));
}

// An owner may send its own settings the moment it sees Ready (the window re-sends the panel's
// trigger settings then): they always go out after the automatic configuration, which would
// otherwise set the instrument back to its defaults over them. The owner watches from a thread
// of its own, as the window's event loop does, so each run may catch the switch to Ready early.
TEST(Session, SettingsSentOnReadyFollowTheAutomaticConfiguration) {
    const std::string mine = makeSet(ParamCode::TriggerPosition, 420);
    const std::string automatic = makeSet(ParamCode::TriggerPosition, 300);
    for (int run = 0; run < 30; ++run) {
        SCOPED_TRACE(run);
        Fixture f;
        f.session->requestAutoConfigure();
        std::atomic<bool> sent{false};
        std::thread owner([&] {
            const auto end = std::chrono::steady_clock::now() + 3s;
            while (f.session->state() != SessionState::Ready && std::chrono::steady_clock::now() < end) {
            }
            sent = f.session->send(mine);
        });
        f.handshake();
        owner.join();
        ASSERT_TRUE(sent);
        ASSERT_TRUE(f.waitUntil([&] {
            const auto t = f.link->writtenTexts();
            return std::find(t.begin(), t.end(), mine) != t.end();
        }));
        const auto written = f.link->writtenTexts();
        const auto ownAt = std::find(written.begin(), written.end(), mine);
        const auto automaticAt = std::find(written.begin(), written.end(), automatic);
        ASSERT_NE(automaticAt, written.end());
        EXPECT_GT(ownAt, automaticAt);
    }
}

TEST(Session, ReconnectRules) {
    Fixture f;
    f.handshake();
    ASSERT_TRUE(f.link->waitForWrites(2, 1000ms)); // query and heartbeat are out
    EXPECT_FALSE(f.session->reconnect());          // ready
    f.link->feed(R"({"D":"ASNF"})");               // fine once ready
    f.session->onLinkState(false);
    EXPECT_EQ(f.session->state(), SessionState::Disconnected);
    f.session->onLinkState(false); // already disconnected: no second callback
    EXPECT_EQ(f.stateCalls, 2);
    EXPECT_FALSE(f.session->reconnect()); // the link is still open
    f.link->close();
    f.link->clearWritten();
    f.link->feed(R"({"M":4)"); // a half message left in the receive buffer
    ASSERT_TRUE(f.session->reconnect());
    EXPECT_EQ(f.session->state(), SessionState::Handshaking);
    ASSERT_TRUE(f.link->waitForWrites(1, 2000ms));
    EXPECT_EQ(f.link->writtenTexts()[0], kIdentityQuery);
    // The stale half message was dropped: the identity completes the handshake on its own.
    f.link->feed(R"({"A":1,"I":77})");
    EXPECT_EQ(f.session->state(), SessionState::Ready);
    f.session->close();
    EXPECT_TRUE(f.session->waitClosed(1000));
    EXPECT_FALSE(f.session->reconnect()); // after close
}

// Messages still waiting when the link went down were for the connection that ended: a
// reconnection drops them, so the instrument hears the identity query first, and its answers to
// old settings cannot fail the new handshake.
TEST(Session, AReconnectionDropsWhatWasQueuedForTheConnectionBefore) {
    DeviceSession::Timing timing;
    timing.pacing = 400ms; // a backlog that drains slowly, as on a busy machine
    Fixture f(false, timing);
    f.handshake();
    const std::string stale = makeSet(ParamCode::TriggerPosition, 300);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(f.session->send(stale));
    f.session->onLinkState(false);
    f.link->close();
    f.link->clearWritten();
    ASSERT_TRUE(f.session->reconnect());
    ASSERT_TRUE(f.link->waitForWrites(1, 2000ms));
    EXPECT_EQ(f.link->writtenTexts()[0], kIdentityQuery);
    f.link->feed(R"({"A":1,"I":77})");
    ASSERT_EQ(f.session->state(), SessionState::Ready);
    // Whatever was queued is out before the marker: none of it was the old backlog.
    const auto written = f.writtenBeforeMarker();
    EXPECT_FALSE(written.empty());
    EXPECT_EQ(std::count(written.begin(), written.end(), stale), 0);
}

TEST(Session, SettingsMirrorFromReports) {
    Fixture f;
    f.session->requestAutoConfigure();
    f.handshake();
    f.link->waitForWrites(10, 2000ms);
    f.link->clearWritten();
    f.link->feed(R"({"C":0,"ChType":0,"M":4,"P":27,"S":0})");
    EXPECT_EQ(f.session->shownChannelCount(), 0); // channel 1 still unknown
    f.link->feed(R"({"ChType":6,"M":4,"P":27,"S":1})");
    EXPECT_EQ(f.session->shownChannelCount(), 1);
    EXPECT_EQ(f.session->channelName(0), "CH1");
    EXPECT_EQ(f.session->channelName(1), "");
    f.link->feed(R"({"ChType":6,"M":4,"P":27,"S":1})"); // repeated: no new queries
    EXPECT_EQ(
        f.writtenBeforeMarker(),
        (std::vector<std::string>{R"({"M":5,"P":36,"S":0})", R"({"M":5,"P":5,"S":0})", R"({"M":5,"P":4})"}));
    f.link->clearWritten();
    EXPECT_EQ(f.dataCalls, 3);

    const int stateBefore = f.stateCalls;
    f.link->feed(R"({"M":4,"P":36,"S":0,"VAcc":250,"Zero":2048})");
    f.link->feed(R"({"M":4,"P":5,"S":0,"VDIVV":2000})");
    EXPECT_EQ(f.session->rangeIndexOf(0), 7);
    auto snap = f.session->channelsSnapshot();
    ASSERT_EQ(snap.size(), 1u);
    EXPECT_DOUBLE_EQ(snap[0].sampleScale, 0.0625);
    EXPECT_EQ(snap[0].millivoltsPerDiv, 2000);
    f.link->feed(R"({"M":4,"P":5,"S":0,"VDIVV":3000})");
    f.link->feed(R"({"M":4,"P":5,"S":4,"VDIVV":2000})");
    f.link->feed(R"({"M":4,"P":5,"S":0,"VDIVV":"1000"})");
    EXPECT_EQ(f.session->anomalyCount(), 2);
    EXPECT_EQ(f.session->rangeIndexOf(0), 7);
    f.link->feed(R"({"C":100,"M":4,"P":4})");
    f.link->feed(R"({"C":-5,"M":4,"P":4})");
    EXPECT_DOUBLE_EQ(f.session->sampleIntervalUs(), 1.0);
    EXPECT_DOUBLE_EQ(f.session->divisionTimeUs(), 50.0);
    f.link->feed(R"({"C":1,"M":4,"P":10})");
    EXPECT_EQ(f.session->deviceRunState(), 1);
    // Identity report: only board, version and name may change, and only changes notify.
    f.link->feed(R"({"A":1,"B":1020300,"CHAMOUNT":5,"I":99,"M":4,"P":26})");
    EXPECT_EQ(f.session->uniqueId(), 77);
    EXPECT_EQ(f.session->channelCount(), 2);
    f.link->feed(R"({"A":6,"B":-1,"I":99,"M":4,"P":26,"N":"新"})");
    EXPECT_EQ(f.session->board(), 6);
    EXPECT_EQ(f.session->name(), "新");
    // range stored, sample interval, run state, identity change: one callback each.
    EXPECT_EQ(f.stateCalls - stateBefore, 4);
}

TEST(Session, NoChannelsStillSendsTheTriggerAndRunCommands) {
    Fixture f;
    f.session->requestAutoConfigure();
    f.handshake(R"({"A":1,"I":5,"CHAMOUNT":0})");
    ASSERT_TRUE(f.link->waitForWrites(6, 2000ms));
    EXPECT_EQ(f.link->writtenTexts(),
              (std::vector<std::string>{kIdentityQuery, kHeartbeat, R"({"C":0,"M":6,"P":23,"S":0})",
                                        R"({"C":600,"M":6,"P":31})", R"({"C":300,"M":6,"P":25})",
                                        R"({"C":0,"M":6,"P":10})"}));
}

TEST(Session, StepCommands) {
    Fixture f;
    f.handshake();
    f.link->waitForWrites(2, 1000ms);
    f.link->clearWritten();
    EXPECT_TRUE(f.session->timebaseStep(true));
    EXPECT_TRUE(f.session->timebaseStep(false));
    EXPECT_TRUE(f.session->rangeStep(1, true));
    EXPECT_TRUE(f.session->rangeStep(0, false));
    EXPECT_FALSE(f.session->rangeStep(-1, true));
    ASSERT_TRUE(f.link->waitForWrites(4, 1000ms));
    EXPECT_EQ(f.link->writtenTexts(),
              (std::vector<std::string>{R"({"C":1,"M":6,"P":12})", R"({"C":0,"M":6,"P":12})",
                                        R"({"C":2,"M":6,"P":13,"S":1})", R"({"C":1,"M":6,"P":13,"S":0})"}));
}

// A cloud session moving from the relay to the direct path: writes, heartbeats (with the LAN
// probe), reconnect and close follow the new link, while bytes still arriving on the old one
// count as before.
TEST(Session, ReplacedLinkTakesTheWritesAndTheOldOneStillDelivers) {
    Fixture f;
    f.handshake();
    ASSERT_TRUE(f.link->waitForWrites(2, 2000ms)); // identity query, heartbeat
    f.link->feed(R"({"D":""})");
    ASSERT_EQ(f.session->statistics().frames, 1);

    auto direct = std::make_shared<TestLink>();
    direct->setLan(true);
    ASSERT_TRUE(direct->open());
    std::atomic<int> closes{0};
    ASSERT_TRUE(f.session->replaceLink(
        direct, [direct] { return direct->open(); },
        [&closes, direct] {
            ++closes;
            direct->close();
        }));
    EXPECT_EQ(f.session->link(), direct);
    const auto oldWrites = f.link->written().size();

    ASSERT_TRUE(f.session->send(kStop));
    ASSERT_TRUE(direct->waitForWrites(1, 2000ms));
    EXPECT_EQ(direct->writtenTexts().front(), kStop);
    // The next heartbeat goes out on the new link, as a LAN link's: probe first.
    ASSERT_TRUE(direct->waitForWrites(3, 2600ms));
    EXPECT_EQ(direct->writtenTexts()[1], kProbe);
    EXPECT_EQ(direct->writtenTexts()[2], kHeartbeat);
    EXPECT_EQ(f.link->written().size(), oldWrites);

    // The end of a frame on the old link, and one on the new (delivered as its router would).
    f.link->feed(R"({"D":""})");
    const std::string next = R"({"D":""})";
    f.session->onBytes(next.data(), next.size());
    EXPECT_EQ(f.session->statistics().frames, 3);
    EXPECT_EQ(f.session->state(), SessionState::Ready);
    EXPECT_EQ(f.session->uniqueId(), 77);

    f.session->close();
    EXPECT_TRUE(f.session->waitClosed(1000));
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(f.session->replaceLink(f.link, {}, {})); // closing: no more moves
}
