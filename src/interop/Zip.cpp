#include "interop/Zip.h"

#include "support/Tr.h"

#include <algorithm>
#include <climits>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <zlib.h>

namespace scope::interop {

namespace {

constexpr std::uint32_t LocalSig = 0x04034b50;
constexpr std::uint32_t CentralSig = 0x02014b50;
constexpr std::uint32_t EndSig = 0x06054b50;
// Deflate cannot expand by more than about 1032:1; a stated ratio beyond that is a lie.
constexpr std::uint64_t MaxDeflateRatio = 1040;

void put16(std::string& s, unsigned v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
std::uint16_t get16(std::string_view s, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) |
                                      static_cast<unsigned char>(s[at + 1]) << 8);
}
std::uint32_t get32(std::string_view s, std::size_t at) {
    return static_cast<std::uint32_t>(get16(s, at)) | static_cast<std::uint32_t>(get16(s, at + 2)) << 16;
}

bool fail(std::string* error, const std::string& text) {
    if (error)
        *error = text;
    return false;
}

// A name that, extracted by any tool, would stay inside the folder it is extracted to.
bool safeName(std::string_view n) {
    if (n.empty() || n.front() == '/' || n.find('\\') != std::string_view::npos ||
        n.find('\0') != std::string_view::npos || (n.size() > 1 && n[1] == ':'))
        return false;
    std::size_t start = 0;
    while (start <= n.size()) {
        const auto slash = n.find('/', start);
        const auto part =
            n.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part == "..")
            return false;
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return true;
}

std::uint32_t crcTail(uLong crc, const unsigned char* p, std::size_t size) {
    while (size > 0) {
        const auto n = static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX));
        crc = crc32(crc, p, n);
        p += n;
        size -= n;
    }
    return static_cast<std::uint32_t>(crc);
}

#if defined(__x86_64__)
// zlib's table-driven crc32 runs at a few GB/s, about what writing the samples to the page
// cache costs. Carry-less multiplication folds 64 bytes per step (the bit-reflected folding of
// Intel's "Fast CRC Computation Using PCLMULQDQ"); the last 16 folded bytes and the tail then go
// through zlib, which finishes the reduction: the folded value stands for everything before it.
__attribute__((target("pclmul,sse4.1"))) inline __m128i step(__m128i x, __m128i k, __m128i data) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)),
                         data);
}
inline __m128i load(const unsigned char* q) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

__attribute__((target("pclmul,sse4.1"))) std::uint32_t crcFolded(const unsigned char* p, std::size_t size) {
    const __m128i fold4 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i fold1 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    // The register starts as all ones (zlib's convention): folded into the first bytes.
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(-1));
    __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
    p += 64;
    size -= 64;
    for (; size >= 64; p += 64, size -= 64) {
        x0 = step(x0, fold4, load(p));
        x1 = step(x1, fold4, load(p + 16));
        x2 = step(x2, fold4, load(p + 32));
        x3 = step(x3, fold4, load(p + 48));
    }
    __m128i x = step(x0, fold1, x1);
    x = step(x, fold1, x2);
    x = step(x, fold1, x3);
    for (; size >= 16; p += 16, size -= 16)
        x = step(x, fold1, load(p));
    alignas(16) unsigned char folded[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(folded), x);
    // A register of zero before the folded bytes: zlib's crc32 starts from ~crc.
    const uLong crc = crc32(0xFFFFFFFFul, folded, 16);
    return crcTail(crc, p, size);
}
#endif

std::uint32_t crcOf(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
#if defined(__x86_64__)
    static const bool folding = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    if (folding && size >= 256)
        return crcFolded(p, size);
#endif
    return crcTail(crc32(0L, Z_NULL, 0), p, size);
}

} // namespace

