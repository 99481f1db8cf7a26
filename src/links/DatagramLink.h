#pragma once

#include "protocol/TransportLink.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace scope {

// The plumbing shared by the links that reach a device with UDP datagrams (LAN and relay):
// writes go out through a send hook (the listener's sendTo), the datagram router hands
// received messages in, and the link never reports itself down on its own. Hooks and callbacks
// are copied under the mutex and called after it is released.
class DatagramLink : public TransportLink {
public:
    using SendHook =
        std::function<bool(const std::string& address, unsigned short port, std::string_view message)>;

    void setSend(SendHook hook);
    void setOnData(DataCallback cb);
    void setOnState(StateCallback cb);

    bool open();
    // Reports the link down once, when it was open.
    void close();
    bool isOpen() const override { return open_.load(); }

protected:
    DatagramLink() = default;

    // The current send hook (empty when none is set).
    SendHook sendHook() const;
    // Hands received bytes to the data callback; the caller has checked that the link is open.
    void passOn(std::string_view bytes);

private:
    std::atomic<bool> open_{false};
    mutable std::mutex mutex_;
    SendHook send_;
    DataCallback onData_;
    StateCallback onState_;
};

} // namespace scope
