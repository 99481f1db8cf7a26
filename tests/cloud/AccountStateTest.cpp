// The account state the window keeps: page actions become requests, results become state.

#include "cloud/AccountState.h"

#include "AccountFixture.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace scope::test {
namespace {

// One recorded request. a and b carry amount and channel for a recharge, or device id and plan for
// a purchase; text is the transaction number.
struct SentRequest {
    AccountRequest kind;
    std::string account;
    std::string password;
    int a = 0;
    int b = 0;
    std::string text;
};

// Records each request AccountState issues instead of sending it, revealing the password as plain
// text so tests can compare it.
class RecordingRequester : public AccountRequester {
public:
    void requestLogin(std::string_view account, const SecretText& password) override {
        sent.push_back(
            {AccountRequest::Login, std::string(account), std::string(password.reveal()), 0, 0, {}});
    }
    void requestRecharge(std::string_view account, const SecretText& password, int amount, int channel,
                         std::string_view transactionNumber) override {
        sent.push_back({AccountRequest::Recharge, std::string(account), std::string(password.reveal()),
                        amount, channel, std::string(transactionNumber)});
    }
    void requestRechargeStatus(std::string_view account, const SecretText& password) override {
        sent.push_back(
            {AccountRequest::RechargeStatus, std::string(account), std::string(password.reveal()), 0, 0, {}});
    }
    void requestPurchase(std::string_view account, const SecretText& password, int deviceId,
                         int plan) override {
        sent.push_back({AccountRequest::Purchase,
                        std::string(account),
                        std::string(password.reveal()),
                        deviceId,
                        plan,
                        {}});
    }
    std::vector<SentRequest> sent;
};

// The window's side of the hooks, recorded.
struct Window {
    int rendezvousCancels = 0;
    int cloudClears = 0;
    std::optional<std::pair<std::string, std::string>> savedAccount;
    std::vector<int> savedBalances;

    // The hooks capture this, so the Window must outlive any AccountState holding them. The
    // fixture declares window before state, so it is built first and destroyed last.
    AccountHooks hooks() {
        AccountHooks h;
        h.cancelRendezvous = [this] { ++rendezvousCancels; };
        h.clearPendingCloud = [this] { ++cloudClears; };
        h.saveAccount = [this](const std::string& a, const SecretText& p) {
            savedAccount.emplace(a, std::string(p.reveal()));
        };
        h.saveBalance = [this](int b) { savedBalances.push_back(b); };
        return h;
    }
};

// count is passed separately from ids so a test can report more devices than ids, as a reply with
// dropped entries would.
AccountResult loginOk(std::vector<int> ids, int count, int balance) {
    AccountResult r;
    r.kind = AccountRequest::Login;
    r.status = AccountStatus::Ok;
    r.deviceIds = std::move(ids);
    r.deviceCount = count;
    r.balance = balance;
    return r;
}

// -1 means no number. unreached tells a timed-out request (true) from one that failed some other
// way (false).
AccountResult other(AccountRequest kind, AccountStatus status, int number = -1, std::string text = {},
                    bool unreached = false, int retry = 0) {
    AccountResult r;
    r.kind = kind;
    r.status = status;
    r.valueNumber = number;
    r.valueText = std::move(text);
    r.unreached = unreached;
    r.retrySeconds = retry;
    return r;
}

class AccountStateTest : public ::testing::Test {
protected:
    RecordingRequester requests;
    Window window;
    // Member order matters: requests and window are constructed before state, which keeps
    // references to them.
    AccountState state{requests, window.hooks()};

