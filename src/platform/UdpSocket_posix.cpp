/*
 * Linux side of UdpSocket and UdpBatch: opens a non-blocking IPv4 datagram socket, sends, receives
 * one datagram or a batch through recvmmsg, and waits for readability with poll. The int-returning
 * calls give 0 on success, otherwise an errno value (receiveDatagram gives NothingWaiting for an
 * empty queue), and write their out-parameters only on success. The other calls use handle_, so
 * openHandle must succeed first; only tryReceiveBatch checks isOpen itself.
 */
#include "platform/SocketApi.h"
#include "platform/UdpSocket.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace scope {

int UdpSocket::openHandle(std::uint32_t host, unsigned short port, bool broadcast) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    // Reads errno before close, which could overwrite it, so the caller gets the failing call's
    // error and the descriptor is not leaked.
    const auto fail = [&] {
        const int error = errno;
        ::close(fd);
        return error;
    };
    if (broadcast) {
        const int on = 1;
        if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
            return fail();
    }
    const sockaddr_in sa = platform_detail::ipv4Address(host, port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0)
        return fail();
    // getsockname gives the port and address actually bound, so a request for port 0 puts the real
    // ephemeral port in localPort_.
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0)
        return fail();
    handle_ = fd;
    localPort_ = ntohs(bound.sin_port);
    localAddress_ = ntohl(bound.sin_addr.s_addr);
    return 0;
}

void UdpSocket::closeHandle(SocketHandle handle) {
    ::close(static_cast<int>(handle));
}

int UdpSocket::sendDatagram(std::uint32_t host, unsigned short port, std::string_view bytes,
                            std::size_t& sent) {
    const sockaddr_in sa = platform_detail::ipv4Address(host, port);
    // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE; the error comes back through errno
    // instead.
    const ssize_t n = ::sendto(static_cast<int>(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    if (n < 0)
        return errno;
    sent = static_cast<std::size_t>(n);
    return 0;
}

int UdpSocket::receiveDatagram(char* buffer, std::size_t maxBytes, std::size_t& length, bool& truncated,
                               std::uint32_t& fromHost, unsigned short& fromPort) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    // MSG_TRUNC makes recvfrom report the datagram's real length, so an oversized one is
    // recognised instead of being mistaken for a complete message.
    const ssize_t n = ::recvfrom(static_cast<int>(handle_), buffer, maxBytes, MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? NothingWaiting : errno;
    // Example: maxBytes 1500 and a 2000-byte datagram give n 2000, so truncated is true and length
    // is 1500; the rest is lost.
    truncated = static_cast<std::size_t>(n) > maxBytes;
    length = truncated ? maxBytes : static_cast<std::size_t>(n);
    fromHost = ntohl(from.sin_addr.s_addr);
    fromPort = ntohs(from.sin_port);
    return 0;
}

// One header, one iovec and one source address per slot, sized once in the constructor; header i
// points at vectors[i] and from[i].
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
    if (!isOpen())
        return 0;
    const std::size_t slots = batch.slots_.size();
    auto& headers = batch.native_->headers;
    auto& vectors = batch.native_->vectors;
    auto& from = batch.native_->from;
    // Rebuilt on every call because recvmmsg writes the name length and flags back into each
    // header.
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
    // Zero received, an empty queue and a real error all return 0; only errors other than
    // would-block are stored in lastError_.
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
        // Capped at the buffer size, so slot.length never exceeds the bytes actually written.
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

int UdpSocket::waitReadable(int timeoutMs, bool& readable) {
    // readable is false on timeout; an interrupted poll is retried instead of being reported as
    // EINTR.
    pollfd p{static_cast<int>(handle_), POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return errno;
    readable = r > 0;
    return 0;
}

} // namespace scope
