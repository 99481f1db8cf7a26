#pragma once

#include "support/Tr.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct zip;
struct zip_source;

namespace scope::interop {

// Zip archives through libzip: what sigrok sessions need of them (stored or deflated entries,
// no encryption, no zip64), with the checks a file from elsewhere must pass before anything of
// it is inflated.

// How an entry's bytes go into the archive.
enum class ZipPacking {
    Stored,   // method 0: the bytes as they are; libzip runs its own crc32 over them
    Deflated, // method 8, compressed by libzip
    // Method 8 made of deflate's uncompressed blocks: the bytes as they are, 5 bytes of block
    // header per 65,535, with the crc32 computed here (folded with carry-less multiplication
    // where the processor has it). libzip copies an entry that comes already deflated without
    // reading it again, so large uncompressible entries cost little more than their write.
    Blocks,
};

// Builds an archive in an open stream or in memory.
class ZipWriter {
public:
    static ZipWriter inMemory();
    // Straight into an open stream (seekable: the local headers are completed after their data),
    // which the caller buffers and closes.
    static ZipWriter toStream(std::FILE* out);
    ZipWriter(ZipWriter&&) noexcept;
    ZipWriter& operator=(ZipWriter&&) noexcept;
    ~ZipWriter();

    // Appends one entry. The bytes are read only by finish(): they must stay valid until then
    // (Blocks reads them once here for the crc).
    bool add(std::string_view name, const void* data, std::size_t size, ZipPacking packing);
    // Completes an archive in its stream.
    bool finish();
    // Completes an archive built in memory and hands it over.
    bool finish(std::string& bytes);

private:
    ZipWriter() = default;
    void discard();
    bool close();
    bool copyOut(const std::function<bool(const char*, std::size_t)>& sink);
    ::zip* archive_ = nullptr;
    ::zip_source* memory_ = nullptr; // the in-memory target, kept past the archive's close
    struct Stream;
    std::unique_ptr<Stream> stream_;
    bool failed_ = false;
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
// open() refuses, with one of the texts above: a missing or inconsistent central directory or
// local header, names that could leave a folder ("/..", "../", absolute, "\"), encrypted or
// zip64 entries, entries stated to hold more data than the file, entries sharing their bytes
// (repeated names, or stated data that adds up beyond the file), and archives whose stated
// sizes add up beyond MaxTotalSize or whose compression ratio no deflate stream can reach.
class ZipReader {
public:
    struct Entry {
        std::string name;
        std::uint16_t method = 0;
        std::uint32_t crc = 0;
        std::uint32_t compressed = 0;
        std::uint32_t size = 0; // stated uncompressed size
        std::uint64_t index = 0;
    };

    static constexpr std::uint64_t MaxTotalSize = 256ull << 20;
    static constexpr std::size_t MaxEntries = 4096;

    ZipReader();
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // The bytes must outlive the reader's use of them.
    bool open(std::string_view bytes, std::string* error);
    const std::vector<Entry>& entries() const { return entries_; }
    const Entry* find(std::string_view name) const;
    // Inflates entry into out[0, entry.size); fails when the data would run past the stated
    // size, end short of it, or not match the crc.
    bool read(const Entry& entry, char* out, std::string* error) const;
    bool read(const Entry& entry, std::string& out, std::string* error) const;

private:
    void close();
    ::zip* archive_ = nullptr;
    std::vector<Entry> entries_;
};

// The zip (and gzip) crc32 of bytes, continuing from crc (0 to start).
std::uint32_t zipCrc32(std::uint32_t crc, const void* data, std::size_t size);

// Whether the bytes start like a zip archive (a local header or an empty archive's end record).
bool looksLikeZip(std::string_view bytes);

} // namespace scope::interop
