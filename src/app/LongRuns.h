#pragma once

// The long-runs extension in the main window (profile [Extensions] LongRuns=1):
//   - recordings of any length play back: a file over the reader's 2,000,000 points, or a split
//     set, is shown through the core's LongRecording while its summary is built in the
//     background (the measurement bar shows how much is read; the part read can be scrolled);
//   - the recorder's split-by-size choice;
//   - the measurement log: a chooser ("记录测量…"), start and stop, values into a SQLite file, to
//     an MQTT broker (the password kept in the system keyring; TLS with an optional client
//     certificate), or both, and the SQLite log's plot with CSV export ("查看测量记录…").
// Its menu opens with a right click on the status bar. Off, the window looks and behaves as
// without it. The logic is the core's (record/, logging/); this shows it.

#include "logging/LogSetup.h"
#include "logging/MeasurementLogger.h"
#include "logging/ui/LogSetupDialog.h"
#include "logging/ui/MeasurementLogDialog.h"
#include "record/LongPlayback.h"
#include "record/LongRecording.h"
#include "record/PlaybackLoader.h"
#include "support/SecretStore.h"
#include "tabs/CompositeDevice.h"
#include "tabs/TabList.h"

#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace scope {

class Profile;
class RecordingController;

class LongRuns {
public:
    // The keyring entry of the MQTT password.
    static constexpr const char* PasswordKey = "MeasurementLog/MqttPasswd";

    // What the extension reads and changes in the window, and how it tells the window.
    struct Frame {
        Frame(QWidget& window, QWidget& statusBar, TabList& tabs, CompositeDevice& composite,
              RecordingController& files)
            : window(window), statusBar(statusBar), tabs(tabs), composite(composite), files(files) {}
        QWidget& window;    // the parent of menus and dialogs
        QWidget& statusBar; // a right click on it opens the menu
        TabList& tabs;
        CompositeDevice& composite; // the playback
        RecordingController& files; // the record folder, warnings, closing the playback
        std::function<void(const std::string&)> notice;
        // The playback can show more (its summary grew): the view and the position text follow.
        std::function<void()> playbackMoved;
        std::function<std::string(const DeviceTab&)> tabTitle;
        std::function<std::vector<std::string>(const DeviceTab&)> channelNames;
        std::function<bool()> shuttingDown;
    };

    explicit LongRuns(Frame frame);
    ~LongRuns();
    LongRuns(const LongRuns&) = delete;
    LongRuns& operator=(const LongRuns&) = delete;

    // After the profile is open: reads the switch and sets up the menu.
    void start(Profile& store);
    // Before the window goes: stops the log (committing what is pending) and the timers.
    void stop();
    // The profile's switch, read at each use: an edit made while the window runs counts.
    bool enabled() const;

    // Where the MQTT password is kept (the system keyring unless a test gives another).
    void setSecretStore(std::unique_ptr<SecretStore> store);

    // ---- playback ----
    // The playback read function with recordings of any length (unchanged when off).
    PlaybackLoader::ReadFunction wrapRead(PlaybackLoader::ReadFunction read) const;
    // Told as the summary of a long recording is built, on the builder's thread (see
    // LongRecording::BuildProgress; a test holds the build there). Set before a load starts.
    void setSummaryProgress(LongRecording::BuildProgress progress) {
        *summaryProgress_ = std::move(progress);
    }
    // A recording became the playback: a long one is followed until its summary is complete.
    void afterPlaybackLoaded();
    bool followingSummary() const { return summaryTimer_.isActive(); }

    // ---- recording ----
    // Bytes per part of a new recording (0: one file); from the profile [Record] SplitMb.
    std::uint64_t splitBytes() const;
    void setSplitMegabytes(int mb);

    // ---- the measurement log ----
    QMenu* openMenu(const QPoint* globalPos);
    // "记录测量…": the chooser, filled from the profile and the open tabs; started on "开始".
    LogSetupDialog* openSetup();
    // Starts logging the tabs `tabKeys` (tab ids as text); false with the reason shown.
    bool startLog(const LogSetup& setup, const std::vector<std::string>& tabKeys, const SecretText& password);
    void stopLog();
    bool logging() const { return logger_ != nullptr; }
    // "查看测量记录…": the log's plot and export, kept up to date while the log runs.
    MeasurementLogDialog* openLogView();
    // A frame of a tab (every frame, for the frequency meters).
    void onFrame(int tabId, const std::vector<ChannelModel>& snapshot);
    // Rows written so far by the running log.
    std::int64_t rowsLogged() const { return rows_; }
    MeasurementLogger* logger() { return logger_.get(); }

private:
    void onSummaryTick();
    void onLogTick();
    void reportMqtt();

    Frame f_;
    Profile* profile_ = nullptr;
    std::unique_ptr<SecretStore> secrets_;
    // Shared with the read functions handed out, which may outlive this on the loader's thread.
    std::shared_ptr<LongRecording::BuildProgress> summaryProgress_ =
        std::make_shared<LongRecording::BuildProgress>();
    QTimer summaryTimer_;
    QTimer logTimer_;
    std::unique_ptr<MeasurementLogger> logger_;
    std::string dbPath_; // the running log's SQLite file; empty: MQTT only
    std::string destination_;
    std::int64_t rows_ = 0;
    MqttStatus shownMqtt_;
    QPointer<LogSetupDialog> setup_;
    QPointer<MeasurementLogDialog> view_;
    QPointer<QMenu> menu_;
};

} // namespace scope
