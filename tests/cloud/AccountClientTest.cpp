// AccountClient against simulated account servers over real UDP on loopback.

#include "AccountFixture.h"
#include "platform/UdpSocket.h"
#include "protocol/MessageCodec.h"

#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace scope::test {
namespace {

using namespace std::chrono_literals;
using sim::AccountServer;

// Gathers the member names of a JSON object into a sorted set, so a test can compare which members
// a request carried without depending on their order or their values.
std::set<std::string> memberNames(const Json& object) {
    std::set<std::string> names;
    for (auto it = object.begin(); it != object.end(); ++it)
        names.insert(it.key());
    return names;
}

// Counts the received requests whose "M" member equals m. A request without "M" reads as -1
// through intOr, so it never matches a code such as 16.
std::size_t requestsWithM(const AccountServer& server, int m) {
    std::size_t n = 0;
    for (const auto& r : server.received())
        n += intOr(r.request, "M", -1) == m ? 1 : 0;
    return n;
}

// The password number 123456 and Tel match the account that startServer seeds: devices {7, 0, 12}
// and balance 5000. Fast shortens every wait in the same proportions as the real timing.
const SecretText Password("123456");
const AccountClient::Timing Fast = fastAccountTiming();
const std::string Tel = "13800000000";

// Runs the four request kinds one after another on one client. Each nextResult waits for the nth
// announcement before the next request is made, so the server receives them in call order.
TEST(AccountClient, EveryKindCarriesItsMembersAndGetsItsAnswer) {
    auto server = startServer();
    AccountClient client(accountSettings({server->endpoint()}), Fast);
    Announcements seen;
    client.start(seen.notify());

    client.requestLogin(Tel, Password);
    auto login = nextResult(client, seen, 1);
    EXPECT_EQ(login.kind, AccountRequest::Login);
    EXPECT_EQ(login.status, AccountStatus::Ok);
    // The seeded device list {7, 0, 12} counts as 3, but the id list drops the 0 entry and keeps
    // {7, 12}.
    EXPECT_EQ(login.deviceCount, 3);
    EXPECT_EQ(login.deviceIds, (std::vector<int>{7, 12}));
    EXPECT_EQ(login.balance, 5000);

    client.requestRecharge(Tel, Password, 2000, 2, "TX-1");
    auto recharge = nextResult(client, seen, 2);
    EXPECT_EQ(recharge.kind, AccountRequest::Recharge);
    EXPECT_EQ(recharge.status, AccountStatus::Ok);
    // A successful recharge reports 1 in valueNumber; the recharge status asked next then shows
    // this 2000 as the latest recharge.
    EXPECT_EQ(recharge.valueNumber, 1);
    EXPECT_FALSE(recharge.unreached);

    client.requestRechargeStatus(Tel, Password);
    auto status = nextResult(client, seen, 3);
    EXPECT_EQ(status.kind, AccountRequest::RechargeStatus);
    EXPECT_EQ(status.status, AccountStatus::Ok);
    const auto latest = readRechargeStatus(status.valueText);
    EXPECT_TRUE(latest.present);
    EXPECT_EQ(latest.amount, 2000);
    EXPECT_EQ(latest.state, 0);
    EXPECT_EQ(latest.timeText.size(), 16u) << latest.timeText; // the "PT" the client sent

    client.requestPurchase(Tel, Password, 12, 1);
    auto purchase = nextResult(client, seen, 4);
    EXPECT_EQ(purchase.kind, AccountRequest::Purchase);
    EXPECT_EQ(purchase.valueNumber, 1);
    // The purchase of device 12 on plan 1 takes 1000 from the seeded 5000 on this server, so the
    // balance reads 4000.
    EXPECT_EQ(server->account(Tel)->balance, 5000 - 1000);
    // Every announcement so far was the account message with wParam 0.
    EXPECT_TRUE(seen.allAccountMessages());

    const auto got = server->received();
    ASSERT_EQ(got.size(), 4u);
    // Login and recharge status carry only the five common members; recharge adds four more and
    // purchase adds two.
    const std::set<std::string> common{"I", "M", "PASSWD", "TEL", "TK"};
    std::set<std::string> rechargeMembers = common;
    rechargeMembers.insert({"AMT", "CH", "PT", "TNO"});
    std::set<std::string> purchaseMembers = common;
    purchaseMembers.insert({"DEV", "PLAN"});
    EXPECT_EQ(memberNames(got[0].request), common);
    EXPECT_EQ(memberNames(got[1].request), rechargeMembers);
    EXPECT_EQ(memberNames(got[2].request), common);
    EXPECT_EQ(memberNames(got[3].request), purchaseMembers);
    // The "M" codes in call order: login 12, recharge 15, recharge status 16, purchase 17.
    const int codes[] = {12, 15, 16, 17};
    for (std::size_t i = 0; i < got.size(); ++i) {
        // The bytes on the wire must equal the compact dump of the parsed request, so member order
        // and spacing are fixed.
        EXPECT_EQ(got[i].bytes, dumpCompact(got[i].request)) << "compact, members in name order";
        EXPECT_EQ(intOr(got[i].request, "M", -1), codes[i]);
        EXPECT_EQ(intOr(got[i].request, "PASSWD", -1), 123456);
        // "I" is 0 in every request, and the password string "123456" goes out as the number
        // 123456.
        EXPECT_EQ(intOr(got[i].request, "I", -1), 0);
        EXPECT_EQ(got[i].request["TK"], AccountToken);
        EXPECT_EQ(got[i].request["TEL"], Tel);
    }
    EXPECT_EQ(intOr(got[1].request, "AMT", -1), 2000);
    EXPECT_EQ(intOr(got[1].request, "CH", -1), 2);
    EXPECT_EQ(got[1].request["TNO"], "TX-1");
    EXPECT_EQ(intOr(got[3].request, "DEV", -1), 12);
    EXPECT_EQ(intOr(got[3].request, "PLAN", -1), 1);
}

TEST(AccountClient, PasswordIsSentAsItsNumberOrZero) {
    auto server = startServer();
    server->addAccount({"zero", 0, {}, 0}); // an account whose password number is 0
    // The leading zeros of "0000123456" still give 123456. An eleven-digit password and one with a
    // letter both go out as 0, which the seeded account rejects. The "zero" account's password
    // number is 0, so an unusable password logs it in.
    struct Case {
        const char* tel;
        const char* password;
        int sent;
        AccountStatus status;
    } cases[] = {
        {"13800000000", "0000123456", 123456, AccountStatus::Ok},
        {"13800000000", "12345678901", 0, AccountStatus::Rejected},
        {"13800000000", "12a456", 0, AccountStatus::Rejected},
        {"zero", "99999999999", 0, AccountStatus::Ok},
    };
    // The same server serves all the cases, so its received list grows by exactly one per case; n
    // tracks the expected size.
    std::size_t n = 0;
    for (const auto& c : cases) {
        // A fresh client per case: its first request goes out at once.
        AccountClient client(accountSettings({server->endpoint()}), Fast);
        Announcements seen;
        client.start(seen.notify());
        client.requestLogin(c.tel, SecretText(c.password));
        EXPECT_EQ(nextResult(client, seen, 1).status, c.status) << c.password;
        // ASSERT stops the case before back() is read when the request never arrived.
        ASSERT_EQ(server->received().size(), ++n);
        EXPECT_EQ(intOr(server->received().back().request, "PASSWD", -1), c.sent) << c.password;
    }
}

TEST(AccountClient, LoginRepliesAsTheyArrive) {
    auto server = startServer();
    struct Case {
        const char* reply;
        AccountStatus status;
        int retry;
        int count;
        std::vector<int> ids;
        int balance;
    } cases[] = {
        {R"({"M":247,"P":39,"R":"PT","RT":0})", AccountStatus::Throttled, 1, 0, {}, -1},
        {R"({"M":247,"P":39,"R":"PT"})", AccountStatus::Throttled, 5, 0, {}, -1},
        {R"({"M":247,"P":39,"R":"PT","RT":17})", AccountStatus::Throttled, 17, 0, {}, -1},
        {R"({"BAL":10,"C":"[]","M":247,"P":39})", AccountStatus::Ok, 0, 0, {}, 10},
        {R"({"C":"[{\"I\":7},{\"I\":0}]","M":247,"P":39})", AccountStatus::Ok, 0, 2, {7}, -1},
        {R"({"BAL":10,"M":247,"P":39})", AccountStatus::Rejected, 0, 0, {}, -1},
    };
    for (const auto& c : cases) {
        // The script is queued before the client exists, so the client's first and only request
        // meets the scripted reply.
        server->queueScript({{c.reply}, false, false});
        AccountClient client(accountSettings({server->endpoint()}), Fast);
        Announcements seen;
        client.start(seen.notify());
        client.requestLogin(Tel, Password);
        const auto r = nextResult(client, seen, 1);
        EXPECT_EQ(r.status, c.status) << c.reply;
        EXPECT_EQ(r.retrySeconds, c.retry) << c.reply;
        EXPECT_EQ(r.deviceCount, c.count) << c.reply;
        EXPECT_EQ(r.deviceIds, c.ids) << c.reply;
        EXPECT_EQ(r.balance, c.balance) << c.reply;
    }
}

TEST(AccountClient, ServerThrottlesRequestsThatComeTooOften) {
    AccountServer::Options options;
    // A 60 s throttle interval means the purchase sent right after the login falls inside it; the
    // server answers rather than staying silent, so unreached stays false.
    options.throttleIntervalMs = 60000;
    options.throttleRetrySeconds = 9;
    auto server = startServer(options);
    AccountClient client(accountSettings({server->endpoint()}), Fast);
    Announcements seen;
    client.start(seen.notify());
    client.requestLogin(Tel, Password);
    EXPECT_EQ(nextResult(client, seen, 1).status, AccountStatus::Ok);
    client.requestPurchase(Tel, Password, 7, 1);
    const auto r = nextResult(client, seen, 2);
    EXPECT_EQ(r.status, AccountStatus::Throttled);
    EXPECT_EQ(r.retrySeconds, 9);
    EXPECT_FALSE(r.unreached);
    EXPECT_EQ(server->account(Tel)->balance, 5000); // nothing bought
}

TEST(AccountClient, ReplyForAnotherRequestIsSkipped) {
    auto server = startServer();
    // A recharge reply arrives first; the login keeps waiting for its own.
    server->queueScript({{R"({"BAL":1,"C":"[]","M":247,"P":43})", R"({"BAL":2,"C":"[]","M":246,"P":39})",
                          R"(not json)", R"([{"BAL":3,"C":"[]","M":247,"P":39}])"},
                         true,
                         false});
    AccountClient client(accountSettings({server->endpoint()}), Fast);
    Announcements seen;
    client.start(seen.notify());
    client.requestLogin(Tel, Password);
    // None of the four scripted datagrams is taken. Balance 5000, not 1, 2 or 3, shows the login
    // waited for the account's own answer.
    const auto r = nextResult(client, seen, 1);
    EXPECT_EQ(r.status, AccountStatus::Ok);
    EXPECT_EQ(r.balance, 5000);
    EXPECT_EQ(r.deviceIds, (std::vector<int>{7, 12}));
}

TEST(AccountClient, WrongReplyFirstModeStillLogsIn) {
    auto server = startServer();
    // The server sends a wrong reply before the right one; the login must still end Ok and not on
    // the first datagram.
    server->setWrongReplyFirst(true);
    AccountClient client(accountSettings({server->endpoint()}), Fast);
    Announcements seen;
    client.start(seen.notify());
    client.requestLogin(Tel, Password);
    EXPECT_EQ(nextResult(client, seen, 1).status, AccountStatus::Ok);
}

TEST(AccountClient, ReplyFromAnotherSenderIsIgnored) {
    // 127.0.0.2: another address; 127.0.0.1: the server's address but another port.
    for (const char* spoofAddress : {"127.0.0.2", "127.0.0.1"}) {
        // Binding a probe first makes the test fail clearly when the loopback address cannot be
        // used, instead of passing for the wrong reason.
        UdpSocket probe;
        ASSERT_TRUE(probe.open(spoofAddress, 0)) << spoofAddress << " must be usable on loopback";
        probe.close();
        AccountServer::Options options;
        options.spoofAddress = spoofAddress;
        auto server = startServer(options);
        // The forged datagram claims balance 999999 and device 99. Getting 5000 and {7, 12} proves
        // that only the reply from the server's own address and port counted.
        server->queueScript({{R"({"BAL":999999,"C":"[{\"I\":99}]","M":247,"P":39})"}, true, true});
        AccountClient client(accountSettings({server->endpoint()}), Fast);
        Announcements seen;
        client.start(seen.notify());
        client.requestLogin(Tel, Password);
        const auto r = nextResult(client, seen, 1);
        EXPECT_EQ(r.status, AccountStatus::Ok) << spoofAddress;
        EXPECT_EQ(r.balance, 5000) << spoofAddress;
        EXPECT_EQ(r.deviceIds, (std::vector<int>{7, 12})) << spoofAddress;

        // With only the forged answer, nothing counts.
        server->queueScript({{R"({"BAL":999999,"C":"[]","M":247,"P":39})"}, false, true});
        AccountClient second(accountSettings({server->endpoint()}), Fast);
        Announcements seenSecond;
        second.start(seenSecond.notify());
        second.requestLogin(Tel, Password);
        // With the genuine answer withheld, the forged one does not end the exchange either: the
        // login runs out as NoReply.
        EXPECT_EQ(nextResult(second, seenSecond, 1).status, AccountStatus::NoReply) << spoofAddress;
    }
}

// On the real timings, end to end: the 2.2 s spacing between requests.
TEST(AccountClient, WaitingRequestIsReplacedByANewerOne) {
    auto server = startServer();
    // No Fast here: the client uses its real timing, including the 2.2 s spacing.
    AccountClient client(accountSettings({server->endpoint()}));
    Announcements seen;
    client.start(seen.notify());
    client.requestLogin(Tel, Password);
    EXPECT_EQ(nextResult(client, seen, 1).status, AccountStatus::Ok);

    // Both wait for the 2.2 s spacing; only the later one goes out.
    client.requestRechargeStatus(Tel, Password);
    // 300 ms is still well inside the spacing, so the recharge status is still waiting when the
    // purchase replaces it.
    std::this_thread::sleep_for(300ms);
    client.requestPurchase(Tel, Password, 7, 2);
    const auto r = nextResult(client, seen, 2);
    EXPECT_EQ(r.kind, AccountRequest::Purchase);
    EXPECT_EQ(r.valueNumber, 1);

    const auto got = server->received();
    ASSERT_EQ(got.size(), 2u);
    // Only login (12) and purchase (17) reached the server; the replaced recharge status (16)
    // never went out.
    EXPECT_EQ(intOr(got[0].request, "M", -1), 12);
    EXPECT_EQ(intOr(got[1].request, "M", -1), 17);
    // The 50 ms below 2.2 s is slack for timer and scheduling jitter.
    EXPECT_GE(got[1].at - got[0].at, 2150ms) << "requests start 2.2 s apart";
    // The replaced request announces nothing, so there are only two announcements.
    EXPECT_EQ(seen.count(), 2u);
}

TEST(AccountClient, ResultOfASupersededRequestIsDropped) {
    auto server = startServer();
    server->queueScript({{}, false, false}); // the purchase gets no answer
    AccountClient client(accountSettings({server->endpoint()}), Fast);
    Announcements seen;
    client.start(seen.notify());
    client.requestPurchase(Tel, Password, 7, 1);
    // Waiting until the purchase is on the wire ensures the login arrives while an exchange is
    // under way.
    ASSERT_TRUE(server->waitForRequests(1, 5000));
    client.requestLogin(Tel, Password); // pending while the purchase waits for its reply
    const auto r = nextResult(client, seen, 1);
    EXPECT_EQ(r.kind, AccountRequest::Login);
    EXPECT_EQ(r.status, AccountStatus::Ok);
    // Only the login is announced. The purchase's unanswered outcome yields no second result, and
    // takeResult returns false when nothing is left.
    EXPECT_EQ(seen.count(), 1u);
    AccountResult none;
    EXPECT_FALSE(client.takeResult(none));
}

// With two silent endpoints, a purchase is tried once on each and then ends NoReply with unreached
// set.
TEST(AccountClient, PurchaseIsSentOncePerEndpoint) {
    auto a = startServer();
    auto b = startServer();
    a->setSilent(true);
    b->setSilent(true);
    AccountClient client(accountSettings({a->endpoint(), b->endpoint()}), Fast);
    Announcements seen;
    client.start(seen.notify());
    client.requestPurchase(Tel, Password, 7, 1);
    const auto r = nextResult(client, seen, 1);
    EXPECT_EQ(r.status, AccountStatus::NoReply);
    EXPECT_TRUE(r.unreached);
    EXPECT_EQ(a->received().size(), 1u);
    EXPECT_EQ(b->received().size(), 1u);
}

TEST(AccountClient, RechargeIsSentTwice) {
    auto server = startServer();
    server->setSilent(true);
    AccountClient client(accountSettings({server->endpoint()}), Fast);
    Announcements seen;
    client.start(seen.notify());
    // An empty transaction number is allowed; it is still sent as part of the repeated request.
    client.requestRecharge(Tel, Password, 1000, 1, "");
    const auto r = nextResult(client, seen, 1);
    EXPECT_EQ(r.kind, AccountRequest::Recharge);
    EXPECT_TRUE(r.unreached);
    const auto got = server->received();
    ASSERT_EQ(got.size(), 2u);
    // Both sends carry identical bytes to the one silent endpoint.
    EXPECT_EQ(got[0].bytes, got[1].bytes);
    // With Fast, replyWait is 500 ms, so the second send comes at least 480 ms after the first.
    EXPECT_GE(got[1].at - got[0].at, Fast.replyWait - 20ms) << "the second send follows a whole reply wait";
}

TEST(AccountClient, LastGoodEndpointIsUsedAloneAfterALogin) {
    auto silent = startServer();
    silent->setSilent(true);
    auto answering = startServer();
    // "no-port-here" has no port and yields no send; the silent endpoint gets the login, and then
    // the answering one does.
    AccountClient client(accountSettings({"no-port-here", silent->endpoint(), answering->endpoint()}), Fast);
    Announcements seen;
    client.start(seen.notify());
    client.requestLogin(Tel, Password);
    EXPECT_EQ(nextResult(client, seen, 1).status, AccountStatus::Ok);
    EXPECT_EQ(silent->received().size(), 1u);
    EXPECT_EQ(answering->received().size(), 1u);

    client.requestRechargeStatus(Tel, Password);
    EXPECT_EQ(nextResult(client, seen, 2).status, AccountStatus::Ok);
    // After a successful login the client asks only the endpoint that answered it.
    EXPECT_EQ(silent->received().size(), 1u) << "the silent endpoint is not asked again";
    // Exactly one recharge status request reached the answering endpoint.
    EXPECT_EQ(requestsWithM(*answering, 16), 1u);
}

TEST(AccountClient, LoginGivesUpAtItsDeadline) {
    std::vector<std::unique_ptr<AccountServer>> servers;
    std::vector<std::string> endpoints;
    for (int i = 0; i < 4; ++i) {
        servers.push_back(startServer());
        servers.back()->setSilent(true);
        endpoints.push_back(servers.back()->endpoint());
    }
    AccountClient client(accountSettings(endpoints), Fast);
    Announcements seen;
    client.start(seen.notify());
    const auto started = std::chrono::steady_clock::now();
    client.requestLogin(Tel, Password);
    const auto r = nextResult(client, seen, 1);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.status, AccountStatus::NoReply);
    EXPECT_FALSE(r.unreached);
    // A whole wait (3 s in real time) for each of the first two, the rest of the deadline (2 s)
    // for the third, none for the fourth.
    EXPECT_EQ(servers[0]->received().size(), 1u);
    EXPECT_EQ(servers[1]->received().size(), 1u);
    EXPECT_EQ(servers[2]->received().size(), 1u);
    EXPECT_EQ(servers[3]->received().size(), 0u);
    // The whole exchange took at least 780 ms, the deadline less 20 ms of slack.
    EXPECT_GE(took, Fast.loginDeadline - 20ms);
    // The third endpoint is asked only after two full waits, at least 580 ms after the first.
    EXPECT_GE(servers[2]->received()[0].at - servers[0]->received()[0].at,
              2 * Fast.loginWaitPerEndpoint - 20ms);
}

TEST(AccountClient, StopEndsAWaitingExchange) {
    auto server = startServer();
    server->setSilent(true);
    // Real timing again, so the recharge exchange would last the full 10 s without stop.
    AccountClient client(accountSettings({server->endpoint()}));
    Announcements seen;
    client.start(seen.notify());
    client.requestRecharge(Tel, Password, 1000, 1, "");
    ASSERT_TRUE(server->waitForRequests(1, 5000));
    const auto before = std::chrono::steady_clock::now();
    client.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s) << "stop must not sit out the 10 s exchange";
    EXPECT_EQ(seen.count(), 0u);
    // A single send shows that stop also cancelled the recharge's second send, and no result was
    // announced.
    EXPECT_EQ(server->received().size(), 1u);
}

TEST(AccountClient, RequestsBeforeStartAreIgnored) {
    auto server = startServer();
    AccountClient client(accountSettings({server->endpoint()}), Fast);
    // Before start the request is dropped, not queued, and there is no result to take.
    client.requestLogin(Tel, Password);
    AccountResult r;
    EXPECT_FALSE(client.takeResult(r));

    Announcements seen;
    client.start(seen.notify());
    client.requestLogin(Tel, Password);
    EXPECT_EQ(nextResult(client, seen, 1).status, AccountStatus::Ok);
    EXPECT_EQ(server->received().size(), 1u) << "the request made before start was never sent";
    EXPECT_FALSE(client.takeResult(r)) << "a result is taken once";
}

} // namespace
} // namespace scope::test
