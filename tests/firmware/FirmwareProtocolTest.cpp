/*
 * Pins the pure helpers of the firmware protocol with table-driven cases: version formatting,
 * parsing of the endpoint override file, ordering of endpoint candidates, request encoding, number
 * extraction, list paging through ListAccumulator, block acceptance and MD5. No socket or thread
 * is involved. Each test feeds JSON or text straight in and checks the returned value, so a change
 * to any of these rules fails here first.
 */
#include "firmware/FirmwareProtocol.h"

#include "protocol/Base64.h"

#include <gtest/gtest.h>

namespace scope {
namespace {

using fwproto::ListAccumulator;

TEST(VersionText, FollowsTheDisplayRule) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {1020305, "1.2.3.5"}, {1020300, "1.2.3"},        {1020301, "1.2.3"}, {1020302, "1.2.3.2"},
        {0, "0.0.0"},         {12345678, "12.34.56.78"}, {-1, ""},           {2147483647, "2147.48.36.47"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(versionText(c.code), c.text) << c.code;
}

TEST(OverrideFile, KeepsOnlyWellFormedEndpointLinesInOrder) {
    // Lines are trimmed of spaces, tabs and CR. A line is kept only with a non-empty host, a colon
    // and an all-digit port in 1..65535, so "c:", port 0, 65536, 123456, "12a", "+5", blank lines
    // and "k" are dropped. ":90\r" runs straight into "d:0", and both are rejected whether or not
    // a lone CR ends a line. Duplicates are not merged.
    const std::string file = "a:80\n  b:81 \t\r\nc:\n:90\r"
                             "d:0\ne:65536\nf:123456\ng:12a\nh:+5\n\n\t i:65535\nj:1\nj:1\nk\n";
    EXPECT_EQ(fwproto::parseOverrideEndpoints(file),
              (std::vector<std::string>{"a:80", "b:81", "i:65535", "j:1", "j:1"}));
}

TEST(OverrideFile, OnlyTheFirst2047BytesCount) {
    // 2040 newlines fill bytes 0..2039, so bytes 2040..2046 hold "abc:123". The cut after byte
    // 2047 leaves a valid port 123 rather than 12345.
    std::string file(2040, '\n');
    file += "abc:12345\nlate:1\n"; // cut after "abc:123" at byte 2047; "late" lies beyond
    EXPECT_EQ(fwproto::parseOverrideEndpoints(file), (std::vector<std::string>{"abc:123"}));
}

TEST(EndpointCandidates, DefaultsFollowOverridesWithoutDuplicatesAndLastGoodLeads) {
    const std::vector<std::string> defaults{"10.0.0.2:1259", "fw.example.invalid:1259"};
    // Overrides are kept as given, duplicates included. A default is appended only if it is not
    // already in the list, so "fw.example.invalid:1259" appears once.
    EXPECT_EQ(fwproto::endpointCandidates({"x:1", "fw.example.invalid:1259", "x:1"}, defaults, ""),
              (std::vector<std::string>{"x:1", "fw.example.invalid:1259", "x:1", "10.0.0.2:1259"}));
    // A last-good endpoint that is among the candidates moves to the front and is not repeated
    // later. One that is not a candidate ("gone:9") is ignored.
    EXPECT_EQ(fwproto::endpointCandidates({"x:1", "y:2"}, defaults, "10.0.0.2:1259"),
              (std::vector<std::string>{"10.0.0.2:1259", "x:1", "y:2", "fw.example.invalid:1259"}));
    EXPECT_EQ(fwproto::endpointCandidates({"x:1"}, defaults, "gone:9"),
              (std::vector<std::string>{"x:1", "10.0.0.2:1259", "fw.example.invalid:1259"}));
}

TEST(Requests, AreCompactWithMembersInNameOrder) {
    // Members are written with no spaces and in sorted key order. "M" is 32 for a list request and
    // 33 for a block request, and a block request asks for "L" 900 bytes at offset "O".
    EXPECT_EQ(fwproto::makeListRequest(3, 4, "k"), R"({"A":3,"K":"k","M":32,"O":4})");
    EXPECT_EQ(fwproto::makeBlockRequest("fw-1", 1800, "k"),
              R"({"F":"fw-1","K":"k","L":900,"M":33,"O":1800})");
}

TEST(NumberMember, TruncatesFloatsAndRejectsOtherTypesAndOverflow) {
    const auto j =
        Json::parse(R"({"a":5,"b":5.9,"c":-5.9,"d":"5","e":true,"f":1e20,"g":4294967301,"h":null})");
    EXPECT_EQ(fwproto::numberMember(j, "a"), 5);
    EXPECT_EQ(fwproto::numberMember(j, "b"), 5);
    EXPECT_EQ(fwproto::numberMember(j, "c"), -5);
    for (const char* absent : {"d", "e", "f", "g", "h", "zz"})
        EXPECT_FALSE(fwproto::numberMember(j, absent).has_value()) << absent;
}

// addPage takes the reply and the offset that was requested. "E" 2 (integer or 2.0) gives None and
// "E" 5 fails; a text "E" is ignored. A page needs an "F" array, and without "T" it is the whole
// list. Progress is offset plus element count against "T": O 2 + 3 elements = 5 = T completes,
// while an empty page at O 0 below T cannot advance and fails.
TEST(ListAccumulator, PageOutcomes) {
    const struct {
        const char* reply;
        ListAccumulator::Step step;
        std::size_t kept;
    } cases[] = {
        {R"({"E":2})", ListAccumulator::Step::None, 0},
        {R"({"E":2.0})", ListAccumulator::Step::None, 0},
        {R"({"E":5,"F":[],"T":0})", ListAccumulator::Step::Failed, 0},
        {R"({"O":0,"T":3})", ListAccumulator::Step::Failed, 0},
        {R"({"F":{"N":"a"},"T":3})", ListAccumulator::Step::Failed, 0},
        {R"({"E":"2","F":[{"N":"a","B":1}]})", ListAccumulator::Step::Complete, 1}, // text "E" is absent
        {R"({"F":[{"N":"a","B":1}]})", ListAccumulator::Step::Complete, 1},         // no "T": one page
        {R"({"F":[{"N":"a","B":1}],"T":5})", ListAccumulator::Step::NextPage, 1},
        {R"({"F":[],"O":0,"T":5})", ListAccumulator::Step::Failed, 0},
        {R"({"F":[],"O":5,"T":5})", ListAccumulator::Step::Complete, 0},
        {R"({"F":[1,2,3],"O":2,"T":5})", ListAccumulator::Step::Complete, 0}, // counted, not kept
    };
    for (const auto& c : cases) {
        ListAccumulator list;
        EXPECT_EQ(list.addPage(Json::parse(c.reply), 0), c.step) << c.reply;
        EXPECT_EQ(list.entries().size(), c.kept) << c.reply;
    }
}

TEST(ListAccumulator, DropsEntriesWithoutNameOrVersionAndKeepsThoseWithoutSizeOrMd5) {
    // Each element needs a non-empty string "N" and a numeric "B" of at least zero. "S" and "MD5"
    // default to 0 and empty, and "B" 3000000.9 is truncated. All eight elements count toward the
    // offset, so O 0 + 8 reaches T 8 with only two kept.
    ListAccumulator list;
    const auto page = Json::parse(R"({"F":[
        {"B":1000000,"S":10,"MD5":"x"},
        {"N":"","B":1000000},
        {"N":"neg","B":-1},
        {"N":"nob"},
        {"N":"textb","B":"1000000"},
        {"N":"bare","B":2000000},
        {"N":"full","B":3000000.9,"S":1234,"MD5":"ABC"},
        {"N":7,"B":1}
    ],"O":0,"T":8})");
    ASSERT_EQ(list.addPage(page, 0), ListAccumulator::Step::Complete);
    ASSERT_EQ(list.entries().size(), 2U);
    EXPECT_EQ(list.entries()[0].name, "bare");
    EXPECT_EQ(list.entries()[0].size, 0);
    EXPECT_EQ(list.entries()[0].md5, "");
    EXPECT_EQ(list.entries()[1].name, "full");
    EXPECT_EQ(list.entries()[1].version, 3000000);
    EXPECT_EQ(list.entries()[1].size, 1234);
    EXPECT_EQ(list.entries()[1].md5, "ABC");
}