    // Passes false as the second flag; the recharge tests show that flag decides whether recharge
    // results are applied.
    void logInOk(std::vector<int> ids = {12, 7}, int balance = 3000) {
        state.logIn("tel", SecretText("123456"));
        const int count = static_cast<int>(ids.size());
        state.handleResult(loginOk(std::move(ids), count, balance), false);
        ASSERT_EQ(state.loginState(), LoginState::LoggedIn);
    }
};

TEST_F(AccountStateTest, RestoreLogsInWithTheStoredAccount) {
    // With a stored account, restore sends a login at once and sets the balance from the stored
    // text. It returns the Login view and cancels the rendezvous and clears pending cloud work
    // once each.
    EXPECT_EQ(state.restore("tel", SecretText("42"), "1234"), AccountView::Login);
    EXPECT_EQ(state.balance(), 1234);
    EXPECT_EQ(state.loginState(), LoginState::LoggingIn);
    ASSERT_EQ(requests.sent.size(), 1u);
    EXPECT_EQ(requests.sent[0].kind, AccountRequest::Login);
    EXPECT_EQ(requests.sent[0].account, "tel");
    EXPECT_EQ(requests.sent[0].password, "42");
    EXPECT_EQ(window.rendezvousCancels, 1);
    EXPECT_EQ(window.cloudClears, 1);
}

TEST_F(AccountStateTest, RestoreWithoutAccountStaysLoggedOut) {
    // With no account nothing is sent, and the balance stays -1 whatever text is given.
    for (const char* balanceText : {"", "abc", "12x"}) {
        state.restore("", SecretText("42"), balanceText);
        EXPECT_EQ(state.loginState(), LoginState::LoggedOut);
        EXPECT_EQ(state.balance(), -1) << balanceText;
    }
    EXPECT_TRUE(requests.sent.empty());
    EXPECT_EQ(balanceFromText("0"), 0);
    EXPECT_EQ(balanceFromText("-1"), -1);
}

TEST_F(AccountStateTest, LoginOkKeepsDevicesBalanceAndStoresTheAccount) {
    state.logIn("", SecretText("1"));
    EXPECT_TRUE(requests.sent.empty()) << "no login without an account";

    state.logIn("tel", SecretText("123456"));
    // The changed views come back as a bitmask. deviceIds keep the reply's order and duplicates,
    // deviceIdSet removes duplicates, and deviceCount is the reply's 4, not the list length.
    const int changed = state.handleResult(loginOk({12, 7, 12}, 4, 250), false);
    EXPECT_EQ(changed, AccountView::Login | AccountView::Devices);
    EXPECT_EQ(state.loginState(), LoginState::LoggedIn);
    EXPECT_EQ(state.deviceCount(), 4);
    EXPECT_EQ(state.deviceIds(), (std::vector<int>{12, 7, 12}));
    EXPECT_EQ(state.deviceIdSet(), (std::set<int>{7, 12}));
    EXPECT_EQ(state.balance(), 250);
    ASSERT_TRUE(window.savedAccount);
    EXPECT_EQ(window.savedAccount->first, "tel");
    EXPECT_EQ(window.savedAccount->second, "123456");
    EXPECT_EQ(window.savedBalances, (std::vector<int>{250}));
    EXPECT_EQ(window.cloudClears, 2); // at the start of the login and on its success
}

TEST_F(AccountStateTest, FailedLoginsKeepCountAndBalance) {
    logInOk({5}, 700);
    struct Case {
        AccountStatus status;
        LoginState expected;
    } cases[] = {
        {AccountStatus::Rejected, LoginState::Rejected},
        {AccountStatus::Throttled, LoginState::Throttled},
        {AccountStatus::NoReply, LoginState::Unreachable},
    };
    // Rejected, Throttled and NoReply map to Rejected, Throttled and Unreachable, and none of them
    // touches devices or balance.
    for (const auto& c : cases) {
        state.refreshLogin();
        AccountResult r;
        r.kind = AccountRequest::Login;
        r.status = c.status;
        r.retrySeconds = c.status == AccountStatus::Throttled ? 8 : 0;
        state.handleResult(r, false);
        EXPECT_EQ(state.loginState(), c.expected);
        EXPECT_EQ(state.deviceCount(), 1);
        EXPECT_EQ(state.balance(), 700);
    }
    // The 8 from the throttled row survives the later NoReply row; only the next success resets it
    // to 0.
    EXPECT_EQ(state.loginRetrySeconds(), 8);

    // A success without "BAL" keeps the balance it had.
    state.refreshLogin();
    state.handleResult(loginOk({5}, 1, -1), false);
    EXPECT_EQ(state.balance(), 700);
    EXPECT_EQ(state.loginRetrySeconds(), 0);
    // The one entry is from logInOk: a success without a balance keeps 700 and does not call
    // saveBalance again.
    EXPECT_EQ(window.savedBalances, (std::vector<int>{700}));
}

TEST_F(AccountStateTest, LogoutForgetsDevicesBalanceAndPassword) {
    logInOk();
    const int cancels = window.rendezvousCancels;
    // Logging out clears devices, balance and password but keeps the account name. It also cancels
    // the rendezvous and saves a balance of -1.
    EXPECT_EQ(state.logOut(), AccountView::Login | AccountView::Devices);
    EXPECT_EQ(state.loginState(), LoginState::LoggedOut);
    EXPECT_EQ(state.deviceCount(), 0);
    EXPECT_EQ(state.balance(), -1);
    EXPECT_TRUE(state.deviceIds().empty());
    EXPECT_TRUE(state.deviceIdSet().empty());
    EXPECT_TRUE(state.password().empty());
    EXPECT_EQ(state.account(), "tel");
    EXPECT_EQ(window.rendezvousCancels, cancels + 1);
    EXPECT_EQ(window.savedBalances.back(), -1);

    // Requests that need a login are not sent any more.
    const auto sent = requests.sent.size();
    // Both return 0 and record nothing, since they need a login.
    EXPECT_EQ(state.submitRecharge(1000, 1, "x"), 0);
    EXPECT_EQ(state.buy(7, 1), 0);
    EXPECT_EQ(requests.sent.size(), sent);
}

TEST_F(AccountStateTest, RechargeSubmitAndResults) {
    logInOk();
    state.openRecharge();
    EXPECT_EQ(requests.sent.back().kind, AccountRequest::RechargeStatus);

    // The transaction number has surrounding whitespace trimmed, so "  ABC\r\n\t" is sent as
    // "ABC".
    EXPECT_EQ(state.submitRecharge(5000, 2, "  ABC\r\n\t"), AccountView::Recharge);
    EXPECT_EQ(state.rechargeSubmitState(), RechargeSubmit::Submitting);
    EXPECT_EQ(requests.sent.back().kind, AccountRequest::Recharge);
    EXPECT_EQ(requests.sent.back().a, 5000);
    EXPECT_EQ(requests.sent.back().b, 2);
    EXPECT_EQ(requests.sent.back().text, "ABC");

    struct Case {
        AccountResult result;
        RechargeSubmit expected;
    } cases[] = {
        {other(AccountRequest::Recharge, AccountStatus::Ok, 1), RechargeSubmit::Submitted},
        {other(AccountRequest::Recharge, AccountStatus::Ok, 2), RechargeSubmit::AlreadyPending},
        {other(AccountRequest::Recharge, AccountStatus::Ok, 0), RechargeSubmit::Failed},
        {other(AccountRequest::Recharge, AccountStatus::Ok, -1, "1"), RechargeSubmit::Failed},
        {other(AccountRequest::Recharge, AccountStatus::NoReply, -1, {}, true), RechargeSubmit::TimedOut},
        {other(AccountRequest::Recharge, AccountStatus::NoReply), RechargeSubmit::Failed},
        {other(AccountRequest::Recharge, AccountStatus::Throttled, -1, {}, false, 6),
         RechargeSubmit::Throttled},
    };
    // Ok with 1 gives Submitted, 2 gives AlreadyPending, and any other number gives Failed
    // whatever the text. NoReply gives TimedOut only when unreached, and Throttled keeps its retry
    // time.
    for (const auto& c : cases) {
        state.submitRecharge(1000, 1, "");
        EXPECT_EQ(state.handleResult(c.result, true), AccountView::Recharge);
        EXPECT_EQ(state.rechargeSubmitState(), c.expected);
    }
    EXPECT_EQ(state.rechargeRetrySeconds(), 6);

    // Not shown: results are left alone.
    state.submitRecharge(1000, 1, "");
    // With the flag false, the result changes nothing and returns 0.
    EXPECT_EQ(state.handleResult(other(AccountRequest::Recharge, AccountStatus::Ok, 1), false), 0);
    EXPECT_EQ(state.rechargeSubmitState(), RechargeSubmit::Submitting);
}

TEST_F(AccountStateTest, RechargeStatusFillsTheLatestRequest) {
    logInOk();
    state.openRecharge();
    const auto status = [](std::string text) {
        return other(AccountRequest::RechargeStatus, AccountStatus::Ok, -1, std::move(text));
    };
    // The status text is read into latestRecharge by the same rules as readRechargeStatus.
    state.handleResult(status(R"({"AMT":5000,"CT":"","PT":"2026-12-01 10:00","ST":1})"), true);
    EXPECT_EQ(state.latestRecharge(), (LatestRecharge{true, 5000, 1, "2026-12-01 10:00"}));

    // A throttled status answer leaves it; an empty text clears it.
    state.handleResult(other(AccountRequest::RechargeStatus, AccountStatus::Throttled, -1, {}, false, 3),
                       true);
    EXPECT_TRUE(state.latestRecharge().present);
    state.handleResult(status(""), true);
    EXPECT_FALSE(state.latestRecharge().present);

    // Opening the page again resets submit state and the latest request.
    state.handleResult(status(R"({"AMT":1000})"), true);
    state.submitRecharge(1000, 1, "");
    state.openRecharge();
    EXPECT_EQ(state.rechargeSubmitState(), RechargeSubmit::Idle);
    EXPECT_EQ(state.latestRecharge(), LatestRecharge{});
}

TEST_F(AccountStateTest, PurchaseResultsAndTheLoginAfterASuccess) {
    logInOk({7}, 3000);
    // Device id 0 is refused with no request, so sent counts only the four buys below.
    EXPECT_EQ(state.buy(0, 1), 0) << "no device, no purchase";
    const auto sent = requests.sent.size();

    struct Case {
        AccountResult result;
        PurchaseState expected;
    } cases[] = {
        {other(AccountRequest::Purchase, AccountStatus::NoReply, -1, {}, true), PurchaseState::TimedOut},
        {other(AccountRequest::Purchase, AccountStatus::Throttled, -1, {}, false, 4),
         PurchaseState::Throttled},
        {other(AccountRequest::Purchase, AccountStatus::NoReply), PurchaseState::Failed},
        {other(AccountRequest::Purchase, AccountStatus::Ok, 0), PurchaseState::Failed},
    };
    state.openPlans();
    for (const auto& c : cases) {
        EXPECT_EQ(state.buy(7, 3), AccountView::Purchase);
        EXPECT_EQ(state.purchaseState(), PurchaseState::Buying);
        EXPECT_EQ(state.handleResult(c.result, false), AccountView::Purchase);
        EXPECT_EQ(state.purchaseState(), c.expected);
    }
    // The 4 from the throttled row survives the later rows; openPlans resets it.
    EXPECT_EQ(state.purchaseRetrySeconds(), 4);
    state.openPlans();
    EXPECT_EQ(state.purchaseRetrySeconds(), 0);
    EXPECT_EQ(requests.sent.size(), sent + 4);
    EXPECT_EQ(requests.sent.back().kind, AccountRequest::Purchase);
    EXPECT_EQ(requests.sent.back().a, 7);
    EXPECT_EQ(requests.sent.back().b, 3);

    state.buy(7, 1);
    // A successful purchase sets Bought and at once sends a new login with the kept password, so
    // the balance is refreshed and Login joins the changed views.
    const int changed = state.handleResult(other(AccountRequest::Purchase, AccountStatus::Ok, 1), false);
    EXPECT_EQ(state.purchaseState(), PurchaseState::Bought);
    EXPECT_EQ(changed, AccountView::Purchase | AccountView::Login);
    EXPECT_EQ(state.loginState(), LoginState::LoggingIn);
    EXPECT_EQ(requests.sent.back().kind, AccountRequest::Login);
    EXPECT_EQ(requests.sent.back().password, "123456");

    // Logged out while a purchase was under way: its success starts no login.
    state.handleResult(loginOk({7}, 1, 2000), false);
    state.buy(7, 1);
    state.logOut();
    const auto before = requests.sent.size();
    EXPECT_EQ(state.handleResult(other(AccountRequest::Purchase, AccountStatus::Ok, 1), false),
              AccountView::Purchase);
    EXPECT_EQ(state.loginState(), LoginState::LoggedOut);
    EXPECT_EQ(requests.sent.size(), before);
}

// The whole road against the simulated server: log in, buy, log in again, see the new balance;
// log out and restore from what the profile kept.
TEST(AccountStateWithServer, PurchaseLowersTheBalanceAndLogoutRestoreLogsInAgain) {
    // The fixture's server account starts with balance 5000 and devices 7 and 12, as the first
    // assertions show.
    auto server = startServer();
    AccountClient client(accountSettings({server->endpoint()}));
    Announcements seen;
    client.start(seen.notify());
    Window window;
    AccountState state(client, window.hooks());
    std::size_t results = 0;
    // Each call waits for the next announced result by running count, then applies it with the
    // flag false and returns the changed views.
    const auto settle = [&] {
        AccountResult r = nextResult(client, seen, ++results);
        return state.handleResult(r, false);
    };

    state.logIn("13800000000", SecretText("123456"));
    settle();
    ASSERT_EQ(state.loginState(), LoginState::LoggedIn);
    EXPECT_EQ(state.balance(), 5000);
    EXPECT_EQ(state.deviceIdSet(), (std::set<int>{7, 12}));

    state.openPlans();
    state.buy(12, 2);
    // The purchase result starts a login; the next settle applies it. The balance drops from 5000
    // to 4000, so plan 2 cost 1000.
    EXPECT_NE(settle() & AccountView::Login, 0);
    EXPECT_EQ(state.purchaseState(), PurchaseState::Bought);
    EXPECT_EQ(state.loginState(), LoginState::LoggingIn);
    settle();
    EXPECT_EQ(state.loginState(), LoginState::LoggedIn);
    EXPECT_EQ(state.balance(), 4000);

    // Too little left for the year plan: the server refuses and nothing is deducted.
    state.buy(12, 3);
    settle();
    EXPECT_EQ(state.purchaseState(), PurchaseState::Failed);
    // The server's own record confirms that nothing was deducted.
    EXPECT_EQ(server->account("13800000000")->balance, 4000);

    state.logOut();
    ASSERT_TRUE(window.savedAccount);
    // A new start: what the profile kept logs in again.
    AccountState restarted(client, window.hooks());
    // A fresh AccountState on the same client logs in from the saved account and password; the
    // empty balance text leaves the balance to the login reply.
    restarted.restore(window.savedAccount->first, SecretText(window.savedAccount->second), "");
    AccountResult r = nextResult(client, seen, ++results);
    restarted.handleResult(r, false);
    EXPECT_EQ(restarted.loginState(), LoginState::LoggedIn);
    EXPECT_EQ(restarted.balance(), 4000);
}

} // namespace
} // namespace scope::test
