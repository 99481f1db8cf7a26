/*
 * Carries out the window's recording actions and reports back through the Frame callbacks. start
 * chooses the record folder and builds a PlaybackLoader whose completion is queued onto the
 * window's thread, where onPlaybackLoaded adopts the read channel into the composite. Loading,
 * replacing and closing playback stop the arrow-key repeat first, and a new load cancels one in
 * progress. Export gathers signals from the composite or from the active tab's session and writes
 * them in the format of the chosen filter. Arrow keys feed PlaybackKeys, whose results start,
 * speed up or stop repeatTimer_.
 */
#include "app/RecordingController.h"

#include "app/FramePaint.h"
#include "app/Profile.h"
#include "interop/CompositeExport.h"
#include "interop/Formats.h"
#include "record/CsvRecorder.h"
#include "record/ui/Screenshot.h"
#include "tabs/Recording.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QWidget>
#include <algorithm>

namespace scope {

namespace {

// The status notice while a recording is read in the background.
constexpr const char* LoadingNotice = QT_TRANSLATE_NOOP("MainFrame", "正在加载记录…");

using framepaint::qs;

// Translated the same way at every call, so notice and withdrawNotice are given identical text and
// the withdrawal matches the notice it placed.
std::string loadingNotice() {
    return QCoreApplication::translate("MainFrame", LoadingNotice).toStdString();
}

} // namespace

RecordingController::RecordingController(Frame frame)
    : f_(std::move(frame)), importChannel_(f_.window), repeatTimer_(f_.window) {
    repeatTimer_.setObjectName(QStringLiteral("playbackRepeatTimer"));
    // The arrow-key repeat is timed by the user's hand: a coarse timer may fire 5 % early.
    repeatTimer_.setTimerType(Qt::PreciseTimer);
    // The timer is a member, so it is destroyed with the controller and its lambda cannot run
    // after that.
    QObject::connect(&repeatTimer_, &QTimer::timeout, [this] { onRepeat(); });
}

// Stops the loader so its thread posts no completion once the controller is destroyed.
RecordingController::~RecordingController() {
    stop();
}

void RecordingController::start(Profile* profile, const std::string& recordDir,
                                PlaybackLoader::ReadFunction readRecording) {
    profile_ = profile;
    // Record folder: the given one, the profile's, else the core's default (the one scopectl uses).
    recordDir_ = recordDir;
    // An empty RecordDir in the profile counts as unset and falls through to defaultRecordDir.
    if (recordDir_.empty() && profile_)
        recordDir_ = profile_->value("Settings", "RecordDir");
    if (recordDir_.empty())
        recordDir_ = defaultRecordDir();
    // With the interop extension on, WAV files and sigrok sessions load like recordings.
    if (!readRecording)
        readRecording = importChannel_.reader();
    if (f_.wrapRead)
        readRecording = f_.wrapRead(std::move(readRecording));
    loader_ = std::make_unique<PlaybackLoader>(std::move(readRecording));
    // Runs on the loader's thread; the loader is stopped before the window goes.
    loader_->start([this] {
        // Queued with the window as context, so onPlaybackLoaded runs on the window's thread
        // rather than on the loader's thread.
        QMetaObject::invokeMethod(
            f_.window, [this] { onPlaybackLoaded(); }, Qt::QueuedConnection);
    });
}

void RecordingController::stop() {
    stopPlaybackKeys();
    if (loader_)
        loader_->stop();
}

// Persists the folder under Settings/RecordDir when a profile exists, then syncs the panels so the
// shown folder matches.
void RecordingController::setRecordDir(const std::string& dir) {
    recordDir_ = dir;
    if (profile_)
        profile_->setValue("Settings", "RecordDir", dir);
    f_.syncPanels();
}

void RecordingController::chooseRecordDir() {
    const QString title = QCoreApplication::translate("MainFrame", "选择记录文件夹");
    // A dialog injected through setDialogs takes precedence over Qt's. A cancelled dialog returns
    // empty text and leaves the folder unchanged.
    const QString dir = dialogs_.chooseFolder
                            ? dialogs_.chooseFolder(title, qs(recordDir_))
                            : QFileDialog::getExistingDirectory(f_.window, title, qs(recordDir_));
    if (!dir.isEmpty())
        setRecordDir(dir.toStdString());
}

bool RecordingController::interopEnabled() const {
    // On only when the stored text is exactly "1"; a missing value reads as empty and so counts as
    // off.
    return profile_ && profile_->value("Extensions", "Interop") == "1";
}

void RecordingController::startRecording() {
    DeviceTab* tab = f_.tabs.active();
    if (!tab)
        return;
    // Without a splitBytes callback the size is 0, one file. Only a non-empty returned text
    // becomes a notice.
    const std::string notice = scope::startRecording(tab->state, recordTargetOf(tab->session.get()),
                                                     recordDir_, f_.splitBytes ? f_.splitBytes() : 0);
    if (!notice.empty())
        f_.notice(notice);
}

void RecordingController::stopRecording() {
    DeviceTab* tab = f_.tabs.active();
    if (!tab)
        return;
    const std::string notice = scope::stopRecording(tab->state);
    if (!notice.empty())
        f_.notice(notice);
}

// The synchronous path: it cancels any background read and stops the key repeat before opening the
// file.
bool RecordingController::loadPlaybackFile(const std::string& path, std::string* error) {
    cancelPlaybackLoad();
    stopPlaybackKeys();
    // With interop on, the file is opened through the interop reader at channel 0 and handed over
    // whole. Otherwise the composite reads it itself.
    if (interopEnabled()) {
        auto recording = std::make_unique<PlaybackChannel>();
        if (!interop::openRecording(*recording, path, 0, error))
            return false;
        f_.composite.adoptPlayback(std::move(recording));
    } else if (!f_.composite.loadPlayback(path, error)) {
        return false;
    }
    afterPlaybackLoaded();
    return true;
}

void RecordingController::afterPlaybackLoaded() {
    f_.composite.reloadXyFromPlayback();
    f_.playbackShown();
}

void RecordingController::startPlaybackLoad(const std::string& path, std::size_t channel) {
    // Stores the interop switch and the chosen channel in importChannel_ before the read starts.
    // The notice and the panel sync then show the loading state.
    importChannel_.set(interopEnabled(), channel);
    if (f_.recordingOpened)
        f_.recordingOpened(path);
    loader_->load(path);
    f_.notice(loadingNotice());
    f_.syncPanels();
}

void RecordingController::cancelPlaybackLoad() {
    // Does nothing when no read is busy, so the notice withdrawal and status refresh happen only
    // for a real cancel.
    if (!playbackLoading())
        return;
    loader_->cancel();
    f_.withdrawNotice(loadingNotice());
    f_.refreshStatus();
}

void RecordingController::onPlaybackLoaded() {
    PlaybackLoader::Result result;
    // Checked first because the queued call may still arrive while the window is shutting down.
    if ((f_.shuttingDown && f_.shuttingDown()) || !loader_->take(result))
        return; // superseded or cancelled
    f_.withdrawNotice(loadingNotice());
    // A result without a channel is a failed read: the panels drop the loading row and
    // result.error appears in a warning.
    if (!result.channel) {
        f_.syncPanels();
        f_.refreshStatus();
        warn(result.error);
        return;
    }
    // The key repeat is stopped before the channel is replaced, so no pending tick acts on the old
    // playback.
    stopPlaybackKeys();
    f_.composite.adoptPlayback(std::move(result.channel));
    afterPlaybackLoaded();
    f_.refreshStatus();
}

void RecordingController::openPlaybackFile() {
    const QString filter =
        interopEnabled()
            ? QCoreApplication::translate("MainFrame", "记录波形 (*.csv *.wav *.sr);;所有文件 (*.*)")
            : QCoreApplication::translate("MainFrame", "记录波形 (*.csv);;所有文件 (*.*)");
    const QString file = dialogs_.openFile
                             ? dialogs_.openFile(qs(recordDir_), filter)
                             : QFileDialog::getOpenFileName(f_.window, QString(), qs(recordDir_), filter);
    std::size_t channel = 0;
    // Ends on a cancelled dialog or, with interop on, a declined channel choice. choose fills
    // channel; without interop it stays 0.
    if (file.isEmpty() ||
        (interopEnabled() && !importChannel_.choose(file.toStdString(), dialogs_.chooseChannel, channel)))
        return;
    startPlaybackLoad(file.toStdString(), channel);
}

void RecordingController::closePlayback() {
    // The row shows the file being read: "关闭" cancels that read, a shown recording stays.
    if (playbackLoading()) {
        cancelPlaybackLoad();
        f_.syncPanels();
        return;
    }
    CompositeDevice& composite = f_.composite;
    if (!composite.playback)
        return;
    stopPlaybackKeys();
    // After unloading, device slot 0 is dropped. If tab id 0 was active and the composite now
    // holds nothing, the active id becomes -1.
    composite.unloadPlayback();
    composite.dropDevice(0);
    if (f_.tabs.activeId() == 0 && !composite.holdsSomething())
        f_.tabs.setActiveId(-1);
    f_.playbackClosed();
}

void RecordingController::exportFromPanel(bool shownWindow) {
    interop::SignalSet set;
    const CompositeDevice& composite = f_.composite;
    // The composite is the source when it holds something and the active id is 0 or below.
    // Otherwise the active tab's session must be ready; with neither, the export does nothing.
    if (composite.holdsSomething() && f_.tabs.activeId() <= 0) {
        if (shownWindow ? !interop::shownWindowSignals(composite, set)
                        : !interop::compositeSignals(composite, composite.measureChannel, set)) {
            warn(interop::ExportError::NoSamples);
            return;
        }
    } else if (const DeviceTab* tab = f_.tabs.active(); tab && tab->session && tab->session->isReady()) {
        const auto snapshot = tab->session->channelsSnapshot();
        // A negative recordChannel is clamped to 0, so -1 with two channels exports channel 0. A
        // channel past the snapshot, or one without samples, is reported as NoSamples.
        const auto c = static_cast<std::size_t>(std::max(tab->state.recordChannel, 0));
        if (c >= snapshot.size() || snapshot[c].samples.empty()) {
            warn(interop::ExportError::NoSamples);
            return;
        }
        // The channel's own interval is used when positive, else the session's.
        set.intervalUs = snapshot[c].sampleIntervalUs > 0 ? snapshot[c].sampleIntervalUs
                                                          : tab->session->sampleIntervalUs();
        set.channels.push_back(interop::signalOf(snapshot[c]));
    } else {
        return;
    }
    // The format follows the chosen filter; the file gets its extension when it has none.
    struct Choice {
        QString filter;
        interop::FileFormat format;
        QString extension;
    };
    const Choice choices[] = {{QCoreApplication::translate("MainFrame", "WAV 音频 (*.wav)"),
                               interop::FileFormat::Wav, QStringLiteral(".wav")},
                              {QCoreApplication::translate("MainFrame", "sigrok 会话 (*.sr)"),
                               interop::FileFormat::Sigrok, QStringLiteral(".sr")},
                              {QCoreApplication::translate("MainFrame", "记录波形 (*.csv)"),
                               interop::FileFormat::Csv, QStringLiteral(".csv")}};
    QStringList filters;
    for (const Choice& c : choices)
        filters << c.filter;
    const QString filter = filters.join(QStringLiteral(";;"));
    // chosen starts at the WAV filter, and the dialog overwrites it with the filter the user
    // picked.
    QString chosen = filters.front();
    QString file =
        dialogs_.saveFile
            ? dialogs_.saveFile(qs(recordDir_), filter, &chosen)
            : QFileDialog::getSaveFileName(f_.window, QCoreApplication::translate("MainFrame", "导出"),
                                           qs(recordDir_), filter, &chosen);
    if (file.isEmpty())
        return;
    // An unmatched filter text falls back to WAV. "trace" saved with the CSV filter becomes
    // "trace.csv", while "trace.dat" keeps its suffix and is still written as CSV.
    const Choice* pick = &choices[0];
    for (const Choice& c : choices)
        if (c.filter == chosen)
            pick = &c;
    if (QFileInfo(file).suffix().isEmpty())
        file += pick->extension;
    std::string error;
    if (!interop::exportSignals(file.toStdString(), pick->format, set, &error)) {
        warn(error);
        return;
    }
    f_.notice(QCoreApplication::translate("MainFrame", "已导出: %1").arg(file).toStdString());
}

void RecordingController::warn(const std::string& text) {
    if (dialogs_.warn)
        dialogs_.warn(qs(text));
    else
        QMessageBox::warning(f_.window, QStringLiteral("Scope"), qs(text));
}

bool RecordingController::saveScreenshot(const std::string& path, std::string* error) {
    return captureWindowPng(f_.window, path, error);
}

bool RecordingController::takeScreenshot() {
    std::string path = timestampedName(recordDir_, "Scope_", ".png");
    std::string error;
    // An empty name is reported as a PNG write failure naming the folder.
    if (path.empty()) {
        error = QCoreApplication::translate("MainFrame", "写 PNG 失败（0x00000001）：%1")
                    .arg(QString::fromStdString(recordDir_))
                    .toStdString();
    } else if (saveScreenshot(path, &error)) {
        // Only the part after the last slash is shown. It expires three seconds later, and the
        // cards are rebuilt to show it.
        const auto slash = path.find_last_of('/');
        screenshotNotice_ = slash == std::string::npos ? path : path.substr(slash + 1);
        screenshotNoticeExpiry_ = now() + std::chrono::seconds(3);
        f_.buildMeasureCards();
        return true;
    }
    warn(error);
    return false;
}

bool RecordingController::expireScreenshotNotice() {
    // True once per notice: the first call after expiry clears it, and later calls find it empty.
    if (screenshotNotice_.empty() || now() < screenshotNoticeExpiry_)
        return false;
    screenshotNotice_.clear();
    return true;
}

bool RecordingController::handleKey(int key, bool autoRepeat) {
    PlaybackChannel* playback = f_.composite.playback.get();
    if (!playback)
        return false;
    PlaybackKeys::Key which;
    switch (key) {
    case Qt::Key_Left:
        which = PlaybackKeys::Key::Left;
        break;
    case Qt::Key_Right:
        which = PlaybackKeys::Key::Right;
        break;
    case Qt::Key_Up:
        which = PlaybackKeys::Key::Up;
        break;
    case Qt::Key_Down:
        which = PlaybackKeys::Key::Down;
        break;
    default:
        return false;
    }
    // Only a first press of Left or Right sets its held flag; auto-repeat events leave the flags
    // alone, and handleKeyRelease clears them. Up and Down are never tracked.
    if (!autoRepeat && key == Qt::Key_Left)
        leftHeld_ = true;
    if (!autoRepeat && key == Qt::Key_Right)
        rightHeld_ = true;
    const auto r = keys_.keyDown(*playback, which, autoRepeat);
    // On Start350 the timer starts with the first delay; onRepeat's first tick then switches it to
    // RepeatMs.
    if (r.timer == PlaybackKeys::Timer::Start350)
        repeatTimer_.start(PlaybackKeys::FirstDelayMs);
    if (r.changed)
        f_.playbackMoved();
    return r.consumed;
}

void RecordingController::handleKeyRelease(int key) {
    if (key == Qt::Key_Left)
        leftHeld_ = false;
    else if (key == Qt::Key_Right)
        rightHeld_ = false;
}

void RecordingController::onRepeat() {
    // tick gets the held flags and a null playback once playback was closed; Kill stops the timer.
    const auto r = keys_.tick(f_.composite.playback.get(), leftHeld_, rightHeld_);
    if (r.timer == PlaybackKeys::Timer::Switch30)
        repeatTimer_.start(PlaybackKeys::RepeatMs); // the first tick only switches to the fast rate
    else if (r.timer == PlaybackKeys::Timer::Kill)
        repeatTimer_.stop();
    if (r.changed)
        f_.playbackMoved();
}

// Stops both the timer and PlaybackKeys' own state, so nothing repeats for a playback being
// replaced or closed.
void RecordingController::stopPlaybackKeys() {
    repeatTimer_.stop();
    keys_.stop();
}

} // namespace scope
