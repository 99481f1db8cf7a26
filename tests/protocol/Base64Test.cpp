#include "protocol/Base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <random>

using namespace scope;

TEST(Base64, AcceptsAndRejects) {
    struct Row {
        std::string text;
        bool ok;
        std::string bytes;
    } rows[] = {
        {"", true, ""},
        {"ASNF", true, "\x01\x23\x45"},
        {"ASM=", true, "\x01\x23"},
        {"AQ==", true, "\x01"},
        {"TWFu", true, "Man"},
        {"TWFuTWE=", true, "ManMa"},
        {"AS#=", false, ""},
        {"ASNFA", false, ""},  // length not a multiple of 4
        {"ASNFAS", false, ""}, // six characters
        {"A===", false, ""},   // padding after a single data character
        {"====", false, ""},
        {"AS=F", false, ""},     // data after padding
        {"AS==ASNF", false, ""}, // padding before the last group
        {"ASN F", false, ""},    // white space
        {"ASNF\n", false, ""},
        {"AS-_", false, ""}, // URL-safe alphabet is not ours
        {std::string("AS\0F", 4), false, ""},
    };
    for (const auto& r : rows) {
        std::string out;
        EXPECT_EQ(decodeBase64(r.text, out), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(out, r.bytes) << r.text;
        }
    }
}

TEST(Base64, MatchesOpenSslOnSeededRandomInput) {
    std::mt19937 rng(42);
    for (int round = 0; round < 2000; ++round) {
        std::string raw(rng() % 200, '\0');
        for (auto& c : raw)
            c = static_cast<char>(rng());
        const std::string text = encodeBase64(raw.data(), raw.size());

        // OpenSSL's block decoder ignores padding in its count; strip as many bytes as "=".
        std::vector<unsigned char> ref(text.size() / 4 * 3 + 1);
        int n = EVP_DecodeBlock(ref.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
        ASSERT_GE(n, 0);
        n -=
            static_cast<int>(std::count(text.end() - std::min<std::size_t>(2, text.size()), text.end(), '='));
        std::string out;
        ASSERT_TRUE(decodeBase64(text, out));
        EXPECT_EQ(out, std::string(reinterpret_cast<char*>(ref.data()), static_cast<std::size_t>(n)));
        EXPECT_EQ(out, raw);

        // One corrupted character anywhere makes the text bad.
        if (!text.empty()) {
            std::string bad = text;
            bad[rng() % bad.size()] = "!*-_ \n\t."[rng() % 8];
            EXPECT_FALSE(decodeBase64(bad, out)) << bad;
        }
    }
}

// The waveform decoder goes from text straight to 12-bit samples (with a wide path for long
// texts); it must agree with decoding to bytes and unpacking the triples.
TEST(Base64, SampleDecoderMatchesBytesThenUnpack) {
    std::mt19937 rng(7);
    const std::string bads = "!*-_ \n\t.=\"{}\x80\xff";
    for (int round = 0; round < 3000; ++round) {
        std::string raw(rng() % 400, '\0');
        for (auto& c : raw)
            c = static_cast<char>(rng());
        std::string text = encodeBase64(raw.data(), raw.size());
        if (!text.empty() && rng() % 3 == 0)
            text[rng() % text.size()] = bads[rng() % bads.size()];

        std::string bytes;
        const bool ok = decodeBase64(text, bytes);
        std::vector<std::int16_t> samples(text.size() / 4 * 2 + 2);
        const long n = decodeBase64Samples12(text, samples.data());
        ASSERT_EQ(n >= 0, ok) << text;
        if (!ok)
            continue;
        std::vector<std::int16_t> want;
        for (std::size_t i = 0; i + 3 <= bytes.size(); i += 3) {
            const auto b0 = static_cast<unsigned char>(bytes[i]),
                       b1 = static_cast<unsigned char>(bytes[i + 1]),
                       b2 = static_cast<unsigned char>(bytes[i + 2]);
            want.push_back(static_cast<std::int16_t>(b0 + 256 * (b1 & 15)));
            want.push_back(static_cast<std::int16_t>((b1 >> 4) + 16 * b2));
        }
        samples.resize(static_cast<std::size_t>(n));
        ASSERT_EQ(samples, want) << text;
    }
}
