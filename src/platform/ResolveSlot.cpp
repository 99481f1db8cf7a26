/*
 * Runs getaddrinfo on a detached thread that reports through finish into a ResolveSlot shared with
 * the caller. The caller's wait sleeps on the slot's condition variable in steps of at most
 * checkEvery, calling the stop test between steps until the result, the deadline or a stop. Every
 * field is read and written under mutex_, so the thread and the waiter never race on it.
 * resolveIPv4 skips the thread for text that parseIPv4 accepts.
 */
#include "platform/ResolveSlot.h"

#include "platform/SocketApi.h"
#include "platform/UdpSocket.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace scope {

namespace {

void resolveInto(const std::shared_ptr<ResolveSlot>& slot, const std::string& host, const std::string& port) {
    // Failure to start the socket library is reported like an unanswered lookup, so the waiter
    // still wakes with Failed.
    if (!platform_detail::startWinsock()) {
        slot->finish(false, 0, 0);
        return;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    addrinfo* list = nullptr;
    // An empty port passes no service text, so only the host is looked up and the reported port is
    // 0.
    const int rc = ::getaddrinfo(host.c_str(), port.empty() ? nullptr : port.c_str(), &hints, &list);
    bool ok = false;
    std::uint32_t address = 0;
    unsigned short p = 0;
    if (rc == 0) {
        // The first IPv4 entry with a complete sockaddr_in wins; later entries are ignored.
        for (const addrinfo* a = list; a; a = a->ai_next) {
            if (a->ai_family == AF_INET && a->ai_addr && a->ai_addrlen >= sizeof(sockaddr_in)) {
                const auto* sa = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
                address = ntohl(sa->sin_addr.s_addr);
                p = ntohs(sa->sin_port);
                ok = true;
                break;
            }
        }
    }
    if (list)
        ::freeaddrinfo(list);
    slot->finish(ok, address, p);
}

} // namespace

std::shared_ptr<ResolveSlot> ResolveSlot::start(std::string host, std::string port) {
    auto slot = std::make_shared<ResolveSlot>();
    try {
        // The lambda holds its own shared_ptr. The slot therefore outlives a caller that gave up
        // and dropped its share.
        std::thread([slot, host = std::move(host), port = std::move(port)] {
            resolveInto(slot, host, port);
        }).detach();
    } catch (const std::system_error&) {
        // No thread, no answer: report it as a failed resolution rather than letting a
        // background client die on it.
        slot->finish(false, 0, 0);
    }
    return slot;
}

void ResolveSlot::finish(bool ok, std::uint32_t hostOrderAddress, unsigned short port) {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
        ok_ = ok;
        // A failed result stores zeros, so address() gives empty and port() gives 0.
        address_ = ok ? hostOrderAddress : 0;
        port_ = ok ? port : 0;
    }
    cv_.notify_all();
}

ResolveSlot::Outcome ResolveSlot::wait(std::chrono::milliseconds limit,
                                       const std::function<bool()>& shouldStop,
                                       std::chrono::milliseconds checkEvery) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A zero or negative step would make the loop spin, so it falls back to 50 ms.
    if (checkEvery <= std::chrono::milliseconds::zero())
        checkEvery = std::chrono::milliseconds(50);
    std::unique_lock lock(mutex_);
    while (!done_) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return Outcome::TimedOut;
        if (shouldStop) {
            // The stop test may take the caller's own locks: never call it under ours.
            lock.unlock();
            const bool stop = shouldStop();
            lock.lock();
            // A result that arrived while the stop test ran takes precedence over the stop.
            if (stop && !done_)
                return Outcome::GaveUp;
            if (done_)
                break;
        }
        // Each sleep is capped at the deadline. With a limit of 120 ms and steps of 50 ms, the
        // sleeps last 50, 50 and 20 ms before TimedOut. The predicate returns early as soon as
        // finish sets done_.
        cv_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + checkEvery),
                       [this] { return done_; });
    }
    return ok_ ? Outcome::Resolved : Outcome::Failed;
}

bool ResolveSlot::done() const {
    std::lock_guard lock(mutex_);
    return done_;
}

bool ResolveSlot::ok() const {
    std::lock_guard lock(mutex_);
    return ok_;
}

std::string ResolveSlot::address() const {
    std::lock_guard lock(mutex_);
    return ok_ ? formatIPv4(address_) : std::string();
}

unsigned short ResolveSlot::port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

std::string resolveIPv4(const std::string& host, std::chrono::milliseconds limit,
                        const std::function<bool()>& shouldStop) {
    std::uint32_t a = 0;
    // A dotted address is returned as formatIPv4 writes it back from the parsed value.
    if (parseIPv4(host, a))
        return formatIPv4(a);
    if (host.empty())
        return {};
    const auto slot = ResolveSlot::start(host, std::string());
    if (slot->wait(limit, shouldStop) != ResolveSlot::Outcome::Resolved)
        return {};
    return slot->address();
}

} // namespace scope
