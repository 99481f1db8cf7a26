#include "protocol/MessageCodec.h"
#include "support/RescanningFramer.h"

#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <string_view>

using namespace scope;

TEST(Codec, BuildersWriteCompactSortedMembers) {
    struct Row {
        std::string got, want;
    } rows[] = {
        {makeSet(ParamCode::RunState, 1), R"({"C":1,"M":6,"P":10})"},
        {makeSet(ParamCode::TriggerLevel, 0, 0), R"({"C":0,"M":6,"P":23,"S":0})"},
        {makeSet(ParamCode::TriggerLevel, -4000, 1), R"({"C":-4000,"M":6,"P":23,"S":1})"},
        {makeQuery(ParamCode::Identity), R"({"M":5,"P":26})"},
        {makeQuery(ParamCode::Calibration, 3), R"({"M":5,"P":36,"S":3})"},
        {makeBare(MessageClass::Heartbeat), R"({"M":253})"},
        {makeSet(ParamCode::RecordLength, 600, -1), R"({"C":600,"M":6,"P":31})"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(r.got, r.want);
    // The hand-written builders agree with the library's compact dump.
    Json j = {{"P", 23}, {"M", 6}, {"C", -2147483647 - 1}, {"S", 2}};
    EXPECT_EQ(makeSet(23, -2147483647 - 1, 2), dumpCompact(j));
}

TEST(Codec, TriggerSettingsAndTheirCodes) {
    // The "C" each setting is sent with; every code the instrument takes reads back as its setting.
    const struct {
        TriggerMode mode;
        int code;
        const char* message;
    } modes[] = {{TriggerMode::Auto, 0, R"({"C":0,"M":6,"P":21})"},
                 {TriggerMode::Normal, 1, R"({"C":1,"M":6,"P":21})"},
                 {TriggerMode::Single, 2, R"({"C":2,"M":6,"P":21})"}};
    for (const auto& r : modes) {
        EXPECT_EQ(codeOf(r.mode), r.code);
        EXPECT_EQ(triggerModeFromCode(r.code), r.mode) << r.code;
        EXPECT_EQ(makeSet(r.mode), r.message);
    }
    const struct {
        TriggerEdge edge;
        int code;
        const char* message;
    } edges[] = {{TriggerEdge::Rising, 0, R"({"C":0,"M":6,"P":22})"},
                 {TriggerEdge::Falling, 1, R"({"C":1,"M":6,"P":22})"},
                 {TriggerEdge::Both, 2, R"({"C":2,"M":6,"P":22})"}};
    for (const auto& r : edges) {
        EXPECT_EQ(codeOf(r.edge), r.code);
        EXPECT_EQ(triggerEdgeFromCode(r.code), r.edge) << r.code;
        EXPECT_EQ(makeSet(r.edge), r.message);
    }
    // Codes outside the instrument's set (a missing "C" reads as -1) stand for no setting.
    for (int code : {-1, 3, 21, -2147483647 - 1, 2147483647}) {
        EXPECT_FALSE(triggerModeFromCode(code).has_value()) << code;
        EXPECT_FALSE(triggerEdgeFromCode(code).has_value()) << code;
    }
}

TEST(Codec, DumpKeepsNonAsciiUnescaped) {
    Json j = {{"N", "示波器"}, {"M", 252}, {"I", 7}};
    EXPECT_EQ(dumpCompact(j), "{\"I\":7,\"M\":252,\"N\":\"示波器\"}");
}

TEST(Codec, IntOrAcceptsOnlyJsonIntegers) {
    struct Row {
        const char* text;
        int want;
    } rows[] = {
        {R"({"C":7})", 7},           {R"({"C":-3})", -3},
        {R"({"C":2.5})", -1},        {R"({"C":"7"})", -1},
        {R"({"C":true})", -1},       {R"({"C":null})", -1},
        {R"({"X":7})", -1},          {R"([7])", -1},
        {R"({"C":4294967295})", -1}, {R"({"C":18446744073709551615})", -1},
    };
    for (const auto& r : rows) {
        auto v = parseMessage(r.text);
        ASSERT_TRUE(v) << r.text;
        EXPECT_EQ(intOr(*v, "C", -1), r.want) << r.text;
    }
}

TEST(Codec, ParseMessageRejectsCommentsAndGarbage) {
    EXPECT_FALSE(parseMessage(R"({"M":4 /* c */})"));
    EXPECT_FALSE(parseMessage(R"({"M":4)"));
    EXPECT_FALSE(parseMessage(""));
    EXPECT_TRUE(parseMessage(R"({"M":4})"));
}

TEST(Codec, WideStringOfNeedsNonEmptyValidUtf8String) {
    struct Row {
        std::string text;
        std::string want;
    } rows[] = {
        {R"({"N":"示波器"})", "示波器"},
        {R"({"N":""})", ""},
        {R"({"N":5})", ""},
        {R"({"X":"a"})", ""},
    };
    for (const auto& r : rows) {
        auto v = parseMessage(r.text);
        ASSERT_TRUE(v) << r.text;
        EXPECT_EQ(wideStringOf(*v, "N"), r.want) << r.text;
    }
    // Invalid UTF-8 cannot come through the parser, but a value built in memory can hold it.
    EXPECT_EQ(wideStringOf(Json{{"N", std::string("a\xC3")}}, "N"), "");
    EXPECT_TRUE(isValidUtf8("示波器"));
    EXPECT_FALSE(isValidUtf8("\xC3"));
    EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));
    EXPECT_EQ(utf16Length("a示😀"), 4u);
}

