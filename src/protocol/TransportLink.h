#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace scope {

// A byte link to one instrument, held by shared ownership. Concrete links (serial, LAN, relay)
// also offer open/close and the two callbacks; callbacks are copied under the link's mutex and
// called after it is released.
class TransportLink {
public:
    using DataCallback = std::function<void(const char* data, std::size_t length)>;
    using StateCallback = std::function<void(bool up)>;

    virtual ~TransportLink() = default;
    // True when the whole message went out (one write; one datagram on UDP links).
    virtual bool write(std::string_view bytes) = 0;
    virtual bool isOpen() const = 0;
    // Only LanTransport: the session then sends a probe with each heartbeat and is not paced.
    virtual bool isLan() const { return false; }
    // Only RelayTransport.
    virtual bool isRelay() const { return false; }
    // Only RelayTransport: send RelayBind again before the next message.
    virtual void rebind() {}
};

} // namespace scope
