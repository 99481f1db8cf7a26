// A flood on the listener's ports: malformed, oversized and spoofed-sender datagrams, bounded in
// count and time, while a LAN session streams frames and a rendezvous attempt runs. Afterwards
// the session still streams, the attempt found the right path, and the device list is bounded.

#include "CloudTestSupport.h"

#include <gtest/gtest.h>
#include <random>

using namespace scope;
using namespace scope::test;
using namespace std::chrono_literals;

namespace {

// Printable noise without braces, quotes or backslashes: between two whole messages it is
// stray bytes, never the start of one.
std::string noise(std::mt19937& rng, std::size_t n) {
    static constexpr char Alphabet[] = "abcXYZ019 :,.-_\r\n\t]";
    std::string s(n, ' ');
    for (char& c : s)
        c = Alphabet[rng() % (sizeof Alphabet - 1)];
    return s;
}

} // namespace

TEST(LanFlood, SessionsListAndRendezvousSurviveAFlood) {
    CloudWindow w;
    RendezvousClient::Timing timing = CloudWindow::fastTiming();
    timing.probeWait = 40ms; // the direct phase lasts about 2 s: the flood hits it
    w.start(timing);
    EventCounter changes;
    w.listener->setListChanged([&] { changes.bump(); });

    // A LAN instrument, announced and open in a session.
    auto lanDevice = startUdpInstrument("127.0.0.71", 20240301, "洪水示波器", w.listener->boundPort(1));
    ASSERT_TRUE(changes.waitFor(1, 3000ms));
    const DeviceKey lanKey{DeviceKind::Wifi, "20240301@127.0.0.71"};
    auto session = createLanSession(w.listener, lanKey, "127.0.0.71", lanDevice->port());
    w.router.addLanSession("127.0.0.71", session);
    session->start();
    session->requestAutoConfigure();
    ASSERT_TRUE(waitForSessionState(*session, SessionState::Ready));
    ASSERT_TRUE(waitForFrames(*session, 3));

    // A cloud device whose public endpoint never answers: the attempt probes, then asks the relay.
    ScriptedDevice cloudDevice("127.0.0.73", 20240302);
    cloudDevice.setAnswerProbes(false);
    w.server->addDevice({20240302, cloudDevice.address(), cloudDevice.port(), {}, 0});
    w.client->connect(20240302, w.sendFunction());
    ASSERT_TRUE(w.notes.waitFor(WorkerMessage::CloudProgress, 2, 5000ms)); // in the direct phase

    // The flood: 64 spoofing senders on addresses of their own, plus one on the LAN device's
    // address but another port.
    std::vector<UdpSocket> senders(64);
    for (std::size_t i = 0; i < senders.size(); ++i)
        ASSERT_TRUE(senders[i].open("127.0.1." + std::to_string(i + 1), 0));
    UdpSocket sameAddress;
    ASSERT_TRUE(sameAddress.open("127.0.0.71", 0));
    std::mt19937 rng(20240301);
    const std::vector<unsigned short> ports = {w.listener->boundPort(0), w.listener->boundPort(1),
                                               w.listener->boundPort(2)};
    const std::string deep = std::string(2000, '[') + std::string(2000, ']');
    const std::string oversized = "{\"I\":1,\"M\":252,\"N\":\"" + std::string(6000, 'x') + "\"}";
    const std::vector<std::string> spoofed = {
        R"({"M":8,"NETADDR":"127.0.1.200","NETPORT":1})", // address reply, not from the server
        R"({"M":248,"SA":"127.0.0.73"})",                 // relay ack, not from the server
        R"({"I":20240302,"M":252})",                      // the expected id, not from the device
        R"({"E":"{\"A\":1,\"I\":9,\"M\":4,\"P\":26}","SA":"127.0.0.73"})", // relay traffic, no relay session
    };
    const auto floodStart = std::chrono::steady_clock::now();
    constexpr int Datagrams = 12000;
    for (int n = 0; n < Datagrams && std::chrono::steady_clock::now() - floodStart < 5s; ++n) {
        UdpSocket& from = senders[rng() % senders.size()];
        const unsigned short to = ports[rng() % ports.size()];
        std::string payload;
        switch (n % 8) {
        case 0:
            payload = noise(rng, 1 + rng() % 200);
            break;
        case 1:
            payload = "{\"M\":252,\"I\":" + std::to_string(rng()) + ",\"N\":\"n" +
                      std::to_string(rng() % 1000) + "\"}";
            break;
        case 2:
            payload = deep;
            break;
        case 3:
            payload = oversized;
            break;
        case 4:
            payload = spoofed[rng() % spoofed.size()];
            break;
        case 5:
            payload = "{\"M\":252,\"I\":" + std::string(rng() % 400, '9') + "}";
            break;
        case 6:
            payload = std::string(rng() % 64, '\0') + "{\"M\":";
            break;
        case 7:
            // From the LAN device's address: routed to its session as stray bytes.
            sameAddress.sendTo("127.0.0.1", to, noise(rng, 1 + rng() % 100));
            continue;
        }
        from.sendTo("127.0.0.1", to, payload);
        // Short breathers, so the receive thread really handles most of the flood instead of the
        // kernel dropping it at a full socket buffer.
        if (n % 25 == 24)
            std::this_thread::sleep_for(1ms);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - floodStart, 10s);

    // The session still streams and kept its identity.
    const int framesAfterFlood = session->statistics().frames;
    ASSERT_TRUE(waitForFrames(*session, framesAfterFlood + 5));
    EXPECT_EQ(session->state(), SessionState::Ready);
    EXPECT_EQ(session->uniqueId(), 20240301);

    // The attempt ignored every spoofed answer: it probed the real public endpoint, then got
    // the relay from the real server.
    ASSERT_TRUE(w.notes.waitFor(WorkerMessage::CloudResult, 1, 20000ms));
    RendezvousResult r;
    ASSERT_TRUE(w.client->takeResult(r));
    EXPECT_EQ(r.mode, RendezvousResult::Relay) << r.message;
    EXPECT_EQ(r.address, "127.0.0.73");
    EXPECT_EQ(r.port, cloudDevice.port());
    EXPECT_EQ(r.server, w.server->address());
    auto progress = w.notes.of(WorkerMessage::CloudProgress);
    EXPECT_EQ(progress.front(), -1);
    EXPECT_EQ(progress.back(), 0);

    // The list is bounded and the real device is still on it, online.
    const auto rows = w.listener->devices();
    EXPECT_LE(rows.size(), LanListener::MaxDevices);
    bool found = false;
    for (const auto& row : rows)
        if (row.key == lanKey) {
            found = true;
            EXPECT_TRUE(row.online);
            EXPECT_EQ(row.name, "洪水示波器");
        }
    EXPECT_TRUE(found);
    // Nothing the flood sent reached the list in the name of the cloud device or the relay.
    for (const auto& row : rows) {
        EXPECT_NE(row.address, "127.0.0.73");
        EXPECT_NE(row.key.id, "9@127.0.0.73");
    }

    session->close();
    session->waitClosed(200);
}
