/*
 * Builds and owns the firmware page and the account pages, keeps at most one of them shown, and
 * records which one in page_. start() wires each controller's hooks back into PageFlow: a page
 * that opens closes the other controller's page, updates page_, and then passes the change on to
 * the window's own hooks, any of which may be empty. Placement, stop, open requests and worker
 * messages go only to controllers that exist, so these calls do nothing before start(). The hook
 * lambdas capture this, so the controllers must not outlive this object; they are members and are
 * destroyed with it.
 */
#include "app/PageFlow.h"

#include "app/Profile.h"

#include <QMessageBox>
#include <QStandardPaths>
#include <QWidget>

namespace scope {

PageFlow::PageFlow(QWidget* parent, Profile& profile, const DeploymentSettings& deployment, Hooks hooks)
    : parent_(parent), profile_(profile), deployment_(deployment), hooks_(std::move(hooks)) {}

PageFlow::~PageFlow() = default;

// The firmware page is built and started before the account pages exist, so its hooks have to
// allow for a null accountPages_.
void PageFlow::start(const Notify& notify) {
    FirmwareServerClient::Settings fw;
    fw.defaultEndpoints = deployment_.firmware.endpoints;
    fw.accessKey = deployment_.firmware.accessKey;
    // An override file is named only when Qt reports a writable config location; an empty result
    // gives the client no override file.
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (!config.isEmpty())
        fw.overrideFile = (config + QStringLiteral("/Scope/fwserver.txt")).toStdString();
    FirmwarePage::Hooks fwHooks;
    fwHooks.currentDevice = [this](FirmwarePage::Device& device) {
        return hooks_.currentDevice && hooks_.currentDevice(device);
    };
    // Showing the firmware page closes any account page; hiding it resets page_ to None.
    fwHooks.pageChanged = [this](bool shown) {
        if (shown && accountPages_)
            accountPages_->closePages();
        page_ = shown ? Page::Firmware : Page::None;
        if (hooks_.pageChanged)
            hooks_.pageChanged();
    };
    fwHooks.confirm = [this](const QString& question) {
        if (hooks_.confirm)
            return hooks_.confirm(question);
        // Without a confirm hook a Yes/No box opens over the parent, with No as the default;
        // parent_ must then be non-null, since its window title is read.
        return QMessageBox::question(parent_, parent_->windowTitle(), question,
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
    firmwarePage_ = std::make_unique<FirmwarePage>(parent_, std::move(fw), std::move(fwHooks));
    firmwarePage_->start(notify);

    AccountPages::Hooks hooks;
    // Any account page other than None closes a shown firmware page, which keeps the two
    // exclusive.
    hooks.pageChanged = [this](AccountPages::Page page) {
        if (page != AccountPages::Page::None && firmwarePage_ && firmwarePage_->shown())
            firmwarePage_->close();
        switch (page) {
        case AccountPages::Page::None:
            page_ = Page::None;
            break;
        case AccountPages::Page::Login:
            page_ = Page::Login;
            break;
        case AccountPages::Page::Recharge:
            page_ = Page::Recharge;
            break;
        case AccountPages::Page::Plan:
            page_ = Page::Plan;
            break;
        }
        if (hooks_.pageChanged)
            hooks_.pageChanged();
    };
    hooks.devicesChanged = [this] {
        // The cached ids are refreshed before the window's hook runs, so the hook can already read
        // cloudIds(); without account pages the list becomes empty.
        cloudIds_ = accountPages_ ? accountPages_->cloudDeviceIds() : std::vector<int>{};
        if (hooks_.devicesChanged)
            hooks_.devicesChanged();
    };
    hooks.loginDisplay = [this](int display, int count) {
        if (hooks_.loginDisplay)
            hooks_.loginDisplay(display, count);
    };
    hooks.deviceName = [this](int id) { return hooks_.deviceName ? hooks_.deviceName(id) : std::string(); };
    hooks.cancelRendezvous = [this] {
        if (hooks_.cancelRendezvous)
            hooks_.cancelRendezvous();
    };
    hooks.clearPendingCloud = [this] {
        if (hooks_.clearPendingCloud)
            hooks_.clearPendingCloud();
    };
    accountPages_ = std::make_unique<AccountPages>(parent_, profile_, deployment_, std::move(hooks));
    accountPages_->start(notify);
}

void PageFlow::stop() {
    if (firmwarePage_)
        firmwarePage_->stop();
    if (accountPages_)
        accountPages_->stop();
}

void PageFlow::place(const QRect& area) {
    if (firmwarePage_)
        firmwarePage_->place(area);
    if (accountPages_)
        accountPages_->place(area);
}

void PageFlow::openFirmware() {
    if (firmwarePage_)
        firmwarePage_->open();
}

void PageFlow::openLogin() {
    if (accountPages_)
        accountPages_->openLogin();
}

// This is passed on only while the firmware page is the recorded page, so a device switch behind
// another page is ignored.
void PageFlow::activeDeviceChanged() {
    if (page_ == Page::Firmware && firmwarePage_)
        firmwarePage_->deviceChanged();
}

// Page messages return true even when their controller does not exist, so the caller treats them
// as consumed; only other codes return false.
bool PageFlow::handleWorkerMessage(int message) {
    switch (message) {
    case WorkerMessage::FirmwareProgress:
        if (firmwarePage_)
            firmwarePage_->onProgress();
        return true;
    case WorkerMessage::FirmwareList:
        if (firmwarePage_)
            firmwarePage_->onListReady();
        return true;
    case WorkerMessage::FirmwareDownload:
        if (firmwarePage_)
            firmwarePage_->onDownloadReady();
        return true;
    case WorkerMessage::Account:
        if (accountPages_)
            accountPages_->onAccountResult();
        return true;
    default:
        return false;
    }
}

namespace {
// The device list writes "<name> · ID <n>"; the pages put the id back themselves.
bool splitIdSuffix(const std::string& listed, std::string& name, std::string& id) {
    const std::string marker = " · ID ";
    // rfind splits at the last marker, so "Probe · ID 7" gives name "Probe" and id "7", and an
    // earlier marker stays in the name.
    const auto at = listed.rfind(marker);
    if (at == std::string::npos)
        return false;
    name = listed.substr(0, at);
    id = listed.substr(at + marker.size());
    return true;
}
} // namespace

// Only the first entry with a matching key is used. A listed name without the marker replaces the
// name and leaves the id as given, and no matching entry leaves the device untouched.
void PageFlow::applyListedName(const std::vector<DeviceEntry>& list, const DeviceKey& key,
                               FirmwarePage::Device& device) {
    for (const auto& entry : list) {
        if (entry.key == key) {
            if (!splitIdSuffix(entry.name, device.name, device.id))
                device.name = entry.name;
            break;
        }
    }
}

} // namespace scope
