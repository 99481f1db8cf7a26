/*
 * Loads a CSV recording into a PlaybackChannel, either from bytes in memory or from a file read 1
 * MiB at a time, through a streaming parser capped at MaxSamples points, and then moves the
 * channel's shown window. When the channel holds a longRecording, each window call is passed on to
 * it, and its 64-bit window and offset are copied back into the channel's int fields, capped at
 * INT_MAX. Otherwise the window works on the in-memory samples. Windows longer than 1200 points
 * are reduced by decimateMinMax to at most a min/max pair for each of 600 buckets.
 */
#include "record/PlaybackChannel.h"

#include "record/LongRecording.h"
#include "support/Tr.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace scope {

namespace {

// Shared tail of both readers: keeps only the name after the last '/' or '\\', takes the parser's
// header values, and starts at offset 0 with a window clamped to 1 … 600 points.
bool finishChannel(PlaybackChannel& t, const CsvStreamParser& parser, const std::string& fileName) {
    const auto slash = fileName.find_last_of("/\\");
    t.fileName = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    t.columnName = parser.columnName();
    t.intervalUs = parser.intervalUs();
    t.millivoltsPerDiv = parser.millivoltsPerDiv();
    t.offset = 0;
    t.window = static_cast<int>(std::clamp<std::size_t>(t.samples.size(), 1, 600));
    return true;
}

// Sets error only when the caller passed one, and always returns false, so each failure path is a
// single return.
bool failed(const std::string& text, std::string* error) {
    if (error)
        *error = text;
    return false;
}

} // namespace

bool readCsvBytes(PlaybackChannel& target, std::string_view data, const std::string& fileName,
                  std::string* error) {
    // Resetting first means a failed read leaves an empty default channel rather than part of an
    // earlier one.
    target = PlaybackChannel{};
    if (data.empty())
        return failed(translateText("CsvError", CsvError::NoInterval), error);
    // Guesses about one point per 6 bytes of text plus slack, never more than MaxSamples; for
    // example, 600 bytes reserve 116 points.
    target.samples.reserve(std::min<std::size_t>(data.size() / 6 + 16, PlaybackChannel::MaxSamples));
    CsvStreamParser parser(PlaybackChannel::MaxSamples);
    if (!parser.feed(data, target.samples) || !parser.finish(target.samples))
        return failed(translateText("CsvError", parser.error()), error);
    return finishChannel(target, parser, fileName);
}

bool readCsv(PlaybackChannel& target, const std::string& path, std::string* error) {
    target = PlaybackChannel{};
    std::uint64_t size = 0;
    File file;
    if (!openRegularFile(path, file, &size))
        return failed(translateText("CsvError", CsvError::CannotOpen), error);
    // Plain reads of a bounded buffer: a file that shrinks meanwhile simply ends sooner, and the
    // read stops as soon as the point limit is passed, whatever the file's size.
    target.samples.reserve(std::min<std::uint64_t>(size / 6 + 16, PlaybackChannel::MaxSamples));
    CsvStreamParser parser(PlaybackChannel::MaxSamples);
    std::vector<char> buffer(1 << 20);
    bool any = false;
    for (;;) {
        // A negative count is a read error; zero is the end of the file.
        const long long n = file.read(buffer.data(), buffer.size());
        if (n < 0)
            return failed(translateText("CsvError", CsvError::CannotOpen), error);
        if (n == 0)
            break;
        any = true;
        if (!parser.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), target.samples))
            return failed(translateText("CsvError", parser.error()), error);
    }
    file.close();
    // any stays false only when the first read returned nothing, so an empty file gets the same
    // NoInterval error as empty data in readCsvBytes.
    if (!any)
        return failed(translateText("CsvError", CsvError::NoInterval), error);
    // finish runs once, after every piece has been fed; its failure is reported with the parser's
    // error text.
    if (!parser.finish(target.samples))
        return failed(translateText("CsvError", parser.error()), error);
    return finishChannel(target, parser, path);
}

// --- the shown window ---