bool ZipWriter::add(std::string_view name, const void* data, std::size_t size, bool deflate) {
    if (!out_ || size > 0xFFFFFFFEu || name.size() > 0xFFFF)
        return false;
    Written w{std::string(name),
              0,
              crcOf(data, size),
              static_cast<std::uint32_t>(size),
              static_cast<std::uint32_t>(size),
              static_cast<std::uint32_t>(position_)};
    std::string packed;
    if (deflate && size > 0) {
        z_stream z{};
        if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return false;
        packed.resize(deflateBound(&z, static_cast<uLong>(size)));
        z.next_in = static_cast<Bytef*>(const_cast<void*>(data));
        z.avail_in = static_cast<uInt>(size);
        z.next_out = reinterpret_cast<Bytef*>(packed.data());
        z.avail_out = static_cast<uInt>(packed.size());
        const int r = ::deflate(&z, Z_FINISH);
        packed.resize(z.total_out);
        deflateEnd(&z);
        if (r != Z_STREAM_END)
            return false;
        w.method = 8;
        w.compressed = static_cast<std::uint32_t>(packed.size());
    }
    std::string header;
    put32(header, LocalSig);
    put16(header, 20);
    put16(header, 0);
    put16(header, w.method);
    put16(header, 0);
    put16(header, 0x21); // 1980-01-01: the files carry no meaningful time of their own
    put32(header, w.crc);
    put32(header, w.compressed);
    put32(header, w.size);
    put16(header, static_cast<unsigned>(name.size()));
    put16(header, 0);
    header.append(name);
    const void* body = w.method == 8 ? static_cast<const void*>(packed.data()) : data;
    if (std::fwrite(header.data(), 1, header.size(), out_) != header.size() ||
        (w.compressed > 0 && std::fwrite(body, 1, w.compressed, out_) != w.compressed))
        return false;
    position_ += header.size() + w.compressed;
    if (position_ > 0xFFFFFFFEu)
        return false;
    entries_.push_back(std::move(w));
    return true;
}

bool ZipWriter::finish() {
    std::string dir;
    for (const Written& w : entries_) {
        put32(dir, CentralSig);
        put16(dir, 0x0314); // made by: Unix, 2.0
        put16(dir, 20);
        put16(dir, 0);
        put16(dir, w.method);
        put16(dir, 0);
        put16(dir, 0x21);
        put32(dir, w.crc);
        put32(dir, w.compressed);
        put32(dir, w.size);
        put16(dir, static_cast<unsigned>(w.name.size()));
        put16(dir, 0);
        put16(dir, 0);
        put16(dir, 0);
        put16(dir, 0);
        put32(dir, 0100644u << 16);
        put32(dir, w.offset);
        dir.append(w.name);
    }
    const auto dirSize = static_cast<std::uint32_t>(dir.size());
    put32(dir, EndSig);
    put16(dir, 0);
    put16(dir, 0);
    put16(dir, static_cast<unsigned>(entries_.size()));
    put16(dir, static_cast<unsigned>(entries_.size()));
    put32(dir, dirSize);
    put32(dir, static_cast<std::uint32_t>(position_));
    put16(dir, 0);
    return std::fwrite(dir.data(), 1, dir.size(), out_) == dir.size();
}

bool looksLikeZip(std::string_view b) {
    return b.size() >= 4 && b[0] == 'P' && b[1] == 'K' &&
           ((b[2] == 3 && b[3] == 4) || (b[2] == 5 && b[3] == 6));
}

