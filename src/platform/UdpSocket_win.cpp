/*
 * Windows side of UdpSocket and UdpBatch over Winsock: the same non-blocking IPv4 socket, send,
 * single receive and readiness wait as the Linux side. Winsock error codes pass through
 * platform_detail::errnoOfWsa, so callers see errno values. Winsock has no batch receive call
 * here, so tryReceiveBatch loops over tryReceive and fills one slot per datagram.
 */
#include "platform/SocketApi.h"
#include "platform/UdpSocket.h"

#include <algorithm>
#include <cerrno>

// Not in every MinGW header set (the Windows SDK has it in mstcpip.h).
#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace scope {

namespace {

// Reads the calling thread's last Winsock error and converts it, so it must be called right after
// the call that failed.
int lastWsaErrno() {
    return platform_detail::errnoOfWsa(::WSAGetLastError());
}

} // namespace

int UdpSocket::openHandle(std::uint32_t host, unsigned short port, bool broadcast) {
    // When platform_detail::startWinsock reports false, EIO is returned without creating a socket.
    if (!platform_detail::startWinsock())
        return EIO;
    // Not inherited by child processes, like SOCK_CLOEXEC.
    const SOCKET s = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET)
        return lastWsaErrno();
    // Captures the error before closesocket, so the socket is released and the caller still gets
    // the failing call's code.
    const auto fail = [&] {
        const int error = lastWsaErrno();
        ::closesocket(s);
        return error;
    };
    // Another socket may not take over the port (Windows lets it by default).
    BOOL on = TRUE;
    if (::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on) != 0)
        return fail();
    if (broadcast &&
        ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on) != 0)
        return fail();
    // An ICMP port-unreachable answer would otherwise fail the next receive with WSAECONNRESET.
    BOOL off = FALSE;
    // The WSAIoctl result is not checked: if it fails, the socket still opens, just without that
    // setting.
    DWORD returned = 0;
    ::WSAIoctl(s, SIO_UDP_CONNRESET, &off, sizeof off, nullptr, 0, &returned, nullptr, nullptr);
    // Without FIONBIO the socket blocks, and recvfrom would wait instead of returning
    // WSAEWOULDBLOCK.
    u_long nonBlocking = 1;
    if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0)
        return fail();
    const sockaddr_in sa = platform_detail::ipv4Address(host, port);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0)
        return fail();
    // Reads back the bound port and address, so a request for port 0 reports the port Windows
    // chose.
    sockaddr_in bound{};
    int len = sizeof bound;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len) != 0)
        return fail();
    handle_ = static_cast<SocketHandle>(s);
    localPort_ = ntohs(bound.sin_port);
    localAddress_ = ntohl(bound.sin_addr.s_addr);
    return 0;
}

void UdpSocket::closeHandle(SocketHandle handle) {
    ::closesocket(static_cast<SOCKET>(handle));
}

int UdpSocket::sendDatagram(std::uint32_t host, unsigned short port, std::string_view bytes,
                            std::size_t& sent) {
    const sockaddr_in sa = platform_detail::ipv4Address(host, port);
    const int n = ::sendto(static_cast<SOCKET>(handle_), bytes.data(), static_cast<int>(bytes.size()), 0,
                           reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    if (n == SOCKET_ERROR)
        return lastWsaErrno();
    sent = static_cast<std::size_t>(n);
    return 0;
}

int UdpSocket::receiveDatagram(char* buffer, std::size_t maxBytes, std::size_t& length, bool& truncated,
                               std::uint32_t& fromHost, unsigned short& fromPort) {
    sockaddr_in from{};
    int len = sizeof from;
    const int n = ::recvfrom(static_cast<SOCKET>(handle_), buffer, static_cast<int>(maxBytes), 0,
                             reinterpret_cast<sockaddr*>(&from), &len);
    bool cut = false;
    // Example: maxBytes 1500 and a 2000-byte datagram fail with WSAEMSGSIZE; that case returns 0
    // with truncated set and length 1500.
    if (n == SOCKET_ERROR) {
        const int e = ::WSAGetLastError();
        // Windows reports an oversized datagram as an error after filling the buffer.
        if (e != WSAEMSGSIZE)
            return e == WSAEWOULDBLOCK ? NothingWaiting : platform_detail::errnoOfWsa(e);
        cut = true;
    }
    truncated = cut;
    length = cut ? maxBytes : static_cast<std::size_t>(n);
    fromHost = ntohl(from.sin_addr.s_addr);
    fromPort = ntohs(from.sin_port);
    return 0;
}

// Empty, because the Windows batch uses no per-slot system structures.
struct UdpBatch::Native {};

UdpBatch::UdpBatch(std::size_t slots, std::size_t maxBytes)
    : slots_(std::max<std::size_t>(slots, 1)), native_(std::make_unique<Native>()) {
    for (Slot& slot : slots_)
        slot.buffer.resize(std::max<std::size_t>(maxBytes, 1));
}

UdpBatch::~UdpBatch() = default;

// Winsock has no call that reads several datagrams at once: one recvfrom per slot.
std::size_t UdpSocket::tryReceiveBatch(UdpBatch& batch) {
    batch.count_ = 0;
    UdpDatagram datagram;
    // Stops at the first slot tryReceive does not fill, so count_ is the number of slots filled,
    // from 0 up to slots_.size().
    while (batch.count_ < batch.slots_.size()) {
        UdpBatch::Slot& slot = batch.slots_[batch.count_];
        if (!tryReceive(datagram, slot.buffer.size()))
            break;
        slot.length = datagram.bytes.size();
        std::copy(datagram.bytes.begin(), datagram.bytes.end(), slot.buffer.begin());
        slot.truncated = datagram.truncated;
        slot.address = std::move(datagram.address);
        slot.port = datagram.port;
        ++batch.count_;
    }
    return batch.count_;
}

int UdpSocket::waitReadable(int timeoutMs, bool& readable) {
    // Unlike the Linux wait, there is no retry loop; readable is false when WSAPoll times out.
    WSAPOLLFD p{static_cast<SOCKET>(handle_), POLLRDNORM, 0};
    const int r = ::WSAPoll(&p, 1, timeoutMs);
    if (r == SOCKET_ERROR)
        return lastWsaErrno();
    readable = r > 0;
    return 0;
}

} // namespace scope