namespace {

// Caps a 64-bit count at INT_MAX so the int fields can mirror a longer recording; for example,
// 3,000,000,000 becomes 2,147,483,647.
int saturated(std::uint64_t v) {
    return static_cast<int>(
        std::min<std::uint64_t>(v, static_cast<std::uint64_t>(std::numeric_limits<int>::max())));
}

// Copies the long recording's window into the channel's mirror; `result` passes through.
template <typename T> T mirrored(PlaybackChannel& p, T result) {
    // Returns result unchanged, so forwarding calls can copy the window back and return in one
    // expression.
    p.window = saturated(p.longRecording->window);
    p.offset = saturated(p.longRecording->offset);
    return result;
}

} // namespace

std::uint64_t PlaybackChannel::length() const {
    // For a long recording this is the count that can be shown now, which grows while its summary
    // is still being built.
    return longRecording ? longRecording->availablePoints() : samples.size();
}

ChannelModel PlaybackChannel::toChannelModel() const {
    if (longRecording)
        return longRecording->toChannelModel();
    ChannelModel m;
    m.name = columnName;
    m.recordLength = window;
    m.sampleIntervalUs = intervalUs;
    m.millivoltsPerDiv = millivoltsPerDiv;
    // A negative offset counts as 0, and an offset past the end gives first = size and count = 0,
    // so the copy below never leaves the vector.
    const std::size_t first =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(offset, 0)), samples.size());
    const std::size_t count =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(window, 0)), samples.size() - first);
    // Up to 1200 points are copied as they are; longer windows become 600 buckets of at most two
    // points, so the model never holds more than 1200. For example, at window 4800 each bucket
    // covers 8 points.
    if (window <= 1200)
        m.samples.assign(samples.begin() + static_cast<std::ptrdiff_t>(first),
                         samples.begin() + static_cast<std::ptrdiff_t>(first + count));
    else
        m.samples = decimateMinMax(samples, first, count, 600);
    return m;
}

int PlaybackChannel::scrollStep() const {
    if (longRecording)
        return saturated(static_cast<std::uint64_t>(longRecording->scrollStep()));
    // A step is 1/50 of the window and a page is 1/12, each at least 1 point; at window 600 that
    // gives 12 and 50.
    return std::max(window / 50, 1);
}
int PlaybackChannel::pageStep() const {
    if (longRecording)
        return saturated(static_cast<std::uint64_t>(longRecording->pageStep()));
    return std::max(window / 12, 1);
}

bool PlaybackChannel::scrollBy(int d) {
    if (longRecording)
        return mirrored(*this, longRecording->scrollBy(d));
    // span is the largest valid offset. When the window covers every sample, nothing can scroll,
    // so the offset is reset and false is returned.
    const long long span = static_cast<long long>(samples.size()) - window;
    if (span <= 0) {
        offset = 0;
        return false;
    }
    const int old = offset;
    // Adding in long long keeps offset + d from overflowing int; the result says whether the
    // offset actually moved.
    offset = static_cast<int>(std::clamp<long long>(static_cast<long long>(offset) + d, 0, span));
    return offset != old;
}

void PlaybackChannel::zoomTo(int w) {
    const int n = static_cast<int>(samples.size());
    if (n <= 0) {
        window = 1;
        offset = 0;
        return;
    }
    w = std::max(std::min(w, n), 1);
    // Keeps the window's centre: for n = 1000, offset 200, window 400 and w = 200, o = 200 + 200 -
    // 100 = 300, then it is clamped into [0, n - w].
    int o = offset + window / 2 - w / 2;
    o = o < 0 ? 0 : std::min(o, n - w);
    window = w;
    offset = o;
}

void PlaybackChannel::zoomIn() {
    if (longRecording) {
        longRecording->zoomIn();
        mirrored(*this, 0);
        return;
    }
    // Halves the window but not below 50 points; zoomTo then caps it at the sample count.
    zoomTo(std::max(window / 2, 50));
}
void PlaybackChannel::zoomOut() {
    if (longRecording) {
        longRecording->zoomOut();
        mirrored(*this, 0);
        return;
    }
    zoomTo(std::max(2 * window, 50));
}

