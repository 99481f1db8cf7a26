// Both paths at once: the relay asked for after the direct window, the probing going on behind
// it, and a session that opened on the relay moving to the direct path when that confirms later.
// The simulated server's public endpoint opens late, as a NAT mapping would; timings are short
// so that the 45 probe rounds fit in a couple of seconds.

#include "CloudTestSupport.h"
#include "protocol/TransportLink.h"
#include "record/CsvRecorder.h"
#include "support/ScratchDir.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace scope;
using namespace scope::test;
using namespace std::chrono_literals;

namespace {

bool hasRelayRequest(const std::vector<std::string>& requests) {
    for (const auto& text : requests)
        if (const auto m = parseMessage(text); m && intOr(*m, "S", -1) == 0)
            return true;
    return false;
}

// Waits until pred() holds, checking whenever the session reports a change.
template <typename Pred>
bool waitForSession(DeviceSession& session, Pred pred, std::chrono::milliseconds limit = 3000ms) {
    auto m = std::make_shared<std::mutex>();
    auto cv = std::make_shared<std::condition_variable>();
    const auto wake = [m, cv](DeviceSession&) {
        std::lock_guard lock(*m);
        cv->notify_all();
    };
    session.setStateChanged(wake);
    session.setDataChanged(wake);
    std::unique_lock lock(*m);
    const bool ok = cv->wait_for(lock, limit, pred);
    lock.unlock();
    session.setStateChanged({});
    session.setDataChanged({});
    return ok;
}

bool received(sim::Instrument& instrument, const std::string& text) {
    return instrument.waitReceived(
        [&](const auto& got) {
            return std::any_of(got.begin(), got.end(), [&](const auto& r) { return r.text == text; });
        },
        3000ms);
}

} // namespace

TEST(RendezvousBothPaths, DeadDirectPathOpensOnTheRelayAfterTheDirectWindowAndProbingGoesOn) {
    CloudWindow w;
    w.directSeconds = 3;
    w.start(CloudWindow::movingTiming());
    ScriptedDevice silent("127.0.0.81", 81);
    silent.setAnswerProbes(false);
    w.server->addDevice({81, silent.address(), silent.port(), {}, 0});

    const auto t0 = std::chrono::steady_clock::now();
    const auto r = w.attempt(81);
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_EQ(r.mode, RendezvousResult::Relay) << r.message;
    EXPECT_EQ(r.address, "127.0.0.81");
    // After three rounds, long before the 45 are over.
    EXPECT_GE(took, 3 * 40ms);
    EXPECT_LT(took, 45 * 40ms);
    const auto progress = w.notes.of(WorkerMessage::CloudProgress);
    ASSERT_GE(progress.size(), 5u);
    EXPECT_EQ(std::vector<long long>(progress.begin(), progress.begin() + 5),
              (std::vector<long long>{-1, 45, 44, 43, 0}));

    // The direct path is probed for all its 45 rounds, silently once the relay answered, and
    // nothing more is posted: no second result, no progress.
    ASSERT_TRUE(silent.waitForDatagrams(45, 5000ms));
    const auto probes = silent.received();
    for (const auto& d : probes)
        EXPECT_EQ(d.bytes, R"({"M":251})");
    EXPECT_LE(w.notes.of(WorkerMessage::CloudProgress).size(), progress.size() + 1);
    EXPECT_EQ(w.notes.of(WorkerMessage::CloudResult).size(), 1u);
    EXPECT_EQ(w.server->counters().relayAcks, 1);
    // 45 rounds and no more: the same wait that saw the 45th sees no 46th.
    EXPECT_FALSE(silent.waitForDatagrams(46, 10 * 40ms));
}

TEST(RendezvousBothPaths, DirectPathAnsweringAtOnceNeverAsksForTheRelay) {
    CloudWindow w;
    w.directSeconds = 3;
    w.start(CloudWindow::movingTiming());
    auto device = startUdpInstrument("127.0.0.82", 82);
    w.server->addDevice({82, device->address(), device->port(), {}, 0});

    const auto r = w.attempt(82);
    ASSERT_EQ(r.mode, RendezvousResult::Direct) << r.message;
    EXPECT_EQ(r.address, "127.0.0.82");
    EXPECT_EQ(w.notes.of(WorkerMessage::CloudProgress), (std::vector<long long>{-1, 45}));
    EXPECT_FALSE(hasRelayRequest(w.server->requests()));
    EXPECT_EQ(w.server->counters().relayAcks, 0);
}

