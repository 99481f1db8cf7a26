#pragma once

// The pieces of the window that the cloud and LAN paths need, assembled over real UDP on
// loopback: a LanListener with the datagram router as interceptor, a RendezvousClient, the
// simulated rendezvous server, and notifications recorded as (message, wParam).

#include "LanTestSupport.h"
#include "links/CloudPhase.h"
#include "links/DatagramRouter.h"
#include "links/LanListener.h"
#include "links/RendezvousClient.h"
#include "protocol/DeviceSession.h"
#include "sim/SimRendezvousServer.h"
#include "sim/UdpServer.h"

#include <gtest/gtest.h>
#include <memory>
#include <utility>
#include <vector>

namespace scope::test {

class NotifyRecorder {
public:
    Notify notify() {
        return [this](int message, long long wParam) {
            {
                std::lock_guard lock(mutex_);
                notes_.emplace_back(message, wParam);
            }
            cv_.notify_all();
        };
    }
    std::vector<long long> of(int message) const {
        std::lock_guard lock(mutex_);
        std::vector<long long> out;
        for (const auto& [m, w] : notes_)
            if (m == message)
                out.push_back(w);
        return out;
    }
    bool waitFor(int message, std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] {
            std::size_t n = 0;
            for (const auto& note : notes_)
                n += note.first == message;
            return n >= count;
        });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::pair<int, long long>> notes_;
};

// Waits until the session is in `state`, checking whenever it reports a change.
inline bool waitForSessionState(DeviceSession& session, SessionState state,
                                std::chrono::milliseconds limit = std::chrono::milliseconds(8000)) {
    auto m = std::make_shared<std::mutex>();
    auto cv = std::make_shared<std::condition_variable>();
    session.setStateChanged([m, cv](DeviceSession&) {
        std::lock_guard lock(*m);
        cv->notify_all();
    });
    std::unique_lock lock(*m);
    const bool ok = cv->wait_for(lock, limit, [&] { return session.state() == state; });
    lock.unlock();
    session.setStateChanged({});
    return ok;
}

inline bool waitForFrames(DeviceSession& session, int frames,
                          std::chrono::milliseconds limit = std::chrono::milliseconds(8000)) {
    auto m = std::make_shared<std::mutex>();
    auto cv = std::make_shared<std::condition_variable>();
    session.setDataChanged([m, cv](DeviceSession&) {
        std::lock_guard lock(*m);
        cv->notify_all();
    });
    std::unique_lock lock(*m);
    const bool ok = cv->wait_for(lock, limit, [&] { return session.statistics().frames >= frames; });
    lock.unlock();
    session.setDataChanged({});
    return ok;
}

// A simulated instrument on UDP at `address`, optionally announcing to a listener.
inline std::unique_ptr<sim::UdpServer> startUdpInstrument(const std::string& address, int uniqueId,
                                                          const std::string& name = "云端示波器",
                                                          unsigned short announcePort = 0) {
    sim::InstrumentConfig config;
    config.uniqueId = uniqueId;
    config.name = name;
    config.framesPerSecond = 50;
    sim::UdpOptions options;
    options.address = address;
    if (announcePort != 0) {
        options.announceAddress = "127.0.0.1";
        options.announcePort = announcePort;
    }
    auto server = std::make_unique<sim::UdpServer>(std::make_shared<sim::Instrument>(config), options);
    std::string error;
    EXPECT_TRUE(server->start(&error)) << error;
    return server;
}

struct CloudWindow {
    std::shared_ptr<LanListener> listener;
    DatagramRouter router;
    std::unique_ptr<sim::SimRendezvousServer> server;
    std::unique_ptr<RendezvousClient> client;
    DeploymentSettings settings;
    NotifyRecorder notes;
    // Probe rounds before the relay is asked for too; 45, the first sequence, unless a test
    // sets it before start().
    int directSeconds = RendezvousClient::ProbeRounds;

    static RendezvousClient::Timing fastTiming() {
        RendezvousClient::Timing t;
        t.addressWait = std::chrono::milliseconds(100);
        t.probeWait = std::chrono::milliseconds(15);
        t.relayWait = std::chrono::milliseconds(100);
        return t;
    }
    // 45 rounds of 40 ms: the direct window (3 rounds) is 120 ms, the whole probing 1.8 s; for
    // moves between the direct path and the relay.
    static RendezvousClient::Timing movingTiming() {
        RendezvousClient::Timing t;
        t.addressWait = std::chrono::milliseconds(300);
        t.probeWait = std::chrono::milliseconds(40);
        t.relayWait = std::chrono::milliseconds(300);
        return t;
    }

    // Starts the listener and the simulated server; `endpoints` replaces the server's own
    // endpoint in the deployment file when given.
    void start(RendezvousClient::Timing timing = fastTiming(), std::vector<std::string> endpoints = {},
               std::string clientPasswd = {}) {
        settings = loopbackDeployment(); // pass number and token prefix
        sim::SimRendezvousServer::Config config;
        config.bindAddress = "127.0.0.1";
        config.passwd = settings.rendezvous.passwd;
        config.tokenPrefix = settings.rendezvous.tokenPrefix;
        server = std::make_unique<sim::SimRendezvousServer>(config);
        ASSERT_TRUE(server->start());
        settings = loopbackDeployment(endpoints.empty() ? server->endpoint() : [&] {
            std::string joined;
            for (const auto& e : endpoints)
                joined += (joined.empty() ? "" : ",") + e;
            return joined;
        }());

        listener = std::make_shared<LanListener>(settings.lan);
        listener->setInterceptor(
            [this](const std::string& address, unsigned short port, std::string_view bytes) {
                return router.routeDatagram(address, port, bytes);
            });
        ASSERT_TRUE(listener->start());

        RendezvousClient::Config c;
        c.endpoints = settings.rendezvous.endpoints;
        c.passwd = clientPasswd.empty() ? settings.rendezvous.passwd : clientPasswd;
        c.tokenPrefix = settings.rendezvous.tokenPrefix;
        c.localPort = listener->boundPort(0);
        c.timing = timing;
        c.directSeconds = directSeconds;
        client = std::make_unique<RendezvousClient>(c);
        router.setInspector([this](const std::string& address, std::string_view bytes) {
            return client->inspectDatagram(address, bytes);
        });
        client->start(notes.notify());
    }
    ~CloudWindow() {
        if (client)
            client->stop();
        if (listener)
            listener->stop();
        if (server)
            server->stop();
    }

    RendezvousClient::SendFunction sendFunction() {
        return [weak = std::weak_ptr<LanListener>(listener)](const std::string& a, unsigned short p,
                                                             std::string_view m) {
            const auto l = weak.lock();
            return l && l->sendTo(a, p, m);
        };
    }

    // Runs one attempt to its end and returns the result.
    RendezvousResult attempt(int deviceId,
                             std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
        const auto before = notes.of(WorkerMessage::CloudResult).size();
        client->connect(deviceId, sendFunction());
        RendezvousResult r;
        EXPECT_TRUE(notes.waitFor(WorkerMessage::CloudResult, before + 1, limit));
        EXPECT_TRUE(client->takeResult(r));
        return r;
    }
};

} // namespace scope::test
