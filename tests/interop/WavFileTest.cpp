/*
 * Tests the WAV reader and writer with files assembled byte by byte. le writes little-endian
 * integers, chunk frames a RIFF chunk with its pad byte, fmtBody builds a plain or extensible
 * format body, and wav wraps the chunks in a RIFF/WAVE header. Each read names one channel by
 * index and returns it alone, scaled to volts. Malformed input is checked against exact error
 * texts, including the size limit shared with CSV import. Export is round-tripped and refused for
 * input it cannot write.
 */
#include "interop/WavFile.h"

#include "support/ScratchDir.h"

#include <cstring>
#include <gtest/gtest.h>

namespace scope::interop {
namespace {

// Appends the low bytes of v, least significant first. Negative samples cast to uint64 keep their
// two's-complement low bytes, so -2 at 32 bits writes FE FF FF FF.
void le(std::string& s, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The size field counts the body without padding. An odd body gets one zero pad byte so the next
// chunk starts at an even offset, as RIFF requires.
std::string chunk(std::string_view id, std::string_view body) {
    std::string s(id);
    le(s, body.size(), 4);
    s += body;
    if (body.size() % 2)
        s.push_back('\0');
    return s;
}

// Byte rate and block align follow from the arguments: 48000 Hz, 2 channels and 16 bits give
// 192000 bytes per second and 4-byte frames. The extensible form puts 0xFFFE in the tag field and
// moves the real tag into the subformat.
std::string fmtBody(int tag, int channels, int rate, int bits, bool extensible = false) {
    std::string f;
    le(f, extensible ? 0xFFFE : tag, 2);
    le(f, channels, 2);
    le(f, rate, 4);
    le(f, static_cast<std::uint64_t>(rate) * channels * bits / 8, 4);
    le(f, channels * bits / 8, 2);
    le(f, bits, 2);
    if (extensible) {
        // Extension size 22, valid bits equal to the container size, and channel mask 0.
        le(f, 22, 2);
        le(f, bits, 2);
        le(f, 0, 4);
        le(f, tag, 2); // KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT: the tag, then a fixed GUID tail
        f += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    }
    return f;
}

std::string wav(const std::string& chunks) {
    // The RIFF size field is left zero; only the export test checks that field.
    return "RIFF" + std::string("\0\0\0\0", 4) + "WAVE" + chunks;
}

// PCM of every width the reader takes, two channels; the second one is read.
TEST(WavFile, ReadsTheChosenChannelOfEveryPcmWidthAndFloat) {
    struct Case {
        const char* what;
        int tag, bits;
        bool extensible;
        std::vector<std::int64_t> codes; // frames of (ignored, read)
        std::vector<float> volts;
    };
    // Reinterprets a float's bits as the integer le writes, so the float cases store exact IEEE
    // patterns.
    const auto f = [](float v) {
        std::uint32_t u;
        std::memcpy(&u, &v, 4);
        return static_cast<std::int64_t>(u);
    };
    // Expected volts are the code over full scale. 8-bit is unsigned around 128, so 255 gives
    // 127/128. The signed widths divide by 2^(bits-1), so 24-bit -1 gives -1/8388608. Float
    // samples pass through unchanged.
    const std::vector<Case> cases{
        {"8-bit unsigned", 1, 8, false, {0, 0, 0, 128, 0, 255}, {-1.0f, 0.0f, 127 / 128.0f}},
        {"16-bit", 1, 16, false, {7, -32768, 7, 16384, 7, 32767}, {-1.0f, 0.5f, 32767 / 32768.0f}},
        {"24-bit", 1, 24, false, {1, -8388608, 1, -1, 1, 4194304}, {-1.0f, -1 / 8388608.0f, 0.5f}},
        {"32-bit", 1, 32, false, {1, INT32_MIN, 1, 1073741824, 1, -2}, {-1.0f, 0.5f, -2 / 2147483648.0f}},
        {"float", 3, 32, false, {0, f(2.5f), 0, f(-0.125f), 0, f(1e-7f)}, {2.5f, -0.125f, 1e-7f}},
        {"extensible 16-bit", 1, 16, true, {0, -16384, 0, 0, 0, 8192}, {-0.5f, 0.0f, 0.25f}},
        {"extensible float", 3, 32, true, {0, f(-3.0f), 0, f(0.0f), 0, f(4.0f)}, {-3.0f, 0.0f, 4.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string data;
        for (std::int64_t v : c.codes)
            le(data, static_cast<std::uint64_t>(v), c.bits / 8);
        // The odd-length junk chunk and its pad byte sit between fmt and data, so the reader must
        // step over unknown chunks correctly.
        const std::string bytes = wav(chunk("fmt ", fmtBody(c.tag, 2, 48000, c.bits, c.extensible)) +
                                      chunk("junk", "abc") + chunk("data", data));
        SignalSet set;
        std::string error;
        ASSERT_TRUE(readWav(bytes, 1, set, &error)) << error;
        ASSERT_EQ(set.channels.size(), 1u);
        EXPECT_EQ(set.channels[0].volts, c.volts);
        // With no names in the file, channel index 1 is named CH2.
        EXPECT_EQ(set.channels[0].name, "CH2");
        // 48000 Hz is about 20.833 µs per sample.
        EXPECT_DOUBLE_EQ(set.intervalUs, 1e6 / 48000);
    }
}

TEST(WavFile, ExportReadsBackExactlyWithItsIntervalAndNames) {
    test::ScratchDir dir;
    SignalSet out;
    out.intervalUs = 0.3; // 3,333,333.3 Hz: the rate alone would lose it
    out.channels.push_back({"CH1", {0.25f, -1.5f, 3.0f, 1e-6f, -0.0f}, 0});
    out.channels.push_back({"数学", {1, 2, 3, 4, 5}, 0});
    const std::string path = dir.file("x.wav");
    std::string error;
    ASSERT_TRUE(writeWav(path, out, &error)) << error;
    const std::string bytes = test::readAll(path);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    // The file length is even, and the RIFF size counts everything after its own 8-byte header.
    EXPECT_EQ(bytes.size() % 2, 0u);
    std::uint32_t riff, rate;
    std::memcpy(&riff, bytes.data() + 4, 4);
    // Offset 24 is the sample rate: 12 bytes of RIFF header, the 8-byte fmt chunk header, then 4
    // bytes of tag and channel count.
    std::memcpy(&rate, bytes.data() + 24, 4);
    EXPECT_EQ(riff, bytes.size() - 8);
    // 3,333,333 Hz read back alone would give about 0.30000003 µs. The exact 0.3 and the names
    // checked below are therefore carried elsewhere in the file.
    EXPECT_EQ(rate, 3333333u);
    for (std::size_t c = 0; c < 2; ++c) {
        SignalSet in;
        ASSERT_TRUE(readWav(bytes, c, in, &error)) << error;
        EXPECT_EQ(in.intervalUs, 0.3);
        EXPECT_EQ(in.channels[0].name, out.channels[c].name);
        EXPECT_EQ(in.channels[0].volts, out.channels[c].volts);
    }
}

TEST(WavFile, RefusesMalformedFiles) {
    // Mono 16-bit at 1000 Hz, so a frame is 2 bytes and data4 holds two frames.
    const std::string fmt16 = chunk("fmt ", fmtBody(1, 1, 1000, 16));
    const std::string data4 = chunk("data", std::string(4, '\1'));
    std::string pastEnd = chunk("data", std::string(4, '\1'));
    // Byte 4 is the low byte of the chunk's size field.
    pastEnd[4] = 40; // states 40 bytes, holds 4
    struct Case {
        const char* what;
        std::string bytes;
        std::size_t channel;
        const char* error;
    };
    // "cut chunk header" leaves 2 bytes where 8 are needed, and "short fmt" offers 12 of the 16
    // basic bytes. Three data bytes are half of a 2-byte frame. With 8-bit mono, 2,000,001 bytes
    // are one frame over the limit.
    const std::vector<Case> cases{
        {"not RIFF", "RIFX" + std::string(8, '\0'), 0, WavError::NotWav},
        {"chunk past the end", wav(fmt16 + pastEnd), 0, WavError::BadChunkSize},
        {"cut chunk header", wav(fmt16 + data4 + "LI"), 0, WavError::BadChunkSize},
        {"short fmt", wav(chunk("fmt ", fmtBody(1, 1, 1000, 16).substr(0, 12)) + data4), 0,
         WavError::BadChunkSize},
        {"no fmt", wav(data4), 0, WavError::NoFormat},
        {"no data", wav(fmt16), 0, WavError::NoData},
        {"12-bit", wav(chunk("fmt ", fmtBody(1, 1, 1000, 12)) + data4), 0, WavError::Unsupported},
        {"64-bit float", wav(chunk("fmt ", fmtBody(3, 1, 1000, 64)) + data4), 0, WavError::Unsupported},
        {"a-law", wav(chunk("fmt ", fmtBody(6, 1, 1000, 8)) + data4), 0, WavError::Unsupported},
        {"rate 0", wav(chunk("fmt ", fmtBody(1, 1, 0, 16)) + data4), 0, WavError::Unsupported},
        {"half a frame", wav(fmt16 + chunk("data", "\1\2\3")), 0, WavError::BadChunkSize},
        {"no such channel", wav(fmt16 + data4), 1, WavError::NoSuchChannel},
        {"no frames", wav(fmt16 + chunk("data", "")), 0, CsvError::NoData},
        {"too many frames",
         wav(chunk("fmt ", fmtBody(1, 1, 1000, 8)) + chunk("data", std::string(2000001, '\x80'))), 0,
         CsvError::TooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SignalSet set;
        std::string error;
        EXPECT_FALSE(readWav(c.bytes, c.channel, set, &error));
        EXPECT_EQ(error, c.error);
    }
    // The longest recording the player holds still reads.
    SignalSet set;
    std::string error;
    EXPECT_TRUE(
        readWav(wav(chunk("fmt ", fmtBody(1, 1, 1000, 8)) + chunk("data", std::string(2000000, '\x80'))), 0,
                set, &error))
        << error;
}

TEST(WavFile, ExportRefusesWhatItCannotWrite) {
    test::ScratchDir dir;
    SignalSet uneven{1.0, {{"a", {1, 2}, 0}, {"b", {1}, 0}}};
    SignalSet badInterval{0.0, {{"a", {1}, 0}}};
    SignalSet empty{1.0, {}};
    std::string error;
    EXPECT_FALSE(writeWav(dir.file("a.wav"), uneven, &error));
    EXPECT_EQ(error, ExportError::Uneven);
    EXPECT_FALSE(writeWav(dir.file("b.wav"), badInterval, &error));
    EXPECT_EQ(error, ExportError::BadInterval);
    EXPECT_FALSE(writeWav(dir.file("c.wav"), empty, &error));
    EXPECT_EQ(error, ExportError::NoSamples);
    // The parent folder does not exist, so the file cannot be created.
    EXPECT_FALSE(writeWav(dir.file("missing/d.wav"), SignalSet{1.0, {{"a", {1}, 0}}}, &error));
    EXPECT_EQ(error, ExportError::CannotCreate);
}

} // namespace
} // namespace scope::interop