bool ZipReader::open(std::string_view b, std::string* error) {
    bytes_ = b;
    entries_.clear();
    if (b.size() < 22)
        return fail(error, translateText("ZipError", ZipError::NotZip));
    // The end record sits in the last 22 + 65535 bytes (after it only its comment).
    std::size_t end = std::string_view::npos;
    const std::size_t lowest = b.size() >= 22 + 0xFFFF ? b.size() - 22 - 0xFFFF : 0;
    for (std::size_t at = b.size() - 22 + 1; at-- > lowest;) {
        if (get32(b, at) == EndSig && at + 22 + get16(b, at + 20) == b.size()) {
            end = at;
            break;
        }
    }
    if (end == std::string_view::npos)
        return fail(error, translateText("ZipError", ZipError::NotZip));
    const std::size_t count = get16(b, end + 10);
    const std::uint32_t dirSize = get32(b, end + 12);
    const std::uint32_t dirOffset = get32(b, end + 16);
    if (get16(b, end + 4) != 0 || get16(b, end + 6) != 0 || get16(b, end + 8) != count ||
        dirOffset == 0xFFFFFFFFu || std::uint64_t{dirOffset} + dirSize > end)
        return fail(error, translateText("ZipError", ZipError::NotZip));
    if (count > MaxEntries)
        return fail(error, translateText("ZipError", ZipError::Bomb));

    std::uint64_t total = 0;
    std::size_t at = dirOffset;
    const std::size_t dirEnd = std::size_t{dirOffset} + dirSize;
    struct Span {
        std::size_t begin, end;
    };
    std::vector<Span> spans;
    for (std::size_t i = 0; i < count; ++i) {
        if (at + 46 > dirEnd || get32(b, at) != CentralSig)
            return fail(error, translateText("ZipError", ZipError::NotZip));
        Entry e;
        const std::uint16_t flags = get16(b, at + 8);
        e.method = get16(b, at + 10);
        e.crc = get32(b, at + 16);
        e.compressed = get32(b, at + 20);
        e.size = get32(b, at + 24);
        const std::size_t nameLength = get16(b, at + 28);
        const std::size_t extra = get16(b, at + 30);
        const std::size_t comment = get16(b, at + 32);
        const std::uint32_t local = get32(b, at + 42);
        if (at + 46 + nameLength + extra + comment > dirEnd)
            return fail(error, translateText("ZipError", ZipError::NotZip));
        e.name.assign(b.substr(at + 46, nameLength));
        at += 46 + nameLength + extra + comment;
        if (!safeName(e.name))
            return fail(error, translateText("ZipError", ZipError::UnsafeName));
        if ((flags & 0x41) != 0 || (e.method != 0 && e.method != 8))
            return fail(
                error, translateText("ZipError", ZipError::Unsupported)); // encrypted, or not stored/deflated
        if (e.compressed == 0xFFFFFFFFu || e.size == 0xFFFFFFFFu || local == 0xFFFFFFFFu)
            return fail(error, translateText("ZipError", ZipError::Unsupported)); // zip64
        if ((e.method == 0 && e.compressed != e.size) ||
            (e.method == 8 && std::uint64_t{e.size} > MaxDeflateRatio * (std::uint64_t{e.compressed} + 1)))
            return fail(error, translateText("ZipError", ZipError::Bomb));
        total += e.size;
        if (total > MaxTotalSize)
            return fail(error, translateText("ZipError", ZipError::Bomb));
        if (std::size_t{local} + 30 > dirOffset || get32(b, local) != LocalSig)
            return fail(error, translateText("ZipError", ZipError::NotZip));
        const std::size_t localName = get16(b, local + 26);
        const std::size_t localExtra = get16(b, local + 28);
        if (localName != nameLength ||
            b.substr(local + 30, std::min(localName, b.size() - local - 30)) != e.name)
            return fail(error, translateText("ZipError", ZipError::NotZip));
        e.dataOffset = std::size_t{local} + 30 + localName + localExtra;
        if (e.dataOffset + e.compressed > dirOffset)
            return fail(error, translateText("ZipError", ZipError::NotZip));
        spans.push_back({local, e.dataOffset + e.compressed});
        entries_.push_back(std::move(e));
    }
    // Entries sharing their bytes are how small archives claim huge contents.
    std::sort(spans.begin(), spans.end(), [](const Span& x, const Span& y) { return x.begin < y.begin; });
    for (std::size_t i = 1; i < spans.size(); ++i)
        if (spans[i].begin < spans[i - 1].end)
            return fail(error, translateText("ZipError", ZipError::Bomb));
    return true;
}

const ZipReader::Entry* ZipReader::find(std::string_view name) const {
    for (const Entry& e : entries_)
        if (e.name == name)
            return &e;
    return nullptr;
}

bool ZipReader::read(const Entry& e, char* out, std::string* error) const {
    const char* src = bytes_.data() + e.dataOffset;
    if (e.method == 0) {
        if (e.size > 0)
            std::copy(src, src + e.size, out);
    } else {
        z_stream z{};
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
            return fail(error, translateText("ZipError", ZipError::Damaged));
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(src));
        z.avail_in = e.compressed;
        z.next_out = reinterpret_cast<Bytef*>(out);
        z.avail_out = e.size;
        int r = ::inflate(&z, Z_FINISH);
        if (r == Z_BUF_ERROR && z.avail_out == 0) {
            // The output is full: any further byte the stream holds goes beyond the stated size.
            unsigned char probe;
            z.next_out = &probe;
            z.avail_out = 1;
            r = ::inflate(&z, Z_FINISH);
            if (z.avail_out == 0) {
                inflateEnd(&z);
                return fail(error, translateText("ZipError", ZipError::BeyondStatedSize));
            }
        }
        const bool done = r == Z_STREAM_END && z.total_out == e.size;
        inflateEnd(&z);
        if (!done)
            return fail(error, translateText("ZipError", ZipError::Damaged));
    }
    if (crcOf(out, e.size) != e.crc)
        return fail(error, translateText("ZipError", ZipError::Damaged));
    return true;
}

bool ZipReader::read(const Entry& e, std::string& out, std::string* error) const {
    out.assign(e.size, '\0');
    return read(e, out.data(), error);
}

} // namespace scope::interop
