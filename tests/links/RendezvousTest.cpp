/*
 * Tests the cloud rendezvous client against a simulated server inside a CloudWindow. They cover
 * the request format, the direct path through a device's public or LAN endpoint, the relay path,
 * failures, cancellation and preemption. Each attempt posts progress codes through the window's
 * notes: negative codes count server tries, positive codes count down the direct probe rounds from
 * 45, and 0 marks the relay request. The result then goes through beginCloudAttempt,
 * applyCloudResult and applyCloudRefresh, which turn it into a session action and a phase with its
 * status text. The direct and relay tests also open a real session on the result to check that the
 * path carries traffic.
 */
#include "CloudTestSupport.h"

#include <gtest/gtest.h>

using namespace scope;
using namespace scope::test;
using namespace std::chrono_literals;

namespace {

// Builds the progress sequence an attempt should post: -1 down to -addressTries for the server
// tries, then, if relay is reached, 45 down to 1 for the probe rounds and a final 0 for the relay
// request. For example, expectedProgress(1, true) gives -1, 45, 44, …, 1, 0, which is 47 codes.
std::vector<long long> expectedProgress(int addressTries, bool relay) {
    std::vector<long long> out;
    for (int i = 1; i <= addressTries; ++i)
        out.push_back(-i);
    if (relay) {
        for (int n = 45; n >= 1; --n)
            out.push_back(n);
        out.push_back(0);
    }
    return out;
}

} // namespace

TEST(RendezvousMessages, ConnectRequestHasItsMembersInNameOrderAndTheToken) {
    // The token is pinned for fixed inputs, so any change in how it is derived fails here; the
    // requests below must embed the token for their own string and id.
    EXPECT_EQ(rendezvousToken("abc", 123), "e99a18c428cb38d5f260853678922e03");
    EXPECT_EQ(rendezvousToken("", 1), "c4ca4238a0b923820dcc509a6f75849b");
    EXPECT_EQ(makeConnectRequest(12345, "", 1258, "482913", "LoopbackTestPrefix0123", 1),
              R"({"I":12345,"LNETADDR":"0.0.0.0","LNETPORT":1258,"M":10,"PASSWD":482913,"S":1,)"
              R"("TK":"94c9870e25272cbbbd5c02560430e02e"})");
    // The pass number is sent as an integer, so "000123" becomes 123.
    EXPECT_EQ(makeConnectRequest(7, "192.168.1.30", 40001, "000123", "p", 0),
              R"({"I":7,"LNETADDR":"192.168.1.30","LNETPORT":40001,"M":10,"PASSWD":123,"S":0,"TK":")" +
                  rendezvousToken("p", 7) + "\"}");
}

TEST(Rendezvous, DirectPathThroughThePublicEndpoint) {
    CloudWindow w;
    w.start();
    auto device = startUdpInstrument("127.0.0.21", 20240101);
    // The device record gives only a public endpoint; the empty braces and 0 leave the LAN
    // endpoint unset.
    w.server->addDevice({20240101, device->address(), device->port(), {}, 0});

    CloudStatus status;
    EXPECT_EQ(beginCloudAttempt(status, 20240101), "正在设备直连…");
    const auto r = w.attempt(20240101);
    ASSERT_EQ(r.mode, RendezvousResult::Direct) << r.message;
    EXPECT_EQ(r.deviceId, 20240101);
    EXPECT_EQ(r.address, "127.0.0.21");
    EXPECT_EQ(r.port, device->port());
    const auto progress = w.notes.of(WorkerMessage::CloudProgress);
    ASSERT_GE(progress.size(), 2u);
    // The codes are -1 then 45: one server try, then the first probe round, which is answered at
    // once.
    EXPECT_EQ(progress[0], -1);
    EXPECT_EQ(progress[1], 45);
    // A single request and no rejection show that the first answer was taken.
    EXPECT_EQ(w.server->counters().requests, 1);
    EXPECT_EQ(w.server->counters().rejected, 0);
    // The request went out from the listener's sending socket and announces that port.
    const auto sent = parseMessage(w.server->requests().at(0));
    ASSERT_TRUE(sent);
    EXPECT_EQ(intOr(*sent, "LNETPORT", -1), w.listener->boundPort(0));

    // The window opens a LAN session on the path that answered.
    const auto action = applyCloudResult(status, r);
    // A direct result opens a LAN tab keyed as "deviceId@address" on the endpoint that answered.
    ASSERT_EQ(action.kind, CloudResultAction::OpenLan);
    EXPECT_EQ(action.key, (DeviceKey{DeviceKind::Wifi, "20240101@127.0.0.21"}));
    EXPECT_EQ(action.notice, "已连接（设备直连）");
    EXPECT_EQ(cloudPhaseText(status), "设备直连已通，正在握手…");
    auto session = createLanSession(w.listener, action.key, action.address, action.port);
    w.router.addLanSession(action.address, session);
    session->start();
    ASSERT_TRUE(waitForSessionState(*session, SessionState::Ready));
    EXPECT_EQ(session->uniqueId(), 20240101);
    // The phase moves to Direct only once the session reports Ready.
    applyCloudRefresh(status, session->state());
    EXPECT_EQ(status.phase, CloudPhase::Direct);
    EXPECT_EQ(cloudPhaseText(status), "已连接（设备直连）");
    session->close();
    session->waitClosed(200);
}

