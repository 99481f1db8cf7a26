#include "LanTestSupport.h"
#include "links/DatagramRouter.h"
#include "links/LanListener.h"
#include "links/LanTransport.h"
#include "links/RelayTransport.h"
#include "protocol/DeviceSession.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

using namespace scope;
using namespace scope::test;
using namespace std::chrono_literals;

namespace {

struct Sent {
    std::string address;
    unsigned short port;
    std::string message;
};

// Waits until the session reaches `state` (state changes are reported through stateChanged).
bool waitForState(DeviceSession& session, SessionState state, std::chrono::milliseconds limit = 5000ms) {
    std::mutex m;
    std::condition_variable cv;
    session.setStateChanged([&](DeviceSession&) {
        std::lock_guard lock(m);
        cv.notify_all();
    });
    std::unique_lock lock(m);
    const bool ok = cv.wait_for(lock, limit, [&] { return session.state() == state; });
    lock.unlock();
    session.setStateChanged({});
    return ok;
}

} // namespace

TEST(RelayTransport, WrapsMessagesAndBindsUntilTheDeviceAnswered) {
    RelayTransport relay("203.0.113.9", 40000, "198.51.100.1", 1258);
    std::vector<Sent> sent;
    bool sendResult = true;
    relay.setSend([&](const std::string& a, unsigned short p, std::string_view m) {
        sent.push_back({a, p, std::string(m)});
        return sendResult;
    });
    std::string delivered;
    relay.setOnData([&](const char* d, std::size_t n) { delivered.assign(d, n); });

    EXPECT_FALSE(relay.write(R"({"C":1,"M":6,"P":10})")); // not open
    EXPECT_TRUE(sent.empty());
    ASSERT_TRUE(relay.open());
    EXPECT_TRUE(relay.isRelay());
    EXPECT_FALSE(relay.isLan());

    ASSERT_TRUE(relay.write(R"({"C":1,"M":6,"P":10})"));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].address, "198.51.100.1");
    EXPECT_EQ(sent[0].port, 1258);
    EXPECT_EQ(sent[0].message, R"({"DA":"203.0.113.9","DP":40000,"M":250})");
    EXPECT_EQ(sent[1].message, R"({"C":1,"DA":"203.0.113.9","DP":40000,"M":6,"P":10})");

    // Still no answer: every message is preceded by a bind.
    ASSERT_TRUE(relay.write(R"({"M":253})"));
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[2].message, R"({"DA":"203.0.113.9","DP":40000,"M":250})");
    EXPECT_EQ(sent[3].message, R"({"DA":"203.0.113.9","DP":40000,"M":253})");

    relay.deliver(R"({"M":4,"P":10,"S":0})");
    EXPECT_EQ(delivered, R"({"M":4,"P":10,"S":0})");
    ASSERT_TRUE(relay.write(R"({"M":5,"P":26})"));
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[4].message, R"({"DA":"203.0.113.9","DP":40000,"M":5,"P":26})");

    relay.rebind();
    ASSERT_TRUE(relay.write(R"({"M":253})"));
    ASSERT_EQ(sent.size(), 7u);
    EXPECT_EQ(sent[5].message, R"({"DA":"203.0.113.9","DP":40000,"M":250})");

    // What is not an object is not sent; a failed send is a failed write.
    EXPECT_FALSE(relay.write("{\"M\":253"));
    EXPECT_FALSE(relay.write("[1,2]"));
    EXPECT_EQ(sent.size(), 7u);
    sendResult = false;
    EXPECT_FALSE(relay.write(R"({"M":253})"));

    bool down = false;
    relay.setOnState([&](bool up) { down = !up; });
    relay.close();
    EXPECT_TRUE(down);
    delivered.clear();
    relay.deliver("x");
    EXPECT_EQ(delivered, "");
}

TEST(LanTransport, SendsThroughTheHookOnlyWhileOpen) {
    LanTransport lan("127.0.0.7\xC3\xA9", 1258);
    std::vector<Sent> sent;
    lan.setSend([&](const std::string& a, unsigned short p, std::string_view m) {
        sent.push_back({a, p, std::string(m)});
        return true;
    });
    EXPECT_TRUE(lan.isLan());
    EXPECT_FALSE(lan.write("{}"));
    ASSERT_TRUE(lan.open());
    ASSERT_TRUE(lan.write(R"({"M":251})"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].address, "127.0.0.7??"); // never turns into a different valid address
    EXPECT_EQ(sent[0].port, 1258);
    int states = 0;
    lan.setOnState([&](bool up) { states += up ? 100 : 1; });
    lan.close();
    lan.close();
    EXPECT_EQ(states, 1);
}

