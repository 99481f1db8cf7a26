#pragma once

// The main window's account side: the login, recharge and plan pages, the account client and
// the account state, the stored account (password in the keyring) and what the top bar and the
// device list show of it. The window owns one, tells it which page to open, hands it the
// account worker message and places its pages; everything else happens here.

#include "cloud/AccountClient.h"
#include "cloud/AccountProfile.h"
#include "cloud/AccountState.h"
#include "cloud/ui/KeychainSecretStore.h"
#include "cloud/ui/RechargePanel.h"
#include "cloud/ui/SettingsPanel.h"
#include "cloud/ui/SubscribePanel.h"
#include "support/Deployment.h"
#include "support/Notify.h"

#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace scope {

class ProfileValues;

class AccountPages {
public:
    enum class Page { None, Login, Recharge, Plan };

    struct Hooks {
        // A page was opened or closed: the window clears its other page (the firmware page),
        // records the new one and lays out again.
        std::function<void(Page)> pageChanged;
        // The cloud device ids changed: rebuild the device list.
        std::function<void()> devicesChanged;
        // The top bar's login display: 0 logged out, 1 logging in, 2 logged in, 3 failed.
        std::function<void(int display, int deviceCount)> loginDisplay;
        // The device list's display name of a cloud device; empty when it has none.
        std::function<std::string(int cloudId)> deviceName;
        std::function<void()> cancelRendezvous;
        std::function<void()> clearPendingCloud;
    };

    // `store` null: the system keyring.
    AccountPages(QWidget* frame, ProfileValues& profile, const DeploymentSettings& deployment, Hooks hooks,
                 std::unique_ptr<SecretStore> store = nullptr);
    ~AccountPages();

    // At window creation: start the client and log in with the stored account.
    void start(Notify notify);
    // At window destruction.
    void stop();

    void openLogin();
    void openRecharge();
    void openPlans();
    // Hides whichever account page is shown (the firmware page or a closing window took over).
    void closePages();
    Page page() const { return page_; }

    // WorkerMessage::Account.
    void onAccountResult();
    // The shown page's rectangle.
    void place(const QRect& area);

    const AccountState& state() const { return state_; }
    const std::vector<int>& cloudDeviceIds() const { return state_.deviceIds(); }
    static int loginDisplayOf(LoginState state);

    SettingsPanel& settingsPanel() { return settings_; }
    RechargePanel& rechargePanel() { return recharge_; }
    SubscribePanel& subscribePanel() { return subscribe_; }
    AccountProfile& accountProfile() { return accountProfile_; }

private:
    void setPage(Page page);
    void refresh(int views);
    void pushLogin();
    void pushRecharge();
    void pushPlans();
    void onSettingsAction(SettingsPanel::Action action);
    void onRechargeAction(RechargePanel::Action action);
    void onSubscribeAction(SubscribePanel::Action action);

    Hooks hooks_;
    std::unique_ptr<SecretStore> store_;
    AccountProfile accountProfile_;
    AccountClient client_;
    AccountState state_;
    SettingsPanel settings_;
    RechargePanel recharge_;
    SubscribePanel subscribe_;
    Page page_ = Page::None;
    bool started_ = false;
};

} // namespace scope
