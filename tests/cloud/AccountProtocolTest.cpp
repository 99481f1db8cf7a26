/*
 * Table-driven gtest cases pin down the account protocol's wire rules. They cover how a password
 * string becomes the number sent as "PASSWD", which members each request kind writes into its JSON
 * object, and how a datagram is recognised as the reply to a given kind and then read into an
 * AccountResult. Further tables cover the shape of the local minute text, how the recharge status
 * text is parsed and how its codes map to outcomes. The last case checks that SecretText and
 * wipeString leave no password bytes behind. Each row streams its input on failure, so a failing
 * row identifies itself.
 */
#include "cloud/AccountProtocol.h"

#include <climits>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace scope {
namespace {

using Json = nlohmann::json;

// Only a string made entirely of ASCII decimal digits whose value fits in int converts, and
// leading zeros are allowed ("0000000042" gives 42). Anything else gives 0: one above INT_MAX,
// eleven digits, a letter, a space, a sign or empty text. So 0 is both the value of "0" and the
// failure result.
TEST(AccountProtocol, PasswordNumberRule) {
    struct Case {
        const char* password;
        int expected;
    } cases[] = {
        {"123456", 123456},
        {"0", 0},
        {"0000000042", 42},
        {"2147483647", 2147483647},
        {"2147483648", 0},
        {"9999999999", 0},
        {"12345678901", 0},
        {"12a456", 0},
        {"", 0},
        {" 123", 0},
        {"-12", 0},
        {"１２３", 0}, // full-width digits are not decimal digits
    };
    for (const auto& c : cases)
        EXPECT_EQ(passwordNumber(c.password), c.expected) << c.password;
}

// One command has every field set, and only its kind changes per row. Every kind sends "I":0, its
// own "M" code, the numeric "PASSWD", "TEL" and "TK". Recharge adds "AMT", "CH", "PT" and "TNO",
// and purchase adds "DEV" and "PLAN". Keys come out alphabetically, which is nlohmann::json's
// default ordering for objects.
TEST(AccountProtocol, RequestMembersPerKind) {
    AccountCommand command;
    command.account = "13800000000";
    // The password reaches the request as the JSON number 654321, not as text, through the
    // passwordNumber rule.
    command.password = SecretText("654321");
    command.amount = 5000;
    command.channel = 2;
    command.transactionNumber = "TX9";
    command.deviceId = 7;
    command.plan = 3;
    const std::string token = "0123456789abcdef0123456789abcdef";

    struct Case {
        AccountRequest kind;
        const char* expected;
    } cases[] = {
        {AccountRequest::Login,
         R"({"I":0,"M":12,"PASSWD":654321,"TEL":"13800000000","TK":"0123456789abcdef0123456789abcdef"})"},
        {AccountRequest::Recharge,
         R"({"AMT":5000,"CH":2,"I":0,"M":15,"PASSWD":654321,"PT":"2026-12-16 21:05","TEL":"13800000000","TK":"0123456789abcdef0123456789abcdef","TNO":"TX9"})"},
        {AccountRequest::RechargeStatus,
         R"({"I":0,"M":16,"PASSWD":654321,"TEL":"13800000000","TK":"0123456789abcdef0123456789abcdef"})"},
        {AccountRequest::Purchase,
         R"({"DEV":7,"I":0,"M":17,"PASSWD":654321,"PLAN":3,"TEL":"13800000000","TK":"0123456789abcdef0123456789abcdef"})"},
    };
    for (const auto& c : cases) {
        command.kind = c.kind;
        // The time text is passed in so the output is fixed; only the recharge request puts it in
        // the object, as "PT".
        EXPECT_EQ(buildAccountRequest(command, token, "2026-12-16 21:05"), c.expected);
    }
}

// The value depends on the clock, so only the shape is checked: 16 characters, "-" at 4 and 7, a
// space at 10, ":" at 13, and digits elsewhere.
TEST(AccountProtocol, LocalMinuteTextShape) {
    const std::string t = localMinuteText();
    ASSERT_EQ(t.size(), 16u) << t;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (i == 4 || i == 7)
            EXPECT_EQ(t[i], '-');
        else if (i == 10)
            EXPECT_EQ(t[i], ' ');
        else if (i == 13)
            EXPECT_EQ(t[i], ':');
        else
            EXPECT_TRUE(t[i] >= '0' && t[i] <= '9') << t;
    }
}

