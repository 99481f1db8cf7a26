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

int lastWsaErrno() {
    return platform_detail::errnoOfWsa(::WSAGetLastError());
}

sockaddr_in addressOf(std::uint32_t host, unsigned short port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(host);
    return sa;
}

} // namespace

bool UdpSocket::open(const std::string& address, unsigned short port, bool broadcast) {
    close();
    std::uint32_t host = 0;
    if (!parseIPv4(address, host)) {
        lastError_.store(EINVAL, std::memory_order_relaxed);
        return false;
    }
    if (!platform_detail::startWinsock()) {
        lastError_.store(EIO, std::memory_order_relaxed);
        return false;
    }
    // Not inherited by child processes, like SOCK_CLOEXEC.
    const SOCKET s = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        lastError_.store(lastWsaErrno(), std::memory_order_relaxed);
        return false;
    }
    const auto fail = [&] {
        lastError_.store(lastWsaErrno(), std::memory_order_relaxed);
        ::closesocket(s);
        return false;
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
    DWORD returned = 0;
    ::WSAIoctl(s, SIO_UDP_CONNRESET, &off, sizeof off, nullptr, 0, &returned, nullptr, nullptr);
    u_long nonBlocking = 1;
    if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0)
        return fail();
    const sockaddr_in sa = addressOf(host, port);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0)
        return fail();
    sockaddr_in bound{};
    int len = sizeof bound;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len) != 0)
        return fail();
    handle_ = static_cast<SocketHandle>(s);
    localPort_ = ntohs(bound.sin_port);
    localAddress_ = ntohl(bound.sin_addr.s_addr);
    lastError_.store(0, std::memory_order_relaxed);
    return true;
}

void UdpSocket::close() {
    if (handle_ != InvalidSocket)
        ::closesocket(static_cast<SOCKET>(handle_));
    handle_ = InvalidSocket;
    localPort_ = 0;
    localAddress_ = 0;
}

bool UdpSocket::sendTo(const std::string& address, unsigned short port, std::string_view bytes) {
    if (handle_ == InvalidSocket)
        return false;
    std::uint32_t host = 0;
    if (!parseIPv4(address, host)) {
        lastError_.store(EINVAL, std::memory_order_relaxed);
        return false;
    }
    const sockaddr_in sa = addressOf(host, port);
    const int n = ::sendto(static_cast<SOCKET>(handle_), bytes.data(), static_cast<int>(bytes.size()), 0,
                           reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    if (n == SOCKET_ERROR) {
        lastError_.store(lastWsaErrno(), std::memory_order_relaxed);
        return false;
    }
    return static_cast<std::size_t>(n) == bytes.size();
}

bool UdpSocket::tryReceive(UdpDatagram& out, std::size_t maxBytes) {
    if (handle_ == InvalidSocket)
        return false;
    out.bytes.resize(maxBytes);
    sockaddr_in from{};
    int len = sizeof from;
    const int n = ::recvfrom(static_cast<SOCKET>(handle_), out.bytes.data(), static_cast<int>(maxBytes), 0,
                             reinterpret_cast<sockaddr*>(&from), &len);
    bool truncated = false;
    if (n == SOCKET_ERROR) {
        const int e = ::WSAGetLastError();
        // Windows reports an oversized datagram as an error after filling the buffer.
        if (e == WSAEMSGSIZE) {
            truncated = true;
        } else {
            if (e != WSAEWOULDBLOCK)
                lastError_.store(platform_detail::errnoOfWsa(e), std::memory_order_relaxed);
            out.bytes.clear();
            return false;
        }
    }
    out.truncated = truncated;
    out.bytes.resize(truncated ? maxBytes : static_cast<std::size_t>(n));
    out.address = formatIPv4(ntohl(from.sin_addr.s_addr));
    out.port = ntohs(from.sin_port);
    return true;
}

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

UdpSocket::Receive UdpSocket::receive(UdpDatagram& out, int timeoutMs, std::size_t maxBytes) {
    if (handle_ == InvalidSocket)
        return Receive::Error;
    WSAPOLLFD p{static_cast<SOCKET>(handle_), POLLRDNORM, 0};
    const int r = ::WSAPoll(&p, 1, timeoutMs);
    if (r == SOCKET_ERROR) {
        lastError_.store(lastWsaErrno(), std::memory_order_relaxed);
        return Receive::Error;
    }
    if (r == 0)
        return Receive::TimedOut;
    const int before = lastError();
    if (tryReceive(out, maxBytes))
        return Receive::Datagram;
    const int e = lastError();
    return (e == before || e == ECONNREFUSED) ? Receive::TimedOut : Receive::Error;
}

} // namespace scope
