#pragma once

#include "support/Tr.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace scope::interop {

// The small part of the zip format sigrok sessions use, over zlib's deflate and crc32:
//
//   local header (PK\3\4, 30 bytes) + name + data     one per entry
//   central directory header (PK\1\2, 46 bytes) + name   one per entry
//   end of central directory (PK\5\6, 22 bytes)
//
// All numbers little-endian; no zip64, no encryption, no spanning. Entries are stored or
// deflated (method 0 or 8).
class ZipWriter {
public:
    explicit ZipWriter(std::FILE* out) : out_(out) {}
    // Appends one entry; deflate compresses it, otherwise it is stored as is.
    bool add(std::string_view name, const void* data, std::size_t size, bool deflate);
    // Writes the central directory; the caller closes the file.
    bool finish();

private:
    struct Written {
        std::string name;
        std::uint16_t method;
        std::uint32_t crc, compressed, size, offset;
    };
    std::FILE* out_;
    std::uint64_t position_ = 0;
    std::vector<Written> entries_;
};

namespace ZipError {
inline constexpr const char* NotZip = SCOPE_TR_NOOP("ZipError", "zip 目录读不懂");
inline constexpr const char* UnsafeName = SCOPE_TR_NOOP("ZipError", "zip 条目名不安全（含 /.. 或绝对路径）");
inline constexpr const char* Unsupported = SCOPE_TR_NOOP("ZipError", "zip 条目的压缩方式不支持");
inline constexpr const char* BeyondStatedSize = SCOPE_TR_NOOP("ZipError", "zip 条目解压后超出标明的大小");
inline constexpr const char* Bomb = SCOPE_TR_NOOP("ZipError", "zip 文件疑似压缩炸弹（解压后过大或条目重叠）");
inline constexpr const char* Damaged = SCOPE_TR_NOOP("ZipError", "zip 条目损坏（解压失败或校验和不符）");
} // namespace ZipError

// Reads a zip held in memory; entries are inflated into the caller's buffer, never to disk.
// open() refuses, with one of the texts above: a missing or inconsistent central directory,
// names that could leave a folder ("/..", "../", absolute, "\"), encrypted or zip64 entries,
// entries whose data overlap or lie outside the file, and archives whose stated sizes add up
// beyond MaxTotalSize or whose compression ratio no deflate stream can reach.
class ZipReader {
public:
    struct Entry {
        std::string name;
        std::uint16_t method = 0;
        std::uint32_t crc = 0;
        std::uint32_t compressed = 0;
        std::uint32_t size = 0; // stated uncompressed size
        std::size_t dataOffset = 0;
    };

    static constexpr std::uint64_t MaxTotalSize = 256ull << 20;
    static constexpr std::size_t MaxEntries = 4096;

    bool open(std::string_view bytes, std::string* error);
    const std::vector<Entry>& entries() const { return entries_; }
    const Entry* find(std::string_view name) const;
    // Inflates entry into out[0, entry.size); fails when the data would run past the stated
    // size, end short of it, or not match the crc.
    bool read(const Entry& entry, char* out, std::string* error) const;
    bool read(const Entry& entry, std::string& out, std::string* error) const;

private:
    std::string_view bytes_;
    std::vector<Entry> entries_;
};

// Whether the bytes start like a zip archive (a local header or an empty archive's end record).
bool looksLikeZip(std::string_view bytes);

} // namespace scope::interop
