/*
 * Keeps the account's login, device, balance, recharge and purchase state, and changes it in two
 * ways. A page action sends a request through the requester and marks its part pending, and a
 * result from the client moves that part to its outcome. Each public method returns the
 * AccountView bits of what changed, or 0 when nothing did, and the caller refreshes those views.
 * Starting a login and logging out cancel the rendezvous and clear the pending cloud connection
 * through the hooks. A successful login clears that connection again and stores the account and
 * balance through the save hooks.
 */
#include "cloud/AccountState.h"

#include <charconv>

namespace scope {

namespace {

// Only space, tab, CR and LF count as blank. The view shrinks in place, so the result points into
// the caller's text; for example, "\t AB12 \n" gives "AB12".
std::string_view trimBlank(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

} // namespace

// from_chars takes a leading minus but no plus sign or spaces, and fails on out-of-range text. For
// example, "1250" gives 1250, " 12" and "12x" give -1, and "-3" gives -3.
int balanceFromText(std::string_view text) {
    int value = -1;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size())
        return -1;
    return value;
}

AccountState::AccountState(AccountRequester& requester, AccountHooks hooks)
    : requester_(requester), hooks_(std::move(hooks)) {}

void AccountState::call(const std::function<void()>& hook) {
    if (hook)
        hook();
}

int AccountState::restore(std::string_view account, SecretText password, std::string_view balanceText) {
    // The stored balance is set before any login, so it shows while the login runs. An empty
    // account leaves the state LoggedOut and sends nothing.
    balance_ = balanceFromText(balanceText);
    account_ = std::string(account);
    password_ = std::move(password);
    if (account_.empty()) {
        loginState_ = LoginState::LoggedOut;
        return AccountView::Login;
    }
    return logIn(account_, password_);
}

int AccountState::logIn(std::string_view account, SecretText password) {
    if (account.empty())
        return 0;
    // The pending rendezvous and cloud connection are dropped before the request goes out, so a
    // connection in progress is not carried into the new login. The state stays LoggingIn until
    // handleLogin gets the result.
    call(hooks_.cancelRendezvous);
    call(hooks_.clearPendingCloud);
    // `account` may be account_ itself (a refresh): copy before assigning.
    account_ = std::string(account);
    password_ = std::move(password);
    loginState_ = LoginState::LoggingIn;
    requester_.requestLogin(account_, password_);
    return AccountView::Login;
}

int AccountState::refreshLogin() {
    // Both members reach logIn as its own parameters. The account is a view that logIn copies
    // before assigning, and the password is a by-value copy that is then moved back.
    return logIn(account_, password_);
}

int AccountState::logOut() {
    // The account stays, so the login page can offer it again. The stored balance is cleared
    // through saveBalance(-1).
    deviceIds_.clear();
    deviceIdSet_.clear();
    call(hooks_.cancelRendezvous);
    call(hooks_.clearPendingCloud);
    loginState_ = LoginState::LoggedOut;
    deviceCount_ = 0;
    balance_ = -1;
    // Nothing needs the password until the next login, which brings its own: drop it from memory.
    password_.clear();
    if (hooks_.saveBalance)
        hooks_.saveBalance(-1);
    return AccountView::Login | AccountView::Devices;
}

int AccountState::openRecharge() {
    rechargeSubmit_ = RechargeSubmit::Idle;
    latestRecharge_ = LatestRecharge{};
    // The status request goes out whatever the login state. handleResult keeps its result only
    // when it is Ok and the recharge page is still shown.
    requester_.requestRechargeStatus(account_, password_);
    return AccountView::Recharge;
}

int AccountState::submitRecharge(int amountFen, int channel, std::string_view transactionText) {
    // Returns 0 and sends nothing when not logged in. The trimmed text is a view into the caller's
    // string.
    if (!loggedIn())
        return 0;
    rechargeSubmit_ = RechargeSubmit::Submitting;
    requester_.requestRecharge(account_, password_, amountFen, channel, trimBlank(transactionText));
    return AccountView::Recharge;
}

int AccountState::openPlans() {
    purchase_ = PurchaseState::Idle;
    // Only resets the page's state; unlike openRecharge it sends no request.
    purchaseRetrySeconds_ = 0;
    return AccountView::Purchase;
}

int AccountState::buy(int deviceId, int plan) {
    // A device id of 0 or below is refused in the same way as a logged-out state.
    if (!loggedIn() || deviceId <= 0)
        return 0;
    purchase_ = PurchaseState::Buying;
    requester_.requestPurchase(account_, password_, deviceId, plan);
    return AccountView::Purchase;
}

int AccountState::handleLogin(const AccountResult& result) {
    // Only Ok changes the devices, the balance and the profile. The other statuses change just the
    // login state and keep the devices and balance of an earlier login. A reply without a balance
    // (-1) keeps the last known one.
    int changed = AccountView::Login;
    switch (result.status) {
    case AccountStatus::Ok:
        loginState_ = LoginState::LoggedIn;
        deviceCount_ = result.deviceCount;
        loginRetrySeconds_ = 0;
        call(hooks_.clearPendingCloud);
        deviceIds_ = result.deviceIds;
        changed |= AccountView::Devices;
        if (hooks_.saveAccount)
            hooks_.saveAccount(account_, password_);
        if (result.balance >= 0) {
            balance_ = result.balance;
            if (hooks_.saveBalance)
                hooks_.saveBalance(balance_);
        }
        // Rebuilt from the new ids, so duplicates drop out and the set is in ascending order.
        deviceIdSet_ = std::set<int>(deviceIds_.begin(), deviceIds_.end());
        break;
    case AccountStatus::Rejected:
        loginState_ = LoginState::Rejected;
        break;
    case AccountStatus::Throttled:
        loginState_ = LoginState::Throttled;
        loginRetrySeconds_ = result.retrySeconds;
        break;
    case AccountStatus::NoReply:
        loginState_ = LoginState::Unreachable;
        break;
    }
    return changed;
}

int AccountState::handleResult(const AccountResult& result, bool rechargePageShown) {
    // Purchase results count whatever page is shown; recharge and status results count only while
    // the recharge page is. "unreached" is checked before the status, so a result that no endpoint
    // answered is a timeout rather than a failure.
    switch (result.kind) {
    case AccountRequest::Login:
        return handleLogin(result);
    case AccountRequest::Purchase:
        if (result.unreached) {
            purchase_ = PurchaseState::TimedOut;
        } else if (result.status == AccountStatus::Throttled) {
            purchase_ = PurchaseState::Throttled;
            purchaseRetrySeconds_ = result.retrySeconds;
        } else if (result.status == AccountStatus::Ok && result.valueNumber == 1) {
            purchase_ = PurchaseState::Bought;
            // Log in again so that balance and devices show what the purchase changed; not when
            // the user logged out while the purchase was under way (the password is gone then).
            if (loginState_ == LoginState::LoggedOut)
                return AccountView::Purchase;
            // The new login's bits are added, so the login views refresh along with the plan page.
            return AccountView::Purchase | logIn(account_, password_);
        } else {
            purchase_ = PurchaseState::Failed;
        }
        return AccountView::Purchase;
    case AccountRequest::Recharge:
        if (!rechargePageShown)
            return 0;
        if (result.unreached) {
            rechargeSubmit_ = RechargeSubmit::TimedOut;
        } else if (result.status == AccountStatus::Throttled) {
            rechargeSubmit_ = RechargeSubmit::Throttled;
            rechargeRetrySeconds_ = result.retrySeconds;
        } else if (result.status != AccountStatus::Ok) {
            rechargeSubmit_ = RechargeSubmit::Failed;
        } else if (result.valueNumber == 1) {
            rechargeSubmit_ = RechargeSubmit::Submitted;
        } else if (result.valueNumber == 2) {
            rechargeSubmit_ = RechargeSubmit::AlreadyPending;
        } else {
            rechargeSubmit_ = RechargeSubmit::Failed;
        }
        return AccountView::Recharge;
    case AccountRequest::RechargeStatus:
        if (!rechargePageShown || result.status != AccountStatus::Ok)
            return 0;
        // Replaces the empty record set by openRecharge. A text that is not a JSON object leaves
        // it not present.
        latestRecharge_ = readRechargeStatus(result.valueText);
        return AccountView::Recharge;
    }
    return 0;
}

} // namespace scope
