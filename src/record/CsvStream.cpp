#include "record/CsvStream.h"

#include "record/PlaybackChannel.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace scope {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHexLetter(char c) {
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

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
        const char* e =
            std::find_if(p, r.ptr, [](char c) { return c == 'e' || c == 'E' || c == 'p' || c == 'P'; });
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

} // namespace

CsvStreamParser CsvStreamParser::dataRowsOf(const CsvStreamParser& header) {
    CsvStreamParser p = header;
    p.maxSamples_ = UINT64_MAX;
    p.count_ = 0;
    p.parsed_ = 0;
    p.error_ = nullptr;
    p.carry_.clear();
    p.carryBytes_ = 0;
    p.first_ = false;
    return p;
}

void CsvStreamParser::header(std::string_view s) {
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

bool CsvStreamParser::storeMillivolts(long long m, std::vector<std::int16_t>& out) {
    if (count_ >= maxSamples_)
        return failWith(CsvError::TooLarge);
    long long screen = 0;
    if (scale_ > 0) {
        // round(m * -50 / scale), halves away from zero, exactly in integers: the quotient of
        // 2|50 m| + scale by 2 scale, estimated with a multiplication and then corrected.
        const std::uint64_t x =
            2 * static_cast<std::uint64_t>(50 * (m < 0 ? -m : m)) + static_cast<std::uint64_t>(scale_);
        const std::uint64_t d = 2 * static_cast<std::uint64_t>(scale_);
        auto q = static_cast<std::uint64_t>(static_cast<double>(x) * inverse2Scale_);
        while (q > 0 && q * d > x)
            --q;
        while ((q + 1) * d <= x)
            ++q;
        screen = m > 0 ? -static_cast<long long>(q) : static_cast<long long>(q);
    }
    out.push_back(static_cast<std::int16_t>(std::clamp(screen, -32768LL, 32767LL)));
    ++count_;
    return true;
}

bool CsvStreamParser::store(double v, std::vector<std::int16_t>& out) {
    if (std::isnan(v))
        return true; // a value that has no place on the screen counts as unreadable
    return storeMillivolts(std::llround(std::clamp(v, -1000000.0, 1000000.0)), out);
}

bool CsvStreamParser::line(std::string_view s, std::vector<std::int16_t>& out) {
    if (first_) {
        // The byte order mark goes when the line without its CR is longer than 2 bytes;
        // the CR itself is dropped below.
        const std::size_t length = s.size() - (!s.empty() && s.back() == '\r' ? 1 : 0);
        if (length > 2 && s.substr(0, 3) == "\xEF\xBB\xBF")
            s.remove_prefix(3);
        first_ = false;
    }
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
        return store(*v, out);
    return true;
}

// [p, end) holds whole lines only: end is just after a line feed.
bool CsvStreamParser::lines(const char* p, const char* const end, std::vector<std::int16_t>& out) {
    while (p < end) {
        // Fast path for the bulk of a recording: "<n>,<t>,<integer mV>\r\n".
        if (haveColumns_ && !first_ && *p != '#') {
            if (const char* q = secondComma(p, end)) {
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
                    if (!storeMillivolts(std::min(m, 1000000LL) * (negative ? -1 : 1), out))
                        return false;
                    p = d + (*d == '\r' ? 2 : 1);
                    continue;
                }
            }
        }
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* lineEnd = nl ? nl : end;
        if (!line(std::string_view(p, static_cast<std::size_t>(lineEnd - p)), out))
            return false;
        p = nl ? nl + 1 : end;
    }
    return true;
}

bool CsvStreamParser::feed(std::string_view chunk, std::vector<std::int16_t>& out) {
    if (error_)
        return false;
    const char* p = chunk.data();
    const char* const end = p + chunk.size();
    // The last line end sits near the chunk's end: a short backward scan.
    const auto lastAt = chunk.rfind('\n');
    const char* last = lastAt == std::string_view::npos ? nullptr : p + lastAt;
    if (!last) {
        // No line ends here: the carried line grows, up to its bound (the rest of it is dropped).
        carry_.append(p, std::min(chunk.size(), MaxLine - std::min(MaxLine, carry_.size())));
        carryBytes_ += chunk.size();
        return true;
    }
    if (!carry_.empty()) {
        const auto* nl = static_cast<const char*>(std::memchr(p, '\n', chunk.size()));
        carry_.append(
            p, std::min(static_cast<std::size_t>(nl + 1 - p), MaxLine - std::min(MaxLine, carry_.size())));
        if (carry_.back() != '\n')
            carry_ += '\n';
        const bool ok = lines(carry_.data(), carry_.data() + carry_.size(), out);
        parsed_ += carryBytes_ + static_cast<std::uint64_t>(nl + 1 - p);
        carry_.clear();
        if (!ok)
            return false;
        p = nl + 1;
    }
    if (!lines(p, last + 1, out))
        return false;
    parsed_ += static_cast<std::uint64_t>(last + 1 - p);
    carry_.assign(last + 1, std::min(static_cast<std::size_t>(end - (last + 1)), MaxLine));
    carryBytes_ = static_cast<std::uint64_t>(end - (last + 1));
    return true;
}

bool CsvStreamParser::finish(std::vector<std::int16_t>& out) {
    if (error_)
        return false;
    if (!carry_.empty()) {
        const std::string rest = std::move(carry_);
        carry_.clear();
        if (!line(rest, out))
            return false;
    }
    if (!haveInterval_)
        return failWith(CsvError::NoInterval);
    if (!haveScale_)
        return failWith(CsvError::NoScale);
    if (!haveColumns_)
        return failWith(CsvError::NoColumnLine);
    if (count_ == 0)
        return failWith(CsvError::NoData);
    return true;
}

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

bool openRegularFile(const std::string& path, File& file, std::uint64_t* size) {
    FileInfo info;
    // Only regular files: a device or pipe could stream forever.
    if (!file.open(path, File::Mode::Read) || !file.info(info) || !info.regular) {
        file.close();
        return false;
    }
    if (size)
        *size = info.size;
    return true;
}

} // namespace scope
