/*
 * Runs the firmware page's whole flow on the UI thread. initialise reads the current device
 * through the hooks and asks the client for its board's list, or offers a board choice in the
 * bootloader; onListReady, selectVersion and mainButton lead to startUpdate, which confirms, then
 * downloads; onDownloadReady hands the image to startFlashing. startFlashing creates a
 * FirmwareUpdater on the device's session, routes the session's raw messages into it and its
 * progress into worker notifications, and onProgress turns those into model updates. updater_ and
 * updaterSession_ are always set and cleared together by startFlashing and releaseUpdater, and
 * buildModel rebuilds the panel's model from all of this state after each change.
 */
#include "firmware/ui/FirmwarePage.h"

#include "firmware/FirmwareTypes.h"

#include <QCoreApplication>

namespace scope {

namespace {
QString q(const std::string& s) {
    return QString::fromStdString(s);
}
} // namespace

FirmwarePage::FirmwarePage(QWidget* frame, FirmwareServerClient::Settings settings, Hooks hooks,
                           FirmwareUpdater::Options updaterOptions)
    : panel_(frame), client_(std::move(settings)), hooks_(std::move(hooks)),
      updaterOptions_(std::move(updaterOptions)) {
    // The handler captures this; panel_ is a member, so the handler cannot outlive the page.
    panel_.setActionHandler([this](FwUpdatePanel::Action a, int p) { onAction(a, p); });
}

FirmwarePage::~FirmwarePage() {
    stop();
}

// A second call is ignored. notify_ keeps a copy before the original moves into the client,
// because startFlashing needs it later for the updater's progress callback.
void FirmwarePage::start(Notify notify) {
    if (started_)
        return;
    started_ = true;
    notify_ = notify;
    client_.start(std::move(notify));
}

// Waits at most 3000 ms for a cancelled run to end before releasing the updater and restoring the
// session.
void FirmwarePage::stop() {
    if (!started_)
        return;
    started_ = false;
    client_.stop();
    if (updater_) {
        updater_->cancel();
        updater_->waitFinished(3000);
        releaseUpdater();
    }
}

void FirmwarePage::initialise() {
    list_.clear();
    selectedIndex_ = -1;
    selectedVersion_ = -1;
    message_.clear();
    listMessage_.clear();
    listMessageIsError_ = false;
    board_ = -1;
    bootloader_ = false;
    loading_ = false;
    deviceVersion_ = -1;
    // Board 6 means the device is in its bootloader: no list is requested and the panel shows
    // board buttons instead. A negative board gets neither a list nor a message.
    Device device;
    if (hooks_.currentDevice && hooks_.currentDevice(device) && device.session && device.session->isReady()) {
        board_ = device.session->board();
        deviceVersion_ = device.session->version();
        if (board_ == FirmwareUpdater::BootloaderBoard) {
            bootloader_ = true;
        } else if (board_ >= 0) {
            loading_ = true;
            client_.requestList(board_);
        }
    } else {
        listMessage_ = QCoreApplication::translate("FirmwarePage", "设备未连接");
    }
}

// A device that left the bootloader (or came back on another board after an update) gets the
// list of the board it now reports, so the page stops offering the bootloader's board choice.
void FirmwarePage::followDeviceBoard() {
    // Does nothing while hidden, downloading or flashing, so a restart during a run does not
    // replace the list under it.
    if (!shown_ || downloading_ || (updater_ && updater_->isRunning()))
        return;
    Device device;
    if (!hooks_.currentDevice || !hooks_.currentDevice(device) || !device.session ||
        !device.session->isReady())
        return;
    const int board = device.session->board();
    // In bootloader mode any real board triggers a refresh; otherwise only a board different from
    // board_ does. After the user picks board 2 and flashes it, a device that reports 2 keeps the
    // current list, while one that reports 3 loads the list for 3.
    if (board < 0 || board == FirmwareUpdater::BootloaderBoard || (!bootloader_ && board == board_))
        return;
    bootloader_ = false;
    board_ = board;
    // A device that has not reported its version yet keeps the last known one.
    if (device.session->version() >= 0)
        deviceVersion_ = device.session->version();
    list_.clear();
    selectedIndex_ = -1;
    selectedVersion_ = -1;
    listMessage_.clear();
    listMessageIsError_ = false;
    loading_ = true;
    client_.requestList(board);
}

void FirmwarePage::deviceChanged() {
    if (!shown_)
        return;
    followDeviceBoard();
    buildModel();
}

void FirmwarePage::open() {
    // A second open acts as a refresh of the device state.
    if (shown_) {
        deviceChanged();
        return;
    }
    shown_ = true;
    initialise();
    buildModel();
    panel_.show();
    if (hooks_.pageChanged)
        hooks_.pageChanged(true);
}

void FirmwarePage::close() {
    if (!shown_)
        return;
    shown_ = false;
    panel_.hide();
    // The pending download is cancelled, and its later result is discarded by onDownloadReady
    // because shown_ is false.
    if (downloading_) {
        client_.cancelDownload();
        downloading_ = false;
    }
    cancelRequested_ = false;
    targetVersion_ = -1;
    message_.clear();
    // A running update is kept until it ends; reopening the page shows it again.
    if (updater_ && !updater_->isRunning())
        releaseUpdater();
    image_.clear();
    lastTitle_.clear();
    lastDeviceLine_.clear();
    list_.clear();
    selectedIndex_ = -1;
    selectedVersion_ = -1;
    board_ = -1;
    bootloader_ = loading_ = listMessageIsError_ = false;
    listMessage_.clear();
    deviceVersion_ = -1;
    if (hooks_.pageChanged)
        hooks_.pageChanged(false);
}

void FirmwarePage::onAction(FwUpdatePanel::Action action, int param) {
    switch (action) {
    case FwUpdatePanel::Action::MainButton:
        mainButton();
        break;
    case FwUpdatePanel::Action::SelectVersion:
        selectVersion(param);
        break;
    case FwUpdatePanel::Action::SelectBoard:
        selectBoard(param);
        break;
    case FwUpdatePanel::Action::Close:
        close();
        break;
    }
}

void FirmwarePage::selectBoard(int board) {
    // Clearing bootloader_ makes the list replace the board buttons even though the device still
    // reports the bootloader board.
    bootloader_ = false;
    board_ = board;
    list_.clear();
    selectedIndex_ = -1;
    selectedVersion_ = -1;
    message_.clear();
    listMessage_.clear();
    listMessageIsError_ = false;
    loading_ = true;
    client_.requestList(board);
    buildModel();
}

void FirmwarePage::onListReady() {
    FirmwareListResult result;
    // False means no result is pending, so the page is left unchanged.
    if (!client_.takeListResult(result))
        return;
    loading_ = false;
    // The list is replaced even when it is incomplete. none selects the no-firmware text;
    // otherwise the client's error text is shown.
    list_ = std::move(result.entries);
    if (result.complete) {
        listMessage_.clear();
        listMessageIsError_ = false;
    } else {
        listMessage_ = result.none ? QCoreApplication::translate("FirmwarePage", "该型号没有可升级固件")
                                   : q(result.error);
        listMessageIsError_ = true;
    }
    buildModel();
}

void FirmwarePage::selectVersion(int version) {
    selectedVersion_ = version;
    image_.clear();
    message_.clear();
    selectedIndex_ = -1;
    // The first entry with this version wins; when none matches, selectedIndex_ stays -1 and
    // startUpdate reports that there is nothing to download.
    for (std::size_t i = 0; i < list_.size(); ++i)
        if (list_[i].version == version) {
            selectedIndex_ = int(i);
            break;
        }
    buildModel();
}

void FirmwarePage::mainButton() {
    // The four branches follow the button's labels: cancel a download, cancel a run, close after a
    // finished run (close releases it because it is no longer running), or start.
    if (downloading_) {
        // cancelRequested_ makes the download's result count as cancelled even if it already
        // arrived complete.
        cancelRequested_ = true;
        client_.cancelDownload();
    } else if (updater_ && updater_->isRunning()) {
        updater_->cancel();
    } else if (updater_) {
        close();
        return;
    } else {
        startUpdate();
        return;
    }
    buildModel();
}

void FirmwarePage::startUpdate() {
    Device device;
    if (!hooks_.currentDevice || !hooks_.currentDevice(device) || !device.session || updater_ ||
        downloading_ || selectedVersion_ < 0)
        return;
    // The confirmation is only asked when the device version is known. For example, device 12 with
    // 10 selected asks about a downgrade, and 12 with 12 asks about re-flashing. A No answer
    // leaves everything unchanged.
    if (deviceVersion_ >= 0 && deviceVersion_ >= selectedVersion_) {
        const QString question =
            deviceVersion_ > selectedVersion_
                ? QCoreApplication::translate("FirmwarePage", "从 v%1 降到 v%2，确定吗？")
                      .arg(q(versionText(deviceVersion_)), q(versionText(selectedVersion_)))
                : QCoreApplication::translate("FirmwarePage", "重刷同一版本 v%1，确定吗？")
                      .arg(q(versionText(selectedVersion_)));
        if (!hooks_.confirm || !hooks_.confirm(question))
            return;
    }
    message_.clear();
    if (selectedIndex_ >= 0 && !list_[std::size_t(selectedIndex_)].name.empty()) {
        image_.clear();
        downloading_ = true;
        cancelRequested_ = false;
        targetVersion_ = selectedVersion_;
        client_.requestDownload(list_[std::size_t(selectedIndex_)]);
    } else {
        message_ = QCoreApplication::translate("FirmwarePage", "没有可下载的固件");
    }
    buildModel();
}

void FirmwarePage::onDownloadReady() {
    FirmwareDownloadResult result;
    if (!client_.takeDownloadResult(result))
        return;
    // The result is still taken while the page is hidden, so it does not stay pending for a later
    // open.
    if (!shown_)
        return;
    downloading_ = false;
    // A cancellation takes precedence over a successful result.
    if (result.cancelled || cancelRequested_) {
        cancelRequested_ = false;
        message_ = QCoreApplication::translate("FirmwarePage", "已取消下载");
    } else if (result.ok) {
        image_ = std::move(result.image);
        startFlashing();
        return;
    } else {
        message_ = result.error.empty() ? QCoreApplication::translate("FirmwarePage", "下载固件失败")
                                        : q(result.error);
    }
    buildModel();
}

void FirmwarePage::startFlashing() {
    Device device;
    // The device may have gone away during the download; nothing is flashed then.
    if (!hooks_.currentDevice || !hooks_.currentDevice(device) || !device.session || image_.empty()) {
        message_ = QCoreApplication::translate("FirmwarePage", "设备已断开，未开始升级");
        buildModel();
        return;
    }
    lastTitle_ = q(device.name) + QStringLiteral(" · ID ") + q(device.id);
    lastDeviceLine_ = device.usb ? QStringLiteral("USB") : QStringLiteral("WiFi · ") + q(device.address);
    updater_ = std::make_shared<FirmwareUpdater>(device.session, updaterOptions_);
    Notify notify = notify_;
    // Runs on the updater's worker thread, so it only posts a notification; onProgress then reads
    // the updater's state on the UI thread.
    updater_->setProgressCallback([notify](FirmwareUpdater::State, int, const std::string&) {
        if (notify)
            notify(WorkerMessage::FirmwareProgress, 0);
    });
    // The weak pointer keeps the session's callback from holding the updater alive, and makes it
    // do nothing once releaseUpdater drops the updater.
    std::weak_ptr<FirmwareUpdater> weak = updater_;
    device.session->setRawMessage([weak](const std::string& text) {
        if (auto updater = weak.lock())
            updater->pushMessage(text);
    });
    updaterSession_ = device.session;
    // The run uses a read timeout of 5, and releaseUpdater sets it to 150 again. image_ is copied
    // into start because start takes its vector by value.
    updaterSession_->applyReadTimeout(5);
    if (!updater_->start(image_, targetVersion_))
        releaseUpdater();
    buildModel();
}

void FirmwarePage::releaseUpdater() {
    // The session is restored and detached from the updater before the updater itself is dropped.
    if (updaterSession_) {
        updaterSession_->applyReadTimeout(150);
        updaterSession_->setRawMessage({});
    }
    updaterSession_.reset();
    updater_.reset();
}

void FirmwarePage::onProgress() {
    // During a download the page shows the download, not an earlier run's progress.
    if (!downloading_ && updater_) {
        // followDeviceBoard only acts once the run has ended, which picks up a board change after
        // the restart.
        followDeviceBoard();
        buildModel();
    }
}

void FirmwarePage::buildModel() {
    FwUpdatePanelModel m;
    Device device;
    const bool present = hooks_.currentDevice && hooks_.currentDevice(device) && device.session;
    // After a successful run the version comes from the session, so the tags compare against the
    // new firmware.
    if (present && updater_ && updater_->state() == FirmwareUpdater::State::Done &&
        device.session->version() >= 0)
        deviceVersion_ = device.session->version();
    const QString versionLine =
        deviceVersion_ >= 0
            ? QCoreApplication::translate("FirmwarePage", "当前版本 v%1").arg(q(versionText(deviceVersion_)))
            : QCoreApplication::translate("FirmwarePage", "当前版本未知");
    if (present) {
        lastTitle_ = q(device.name) + QStringLiteral(" · ID ") + q(device.id);
        lastDeviceLine_ = device.usb ? QStringLiteral("USB") : QStringLiteral("WiFi · ") + q(device.address);
        m.title = lastTitle_;
        m.deviceLine = lastDeviceLine_;
        m.canStart = !updater_;
        m.versionLine = versionLine;
    } else if (updater_) {
        m.title = lastTitle_;
        m.deviceLine = lastDeviceLine_;
        m.versionLine = versionLine;
    } else {
        m.title = QCoreApplication::translate("FirmwarePage", "未连接设备");
    }
    for (const auto& entry : list_) {
        FirmwareVersionRow row{entry.version, q(versionText(entry.version)), entry.size, VersionTag::None};
        // For example, with the device at 12, entry 13 is tagged Upgrade, 12 Current and 10
        // Downgrade. An unknown device version leaves every row untagged.
        if (deviceVersion_ >= 0)
            row.tag = deviceVersion_ == entry.version  ? VersionTag::Current
                      : deviceVersion_ < entry.version ? VersionTag::Upgrade
                                                       : VersionTag::Downgrade;
        m.versions.push_back(row);
    }
    m.selectedVersion = selectedVersion_;
    m.loading = loading_;
    m.listMessage = listMessage_;
    m.listMessageIsError = listMessageIsError_;
    m.bootloader = bootloader_;
    if (downloading_) {
        m.progress = 0;
        m.statusText = QCoreApplication::translate("FirmwarePage", "正在下载固件…");
        m.phase = UpdatePhase::Busy;
    } else if (updater_) {
        m.progress = updater_->progress();
        m.statusText = q(updater_->message());
        const auto state = updater_->state();
        if (state == FirmwareUpdater::State::Done)
            m.phase = UpdatePhase::Succeeded;
        else if (state == FirmwareUpdater::State::Failed || state == FirmwareUpdater::State::Cancelled)
            m.phase = UpdatePhase::Failed;
        else
            m.phase = updater_->isRunning() ? UpdatePhase::Busy : UpdatePhase::Idle;
    } else if (!message_.isEmpty()) {
        m.statusText = message_;
        m.statusIsError = true;
    } else {
        m.statusText = QCoreApplication::translate("FirmwarePage", "选择固件版本后开始升级");
    }
    panel_.setModel(m);
}

} // namespace scope