TEST(Codec, ParseIdentityRules) {
    struct Row {
        const char* text;
        bool ok;
        DeviceIdentity want;
    } rows[] = {
        {R"({"A":1,"I":"5"})", false, {}},
        {R"({"A":1})", false, {}},
        {R"({"A":1.0,"I":5})", false, {}},
        {R"({"A":1,"I":5})", true, {1, 5, 0, false, -1}},
        {R"({"A":1,"I":5,"CHECKONLINE":2})", true, {1, 5, 0, true, -1}},
        {R"({"A":1,"I":5,"CHECKONLINE":true,"B":1020300,"CHAMOUNT":2})", true, {1, 5, 2, true, 1020300}},
        {R"({"A":6,"I":0,"CHECKONLINE":"1","B":"x","CHAMOUNT":2.0})", true, {6, 0, 0, false, -1}},
    };
    for (const auto& r : rows) {
        DeviceIdentity out{99, 99, 99, true, 99};
        EXPECT_EQ(parseIdentity(r.text, out), r.ok) << r.text;
        if (!r.ok) {
            EXPECT_EQ(out.board, 99) << "untouched on failure: " << r.text;
            continue;
        }
        EXPECT_EQ(out.board, r.want.board) << r.text;
        EXPECT_EQ(out.uniqueId, r.want.uniqueId) << r.text;
        EXPECT_EQ(out.channelCount, r.want.channelCount) << r.text;
        EXPECT_EQ(out.checkOnline, r.want.checkOnline) << r.text;
        EXPECT_EQ(out.version, r.want.version) << r.text;
    }
}

namespace {

std::vector<std::string> drain(FrameBuffer& fb) {
    std::vector<std::string> out;
    std::string m;
    while (fb.extractNext(m))
        out.push_back(m);
    return out;
}

} // namespace

TEST(Framing, CasesFromTheStream) {
    struct Row {
        std::string stream;
        std::vector<std::string> messages;
        std::string rest;
    } rows[] = {
        {"xy{\"N\":\"}\"}zw", {"{\"N\":\"}\"}"}, "zw"},
        {R"({"N":"a\"}"})", {R"({"N":"a\"}"})"}, ""},
        {R"({"a":{"b":1}}{"M":4})", {R"({"a":{"b":1}})", R"({"M":4})"}, ""},
        {R"({"M":4)", {}, R"({"M":4)"},
        // A truncated object followed by a complete one: the complete one is taken and the
        // truncated beginning goes with the discarded prefix.
        {R"({"D":"AB{"M":253})", {R"({"M":253})"}, ""},
        {"no braces at all", {}, "no braces at all"},
    };
    for (const auto& r : rows) {
        FrameBuffer fb;
        fb.append(r.stream.data(), r.stream.size());
        EXPECT_EQ(drain(fb), r.messages) << r.stream;
        EXPECT_EQ(std::string(fb.contents()), r.rest) << r.stream;
    }
}