TEST(Rendezvous, DirectPathThroughTheLanEndpoint) {
    CloudWindow w;
    w.start();
    ScriptedDevice unreachable("127.0.0.22", 20240102);
    // This public endpoint never answers probes, so only the LAN endpoint can confirm the path.
    unreachable.setAnswerProbes(false);
    auto device = startUdpInstrument("127.0.0.23", 20240102);
    w.server->addDevice(
        {20240102, unreachable.address(), unreachable.port(), device->address(), device->port()});

    const auto r = w.attempt(20240102);
    ASSERT_EQ(r.mode, RendezvousResult::Direct) << r.message;
    EXPECT_EQ(r.address, "127.0.0.23");
    EXPECT_EQ(r.port, device->port());
    // Both endpoints were probed.
    ASSERT_TRUE(unreachable.waitForDatagrams(1));
    // The probe datagram is {"M":251}, and it went to the silent endpoint as well.
    EXPECT_EQ(unreachable.received()[0].bytes, R"({"M":251})");
    CloudStatus status;
    beginCloudAttempt(status, 20240102);
    // The tab key uses the LAN address that answered, not the public one.
    EXPECT_EQ(applyCloudResult(status, r).key.id, "20240102@127.0.0.23");
}

TEST(Rendezvous, RelayPathEndToEndWhenTheDirectPathIsDropped) {
    CloudWindow w;
    w.start();
    auto device = startUdpInstrument("127.0.0.24", 20240103, "中转示波器");
    w.server->addDevice({20240103, device->address(), device->port(), device->address(), device->port()});
    // The server drops direct traffic, so no probe round succeeds, all 45 rounds run out, and the
    // client asks for a relay.
    w.server->setDropDirect(true);

    CloudStatus status;
    beginCloudAttempt(status, 20240103);
    const auto r = w.attempt(20240103);
    ASSERT_EQ(r.mode, RendezvousResult::Relay) << r.message;
    EXPECT_EQ(r.server, "127.0.0.1");
    // A relay result carries the server's own address and port, along with the device endpoint
    // that the server reported.
    EXPECT_EQ(r.serverPort, w.server->port());
    EXPECT_EQ(r.address, "127.0.0.1"); // the public endpoint the server reported
    EXPECT_NE(r.port, device->port());
    // Exactly one server try, the full 45 rounds, then 0 for the relay request.
    EXPECT_EQ(w.notes.of(WorkerMessage::CloudProgress), expectedProgress(1, true));
    for (long long code : w.notes.of(WorkerMessage::CloudProgress))
        applyCloudProgress(status, code);
    EXPECT_EQ(status.phase, CloudPhase::Relay);
    EXPECT_EQ(cloudPhaseText(status), "服务中转");

    const auto action = applyCloudResult(status, r);
    ASSERT_EQ(action.kind, CloudResultAction::OpenRelay);
    EXPECT_EQ(action.notice, "服务中转");
    auto session = createRelaySession(w.listener, w.router, action.key, action.address, action.port,
                                      action.server, action.serverPort);
    ASSERT_TRUE(session->isRelay());
    session->start();
    // Auto-configure is requested so that the device starts sending frames through the relay.
    session->requestAutoConfigure();
    ASSERT_TRUE(waitForSessionState(*session, SessionState::Ready));
    EXPECT_EQ(session->uniqueId(), 20240103);
    EXPECT_EQ(session->name(), "中转示波器");
    ASSERT_TRUE(waitForFrames(*session, 3));
    EXPECT_EQ(session->shownChannelCount(), 2);

    // Bound before the device answered, not after: the bind count stays while traffic goes on.
    const int binds = w.server->counters().binds;
    EXPECT_GE(binds, 1);
    const int toDevice = w.server->counters().toDevice;
    ASSERT_TRUE(session->send(makeSet(ParamCode::TriggerLevel, 0, 500)));
    // Waits until the device's last received message contains "P":23, the message sent just above.
    ASSERT_TRUE(device->instrument()->waitReceived(
        [](const auto& got) { return !got.empty() && got.back().text.find("\"P\":23") != std::string::npos; },
        3000ms));
    EXPECT_GT(w.server->counters().toDevice, toDevice);
    EXPECT_EQ(w.server->counters().binds, binds);
    // The device never sees the envelope members.
    for (const auto& m : device->instrument()->received())
        EXPECT_EQ(m.text.find("\"DA\""), std::string::npos) << m.text;

    applyCloudRefresh(status, session->state());
    EXPECT_EQ(status.phase, CloudPhase::Relayed);
    EXPECT_EQ(cloudPhaseText(status), "已连接（服务中转）");
    session->close();
    session->waitClosed(200);
    // The session is removed from the router after it closes, so the router keeps no closed
    // session.
    w.router.removeSession(session.get());
}

