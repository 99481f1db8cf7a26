/*
 * Pure helpers for firmware download: reading an endpoint override file, ordering the endpoints to
 * try, building list and block requests as compact JSON, and checking replies. ListAccumulator
 * collects firmware entries over paged list replies, following nextOffset_ until the reported
 * total is reached. acceptBlock appends each decoded block of the chosen entry to the image after
 * checking its offset, size and MD5 against that entry. numberMember is the integer reader,
 * tolerant of floats, that both reply checks share.
 */
#include "firmware/FirmwareProtocol.h"

#include "platform/Md5.h"
#include "protocol/Base64.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

namespace scope::fwproto {

namespace {

// Only spaces and tabs are trimmed; the line breaks have already been split off by the caller.
std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Accepts host:port, with the first colon as separator and a port of one to five digits in
// 1..65535: "box:8080" passes, while ":80", "box:0", "box:70000" and "box:8a" fail. Five digits
// keep the value far from int overflow.
bool acceptableEndpoint(std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    const auto port = line.substr(colon + 1);
    if (port.empty() || port.size() > 5)
        return false;
    int value = 0;
    for (const char c : port) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 65535;
}

// A missing or non-text member reads as an empty string, which callers treat as absent.
std::string textMember(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}

} // namespace

std::vector<std::string> parseOverrideEndpoints(std::string_view bytes) {
    // Bytes past the limit are ignored, so a cut-off last line is checked like any other.
    bytes = bytes.substr(0, std::min(bytes.size(), OverrideReadLimit));
    std::vector<std::string> out;
    while (!bytes.empty()) {
        // CR and LF each end a line, so CRLF yields an empty line in between, which is skipped;
        // invalid lines are dropped without notice.
        const auto end = bytes.find_first_of("\r\n");
        const auto line = trimBlanks(bytes.substr(0, end));
        if (!line.empty() && acceptableEndpoint(line))
            out.emplace_back(line);
        if (end == std::string_view::npos)
            break;
        bytes.remove_prefix(end + 1);
    }
    return out;
}

std::vector<std::string> endpointCandidates(const std::vector<std::string>& overrides,
                                            const std::vector<std::string>& defaults,
                                            const std::string& lastGood) {
    std::vector<std::string> out = overrides; // duplicates among the file's lines are kept
    for (const auto& d : defaults)
        if (std::find(out.begin(), out.end(), d) == out.end())
            out.push_back(d);
    // Moving the last good endpoint to the front keeps the others in order: overrides {a},
    // defaults {b, c} and lastGood c give {c, a, b}. A lastGood that is not in the list is
    // ignored.
    if (!lastGood.empty()) {
        const auto it = std::find(out.begin(), out.end(), lastGood);
        if (it != out.end())
            std::rotate(out.begin(), it, it + 1);
    }
    return out;
}

std::string makeListRequest(int board, long long offset, const std::string& accessKey) {
    Json request = Json::object();
    request["M"] = ListMessage;
    request["A"] = board;
    request["O"] = offset;
    request["K"] = accessKey;
    return dumpCompact(request);
}

std::string makeBlockRequest(const std::string& name, long long offset, const std::string& accessKey) {
    Json request = Json::object();
    request["M"] = BlockMessage;
    request["F"] = name;
    request["O"] = offset;
    request["L"] = BlockLength;
    request["K"] = accessKey;
    return dumpCompact(request);
}

// Floats are truncated toward zero, so 3.9 gives 3 and -2.5 gives -2; NaN, infinities,
// non-numbers, values outside int and any object that is not a JSON object all give nothing.
std::optional<int> numberMember(const Json& object, const char* key) {
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    constexpr auto lo = std::numeric_limits<int>::min();
    constexpr auto hi = std::numeric_limits<int>::max();
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        return v <= static_cast<std::uint64_t>(hi) ? std::optional<int>(static_cast<int>(v)) : std::nullopt;
    }
    if (it->is_number_integer()) {
        const auto v = it->get<std::int64_t>();
        return v >= lo && v <= hi ? std::optional<int>(static_cast<int>(v)) : std::nullopt;
    }
    if (it->is_number_float()) {
        const double v = std::trunc(it->get<double>());
        if (!std::isfinite(v) || v < lo || v > hi)
            return std::nullopt;
        return static_cast<int>(v);
    }
    return std::nullopt;
}

