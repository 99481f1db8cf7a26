/*
 * Reads and writes sigrok session archives through ZipReader and ZipWriter. openSession checks the
 * version and metadata entries, parses the metadata as key-file text and settles on the first
 * device group that has analog channels. sigrokChannelNames stops there, while readSigrokSession
 * goes on to find the interval and gather one channel's float chunks into a Signal.
 * writeSigrokSession builds the metadata text itself, streams the version, the metadata and each
 * channel's chunks into a file, and removes the file again when any step fails. Samples are
 * little-endian on disk, so both directions byte-swap on big-endian hosts.
 */
#include "interop/SigrokSession.h"

#include "interop/Zip.h"
#include "support/Tr.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>

namespace scope::interop {

namespace {

// Size of the stdio buffer for the export file.
constexpr std::size_t WriteBuffer = 1u << 20;
// Bytes per written sample chunk, so 1 Mi floats per chunk.
constexpr std::size_t ChunkBytes = 4u << 20;
// Largest metadata entry openSession will read into memory.
constexpr std::size_t MaxMetadata = 1u << 20;

bool fail(std::string* error, const std::string& text) {
    if (error)
        *error = text;
    return false;
}

// A trailing '\r' is removed too, so metadata with CRLF line ends parses the same as with LF.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// GKeyFile's escapes in values.
std::string unescape(std::string_view v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        // A lone backslash at the very end is kept as itself.
        if (v[i] != '\\' || i + 1 == v.size()) {
            out.push_back(v[i]);
            continue;
        }
        switch (v[++i]) {
        case 's':
            out.push_back(' ');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 't':
            out.push_back('\t');
            break;
        case 'r':
            out.push_back('\r');
            break;
        // Any other escaped character stands for itself, so a doubled backslash reads back as one.
        default:
            out.push_back(v[i]);
        }
    }
    return out;
}

// Inverse of unescape for channel names: backslashes are doubled, and control characters,
// including newlines that would end the key line, become spaces.
std::string escape(std::string_view v) {
    std::string out;
    for (char c : v) {
        if (c == '\\')
            out += "\\\\";
        else if (static_cast<unsigned char>(c) < 0x20)
            out.push_back(' ');
        else
            out.push_back(c);
    }
    // A leading space is written as \s because parseKeyFile trims values before unescaping and
    // would otherwise drop it.
    if (!out.empty() && out.front() == ' ')
        out.replace(0, 1, "\\s");
    return out;
}

using Group = std::map<std::string, std::string, std::less<>>;

// The groups of a key file, in order; keys of a repeated group merge.
std::vector<std::pair<std::string, Group>> parseKeyFile(std::string_view text) {
    std::vector<std::pair<std::string, Group>> groups;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto nl = text.find('\n', at);
        const std::string_view line =
            trim(text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
        at = nl == std::string_view::npos ? text.size() : nl + 1;
        // Blank lines and '#' comment lines are skipped.
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            // Each header line starts a new entry, even when the name repeats. A line counts as a
            // header only when the trimmed line is bracketed at both ends.
            groups.emplace_back(std::string(line.substr(1, line.size() - 2)), Group{});
            continue;
        }
        const auto eq = line.find('=');
        // Key lines before the first header, and lines without '=', are ignored.
        if (eq == std::string_view::npos || groups.empty())
            continue;
        // Key and value are trimmed before unescaping. emplace leaves an existing key untouched,
        // so the first value of a key repeated within one entry wins.
        groups.back().second.emplace(std::string(trim(line.substr(0, eq))),
                                     unescape(trim(line.substr(eq + 1))));
    }
    return groups;
}

std::optional<long long> integerOf(const Group& g, std::string_view key) {
    const auto it = g.find(key);
    if (it == g.end())
        return std::nullopt;
    long long v = 0;
    const auto& s = it->second;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole value must be a number: "8x" or an empty value counts as missing.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size())
        return std::nullopt;
    return v;
}