TEST(Framing, CompleteObjectBeyondEightCandidatesStaysUntilMoreArrives) {
    // Nine unmatched "{" before a complete object: the ninth candidate is never tried.
    std::string s = std::string(9, '{') + R"({"M":4})";
    FrameBuffer fb;
    fb.append(s.data(), s.size());
    std::string m;
    // The first eight candidates all nest to the end; the object inside starts at the tenth "{".
    EXPECT_FALSE(fb.extractNext(m));
    EXPECT_EQ(fb.size(), s.size());
    // Seven unmatched ones: the complete object is the eighth candidate and is taken.
    std::string t = std::string(7, '{') + R"({"M":4})";
    FrameBuffer fb2;
    fb2.append(t.data(), t.size());
    ASSERT_TRUE(fb2.extractNext(m));
    EXPECT_EQ(m, R"({"M":4})");
    EXPECT_EQ(fb2.size(), 0u);
}

TEST(Framing, OverlongBufferIsTrimmed) {
    FrameBuffer fb;
    std::string big = "{\"D\":\"" + std::string(FrameBuffer::Limit, 'A');
    fb.append(big.data(), big.size()); // starts with "{" and never closes
    EXPECT_EQ(fb.size(), 0u);

    FrameBuffer fb2;
    std::string junk(FrameBuffer::Limit, 'x');
    junk += "{\"M\":4";
    fb2.append(junk.data(), junk.size()); // first "{" at k >= 1: the k bytes before it go
    EXPECT_EQ(std::string(fb2.contents()), "{\"M\":4");
    fb2.append("}", 1);
    EXPECT_EQ(drain(fb2), std::vector<std::string>{"{\"M\":4}"});

    fb2.append(nullptr, 5);
    fb2.append("x", 0);
    EXPECT_EQ(fb2.size(), 0u);
}

TEST(Framing, ChunkSizesDoNotChangeTheMessages) {
    std::mt19937 rng(1234);
    std::vector<std::string> sent;
    std::string stream;
    for (int i = 0; i < 300; ++i) {
        std::string m;
        switch (rng() % 4) {
        case 0:
            m = makeSet(static_cast<int>(rng() % 40), static_cast<int>(rng() % 2000) - 1000,
                        static_cast<int>(rng() % 3) - 1);
            break;
        case 1:
            m = R"({"N":"x\"}{y","M":252,"I":)" + std::to_string(rng() % 100) + "}";
            break;
        case 2: {
            std::string d(4 * (rng() % 50), 'A');
            m = R"({"D":")" + d + R"("})";
            break;
        }
        default:
            m = R"({"M":4,"P":26,"A":1,"I":2,"N":"示波器\\"})";
        }
        sent.push_back(m);
        stream += m;
        if (rng() % 5 == 0)
            stream += "\r\n ";
    }
    for (std::size_t chunk : {1u, 3u, 9u, 27u, 81u, 243u, 729u, 100000u}) {
        FrameBuffer fb;
        std::vector<std::string> got;
        for (std::size_t i = 0; i < stream.size(); i += chunk) {
            const std::size_t n = std::min(chunk, stream.size() - i);
            fb.append(stream.data() + i, n);
            auto part = drain(fb);
            got.insert(got.end(), part.begin(), part.end());
        }
        EXPECT_EQ(got, sent) << "chunk " << chunk;
    }
}

namespace {

// A stream of messages, broken ones, braces and quotes inside strings, escapes and stray bytes.
std::string mixedStream(std::mt19937& rng, std::size_t length) {
    static const char* const pieces[] = {
        R"({"M":4,"P":26})",
        R"({"D":"QUJDRA=="})",
        R"({"a":{"b":{"c":1}},"d":"}"})",
        R"({"N":"a\"}{\\"})",
        "{",
        "}",
        "\"",
        "\\",
        "\\\"",
        "x",
        "\r\n",
        R"({"D":")",
        "AAAA",
        R"("})",
        "{\"",
        "\"}",
    };
    std::string s;
    while (s.size() < length)
        s += pieces[rng() % std::size(pieces)];
    return s;
}

} // namespace

