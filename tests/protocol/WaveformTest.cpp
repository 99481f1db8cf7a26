#include "protocol/Base64.h"
#include "protocol/DeviceSession.h"
#include "support/TestLink.h"

#include <gtest/gtest.h>
#include <random>

using namespace scope;
using namespace std::chrono_literals;
using scope::test::TestLink;

namespace {

// A ready session with `shown` channels; the first `calibrated` of them have 50 mV/div, VAcc 100
// and zero code 0, so one raw code is one screen unit (value = -code).
struct Ready {
    std::shared_ptr<TestLink> link = std::make_shared<TestLink>();
    std::shared_ptr<DeviceSession> session = TestLink::makeSession(link);
    int dataCalls = 0;

    Ready(int shown, int calibrated) {
        session->setDataChanged([this](DeviceSession&) { ++dataCalls; });
        session->start();
        EXPECT_TRUE(link->waitForWrites(1, 2000ms));
        link->feed(R"({"A":1,"I":9,"CHAMOUNT":)" + std::to_string(shown) + "}");
        for (int i = 0; i < shown; ++i)
            link->feed(R"({"ChType":1,"M":4,"P":27,"S":)" + std::to_string(i) + "}");
        for (int i = 0; i < calibrated; ++i) {
            link->feed(R"({"M":4,"P":5,"VDIVV":50,"S":)" + std::to_string(i) + "}");
            link->feed(R"({"M":4,"P":36,"VAcc":100,"Zero":0,"S":)" + std::to_string(i) + "}");
        }
        dataCalls = 0;
    }
    // Committed frame of channel i as screen values (scale 1, zero 0: value = -code).
    std::vector<std::int16_t> frame(std::size_t i) { return session->channelsSnapshot().at(i).samples; }
};

std::string packSamples(const std::vector<int>& samples) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
        const int a = samples[i], b = samples[i + 1];
        bytes += static_cast<char>(a & 0xFF);
        bytes += static_cast<char>(((a >> 8) & 0x0F) | ((b & 0x0F) << 4));
        bytes += static_cast<char>((b >> 4) & 0xFF);
    }
    return encodeBase64(bytes.data(), bytes.size());
}

std::string dataMessage(const std::string& b64) {
    return R"({"D":")" + b64 + R"("})";
}

} // namespace

TEST(Waveform, UnpacksTwelveBitPairsIntoInterleavedChannels) {
    Ready r(2, 2);
    r.link->feed(dataMessage("ASNF")); // bytes 01 23 45: samples 0x301 and 0x452
    r.link->feed(dataMessage(""));
    EXPECT_EQ(r.frame(0).back(), -0x301);
    EXPECT_EQ(r.frame(1).back(), -0x452);
    const auto st = r.session->statistics();
    EXPECT_EQ(st.frames, 1);
    EXPECT_EQ(st.lastDataLength, 4);
    EXPECT_EQ(st.lastPoints, 2);
    EXPECT_EQ(r.dataCalls, 1);
}

TEST(Waveform, BadTextsAreCountedAndShortOnesIgnored) {
    Ready r(1, 1);
    struct Row {
        std::string data;
        int badFrames;
        int lastPoints;
    } rows[] = {
        {"ASM=", 0, 0},   // two bytes: no whole triple, no counter moves
        {"ASNFAS", 1, 0}, // six characters
        {"AS#=", 2, 0},
        {"ASNF", 2, 2},
    };
    for (const auto& row : rows) {
        r.link->feed(dataMessage(row.data));
        const auto st = r.session->statistics();
        EXPECT_EQ(st.badFrames, row.badFrames) << row.data;
        EXPECT_EQ(st.lastPoints, row.lastPoints) << row.data;
    }
    EXPECT_EQ(r.dataCalls, 0); // data messages never notify; only the end marker does
}

TEST(Waveform, EndMarkerCommitsOnlyCalibratedChannelsAndResetsAll) {
    Ready r(2, 1);
    r.link->feed(dataMessage(packSamples({10, 20, 30, 40})));
    r.link->feed(dataMessage(""));
    EXPECT_EQ(r.frame(0).back(), -30);
    EXPECT_EQ(r.frame(0)[598], -10);
    EXPECT_EQ(r.frame(1), std::vector<std::int16_t>(600, 0)); // no calibration: dropped
    EXPECT_EQ(r.session->statistics().frames, 1);
    EXPECT_EQ(r.dataCalls, 1);
    r.link->feed(dataMessage("")); // nothing accumulated: the frame stays
    EXPECT_EQ(r.frame(0).back(), -30);
}

