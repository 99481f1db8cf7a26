// A network session that hears nothing is told apart from one that is merely paused: the
// watcher over the session's received-byte counter, alone and over a real LAN session.
#include "protocol/SilenceWatch.h"

#include "CloudTestSupport.h"

#include <gtest/gtest.h>
#include <thread>

using namespace scope;
using namespace scope::test;
using namespace std::chrono_literals;

TEST(SilenceWatch, SilentOnlyAfterAWholeWindowWithoutBytes) {
    struct Step {
        long long count;
        int atMs;
        bool silent;
        bool changed;
    };
    const Step steps[] = {
        {0, 0, false, false},    // the first sample starts the watch, even with no bytes yet
        {0, 5999, false, false}, // just short of the window
        {0, 6000, true, true},   // a whole window without a byte
        {0, 9000, true, false},  // stays silent
        {40, 9500, false, true}, // any byte brings it back at once
        {40, 15499, false, false}, {41, 15499, false, false}, // a byte restarts the window
        {41, 21498, false, false}, {41, 21499, true, true},
    };
    SilenceWatch watch;
    ASSERT_EQ(SilenceWatch::Window, 3 * DeviceSession::HeartbeatInterval);
    const auto t0 = SilenceWatch::Clock::now();
    for (const auto& s : steps) {
        SCOPED_TRACE(s.atMs);
        EXPECT_EQ(watch.sample(s.count, t0 + std::chrono::milliseconds(s.atMs)), s.changed);
        EXPECT_EQ(watch.silent(), s.silent);
    }
    // A reset (a reconnection) is not silent, and the next sample starts a new window.
    watch.reset();
    EXPECT_FALSE(watch.silent());
    EXPECT_FALSE(watch.sample(41, t0 + 30s));
    EXPECT_FALSE(watch.sample(41, t0 + 35s));
    EXPECT_TRUE(watch.sample(41, t0 + 36s));
}

// Samples the session's counter every 50 ms for `span`; true when the watch went silent.
bool wentSilent(SilenceWatch& watch, const DeviceSession& session, std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        watch.sample(session.statistics().rxBytes, std::chrono::steady_clock::now());
        if (watch.silent())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST(SilenceWatch, LanSessionGoesSilentWhenTheInstrumentStopsAnsweringAndComesBack) {
    auto listener = std::make_shared<LanListener>(loopbackDeployment().lan);
    DatagramRouter router;
    listener->setInterceptor([&](const std::string& address, unsigned short port, std::string_view bytes) {
        return router.routeDatagram(address, port, bytes);
    });
    ASSERT_TRUE(listener->start());
    auto device = startUdpInstrument("127.0.0.43", 20240203, "局域网示波器");
    const DeviceKey key{DeviceKind::Wifi, "20240203@127.0.0.43"};
    auto session = createLanSession(listener, key, "127.0.0.43", device->port());
    router.addLanSession("127.0.0.43", session);
    session->start();
    session->requestAutoConfigure();
    ASSERT_TRUE(waitForSessionState(*session, SessionState::Ready));
    ASSERT_TRUE(waitForFrames(*session, 3));

    // A window just over one heartbeat interval, so the test takes seconds, not tens of them.
    const auto window = DeviceSession::HeartbeatInterval + 600ms;
    SilenceWatch watch(window);

    // Paused, the instrument sends no frames but still answers the probe and heartbeat: not
    // silent over two windows.
    ASSERT_TRUE(session->send(makeSet(ParamCode::RunState, 1)));
    ASSERT_TRUE(device->instrument()->waitReceived(
        [](const auto& got) { return !got.empty() && got.back().text == R"({"C":1,"M":6,"P":10})"; },
        2000ms));
    EXPECT_FALSE(wentSilent(watch, *session, 2 * window));
    EXPECT_EQ(session->state(), SessionState::Ready);

    // Gone quiet: silent within a window (plus a sample), while the session itself stays Ready.
    device->instrument()->setSilent(true);
    EXPECT_TRUE(wentSilent(watch, *session, window + 1500ms));
    EXPECT_EQ(session->state(), SessionState::Ready);

    // Back: the next answer to a probe makes it live again.
    device->instrument()->setSilent(false);
    const auto until = std::chrono::steady_clock::now() + DeviceSession::HeartbeatInterval + 2s;
    while (watch.silent() && std::chrono::steady_clock::now() < until) {
        watch.sample(session->statistics().rxBytes, std::chrono::steady_clock::now());
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_FALSE(watch.silent());

    session->close();
    session->waitClosed(500);
    router.removeSession(session.get());
}