namespace {

struct RoutingFixture : ::testing::Test {
    FakeClock clock;
    EventCounter changes;
    std::shared_ptr<LanListener> listener;
    DatagramRouter router;

    void SetUp() override {
        listener = std::make_shared<LanListener>(loopbackDeployment().lan, clock.source());
        clock.onAdvance = [this] { listener->recheckOnline(); };
        listener->setListChanged([this] { changes.bump(); });
        listener->setInterceptor(
            [this](const std::string& address, unsigned short port, std::string_view bytes) {
                return router.routeDatagram(address, port, bytes);
            });
        ASSERT_TRUE(listener->start());
    }
    void TearDown() override { listener->stop(); }
    unsigned short listenPort() const { return listener->boundPort(1); }
};

} // namespace

TEST_F(RoutingFixture, LanSessionGetsItsDeviceDatagramsWhileTheEntryStaysOnline) {
    ScriptedDevice device("127.0.0.7", 4660, "bench");
    ASSERT_TRUE(device.socket().sendTo("127.0.0.1", listenPort(), device.announcement()));
    ASSERT_TRUE(changes.waitFor(1));
    const auto row = listener->devices().at(0);
    ASSERT_EQ(row.key.id, "4660@127.0.0.7");

    auto session = createLanSession(listener, row.key, row.key.address(), device.port());
    router.addLanSession(row.key.address(), session);
    session->start();
    ASSERT_TRUE(waitForState(*session, SessionState::Ready));
    EXPECT_EQ(session->uniqueId(), 4660);
    EXPECT_EQ(session->name(), "bench");
    EXPECT_FALSE(session->isRelay());
    // Ready on a LAN link: a probe goes out before the heartbeat.
    ASSERT_TRUE(device.waitForDatagrams(3));
    const auto got = device.received();
    EXPECT_EQ(got[0].bytes, R"({"M":5,"P":26})");
    EXPECT_EQ(got[1].bytes, R"({"M":251})");
    EXPECT_EQ(got[2].bytes, R"({"M":253})");
    EXPECT_EQ(got[0].port, listener->boundPort(0));

    // The device's datagrams go to the session, not to the list (no rename), and keep the
    // entry online past 30 s since its last announcement.
    clock.advance(25s);
    ASSERT_TRUE(device.socket().sendTo("127.0.0.1", listenPort(), R"({"C":1,"M":4,"P":10})"));
    ASSERT_TRUE(device.socket().sendTo("127.0.0.1", listenPort(), R"({"I":4660,"M":252,"N":"renamed"})"));
    ScriptedDevice other("127.0.0.8", 1);
    ASSERT_TRUE(other.socket().sendTo("127.0.0.1", listenPort(), other.announcement()));
    ASSERT_TRUE(changes.waitFor(2));
    EXPECT_EQ(session->deviceRunState(), 1);
    clock.advance(10s);
    ASSERT_TRUE(other.socket().sendTo("127.0.0.1", listenPort(), R"({"I":2,"M":252})"));
    ASSERT_TRUE(changes.waitFor(3));
    const auto rows = listener->devices();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].key.id, "4660@127.0.0.7");
    EXPECT_EQ(rows[2].name, "bench");
    EXPECT_TRUE(rows[2].online);

    // Once the session is gone its address is an ordinary announcer again.
    session->close();
    session->waitClosed(200);
    router.removeSession(session.get());
    session.reset();
    ASSERT_TRUE(device.socket().sendTo("127.0.0.1", listenPort(), R"({"I":4660,"M":252,"N":"renamed"})"));
    ASSERT_TRUE(changes.waitFor(4));
    EXPECT_EQ(listener->devices()[2].name, "renamed");
}

