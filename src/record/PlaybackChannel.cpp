#include "record/PlaybackChannel.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace scope {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexLetter(char c) { return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool validUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c < 0xE0) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c < 0xF0) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c < 0xF5) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > s.size())
            return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// The C library's strtod on text (leading white space, sign, decimal or hexadecimal digits,
// infinity), without its dependence on the user's locale: "." is always the decimal point.
// Nothing when no character would be consumed.
std::optional<double> parseDouble(const char* p, const char* end) {
    while (p < end && isSpace(*p))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    if (p == end || *p == '+' || *p == '-')
        return std::nullopt;
    double v = 0;
    std::from_chars_result r{};
    if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
        (isDigit(p[2]) || isHexLetter(p[2]) || p[2] == '.')) {
        r = std::from_chars(p + 2, end, v, std::chars_format::hex);
        if (r.ec == std::errc::invalid_argument) {
            v = 0; // "0x" alone reads as 0, as strtod does
            r.ec = std::errc();
        }
    } else {
        r = std::from_chars(p, end, v, std::chars_format::general);
        if (r.ec == std::errc::invalid_argument)
            return std::nullopt;
    }
    if (r.ec == std::errc::result_out_of_range) {
        // Overflow reads as infinity, underflow as 0, like strtod.
        const char* e = std::find_if(p, r.ptr, [](char c) { return c == 'e' || c == 'E' || c == 'p' || c == 'P'; });
        const bool underflow = e != r.ptr && e + 1 < r.ptr && e[1] == '-';
        v = underflow ? 0.0 : HUGE_VAL;
    }
    return negative ? -v : v;
}

// Position of the second ',' of the line starting at p, or null when the line (ending at LF)
// has fewer than two. Sixteen bytes at a time where the vector unit allows it.
const char* secondComma(const char* p, const char* end) {
    int commas = 0;
#if defined(__SSE2__)
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i lf = _mm_set1_epi8('\n');
    while (end - p >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        auto c = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, comma)));
        const auto n = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, lf)));
        if (n)
            c &= (n & -n) - 1; // commas before the line end only
        while (c) {
            if (++commas == 2)
                return p + __builtin_ctz(c);
            c &= c - 1;
        }
        if (n)
            return nullptr;
        p += 16;
    }
#endif
    for (; p < end && *p != '\n'; ++p)
        if (*p == ',' && ++commas == 2)
            return p;
    return nullptr;
}

struct MappedFile {
    const char* data = nullptr;
    std::size_t size = 0;
    ~MappedFile() {
        if (data && size)
            ::munmap(const_cast<char*>(data), size);
    }
};

class CsvParser {
public:
    CsvParser(PlaybackChannel& target, std::string* error) : t_(target), error_(error) {}

    bool run(std::string_view data, const std::string& fileName);

private:
    bool failWith(const char* text) {
        if (error_)
            *error_ = text;
        return false;
    }
    // Returns false to stop the whole read (error already set).
    bool line(std::string_view s);
    void header(std::string_view s);
    bool store(double v);
    bool storeMillivolts(long long m);

    PlaybackChannel& t_;
    std::string* error_;
    double interval_ = 0;
    bool haveInterval_ = false;
    int scale_ = 0;
    double inverse2Scale_ = 0;
    bool haveScale_ = false;
    bool haveColumns_ = false;
    std::string column_;
};

void CsvParser::header(std::string_view s) {
    if (!haveInterval_ && s.size() > 2 && s.find("us/") != std::string_view::npos) {
        if (auto v = numberBefore(s, "us/"); v && *v > 0) {
            interval_ = *v;
            haveInterval_ = true;
        }
        return;
    }
    if (!haveScale_ && s.size() >= 6 && s.find("mV/div") != std::string_view::npos) {
        if (auto v = numberBefore(s, "mV/div"); v && *v > 0) {
            // Scales beyond int are kept at its largest value rather than overflowing.
            scale_ = *v + 0.5 >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(*v + 0.5);
            inverse2Scale_ = scale_ > 0 ? 1.0 / (2.0 * scale_) : 0;
            haveScale_ = true;
        }
    }
}

