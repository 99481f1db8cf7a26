/*
 * Starts Winsock for the process and turns Winsock error codes into errno values, so the socket
 * code above it reports one set of codes on every system.
 */
#include "platform/SocketApi.h"

#include <cerrno>
#include <mutex>

namespace scope::platform_detail {

bool startWinsock() {
    static std::once_flag once;
    static bool started = false;
    // call_once runs WSAStartup for version 2.2 only once, even when several threads call at the
    // same time; later calls return the stored outcome, a failure included.
    std::call_once(once, [] {
        WSADATA data{};
        started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return started;
}

int errnoOfWsa(int wsaError) {
    switch (wsaError) {
    case WSAEACCES:
        return EACCES;
    case WSAEADDRINUSE:
        return EADDRINUSE;
    case WSAEADDRNOTAVAIL:
        return EADDRNOTAVAIL;
    case WSAEWOULDBLOCK:
        return EWOULDBLOCK;
    case WSAECONNREFUSED:
    case WSAECONNRESET: // an ICMP port-unreachable answer to an earlier datagram
        return ECONNREFUSED;
    case WSAEMSGSIZE:
        return EMSGSIZE;
    case WSAEINVAL:
    case WSAEFAULT:
        return EINVAL;
    case WSAENETUNREACH:
        return ENETUNREACH;
    case WSAEHOSTUNREACH:
        return EHOSTUNREACH;
    case WSAENOTSOCK:
        return EBADF;
    default:
        return EIO;
    }
}

} // namespace scope::platform_detail
