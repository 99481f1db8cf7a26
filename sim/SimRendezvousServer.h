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
//
// Switches: dropDirect reports a public endpoint where nothing answers (a socket of the server
// that swallows everything) and no LAN endpoint, so only the relay reaches the device; silent
// answers nothing; refuseRelay ignores relay requests.

#include "platform/UdpSocket.h"
#include "protocol/MessageCodec.h"

#include <atomic>
#include <map>
#include <mutex>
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
        int requests = 0;      // well-formed ConnectRequests
        int rejected = 0;      // with a wrong PASSWD or TK
        int addressReplies = 0;
        int relayAcks = 0;
        int toDevice = 0;      // relayed datagrams client → device
        int toClient = 0;      // relayed datagrams device → client
        int binds = 0;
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
    };

    void serveMain();
    void handle(const UdpDatagram& d);
    void handleRequest(const UdpDatagram& d, const Json& request);

    const Config config_;
    UdpSocket socket_;
    UdpSocket blackhole_; // the public endpoint reported while dropDirect is on
    unsigned short port_ = 0;
    int wakeFd_ = -1;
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
};

} // namespace scope::sim