bool CsvParser::storeMillivolts(long long m) {
    if (t_.samples.size() >= PlaybackChannel::MaxSamples)
        return failWith(CsvError::TooLarge);
    long long screen = 0;
    if (scale_ > 0) {
        // round(m * -50 / scale), halves away from zero, exactly in integers: the quotient of
        // 2|50 m| + scale by 2 scale, estimated with a multiplication and then corrected.
        const std::uint64_t x = 2 * static_cast<std::uint64_t>(50 * (m < 0 ? -m : m)) + static_cast<std::uint64_t>(scale_);
        const std::uint64_t d = 2 * static_cast<std::uint64_t>(scale_);
        auto q = static_cast<std::uint64_t>(static_cast<double>(x) * inverse2Scale_);
        while (q > 0 && q * d > x)
            --q;
        while ((q + 1) * d <= x)
            ++q;
        screen = m > 0 ? -static_cast<long long>(q) : static_cast<long long>(q);
    }
    t_.samples.push_back(static_cast<std::int16_t>(std::clamp(screen, -32768LL, 32767LL)));
    return true;
}

bool CsvParser::store(double v) {
    if (std::isnan(v))
        return true; // a value that has no place on the screen counts as unreadable
    return storeMillivolts(std::llround(std::clamp(v, -1000000.0, 1000000.0)));
}

bool CsvParser::line(std::string_view s) {
    if (!s.empty() && s.back() == '\r')
        s.remove_suffix(1);
    if (s.empty())
        return true;
    if (s.front() == '#') {
        header(s);
        return true;
    }
    if (!haveColumns_) {
        if (!haveInterval_ || !haveScale_)
            return true;
        const auto comma = s.rfind(',');
        if (comma == std::string_view::npos)
            return failWith(CsvError::NoChannelColumn);
        std::string_view name = s.substr(comma + 1);
        while (!name.empty() && isSpace(name.back()))
            name.remove_suffix(1);
        if (name.size() > 2 && name.substr(name.size() - 3) == "_mV")
            name.remove_suffix(3);
        if (name.empty() || !validUtf8(name))
            return failWith(CsvError::EmptyChannelName);
        column_ = std::string(name);
        haveColumns_ = true;
        return true;
    }
    const auto c1 = s.find(',');
    if (c1 == std::string_view::npos)
        return true;
    const auto c2 = s.find(',', c1 + 1);
    if (c2 == std::string_view::npos)
        return true;
    if (auto v = parseDouble(s.data() + c2 + 1, s.data() + s.size()))
        return store(*v);
    return true;
}

bool CsvParser::run(std::string_view data, const std::string& fileName) {
    t_ = PlaybackChannel{};
    if (data.empty())
        return failWith(CsvError::NoInterval);
    t_.samples.reserve(std::min<std::size_t>(data.size() / 6 + 16, PlaybackChannel::MaxSamples));
    const char* p = data.data();
    const char* const end = p + data.size();
    bool first = true;
    while (p < end) {
        // Fast path for the bulk of a recording: "<n>,<t>,<integer mV>\r\n".
        if (haveColumns_ && *p != '#') {
            if (const char* q = secondComma(p, end)) {
                {
                    const char* v = q + 1;
                    const char* d = v;
                    const bool negative = d < end && *d == '-';
                    if (negative)
                        ++d;
                    const char* digits = d;
                    long long m = 0;
                    while (d < end && isDigit(*d) && d - digits < 7)
                        m = m * 10 + (*d++ - '0');
                    if (d > digits && d < end && (*d == '\n' || (*d == '\r' && d + 1 < end && d[1] == '\n'))) {
                        if (!storeMillivolts(std::min(m, 1000000LL) * (negative ? -1 : 1)))
                            return false;
                        p = d + (*d == '\r' ? 2 : 1);
                        first = false;
                        continue;
                    }
                }
            }
        }
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* lineEnd = nl ? nl : end;
        std::string_view s(p, static_cast<std::size_t>(lineEnd - p));
        if (first) {
            // The byte order mark goes when the line without its CR is longer than 2 bytes;
            // line() drops that CR itself.
            const std::size_t length = s.size() - (!s.empty() && s.back() == '\r' ? 1 : 0);
            if (length > 2 && s.substr(0, 3) == "\xEF\xBB\xBF")
                s.remove_prefix(3);
            first = false;
        }
        if (!line(s))
            return false;
        p = nl ? nl + 1 : end;
    }
    if (!haveInterval_)
        return failWith(CsvError::NoInterval);
    if (!haveScale_)
        return failWith(CsvError::NoScale);
    if (!haveColumns_)
        return failWith(CsvError::NoColumnLine);
    if (t_.samples.empty())
        return failWith(CsvError::NoData);
    const auto slash = fileName.find_last_of("/\\");
    t_.fileName = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    t_.columnName = column_;
    t_.intervalUs = interval_;
    t_.millivoltsPerDiv = scale_;
    t_.offset = 0;
    t_.window = static_cast<int>(std::clamp<std::size_t>(t_.samples.size(), 1, 600));
    return true;
}

} // namespace

