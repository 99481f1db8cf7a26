/*
 * Reads and writes WAV files of float or integer PCM samples. layoutOf walks the RIFF chunks once,
 * collecting and checking the format, the first data chunk and the INFO comment and names.
 * wavChannelNames and readWav both start from that layout, and readWav goes on to convert one
 * channel's samples to floats, scaling integer samples to ±1. writeWav builds the whole header in
 * memory: 32-bit float format, a fact chunk, and an INFO list carrying the exact interval and the
 * comma-joined channel names. It then writes the samples, interleaving them when there is more
 * than one channel or the host is big-endian.
 */
#include "interop/WavFile.h"

#include "support/Tr.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace scope::interop {

namespace {

constexpr std::uint16_t FormatPcm = 1;
constexpr std::uint16_t FormatFloat = 3;
constexpr std::uint16_t FormatExtensible = 0xFFFE;

// Little-endian reads; callers make sure the 2 or 4 bytes from at lie within s.
std::uint16_t get16(std::string_view s, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) |
                                      static_cast<unsigned char>(s[at + 1]) << 8);
}
std::uint32_t get32(std::string_view s, std::size_t at) {
    return static_cast<std::uint32_t>(get16(s, at)) | static_cast<std::uint32_t>(get16(s, at + 2)) << 16;
}
void put16(std::string& s, unsigned v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
bool fail(std::string* error, const std::string& text) {
    if (error)
        *error = text;
    return false;
}

// An INFO text: NUL-terminated, padded to even length.
void putInfo(std::string& s, const char* id, const std::string& text) {
    // Example: "abc" becomes 4 bytes with its NUL, while "ab" becomes 3 bytes padded to 4. The
    // size field counts the padding.
    std::string t = text;
    t.push_back('\0');
    if (t.size() % 2)
        t.push_back('\0');
    s.append(id, 4);
    put32(s, static_cast<std::uint32_t>(t.size()));
    s += t;
}

// The fmt-chunk fields this reader uses. tag is replaced by the sub-format's tag in extensible
// files.
struct Format {
    std::uint16_t tag = 0;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bits = 0;
};

struct Info {
    std::string comment;
    std::string names;
};

// Walks the subchunks of a LIST body and keeps only ICMT and INAM. Any other list type is ignored,
// and a subchunk that overruns the list ends the walk, keeping what was read so far.
void readInfo(std::string_view list, Info& info) {
    if (list.size() < 4 || list.substr(0, 4) != "INFO")
        return;
    std::size_t at = 4;
    while (at + 8 <= list.size()) {
        const std::string_view id = list.substr(at, 4);
        const std::uint32_t size = get32(list, at + 4);
        // Compared with the bytes left rather than added to at, so a huge size can't wrap the sum.
        if (size > list.size() - at - 8)
            return;
        std::string_view text = list.substr(at + 8, size);
        if (const auto nul = text.find('\0'); nul != std::string_view::npos)
            text = text.substr(0, nul);
        if (id == "ICMT")
            info.comment.assign(text);
        else if (id == "INAM")
            info.names.assign(text);
        // An odd-sized subchunk is followed by one pad byte.
        at += 8 + size + (size & 1);
    }
}

// The exact interval our own writer leaves in the comment.
std::optional<double> commentInterval(const std::string& comment) {
    constexpr std::string_view key = "interval_us=";
    const auto at = comment.find(key);
    if (at == std::string::npos)
        return std::nullopt;
    double v = 0;
    const char* b = comment.data() + at + key.size();
    const auto r = std::from_chars(b, comment.data() + comment.size(), v);
    // Non-numeric, non-positive or infinite values are ignored, and readWav then falls back to the
    // sample rate.
    if (r.ec != std::errc() || r.ptr == b || !(v > 0) || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// Names apply only when the list has exactly one entry per channel: "A,B" with three channels
// names none of them, and with "A,,C" channel 1 falls back to CH2.
std::string nameOf(const std::string& names, std::size_t channel, std::size_t count) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto comma = names.find(',', start);
        parts.push_back(names.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (!names.empty() && parts.size() == count && !parts[channel].empty())
        return parts[channel];
    return "CH" + std::to_string(channel + 1);
}

} // namespace

bool looksLikeWav(std::string_view b) {
    return b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WAVE";
}

namespace {

// The chunks of a WAV file walked and checked, up to (not into) its samples.
struct Layout {
    Format f;
    // A view into the caller's bytes, valid only while they are.
    std::string_view data;
    Info info;
    bool pcm = false, flt = false;
};

bool layoutOf(std::string_view b, Layout& l, std::string* error) {
    if (!looksLikeWav(b))
        return fail(error, translateText("WavError", WavError::NotWav));
    Format& f = l.f;
    bool haveFormat = false;
    bool haveData = false;
    std::size_t at = 12;
    while (at < b.size()) {
        if (b.size() - at < 8)
            return fail(error, translateText("WavError", WavError::BadChunkSize));
        const std::string_view id = b.substr(at, 4);
        const std::uint32_t size = get32(b, at + 4);
        // Compared with the bytes left after the chunk header rather than added to at, so a huge
        // size can't overflow.
        if (size > b.size() - at - 8)
            return fail(error, translateText("WavError", WavError::BadChunkSize));
        const std::string_view body = b.substr(at + 8, size);
        if (id == "fmt ") {
            if (size < 16)
                return fail(error, translateText("WavError", WavError::BadChunkSize));
            f.tag = get16(body, 0);
            f.channels = get16(body, 2);
            f.rate = get32(body, 4);
            f.blockAlign = get16(body, 12);
            f.bits = get16(body, 14);
            // Extensible format: cbSize must cover the 22 extension bytes, and the sub-format GUID
            // at offset 24 supplies the tag.
            if (f.tag == FormatExtensible) {
                if (size < 40 || get16(body, 16) < 22)
                    return fail(error, translateText("WavError", WavError::BadChunkSize));
                f.tag = get16(body, 24); // the sub-format GUID starts with the plain tag
            }
            haveFormat = true;
        } else if (id == "data" && !haveData) {
            l.data = body;
            haveData = true;
        } else if (id == "LIST") {
            readInfo(body, l.info);
        }
        // An odd chunk size is followed by a pad byte. If that pad is missing at the end of the
        // file, at passes the end and the loop stops.
        at += 8 + std::size_t{size} + (size & 1);
    }
    if (!haveFormat)
        return fail(error, translateText("WavError", WavError::NoFormat));
    // Integer PCM of 8, 16, 24 or 32 bits and 32-bit float are accepted. Anything else, 64-bit
    // float included, is Unsupported.
    l.pcm = f.tag == FormatPcm && (f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32);
    l.flt = f.tag == FormatFloat && f.bits == 32;
    if (!(l.pcm || l.flt) || f.channels == 0 || f.rate == 0)
        return fail(error, translateText("WavError", WavError::Unsupported));
    const std::size_t width = f.bits / 8u;
    // Frames must be packed: two channels of 16 bits need a blockAlign of 4. This also keeps
    // blockAlign nonzero for the division below.
    if (f.blockAlign != f.channels * width)
        return fail(error, translateText("WavError", WavError::BadChunkSize));
    if (!haveData)
        return fail(error, translateText("WavError", WavError::NoData));
    if (l.data.size() % f.blockAlign != 0)
        return fail(error, translateText("WavError", WavError::BadChunkSize));
    return true;
}

} // namespace

bool wavChannelNames(std::string_view b, std::vector<std::string>& names, std::string* error) {
    names.clear();
    Layout l;
    if (!layoutOf(b, l, error))
        return false;
    for (std::size_t c = 0; c < l.f.channels; ++c)
        names.push_back(nameOf(l.info.names, c, l.f.channels));
    return true;
}

bool readWav(std::string_view b, std::size_t channel, SignalSet& out, std::string* error) {
    out = SignalSet{};
    Layout l;
    if (!layoutOf(b, l, error))
        return false;
    const Format& f = l.f;
    const std::string_view data = l.data;
    const Info& info = l.info;
    const bool flt = l.flt;
    const std::size_t width = f.bits / 8u;
    if (channel >= f.channels)
        return fail(error, translateText("WavError", WavError::NoSuchChannel));
    const std::size_t frames = data.size() / f.blockAlign;
    if (frames == 0)
        return fail(error, translateText("CsvError", CsvError::NoData));
    if (frames > PlaybackChannel::MaxSamples)
        return fail(error, translateText("CsvError", CsvError::TooLarge));

    Signal s;
    s.name = nameOf(info.names, channel, f.channels);
    s.volts.resize(frames);
    // p starts at this channel's sample in the first frame and advances one whole frame per step.
    // For example, channel 1 of 16-bit stereo starts at byte 2 and steps by 4.
    const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + channel * width;
    const std::size_t step = f.blockAlign;
    float* v = s.volts.data();
    // A single float channel on a little-endian host already matches the in-memory layout, so it
    // is copied whole.
    if (flt && step == 4 && std::endian::native == std::endian::little) {
        std::memcpy(v, p, frames * 4);
    } else {
        for (std::size_t i = 0; i < frames; ++i, p += step) {
            switch (f.bits) {
            case 8:
                // 8-bit samples are unsigned around 128: 0 gives -1.0, 128 gives 0 and 255 gives
                // 0.9921875.
                v[i] = static_cast<float>(static_cast<int>(p[0]) - 128) / 128.0f;
                break;
            case 16:
                v[i] = static_cast<float>(static_cast<std::int16_t>(p[0] | p[1] << 8)) / 32768.0f;
                break;
            case 24: {
                // The three bytes fill the top of a 32-bit word, and the arithmetic shift right by
                // 8 sign-extends them: bytes FF FF FF become -1.
                const std::int32_t x = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                                                 static_cast<std::uint32_t>(p[1]) << 16 |
                                                                 static_cast<std::uint32_t>(p[2]) << 24) >>
                                       8;
                v[i] = static_cast<float>(x) / 8388608.0f;
                break;
            }
            default: {
                // Four bytes: either a float as stored, or 32-bit PCM divided by 2^31 to land
                // within ±1.
                const std::uint32_t u =
                    p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
                if (flt)
                    v[i] = std::bit_cast<float>(u);
                else
                    v[i] =
                        static_cast<float>(static_cast<double>(static_cast<std::int32_t>(u)) / 2147483648.0);
            }
            }
        }
    }
    // Example: with no interval in the comment, a rate of 48000 Hz gives about 20.833 µs.
    out.intervalUs = commentInterval(info.comment).value_or(1e6 / f.rate);
    out.channels.push_back(std::move(s));
    return true;
}

bool writeWav(const std::string& path, const SignalSet& set, std::string* error) {
    if (set.channels.empty() || set.channels.front().volts.empty())
        return fail(error, translateText("ExportError", ExportError::NoSamples));
    if (!(set.intervalUs > 0) || !std::isfinite(set.intervalUs))
        return fail(error, translateText("ExportError", ExportError::BadInterval));
    const std::size_t frames = set.channels.front().volts.size();
    const std::size_t count = set.channels.size();
    for (const Signal& s : set.channels)
        if (s.volts.size() != frames)
            return fail(error, translateText("ExportError", ExportError::Uneven));
    const std::uint64_t dataSize = std::uint64_t{frames} * count * 4;
    // The channel count fills a 16-bit field. The data cap leaves room for the header within the
    // 32-bit RIFF size, which is checked exactly below.
    if (count > 0xFFFF || dataSize > 0xFFFF0000u)
        return fail(error, translateText("ExportError", ExportError::TooLarge));
    // Rounded to whole hertz and kept within 32 bits; the exact interval goes into the ICMT
    // comment.
    const double rate = std::clamp(std::round(1e6 / set.intervalUs), 1.0, 4294967295.0);

    std::string names;
    for (std::size_t c = 0; c < count; ++c)
        names += (c ? "," : "") + set.channels[c].name;
    std::string list = "INFO";
    putInfo(list, "ICMT", "interval_us=" + intervalText(set.intervalUs));
    putInfo(list, "INAM", names);

    std::string h;
    h += "RIFF";
    put32(h, 0); // patched below
    h += "WAVE";
    h += "fmt ";
    // An 18-byte fmt body: the 16 standard bytes plus a zero extension size, which float formats
    // carry.
    put32(h, 18);
    put16(h, FormatFloat);
    put16(h, static_cast<unsigned>(count));
    put32(h, static_cast<std::uint32_t>(rate));
    // Byte rate: rate × 4 bytes × channels, capped at the 32-bit maximum.
    put32(h, static_cast<std::uint32_t>(std::min(rate * 4.0 * static_cast<double>(count), 4294967295.0)));
    put16(h, static_cast<unsigned>(count * 4));
    put16(h, 32);
    put16(h, 0);
    // fact holds the frame count, which non-PCM formats carry.
    h += "fact";
    put32(h, 4);
    put32(h, static_cast<std::uint32_t>(frames));
    h += "LIST";
    // list is always even in length ("INFO" plus padded subchunks), so no pad byte follows it.
    put32(h, static_cast<std::uint32_t>(list.size()));
    h += list;
    h += "data";
    put32(h, static_cast<std::uint32_t>(dataSize));
    // The RIFF size counts everything after its own 8-byte header, the samples included.
    const std::uint64_t riff = h.size() - 8 + dataSize;
    if (riff > 0xFFFFFFFFu)
        return fail(error, translateText("ExportError", ExportError::TooLarge));
    std::string riffSize;
    put32(riffSize, static_cast<std::uint32_t>(riff));
    h.replace(4, 4, riffSize);

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "wbe"), &std::fclose);
    if (!f)
        return fail(error, translateText("ExportError", ExportError::CannotCreate));
    bool ok = std::fwrite(h.data(), 1, h.size(), f.get()) == h.size();
    // One channel on a little-endian host is written straight from its vector.
    if (ok && count == 1 && std::endian::native == std::endian::little) {
        ok = std::fwrite(set.channels[0].volts.data(), 4, frames, f.get()) == frames;
    } else if (ok) {
        // Interleave (and make little-endian) a block at a time.
        std::vector<std::uint32_t> block;
        // 65536 frames per block bounds the scratch buffer to 256 KiB per channel.
        constexpr std::size_t Frames = 65536;
        for (std::size_t i = 0; ok && i < frames; i += Frames) {
            const std::size_t n = std::min(Frames, frames - i);
            block.resize(n * count);
            for (std::size_t k = 0; k < n; ++k)
                for (std::size_t c = 0; c < count; ++c) {
                    std::uint32_t u = std::bit_cast<std::uint32_t>(set.channels[c].volts[i + k]);
                    if constexpr (std::endian::native == std::endian::big)
                        u = __builtin_bswap32(u);
                    // Frame k holds channels 0 to count-1 one after another.
                    block[k * count + c] = u;
                }
            ok = std::fwrite(block.data(), 4, block.size(), f.get()) == block.size();
        }
    }
    // fclose can fail on the final flush, so its result counts too.
    if (std::fclose(f.release()) != 0)
        ok = false;
    if (!ok) {
        // The partial file is removed before the failure is reported.
        std::remove(path.c_str());
        return fail(error, translateText("ExportError", ExportError::WriteFailed));
    }
    return true;
}

} // namespace scope::interop
