#pragma once

// The window's routing of every datagram the LanListener receives: first the rendezvous
// attempt's replies, then relay datagrams (objects with a string "SA") to the relay link of
// that device when they come from its relay server's address and port, then datagrams from a
// device address and port (the one the LAN link sends to; the instrument answers from it) to
// the LAN link registered there. What is left goes back to the listener as a possible
// announcement.
//
// The registries name the link each datagram goes to, not just the session: a cloud session
// that moved from the relay to the direct path keeps its relay link registered, so that what
// the relay still carries after the move reaches the session too. They hold weak references (a
// closed session is never kept alive here) and are guarded by one mutex, because routing runs on
// the listener's receive thread while the window adds and removes sessions.

#include "protocol/DeviceKey.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace scope {

class DatagramLink;
class DeviceSession;
class LanListener;
class LanTransport;
class RelayTransport;

class DatagramRouter {
public:
    using Inspector = std::function<bool(const std::string& address, std::string_view datagram)>;

    // The rendezvous client's inspectDatagram (or nothing).
    void setInspector(Inspector inspector);

    // The listener's interceptor: true when the datagram was taken.
    bool routeDatagram(const std::string& address, unsigned short port, std::string_view bytes);

    // Registers a LAN session (its current link) under its device address, replacing any other
    // entry there.
    void addLanSession(const std::string& address, const std::shared_ptr<DeviceSession>& session);
    // Registers a relay session (its current link) under the device's public address, replacing
    // any other.
    void addRelaySession(const std::string& deviceAddress, const std::shared_ptr<DeviceSession>& session);
    // Registers one LAN link of a session: datagrams from `address` go to it.
    void addLanLink(const std::string& address, const std::weak_ptr<DeviceSession>& session,
                    const std::shared_ptr<LanTransport>& link);
    // The LAN link registered for this session at `address` (nothing when there is none).
    std::shared_ptr<LanTransport> lanLinkOf(const DeviceSession* session, const std::string& address);
    // Forgets every entry of this session and every entry whose session is gone.
    void removeSession(const DeviceSession* session);

private:
    struct Entry {
        std::string address;
        std::weak_ptr<DeviceSession> session;
        std::weak_ptr<DatagramLink> link;
    };
    // The link of the live session at `address`, purging dead entries met on the way. Needs
    // mutex_.
    static std::shared_ptr<DatagramLink> findLocked(std::vector<Entry>& registry, const std::string& address);
    void addLocked(std::vector<Entry>& registry, const std::string& address,
                   const std::weak_ptr<DeviceSession>& session, const std::shared_ptr<DatagramLink>& link);

    std::mutex mutex_; // the registry mutex
    std::vector<Entry> lanRegistry_;
    std::vector<Entry> relayRegistry_;
    Inspector inspector_;
};

// A session over a LanTransport to address:port whose writes go through the listener. The
// session is not started; the window registers it (DatagramRouter::addLanSession with the
// address), starts it and asks it to auto-configure.
std::shared_ptr<DeviceSession> createLanSession(const std::shared_ptr<LanListener>& listener,
                                                const DeviceKey& key, const std::string& address,
                                                unsigned short port);

// A session over a RelayTransport through the server at serverAddress:serverPort, registered in
// the router under the device's public address. Not started. A LanTransport to the device's
// public endpoint is opened beside it and registered too: while the rendezvous client keeps
// probing the direct path, the device answers whoever spoke last, so its datagrams may come
// directly before the session has moved; they reach the session all the same.
std::shared_ptr<DeviceSession> createRelaySession(const std::shared_ptr<LanListener>& listener,
                                                  DatagramRouter& router, const DeviceKey& key,
                                                  const std::string& deviceAddress, unsigned short devicePort,
                                                  const std::string& serverAddress,
                                                  unsigned short serverPort);

// Moves a relay session onto the direct path at address:port: the LAN link registered there for
// it (or a new one) becomes the session's link; the relay link stays registered and open until
// the session closes, so that datagrams still on their way through the relay are not lost.
// Sends a probe and a heartbeat on the new link so that the device answers there at once.
// False when the session is not on the relay or is closing.
bool moveSessionToDirect(const std::shared_ptr<LanListener>& listener, DatagramRouter& router,
                         const std::shared_ptr<DeviceSession>& session, const std::string& address,
                         unsigned short port);

} // namespace scope