TEST(ListAccumulator, KeepsAtMost256EntriesButCountsEveryElement) {
    ListAccumulator list;
    Json items = Json::array();
    // 300 elements at offset 0 advance the offset to 300, below the total of 600, so another page
    // is wanted. Only the first 256 are stored, ending with "fw255".
    for (int i = 0; i < 300; ++i)
        items.push_back({{"N", "fw" + std::to_string(i)}, {"B", i}});
    EXPECT_EQ(list.addPage({{"F", items}, {"O", 0}, {"T", 600}}, 0), ListAccumulator::Step::NextPage);
    EXPECT_EQ(list.nextOffset(), 300);
    EXPECT_EQ(list.entries().size(), 256U);
    EXPECT_EQ(list.entries().back().name, "fw255");
}

TEST(ListAccumulator, NextOffsetUsesTheRequestedOffsetWhenThePageHasNone) {
    ListAccumulator list;
    // The reply has no "O", so the requested offset 4 is used: 4 + 2 elements gives 6, below T 9.
    EXPECT_EQ(list.addPage(Json::parse(R"({"F":[{"N":"a","B":1},{"N":"b","B":1}],"T":9})"), 4),
              ListAccumulator::Step::NextPage);
    EXPECT_EQ(list.nextOffset(), 6);
}

