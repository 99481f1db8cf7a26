/*
 * Ties the window's account pages together. It owns the keyring store, the profile access, the
 * account client and the AccountState, plus three panels of which setPage shows at most one. Panel
 * actions go to AccountState, and results the client hands over go through onAccountResult. Both
 * return AccountView bits, which refresh turns into pushes of the login, recharge and plan models
 * and calls of the window's hooks. start starts the client and loads the stored account, which
 * logs in once the profile, and perhaps the keyring, answers.
 */
#include "cloud/ui/AccountPages.h"

#include <QCoreApplication>

namespace scope {

namespace {
QString q(const std::string& s) {
    return QString::fromStdString(s);
}
std::string utf8(const QString& s) {
    return s.toStdString();
}
} // namespace

// Without a store given, the keychain store is used. The hooks handed to AccountState call the
// window's hooks only when those are set.
AccountPages::AccountPages(QWidget* frame, ProfileValues& profile, const DeploymentSettings& deployment,
                           Hooks hooks, std::unique_ptr<SecretStore> store)
    : hooks_(std::move(hooks)), store_(store ? std::move(store) : std::make_unique<KeychainSecretStore>()),
      accountProfile_(profile, *store_), client_(deployment.account),
      state_(client_, AccountHooks{
                          [this] {
                              if (hooks_.cancelRendezvous)
                                  hooks_.cancelRendezvous();
                          },
                          [this] {
                              if (hooks_.clearPendingCloud)
                                  hooks_.clearPendingCloud();
                          },
                          [this](const std::string& account, const SecretText& password) {
                              // The session-only notice shows the value at this moment; a later
                              // change, when the keyring refuses the write, arrives through the
                              // handler set in start.
                              accountProfile_.saveAccount(account, password);
                              settings_.setSessionOnlyNotice(accountProfile_.sessionOnly());
                          },
                          [this](int balance) { accountProfile_.saveBalance(balance); },
                      }),
      settings_(frame), recharge_(q(deployment.service.paymentImages), frame), subscribe_(frame) {
    settings_.setWebsite(q(deployment.service.website));
    recharge_.setContact(q(deployment.service.contact));
    settings_.setActionHandler([this](SettingsPanel::Action a) { onSettingsAction(a); });
    // The language row: the running language (set by the program at start) and the profile's
    // choice for the next start.
    const int running = QCoreApplication::instance() &&
                                QCoreApplication::instance()->property(RunningLanguageProperty).toString() ==
                                    QLatin1String("en")
                            ? 1
                            : 0;
    // A stored language other than "en" or "zh", or none at all, shows the running language as the
    // choice; for example, running English with no stored value gives (1, 1).
    const std::string stored = profile.value("Settings", "Language");
    settings_.setLanguage(running, stored == "en" ? 1 : stored == "zh" ? 0 : running);
    // The handler keeps the profile by reference, so the profile must outlive this object. Each
    // change is written and synced at once.
    settings_.setLanguageHandler([&profile](int language) {
        profile.setValue("Settings", "Language", language == 1 ? "en" : "zh");
        profile.sync();
    });
    recharge_.setActionHandler([this](RechargePanel::Action a) { onRechargeAction(a); });
    subscribe_.setActionHandler([this](SubscribePanel::Action a) { onSubscribeAction(a); });
}

AccountPages::~AccountPages() {
    // Does nothing when start never ran.
    stop();
}

void AccountPages::start(Notify notify) {
    // Repeated calls do nothing.
    if (started_)
        return;
    started_ = true;
    client_.start(std::move(notify));
    accountProfile_.setSessionOnlyChanged(
        [this] { settings_.setSessionOnlyNotice(accountProfile_.sessionOnly()); });
    // The keyring may answer late (a prompt): the stored account logs in when it does, unless
    // the user has logged in meanwhile.
    accountProfile_.load([this](AccountProfile::Stored stored) {
        // started_ is checked as well, so a load that ends after stop logs nothing in.
        if (!started_ || state_.loginState() != LoginState::LoggedOut)
            return;
        // The password is built from its UTF-8 bytes with an explicit size, and the fields are
        // filled before restore moves the password into the state.
        settings_.setAccount(q(stored.account), QString::fromUtf8(stored.password.reveal().data(),
                                                                  qsizetype(stored.password.size())));
        settings_.setSessionOnlyNotice(accountProfile_.sessionOnly());
        refresh(state_.restore(stored.account, std::move(stored.password), stored.balanceText) |
                AccountView::Login);
    });
}

void AccountPages::stop() {
    if (!started_)
        return;
    started_ = false;
    client_.stop();
}

// Folds the six login states into four display codes: 0 logged out, 1 logging in, 2 logged in, and
// 3 for any of the three failures, which this code does not tell apart.
int AccountPages::loginDisplayOf(LoginState state) {
    switch (state) {
    case LoginState::LoggingIn:
        return 1;
    case LoginState::LoggedIn:
        return 2;
    case LoginState::Rejected:
    case LoginState::Throttled:
    case LoginState::Unreachable:
        return 3;
    default:
        return 0;
    }
}

// Page::None hides all three panels. pageChanged is called on every call, even when the page stays
// the same.
void AccountPages::setPage(Page page) {
    page_ = page;
    settings_.setVisible(page == Page::Login);
    recharge_.setVisible(page == Page::Recharge);
    subscribe_.setVisible(page == Page::Plan);
    if (hooks_.pageChanged)
        hooks_.pageChanged(page);
}

// Unlike setPage, it does not call pageChanged, and it does nothing when no page is open.
void AccountPages::closePages() {
    if (page_ == Page::None)
        return;
    page_ = Page::None;
    settings_.hide();
    recharge_.hide();
    subscribe_.hide();
}

void AccountPages::openLogin() {
    // With the login page already open, only the state is pushed and the fields keep what was
    // typed.
    if (page_ == Page::Login) {
        pushLogin();
        return;
    }
    // Typing that never led to a login gives way to the stored account (at once when this run
    // knows it; a keyring read fills the fields when it ends, if the page is still open).
    auto atOnce = std::make_shared<bool>(true);
    accountProfile_.load([this, atOnce](AccountProfile::Stored stored) {
        if (!*atOnce && page_ != Page::Login)
            return;
        settings_.setAccount(q(stored.account), QString::fromUtf8(stored.password.reveal().data(),
                                                                  qsizetype(stored.password.size())));
        settings_.setSessionOnlyNotice(accountProfile_.sessionOnly());
    });
    *atOnce = false;
    setPage(Page::Login);
    pushLogin();
}

void AccountPages::openRecharge() {
    // Reopening the shown page only pushes its model again. Opening it anew resets its state and
    // asks the server for the latest recharge.
    if (page_ == Page::Recharge) {
        pushRecharge();
        return;
    }
    setPage(Page::Recharge);
    refresh(state_.openRecharge());
}

void AccountPages::openPlans() {
    // Same pattern as openRecharge, but opening the plan page sends no request.
    if (page_ == Page::Plan) {
        pushPlans();
        return;
    }
    setPage(Page::Plan);
    refresh(state_.openPlans());
}

void AccountPages::place(const QRect& area) {
    // All three panels share one area, since setPage shows at most one at a time.
    settings_.setGeometry(area);
    recharge_.setGeometry(area);
    subscribe_.setGeometry(area);
}

void AccountPages::onAccountResult() {
    AccountResult result;
    // Nothing changes when takeResult returns false. Whether the recharge page is shown is passed
    // on, so recharge results arriving after it closed are dropped.
    if (!client_.takeResult(result))
        return;
    refresh(state_.handleResult(result, page_ == Page::Recharge));
}

void AccountPages::refresh(int views) {
    // devicesChanged runs first, before the login page and the top bar are pushed.
    if (views & AccountView::Devices) {
        if (hooks_.devicesChanged)
            hooks_.devicesChanged();
    }
    if (views & AccountView::Login) {
        pushLogin();
        if (hooks_.loginDisplay)
            hooks_.loginDisplay(loginDisplayOf(state_.loginState()), state_.deviceCount());
        // Every login result reaches the recharge and plan pages too.
        views |= AccountView::Recharge | AccountView::Purchase;
    }
    // The recharge and plan bits, widened by any login change, push those pages only while they
    // are shown.
    if ((views & AccountView::Recharge) && page_ == Page::Recharge)
        pushRecharge();
    if ((views & AccountView::Purchase) && page_ == Page::Plan)
        pushPlans();
}

void AccountPages::pushLogin() {
    settings_.setAccountState(state_.loginState(), state_.deviceCount(), state_.loginRetrySeconds(),
                              state_.balance());
}

void AccountPages::pushRecharge() {
    RechargeModel m;
    m.loggedIn = state_.loggedIn();
    m.balance = state_.balance();
    m.account = q(state_.account());
    m.submitState = state_.rechargeSubmitState();
    m.retrySeconds = state_.rechargeRetrySeconds();
    const auto& latest = state_.latestRecharge();
    m.latestPresent = latest.present;
    m.latestAmount = latest.amount;
    m.latestOutcome = latest.outcome();
    m.latestTime = q(latest.timeText);
    recharge_.setRechargeModel(m);
}

void AccountPages::pushPlans() {
    SubscribeModel m;
    m.loggedIn = state_.loggedIn();
    m.balance = state_.balance();
    // The ids come from the sorted set, so each device appears once and in ascending order. An
    // unnamed device shows the translated placeholder followed by " · ID " and its id.
    for (int id : state_.deviceIdSet()) {
        if (id <= 0)
            continue;
        std::string name = hooks_.deviceName ? hooks_.deviceName(id) : std::string();
        if (name.empty())
            name = QCoreApplication::translate("AccountPages", "(未命名)").toStdString();
        m.rows.push_back(SubscribeRow{id, q(name + " · ID " + std::to_string(id))});
    }
    m.purchaseState = state_.purchaseState();
    m.retrySeconds = state_.purchaseRetrySeconds();
    subscribe_.setSubscribeModel(m);
}

void AccountPages::onSettingsAction(SettingsPanel::Action action) {
    switch (action) {
    case SettingsPanel::Action::LogIn:
        // The guard keeps logIn's rule from the header. wipeString clears the temporary UTF-8 copy
        // once SecretText has been built from it.
        if (state_.loginState() != LoginState::LoggingIn) {
            std::string password = utf8(settings_.passwordText());
            refresh(state_.logIn(utf8(settings_.accountText()), SecretText(password)));
            wipeString(password);
        }
        break;
    case SettingsPanel::Action::LogOut:
        refresh(state_.logOut());
        // The fields keep the account and show an empty password, matching the password that
        // logOut dropped.
        settings_.setAccount(q(state_.account()), QString());
        break;
    case SettingsPanel::Action::OpenRecharge:
        openRecharge();
        break;
    case SettingsPanel::Action::Close:
        setPage(Page::None);
        break;
    case SettingsPanel::Action::Language: // the panel's language handler takes it
        break;
    }
}

void AccountPages::onRechargeAction(RechargePanel::Action action) {
    switch (action) {
    case RechargePanel::Action::Back:
        setPage(Page::None);
        openLogin();
        break;
    case RechargePanel::Action::Submit:
        refresh(state_.submitRecharge(recharge_.selectedAmountFen(), recharge_.selectedChannel(),
                                      utf8(recharge_.transactionText())));
        break;
    case RechargePanel::Action::RefreshBalance:
        // The balance is refreshed by a whole new login with the kept password, which also reloads
        // the device list.
        refresh(state_.refreshLogin());
        break;
    case RechargePanel::Action::OpenPlans:
        openPlans();
        break;
    }
}

void AccountPages::onSubscribeAction(SubscribePanel::Action action) {
    switch (action) {
    case SubscribePanel::Action::Back:
        setPage(Page::None);
        openRecharge();
        break;
    case SubscribePanel::Action::Buy:
        // A selected device id of 0 or below makes buy return 0, so nothing is refreshed.
        refresh(state_.buy(subscribe_.selectedDeviceId(), subscribe_.selectedPlanCode()));
        break;
    }
}

} // namespace scope