TEST(Framing, ResumedScansCutWhatAFullRescanCuts) {
    std::mt19937 rng(20261217);
    for (int round = 0; round < 400; ++round) {
        const std::string stream = mixedStream(rng, 200 + rng() % 1500);
        // Pieces of 1 ... 64 bytes, or all one size, and varying candidate counts per call.
        const std::size_t fixed = round % 4 == 0 ? 1 + rng() % 8 : 0;
        FrameBuffer fb;
        test::RescanningFramer reference;
        std::size_t at = 0;
        while (at < stream.size()) {
            const std::size_t n = std::min(fixed ? fixed : 1 + rng() % 64, stream.size() - at);
            fb.append(stream.data() + at, n);
            reference.append(std::string_view(stream).substr(at, n));
            at += n;
            for (;;) {
                const int candidates = round % 3 == 0 ? 8 : 1 + static_cast<int>(rng() % 9);
                std::string got;
                const bool taken = fb.extractNext(got, candidates);
                const auto want = reference.extract(candidates);
                ASSERT_EQ(taken, want.has_value()) << "round " << round << " at " << at;
                if (!taken)
                    break;
                ASSERT_EQ(got, *want) << "round " << round << " at " << at;
            }
            ASSERT_EQ(std::string(fb.contents()), reference.buffer) << "round " << round << " at " << at;
        }
    }
}

TEST(Framing, OpenScansAcrossPieceEdgesTrimmingAndClearing) {
    const std::string nearLimit = R"(xx{"D":")" + std::string(FrameBuffer::Limit - 20, 'A');
    const std::string overLimit = R"({"D":")" + std::string(FrameBuffer::Limit, 'A');
    const std::vector<std::vector<std::string>> scripts = {
        // An open message, then enough to trim the stray bytes before it; it is still cut whole.
        {nearLimit, R"("}{"M":)" + std::string(30, ' '), "4}"},
        // An open message longer than the limit is dropped; the next one is cut.
        {overLimit, "\"}", R"({"M":4})"},
        // A backslash at the end of a piece escapes the first byte of the next.
        {R"({"N":"a\)", R"("}")", R"("})"},
        // Nesting and strings split at every kind of place.
        {R"({"a":{)", R"("b":{}"})", R"(,"c":"{)", R"(}"})", "}{", R"("M":4})"},
        // Nine unmatched "{" before a message: out of reach however the bytes arrive.
        {"{{{{", "{{{{{", R"({"M":4})", "}"},
    };
    for (std::size_t k = 0; k < scripts.size(); ++k) {
        FrameBuffer fb;
        test::RescanningFramer reference;
        for (const auto& piece : scripts[k]) {
            fb.append(piece.data(), piece.size());
            reference.append(piece);
            std::string got;
            while (fb.extractNext(got)) {
                const auto want = reference.extract(8);
                ASSERT_TRUE(want.has_value()) << "script " << k;
                EXPECT_EQ(got, *want) << "script " << k;
            }
            EXPECT_FALSE(reference.extract(8).has_value()) << "script " << k;
            EXPECT_EQ(std::string(fb.contents()), reference.buffer) << "script " << k;
        }
    }

    // clear() forgets an open string: a quote after it opens a new one, not closes the old.
    FrameBuffer fb;
    std::string m;
    fb.append(R"({"N":"a)", 7);
    EXPECT_FALSE(fb.extractNext(m));
    fb.clear();
    fb.append(R"({"N":"}"})", 9);
    ASSERT_TRUE(fb.extractNext(m));
    EXPECT_EQ(m, R"({"N":"}"})");
}

TEST(Codec, RangeTableLookups) {
    EXPECT_EQ(millivoltsForRange(0), 10);
    EXPECT_EQ(millivoltsForRange(14), 500000);
    EXPECT_EQ(millivoltsForRange(15), 1000);
    EXPECT_EQ(millivoltsForRange(-1), 1000);
    EXPECT_EQ(rangeIndexForMillivolts(2000), 7);
    EXPECT_EQ(rangeIndexForMillivolts(3000), -1);
}
