#include "protocol/Base64.h"

#include <array>
#include <bit>
#include <cstring>

namespace scope {

namespace {

constexpr std::uint8_t Bad = 0xFF;

constexpr std::array<std::uint8_t, 256> makeTable() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t)
        v = Bad;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return t;
}

constexpr auto Table = makeTable();

// Per character position, the 6-bit value already shifted into place (the first character
// gives bits 18..23, the last bits 0..5), or BadBit for a character outside the alphabet: one
// group is four loads and three ORs, and any bad character leaves BadBit in the result.
constexpr std::uint32_t BadBit = 0x80000000u;

constexpr std::array<std::uint32_t, 256> makeShifted(int shift) {
    std::array<std::uint32_t, 256> t{};
    for (std::size_t c = 0; c < 256; ++c)
        t[c] = Table[c] == Bad ? BadBit : std::uint32_t(Table[c]) << shift;
    return t;
}

constexpr auto T0 = makeShifted(18);
constexpr auto T1 = makeShifted(12);
constexpr auto T2 = makeShifted(6);
constexpr auto T3 = makeShifted(0);

inline std::uint32_t quad(const unsigned char* p) {
    return T0[p[0]] | T1[p[1]] | T2[p[2]] | T3[p[3]];
}

} // namespace

long decodeBase64To(std::string_view text, std::uint8_t* out) {
    const std::size_t n = text.size();
    if (n == 0)
        return 0;
    if (n % 4 != 0)
        return -1;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t full = n / 4 - 1; // every group but the last has no padding
    std::uint8_t* o = out;
    std::uint32_t badBits = 0;
    for (std::size_t g = 0; g < full; ++g, p += 4, o += 3) {
        const std::uint32_t v = quad(p);
        badBits |= v;
        if constexpr (std::endian::native == std::endian::little) {
            // One 4-byte store: the fourth byte lands on the next group's first output byte,
            // which exists (the last group yields at least one byte) and is written over later.
            const std::uint32_t be = __builtin_bswap32(v << 8);
            std::memcpy(o, &be, 4);
        } else {
            o[0] = static_cast<std::uint8_t>(v >> 16);
            o[1] = static_cast<std::uint8_t>(v >> 8);
            o[2] = static_cast<std::uint8_t>(v);
        }
    }
    if (badBits & BadBit)
        return -1;
    // Last group: "xxxx", "xxx=" or "xx==".
    int pad = 0;
    if (p[3] == '=') {
        pad = 1;
        if (p[2] == '=')
            pad = 2;
    }
    const std::uint32_t a = Table[p[0]], b = Table[p[1]];
    const std::uint32_t c = pad >= 2 ? 0 : Table[p[2]];
    const std::uint32_t d = pad >= 1 ? 0 : Table[p[3]];
    if ((a | b | c | d) & 0x80u)
        return -1;
    const std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
    *o++ = static_cast<std::uint8_t>(v >> 16);
    if (pad < 2)
        *o++ = static_cast<std::uint8_t>(v >> 8);
    if (pad < 1)
        *o++ = static_cast<std::uint8_t>(v);
    return static_cast<long>(o - out);
}

long decodeBase64Samples12(std::string_view text, std::int16_t* out) {
    const std::size_t n = text.size();
    if (n == 0)
        return 0;
    if (n % 4 != 0)
        return -1;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t full = n / 4 - 1;
    std::uint32_t badBits = 0;
    // Each group of four characters is 24 bits = bytes b0 b1 b2 = samples
    // b0 + 256 x (b1 & 15) and (b1 >> 4) + 16 x b2, taken straight from the bits.
    for (std::size_t g = 0; g < full; ++g, p += 4, out += 2) {
        const std::uint32_t v = quad(p);
        badBits |= v;
        out[0] = static_cast<std::int16_t>(((v >> 16) & 0xFF) | ((v >> 8) & 0x0F) << 8);
        out[1] = static_cast<std::int16_t>(((v >> 12) & 0x0F) | (v & 0xFF) << 4);
    }
    if (badBits & BadBit)
        return -1;
    std::uint8_t last[3];
    const long k = decodeBase64To(text.substr(n - 4), last);
    if (k < 0)
        return -1;
    if (k < 3) // a padded last group does not fill a triple
        return static_cast<long>(2 * full);
    out[0] = static_cast<std::int16_t>(last[0] | (last[1] & 0x0F) << 8);
    out[1] = static_cast<std::int16_t>((last[1] >> 4) | last[2] << 4);
    return static_cast<long>(2 * full + 2);
}

bool decodeBase64(std::string_view text, std::vector<std::uint8_t>& out) {
    out.resize(text.size() / 4 * 3);
    const long n = decodeBase64To(text, out.data());
    if (n < 0) {
        out.clear();
        return false;
    }
    out.resize(static_cast<std::size_t>(n));
    return true;
}

bool decodeBase64(std::string_view text, std::string& out) {
    out.resize(text.size() / 4 * 3);
    const long n = decodeBase64To(text, reinterpret_cast<std::uint8_t*>(out.data()));
    if (n < 0) {
        out.clear();
        return false;
    }
    out.resize(static_cast<std::size_t>(n));
    return true;
}

std::string encodeBase64(const void* data, std::size_t length) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* p = static_cast<const unsigned char*>(data);
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const std::uint32_t v = (std::uint32_t(p[i]) << 16) | (std::uint32_t(p[i + 1]) << 8) | p[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (i < length) {
        std::uint32_t v = std::uint32_t(p[i]) << 16;
        if (i + 1 < length)
            v |= std::uint32_t(p[i + 1]) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < length ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

} // namespace scope