TEST(Rendezvous, FailuresAreWordedAndPhased) {
    // Each case gives its own setup, device id, endpoints, pass number, and the message, progress
    // codes, phase and rejection count it expects.
    struct Case {
        const char* what;
        std::function<void(CloudWindow&)> setUp;
        int deviceId;
        std::vector<std::string> endpoints; // empty: the simulated server
        std::string clientPasswd;
        std::string message; // empty: "找不到服务器（" endpoints "）"
        std::vector<long long> progress;
        CloudPhase phase;
        int rejected;
    };
    // A silent server, a wrong pass number and an unknown device each exhaust 11 server tries with
    // no relay step. Only the wrong pass number makes the server reject, once per try. A bad
    // endpoint list posts no progress at all.
    const std::vector<Case> cases = {
        {"silent server",
         [](CloudWindow& w) { w.server->setSilent(true); },
         5,
         {},
         {},
         "设备不在线（服务器没有回地址）",
         expectedProgress(11, false),
         CloudPhase::Failed,
         0},
        {"wrong pass number",
         nullptr,
         5,
         {},
         "111111",
         "设备不在线（服务器没有回地址）",
         expectedProgress(11, false),
         CloudPhase::Failed,
         11},
        {"device unknown to the server",
         nullptr,
         6,
         {},
         {},
         "设备不在线（服务器没有回地址）",
         expectedProgress(11, false),
         CloudPhase::Failed,
         0},
        {"relay refused",
         [](CloudWindow& w) {
             // Dropping direct traffic while refusing relays makes the probe rounds run out, and
             // then the relay request goes unanswered, which ends in RelayNoAnswer.
             w.server->setDropDirect(true);
             w.server->setRefuseRelay(true);
         },
         5,
         {},
         {},
         "服务中转无应答（设备不在线）",
         expectedProgress(1, true),
         CloudPhase::RelayNoAnswer,
         0},
        {"no usable endpoint",
         nullptr,
         5,
         {"nohost", ":1258"},
         {},
         "找不到服务器（nohost、:1258）",
         {},
         CloudPhase::Failed,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CloudWindow w;
        // Each case starts a fresh window with fast timing and its own endpoints and pass number.
        w.start(CloudWindow::fastTiming(), c.endpoints, c.clientPasswd);
        // Device 5 is registered but never answers probes, so no case can succeed directly.
        ScriptedDevice silent("127.0.0.26", 5);
        silent.setAnswerProbes(false);
        w.server->addDevice({5, silent.address(), silent.port(), {}, 0});
        if (c.setUp)
            c.setUp(w);
        CloudStatus status;
        beginCloudAttempt(status, c.deviceId);
        const auto r = w.attempt(c.deviceId);
        EXPECT_EQ(r.mode, RendezvousResult::Failed);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(w.notes.of(WorkerMessage::CloudProgress), c.progress);
        EXPECT_EQ(w.server->counters().rejected, c.rejected);
        const auto action = applyCloudResult(status, r);
        // Every failure gives no session action, and its notice repeats the result message.
        EXPECT_EQ(action.kind, CloudResultAction::None);
        EXPECT_EQ(action.notice, c.message);
        EXPECT_EQ(status.phase, c.phase);
    }
}

TEST(Rendezvous, NothingSentMeansServerNotFound) {
    CloudWindow w;
    w.start();
    const std::string expected = "找不到服务器（" + w.server->endpoint() + "）";
    // A send function that returns false for every datagram means no request leaves. The result
    // names the server endpoint, and no progress is posted.
    w.client->connect(9, [](const std::string&, unsigned short, std::string_view) { return false; });
    ASSERT_TRUE(w.notes.waitFor(WorkerMessage::CloudResult, 1, 5000ms));
    RendezvousResult r;
    ASSERT_TRUE(w.client->takeResult(r));
    EXPECT_EQ(r.message, expected);
    // A result can be taken only once; a second take finds nothing.
    EXPECT_FALSE(w.client->takeResult(r)); // taken once
    EXPECT_TRUE(w.notes.of(WorkerMessage::CloudProgress).empty());

    // A null send function ends the same way as a failing one.
    w.client->connect(9, nullptr);
    ASSERT_TRUE(w.notes.waitFor(WorkerMessage::CloudResult, 2, 5000ms));
    ASSERT_TRUE(w.client->takeResult(r));
    EXPECT_EQ(r.message, expected);
}

TEST(Rendezvous, CancelDuringTheDirectPhaseEndsWithCancelled) {
    CloudWindow w;
    // Default Timing keeps the real step durations, so the roughly one-second spacing between
    // probe rounds can be measured.
    w.start(RendezvousClient::Timing{}); // the real step durations
    ScriptedDevice silent("127.0.0.27", 8);
    silent.setAnswerProbes(false);
    w.server->addDevice({8, silent.address(), silent.port(), {}, 0});

    w.client->connect(8, w.sendFunction());
    ASSERT_TRUE(w.notes.waitFor(WorkerMessage::CloudProgress, 2, 10000ms)); // -1, 45
    const auto t45 = std::chrono::steady_clock::now();
    ASSERT_TRUE(w.notes.waitFor(WorkerMessage::CloudProgress, 3, 5000ms)); // 44
    EXPECT_GE(std::chrono::steady_clock::now() - t45, 900ms);              // one probe round a second
    EXPECT_EQ(w.notes.of(WorkerMessage::CloudProgress), (std::vector<long long>{-1, 45, 44}));

    // Cancelling after round 44 ends the attempt with a cancelled failure.
    w.client->cancel();
    ASSERT_TRUE(w.notes.waitFor(WorkerMessage::CloudResult, 1, 2000ms));
    RendezvousResult r;
    ASSERT_TRUE(w.client->takeResult(r));
    EXPECT_EQ(r.mode, RendezvousResult::Failed);
    EXPECT_EQ(r.message, "已取消");
    CloudStatus status;
    beginCloudAttempt(status, 8);
    applyCloudResult(status, r);
    EXPECT_EQ(status.phase, CloudPhase::Failed);
    // The attempt is over: a late announcement from the device is no longer taken.
    EXPECT_FALSE(w.client->inspectDatagram(silent.address(), R"({"I":8,"M":252})"));
}

TEST(Rendezvous, NewerRequestPreemptsAndItsResultAloneIsPosted) {
    CloudWindow w;
    w.start();
    auto device = startUdpInstrument("127.0.0.28", 31);
    w.server->addDevice({31, device->address(), device->port(), {}, 0});

    // Device 30 is unknown to the server, so this attempt keeps retrying until it is preempted.
    w.client->connect(30, w.sendFunction()); // unknown: would fail after eleven tries
    ASSERT_TRUE(w.notes.waitFor(WorkerMessage::CloudProgress, 1, 5000ms));
    // Starting an attempt for 31 while 30 is running replaces it. Only one CloudResult is posted,
    // and it belongs to 31.
    const auto r = w.attempt(31);
    EXPECT_EQ(r.mode, RendezvousResult::Direct);
    EXPECT_EQ(r.deviceId, 31);
    EXPECT_EQ(w.notes.of(WorkerMessage::CloudResult).size(), 1u);

    // Stopping during an attempt drops its result and returns promptly.
    w.server->setSilent(true);
    w.client->connect(31, w.sendFunction());
    ASSERT_TRUE(w.notes.waitFor(WorkerMessage::CloudProgress,
                                w.notes.of(WorkerMessage::CloudProgress).size() + 1, 5000ms));
    const auto t0 = std::chrono::steady_clock::now();
    // stop() must return within a second and post no result, and any connect() after it is
    // ignored.
    w.client->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1000ms);
    EXPECT_EQ(w.notes.of(WorkerMessage::CloudResult).size(), 1u);
    RendezvousResult none;
    EXPECT_FALSE(w.client->takeResult(none));
    w.client->connect(31, w.sendFunction()); // ignored once stopped
    EXPECT_EQ(w.notes.of(WorkerMessage::CloudResult).size(), 1u);
}

