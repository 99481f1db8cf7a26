#pragma once

// Host-name resolution with a time limit. The system resolver cannot be interrupted, so each
// resolution runs on a short-lived detached thread that owns a share of a ResolveSlot; the
// waiting caller owns the other share and may give up at any moment (time limit, cancel). The
// thread then finishes on its own and only ever touches its slot.
//
//     auto slot = ResolveSlot::start("rv.example.net", "1258");
//     std::string address;
//     if (slot->wait(std::chrono::milliseconds(5000), [&] { return cancelled(); }) ==
//         ResolveSlot::Outcome::Resolved)
//         address = slot->address();                // dotted IPv4
//
// resolveIPv4() wraps this and skips the thread when the host is already a dotted address.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace scope {

class ResolveSlot {
public:
    enum class Outcome {
        Resolved, // the resolver answered with an IPv4 address
        Failed,   // the resolver answered without one (or its thread could not start)
        TimedOut, // the limit passed first
        GaveUp,   // the caller's stop test returned true first
    };

    // Starts resolving `host` (IPv4, UDP) with the service/port text `port` (may be empty) on a
    // detached thread and returns the slot shared with that thread.
    static std::shared_ptr<ResolveSlot> start(std::string host, std::string port);

    // Waits until the resolver is done or `limit` has passed. When `shouldStop` is given it is
    // asked at least every `checkEvery`; returning true ends the wait with GaveUp.
    Outcome wait(std::chrono::milliseconds limit, const std::function<bool()>& shouldStop = {},
                 std::chrono::milliseconds checkEvery = std::chrono::milliseconds(50));

    bool done() const;
    bool ok() const;
    // The first IPv4 answer, dotted, and its port (host order); empty / 0 until resolved.
    std::string address() const;
    unsigned short port() const;

    // Used by the resolver thread (public so the thread needs no friendship).
    void finish(bool ok, std::uint32_t hostOrderAddress, unsigned short port);

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    bool ok_ = false;
    std::uint32_t address_ = 0;
    unsigned short port_ = 0;
};

// Dotted IPv4 of `host`: a dotted host is returned unchanged at once; anything else is resolved
// through a ResolveSlot within `limit`, giving up early when `shouldStop` returns true. Empty
// when it cannot be resolved in time.
std::string resolveIPv4(const std::string& host, std::chrono::milliseconds limit,
                        const std::function<bool()>& shouldStop = {});

} // namespace scope
