#pragma once

// A device reached through the rendezvous server's relay. Each message goes to the server as
// the message's own JSON object plus "DA" (the device's public address) and "DP" (its public
// port), members in name order:
//     {"C":1,"DA":"203.0.113.9","DP":40000,"M":6,"P":10}
// Until the device's first datagram has come back through the relay (and again after
// rebind()), each message is preceded by a RelayBind {"DA":…,"DP":…,"M":250}. The server's
// datagrams carry "SA" (the device's public address) and "E" (the device's message text); the
// datagram router passes "E" to deliver().

#include "links/DatagramLink.h"

#include <atomic>
#include <string>
#include <string_view>

namespace scope {

class RelayTransport : public DatagramLink {
public:
    RelayTransport(std::string deviceAddress, unsigned short devicePort, std::string serverAddress,
                   unsigned short serverPort);

    // A message from the device that came through the relay.
    void deliver(std::string_view payload);

    bool write(std::string_view bytes) override;
    bool isRelay() const override { return true; }
    void rebind() override { answered_ = false; }

    const std::string& deviceAddress() const { return deviceAddress_; }
    unsigned short devicePort() const { return devicePort_; }
    const std::string& serverAddress() const { return serverAddress_; }
    unsigned short serverPort() const { return serverPort_; }

private:
    const std::string deviceAddress_;
    const unsigned short devicePort_;
    const std::string serverAddress_;
    const unsigned short serverPort_;
    std::atomic<bool> answered_{false};
};

// The message wrapped for the relay; empty when it is not a JSON object.
std::string relayEnvelope(std::string_view message, const std::string& deviceAddress,
                          unsigned short devicePort);

} // namespace scope
