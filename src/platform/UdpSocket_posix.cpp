#include "platform/SocketApi.h"
#include "platform/UdpSocket.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace scope {

bool UdpSocket::open(const std::string& address, unsigned short port, bool broadcast) {
    close();
    std::uint32_t host = 0;
    if (!parseIPv4(address, host)) {
        lastError_.store(EINVAL, std::memory_order_relaxed);
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        lastError_.store(errno, std::memory_order_relaxed);
        return false;
    }
    const auto fail = [&] {
        lastError_.store(errno, std::memory_order_relaxed);
        ::close(fd);
        return false;
    };
    if (broadcast) {
        const int on = 1;
        if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
            return fail();
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(host);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0)
        return fail();
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0)
        return fail();
    handle_ = fd;
    localPort_ = ntohs(bound.sin_port);
    localAddress_ = ntohl(bound.sin_addr.s_addr);
    lastError_.store(0, std::memory_order_relaxed);
    return true;
}

void UdpSocket::close() {
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_));
    handle_ = InvalidSocket;
    localPort_ = 0;
    localAddress_ = 0;
}

bool UdpSocket::sendTo(const std::string& address, unsigned short port, std::string_view bytes) {
    if (handle_ < 0)
        return false;
    std::uint32_t host = 0;
    if (!parseIPv4(address, host)) {
        lastError_.store(EINVAL, std::memory_order_relaxed);
        return false;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(host);
    const ssize_t n = ::sendto(static_cast<int>(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    if (n < 0) {
        lastError_.store(errno, std::memory_order_relaxed);
        return false;
    }
    return static_cast<std::size_t>(n) == bytes.size();
}

bool UdpSocket::tryReceive(UdpDatagram& out, std::size_t maxBytes) {
    if (handle_ < 0)
        return false;
    out.bytes.resize(maxBytes);
    sockaddr_in from{};
    socklen_t len = sizeof from;
    // MSG_TRUNC makes recvfrom report the datagram's real length, so an oversized one is
    // recognised instead of being mistaken for a complete message.
    const ssize_t n = ::recvfrom(static_cast<int>(handle_), out.bytes.data(), maxBytes, MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) {
        const int e = errno;
        if (e != EAGAIN && e != EWOULDBLOCK)
            lastError_.store(e, std::memory_order_relaxed);
        out.bytes.clear();
        return false;
    }
    const auto length = static_cast<std::size_t>(n);
    out.truncated = length > maxBytes;
    out.bytes.resize(out.truncated ? maxBytes : length);
    out.address = formatIPv4(ntohl(from.sin_addr.s_addr));
    out.port = ntohs(from.sin_port);
    return true;
}

struct UdpBatch::Native {
    std::vector<mmsghdr> headers;
    std::vector<iovec> vectors;
    std::vector<sockaddr_in> from;
};

UdpBatch::UdpBatch(std::size_t slots, std::size_t maxBytes)
    : slots_(std::max<std::size_t>(slots, 1)), native_(std::make_unique<Native>()) {
    for (Slot& slot : slots_)
        slot.buffer.resize(std::max<std::size_t>(maxBytes, 1));
    native_->headers.resize(slots_.size());
    native_->vectors.resize(slots_.size());
    native_->from.resize(slots_.size());
}

UdpBatch::~UdpBatch() = default;

std::size_t UdpSocket::tryReceiveBatch(UdpBatch& batch) {
    batch.count_ = 0;
    if (handle_ < 0)
        return 0;
    const std::size_t slots = batch.slots_.size();
    auto& headers = batch.native_->headers;
    auto& vectors = batch.native_->vectors;
    auto& from = batch.native_->from;
    for (std::size_t i = 0; i < slots; ++i) {
        vectors[i] = {batch.slots_[i].buffer.data(), batch.slots_[i].buffer.size()};
        headers[i].msg_hdr = {};
        headers[i].msg_hdr.msg_name = &from[i];
        headers[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        headers[i].msg_hdr.msg_iov = &vectors[i];
        headers[i].msg_hdr.msg_iovlen = 1;
    }
    // MSG_TRUNC: each length is the datagram's real one, so an oversized one is recognised.
    const int n = ::recvmmsg(static_cast<int>(handle_), headers.data(), static_cast<unsigned>(slots),
                             MSG_DONTWAIT | MSG_TRUNC, nullptr);
    if (n <= 0) {
        const int e = errno;
        if (n < 0 && e != EAGAIN && e != EWOULDBLOCK)
            lastError_.store(e, std::memory_order_relaxed);
        return 0;
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
        UdpBatch::Slot& slot = batch.slots_[i];
        const std::size_t length = headers[i].msg_len;
        slot.truncated = length > slot.buffer.size() || (headers[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
        slot.length = std::min(length, slot.buffer.size());
        // A sender usually sends again and again: its dotted form is kept, not made anew.
        if (slot.address.empty() || slot.rawAddress != from[i].sin_addr.s_addr) {
            slot.rawAddress = from[i].sin_addr.s_addr;
            slot.address = formatIPv4(ntohl(slot.rawAddress));
        }
        slot.port = ntohs(from[i].sin_port);
    }
    batch.count_ = static_cast<std::size_t>(n);
    return batch.count_;
}

UdpSocket::Receive UdpSocket::receive(UdpDatagram& out, int timeoutMs, std::size_t maxBytes) {
    if (handle_ < 0)
        return Receive::Error;
    pollfd p{static_cast<int>(handle_), POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        lastError_.store(errno, std::memory_order_relaxed);
        return Receive::Error;
    }
    if (r == 0)
        return Receive::TimedOut;
    if (tryReceive(out, maxBytes))
        return Receive::Datagram;
    // Readable but nothing to read (e.g. an ICMP error consumed by recvfrom) counts as a
    // time-out unless a real error was recorded by this call.
    const int e = errno;
    return (e == EAGAIN || e == EWOULDBLOCK || e == ECONNREFUSED) ? Receive::TimedOut : Receive::Error;
}

} // namespace scope
