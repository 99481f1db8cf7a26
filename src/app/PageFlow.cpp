// The main window's side of the four pages: creating the firmware and account page controllers,
// the page flags, placing the pages and routing their worker messages.

#include "app/MainFrame.h"
#include "app/Profile.h"

#include <QMessageBox>
#include <QStandardPaths>

namespace scope {

void MainFrame::createPages(const Notify& notify) {
    FirmwareServerClient::Settings fw;
    fw.defaultEndpoints = options_.deployment.firmware.endpoints;
    fw.accessKey = options_.deployment.firmware.accessKey;
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (!config.isEmpty())
        fw.overrideFile = (config + QStringLiteral("/Scope/fwserver.txt")).toStdString();
    FirmwarePage::Hooks fwHooks;
    fwHooks.currentDevice = [this](FirmwarePage::Device& device) { return firmwareDevice(device); };
    fwHooks.pageChanged = [this](bool shown) {
        if (shown && accountPages_)
            accountPages_->closePages();
        page_ = shown ? Page::Firmware : Page::None;
        relayout();
    };
    fwHooks.confirm = [this](const QString& question) {
        return QMessageBox::question(this, windowTitleText(), question, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    };
    firmwarePage_ = std::make_unique<FirmwarePage>(this, std::move(fw), std::move(fwHooks));
    firmwarePage_->start(notify);

    AccountPages::Hooks hooks;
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
        relayout();
    };
    hooks.devicesChanged = [this] {
        cloudIds_ = accountPages_ ? accountPages_->cloudDeviceIds() : std::vector<int>{};
        rebuildDeviceList();
    };
    hooks.loginDisplay = [this](int display, int count) { topBar_.setLoginDisplay(display, count); };
    hooks.deviceName = [this](int id) { return cloudDeviceName(id); };
    hooks.cancelRendezvous = [this] {
        if (discovery_.rendezvous())
            discovery_.rendezvous()->cancel();
    };
    hooks.clearPendingCloud = [this] { cloud_ = CloudStatus{}; };
    accountPages_ = std::make_unique<AccountPages>(this, *profile_, options_.deployment, std::move(hooks));
    accountPages_->start(notify);
}

void MainFrame::stopPages() {
    if (firmwarePage_)
        firmwarePage_->stop();
    if (accountPages_)
        accountPages_->stop();
}

void MainFrame::placePages(const QRect& area) {
    if (firmwarePage_)
        firmwarePage_->place(area);
    if (accountPages_)
        accountPages_->place(area);
}

void MainFrame::openFirmwarePage() {
    if (firmwarePage_)
        firmwarePage_->open();
}

void MainFrame::openLoginPage() {
    if (accountPages_)
        accountPages_->openLogin();
}

namespace {
// The device list writes "<name> · ID <n>"; the pages put the id back themselves.
bool splitIdSuffix(const std::string& listed, std::string& name, std::string& id) {
    const std::string marker = " · ID ";
    const auto at = listed.rfind(marker);
    if (at == std::string::npos)
        return false;
    name = listed.substr(0, at);
    id = listed.substr(at + marker.size());
    return true;
}
} // namespace

bool MainFrame::firmwareDevice(FirmwarePage::Device& device) const {
    const DeviceTab* tab = activeTab();
    if (!tab || !tab->session)
        return false;
    device.session = tab->session;
    device.usb = tab->key.isUsb();
    device.name = tabTitle(*tab);
    device.id = tab->key.idHead();
    device.address = tab->key.address();
    for (const auto& entry : deviceList_) {
        if (entry.key == tab->key) {
            if (!splitIdSuffix(entry.name, device.name, device.id))
                device.name = entry.name;
            break;
        }
    }
    return true;
}

std::string MainFrame::cloudDeviceName(int id) const {
    return scope::cloudDeviceName(deviceList_, id, *profile_);
}

} // namespace scope
