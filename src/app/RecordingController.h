#pragma once

// Recording, playback, export and screenshots of the main window: the record folder, the active
// tab's recorder, the recording read in the background and shown as the composite's playback
// channel with its arrow keys, the "导出" of a channel or the loaded recording, and the window's
// screenshot with its notice in the measurement bar.

#include "app/FrameDialogs.h"
#include "app/ImportChannel.h"
#include "record/PlaybackKeys.h"
#include "record/PlaybackLoader.h"
#include "tabs/CompositeDevice.h"
#include "tabs/TabList.h"

#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace scope {

class Profile;

class RecordingController {
public:
    using Clock = std::chrono::steady_clock;

    // What the controller acts on, and how it tells the window.
    struct Frame {
        Frame(QWidget* window, TabList& tabs, CompositeDevice& composite)
            : window(window), tabs(tabs), composite(composite) {}
        QWidget* window; // dialogs' parent, the screenshot's source, the repeat timer's owner
        TabList& tabs;
        CompositeDevice& composite;
        std::function<Clock::time_point()> now;
        std::function<void(const std::string&)> notice;
        // Clears the status notice when it still shows this text.
        std::function<void(const std::string&)> withdrawNotice;
        std::function<void()> syncPanels;
        std::function<void()> refreshStatus;
        std::function<void()> buildMeasureCards;
        // The composite's playback changed: traces, cards, layout and panel follow.
        std::function<void()> playbackShown;
        // The playback moved (arrow keys): the view and the cards follow.
        std::function<void()> playbackMoved;
        // The playback was closed: traces, layout and panel follow.
        std::function<void()> playbackClosed;
        std::function<void(const std::string& path)> recordingOpened;
        std::function<bool()> shuttingDown;
        // Extensions: the playback reader wrapped (recordings of any length), and the bytes per
        // part of a new recording (0: one file).
        std::function<PlaybackLoader::ReadFunction(PlaybackLoader::ReadFunction)> wrapRead;
        std::function<std::uint64_t()> splitBytes;
    };

    explicit RecordingController(Frame frame);
    ~RecordingController();
    RecordingController(const RecordingController&) = delete;
    RecordingController& operator=(const RecordingController&) = delete;

    // After the profile is open: the record folder (the given one, the profile's, else the
    // core's default) and the background reader (empty: the CSV reader, or with the interop
    // extension on also WAV files and sigrok sessions, the channel the user chose).
    void start(Profile* profile, const std::string& recordDir, PlaybackLoader::ReadFunction readRecording);
    // Stops the arrow-key repeat and the background reader (the window is going).
    void stop();

    void setDialogs(FrameDialogs dialogs) { dialogs_ = std::move(dialogs); }
    const std::string& recordDir() const { return recordDir_; }
    void setRecordDir(const std::string& dir);
    // "选择记录文件夹" in a dialog.
    void chooseRecordDir();
    bool interopEnabled() const;

    // The active tab's recorder.
    void startRecording();
    void stopRecording();

    // Loads a recording as the composite's playback at once; false with the error text.
    bool loadPlaybackFile(const std::string& path, std::string* error);
    // Reads a recording in the background and shows it when done (errors in a warning); a newer
    // load or closing the playback cancels it. channel: of a WAV file or sigrok session.
    void startPlaybackLoad(const std::string& path, std::size_t channel = 0);
    void openPlaybackFile();
    bool playbackLoading() const { return loader_ && loader_->busy(); }
    std::string loadingPath() const { return loader_ ? loader_->loadingPath() : std::string(); }
    // "关闭" on the playback row: cancels a read in progress, else closes the shown recording.
    void closePlayback();

    // "导出": the active tab's record-source channel (its current frame), or on the composite tab
    // the whole loaded recording, to a WAV, sigrok session or CSV file chosen in a dialog;
    // "导出窗口" (shownWindow) the recording's shown window alone.
    void exportFromPanel(bool shownWindow = false);

    bool takeScreenshot();
    bool saveScreenshot(const std::string& path, std::string* error);
    // The measurement bar's notice (the last screenshot's name for 3 s).
    const std::string& screenshotNotice() const { return screenshotNotice_; }
    // True when the notice was shown and has now expired (it is cleared).
    bool expireScreenshotNotice();

    // Arrow keys during playback; true when consumed.
    bool handleKey(int key, bool autoRepeat);
    void handleKeyRelease(int key);
    // A held arrow key counts as released (the window lost the focus).
    void releaseKeys() { leftHeld_ = rightHeld_ = false; }
    void stopPlaybackKeys();

    // A failed file action the user started, in a message box.
    void warn(const std::string& text);
    const FrameDialogs& dialogs() const { return dialogs_; }

private:
    void cancelPlaybackLoad();
    void onPlaybackLoaded();
    void afterPlaybackLoaded();
    void onRepeat();
    Clock::time_point now() const { return f_.now ? f_.now() : Clock::now(); }

    Frame f_;
    Profile* profile_ = nullptr;
    FrameDialogs dialogs_;
    std::string recordDir_;
    std::unique_ptr<PlaybackLoader> loader_;
    ImportChannel importChannel_; // the channel a WAV file or sigrok session plays back
    PlaybackKeys keys_;
    bool leftHeld_ = false;
    bool rightHeld_ = false;
    QTimer repeatTimer_; // a held arrow key during playback
    std::string screenshotNotice_;
    Clock::time_point screenshotNoticeExpiry_{};
};

} // namespace scope