std::optional<double> numberBefore(std::string_view line, std::string_view marker) {
    const auto at = line.find(marker);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::size_t end = at;
    while (end > 0 && isSpace(line[end - 1]))
        --end;
    if (end == 0)
        return std::nullopt;
    std::size_t begin = end;
    while (begin > 0) {
        const char c = line[begin - 1];
        if (!isDigit(c) && c != '+' && c != '-' && c != '.')
            break;
        --begin;
    }
    if (begin == end)
        return std::nullopt;
    return parseDouble(line.data() + begin, line.data() + end);
}

bool readCsvBytes(PlaybackChannel& target, std::string_view data, const std::string& fileName,
                  std::string* error) {
    return CsvParser(target, error).run(data, fileName);
}

bool readCsv(PlaybackChannel& target, const std::string& path, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = CsvError::CannotOpen;
        return false;
    }
    struct stat st {};
    // Only regular files: a device or pipe could stream forever.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (error)
            *error = CsvError::CannotOpen;
        return false;
    }
    MappedFile map;
    if (st.st_size > 0) {
        void* m = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (m == MAP_FAILED) {
            ::close(fd);
            if (error)
                *error = CsvError::CannotOpen;
            return false;
        }
        map.data = static_cast<const char*>(m);
        map.size = static_cast<std::size_t>(st.st_size);
        ::madvise(m, map.size, MADV_SEQUENTIAL);
    }
    ::close(fd);
    return readCsvBytes(target, std::string_view(map.data ? map.data : "", map.size), path, error);
}

// --- the shown window ---

ChannelModel PlaybackChannel::toChannelModel() const {
    ChannelModel m;
    m.name = columnName;
    m.recordLength = window;
    m.sampleIntervalUs = intervalUs;
    m.millivoltsPerDiv = millivoltsPerDiv;
    const std::size_t first = std::min<std::size_t>(static_cast<std::size_t>(std::max(offset, 0)), samples.size());
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(std::max(window, 0)), samples.size() - first);
    if (window <= 1200)
        m.samples.assign(samples.begin() + static_cast<std::ptrdiff_t>(first),
                         samples.begin() + static_cast<std::ptrdiff_t>(first + count));
    else
        m.samples = decimateMinMax(samples, first, count, 600);
    return m;
}

int PlaybackChannel::scrollStep() const { return std::max(window / 50, 1); }
int PlaybackChannel::pageStep() const { return std::max(window / 12, 1); }

bool PlaybackChannel::scrollBy(int d) {
    const long long span = static_cast<long long>(samples.size()) - window;
    if (span <= 0) {
        offset = 0;
        return false;
    }
    const int old = offset;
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
    int o = offset + window / 2 - w / 2;
    o = o < 0 ? 0 : std::min(o, n - w);
    window = w;
    offset = o;
}

void PlaybackChannel::zoomIn() { zoomTo(std::max(window / 2, 50)); }
void PlaybackChannel::zoomOut() { zoomTo(std::max(2 * window, 50)); }

double PlaybackChannel::positionPercent() const {
    const long long span = static_cast<long long>(samples.size()) - window;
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
        const auto s = static_cast<std::size_t>(static_cast<std::uint64_t>(length) * b / buckets);
        const auto e = static_cast<std::size_t>(static_cast<std::uint64_t>(length) * (b + 1) / buckets);
        if (s >= e)
            continue;
        const std::int16_t* p = base + s;
        const std::size_t n = e - s;
        std::int16_t lo, hi;
        minMaxOf(p, n, lo, hi);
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