// libsigrok's size strings: "1000000", "1 MHz", "2.5 kHz", "500k".
std::optional<double> sampleRateOf(std::string_view s) {
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // Zero, negative, NaN and unparsable rates are rejected here.
    if (r.ec != std::errc() || !(v > 0))
        return std::nullopt;
    std::string_view rest = trim(s.substr(static_cast<std::size_t>(r.ptr - s.data())));
    if (!rest.empty()) {
        switch (rest.front()) {
        case 'k':
        case 'K':
            v *= 1e3;
            rest.remove_prefix(1);
            break;
        // Prefixes are matched in either case, so a lower-case m is read as mega, like k and g.
        case 'm':
        case 'M':
            v *= 1e6;
            rest.remove_prefix(1);
            break;
        case 'g':
        case 'G':
            v *= 1e9;
            rest.remove_prefix(1);
            break;
        default:
            break;
        }
    }
    rest = trim(rest);
    // After the optional prefix only "Hz", in any case, may remain: "2.5 kHz" gives 2500 and
    // "500k" gives 500000, but "10 Hzx" fails.
    if (!rest.empty() &&
        !(rest.size() == 2 && (rest[0] == 'H' || rest[0] == 'h') && (rest[1] == 'z' || rest[1] == 'Z')))
        return std::nullopt;
    // Rejects a rate that became infinite after the prefix scaling.
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

} // namespace

namespace {

// A session's archive opened and its metadata read: the device with analog channels.
struct Session {
    ZipReader zip;
    std::vector<std::pair<std::string, Group>> groups;
    // Points into groups and stays valid only while groups is left unchanged.
    const Group* device = nullptr;
    // Logic probes from "total probes"; the analog channel keys are numbered after them.
    long long probes = 0;
    long long analog = 0;

    // The name of analog channel c (0-based), "CH<c+1>" when the metadata names none.
    std::string channelName(std::size_t c) const {
        // Example: with 8 probes, channel 0 is named by the key analog9.
        const auto named = device->find("analog" + std::to_string(probes + static_cast<long long>(c) + 1));
        return named != device->end() && !named->second.empty() ? named->second
                                                                : "CH" + std::to_string(c + 1);
    }
};

bool openSession(std::string_view bytes, Session& session, std::string* error) {
    ZipReader& zip = session.zip;
    if (!zip.open(bytes, error))
        return false;
    const auto* version = zip.find("version");
    const auto* metadata = zip.find("metadata");
    if (!version || !metadata)
        return fail(error, translateText("SigrokError", SigrokError::NotSession));
    // Both sizes are bounded before reading: the version is a short number and the metadata is
    // capped at MaxMetadata.
    if (version->size > 64 || metadata->size > MaxMetadata)
        return fail(error, translateText("SigrokError", SigrokError::BadMetadata));
    std::string text;
    if (!zip.read(*version, text, error))
        return false;
    const auto v = trim(text);
    if (v != "1" && v != "2")
        return fail(error, translateText("SigrokError", SigrokError::BadVersion));
    if (!zip.read(*metadata, text, error))
        return false;

    session.groups = parseKeyFile(text);
    // The first group named "device ..." with a positive analog count is chosen; logic-only
    // devices and any others are passed over.
    for (const auto& [name, keys] : session.groups)
        if (name.rfind("device ", 0) == 0 && integerOf(keys, "total analog").value_or(0) > 0) {
            session.device = &keys;
            break;
        }
    if (!session.device)
        return fail(error, translateText("SigrokError", SigrokError::NoAnalog));
    session.probes = integerOf(*session.device, "total probes").value_or(0);
    session.analog = integerOf(*session.device, "total analog").value_or(0);
    // analog is already positive from the selection above. Both counts are bounded so the key
    // numbers and the loops over channels stay small.
    if (session.probes < 0 || session.probes > 100000 || session.analog > 100000)
        return fail(error, translateText("SigrokError", SigrokError::BadMetadata));
    return true;
}

} // namespace

