#pragma once

// The main window's firmware side: the firmware page and its flow. It opens and closes the page,
// asks the firmware server for the versions of the device's board, confirms downgrades and
// re-flashes, downloads the chosen image and flashes it with a FirmwareUpdater on the device's
// session, and turns all of that into the page's model.

#include "firmware/FirmwareServerClient.h"
#include "firmware/FirmwareUpdater.h"
#include "firmware/ui/FwUpdatePanel.h"
#include "protocol/DeviceSession.h"
#include "support/Notify.h"

#include <QRect>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace scope {

class FirmwarePage {
public:
    // The device of the current tab as the page shows it.
    struct Device {
        std::shared_ptr<DeviceSession> session;
        std::string name; // the device list's name
        std::string id;   // its id text
        bool usb = true;
        std::string address; // LAN and cloud devices: the address text
    };
    struct Hooks {
        // The current tab's device; false when there is none.
        std::function<bool(Device&)> currentDevice;
        // The page was shown or hidden: the window closes its other pages and lays out again.
        std::function<void(bool shown)> pageChanged;
        // A Yes/No question; true only for Yes.
        std::function<bool(const QString& question)> confirm;
    };

    FirmwarePage(QWidget* frame, FirmwareServerClient::Settings settings, Hooks hooks,
                 FirmwareUpdater::Options updaterOptions = {});
    ~FirmwarePage();

    void start(Notify notify);
    // At window destruction: stop the client, cancel a running update and wait for it (3 s).
    void stop();

    void open();
    void close();
    bool shown() const { return shown_; }
    void place(const QRect& area) { panel_.setGeometry(area); }

    // The current tab's device changed state (a restart, a new board or version reported).
    void deviceChanged();

    // Worker messages.
    void onProgress();
    void onListReady();
    void onDownloadReady();

    FwUpdatePanel& panel() { return panel_; }
    bool updating() const { return updater_ && updater_->isRunning(); }

private:
    void initialise();
    void followDeviceBoard();
    void buildModel();
    void onAction(FwUpdatePanel::Action action, int param);
    void selectBoard(int board);
    void selectVersion(int version);
    void mainButton();
    void startUpdate();
    void startFlashing();
    void releaseUpdater();

    FwUpdatePanel panel_;
    FirmwareServerClient client_;
    Hooks hooks_;
    FirmwareUpdater::Options updaterOptions_;
    Notify notify_;
    bool started_ = false;

    bool shown_ = false;
    std::vector<FirmwareEntry> list_;
    int selectedIndex_ = -1;
    int selectedVersion_ = -1;
    int board_ = -1;
    int deviceVersion_ = -1;
    bool bootloader_ = false;
    bool loading_ = false;
    QString listMessage_;
    bool listMessageIsError_ = false;
    bool downloading_ = false;
    bool cancelRequested_ = false;
    int targetVersion_ = -1;
    std::vector<std::uint8_t> image_;
    QString message_;
    QString lastTitle_;
    QString lastDeviceLine_;
    std::shared_ptr<FirmwareUpdater> updater_;
    std::shared_ptr<DeviceSession> updaterSession_;
};

} // namespace scope
