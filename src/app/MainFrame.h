#pragma once

#include "app/AnalysisPane.h"
#include "app/DeviceDiscovery.h"
#include "app/DeviceTabsController.h"
#include "app/FrameIntake.h"
#include "app/FrameLayout.h"
#include "app/LongRuns.h"
#include "app/PageFlow.h"
#include "app/PanelController.h"
#include "app/Profile.h"
#include "app/RecordingController.h"
#include "app/StatusBarView.h"
#include "app/TabStripView.h"
#include "app/WorkKeeper.h"
#include "cloud/ui/AccountPages.h"
#include "firmware/ui/FirmwarePage.h"
#include "model/DeviceList.h"
#include "model/LevelLimits.h"
#include "protocol/DeviceKey.h"
#include "protocol/DeviceSession.h"
#include "protocol/FrameInbox.h"
#include "protocol/SilenceWatch.h"
#include "support/Deployment.h"
#include "support/Notify.h"
#include "tabs/CloudConnection.h"
#include "tabs/CompositeDevice.h"
#include "tabs/DeviceTabState.h"
#include "tabs/TabList.h"
#include "tabs/TabMeasure.h"
#include "views/LeftPanel.h"
#include "views/LeftPanelState.h"
#include "views/MeasureBar.h"
#include "views/TopBarView.h"
#include "views/WaveformView.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace scope {

// A worker message (1 ... 9) posted to the main window; the handler reads the producer's latest
// result on the UI thread.
class WorkerEvent : public QEvent {
public:
    static QEvent::Type eventType();
    WorkerEvent(int message, long long wParam) : QEvent(eventType()), message_(message), wParam_(wParam) {}
    int message() const { return message_; }
    long long wParam() const { return wParam_; }

private:
    int message_;
    long long wParam_;
};

// Where background threads post their messages. The window detaches it before it goes away, so a
// late message from a closing session is dropped instead of reaching a destroyed window.
class PostBox {
public:
    explicit PostBox(QObject* target) : target_(target) {}
    void post(int message, long long wParam);
    void detach();

private:
    std::mutex mutex_;
    QObject* target_;
};

