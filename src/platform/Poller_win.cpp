/*
 * Implements the wake signal on Windows with a UDP socket bound to an ephemeral loopback port and
 * connected to that same address. raise sends a one-byte datagram to itself. WSAPoll then sees the
 * socket as readable while a datagram is queued, and reset drains the queue. poll puts the wake
 * socket last, after the watched sockets, in a heap vector of WSAPOLLFD. If any setup step fails,
 * wake_ stays InvalidSocket; ok() is then false and raise and reset do nothing.
 */
#include "platform/Poller.h"
#include "platform/SocketApi.h"

#include <vector>

namespace scope {

// The wake signal is a datagram socket connected to itself: raise sends one byte to it, reset
// reads what is queued, and WSAPoll sees it as readable while a byte waits.
Poller::Poller() {
    if (!platform_detail::startWinsock())
        return;
    const SOCKET s = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET)
        return;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof sa;
    u_long nonBlocking = 1;
    // Binding to port 0 lets the system choose the port. getsockname reads the chosen port back
    // into `sa`, which connect then uses. Non-blocking mode is needed so reset's draining loop
    // stops when the queue is empty.
    if (::bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
        ::connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
        ::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        ::closesocket(s);
        return;
    }
    wake_ = static_cast<SocketHandle>(s);
}

Poller::~Poller() {
    if (wake_ != InvalidSocket)
        ::closesocket(static_cast<SOCKET>(wake_));
}

bool Poller::ok() const {
    return wake_ != InvalidSocket;
}

void Poller::raise() {
    if (wake_ != InvalidSocket) {
        // Each raise queues its own datagram. Several raises before a reset leave several bytes,
        // and the signal stays readable until all of them are read.
        const char one = 1;
        ::send(static_cast<SOCKET>(wake_), &one, 1, 0);
    }
}

void Poller::reset() {
    if (wake_ == InvalidSocket)
        return;
    char byte[16];
    // recv returns a negative value once nothing is queued (would block), which ends the loop. It
    // also ends on any receive error.
    while (::recv(static_cast<SOCKET>(wake_), byte, sizeof byte, 0) > 0) {
    }
}

bool Poller::poll(Watch* watches, std::size_t count, int timeoutMs, bool& raised, bool& invalid) const {
    std::vector<WSAPOLLFD> fds(count + 1);
    for (std::size_t i = 0; i < count; ++i) {
        const short events = static_cast<short>(watches[i].write ? POLLRDNORM | POLLWRNORM : POLLRDNORM);
        fds[i] = {static_cast<SOCKET>(watches[i].socket), events, 0};
    }
    fds[count] = {static_cast<SOCKET>(wake_), POLLRDNORM, 0};
    // A negative timeout becomes -1, which WSAPoll takes as no limit.
    const int n = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeoutMs < 0 ? -1 : timeoutMs);
    if (n == SOCKET_ERROR)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        // POLLNVAL on a watch means its handle is not an open socket. This is collected for wait's
        // Error result.
        invalid = invalid || (fds[i].revents & POLLNVAL) != 0;
        watches[i].ready = (fds[i].revents & (POLLRDNORM | POLLERR | POLLHUP)) != 0;
        watches[i].writable = (fds[i].revents & POLLWRNORM) != 0;
    }
    raised = fds[count].revents != 0;
    return true;
}

} // namespace scope
