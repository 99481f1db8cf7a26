// Arbitrary datagrams from arbitrary senders through the listener's datagram path: the window's
// router (rendezvous inspection, relay delivery, LAN delivery) and the announcement handling.
//
// Input: records of [sender byte][length, 2 bytes big-endian][payload]. The sender byte picks
// one of the addresses the path treats specially (rendezvous server, the device's public and
// LAN address, the relay server) or another one. Each input runs against a fresh rendezvous
// attempt waiting for its address reply; a LAN session and a relay session, both ready, live
// across inputs. Afterwards the device list must stay bounded and both sessions ready.

#include "links/DatagramRouter.h"
#include "links/LanListener.h"
#include "links/LanTransport.h"
#include "links/RelayTransport.h"
#include "links/RendezvousClient.h"
#include "protocol/DeviceSession.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace {

constexpr const char* Senders[] = {
    "10.0.0.1",    // rendezvous server
    "10.0.0.5",    // the LAN session's device, and the public address in the seeds
    "192.168.1.9", // the device's LAN address in the seeds
    "10.0.0.2",    // relay server of the relay session
    "10.0.0.77",   // anybody
};

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "lan datagram fuzz: %s\n", what);
    std::abort();
}

const std::string Identity = R"({"A":1,"B":1020300,"CHAMOUNT":2,"I":4660,"M":4,"N":"fuzz","P":26})";

struct World {
    std::shared_ptr<scope::LanListener> listener;
    scope::DatagramRouter router;
    std::shared_ptr<scope::DeviceSession> lan;
    std::shared_ptr<scope::DeviceSession> relay;
    // The inspector of the attempt that runs for the current input.
    std::mutex mutex;
    scope::RendezvousClient* client = nullptr;

    World() {
        scope::DeploymentSettings::Lan settings;
        settings.bindAddress = "127.0.0.1";
        settings.ports = {0, 0, 0};
        listener = std::make_shared<scope::LanListener>(settings); // not started: no sockets
        listener->setInterceptor(
            [this](const std::string& address, unsigned short port, std::string_view bytes) {
                return router.routeDatagram(address, port, bytes);
            });
        router.setInspector([this](const std::string& address, std::string_view bytes) {
            std::lock_guard lock(mutex);
            return client && client->inspectDatagram(address, bytes);
        });

        lan = scope::createLanSession(listener, scope::DeviceKey::wifi("4660", "10.0.0.5"), "10.0.0.5", 1258);
        router.addLanSession("10.0.0.5", lan);
        relay = scope::createRelaySession(listener, router, scope::DeviceKey::wifi("77", "203.0.113.9"),
                                          "203.0.113.9", 40000, "10.0.0.2", 1258);
        // Links opened first, so the identity report delivered right after start() finds the
        // sessions handshaking and makes them ready on this thread.
        std::dynamic_pointer_cast<scope::LanTransport>(lan->link())->open();
        std::dynamic_pointer_cast<scope::RelayTransport>(relay->link())->open();
        lan->start();
        relay->start();
        listener->handleDatagram(Identity, "10.0.0.5", 1258);
        listener->handleDatagram(scope::dumpCompact(scope::Json{{"E", Identity}, {"SA", "203.0.113.9"}}),
                                 "10.0.0.2", 1258);
        if (!lan->isReady() || !relay->isReady())
            fail("the sessions did not become ready");
    }
};

World& world() {
    static World w;
    return w;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World& w = world();

    // A fresh attempt, waiting for the server's address reply (it never times out here).
    scope::RendezvousClient::Config config;
    config.endpoints = {"10.0.0.1:1258"};
    config.passwd = "123456";
    config.tokenPrefix = "FuzzPrefix";
    config.timing.addressWait = config.timing.probeWait = config.timing.relayWait = std::chrono::hours(1);
    config.adapters = [] {
        return std::vector<scope::NetworkAdapter>{{"eth0", true, false, {{"192.168.1.2", 24}}}};
    };
    scope::RendezvousClient client(config);
    std::mutex m;
    std::condition_variable cv;
    bool asked = false;
    client.start([&](int message, long long) {
        if (message == scope::WorkerMessage::CloudProgress) {
            std::lock_guard lock(m);
            asked = true;
            cv.notify_all();
        }
    });
    client.connect(42, [](const std::string&, unsigned short, std::string_view) { return true; });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return asked; });
    }
    {
        std::lock_guard lock(w.mutex);
        w.client = &client;
    }

    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t selector = data[at++];
        std::size_t length = 0;
        if (at + 2 <= size) {
            length = (std::size_t(data[at]) << 8) | data[at + 1];
            at += 2;
        }
        length = std::min(length, size - at);
        const std::string sender = selector < 5 ? Senders[selector] : "10.0.0." + std::to_string(selector);
        w.listener->handleDatagram(std::string_view(reinterpret_cast<const char*>(data) + at, length), sender,
                                   1258);
        at += length;
    }

    {
        std::lock_guard lock(w.mutex);
        w.client = nullptr;
    }
    client.stop();

    if (w.listener->devices().size() > scope::LanListener::MaxDevices)
        fail("the device list outgrew its bound");
    if (!w.lan->isReady() || !w.relay->isReady())
        fail("a session left the ready state");
    return 0;
}