// The one top-level window: owns the child views, the background clients, the device list and the
// connection tabs, and is where background threads meet the user interface.
class MainFrame : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString profilePath;           // empty: the user's profile
        DeploymentSettings deployment; // endpoints and ports
        QString recordDir;             // empty: from the profile, else Documents/Scope
        // Steady time for notices and the throttled list rebuild; empty: the steady clock.
        std::function<std::chrono::steady_clock::time_point()> clock;
        // How a recording is read for playback (on a worker thread); empty: the CSV reader.
        PlaybackLoader::ReadFunction readRecording;
    };

    explicit MainFrame(Options options, QWidget* parent = nullptr);
    ~MainFrame() override;

    // The creation sequence; false when a part could not be made (the window is then unusable).
    bool create();
    // The destruction sequence (also run by the destructor; runs once).
    void shutdown();

    static QString windowTitleText();

    // Layout.
    void relayout();
    void layoutTabStrip();
    const FrameLayout& frameLayout() const { return layout_; }
    const TabStripLayout& tabStrip() const { return tabStripView_.tabLayout(); }
    int leftPanelWidth() const { return leftPanelWidth_; }
    bool diagnosticsShown() const { return diagnosticsShown_; }

    // Devices and tabs.
    void rebuildDeviceList();
    void connectDevice(const DeviceKey& key);
    void toggleConnection();
    int addTab(const DeviceKey& key, std::shared_ptr<DeviceSession> session);
    void activateTab(int id);
    void closeTab(int id);
    void setRunning(bool run);
    std::string tabTitle(const DeviceTab& tab) const;
    const TabList::Tabs& tabs() const { return tabs_.tabs(); }
    DeviceTab* findTab(int id) const { return tabs_.find(id); }
    DeviceTab* activeTab() const { return tabs_.active(); }
    int activeId() const { return tabs_.activeId(); }
    AnalysisPane& analysis() { return analysis_; }
    // Names of a tab's shown channels ("CH1" ...).
    std::vector<std::string> channelNamesOf(const DeviceTab& tab) const {
        return FrameIntake::channelNamesOf(tab);
    }
    std::vector<std::string> activeChannelNames() const;
    const std::vector<DeviceEntry>& deviceList() const { return deviceList_; }
    const UsbProber* usbProber() const { return discovery_.prober(); }
    const LanListener* lanListener() const { return discovery_.lanListener().get(); }
    const CloudStatus& cloudStatus() const { return cloud_.status(); }
    // True while the composite tab has anything to show.
    bool compositeHasContent() const;

    // Status bar.
    void refreshStatus();
    void showNotice(const std::string& text);
    const std::string& statusLineText() const { return statusLine_; }
    const std::string& diagnosticsText() const { return diagnostics_; }
    const std::string& noticeText() const { return notice_; }

    // Control panel.
    void syncPanels();
    void handlePanelAction(LeftPanel::Action action, int value);
    // The modal dialogs behind the panel's folder, playback, export and screenshot actions.
    using Dialogs = FrameDialogs;
    void setDialogs(Dialogs dialogs) { recording_->setDialogs(std::move(dialogs)); }
    // Recording, playback, export and screenshots (see RecordingController).
    RecordingController& recording() { return *recording_; }
    void startRecording() { recording_->startRecording(); }
    void stopRecording() { recording_->stopRecording(); }
    void openPlaybackFile() { recording_->openPlaybackFile(); }
    bool loadPlaybackFile(const std::string& path, std::string* error) {
        return recording_->loadPlaybackFile(path, error);
    }
    bool interopEnabled() const { return recording_->interopEnabled(); }
    void exportFromPanel(bool shownWindow = false) { recording_->exportFromPanel(shownWindow); }
    void startPlaybackLoad(const std::string& path, std::size_t channel = 0) {
        recording_->startPlaybackLoad(path, channel);
    }
    bool playbackLoading() const { return recording_->playbackLoading(); }
    bool takeScreenshot() { return recording_->takeScreenshot(); }
    bool saveScreenshot(const std::string& path, std::string* error) {
        return recording_->saveScreenshot(path, error);
    }
    void setRecordDir(const std::string& dir) { recording_->setRecordDir(dir); }
    void buildMeasureCards();
    // The trace list of the waveform view: every tab's shown channels, then the composite's.
    void rebuildTraces() { intake_->rebuildTraces(); }
    // What the control panel shows, from the active tab or the composite device; reads only.
    LeftPanelState panelState() const;
    // Reads a tab's stored zero lines once its device is known; true when that happened now.
    bool loadZeroPositions(DeviceTab& tab) { return intake_->loadZeroPositions(tab); }
    const WaveformView& waveformView() const { return waveformView_; }
    const LeftPanel& leftPanel() const { return leftPanel_; }
    const TopBarView& topBarView() const { return topBar_; }
    const MeasureBar& measureBar() const { return measureBar_; }
    const MeasureBarContent& measureContent() const { return measureContent_; }
    const CompositeDevice& composite() const { return composite_; }
    const SynthSelectors& selectors() const { return selectors_; }
    // The level-limit environment of a tab: its channels' scales and zero lines, its send.
    LimitEnv limitEnv(const DeviceTab& tab) const { return intake_->limitEnv(tab); }
    // The zero line of a tab's channel (screen units, 200 when unknown).
    int zeroPosition(const DeviceTab& tab, int channel) const { return intake_->zeroPosition(tab, channel); }
    // Largest and smallest trigger level (mV) the screen shows for a channel of the tab.
    int clampTriggerLevel(const DeviceTab& tab, int channel, int level) const {
        return intake_->clampTriggerLevel(tab, channel, level);
    }
    // Arrow keys during playback (the playback repeat timer repeats them).
    bool playbackLoaded() const { return composite_.playback != nullptr; }

    // Keys handled by the frame before the focused child sees them; true when handled.
    bool handleKey(int key, bool autoRepeat);
    void handleKeyRelease(int key) { recording_->handleKeyRelease(key); }

    const std::string& recordDir() const { return recording_->recordDir(); }
    Profile& profile() { return *profile_; }
    // How background work posts to this window.
    Notify notifier() const;

    // Page flags (the firmware, login, recharge and plan pages); at most one is set.
    using Page = PageFlow::Page;
    Page page() const { return pages_ ? pages_->page() : Page::None; }
    // The firmware page and the account pages.
    FirmwarePage* firmwarePage() { return pages_ ? pages_->firmwarePage() : nullptr; }
    AccountPages* accountPages() { return pages_ ? pages_->accountPages() : nullptr; }
    void openFirmwarePage();
    void openLoginPage();

    // The keep-the-user's-work extension (settings per instrument, sessions, references).
    WorkKeeper& keeper() { return *keeper_; }
    // The long-runs extension (long playback, split recordings, the measurement log).
    LongRuns& longRuns() { return *longRuns_; }

