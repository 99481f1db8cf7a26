#include "CloudTestSupport.h"

#include <gtest/gtest.h>

using namespace scope;
using namespace scope::test;
using namespace std::chrono_literals;

// The LAN path end to end: the simulated instrument announces itself, the listed device is
// opened over a LanTransport, handshakes, configures itself, streams frames and keeps the link
// alive with a probe before every heartbeat.
TEST(LanSession, AnnouncedInstrumentEndToEnd) {
    EventCounter changes;
    auto listener = std::make_shared<LanListener>(loopbackDeployment().lan);
    DatagramRouter router;
    listener->setInterceptor([&](const std::string& address, unsigned short port, std::string_view bytes) {
        return router.routeDatagram(address, port, bytes);
    });
    listener->setListChanged([&] { changes.bump(); });
    ASSERT_TRUE(listener->start());

    auto device = startUdpInstrument("127.0.0.41", 20240201, "局域网示波器", listener->boundPort(1));
    ASSERT_TRUE(changes.waitFor(1, 3000ms));
    const auto row = listener->devices().at(0);
    EXPECT_EQ(row.key, (DeviceKey{DeviceKind::Wifi, "20240201@127.0.0.41"}));
    EXPECT_EQ(row.name, "局域网示波器");
    EXPECT_TRUE(row.online);

    auto session = createLanSession(listener, row.key, row.key.address(), device->port());
    router.addLanSession(row.key.address(), session);
    session->start();
    session->requestAutoConfigure();
    ASSERT_TRUE(waitForSessionState(*session, SessionState::Ready));
    EXPECT_EQ(session->uniqueId(), 20240201);
    ASSERT_TRUE(waitForFrames(*session, 5));
    EXPECT_EQ(session->shownChannelCount(), 2);
    EXPECT_EQ(session->statistics().badFrames, 0);
    EXPECT_EQ(device->instrument()->settings().runState, 0);
    EXPECT_EQ(device->instrument()->settings().recordLength, 600);

    // Heartbeats: at least one periodic one (2 s) besides the one sent on becoming ready, and
    // every heartbeat right after a probe.
    ASSERT_TRUE(device->instrument()->waitReceived(
        [](const auto& got) {
            int beats = 0;
            for (const auto& m : got)
                beats += m.text == R"({"M":253})";
            return beats >= 2;
        },
        5000ms));
    const auto got = device->instrument()->received();
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i].text == R"({"M":253})") {
            ASSERT_GT(i, 0u);
            EXPECT_EQ(got[i - 1].text, R"({"M":251})");
        }

    // The instrument's own announcements went to the session meanwhile; the row stays online
    // and is still the only one.
    const auto rows = listener->devices();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].online);

    session->close();
    EXPECT_TRUE(session->waitClosed(200));
    EXPECT_TRUE(device->instrument()->waitReceived(
        [](const auto& got) { return !got.empty() && got.back().text == R"({"C":1,"M":6,"P":10})"; },
        2000ms));
    router.removeSession(session.get());
}