// A hand-driven server: checks what the client accepts from the rendezvous answers.
TEST(Rendezvous, AcceptsOnlyAnswersThatFitTheAttempt) {
    // Three sockets on separate loopback addresses: the rendezvous server, the device's public
    // endpoint, and an impostor that sends the server's reply from elsewhere.
    UdpSocket server, publicEndpoint, impostor;
    ASSERT_TRUE(server.open("127.0.0.31", 0));
    ASSERT_TRUE(publicEndpoint.open("127.0.0.32", 0));
    ASSERT_TRUE(impostor.open("127.0.0.33", 0));
    CloudWindow w;
    // The only endpoint is the hand-driven server.
    w.start(CloudWindow::fastTiming(), {"127.0.0.31:" + std::to_string(server.localPort())});
    w.client->connect(44, w.sendFunction());
    const auto listenerPort = w.listener->boundPort(0);

    UdpDatagram d;
    ASSERT_EQ(server.receive(d, 5000), UdpSocket::Receive::Datagram);
    EXPECT_EQ(d.port, listenerPort);
    // An address reply from someone who is not the server is not taken: the client asks again.
    const std::string reply = dumpCompact(Json{{"LNETADDR", "0.0.0.0"},
                                               {"LNETPORT", 1258},
                                               {"M", 8},
                                               {"NETADDR", "127.0.0.32"},
                                               {"NETPORT", std::to_string(publicEndpoint.localPort())}});
    ASSERT_TRUE(impostor.sendTo("127.0.0.1", listenerPort, reply));
    ASSERT_EQ(server.receive(d, 5000), UdpSocket::Receive::Datagram);
    // The impostor's reply was ignored, so the next request still carries S 1.
    EXPECT_EQ(intOr(*parseMessage(d.bytes), "S", -1), 1);
    // From the server (port as text, LAN address 0.0.0.0): taken; probes go to the public
    // endpoint only.
    ASSERT_TRUE(server.sendTo("127.0.0.1", listenerPort, reply));
    ASSERT_EQ(publicEndpoint.receive(d, 5000), UdpSocket::Receive::Datagram);
    EXPECT_EQ(d.bytes, R"({"M":251})");
    // A wrong-id announcement from the public endpoint is not a confirmation.
    ASSERT_TRUE(publicEndpoint.sendTo("127.0.0.1", listenerPort, R"({"I":45,"M":252})"));

    // Relay request: a RelayAck naming another address is swallowed and asked again.
    do {
        // Reads requests, skipping probe-phase repeats, until one with S 0 arrives; that is the
        // relay request sent once the rounds run out.
        ASSERT_EQ(server.receive(d, 5000), UdpSocket::Receive::Datagram);
    } while (intOr(*parseMessage(d.bytes), "S", -1) != 0);
    EXPECT_EQ(w.notes.of(WorkerMessage::CloudProgress).back(), 0);
    // A RelayAck (M 248) whose SA differs from the public endpoint's address is ignored, and the
    // relay request is sent again.
    ASSERT_TRUE(server.sendTo("127.0.0.1", listenerPort, R"({"M":248,"SA":"127.0.0.99"})"));
    ASSERT_EQ(server.receive(d, 5000), UdpSocket::Receive::Datagram);
    EXPECT_EQ(intOr(*parseMessage(d.bytes), "S", -1), 0);
    // An SA that matches the public endpoint is accepted and yields a Relay result.
    ASSERT_TRUE(server.sendTo("127.0.0.1", listenerPort, R"({"M":248,"SA":"127.0.0.32"})"));
    ASSERT_TRUE(w.notes.waitFor(WorkerMessage::CloudResult, 1, 5000ms));
    RendezvousResult r;
    ASSERT_TRUE(w.client->takeResult(r));
    EXPECT_EQ(r.mode, RendezvousResult::Relay);
    EXPECT_EQ(r.address, "127.0.0.32");
    EXPECT_EQ(r.port, publicEndpoint.localPort());
    EXPECT_EQ(r.server, "127.0.0.31");
    EXPECT_EQ(r.serverPort, server.localPort());
    // Only the wrong-id announcement, which was not an answer, reached the device list.
    const auto rows = w.listener->devices();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].key.id, "45@127.0.0.32");
}

