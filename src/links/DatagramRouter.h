#pragma once

// The window's routing of every datagram the LanListener receives: first the rendezvous
// attempt's replies, then relay datagrams (objects with a string "SA") to the relay session of
// that device, then datagrams from a LAN session's device address to that session. What is left
// goes back to the listener as a possible announcement.
//
// The two registries hold weak references (a closed session is never kept alive here) and are
// guarded by one mutex, because routing runs on the listener's receive thread while the window
// adds and removes sessions.

#include "protocol/DeviceKey.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace scope {

class DeviceSession;
class LanListener;

class DatagramRouter {
public:
    using Inspector = std::function<bool(const std::string& address, std::string_view datagram)>;

    // The rendezvous client's inspectDatagram (or nothing).
    void setInspector(Inspector inspector);

    // The listener's interceptor: true when the datagram was taken.
    bool routeDatagram(const std::string& address, std::string_view bytes);

    // Registers a LAN session under its device address, replacing any other session there.
    void addLanSession(const std::string& address, const std::weak_ptr<DeviceSession>& session);
    // Registers a relay session under the device's public address, replacing any other.
    void addRelaySession(const std::string& deviceAddress, const std::weak_ptr<DeviceSession>& session);
    // Forgets every entry of this session and every entry whose session is gone.
    void removeSession(const DeviceSession* session);

private:
    struct Entry {
        std::string address;
        std::weak_ptr<DeviceSession> session;
    };
    // Finds the live session at `address`, purging dead entries met on the way. Needs mutex_.
    static std::shared_ptr<DeviceSession> findLocked(std::vector<Entry>& registry, const std::string& address);

    std::mutex mutex_; // the registry mutex
    std::vector<Entry> lanRegistry_;
    std::vector<Entry> relayRegistry_;
    Inspector inspector_;
};

// A session over a LanTransport to address:port whose writes go through the listener. The
// session is not started; the window registers it (DatagramRouter::addLanSession with the
// address), starts it and asks it to auto-configure.
std::shared_ptr<DeviceSession> createLanSession(const std::shared_ptr<LanListener>& listener, const DeviceKey& key,
                                                const std::string& address, unsigned short port);

// A session over a RelayTransport through the server at serverAddress:serverPort, registered in
// the router under the device's public address. Not started.
std::shared_ptr<DeviceSession> createRelaySession(const std::shared_ptr<LanListener>& listener, DatagramRouter& router,
                                                  const DeviceKey& key, const std::string& deviceAddress,
                                                  unsigned short devicePort, const std::string& serverAddress,
                                                  unsigned short serverPort);

// The address part of a "wifi" key id ("<id>@<address>"); empty when there is none.
std::string wifiKeyAddress(const DeviceKey& key);

} // namespace scope