// A datagram matches only if the whole text parses as one JSON object whose numeric "M" is 247 and
// whose "P" is the number for the kind: 39 login, 43 recharge, 44 status, 45 purchase. Text
// values, missing keys, arrays, truncated or empty input and trailing text all fail.
TEST(AccountProtocol, ReplyMatching) {
    struct Case {
        AccountRequest kind;
        std::string datagram;
        bool matches;
    } cases[] = {
        {AccountRequest::Login, R"({"M":247,"P":39})", true},
        {AccountRequest::Login, R"({"M":247.0,"P":39})", true}, // "M" counts as any number
        {AccountRequest::Login, R"({"M":247,"P":43})", false},  // a recharge reply
        {AccountRequest::Recharge, R"({"M":247,"P":43})", true},
        {AccountRequest::RechargeStatus, R"({"M":247,"P":44})", true},
        {AccountRequest::Purchase, R"({"M":247,"P":45})", true},
        {AccountRequest::Purchase, R"({"M":247,"P":39})", false},
        {AccountRequest::Login, R"({"M":"247","P":39})", false},
        {AccountRequest::Login, R"({"M":246,"P":39})", false},
        {AccountRequest::Login, R"({"M":247})", false},
        {AccountRequest::Login, R"({"P":39})", false},
        {AccountRequest::Login, R"([{"M":247,"P":39}])", false},
        {AccountRequest::Login, R"({"M":247,"P":39)", false},
        {AccountRequest::Login, "", false},
        {AccountRequest::Login, R"({"M":247,"P":39} trailing)", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matchAccountReply(c.kind, c.datagram).has_value(), c.matches) << c.datagram;

    // The size limit: 4095 bytes still count, 4096 do not.
    const std::string head = R"({"M":247,"P":39,"X":")";
    // The filler is MaxAccountReply minus the head and the two closing characters, so the datagram
    // is exactly at the limit and is still valid JSON.
    std::string atLimit = head + std::string(MaxAccountReply - head.size() - 2, 'a') + "\"}";
    ASSERT_EQ(atLimit.size(), MaxAccountReply);
    EXPECT_TRUE(matchAccountReply(AccountRequest::Login, atLimit));
    // Inserting one more 'a' inside the string value keeps the JSON valid, so the rejection that
    // follows comes from the size alone.
    atLimit.insert(head.size(), "a");
    EXPECT_FALSE(matchAccountReply(AccountRequest::Login, atLimit));
}

// "R":"PT" marks a throttle for any kind and takes precedence over "C". The retry time comes from
// a numeric "RT", truncated (3.9 gives 3) and raised to at least 1 (0 and -4 give 1). When "RT" is
// absent or text, the retry time is 5.
TEST(AccountProtocol, ThrottleReplies) {
    struct Case {
        AccountRequest kind;
        const char* reply;
        int retry;
    } cases[] = {
        {AccountRequest::Login, R"({"M":247,"P":39,"R":"PT","RT":12})", 12},
        {AccountRequest::Login, R"({"M":247,"P":39,"R":"PT","RT":0})", 1},
        {AccountRequest::Login, R"({"M":247,"P":39,"R":"PT","RT":-4})", 1},
        {AccountRequest::Login, R"({"M":247,"P":39,"R":"PT"})", 5},
        {AccountRequest::Login, R"({"M":247,"P":39,"R":"PT","RT":"9"})", 5}, // text counts as absent
        {AccountRequest::Login, R"({"C":"[]","M":247,"P":39,"R":"PT","RT":3.9})", 3},
        {AccountRequest::Purchase, R"({"C":1,"M":247,"P":45,"R":"PT","RT":30})", 30},
    };
    for (const auto& c : cases) {
        AccountResult r;
        ASSERT_TRUE(readAccountReply(c.kind, c.reply, r)) << c.reply;
        EXPECT_EQ(r.status, AccountStatus::Throttled) << c.reply;
        EXPECT_EQ(r.retrySeconds, c.retry) << c.reply;
        EXPECT_EQ(r.kind, c.kind);
    }
    // "R" other than "PT" is no throttle.
    AccountResult r;
    // With any other "R" the reply is read normally, so a login with an empty device list is Ok.
    ASSERT_TRUE(readAccountReply(AccountRequest::Login, R"({"C":"[]","M":247,"P":39,"R":"OK"})", r));
    EXPECT_EQ(r.status, AccountStatus::Ok);
}

