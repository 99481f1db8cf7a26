#pragma once

// A stand-in for the cloud rendezvous and relay server, on loopback.
//
// ConnectRequest {"I","LNETADDR","LNETPORT","M":10,"PASSWD","S","TK"} is answered only when
// PASSWD equals the configured number and TK is the MD5 of the token prefix and the id:
//   "S" 1: AddressReply {"M":8,"NETADDR","NETPORT"[,"LNETADDR","LNETPORT"]} for a known device;
//   "S" 0: RelayAck {"M":248,"SA":public address}; the requester may then relay.
// Relaying: a datagram from that client with "DA"/"DP" naming the device's public endpoint goes
// to the device without those two members (RelayBind {"M":250} only binds, it is not passed
// on); a datagram from the device goes back to the client as {"E":text,"SA":public address}.
// Nothing is relayed, either way, until the client has sent a RelayBind for the route, and again
// after the device has rebooted (requireRebind): the client must bind anew.
//
// Switches: dropDirect reports a public endpoint where nothing answers (a socket of the server
// that swallows everything) and no LAN endpoint, so only the relay reaches the device;
// directAfter reports that endpoint too, but it starts passing datagrams both ways (as a NAT
// that opens late) that long after the first relay acknowledgement; silent answers nothing;
// refuseRelay ignores relay requests.

#include "platform/Poller.h"
#include "platform/UdpSocket.h"
#include "protocol/MessageCodec.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace scope::sim {

class SimRendezvousServer {
public:
    struct Config {
        std::string bindAddress = "127.0.0.1";
        unsigned short port = 0; // 0: a free port
        std::string passwd;
        std::string tokenPrefix;
    };
    struct Device {
        int id = 0;
        std::string address; // where the device really is (and its public endpoint unless dropDirect)
        unsigned short port = 0;
        std::string lanAddress; // reported as its LAN endpoint when not empty
        unsigned short lanPort = 0;
    };
    struct Counters {
        int requests = 0; // well-formed ConnectRequests
        int rejected = 0; // with a wrong PASSWD or TK
        int addressReplies = 0;
        int relayAcks = 0;
        int toDevice = 0; // relayed datagrams client → device
        int toClient = 0; // relayed datagrams device → client
        int binds = 0;
        int natToDevice = 0; // datagrams through the late-opening public endpoint
        int natToClient = 0;
    };

    explicit SimRendezvousServer(Config config);
    ~SimRendezvousServer();
    SimRendezvousServer(const SimRendezvousServer&) = delete;
    SimRendezvousServer& operator=(const SimRendezvousServer&) = delete;

    bool start();
    void stop();
    std::string address() const { return config_.bindAddress; }
    unsigned short port() const { return port_; }
    std::string endpoint() const; // "address:port"

    void addDevice(const Device& device);
    void setDropDirect(bool on) { dropDirect_ = on; }
    void setSilent(bool on) { silent_ = on; }
    void setRefuseRelay(bool on) { refuseRelay_ = on; }
    // The public endpoint opens this long after the first RelayAck, or from now when the relay
    // was granted already (negative: the endpoint reported is the device's own).
    void setDirectAfter(std::chrono::milliseconds delay);
    // The device rebooted and registered again: its relay routes need a fresh RelayBind.
    void requireRebind(int deviceId);

    Counters counters() const;
    // The text of every ConnectRequest received, in order.
    std::vector<std::string> requests() const;

private:
    struct Route {
        std::string publicAddress; // as reported to the client ("SA", "DA")
        unsigned short publicPort = 0;
        std::string deviceAddress; // where datagrams really go
        unsigned short devicePort = 0;
        std::string clientAddress;
        unsigned short clientPort = 0;
        int deviceId = 0;
        bool bound = false; // a RelayBind came since the route was granted or the device rebooted
    };

    void serveMain();
    void handle(const UdpDatagram& d);
    void handleRequest(const UdpDatagram& d, const Json& request);
    // A datagram on the public endpoint socket: swallowed until it opens, then passed on.
    void handleNat(const UdpDatagram& d);

    const Config config_;
    UdpSocket socket_;
    UdpSocket nat_; // the public endpoint reported while dropDirect or directAfter is on
    unsigned short port_ = 0;
    std::unique_ptr<Poller> wake_; // between start() and stop()
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> dropDirect_{false};
    std::atomic<bool> silent_{false};
    std::atomic<bool> refuseRelay_{false};

    mutable std::mutex mutex_;
    std::map<int, Device> devices_;
    std::vector<Route> routes_;
    Counters counters_;
    std::vector<std::string> requests_;
    std::optional<std::chrono::milliseconds> directAfter_;
    std::optional<std::chrono::steady_clock::time_point> natOpensAt_;
    std::string natClientAddress_; // who last spoke to the public endpoint
    unsigned short natClientPort_ = 0;
};

} // namespace scope::sim