bool sigrokChannelNames(std::string_view bytes, std::vector<std::string>& names, std::string* error) {
    names.clear();
    Session session;
    if (!openSession(bytes, session, error))
        return false;
    for (std::size_t c = 0; c < static_cast<std::size_t>(session.analog); ++c)
        names.push_back(session.channelName(c));
    return true;
}

bool readSigrokSession(std::string_view bytes, std::size_t channel, SignalSet& out, std::string* error) {
    out = SignalSet{};
    Session session;
    if (!openSession(bytes, session, error))
        return false;
    const ZipReader& zip = session.zip;
    const Group* device = session.device;
    const long long probes = session.probes;
    const long long analog = session.analog;
    // channel is 0-based against the device's analog count.
    if (channel >= static_cast<std::size_t>(analog))
        return fail(error, translateText("SigrokError", SigrokError::NoSuchChannel));
    const std::string number = std::to_string(probes + static_cast<long long>(channel) + 1);

    double intervalUs = 0;
    // interval_us, written by writeSigrokSession, wins because it holds the exact interval. A
    // value that fails to parse leaves 0 and falls through to samplerate.
    if (const auto it = device->find("interval_us"); it != device->end())
        std::from_chars(it->second.data(), it->second.data() + it->second.size(), intervalUs);
    if (!(intervalUs > 0) || !std::isfinite(intervalUs)) {
        const auto it = device->find("samplerate");
        const auto rate = it == device->end() ? std::nullopt : sampleRateOf(it->second);
        if (!rate)
            return fail(error, translateText("SigrokError", SigrokError::BadMetadata));
        // Example: samplerate "1 MHz" gives 1e6 Hz and an interval of 1 µs.
        intervalUs = 1e6 / *rate;
    }

    // One unchunked entry, or chunks 1, 2, ... until the first missing one (as libsigrok reads).
    const std::string base = "analog-1-" + number;
    std::vector<const ZipReader::Entry*> chunks;
    if (const auto* whole = zip.find(base))
        chunks.push_back(whole);
    else
        for (std::size_t k = 1;; ++k) {
            const auto* e = zip.find(base + "-" + std::to_string(k));
            if (!e)
                break;
            chunks.push_back(e);
        }
    std::size_t total = 0;
    for (const auto* e : chunks) {
        // Each float is 4 bytes, so a chunk of any other size is rejected rather than truncated.
        if (e->size % 4 != 0)
            return fail(error, translateText("SigrokError", SigrokError::BadChunkSize));
        total += e->size / 4;
        // Checked after every chunk, so the sum never nears overflow and an oversized file fails
        // before anything is allocated.
        if (total > PlaybackChannel::MaxSamples)
            return fail(error, translateText("CsvError", CsvError::TooLarge));
    }
    // No chunks, or only empty ones, means this channel has no data.
    if (total == 0)
        return fail(error, translateText("SigrokError", SigrokError::NoData));

    Signal s;
    s.name = session.channelName(channel);
    s.volts.resize(total);
    std::size_t at = 0;
    for (const auto* e : chunks) {
        // Chunks are read straight into the float buffer one after another; at counts the floats
        // already filled.
        if (!zip.read(*e, reinterpret_cast<char*>(s.volts.data() + at), error))
            return false;
        at += e->size / 4;
    }
    if constexpr (std::endian::native == std::endian::big)
        for (float& f : s.volts)
            f = std::bit_cast<float>(__builtin_bswap32(std::bit_cast<std::uint32_t>(f)));
    out.intervalUs = intervalUs;
    out.channels.push_back(std::move(s));
    return true;
}