TEST(CloudMove, LateDirectPathTakesOverTheRelaySessionWithEveryFrameOnce) {
    CloudWindow w;
    w.directSeconds = 3;
    w.start(CloudWindow::movingTiming());
    const int id = 20240183;
    auto device = startUdpInstrument("127.0.0.83", id, "迁移示波器");
    w.server->addDevice({id, device->address(), device->port(), {}, 0});
    // Opens 500 ms after the relay was granted: with frames flowing through the relay, and
    // well inside the 1.8 s of probing.
    w.server->setDirectAfter(500ms);

    CloudStatus status;
    beginCloudAttempt(status, id);
    const auto r = w.attempt(id);
    ASSERT_EQ(r.mode, RendezvousResult::Relay) << r.message;
    const auto action = applyCloudResult(status, r);
    ASSERT_EQ(action.kind, CloudResultAction::OpenRelay);
    auto session = createRelaySession(w.listener, w.router, action.key, action.address, action.port,
                                      action.server, action.serverPort);
    session->start();
    session->requestAutoConfigure();
    ASSERT_TRUE(waitForSessionState(*session, SessionState::Ready));
    ASSERT_TRUE(waitForSession(*session, [&] {
        return session->calibrationKnown() && session->rangesKnown() && session->sampleIntervalUs() > 0;
    }));
    applyCloudRefresh(status, session->state());
    ASSERT_EQ(status.phase, CloudPhase::Relayed);

    // A setting changed on the relay, and a recording that runs across the move.
    const int rangeAtStart = session->rangeIndexOf(0);
    ASSERT_TRUE(session->rangeStep(0, true));
    ASSERT_TRUE(waitForSession(*session, [&] { return session->rangeIndexOf(0) != rangeAtStart; }));
    const int rangeBefore = session->rangeIndexOf(0);
    ScratchDir dir;
    CsvRecorder recorder;
    const auto channel = session->channelsSnapshot().at(0);
    ASSERT_TRUE(recorder.open(dir.file("move.csv"), {"move"}, {channel.name}, session->sampleIntervalUs()));
    // Every frame the session counts goes to the recorder, on the receiving thread; the test
    // waits for frames on the same callback.
    std::mutex recordMutex;
    std::condition_variable recorded;
    int lastFrames = session->statistics().frames;
    int counted = 0, appended = 0;
    session->setDataChanged([&](DeviceSession& s) {
        {
            std::lock_guard lock(recordMutex);
            const int frames = s.statistics().frames;
            if (frames == lastFrames)
                return;
            counted += frames - lastFrames;
            lastFrames = frames;
            if (recorder.appendFrame(s.channelsSnapshot().at(0), 1000))
                ++appended;
        }
        recorded.notify_all();
    });
    const auto waitFrames = [&](int n, std::chrono::milliseconds limit = 5000ms) {
        std::unique_lock lock(recordMutex);
        return recorded.wait_for(lock, limit, [&] { return lastFrames >= n; });
    };

    // The direct path confirms: the client says so once, after the relay result.
    ASSERT_TRUE(w.notes.waitFor(WorkerMessage::CloudResult, 2, 5000ms));
    DirectPathFound found;
    ASSERT_TRUE(w.client->takeResult(found));
    EXPECT_EQ(found.deviceId, id);
    EXPECT_EQ(found.address, r.address);
    EXPECT_EQ(found.port, r.port);
    ASSERT_EQ(decideCloudMove(status, found, session->isRelay(), false), CloudMove::Move);

    // The move may be held back (an update running, a busy window). The device answered the
    // probe on the direct path and speaks there until the relay carries our next message; what
    // it sends meanwhile reaches the session too.
    ASSERT_EQ(decideCloudMove(status, found, session->isRelay(), true), CloudMove::Wait);
    const int natBeforeHold = w.server->counters().natToClient;
    ASSERT_TRUE(waitFrames(session->statistics().frames + 10));
    EXPECT_GT(w.server->counters().natToClient, natBeforeHold);

    const int framesAtMove = session->statistics().frames;
    ASSERT_TRUE(moveSessionToDirect(w.listener, w.router, session, found.address, found.port));
    EXPECT_EQ(applyCloudMove(status, session->isReady()), "已连接（设备直连）");
    EXPECT_EQ(cloudPhaseText(status), "已连接（设备直连）");
    EXPECT_EQ(cloudTabKey(status), action.key); // the same tab
    EXPECT_FALSE(session->isRelay());
    ASSERT_TRUE(session->link() && session->link()->isLan());
    EXPECT_EQ(session->state(), SessionState::Ready);
    EXPECT_EQ(session->uniqueId(), id);
    EXPECT_EQ(session->name(), "迁移示波器");
    EXPECT_EQ(session->rangeIndexOf(0), rangeBefore);
    EXPECT_EQ(session->key(), action.key);
    // A second move finds the session already direct.
    EXPECT_FALSE(moveSessionToDirect(w.listener, w.router, session, found.address, found.port));

    // Frames go on, and both directions now use the direct path, not the relay.
    ASSERT_TRUE(waitFrames(framesAtMove + 15));
    const auto before = w.server->counters();
    ASSERT_TRUE(session->send(makeSet(ParamCode::TriggerLevel, 700, 0)));
    ASSERT_TRUE(received(*device->instrument(), makeSet(ParamCode::TriggerLevel, 700, 0)));
    ASSERT_TRUE(waitFrames(session->statistics().frames + 5));
    const auto after = w.server->counters();
    EXPECT_GT(after.natToDevice, before.natToDevice);
    EXPECT_GT(after.natToClient, before.natToClient);
    EXPECT_EQ(after.toDevice, before.toDevice);

    // Stop the stream: the session has counted exactly the frames the device sent.
    // (Logged once handled, on the thread that also sends the frames: no frame follows.)
    ASSERT_TRUE(session->send(makeSet(ParamCode::RunState, 1)));
    ASSERT_TRUE(received(*device->instrument(), makeSet(ParamCode::RunState, 1)));
    ASSERT_EQ(device->instrument()->settings().runState, 1);
    const int sent = device->instrument()->settings().frames;
    EXPECT_TRUE(waitFrames(sent, 3000ms));
    EXPECT_EQ(session->statistics().frames, sent);
    EXPECT_EQ(session->statistics().badFrames, 0);

    session->setDataChanged({});
    {
        std::lock_guard lock(recordMutex);
        EXPECT_GT(appended, 20);
        EXPECT_EQ(appended, counted); // the recorder saw every frame the session counted, once
        EXPECT_EQ(recorder.rows(), static_cast<std::int64_t>(appended) * channel.recordLength);
        EXPECT_TRUE(recorder.close());
    }
    session->close();
    session->waitClosed(500);
    w.router.removeSession(session.get());
}

