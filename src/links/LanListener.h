#pragma once

// The LAN side of the client: three UDP sockets (the first is the sending socket of every LAN,
// rendezvous and relay link, the second may send broadcasts), one receive thread, and the list
// of devices that announced themselves with {"M":252,"I":<id>,"N":<name>}.
//
// Every received datagram goes first to the interceptor (the window's datagram router); what
// it does not take is examined as an announcement. A device turns offline 30 s after the last
// datagram from its address. The receive thread sleeps until a datagram comes, the next device
// is due to turn offline, or it is woken (stop, recheckOnline): an idle listener costs nothing.

#include "platform/Poller.h"
#include "platform/UdpSocket.h"
#include "protocol/DeviceKey.h"
#include "support/Deployment.h"

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace scope {

struct LanDeviceEntry {
    std::string key; // "<id>@<address>"
    std::string name;
    std::string address;
    std::chrono::steady_clock::time_point lastSeen;
    bool online = false;
};

// One row of LanListener::devices(): a Wifi key whose id is the entry's key text.
struct LanDeviceRow {
    DeviceKey key;
    std::string name;
    std::string address;
    bool online = false;
};

class LanListener {
public:
    using TimeSource = std::function<std::chrono::steady_clock::time_point()>;
    using Interceptor =
        std::function<bool(const std::string& address, unsigned short port, std::string_view datagram)>;
    using ListChanged = std::function<void()>;

    static constexpr auto OfflineAfter = std::chrono::seconds(30);
    static constexpr std::size_t MaxDatagram = 4096;
    // Bound on remembered devices, so a stream of made-up announcements cannot grow the list
    // without limit; the oldest offline entry makes room for a new one.
    static constexpr std::size_t MaxDevices = 256;
    // Bound per sender address, so that one sender announcing invented ids cannot fill the list
    // and keep other devices out; its least recently seen entry makes room for its new id.
    static constexpr std::size_t MaxDevicesPerAddress = 4;

    // `settings` gives the bind address and the three ports; `now` replaces the steady clock
    // (for the online/offline rule).
    explicit LanListener(DeploymentSettings::Lan settings, TimeSource now = {});
    ~LanListener();
    LanListener(const LanListener&) = delete;
    LanListener& operator=(const LanListener&) = delete;

    // Opens the sockets and starts the receive thread; true when already running. On failure
    // remembers the failing port and errno (statusText) and returns false.
    bool start();
    void stop();
    bool isStarted() const { return started_.load(); }

    // One datagram from the first socket. False unless started, when the address is not dotted
    // IPv4, or when the send failed.
    bool sendTo(const std::string& address, unsigned short port, std::string_view message);

    void setInterceptor(Interceptor interceptor);
    void setListChanged(ListChanged callback);

    std::vector<LanDeviceRow> devices() const;
    std::string statusText() const;
    // After a failed start: the port that failed (0 when the wake pipe did) and its errno; -1
    // and 0 otherwise.
    int failedPort() const;
    int failedError() const;
    std::string localAddressesText() const;
    // Port actually bound by socket 0 ... 2 (0 when not open); differs from the setting when
    // that asked for port 0.
    unsigned short boundPort(int index) const;

    // Entry of every received datagram (the receive thread calls it): interceptor, else
    // announcement.
    void handleDatagram(std::string_view bytes, const std::string& address, unsigned short port);
    // Refreshes lastSeen of every device at this address (a datagram from it was routed); one
    // that was offline is online again at once.
    void markSeen(const std::string& address);
    // Wakes the receive thread to decide the online states again now: for a time source that
    // jumps (a test's clock); the steady clock needs no call.
    void recheckOnline();

private:
    void receiveMain();
    // Turns devices offline whose time is up; remembers when the next one is due.
    void refreshOnline();
    // Milliseconds until the next device is due to turn offline; -1 when none is online.
    int msUntilNextCheck();
    void wake();
    void notifyListChanged();

    const DeploymentSettings::Lan settings_;
    const TimeSource now_;

    mutable std::shared_mutex socketMutex_; // senders share it; start/stop take it alone
    std::array<UdpSocket, 3> sockets_;
    std::unique_ptr<Poller> wake_; // between start() and stop()
    int failedPort_ = -1;
    int failedError_ = 0;
    std::atomic<bool> running_{false};
    std::thread receiver_;
    std::atomic<bool> started_{false};

    mutable std::mutex mutex_;
    std::map<std::string, LanDeviceEntry> devices_;
    // No online device turns offline before this (a device seen later only moves its own time on).
    std::chrono::steady_clock::time_point nextCheck_ = std::chrono::steady_clock::time_point::max();
    ListChanged listChanged_;
    Interceptor interceptor_;
    std::string localAddresses_;
};

// Status-bar reason for a socket errno: "无权限", "被占用" or "打不开".
std::string socketErrorReason(int error);

} // namespace scope
