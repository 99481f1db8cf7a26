#include "platform/UdpSocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace scope {

bool parseIPv4(std::string_view text, std::uint32_t& hostOrder) {
    std::uint32_t value = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (text.empty() || text.front() != '.')
                return false;
            text.remove_prefix(1);
        }
        // One to three digits; from_chars alone would accept "+1" nowhere but would accept
        // leading zeros of any length, so the length is bounded here.
        std::size_t digits = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
            ++digits;
        if (digits == 0 || digits > 3)
            return false;
        unsigned byte = 0;
        std::from_chars(text.data(), text.data() + digits, byte);
        if (byte > 255)
            return false;
        value = (value << 8) | byte;
        text.remove_prefix(digits);
    }
    if (!text.empty())
        return false;
    hostOrder = value;
    return true;
}

std::string formatIPv4(std::uint32_t a) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char buf[4];
        const auto r = std::to_chars(buf, buf + sizeof buf, (a >> shift) & 0xFFu);
        out.append(buf, r.ptr);
        if (shift > 0)
            out.push_back('.');
    }
    return out;
}

UdpSocket::~UdpSocket() {
    close();
}

UdpSocket::UdpSocket(UdpSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), localPort_(std::exchange(other.localPort_, 0)),
      localAddress_(std::exchange(other.localAddress_, 0)), lastError_(other.lastError()) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        localPort_ = std::exchange(other.localPort_, 0);
        localAddress_ = std::exchange(other.localAddress_, 0);
        lastError_.store(other.lastError(), std::memory_order_relaxed);
    }
    return *this;
}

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
    fd_ = fd;
    localPort_ = ntohs(bound.sin_port);
    localAddress_ = ntohl(bound.sin_addr.s_addr);
    lastError_.store(0, std::memory_order_relaxed);
    return true;
}

void UdpSocket::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    localPort_ = 0;
    localAddress_ = 0;
}

bool UdpSocket::sendTo(const std::string& address, unsigned short port, std::string_view bytes) {
    if (fd_ < 0)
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
    const ssize_t n = ::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    if (n < 0) {
        lastError_.store(errno, std::memory_order_relaxed);
        return false;
    }
    return static_cast<std::size_t>(n) == bytes.size();
}

bool UdpSocket::tryReceive(UdpDatagram& out, std::size_t maxBytes) {
    if (fd_ < 0)
        return false;
    out.bytes.resize(maxBytes);
    sockaddr_in from{};
    socklen_t len = sizeof from;
    // MSG_TRUNC makes recvfrom report the datagram's real length, so an oversized one is
    // recognised instead of being mistaken for a complete message.
    const ssize_t n =
        ::recvfrom(fd_, out.bytes.data(), maxBytes, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &len);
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
    if (fd_ < 0)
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
    const int n =
        ::recvmmsg(fd_, headers.data(), static_cast<unsigned>(slots), MSG_DONTWAIT | MSG_TRUNC, nullptr);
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
    if (fd_ < 0)
        return Receive::Error;
    pollfd p{fd_, POLLIN, 0};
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
