#pragma once

#include "links/DatagramLink.h"

#include <string>
#include <string_view>

namespace scope {

// A device on the LAN, reached through the LanListener: writes go out through the send hook
// (the listener's sendTo, one message per datagram); the datagram router hands received
// datagrams to deliver(). The link never reports itself down on its own.
class LanTransport : public DatagramLink {
public:
    LanTransport(std::string address, unsigned short port);

    // A datagram from the device; passed on only while open.
    void deliver(std::string_view datagram);

    bool write(std::string_view bytes) override;
    bool isLan() const override { return true; }

    const std::string& address() const { return address_; }
    unsigned short port() const { return port_; }

private:
    const std::string address_;
    const std::string addressBytes_; // characters outside 1 ... 127 replaced by "?"
    const unsigned short port_;
};

// The address as plain ASCII: every byte outside 1 ... 127 becomes "?", so a damaged address
// can never turn into a different valid one.
std::string asciiAddress(std::string_view address);

} // namespace scope
