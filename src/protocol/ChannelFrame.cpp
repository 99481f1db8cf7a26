/*
 * Keeps each channel's raw sample codes in a ring and turns the newest frame of them into screen
 * units. setRecordLength must run first to size the ring (capacity + 1) and the committed frame.
 * appendRaw and appendRawStrided then write codes, advancing writeIndex and counting pending up to
 * the ring size. commitFrame converts the newest capacity codes with the scale and zero set by
 * setScale. Conversion runs eight codes at a time with AVX2 when the CPU has it, and otherwise
 * uses a scalar loop that gives the same result.
 */
#include "protocol/ChannelFrame.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <algorithm>

namespace scope {

void ChannelFrame::setRecordLength(int n) {
    if (n <= 0)
        n = 1;
    auto& a = accumulator;
    // With the same length and an existing ring, it returns without clearing, so codes already
    // received survive.
    if (n == a.capacity && !a.raw.empty())
        return;
    a.capacity = n;
    a.raw.assign(static_cast<std::size_t>(n) + 1, 0);
    a.committed.assign(static_cast<std::size_t>(n), 0);
    a.writeIndex = 0;
    a.pending = 0;
}

void ChannelFrame::appendRaw(std::int16_t code) {
    auto& a = accumulator;
    if (a.raw.empty())
        return;
    a.raw[a.writeIndex] = code;
    a.writeIndex = (a.writeIndex + 1) % a.raw.size();
    // pending stops at the ring size; after that, the oldest codes are overwritten in place.
    if (a.pending < a.raw.size())
        ++a.pending;
}

void ChannelFrame::appendRawStrided(const std::int16_t* codes, std::size_t count, std::size_t stride) {
    auto& a = accumulator;
    if (a.raw.empty() || count == 0)
        return;
    const std::size_t ring = a.raw.size();
    std::int16_t* r = a.raw.data();
    std::size_t w = a.writeIndex;
    // In runs up to the end of the ring, so the copy loop carries no wrap test.
    for (std::size_t left = count; left > 0;) {
        const std::size_t run = std::min(left, ring - w);
        std::int16_t* dst = r + w;
#pragma omp simd
        for (std::size_t k = 0; k < run; ++k)
            dst[k] = codes[k * stride];
        codes += run * stride;
        left -= run;
        w += run;
        if (w == ring)
            w = 0;
    }
    a.writeIndex = w;
    // Example: ring 601, pending 500 and count 200 give 601, not 700.
    a.pending = a.pending + count < ring ? a.pending + count : ring;
}

namespace {

// (zero - code) x scale in double precision, limited to +-32767 and truncated toward zero.
inline std::int16_t toScreen(std::int16_t code, double zero, double scale) {
    // Example: zero 2048, code 2148 and scale 0.5 give -50; with a positive scale, a code below
    // zero gives a positive value.
    double v = (zero - code) * scale;
    v = v < 32767.0 ? v : 32767.0;
    v = v > -32767.0 ? v : -32767.0;
    return static_cast<std::int16_t>(static_cast<int>(v)); // truncates toward zero
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same conversion eight codes at a time (two groups of four doubles): the commit runs at
// every frame of every channel.
__attribute__((target("avx2"))) std::size_t convertRunAvx2(const std::int16_t* src, std::int16_t* out,
                                                           std::size_t n, double zero, double scale) {
    const __m256d z = _mm256_set1_pd(zero), k = _mm256_set1_pd(scale);
    const __m256d hi = _mm256_set1_pd(32767.0), lo = _mm256_set1_pd(-32767.0);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i codes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m256i wide = _mm256_cvtepi16_epi32(codes);
        __m256d a = _mm256_cvtepi32_pd(_mm256_castsi256_si128(wide));
        __m256d b = _mm256_cvtepi32_pd(_mm256_extracti128_si256(wide, 1));
        // Clamped before truncation, so cvttpd and the saturating pack give the same values as
        // toScreen.
        a = _mm256_max_pd(_mm256_min_pd(_mm256_mul_pd(_mm256_sub_pd(z, a), k), hi), lo);
        b = _mm256_max_pd(_mm256_min_pd(_mm256_mul_pd(_mm256_sub_pd(z, b), k), hi), lo);
        const __m128i packed = _mm_packs_epi32(_mm256_cvttpd_epi32(a), _mm256_cvttpd_epi32(b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
    }
    return i;
}

bool haveAvx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

void convertRun(const std::int16_t* src, std::int16_t* out, std::size_t n, double zero, double scale) {
    std::size_t i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (haveAvx2())
        i = convertRunAvx2(src, out, n, zero, scale);
#endif
    for (; i < n; ++i)
        out[i] = toScreen(src[i], zero, scale);
}

} // namespace

void ChannelFrame::commitFrame() {
    auto& a = accumulator;
    if (a.raw.empty() || a.committed.empty() || a.capacity < 1 || a.pending == 0)
        return;
    const std::size_t ring = a.raw.size();
    const std::size_t cap = static_cast<std::size_t>(a.capacity);
    const std::size_t m = cap < a.pending ? cap : a.pending;
    // Example: capacity 600, ring 601, pending 601 and writeIndex 10 give m 600 and slot 11, then
    // one run of 590 to the end and 10 more from 0.
    std::size_t slot = (a.writeIndex + ring - m) % ring;
    // With fewer pending codes than capacity, only the tail of committed is written, and its head
    // keeps older values.
    std::int16_t* out = a.committed.data() + (cap - m);
    // In at most two runs: the ring may wrap once.
    for (std::size_t left = m; left > 0;) {
        const std::size_t run = std::min(left, ring - slot);
        convertRun(a.raw.data() + slot, out, run, zeroCode, sampleScale);
        out += run;
        left -= run;
        slot += run;
        if (slot == ring)
            slot = 0;
    }
}

} // namespace scope