TEST(CloudMove, WaitsForAFirmwareUpdateAndDropsWhatNoLongerFits) {
    struct Row {
        const char* what;
        CloudPhase phase;
        int foundFor;
        bool onRelay;
        bool updating;
        CloudMove expected;
    };
    const Row rows[] = {
        {"relayed, idle", CloudPhase::Relayed, 7, true, false, CloudMove::Move},
        {"still handshaking on the relay", CloudPhase::Relay, 7, true, false, CloudMove::Move},
        {"flashing over the relay", CloudPhase::Relayed, 7, true, true, CloudMove::Wait},
        {"another device's path", CloudPhase::Relayed, 8, true, false, CloudMove::Drop},
        {"session already direct", CloudPhase::Relayed, 7, false, false, CloudMove::Drop},
        {"tab closed since", CloudPhase::Idle, 7, true, false, CloudMove::Drop},
        {"direct from the start", CloudPhase::Direct, 7, false, false, CloudMove::Drop},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        CloudStatus s{row.phase, 7, "127.0.0.1", 0, 0};
        EXPECT_EQ(
            decideCloudMove(s, DirectPathFound{row.foundFor, "127.0.0.1", 4000}, row.onRelay, row.updating),
            row.expected);
    }
    CloudStatus handshaking{CloudPhase::Relay, 7, "127.0.0.1", 0, 0};
    applyCloudMove(handshaking, false);
    EXPECT_EQ(handshaking.phase, CloudPhase::DirectHandshake);
}

TEST(RendezvousBothPaths, ProgressTextsSayBothPathsAreTried) {
    struct Step {
        long long code;
        const char* notice;
        CloudPhase phase;
    };
    const Step steps[] = {
        {-1, "正在联系服务器 1/11", CloudPhase::Attempting},
        {45, "设备直连 1/45", CloudPhase::Attempting},
        {43, "设备直连 3/45", CloudPhase::Attempting},
        {0, "服务中转", CloudPhase::Relay},
        {42, "服务中转，同时设备直连 4/45", CloudPhase::Relay},
        {41, "服务中转，同时设备直连 5/45", CloudPhase::Relay},
    };
    CloudStatus s;
    beginCloudAttempt(s, 9);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.code);
        EXPECT_EQ(applyCloudProgress(s, step.code), step.notice);
        EXPECT_EQ(cloudPhaseText(s), step.notice);
        EXPECT_EQ(s.phase, step.phase);
    }
    // Once the relay carries the session the row says so plainly again.
    RendezvousResult relay;
    relay.mode = RendezvousResult::Relay;
    relay.deviceId = 9;
    relay.address = "127.0.0.1";
    EXPECT_EQ(applyCloudResult(s, relay).notice, "服务中转");
    EXPECT_EQ(cloudPhaseText(s), "服务中转");
    // A new attempt starts from the direct-only texts.
    beginCloudAttempt(s, 9);
    EXPECT_EQ(applyCloudProgress(s, 45), "设备直连 1/45");
}

TEST(RendezvousBothPaths, DirectSecondsFromTheDeploymentFile) {
    const std::pair<const char*, int> rows[] = {
        {"", 3}, // not given: the default
        {"DirectSeconds=1\n", 1},
        {"DirectSeconds=45\n", 45},
        {"DirectSeconds= 10 \n", 10},
        {"DirectSeconds=0\n", 3},
        {"DirectSeconds=46\n", 3},
        {"DirectSeconds=3s\n", 3},
        {"DirectSeconds=-2\n", 3},
    };
    ScratchDir dir;
    for (const auto& [line, expected] : rows) {
        SCOPED_TRACE(line);
        const auto path = dir.write("deployment.ini", std::string("[Rendezvous]\nPasswd=1\n") + line);
        DeploymentSettings settings;
        ASSERT_TRUE(readDeploymentFile(path, settings));
        EXPECT_EQ(settings.rendezvous.directSeconds, expected);
    }
}
