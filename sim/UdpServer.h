#pragma once

// Serves an Instrument over UDP, as an instrument on the LAN does: it binds its own address
// (any of 127.0.0.0/8 on loopback) on the device port, announces itself every second to a
// configured listener, and speaks the device protocol with whoever sent to it last, one
// message per datagram (a Probe is answered with an announcement by the instrument itself).

#include "platform/UdpSocket.h"
#include "sim/Instrument.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace scope::sim {

struct UdpOptions {
    std::string address = "127.0.0.2";
    unsigned short port = 0;     // 0: a free port
    std::string announceAddress; // where announcements go; empty: none
    unsigned short announcePort = 0;
    std::chrono::milliseconds announceEvery{1000};
};

class UdpServer {
public:
    explicit UdpServer(std::shared_ptr<Instrument> instrument, UdpOptions options = {});
    ~UdpServer();
    UdpServer(const UdpServer&) = delete;
    UdpServer& operator=(const UdpServer&) = delete;

    // Binds and starts serving; false with a reason when it cannot.
    bool start(std::string* error = nullptr);
    void stop();

    std::string address() const { return options_.address; }
    unsigned short port() const { return port_; }
    std::shared_ptr<Instrument> instrument() const { return instrument_; }
    long long datagramsSent() const;

private:
    struct Wire;
    void serve();

    const std::shared_ptr<Instrument> instrument_;
    const UdpOptions options_;
    const std::shared_ptr<Wire> wire_; // shared with the instrument's callbacks
    unsigned short port_ = 0;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

} // namespace scope::sim