// "C" must be a JSON string, otherwise the login is Rejected, even when "BAL" is present. Its
// content is parsed as an array: deviceCount is the array length, and deviceIds keep only objects
// whose numeric "I" is above 0, truncated. In the third row 5 entries give count 5 but ids {3, 9}.
// Text that is not an array gives count 0 and is still Ok. Balance comes from a numeric "BAL",
// otherwise -1.
TEST(AccountProtocol, LoginReplies) {
    struct Case {
        const char* reply;
        AccountStatus status;
        int count;
        std::vector<int> ids;
        int balance;
    } cases[] = {
        {R"({"BAL":1234,"C":"[]","M":247,"P":39})", AccountStatus::Ok, 0, {}, 1234},
        {R"({"BAL":50,"C":"[{\"I\":7},{\"I\":0}]","M":247,"P":39})", AccountStatus::Ok, 2, {7}, 50},
        {R"({"C":"[{\"I\":3},{\"X\":1},{\"I\":-2},5,{\"I\":9.7}]","M":247,"P":39})",
         AccountStatus::Ok,
         5,
         {3, 9},
         -1},
        {R"({"BAL":"12","C":"[{\"I\":4}]","M":247,"P":39})", AccountStatus::Ok, 1, {4}, -1},
        {R"({"C":"not json","M":247,"P":39})", AccountStatus::Ok, 0, {}, -1},
        {R"({"C":"{\"I\":4}","M":247,"P":39})", AccountStatus::Ok, 0, {}, -1}, // not an array
        {R"({"BAL":100,"M":247,"P":39})", AccountStatus::Rejected, 0, {}, -1},
        {R"({"C":[{"I":4}],"M":247,"P":39})", AccountStatus::Rejected, 0, {}, -1}, // "C" not a text
        {R"({"C":5,"M":247,"P":39})", AccountStatus::Rejected, 0, {}, -1},
    };
    for (const auto& c : cases) {
        AccountResult r;
        ASSERT_TRUE(readAccountReply(AccountRequest::Login, c.reply, r)) << c.reply;
        EXPECT_EQ(r.status, c.status) << c.reply;
        EXPECT_EQ(r.deviceCount, c.count) << c.reply;
        EXPECT_EQ(r.deviceIds, c.ids) << c.reply;
        EXPECT_EQ(r.balance, c.balance) << c.reply;
        EXPECT_FALSE(r.unreached);
    }
}

// For recharge and purchase, a numeric "C" becomes valueNumber, truncated (1.8 gives 1) and capped
// at INT_MAX (1e30); a missing or boolean "C" gives -1. A status reply keeps "C" verbatim in
// valueText and leaves valueNumber at -1.
TEST(AccountProtocol, OtherReplies) {
    struct Case {
        AccountRequest kind;
        const char* reply;
        int number;
        const char* text;
    } cases[] = {
        {AccountRequest::Recharge, R"({"C":1,"M":247,"P":43})", 1, ""},
        {AccountRequest::Recharge, R"({"C":2,"M":247,"P":43})", 2, ""},
        {AccountRequest::Purchase, R"({"C":1.8,"M":247,"P":45})", 1, ""},
        {AccountRequest::Purchase, R"({"M":247,"P":45})", -1, ""},
        {AccountRequest::Purchase, R"({"C":true,"M":247,"P":45})", -1, ""},
        {AccountRequest::Purchase, R"({"C":1e30,"M":247,"P":45})", 2147483647, ""},
        {AccountRequest::RechargeStatus, R"({"C":"{\"AMT\":1000}","M":247,"P":44})", -1, R"({"AMT":1000})"},
        {AccountRequest::RechargeStatus, R"({"C":"","M":247,"P":44})", -1, ""},
    };
    for (const auto& c : cases) {
        AccountResult r;
        ASSERT_TRUE(readAccountReply(c.kind, c.reply, r)) << c.reply;
        EXPECT_EQ(r.status, AccountStatus::Ok) << c.reply;
        EXPECT_EQ(r.valueNumber, c.number) << c.reply;
        EXPECT_EQ(r.valueText, c.text) << c.reply;
    }
}

// Any JSON object gives present=true, with "AMT" and "ST" defaulting to 0. The time is a non-empty
// string "CT", else a string "PT", else empty; a numeric "CT" falls back to "PT". Non-objects,
// empty text and broken JSON give a default LatestRecharge.
TEST(AccountProtocol, RechargeStatusText) {
    struct Case {
        const char* text;
        LatestRecharge expected;
    } cases[] = {
        {R"({"AMT":5000,"CT":"2026-12-01 10:00","PT":"2026-11-30 09:00","ST":1})",
         {true, 5000, 1, "2026-12-01 10:00"}},
        {R"({"AMT":5000,"CT":"","PT":"2026-11-30 09:00","ST":0})", {true, 5000, 0, "2026-11-30 09:00"}},
        {R"({"CT":7,"PT":"p"})", {true, 0, 0, "p"}},
        {R"({"CT":"","PT":3})", {true, 0, 0, ""}},
        {R"({})", {true, 0, 0, ""}},
        {R"([1,2])", {}},
        {"", {}},
        {"{broken", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readRechargeStatus(c.text), c.expected) << c.text;
}

TEST(AccountProtocol, RechargeOutcomeOfEveryCode) {
    // Codes the server documents, then codes it does not: those read as still waiting.
    const std::pair<int, RechargeOutcome> rows[] = {
        {1, RechargeOutcome::Credited}, {2, RechargeOutcome::Refused},       {3, RechargeOutcome::Expired},
        {0, RechargeOutcome::Waiting},  {4, RechargeOutcome::Waiting},       {-1, RechargeOutcome::Waiting},
        {99, RechargeOutcome::Waiting}, {INT_MIN, RechargeOutcome::Waiting},
    };
    // Only codes 1, 2 and 3 have their own outcome; every other code, down to INT_MIN, maps to
    // Waiting.
    for (const auto& [code, outcome] : rows) {
        EXPECT_EQ(rechargeOutcomeOf(code), outcome) << code;
        // LatestRecharge::outcome() must agree with rechargeOutcomeOf on its code member, the
        // third in the aggregate order used here.
        EXPECT_EQ((LatestRecharge{true, 100, code, ""}).outcome(), outcome) << code;
    }
}

// Moving leaves the source empty. Copy assignment gives an equal copy, and clearing one copy
// leaves the other intact.
TEST(SecretText, WipesOnMoveAndClear) {
    SecretText a("123456");
    SecretText b(std::move(a));
    EXPECT_TRUE(a.empty()); // NOLINT(bugprone-use-after-move): moved-from is defined as empty
    EXPECT_EQ(b.reveal(), "123456");
    SecretText c;
    c = b;
    EXPECT_EQ(c, b);
    b.clear();
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(c.reveal(), "123456");

    // The text is longer than the small-string buffer, so data() points to separate storage that
    // stays valid after the clear.
    std::string buffer = "98765432109876543210"; // heap-allocated
    const char* data = buffer.data();
    const std::size_t length = buffer.size();
    wipeString(buffer);
    EXPECT_TRUE(buffer.empty());
    // The pointer check shows wipeString zeroes the bytes in place and empties the string without
    // reallocating, which is what lets the loop read the old bytes.
    EXPECT_EQ(buffer.data(), data); // same buffer, now all zero bytes
    for (std::size_t i = 0; i < length; ++i)
        EXPECT_EQ(data[i], '\0');
}

} // namespace
} // namespace scope
