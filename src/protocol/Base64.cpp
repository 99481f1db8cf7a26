#include "protocol/Base64.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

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

namespace {

// 24 decoded bits v = b0 b1 b2 -> the sample pair b0 + 256 x (b1 & 15), (b1 >> 4) + 16 x b2,
// as one little-endian 32-bit word (first sample in the low half).
inline std::uint32_t samplePair(std::uint32_t v) {
    return ((v >> 16) & 0xFFu) | (v & 0xF00u) | ((v << 4) & 0xF0000u) | ((v << 20) & 0xFF00000u);
}

#if defined(__x86_64__) && defined(__GNUC__)
// 32 characters -> 16 samples per step: validate and translate with nibble lookups, pack the
// 6-bit values into 24-bit words with multiply-adds, then form the sample pairs per word.
// Returns the number of characters consumed (a multiple of 32); stops early at a bad character
// and reports it through `bad`.
__attribute__((target("avx2"))) std::size_t decodeSamplesAvx2(const unsigned char* p, std::size_t n,
                                                              std::int16_t* out, bool& bad) {
    const __m256i lutLo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13,
                                           0x1A, 0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11,
                                           0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i lutHi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10,
                                           0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08,
                                           0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i lutRoll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16,
                                             19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i mask2F = _mm256_set1_epi8(0x2F);
    const __m256i merge1 = _mm256_set1_epi32(0x01400140);
    const __m256i merge2 = _mm256_set1_epi32(0x00011000);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32, out += 16) {
        __m256i str = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i hiNibbles = _mm256_and_si256(_mm256_srli_epi32(str, 4), mask2F);
        const __m256i loNibbles = _mm256_and_si256(str, mask2F);
        const __m256i lo = _mm256_shuffle_epi8(lutLo, loNibbles);
        const __m256i hi = _mm256_shuffle_epi8(lutHi, hiNibbles);
        if (!_mm256_testz_si256(lo, hi)) {
            bad = true;
            return i;
        }
        const __m256i eq2F = _mm256_cmpeq_epi8(str, mask2F);
        const __m256i roll = _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(eq2F, hiNibbles));
        str = _mm256_add_epi8(str, roll);
        // Per 32-bit lane: a b c d (6 bits each) -> v = a<<18 | b<<12 | c<<6 | d.
        const __m256i v = _mm256_madd_epi16(_mm256_maddubs_epi16(str, merge1), merge2);
        const __m256i pairs = _mm256_or_si256(
            _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(v, 16), _mm256_set1_epi32(0xFF)),
                            _mm256_and_si256(v, _mm256_set1_epi32(0xF00))),
            _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi32(v, 4), _mm256_set1_epi32(0xF0000)),
                            _mm256_and_si256(_mm256_slli_epi32(v, 20), _mm256_set1_epi32(0xFF00000))));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), pairs);
    }
    return i;
}

bool haveAvx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

} // namespace

long decodeBase64Samples12(std::string_view text, std::int16_t* out) {
    const std::size_t n = text.size();
    if (n == 0)
        return 0;
    if (n % 4 != 0)
        return -1;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t body = n - 4; // every group but the last has no padding
    std::size_t done = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (haveAvx2()) {
        bool bad = false;
        done = decodeSamplesAvx2(p, body, out, bad);
        if (bad)
            return -1;
    }
#endif
    std::uint32_t badBits = 0;
    std::int16_t* o = out + done / 2;
    for (std::size_t i = done; i < body; i += 4, o += 2) {
        const std::uint32_t v = quad(p + i);
        badBits |= v;
        const std::uint32_t pair = samplePair(v);
        o[0] = static_cast<std::int16_t>(pair & 0xFFFF);
        o[1] = static_cast<std::int16_t>(pair >> 16);
    }
    if (badBits & BadBit)
        return -1;
    std::uint8_t last[3];
    const long k = decodeBase64To(text.substr(body), last);
    if (k < 0)
        return -1;
    if (k < 3) // a padded last group does not fill a triple
        return static_cast<long>(body / 2);
    o[0] = static_cast<std::int16_t>(last[0] | (last[1] & 0x0F) << 8);
    o[1] = static_cast<std::int16_t>((last[1] >> 4) | last[2] << 4);
    return static_cast<long>(body / 2 + 2);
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