TEST_F(RoutingFixture, LanSessionTakesDatagramsOnlyFromTheDevicePortItTalksTo) {
    ScriptedDevice device("127.0.0.12", 4661, "bench");
    UdpSocket forger; // same address, another port
    ASSERT_TRUE(forger.open("127.0.0.12", 0));
    ASSERT_NE(forger.localPort(), device.port());
    auto session = createLanSession(listener, DeviceKey{DeviceKind::Wifi, "4661@127.0.0.12"}, "127.0.0.12",
                                    device.port());
    router.addLanSession("127.0.0.12", session);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> runStates; // every run state the session reported
    session->setStateChanged([&](DeviceSession& s) {
        std::lock_guard lock(mutex);
        runStates.push_back(s.deviceRunState());
        changed.notify_all();
    });
    const auto waitUntil = [&](const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, done);
    };
    session->start();
    ASSERT_TRUE(waitUntil([&] { return session->isReady(); }));
    // The device answered the handshake from the port the session sends to.
    ASSERT_TRUE(device.waitForDatagrams(1));
    EXPECT_EQ(device.received()[0].port, listener->boundPort(0));

    // A forged run-state report and a forged frame end from the other port, then the device's
    // own report: the listener handles them in order, so once the device's report has arrived
    // the forged ones have been handled too.
    ASSERT_TRUE(forger.sendTo("127.0.0.1", listenPort(), R"({"C":7,"M":4,"P":10})"));
    ASSERT_TRUE(forger.sendTo("127.0.0.1", listenPort(), R"({"D":""})"));
    ASSERT_TRUE(device.socket().sendTo("127.0.0.1", listenPort(), R"({"C":1,"M":4,"P":10})"));
    ASSERT_TRUE(waitUntil([&] { return std::count(runStates.begin(), runStates.end(), 1) > 0; }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(std::count(runStates.begin(), runStates.end(), 7), 0) << "a forged report was taken";
    }
    EXPECT_EQ(session->statistics().frames, 0) << "a forged frame was taken";

    // The same datagrams from the device's port do reach the session.
    ASSERT_TRUE(device.socket().sendTo("127.0.0.1", listenPort(), R"({"D":""})"));
    ASSERT_TRUE(device.socket().sendTo("127.0.0.1", listenPort(), R"({"C":7,"M":4,"P":10})"));
    EXPECT_TRUE(waitUntil([&] { return std::count(runStates.begin(), runStates.end(), 7) > 0; }));
    EXPECT_EQ(session->statistics().frames, 1);
    session->setStateChanged({});
    session->close();
    session->waitClosed(200);
    router.removeSession(session.get());
}

TEST_F(RoutingFixture, RelayDatagramsReachOnlyTheirSessionFromItsServer) {
    ScriptedDevice server("127.0.0.9", 0);
    UdpSocket stranger;
    ASSERT_TRUE(stranger.open("127.0.0.10", 0));
    auto session = createRelaySession(listener, router, DeviceKey{DeviceKind::Wifi, "77@127.0.0.30"},
                                      "127.0.0.30", 40000, server.address(), server.port());
    ASSERT_TRUE(session->isRelay());
    session->start();
    // The identity query goes to the server, bound and wrapped.
    ASSERT_TRUE(server.waitForDatagrams(2));
    EXPECT_EQ(server.received()[0].bytes, R"({"DA":"127.0.0.30","DP":40000,"M":250})");
    EXPECT_EQ(server.received()[1].bytes, R"({"DA":"127.0.0.30","DP":40000,"M":5,"P":26})");

    // A stranger naming the device's address is swallowed, not delivered.
    const std::string identity = R"({"A":1,"CHAMOUNT":2,"I":77,"M":4,"P":26})";
    Json fromRelay = {{"E", identity}, {"SA", "127.0.0.30"}};
    ASSERT_TRUE(stranger.sendTo("127.0.0.1", listenPort(), dumpCompact(fromRelay)));
    // "SA" without any relay session, shaped like an announcement: swallowed too.
    ASSERT_TRUE(stranger.sendTo("127.0.0.1", listenPort(), R"({"I":5,"M":252,"SA":"127.0.0.99"})"));
    // The same with the name written as escapes: still relay traffic.
    ASSERT_TRUE(stranger.sendTo("127.0.0.1", listenPort(), R"({"I":7,"M":252,"\u0053A":"127.0.0.99"})"));
    ASSERT_TRUE(stranger.sendTo("127.0.0.1", listenPort(), R"({"I":6,"M":252})")); // marker
    ASSERT_TRUE(changes.waitFor(1));
    ASSERT_EQ(listener->devices().size(), 1u);
    EXPECT_EQ(listener->devices()[0].key.id, "6@127.0.0.10");
    EXPECT_EQ(session->state(), SessionState::Handshaking);

    // From the server the same datagram (with trailing zero bytes) completes the handshake.
    ASSERT_TRUE(
        server.socket().sendTo("127.0.0.1", listenPort(), dumpCompact(fromRelay) + std::string(3, '\0')));
    ASSERT_TRUE(waitForState(*session, SessionState::Ready));
    EXPECT_EQ(session->uniqueId(), 77);
    // Answered: the heartbeat that follows carries no bind before it.
    ASSERT_TRUE(server.waitForDatagrams(3));
    EXPECT_EQ(server.received()[2].bytes, R"({"DA":"127.0.0.30","DP":40000,"M":253})");
}
