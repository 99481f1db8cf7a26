/*
 * Builds and reads the device link's JSON messages and cuts them out of a raw byte stream.
 * Builders write the compact, name-ordered text directly through appendInt; readers parse with
 * nlohmann without exceptions and fall back on missing or mistyped members. FrameBuffer::append
 * adds each read; extractNextView resumes or opens scans of "{" candidates through advance and
 * skipString, keeping their state in scans_ between calls, and take marks a closed object
 * consumed.
 */
#include "protocol/MessageCodec.h"

#include <cstring>

namespace scope {

int millivoltsForRange(int index) {
    if (index < 0 || index >= static_cast<int>(RangeTable.size()))
        return 1000;
    return RangeTable[static_cast<std::size_t>(index)];
}

// Exact match only: 500 gives 5, 300 gives -1.
int rangeIndexForMillivolts(int mv) {
    for (std::size_t i = 0; i < RangeTable.size(); ++i)
        if (RangeTable[i] == mv)
            return static_cast<int>(i);
    return -1;
}

namespace {

// Digits go into buf least significant first and are copied out in reverse; the magnitude is taken
// in unsigned arithmetic so the most negative long long still works. E.g. -42 leaves '2','4' in
// buf and appends -42.
void appendInt(std::string& s, long long v) {
    char buf[24];
    int n = 0;
    unsigned long long u =
        v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
        buf[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (v < 0)
        s.push_back('-');
    while (n > 0)
        s.push_back(buf[--n]);
}

} // namespace

// Members are written by hand in name order ("C" < "M" < "P" < "S"); the result is the same as
// the library's compact dump and avoids building a document for every command.
std::string makeQuery(int p, int s) {
    // E.g. makeQuery(10) gives {"M":5,"P":10} and makeQuery(10, 2) adds ,"S":2; a negative s
    // leaves S out.
    std::string out = "{\"M\":5,\"P\":";
    appendInt(out, p);
    if (s >= 0) {
        out += ",\"S\":";
        appendInt(out, s);
    }
    out += '}';
    return out;
}

int codeOf(TriggerMode mode) {
    return static_cast<int>(mode);
}
int codeOf(TriggerEdge edge) {
    return static_cast<int>(edge);
}

// Maps back through codeOf instead of casting, so only the three listed codes match; 3 or -1 gives
// none.
std::optional<TriggerMode> triggerModeFromCode(int code) {
    for (TriggerMode m : {TriggerMode::Auto, TriggerMode::Normal, TriggerMode::Single})
        if (codeOf(m) == code)
            return m;
    return std::nullopt;
}

std::optional<TriggerEdge> triggerEdgeFromCode(int code) {
    for (TriggerEdge e : {TriggerEdge::Rising, TriggerEdge::Falling, TriggerEdge::Both})
        if (codeOf(e) == code)
            return e;
    return std::nullopt;
}

std::string makeSet(TriggerMode mode) {
    return makeSet(ParamCode::TriggerMode, codeOf(mode));
}
std::string makeSet(TriggerEdge edge) {
    return makeSet(ParamCode::TriggerEdge, codeOf(edge));
}

std::string makeSet(int p, int c, int s) {
    // C is written before M to keep name order: makeSet(10, 1) gives {"C":1,"M":6,"P":10}.
    std::string out = "{\"C\":";
    appendInt(out, c);
    out += ",\"M\":6,\"P\":";
    appendInt(out, p);
    if (s >= 0) {
        out += ",\"S\":";
        appendInt(out, s);
    }
    out += '}';
    return out;
}

std::string makeBare(int m) {
    std::string out = "{\"M\":";
    appendInt(out, m);
    out += '}';
    return out;
}

std::string dumpCompact(const Json& value) {
    // -1 indent: compact; strict error handler never throws on invalid UTF-8 (replaces it).
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// With exceptions off, malformed text yields a discarded value instead of throwing, and that
// becomes nullopt.
std::optional<Json> parseMessage(std::string_view text) {
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false,
                             /*ignore_comments=*/false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

int intOr(const Json& value, const char* key, int fallback) {
    if (!value.is_object())
        return fallback;
    auto it = value.find(key);
    if (it == value.end())
        return fallback;
    // Only integer members count; floats, strings and booleans give the fallback. The stored
    // 64-bit value is read as unsigned or signed, then converted to int.
    if (it->is_number_integer()) // signed or unsigned
        return it->is_number_unsigned() ? static_cast<int>(it->get<std::uint64_t>())
                                        : static_cast<int>(it->get<std::int64_t>());
    return fallback;
}

bool isValidUtf8(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        std::uint32_t cp;
        // Lead bytes C0, C1 and F5 to FF, and stray continuation bytes 80 to BF, are refused here;
        // C0 and C1 could only start overlong forms.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // All extra continuation bytes must lie inside the text; a three-byte lead in the last two
        // positions fails.
        if (i + static_cast<std::size_t>(extra) >= n)
            return false;
        for (int k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Three-byte forms below 0x800 are overlong, D800 to DFFF are surrogates, four-byte forms
        // below 0x10000 are overlong. E.g. E0 80 80 decodes to 0 and is refused.
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

std::size_t utf16Length(std::string_view s) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Each lead byte adds one unit and a four-byte lead adds two for its surrogate pair: an
        // ASCII letter plus a four-byte character gives 3.
        if ((c & 0xC0) == 0x80)
            continue;
        units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

std::string wideStringOf(const Json& value, const char* key) {
    if (!value.is_object())
        return {};
    auto it = value.find(key);
    if (it == value.end() || !it->is_string())
        return {};
    const auto& s = it->get_ref<const std::string&>();
    if (s.empty() || !isValidUtf8(s))
        return {};
    return s;
}

bool parseIdentityValue(const Json& v, DeviceIdentity& out) {
    // Without integer A and I, out is left untouched; otherwise each optional member is reset to
    // its default before being read, so nothing from an earlier identity carries over. CHECKONLINE
    // may be a boolean or a nonzero integer.
    if (!v.is_object())
        return false;
    auto a = v.find("A");
    auto i = v.find("I");
    if (a == v.end() || i == v.end() || !a->is_number_integer() || !i->is_number_integer())
        return false;
    out.board = intOr(v, "A", -1);
    out.uniqueId = intOr(v, "I", -1);
    out.channelCount = 0;
    if (auto c = v.find("CHAMOUNT"); c != v.end() && c->is_number_integer())
        out.channelCount = intOr(v, "CHAMOUNT", 0);
    out.checkOnline = false;
    if (auto c = v.find("CHECKONLINE"); c != v.end()) {
        if (c->is_boolean())
            out.checkOnline = c->get<bool>();
        else if (c->is_number_integer())
            out.checkOnline = intOr(v, "CHECKONLINE", 0) != 0;
    }
    out.version = -1;
    if (auto b = v.find("B"); b != v.end() && b->is_number_integer())
        out.version = intOr(v, "B", -1);
    return true;
}

bool parseIdentity(std::string_view text, DeviceIdentity& out) {
    auto v = parseMessage(text);
    return v && parseIdentityValue(*v, out);
}

// ---- FrameBuffer -------------------------------------------------------------------------

void FrameBuffer::append(const char* data, std::size_t length) {
    if (data == nullptr || length == 0)
        return;
    compact();
    buffer_.append(data, length);
    // Past Limit (65536) unconsumed bytes, scanning restarts at the first "{" when it lies after
    // start_; when the unconsumed bytes begin with "{" or hold none, all of them are discarded.
    if (buffer_.size() - start_ > Limit) {
        // Rare: start over from the first candidate, or from nothing.
        const std::size_t brace = buffer_.find('{', start_);
        if (brace != std::string::npos && brace > start_) {
            start_ = brace;
            forgetScans();
            compact();
        } else {
            clear();
        }
    }
}

void FrameBuffer::clear() {
    buffer_.clear();
    start_ = 0;
    forgetScans();
}

void FrameBuffer::forgetScans() {
    // Stored offsets belong to the old candidates; resetting searchFrom_ to start_ makes the next
    // extract look for candidates afresh from there.
    scans_.clear();
    searchFrom_ = start_;
}

void FrameBuffer::compact() {
    if (start_ == 0)
        return;
    if (start_ >= buffer_.size()) {
        buffer_.clear();
    } else {
        buffer_.erase(0, start_);
    }
    // Shifting every stored offset by start_ keeps open scans valid: with start_ 40, a scan at
    // open 45, next 90 becomes 5, 50.
    for (auto& scan : scans_) {
        scan.open -= start_;
        scan.next -= start_;
    }
    searchFrom_ -= start_;
    start_ = 0;
}

namespace {

// From inside a string at `i`: the index of its closing quote, or at least `end` when the
// string goes on past the buffer (end + 1 when the last byte is an escaping backslash).
// memchr keeps the long base64 strings of waveform data cheap to skip.
std::size_t skipString(const char* base, std::size_t i, std::size_t end) {
    for (;;) {
        if (i >= end)
            return i;
        const void* q = std::memchr(base + i, '"', end - i);
        const std::size_t quote = q ? static_cast<std::size_t>(static_cast<const char*>(q) - base) : end;
        const void* b = std::memchr(base + i, '\\', quote - i);
        if (b == nullptr)
            return quote; // closing quote, or end when the string is incomplete
        // Skipping the backslash and its escaped byte keeps an escaped quote from ending the
        // string; a final backslash leaves i at end + 1.
        i = static_cast<std::size_t>(static_cast<const char*>(b) - base) + 2; // escaped byte
    }
}

} // namespace

// Scans on from where the candidate stopped. True when its object closes: `next` is then the
// closing "}". Otherwise the state at the end of the buffer is kept for the next call.
// Inlined: it runs once per message and per read, and a call costs as much as its work.
[[gnu::always_inline]] inline bool FrameBuffer::advance(OpenScan& scan, const char* base, std::size_t end) {
    std::size_t i = scan.next;
    int depth = scan.depth;
    if (scan.inString) {
        i = skipString(base, i, end);
        if (i >= end) {
            scan.next = i;
            return false;
        }
        scan.inString = false;
        ++i;
    }
    while (i < end) {
        const char c = base[i];
        if (c == '"') {
            i = skipString(base, i + 1, end);
            if (i >= end) {
                scan.next = i;
                scan.depth = depth;
                scan.inString = true;
                return false;
            }
            ++i;
            continue;
        }
        if (c == '{') {
            ++depth;
        } else if (c == '}') {
            // The candidate's own "{" brings depth to 1, so a "}" at depth 1 closes it; braces
            // inside strings never get here.
            if (depth == 1) {
                scan.next = i;
                return true;
            }
            --depth;
        }
        ++i;
    }
    scan.next = i;
    scan.depth = depth;
    return false;
}

bool FrameBuffer::take(const OpenScan& scan, std::string_view& out) {
    // The object spans the candidate's "{" through its closing "}"; everything before it, stray
    // bytes and earlier open candidates, is consumed too.
    out = std::string_view(buffer_.data() + scan.open, scan.next - scan.open + 1);
    start_ = scan.next + 1;
    forgetScans();
    return true;
}

bool FrameBuffer::extractNextView(std::string_view& out, int candidates) {
    const char* base = buffer_.data();
    const std::size_t end = buffer_.size();
    // Zero or negative tries nothing. E.g. with 8 and x{"a"{"M":1}, the first "{" stays open and
    // is kept, the second closes, so {"M":1} is taken and the rest before it dropped.
    const std::size_t wanted = candidates > 0 ? static_cast<std::size_t>(candidates) : 0;
    // The candidates already open: each scans only the bytes that came since the last call.
    std::size_t tried = 0;
    for (; tried < scans_.size() && tried < wanted; ++tried)
        if (advance(scans_[tried], base, end))
            return take(scans_[tried], out);
    // Then the next "{" after them, while candidates are left.
    for (; tried < wanted; ++tried) {
        if (searchFrom_ >= end)
            return false;
        const void* hit = std::memchr(base + searchFrom_, '{', end - searchFrom_);
        if (hit == nullptr) {
            searchFrom_ = end;
            return false;
        }
        const auto open = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
        OpenScan scan{open, open, 0, false};
        searchFrom_ = open + 1;
        if (advance(scan, base, end))
            return take(scan, out);
        // Kept so the next call scans only the bytes that arrive after this one.
        scans_.push_back(scan);
    }
    return false;
}

bool FrameBuffer::extractNext(std::string& out, int candidates) {
    std::string_view view;
    if (!extractNextView(view, candidates))
        return false;
    out.assign(view.data(), view.size());
    return true;
}

} // namespace scope
