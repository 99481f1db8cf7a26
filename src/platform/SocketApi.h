#pragma once

// Private to the platform folder: the system's socket headers, and what Winsock needs first.
// getaddrinfo, sockaddr_in, htons and friends have the same names on both systems.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstdint>

namespace scope::platform_detail {

// The socket address of an IPv4 address and port, both given in host order.
inline sockaddr_in ipv4Address(std::uint32_t hostOrder, unsigned short port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(hostOrder);
    return sa;
}

#ifdef _WIN32
// Starts Winsock once per process (idempotent, thread-safe); false when it cannot start.
bool startWinsock();
// The errno value closest to a Winsock error (EADDRINUSE for WSAEADDRINUSE, ...), so callers
// see one set of codes on both systems.
int errnoOfWsa(int wsaError);
#else
inline bool startWinsock() {
    return true;
}
#endif

} // namespace scope::platform_detail