TEST(Waveform, ThreeChannelsTakeEveryThirdSample) {
    Ready r(3, 3);
    r.link->feed(dataMessage(packSamples({0, 1, 2, 3, 4, 5, 6, 7})));
    r.link->feed(dataMessage(""));
    auto tail = [&](std::size_t ch, std::size_t n) {
        auto f = r.frame(ch);
        return std::vector<std::int16_t>(f.end() - static_cast<long>(n), f.end());
    };
    EXPECT_EQ(tail(0, 3), (std::vector<std::int16_t>{0, -3, -6}));
    EXPECT_EQ(tail(1, 3), (std::vector<std::int16_t>{-1, -4, -7}));
    EXPECT_EQ(tail(2, 2), (std::vector<std::int16_t>{-2, -5}));
}

TEST(Waveform, ReportWithStringDIsWaveformData) {
    Ready r(1, 1);
    r.link->feed(R"({"D":"ASNF","M":4,"P":5,"S":0,"VDIVV":2000})");
    EXPECT_EQ(r.session->rangeIndexOf(0), 2); // the range report was not applied
    EXPECT_EQ(r.session->statistics().lastPoints, 2);
}

TEST(Waveform, DataBeforeChannelsIsDroppedWithoutCounting) {
    auto link = std::make_shared<TestLink>();
    auto s = TestLink::makeSession(link);
    s->start();
    ASSERT_TRUE(link->waitForWrites(1, 2000ms));
    link->feed(R"({"A":1,"I":9,"CHAMOUNT":1})");
    link->feed(dataMessage("ASNF"));
    const auto st = s->statistics();
    EXPECT_EQ(st.badFrames, 0);
    EXPECT_EQ(st.lastPoints, 2);
    EXPECT_TRUE(s->channelsSnapshot().empty());
}

// The exact form {"D":"<base64>"} is decoded without the JSON parser. Feed the same messages
// once in that form and once with a space after the brace (general path only) and compare.
TEST(Waveform, FastPathAgreesWithTheGeneralPathOnRandomStreams) {
    std::mt19937 rng(20261216);
    // The base64 alphabet, then characters that break the text or the JSON around it.
    const std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=\\\"#{} \x01\xff";
    const std::size_t extra = alphabet.size() - 64;
    for (int round = 0; round < 40; ++round) {
        std::vector<std::string> fast, general;
        for (int i = 0; i < 200; ++i) {
            std::string payload;
            switch (rng() % 6) {
            case 0:
                payload = "";
                break;
            case 1: { // random bytes in base64 alphabet, any length
                const std::size_t n = rng() % 40;
                for (std::size_t k = 0; k < n; ++k)
                    payload += alphabet[rng() % 64];
                break;
            }
            case 2: { // random characters, malformed ones included
                const std::size_t n = rng() % 24;
                for (std::size_t k = 0; k < n; ++k)
                    payload += alphabet[rng() % alphabet.size()];
                break;
            }
            default: {
                std::vector<int> s(2 * (1 + rng() % 60));
                for (auto& v : s)
                    v = static_cast<int>(rng() % 4096);
                payload = packSamples(s);
                if (rng() % 8 == 0)
                    payload[rng() % payload.size()] = alphabet[64 + rng() % extra];
            }
            }
            fast.push_back(R"({"D":")" + payload + R"("})");
            general.push_back(R"({ "D":")" + payload + R"("})");
        }
        Ready a(2, 2), b(2, 2);
        for (std::size_t i = 0; i < fast.size(); ++i) {
            a.link->feed(fast[i]);
            b.link->feed(general[i]);
        }
        const auto sa = a.session->statistics(), sb = b.session->statistics();
        ASSERT_EQ(sa.frames, sb.frames) << round;
        ASSERT_EQ(sa.badFrames, sb.badFrames) << round;
        ASSERT_EQ(sa.lastPoints, sb.lastPoints) << round;
        ASSERT_EQ(sa.lastDataLength, sb.lastDataLength) << round;
        ASSERT_EQ(a.dataCalls, b.dataCalls) << round;
        for (std::size_t ch = 0; ch < 2; ++ch)
            ASSERT_EQ(a.frame(ch), b.frame(ch)) << round;
        // What is left in the receive buffer behaves the same too.
        a.link->feed(dataMessage(""));
        b.link->feed(dataMessage(""));
        ASSERT_EQ(a.frame(0), b.frame(0)) << round;
    }
}