bool writeSigrokSession(const std::string& path, const SignalSet& set, std::string* error) {
    if (set.channels.empty() || set.channels.front().volts.empty())
        return fail(error, translateText("ExportError", ExportError::NoSamples));
    if (!(set.intervalUs > 0) || !std::isfinite(set.intervalUs))
        return fail(error, translateText("ExportError", ExportError::BadInterval));
    const std::size_t frames = set.channels.front().volts.size();
    for (const Signal& s : set.channels)
        if (s.volts.size() != frames)
            return fail(error, translateText("ExportError", ExportError::Uneven));
    // Refuses exports whose raw sample bytes, over all channels, exceed ZipReader::MaxTotalSize.
    if (std::uint64_t{frames} * 4 * set.channels.size() > ZipReader::MaxTotalSize)
        return fail(error, translateText("ExportError", ExportError::TooLarge));

    // libsigrok keeps the rate as whole hertz; the exact interval rides along in a key of ours.
    const auto rate =
        static_cast<unsigned long long>(std::clamp(std::round(1e6 / set.intervalUs), 1.0, 1e18));
    // Example: an interval of 0.3 µs gives 3333333 Hz, which is not exact, so interval_us carries
    // the text "0.3". No "total probes" key is written, so the channels are named by analog1,
    // analog2, and so on.
    std::string meta = "[device 1]\nsamplerate=" + std::to_string(rate) +
                       "\ntotal analog=" + std::to_string(set.channels.size()) + "\n";
    for (std::size_t c = 0; c < set.channels.size(); ++c)
        meta += "analog" + std::to_string(c + 1) + "=" + escape(set.channels[c].name) + "\n";
    meta += "interval_us=" + intervalText(set.intervalUs) + "\n";

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "wbe"), &std::fclose);
    if (!f)
        return fail(error, translateText("ExportError", ExportError::CannotCreate));
    // libzip writes in small pieces: a large buffer turns them into few writes.
    const std::unique_ptr<char[]> buffer(new char[WriteBuffer]);
    // setvbuf must run before any other operation on the stream, so it follows fopen directly.
    std::setvbuf(f.get(), buffer.get(), _IOFBF, WriteBuffer);
    ZipWriter zip = ZipWriter::toStream(f.get());
    // The version entry is the single byte "2"; the metadata is deflated.
    bool ok = zip.add("version", "2", 1, ZipPacking::Stored) &&
              zip.add("metadata", meta.data(), meta.size(), ZipPacking::Deflated);
    // The entries are read when the archive is written: swapped copies live until then.
    std::vector<std::vector<float>> swapped;
    // Reserved up front so push_back never reallocates, because the entries added below point into
    // these vectors.
    swapped.reserve(set.channels.size());
    for (std::size_t c = 0; ok && c < set.channels.size(); ++c) {
        const std::vector<float>* v = &set.channels[c].volts;
        if constexpr (std::endian::native == std::endian::big) {
            swapped.push_back(*v);
            for (float& x : swapped.back())
                x = std::bit_cast<float>(__builtin_bswap32(std::bit_cast<std::uint32_t>(x)));
            v = &swapped.back();
        }
        const std::string base = "analog-1-" + std::to_string(c + 1) + "-";
        // Example: 3,000,000 frames become chunks 1 to 3 holding 1048576, 1048576 and 902848
        // floats.
        constexpr std::size_t perChunk = ChunkBytes / 4;
        // Not compressed: sampled noise hardly compresses and the export stays fast.
        for (std::size_t i = 0, k = 1; ok && i < frames; i += perChunk, ++k)
            ok = zip.add(base + std::to_string(k), v->data() + i, std::min(perChunk, frames - i) * 4,
                         ZipPacking::Blocks);
    }
    // finish is attempted only when every add succeeded.
    const bool written = ok && zip.finish();
    // fclose runs even after a failure and flushes the large buffer, and its own error also fails
    // the export. The partial file is then removed.
    if (std::fclose(f.release()) != 0 || !written) {
        std::remove(path.c_str());
        return fail(error, translateText("ExportError", ExportError::WriteFailed));
    }
    return true;
}

} // namespace scope::interop