ListAccumulator::Step ListAccumulator::addPage(const Json& reply, long long requestedOffset) {
    // Any E member ends the listing: the no-firmware code means an empty result, and any other
    // code a failure.
    if (const auto e = numberMember(reply, "E"))
        return *e == NoFirmwareCode ? Step::None : Step::Failed;
    const auto f = reply.find("F");
    if (f == reply.end() || !f->is_array())
        return Step::Failed;
    for (const auto& element : *f) {
        // Collection stops at MaxEntries, but the offset below still advances by the full page.
        if (entries_.size() >= MaxEntries)
            break;
        if (!element.is_object())
            continue;
        FirmwareEntry entry;
        entry.name = textMember(element, "N");
        entry.version = numberMember(element, "B").value_or(-1);
        entry.size = numberMember(element, "S").value_or(0);
        entry.md5 = textMember(element, "MD5");
        // Entries with no name or no usable version are dropped; a missing size reads as 0.
        if (!entry.name.empty() && entry.version >= 0)
            entries_.push_back(std::move(entry));
    }
    const auto o = numberMember(reply, "O");
    // The page's own O wins over the requested offset, and counting every element, skipped ones
    // too, keeps offsets in step with the server. Example: T 45 with pages of 20 gives offsets 20,
    // 40, then 45 and Complete.
    const long long pageOffset = o ? *o : requestedOffset;
    nextOffset_ = pageOffset + static_cast<long long>(f->size());
    // A missing T reads as 0, so the first page completes the listing.
    if (nextOffset_ >= numberMember(reply, "T").value_or(0))
        return Step::Complete;
    if (f->empty())
        return Step::Failed; // a page that makes no progress would repeat forever
    return Step::NextPage;
}

BlockStep acceptBlock(const Json& reply, const FirmwareEntry& entry, long long offset,
                      std::vector<std::uint8_t>& image, int& serverError) {
    // Any E member is handed back through serverError, and nothing is appended.
    if (const auto e = numberMember(reply, "E")) {
        serverError = *e;
        return BlockStep::ServerError;
    }
    const auto o = numberMember(reply, "O");
    const auto s = numberMember(reply, "S");
    // The reply must echo the requested offset and the entry's size and MD5, so a block from
    // another file or position is refused.
    if (!o || *o != offset || !s || *s != entry.size)
        return BlockStep::Inconsistent;
    const auto md5 = reply.find("MD5");
    if (md5 == reply.end() || !md5->is_string() || !sameMd5(md5->get_ref<const std::string&>(), entry.md5))
        return BlockStep::Inconsistent;
    const auto data = reply.find("D");
    if (data == reply.end() || !data->is_string())
        return BlockStep::Inconsistent;
    const auto& text = data->get_ref<const std::string&>();
    // Example: size 10000 and offset 8192 leave 1808, so a 2048-byte block is refused.
    const std::size_t remaining = static_cast<std::size_t>(entry.size - offset);
    // Decode straight behind the bytes already kept; a block longer than what remains is a
    // mismatch, never truncated.
    const std::size_t kept = image.size();
    // Four base64 characters decode to at most three bytes, so this is the most the text can
    // produce; the image is trimmed to the real count afterwards, or restored on failure.
    image.resize(kept + text.size() / 4 * 3);
    const long n = decodeBase64To(text, image.data() + kept);
    // A result below 1 means no bytes came out and is treated as a mismatch too.
    if (n < 1 || static_cast<std::size_t>(n) > remaining) {
        image.resize(kept);
        return BlockStep::Inconsistent;
    }
    image.resize(kept + static_cast<std::size_t>(n));
    return BlockStep::Appended;
}

// Requires equal length and compares ASCII letters without case, so upper- and lower-case hex
// digests match.
bool sameMd5(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Wraps the platform MD5 so callers in this namespace can pass a byte pointer.
std::string md5Hex(const std::uint8_t* data, std::size_t length) {
    return scope::md5Hex(static_cast<const void*>(data), length);
}

} // namespace scope::fwproto
