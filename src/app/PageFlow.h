#pragma once

#include "cloud/ui/AccountPages.h"
#include "firmware/ui/FirmwarePage.h"
#include "model/DeviceEntry.h"
#include "support/Deployment.h"
#include "support/Notify.h"

#include <QRect>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace scope {

class Profile;

// The four pages over the waveform area (firmware, login, recharge, plan): their controllers,
// which one is shown (at most one), where they sit, and the worker messages meant for them.
class PageFlow {
public:
    enum class Page { None, Firmware, Login, Recharge, Plan };

    struct Hooks {
        // The instrument the firmware page works on; false when no tab has a session.
        std::function<bool(FirmwarePage::Device&)> currentDevice;
        // The shown page changed (the window lays itself out again).
        std::function<void()> pageChanged;
        // The account's cloud devices changed (cloudIds() holds the new list).
        std::function<void()> devicesChanged;
        std::function<void(int display, int deviceCount)> loginDisplay;
        std::function<std::string(int id)> deviceName;
        std::function<void()> cancelRendezvous;
        std::function<void()> clearPendingCloud;
        // A yes/no question before flashing; empty: a message box over the parent.
        std::function<bool(const QString& question)> confirm;
    };

    PageFlow(QWidget* parent, Profile& profile, const DeploymentSettings& deployment, Hooks hooks);
    ~PageFlow();

    // Creates the firmware server client and the account client (which may log in now).
    void start(const Notify& notify);
    // The firmware server client (and a running update) and the account client.
    void stop();
    void place(const QRect& area);

    void openFirmware();
    void openLogin();
    Page page() const { return page_; }
    FirmwarePage* firmwarePage() { return firmwarePage_.get(); }
    AccountPages* accountPages() { return accountPages_.get(); }
    const FirmwarePage* firmwarePage() const { return firmwarePage_.get(); }
    // A firmware update is running (a session must not move under it).
    bool updating() const { return firmwarePage_ && firmwarePage_->updating(); }
    // The firmware page is shown and the active instrument changed.
    void activeDeviceChanged();
    // The logged-in account's cloud device ids, in account order.
    const std::vector<int>& cloudIds() const { return cloudIds_; }

    // Routes a worker message (WorkerMessage) meant for a page; false when it is not a page's.
    bool handleWorkerMessage(int message);

    // The firmware page's device from the active tab's: the listed name "<name> · ID <n>" is
    // split into name and id again; without a listed entry the given title and id stay.
    static void applyListedName(const std::vector<DeviceEntry>& list, const DeviceKey& key,
                                FirmwarePage::Device& device);

private:
    QWidget* parent_;
    Profile& profile_;
    DeploymentSettings deployment_;
    Hooks hooks_;
    Page page_ = Page::None;
    std::vector<int> cloudIds_;
    std::unique_ptr<FirmwarePage> firmwarePage_;
    std::unique_ptr<AccountPages> accountPages_;
};

} // namespace scope