double PlaybackChannel::positionPercent() const {
    if (longRecording)
        return longRecording->positionPercent();
    const long long span = static_cast<long long>(samples.size()) - window;
    // When the window covers everything, the position is reported as 100%.
    return span > 0 ? offset * 100.0 / static_cast<double>(span) : 100.0;
}

// --- decimation ---

namespace {

// Smallest and largest value of [p, p + n), n > 0: eight lanes at a time where the vector unit
// allows it, with two accumulators each to keep the pipeline busy.
void minMaxOf(const std::int16_t* p, std::size_t n, std::int16_t& lo, std::int16_t& hi) {
    std::size_t i = 0;
    std::int16_t mn = p[0], mx = p[0];
#if defined(__SSE2__)
    if (n >= 16) {
        __m128i mn0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i mx0 = mn0;
        __m128i mn1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
        __m128i mx1 = mn1;
        // Each pass takes 16 values into two pairs of accumulators. Afterwards i is the first
        // index not yet covered, and the scalar loop takes the remaining 0 … 15 values.
        for (i = 16; i + 16 <= n; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 8));
            mn0 = _mm_min_epi16(mn0, a);
            mx0 = _mm_max_epi16(mx0, a);
            mn1 = _mm_min_epi16(mn1, b);
            mx1 = _mm_max_epi16(mx1, b);
        }
        alignas(16) std::int16_t lmn[8], lmx[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(lmn), _mm_min_epi16(mn0, mn1));
        _mm_store_si128(reinterpret_cast<__m128i*>(lmx), _mm_max_epi16(mx0, mx1));
        for (int l = 0; l < 8; ++l) {
            mn = std::min(mn, lmn[l]);
            mx = std::max(mx, lmx[l]);
        }
    }
#endif
    for (; i < n; ++i) {
        mn = std::min(mn, p[i]);
        mx = std::max(mx, p[i]);
    }
    lo = mn;
    hi = mx;
}

// First index in [from, n) holding a or b; n when none does.
std::size_t firstOf(const std::int16_t* p, std::size_t from, std::size_t n, std::int16_t a, std::int16_t b) {
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi16(a);
    const __m128i vb = _mm_set1_epi16(b);
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // movemask gives one bit per byte, so a match in 16-bit lane k sets bits 2k and 2k+1; a
        // match in lane 3 gives ctz 6, and 6 / 2 = 3.
        const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(v, va), _mm_cmpeq_epi16(v, vb)));
        if (mask)
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask))) / 2;
    }
#endif
    for (; i < n; ++i)
        if (p[i] == a || p[i] == b)
            return i;
    return n;
}

} // namespace

std::vector<std::int16_t> decimateMinMax(const std::vector<std::int16_t>& source, std::size_t first,
                                         std::size_t length, std::size_t buckets) {
    std::vector<std::int16_t> out;
    if (buckets == 0 || first >= source.size())
        return out;
    length = std::min(length, source.size() - first);
    out.reserve(2 * buckets);
    const std::int16_t* base = source.data() + first;
    for (std::size_t b = 0; b < buckets; ++b) {
        // Bounds computed in 64 bits split [0, length) exactly with no gaps. When length < buckets
        // some are empty and skipped; for length 1000 and 600 buckets, bucket 1 covers [1, 3).
        const auto s = static_cast<std::size_t>(static_cast<std::uint64_t>(length) * b / buckets);
        const auto e = static_cast<std::size_t>(static_cast<std::uint64_t>(length) * (b + 1) / buckets);
        if (s >= e)
            continue;
        const std::int16_t* p = base + s;
        const std::size_t n = e - s;
        std::int16_t lo, hi;
        minMaxOf(p, n, lo, hi);
        // A flat bucket gives a single value, so the output can be shorter than 2 × buckets.
        if (lo == hi) {
            out.push_back(lo);
            continue;
        }
        // The earlier of the two extremes first; each at its earliest position.
        const std::size_t i = firstOf(p, 0, n, lo, hi);
        const std::int16_t firstValue = p[i];
        const std::int16_t other = firstValue == lo ? hi : lo;
        out.push_back(firstValue);
        out.push_back(other); // it lies after position i, since i was the first of either
    }
    return out;
}

} // namespace scope
