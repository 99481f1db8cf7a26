#include "platform/UdpSocket.h"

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

} // namespace scope
