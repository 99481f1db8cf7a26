/*
 * Tests the zip reader and writer on archives made by zipOf in the three packings Stored, Deflated
 * and Blocks. Several tests patch bytes at fixed offsets of the zip format. put32, put16 and get32
 * edit or read little-endian fields in place, and centralOf finds the central directory through
 * the end record, which fills the last 22 bytes when there is no archive comment. Each refusal is
 * checked against its exact error text and against whether open or read rejects it.
 */
#include "interop/ZipArchives.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <zlib.h>

namespace scope::interop {
namespace {

void put32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put16(std::string& s, std::size_t at, std::uint16_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
}
// Assembles the four bytes from the highest down, so bytes 01 02 03 04 read as 0x04030201.
std::uint32_t get32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
}
std::size_t centralOf(const std::string& zip) {
    // Offset 16 of the 22-byte end of central directory record holds the directory's start offset.
    return get32(zip, zip.size() - 22 + 16);
}

TEST(Zip, EntriesOfEveryPackingReadBackWithTheirNames) {
    const std::string big(100000, 'x');
    const std::string bytes(reinterpret_cast<const char*>("\x00\x01\xFE\xFF"), 4);
    // Blocks: one entry ends exactly on a block boundary, the other one byte past it.
    const std::string twoBlocks(2 * 65535, 'b');
    const std::string pastBlock(65536, 'c');
    for (ZipPacking packing : {ZipPacking::Stored, ZipPacking::Deflated, ZipPacking::Blocks}) {
        SCOPED_TRACE(static_cast<int>(packing));
        const bool deflate = packing == ZipPacking::Deflated;
        const std::string zip = zipOf({{"version", "2"},
                                       {"dir/big", big},
                                       {"bin", bytes},
                                       {"empty", ""},
                                       {"two", twoBlocks},
                                       {"past", pastBlock}},
                                      packing);
        ZipReader r;
        std::string error;
        ASSERT_TRUE(r.open(zip, &error)) << error;
        ASSERT_EQ(r.entries().size(), 6u);
        std::string out;
        ASSERT_TRUE(r.read(*r.find("dir/big"), out, &error)) << error;
        EXPECT_EQ(out, big);
        ASSERT_TRUE(r.read(*r.find("bin"), out, &error)) << error;
        EXPECT_EQ(out, bytes);
        ASSERT_TRUE(r.read(*r.find("empty"), out, &error)) << error;
        EXPECT_EQ(out, "");
        ASSERT_TRUE(r.read(*r.find("two"), out, &error)) << error;
        EXPECT_EQ(out, twoBlocks);
        ASSERT_TRUE(r.read(*r.find("past"), out, &error)) << error;
        EXPECT_EQ(out, pastBlock);
        EXPECT_EQ(r.find("missing"), nullptr);
        // Deflated entries were really compressed; the other two packings hold every byte.
        const std::size_t payload = big.size() + bytes.size() + twoBlocks.size() + pastBlock.size() + 1;
        // Every payload here is one repeated byte, so deflated output under 3000 bytes shows real
        // compression.
        if (deflate)
            EXPECT_LT(zip.size(), 3000u);
        else
            EXPECT_GT(zip.size(), payload);
        // Blocks is written as method 8 too, as deflate data made of uncompressed blocks.
        EXPECT_EQ(r.find("past")->method, packing == ZipPacking::Stored ? 0 : 8);
    }
}

// The checksum the writer states for uncompressed blocks (folded with carry-less multiplication
// where the processor has it) against zlib's plain crc32, on seeded random data of lengths around
// every folding and block boundary; the reader checks it against the bytes as well.
TEST(Zip, ChecksumsMatchZlibAtEveryLength) {
    std::mt19937 rng(11);
    // Lengths straddle 16, 64 and 256 bytes and the 65535/65536 block size, plus one large odd
    // length.
    for (std::size_t n : {0,   1,   15,  16,  63,   64,   65,    255,   256,   257,
                          271, 319, 320, 321, 1000, 4096, 65535, 65536, 65537, 1000003}) {
        SCOPED_TRACE(n);
        std::string data(n, '\0');
        for (char& c : data)
            c = static_cast<char>(rng());
        const std::string zip = zipOf({{"x", data}}, ZipPacking::Blocks);
        // zlib's crc32, started from crc32(0, Z_NULL, 0), is the reference value.
        const auto want = static_cast<std::uint32_t>(
            crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(n)));
        EXPECT_EQ(zipCrc32(0, data.data(), n), want);
        // Offset 14 of the local header and offset 16 of the central record are the CRC fields.
        EXPECT_EQ(get32(zip, 14), want);                  // local header
        EXPECT_EQ(get32(zip, centralOf(zip) + 16), want); // central directory
        ZipReader r;
        std::string error, out;
        ASSERT_TRUE(r.open(zip, &error)) << error;
        ASSERT_TRUE(r.read(r.entries().front(), out, &error)) << error;
        EXPECT_EQ(out, data);
    }
}