TEST(CloudPhaseTransitions, ProgressResultsAndRefreshes) {
    CloudStatus s;
    EXPECT_EQ(cloudPhaseText(s), "");
    beginCloudAttempt(s, 12);
    // Code -3 shows server try 3 of 11. A positive code n shows round 46 - n of 45, so 45 gives
    // 1/45 and 1 gives 45/45.
    EXPECT_EQ(applyCloudProgress(s, -3), "正在联系服务器 3/11");
    EXPECT_EQ(cloudPhaseText(s), "正在联系服务器 3/11");
    EXPECT_EQ(applyCloudProgress(s, 45), "设备直连 1/45");
    EXPECT_EQ(applyCloudProgress(s, 1), "设备直连 45/45");
    EXPECT_EQ(cloudPhaseText(s), "设备直连 45/45");
    EXPECT_EQ(s.phase, CloudPhase::Attempting);

    // Each row gives a starting phase, whether an address is known, the tab's session state
    // (nullopt meaning no tab), and the phase expected after the refresh.
    struct Row {
        CloudPhase from;
        bool addressKnown;
        std::optional<SessionState> tab;
        CloudPhase to;
    };
    // Ready promotes DirectHandshake to Direct and Relay to Relayed. With a known address, no tab
    // or a Disconnected tab returns the phase to Idle, as does Handshaking under Direct. With no
    // address, DirectHandshake is kept. Attempting and RelayNoAnswer do not change.
    const Row rows[] = {
        {CloudPhase::DirectHandshake, true, SessionState::Ready, CloudPhase::Direct},
        {CloudPhase::Direct, true, SessionState::Ready, CloudPhase::Direct},
        {CloudPhase::Relay, true, SessionState::Ready, CloudPhase::Relayed},
        {CloudPhase::Relayed, true, SessionState::Ready, CloudPhase::Relayed},
        {CloudPhase::Relay, true, SessionState::Disconnected, CloudPhase::Idle},
        {CloudPhase::DirectHandshake, true, SessionState::Handshaking, CloudPhase::DirectHandshake},
        {CloudPhase::Direct, true, SessionState::Handshaking, CloudPhase::Idle},
        {CloudPhase::Relayed, true, std::nullopt, CloudPhase::Idle},
        {CloudPhase::DirectHandshake, true, std::nullopt, CloudPhase::Idle},
        {CloudPhase::DirectHandshake, false, std::nullopt, CloudPhase::DirectHandshake},
        {CloudPhase::Attempting, true, std::nullopt, CloudPhase::Attempting},
        {CloudPhase::RelayNoAnswer, true, SessionState::Ready, CloudPhase::RelayNoAnswer},
    };
    for (const auto& r : rows) {
        CloudStatus t;
        t.phase = r.from;
        t.deviceId = 12;
        // An empty address means the address is not yet known.
        t.address = r.addressKnown ? "10.0.0.5" : "";
        applyCloudRefresh(t, r.tab);
        EXPECT_EQ(t.phase, r.to) << static_cast<int>(r.from);
    }
    CloudStatus t{CloudPhase::Relay, 12, "10.0.0.5", 0, 0};
    EXPECT_EQ(cloudTabKey(t), (DeviceKey{DeviceKind::Wifi, "12@10.0.0.5"}));
    resetCloud(t);
    EXPECT_EQ(t.phase, CloudPhase::Idle);
    EXPECT_EQ(t.address, "");
    // After a reset, code 0 alone still moves the phase to Relay.
    EXPECT_EQ(applyCloudProgress(t, 0), "服务中转");
    EXPECT_EQ(t.phase, CloudPhase::Relay);
}