Q_SIGNALS:
    // The window painted itself for the first time.
    void firstPainted();

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point now() const { return options_.clock ? options_.clock() : Clock::now(); }

    void handleWorkerMessage(int message, long long wParam);
    void afterCompositeChange();
    // A failed file action the user started, in a message box.
    void warn(const std::string& text) { recording_->warn(text); }
    std::vector<SourceChoice> currentSourceChoices() const;
    void onSessionState(long long w);
    // Once a second: notices, frame rates, silent sessions, the device list, the status line.
    void onRefreshTimer();
    void afterPlaybackMove();
    void installViewCallbacks();
    void onTopBarAction(TopBarView::Action action);
    CloudConnection::Hooks cloudHooks();
    void installDeviceTabs();
    void installStripHandlers();
    void installPanelController();
    void installRecording();
    void installKeeper();
    void installLongRuns();
    void installIntake();
    // The waveform view's copy of the active tab's (or the composite's) cursor, trigger source
    // and limits.
    void showPanelSettingsInView();
    // The composite tab becomes the active view (a click on it).
    void activateComposite();
    DeviceListInputs gatherListInputs() const;

    Options options_;
    std::unique_ptr<Profile> profile_;
    std::shared_ptr<PostBox> postBox_;
    std::shared_ptr<FrameInbox> inbox_ = std::make_shared<FrameInbox>();
    bool created_ = false;
    bool shutDown_ = false;

    // Child views.
    TopBarView topBar_;
    LeftPanel leftPanel_;
    WaveformView waveformView_;
    MeasureBar measureBar_;
    AnalysisPane analysis_; // the opt-in analysis extension
    TabStripView tabStripView_;
    StatusBarView statusBar_;
    DiagnosticsView diagnosticsView_;

    // Devices and tabs.
    TabList tabs_;
    std::vector<DeviceEntry> deviceList_;
    Clock::time_point lastThrottledRebuild_{};

    // USB, LAN and rendezvous clients; the cloud connection.
    DeviceDiscovery discovery_;
    CloudConnection cloud_;

    std::unique_ptr<PanelController> panel_;
    std::unique_ptr<DeviceTabsController> deviceTabs_;

    // Synthesized channels, playback and measurements.
    CompositeDevice composite_;
    SynthSelectors selectors_;
    CursorCardStore cursorCards_;
    MeasureBarContent measureContent_;
    // Frames in, traces and zero lines out.
    std::unique_ptr<FrameIntake> intake_;

    std::unique_ptr<RecordingController> recording_;
    std::unique_ptr<WorkKeeper> keeper_; // the opt-in keep-the-user's-work extension
    std::unique_ptr<LongRuns> longRuns_; // the opt-in long-runs extension

    // Layout and pointer state.
    FrameLayout layout_;
    int leftPanelWidth_ = LeftPanelDefault;
    bool diagnosticsShown_ = false;

    // The firmware and account pages, made once the profile is read.
    void createPages(const Notify& notify);
    bool firmwareDevice(FirmwarePage::Device& device) const;
    std::unique_ptr<PageFlow> pages_;
    bool dragging_ = false;
    int grabOffset_ = 0;

    // Texts.
    std::string lanStatus_; // the LAN listener's state text
    std::string statusLine_;
    std::string diagnostics_;
    std::string notice_;
    Clock::time_point noticeExpiry_{};

    bool painted_ = false;

    QTimer refreshTimer_; // 1 s
};

} // namespace scope
