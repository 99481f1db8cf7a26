#pragma once

// The account state that the main window keeps and shows: login state, the cloud devices, the
// balance, and the progress of the latest recharge and purchase. It turns page actions into
// account requests and account results into new state. It runs on the UI thread only; every
// effect outside itself goes through the requester and the hooks it is given.

#include "cloud/AccountProtocol.h"
#include "support/SecretText.h"

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace scope {

enum class LoginState : int {
    LoggedOut = 0,
    LoggingIn = 1,
    LoggedIn = 2,
    Rejected = 3,
    Throttled = 4,
    Unreachable = 5,
};

// Recharge submit states as the recharge page shows them.
enum class RechargeSubmit { Idle, Submitting, Submitted, AlreadyPending, Failed, TimedOut, Throttled };

// Purchase states as the plan page shows them.
enum class PurchaseState { Idle, Buying, Bought, Failed, TimedOut, Throttled };

// What changed, so the window knows which views to push again.
namespace AccountView {
enum : int {
    Login = 1,    // login page and top bar (and the recharge and plan pages when shown)
    Devices = 2,  // the device list
    Recharge = 4, // recharge page
    Purchase = 8, // plan page
};
} // namespace AccountView

struct AccountHooks {
    // Tell the rendezvous client to abandon what it waits for.
    std::function<void()> cancelRendezvous;
    // Forget the pending cloud connection (phase, device id, address).
    std::function<void()> clearPendingCloud;
    // Store "Tel" and "Passwd" after a successful login (the password in protected form only).
    std::function<void(const std::string& account, const SecretText& password)> saveAccount;
    // Store "Balance"; -1 stores an empty value.
    std::function<void(int balance)> saveBalance;
};

class AccountState {
public:
    AccountState(AccountRequester& requester, AccountHooks hooks);

    // At window creation: the stored account, password and "Balance" text. Logs in when the
    // account is not empty.
    int restore(std::string_view account, SecretText password, std::string_view balanceText);
    // The login procedure; nothing without an account. The login page's button does not call
    // this while the state is LoggingIn.
    int logIn(std::string_view account, SecretText password);
    // Logs in again with the kept account and password (refreshes balance and devices).
    int refreshLogin();
    int logOut();

    // Recharge page opened: reset its state and ask for the latest recharge request.
    int openRecharge();
    // "我已完成支付": only while logged in. The transaction text is trimmed of spaces, tabs, CR, LF.
    int submitRecharge(int amountFen, int channel, std::string_view transactionText);
    // Plan page opened.
    int openPlans();
    // "购买": only while logged in and with a device.
    int buy(int deviceId, int plan);

    // A result taken from the client. Recharge results count only while the recharge page is
    // shown. Returns the AccountView bits to refresh.
    int handleResult(const AccountResult& result, bool rechargePageShown);

    LoginState loginState() const { return loginState_; }
    bool loggedIn() const { return loginState_ == LoginState::LoggedIn; }
    int deviceCount() const { return deviceCount_; }
    int loginRetrySeconds() const { return loginRetrySeconds_; }
    int balance() const { return balance_; }
    const std::string& account() const { return account_; }
    const SecretText& password() const { return password_; }
    const std::vector<int>& deviceIds() const { return deviceIds_; }
    const std::set<int>& deviceIdSet() const { return deviceIdSet_; }
    RechargeSubmit rechargeSubmitState() const { return rechargeSubmit_; }
    int rechargeRetrySeconds() const { return rechargeRetrySeconds_; }
    const LatestRecharge& latestRecharge() const { return latestRecharge_; }
    PurchaseState purchaseState() const { return purchase_; }
    int purchaseRetrySeconds() const { return purchaseRetrySeconds_; }

private:
    int handleLogin(const AccountResult& result);
    void call(const std::function<void()>& hook);

    AccountRequester& requester_;
    AccountHooks hooks_;

    LoginState loginState_ = LoginState::LoggedOut;
    int deviceCount_ = 0;
    int loginRetrySeconds_ = 0;
    int balance_ = -1;
    std::string account_;
    SecretText password_;
    std::vector<int> deviceIds_;
    std::set<int> deviceIdSet_;
    RechargeSubmit rechargeSubmit_ = RechargeSubmit::Idle;
    int rechargeRetrySeconds_ = 0;
    LatestRecharge latestRecharge_;
    PurchaseState purchase_ = PurchaseState::Idle;
    int purchaseRetrySeconds_ = 0;
};

// A "Balance" profile text read back: its decimal value, or -1 when empty or not a number.
int balanceFromText(std::string_view text);

} // namespace scope