TEST(AcceptBlock, ChecksEveryMemberAgainstTheEntry) {
    // good is the base64 of the 3 bytes 1, 2, 3, which fit in the 5 bytes that remain from offset
    // 0.
    FirmwareEntry entry{"fw", 1, 5, "0123456789abcdef0123456789abcdef"};
    const std::string good = encodeBase64("\x01\x02\x03", 3);
    const std::string md5Upper = "0123456789ABCDEF0123456789ABCDEF";
    // A block is appended only when all of these hold. "O" must equal the requested offset. "S"
    // must equal the entry size, where floats truncate so 5.2 passes but text does not. "MD5" must
    // match ignoring case. "D" must be non-empty, correctly padded base64 no longer than size
    // minus offset. An "E" member, even 0, gives ServerError.
    const struct {
        Json reply;
        fwproto::BlockStep step;
    } cases[] = {
        {{{"O", 0}, {"S", 5}, {"MD5", entry.md5}, {"D", good}}, fwproto::BlockStep::Appended},
        {{{"O", 0.0}, {"S", 5.2}, {"MD5", md5Upper}, {"D", good}}, fwproto::BlockStep::Appended},
        {{{"O", 3}, {"S", 5}, {"MD5", entry.md5}, {"D", good}}, fwproto::BlockStep::Inconsistent},
        {{{"S", 5}, {"MD5", entry.md5}, {"D", good}}, fwproto::BlockStep::Inconsistent},
        {{{"O", 0}, {"MD5", entry.md5}, {"D", good}}, fwproto::BlockStep::Inconsistent},
        {{{"O", 0}, {"S", 6}, {"MD5", entry.md5}, {"D", good}}, fwproto::BlockStep::Inconsistent},
        {{{"O", 0}, {"S", "5"}, {"MD5", entry.md5}, {"D", good}}, fwproto::BlockStep::Inconsistent},
        {{{"O", 0}, {"S", 5}, {"MD5", "0123456789abcdef0123456789abcdee"}, {"D", good}},
         fwproto::BlockStep::Inconsistent},
        {{{"O", 0}, {"S", 5}, {"D", good}}, fwproto::BlockStep::Inconsistent},
        {{{"O", 0}, {"S", 5}, {"MD5", entry.md5}, {"D", ""}}, fwproto::BlockStep::Inconsistent},
        {{{"O", 0}, {"S", 5}, {"MD5", entry.md5}, {"D", "AQI"}}, fwproto::BlockStep::Inconsistent},
        {{{"O", 0}, {"S", 5}, {"MD5", entry.md5}, {"D", "A=AA"}}, fwproto::BlockStep::Inconsistent},
        {{{"O", 0}, {"S", 5}, {"MD5", entry.md5}, {"D", encodeBase64("123456", 6)}},
         fwproto::BlockStep::Inconsistent}, // more bytes than remain: never truncated
        {{{"E", 0}, {"O", 0}, {"S", 5}, {"MD5", entry.md5}, {"D", good}}, fwproto::BlockStep::ServerError},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> image{9};
        // error starts at 99, so the ServerError case shows that "E" is copied out.
        int error = 99;
        // The block goes after what is already held; offset 0 of the entry is what was asked for.
        const auto step = fwproto::acceptBlock(c.reply, entry, 0, image, error);
        EXPECT_EQ(step, c.step) << c.reply.dump();
        if (step == fwproto::BlockStep::Appended) {
            EXPECT_EQ(image, (std::vector<std::uint8_t>{9, 1, 2, 3}));
        } else {
            // A rejected reply must leave the bytes already held untouched.
            EXPECT_EQ(image, (std::vector<std::uint8_t>{9})) << "nothing appended: " << c.reply.dump();
        }
        if (step == fwproto::BlockStep::ServerError) {
            EXPECT_EQ(error, 0);
        }
    }
}

TEST(AcceptBlock, TheLastBlockMayHoldExactlyWhatRemains) {
    // 900 bytes are held of an entry of 903, so 3 bytes remain and a 3-byte block is accepted,
    // ending the image at exactly its size.
    FirmwareEntry entry{"fw", 1, 903, "0123456789abcdef0123456789abcdef"};
    std::vector<std::uint8_t> image(900, 7);
    int error = 0;
    const Json reply{{"O", 900}, {"S", 903}, {"MD5", entry.md5}, {"D", encodeBase64("abc", 3)}};
    EXPECT_EQ(fwproto::acceptBlock(reply, entry, 900, image, error), fwproto::BlockStep::Appended);
    EXPECT_EQ(image.size(), 903U);
}

TEST(Md5, MatchesKnownDigests) {
    // These are the standard MD5 digests of the empty input and "abc". md5Hex gives lowercase hex
    // and accepts a null pointer with length 0.
    EXPECT_EQ(fwproto::md5Hex(nullptr, 0), "d41d8cd98f00b204e9800998ecf8427e");
    const std::string abc = "abc";
    EXPECT_EQ(fwproto::md5Hex(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()),
              "9098b617171e5464c43a69093fed6963");
    // sameMd5 ignores case but not length, so a 31-character digest never matches.
    EXPECT_TRUE(fwproto::sameMd5("900150983CD24FB0D6963F7D28E17F72", "9098b617171e5464c43a69093fed6963"));
    EXPECT_FALSE(fwproto::sameMd5("900150983cd24fb0d6963f7d28e17f7", "9098b617171e5464c43a69093fed6963"));
}

} // namespace
} // namespace scope