TEST(Zip, RefusesNamesThatLeaveTheFolder) {
    // Parent references, an absolute path, backslash separators and a drive prefix must all be
    // refused at open.
    for (const char* name : {"a/../b", "../x", "a/..", "/etc/passwd", "a\\..\\b", "C:x", ".."}) {
        SCOPED_TRACE(name);
        ZipReader r;
        std::string error;
        EXPECT_FALSE(r.open(zipOf({{name, "1"}}, ZipPacking::Stored), &error));
        EXPECT_EQ(error, ZipError::UnsafeName);
    }
    ZipReader r;
    std::string error;
    EXPECT_TRUE(r.open(zipOf({{"a/..b/c..", "1"}}, ZipPacking::Stored), &error))
        << error; // dots inside a name are fine
}

// Tampered copies of one entry's archive and the text each must be refused with.
TEST(Zip, RefusesTamperedArchives) {
    const std::string payload(5000, 'a');
    const std::string deflated = zipOf({{"data", payload}}, ZipPacking::Deflated);
    const std::string stored = zipOf({{"data", payload}}, ZipPacking::Stored);
    const std::string blocks = zipOf({{"data", payload}}, ZipPacking::Blocks);
    struct Case {
        const char* what;
        const std::string* base;
        std::function<void(std::string&)> tamper;
        const char* error;
        bool atOpen;
    };
    // Writes the same value into a local-header field and its central-directory counterpart, so
    // the two records agree. Offsets 18 and 20 are the compressed sizes; 22 and 24 are the
    // uncompressed sizes.
    const auto both = [](std::string& z, std::size_t localField, std::size_t centralField, std::uint32_t v) {
        put32(z, localField, v);
        put32(z, centralOf(z) + centralField, v);
    };
    // The payload starts at offset 34, after the 30-byte local header and the 4-byte name. A
    // stated size of 100 or 6000 bytes lets open succeed and fails at read. A stated 200 MiB from
    // a few deflated bytes, or stored sizes that differ, fails at open. Byte 37 lies in the stored
    // block header's length complement. Central offset 8 holds the flags (bit 0 is encryption), 10
    // the method and 42 the local header offset.
    const std::vector<Case> cases{
        {"inflates past its stated size", &deflated, [&](std::string& z) { both(z, 22, 24, 100); },
         ZipError::BeyondStatedSize, false},
        {"inflates short of its stated size", &deflated, [&](std::string& z) { both(z, 22, 24, 6000); },
         ZipError::Damaged, false},
        {"states a ratio deflate cannot reach", &deflated,
         [&](std::string& z) { both(z, 22, 24, 200u << 20); }, ZipError::Bomb, true},
        {"stored with differing sizes", &stored, [&](std::string& z) { both(z, 22, 24, 4000); },
         ZipError::Bomb, true},
        {"damaged data", &stored, [&](std::string& z) { z[40] ^= 1; }, ZipError::Damaged, false},
        // Uncompressed blocks: the data (after the 5-byte block header at 34) and the header itself.
        {"damaged data in a block", &blocks, [&](std::string& z) { z[40] ^= 1; }, ZipError::Damaged, false},
        {"block longer than stated", &blocks, [&](std::string& z) { both(z, 22, 24, 4000); },
         ZipError::BeyondStatedSize, false},
        {"block header broken", &blocks, [&](std::string& z) { z[37] ^= 1; }, ZipError::Damaged, false},
        {"encrypted", &stored, [&](std::string& z) { put16(z, centralOf(z) + 8, 1); }, ZipError::Unsupported,
         true},
        {"unknown method", &stored, [&](std::string& z) { put16(z, centralOf(z) + 10, 12); },
         ZipError::Unsupported, true},
        // The zip64 marker without the extra field that holds the real sizes.
        {"zip64 sizes", &stored, [&](std::string& z) { both(z, 22, 24, 0xFFFFFFFFu); }, ZipError::NotZip,
         true},
        {"data past the directory", &stored,
         [&](std::string& z) {
             both(z, 18, 20, 6000);
             both(z, 22, 24, 6000);
         },
         ZipError::NotZip, true},
        {"local header elsewhere", &stored, [&](std::string& z) { put32(z, centralOf(z) + 42, 7); },
         ZipError::NotZip, true},
        {"truncated", &stored, [&](std::string& z) { z.resize(z.size() - 5); }, ZipError::NotZip, true},
        {"not a zip", &stored, [&](std::string& z) { z = "name,value\n1,2\n" + std::string(30, ' '); },
         ZipError::NotZip, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case tampers with its own copy, leaving the base archives intact.
        std::string z = *c.base;
        c.tamper(z);
        ZipReader r;
        std::string error;
        // atOpen cases must fail in open; the rest must open and then fail to read the single
        // entry.
        if (c.atOpen) {
            EXPECT_FALSE(r.open(z, &error));
            EXPECT_EQ(error, c.error);
            continue;
        }
        ASSERT_TRUE(r.open(z, &error)) << error;
        std::string out;
        EXPECT_FALSE(r.read(r.entries().front(), out, &error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(Zip, RefusesEntriesSharingTheirBytes) {
    // The overlapping-entry bomb: many central records pointing at one local header.
    std::string z = zipOf({{"data", std::string(1000, 'a')}}, ZipPacking::Deflated);
    const std::size_t dir = centralOf(z);
    // With no extra field, a central record is 46 bytes plus the 4-byte name "data".
    const std::string record = z.substr(dir, 46 + 4);
    std::string twice = z.substr(0, dir) + record + record;
    std::string end = z.substr(z.size() - 22);
    // In the end record, entries on this disk (offset 8), total entries (10) and directory size
    // (12) now describe two records. The directory offset at 16 is unchanged.
    put16(end, 8, 2);
    put16(end, 10, 2);
    put32(end, 12, static_cast<std::uint32_t>(2 * record.size()));
    twice += end;
    ZipReader r;
    std::string error;
    EXPECT_FALSE(r.open(twice, &error));
    EXPECT_EQ(error, ZipError::Bomb);
    // The same reader opens the original archive after its refused open.
    EXPECT_TRUE(r.open(z, &error)) << error; // the same entry once is fine
}

TEST(Zip, RefusesArchivesClaimingMoreThanTheLimitInTotal) {
    // Each entry's ratio is believable; together they claim more than a session may hold.
    const std::string chunk(1 << 20, '\0'); // about 1000:1, as much as deflate gets
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0; i < 300; ++i)
        entries.emplace_back("e" + std::to_string(i), chunk);
    const std::string z = zipOf(entries, ZipPacking::Deflated);
    // 300 MiB of zeros pack into under 8 MiB. 200 entries, 200 MiB, are accepted below, so the
    // total limit lies between the two.
    EXPECT_LT(z.size(), 8u << 20);
    ZipReader r;
    std::string error;
    EXPECT_FALSE(r.open(z, &error));
    EXPECT_EQ(error, ZipError::Bomb);
    entries.resize(200);
    EXPECT_TRUE(r.open(zipOf(entries, ZipPacking::Deflated), &error)) << error;
}

} // namespace
} // namespace scope::interop
