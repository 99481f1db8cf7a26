/*
 * Turns dotted IPv4 text into host-order numbers and back, and builds UdpSocket's public calls on
 * the per-system helpers openHandle, sendDatagram, receiveDatagram and waitReadable. Calls that
 * use the socket first check that it is open and parse any address. A failing errno is stored in
 * lastError_ with relaxed order, so senders and the receiving thread can read it without a lock.
 * receive waits before it reads through receiveOne, which tryReceive also uses.
 */
#include "platform/UdpSocket.h"

// Address texts, ownership and the rules of sending and receiving, the same on every system; the
// system calls are in UdpSocket_posix.cpp and UdpSocket_win.cpp.

#include <cerrno>
#include <charconv>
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
        // No digits, or four or more, reject the text, so "1..2.3" and "0001.2.3.4" fail; three
        // digits can still reach 999, which the next check catches.
        if (digits == 0 || digits > 3)
            return false;
        unsigned byte = 0;
        std::from_chars(text.data(), text.data() + digits, byte);
        if (byte > 255)
            return false;
        value = (value << 8) | byte;
        text.remove_prefix(digits);
    }
    // Text after the fourth part, as in "1.2.3.4.5", rejects the whole address.
    if (!text.empty())
        return false;
    hostOrder = value;
    return true;
}

std::string formatIPv4(std::uint32_t a) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char buf[4];
        // Each part is at most 255, so buf's four characters always hold its digits.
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
    : handle_(std::exchange(other.handle_, InvalidSocket)), localPort_(std::exchange(other.localPort_, 0)),
      localAddress_(std::exchange(other.localAddress_, 0)), lastError_(other.lastError()) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, InvalidSocket);
        localPort_ = std::exchange(other.localPort_, 0);
        localAddress_ = std::exchange(other.localAddress_, 0);
        lastError_.store(other.lastError(), std::memory_order_relaxed);
    }
    return *this;
}

bool UdpSocket::open(const std::string& address, unsigned short port, bool broadcast) {
    close();
    std::uint32_t host = 0;
    // An address that does not parse never reaches the system and gives EINVAL; success stores 0,
    // which clears an earlier error.
    const int error = parseIPv4(address, host) ? openHandle(host, port, broadcast) : EINVAL;
    lastError_.store(error, std::memory_order_relaxed);
    return error == 0;
}

void UdpSocket::close() {
    if (handle_ != InvalidSocket)
        closeHandle(handle_);
    handle_ = InvalidSocket;
    localPort_ = 0;
    localAddress_ = 0;
}

bool UdpSocket::sendTo(const std::string& address, unsigned short port, std::string_view bytes) {
    if (!isOpen())
        return false;
    std::uint32_t host = 0;
    std::size_t sent = 0;
    const int error = parseIPv4(address, host) ? sendDatagram(host, port, bytes, sent) : EINVAL;
    if (error != 0) {
        lastError_.store(error, std::memory_order_relaxed);
        return false;
    }
    // A datagram sent only in part gives false and leaves lastError_ as it was.
    return sent == bytes.size();
}

int UdpSocket::receiveOne(UdpDatagram& out, std::size_t maxBytes) {
    // The buffer is sized to the limit before the read, then cut to the received length, or
    // cleared on failure.
    out.bytes.resize(maxBytes);
    std::size_t length = 0;
    std::uint32_t from = 0;
    const int error = receiveDatagram(out.bytes.data(), maxBytes, length, out.truncated, from, out.port);
    if (error != 0) {
        // NothingWaiting is normal when nothing has arrived and is not kept as an error.
        if (error != NothingWaiting)
            lastError_.store(error, std::memory_order_relaxed);
        out.bytes.clear();
        return error;
    }
    out.bytes.resize(length);
    out.address = formatIPv4(from);
    return 0;
}

bool UdpSocket::tryReceive(UdpDatagram& out, std::size_t maxBytes) {
    return isOpen() && receiveOne(out, maxBytes) == 0;
}

UdpSocket::Receive UdpSocket::receive(UdpDatagram& out, int timeoutMs, std::size_t maxBytes) {
    if (!isOpen())
        return Receive::Error;
    bool readable = false;
    if (const int error = waitReadable(timeoutMs, readable); error != 0) {
        lastError_.store(error, std::memory_order_relaxed);
        return Receive::Error;
    }
    if (!readable)
        return Receive::TimedOut;
    // Readable but nothing to read (an ICMP error taken by the read) counts as a time-out.
    const int error = receiveOne(out, maxBytes);
    if (error == 0)
        return Receive::Datagram;
    return error == NothingWaiting || error == ECONNREFUSED ? Receive::TimedOut : Receive::Error;
}

} // namespace scope
