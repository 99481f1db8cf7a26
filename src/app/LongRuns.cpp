/*
 * Adds long-running work to the window while the LongRuns extension is on in the profile. It reads
 * recordings of any length for playback, with a timer that follows the background build, and
 * splits recordings into parts. It also runs a measurement log that samples each tab's frames into
 * SQLite and/or MQTT on a timer. The switch is re-read at each entry point, so turning it off
 * takes effect at the next use, and a running log stops at its next tick. start must come first,
 * since the menu and dialogs use the profile pointer it sets; stop and the destructor end both
 * timers and flush the log.
 */
#include "app/LongRuns.h"

#include "app/Profile.h"
#include "app/RecordingController.h"
#include "app/StatusMenu.h"
#include "cloud/ui/KeychainSecretStore.h"
#include "record/LongRecording.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace scope {

namespace {

// Fills %1 of a translated text with a UTF-8 argument.
std::string withArg(const QString& text, const std::string& arg) {
    return text.arg(QString::fromStdString(arg)).toStdString();
}

constexpr int SummaryRefreshMs = 200;
// The split choices of the menu, in MB (0: one file).
constexpr int SplitChoices[] = {0, 100, 1000, 4000};

} // namespace

LongRuns::LongRuns(Frame frame) : f_(std::move(frame)) {
    summaryTimer_.setObjectName(QStringLiteral("longPlaybackTimer"));
    summaryTimer_.setInterval(SummaryRefreshMs);
    // The window is the connection's context, so the slot is dropped when the window goes.
    QObject::connect(&summaryTimer_, &QTimer::timeout, &f_.window, [this] { onSummaryTick(); });
    logTimer_.setObjectName(QStringLiteral("measurementLogTimer"));
    // Precise timing keeps the log's sampling interval close to the chosen one.
    logTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&logTimer_, &QTimer::timeout, &f_.window, [this] { onLogTick(); });
}

bool LongRuns::enabled() const {
    // Only the exact text "1" turns the extension on; with no profile it is off.
    return profile_ && profile_->value("Extensions", "LongRuns") == "1";
}

LongRuns::~LongRuns() {
    stop();
}

void LongRuns::start(Profile& store) {
    profile_ = &store;
    // The switch is read at each use (see enabled()): the menu is there to open once it is on.
    if (!secrets_)
        secrets_ = std::make_unique<KeychainSecretStore>();
    QWidget& bar = f_.statusBar;
    bar.setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(&bar, &QWidget::customContextMenuRequested, &f_.window, [this, &bar](const QPoint& at) {
        const QPoint global = bar.mapToGlobal(at);
        openMenu(&global);
    });
}

void LongRuns::stop() {
    summaryTimer_.stop();
    stopLog();
}

void LongRuns::setSecretStore(std::unique_ptr<SecretStore> store) {
    secrets_ = std::move(store);
}

// ---- playback ------------------------------------------------------------------------------

PlaybackLoader::ReadFunction LongRuns::wrapRead(PlaybackLoader::ReadFunction read) const {
    if (!enabled())
        return read;
    // Whether to wrap is decided now, not at read time; the shared progress object is captured so
    // the read on the loader's thread can report into it.
    return [progress = summaryProgress_,
            read = std::move(read)](PlaybackChannel& target, const std::string& path, std::string* error) {
        return readRecordingOfAnyLength(target, path, defaultCacheDir(), read, error, *progress);
    };
}

void LongRuns::afterPlaybackLoaded() {
    const PlaybackChannel* p = f_.composite.playback.get();
    // The timer runs only for a recording that was read as a long one.
    if (p && p->longRecording)
        summaryTimer_.start();
    else
        summaryTimer_.stop();
}

void LongRuns::onSummaryTick() {
    const PlaybackChannel* p = f_.composite.playback.get();
    if (!p || !p->longRecording) {
        summaryTimer_.stop();
        return;
    }
    const LongPlaybackStatus st = longPlaybackStatus(*p);
    // The tick after building ends still falls through and refreshes the position once more.
    if (!st.building)
        summaryTimer_.stop();
    if (st.failed) {
        // The reader's own words (a file that changed, a bad row); the part read is not kept.
        const std::string error = st.error;
        f_.files.closePlayback();
        f_.files.warn(error);
        return;
    }
    // More of the recording can be shown (and scrolled to); the position text shows how much.
    f_.playbackMoved();
}

// ---- recording -----------------------------------------------------------------------------

std::uint64_t LongRuns::splitBytes() const {
    if (!enabled())
        return 0;
    const std::string mb = profile_->value("Record", "SplitMb");
    const long long n = mb.empty() ? 0 : std::atoll(mb.c_str());
    // Megabytes are decimal, so "100" gives 100000000 bytes. Empty, non-numeric or negative text
    // gives 0, which means one file.
    return n > 0 ? static_cast<std::uint64_t>(n) * 1000000ull : 0;
}

void LongRuns::setSplitMegabytes(int mb) {
    if (!profile_)
        return;
    // Negative choices are stored as 0.
    profile_->setValue("Record", "SplitMb", std::to_string(std::max(mb, 0)));
}

// ---- menu ----------------------------------------------------------------------------------

QMenu* LongRuns::openMenu(const QPoint* globalPos) {
    if (!enabled())
        return nullptr;
    QMenu* menu = newStatusMenu(menu_, &f_.window);
    // This entry switches between stopping a running log and opening the setup.
    if (logging())
        menu->addAction(QCoreApplication::translate("LongRuns", "停止记录测量"), &f_.window,
                        [this] { stopLog(); });
    else
        menu->addAction(QCoreApplication::translate("LongRuns", "记录测量…"), &f_.window,
                        [this] { openSetup(); });
    menu->addAction(QCoreApplication::translate("LongRuns", "查看测量记录…"), &f_.window,
                    [this] { openLogView(); });
    QMenu* split = menu->addMenu(QCoreApplication::translate("LongRuns", "分段记录"));
    const std::uint64_t current = splitBytes();
    for (const int mb : SplitChoices) {
        // Sizes of 1000 and up are shown in GB, so 4000 shows as 4.
        const QString text = mb == 0      ? QCoreApplication::translate("LongRuns", "不分段")
                             : mb >= 1000 ? QCoreApplication::translate("LongRuns", "每 %1 GB").arg(mb / 1000)
                                          : QCoreApplication::translate("LongRuns", "每 %1 MB").arg(mb);
        QAction* a = split->addAction(text, &f_.window, [this, mb] { setSplitMegabytes(mb); });
        a->setCheckable(true);
        // A stored value that is not among the choices, such as 250, checks none of them.
        a->setChecked(current == static_cast<std::uint64_t>(mb) * 1000000ull);
    }
    return popUpAt(menu, globalPos);
}

// ---- the measurement log -------------------------------------------------------------------

LogSetupDialog* LongRuns::openSetup() {
    if (!enabled())
        return nullptr;
    // Only one setup dialog exists at a time; a second request brings it forward.
    if (setup_) {
        setup_->raise();
        return setup_;
    }
    LogSetup setup = LogSetup::load(*profile_);
    if (setup.dbPath.empty())
        setup.dbPath = QDir(QString::fromStdString(f_.files.recordDir()))
                           .filePath(QStringLiteral("measurements.db"))
                           .toStdString();
    if (setup.measurements.empty())
        setup.measurements = {"vppMv", "frequencyHz"};
    std::vector<LogSetupDialog::Instrument> instruments;
    std::vector<std::string> channels;
    for (const auto& tab : f_.tabs.tabs()) {
        // Instruments are keyed by the tab id as text, the same keys startLog parses and onFrame
        // and onLogTick build.
        instruments.push_back({std::to_string(tab->id), f_.tabTitle(*tab)});
        // Channel names are merged across tabs without repeats; with no tabs the list falls back
        // to CH1 and CH2.
        for (const auto& name : f_.channelNames(*tab))
            if (std::find(channels.begin(), channels.end(), name) == channels.end())
                channels.push_back(name);
    }
    if (channels.empty())
        channels = {"CH1", "CH2"};
    auto* dialog = new LogSetupDialog(setup, std::move(instruments), channels, &f_.window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    setup_ = dialog;
    // The password comes back from the keyring when it answers; the profile never holds it.
    if (!setup.user.empty() && secrets_) {
        QPointer<LogSetupDialog> guard = dialog;
        secrets_->read(PasswordKey, [guard](SecretStore::Result r, SecretText secret) {
            // The guard skips a dialog that has already closed, and a password the user typed
            // meanwhile is not overwritten.
            if (guard && r == SecretStore::Result::Ok && guard->password().empty())
                guard->setPassword(secret);
        });
    }
    QObject::connect(dialog, &QDialog::accepted, &f_.window, [this, dialog] {
        startLog(dialog->setup(), dialog->chosenInstruments(), dialog->password());
    });
    dialog->open();
    return dialog;
}

bool LongRuns::startLog(const LogSetup& setup, const std::vector<std::string>& tabKeys,
                        const SecretText& password) {
    // At most one logger runs, so a new start ends the old one first.
    stopLog();
    MeasurementLogConfig config;
    std::string why;
    // Without a SQLite file the MQTT spool stays with the profile, not in the record folder.
    const std::string spoolDir = QFileInfo(profile_->fileName()).absolutePath().toStdString();
    if (!logConfigOf(setup, password, spoolDir, config, why)) {
        f_.files.warn(why);
        return false;
    }
    auto logger = std::make_unique<MeasurementLogger>();
    if (!logger->start(config, &why)) {
        f_.files.warn(withArg(QCoreApplication::translate("LongRuns", "无法开始记录测量：%1"), why));
        return false;
    }
    // The setup is saved only after the logger has started.
    setup.save(*profile_);
    if (!setup.user.empty() && secrets_)
        secrets_->write(PasswordKey, password, [this](SecretStore::Result r) {
            if (r != SecretStore::Result::Ok)
                f_.notice(QCoreApplication::translate("LongRuns", "MQTT 密码未能存入钥匙串，只用于这次记录")
                              .toStdString());
        });
    for (const auto& key : tabKeys) {
        // Keys of tabs closed since the dialog opened are skipped.
        const DeviceTab* tab = f_.tabs.find(std::atoi(key.c_str()));
        if (!tab)
            continue;
        const int unique = tab->session ? tab->session->uniqueId() : 0;
        const std::string name = f_.tabTitle(*tab);
        // The instrument id is the device's unique id when it has one, else the tab title.
        logger->addInstrument(key, unique != 0 ? std::to_string(unique) : name, name);
    }
    logger_ = std::move(logger);
    dbPath_ = config.dbPath;
    // Where the values go, as the notices name it: the SQLite file, or the broker without one.
    destination_ = !dbPath_.empty() ? dbPath_ : "MQTT " + setup.broker;
    rows_ = 0;
    shownMqtt_ = {};
    // The interval is at least 100 ms: 0.05 s gives 100 and 2.5 s gives 2500.
    logTimer_.start(static_cast<int>(std::max(100.0, config.everySeconds * 1000.0)));
    f_.notice(withArg(QCoreApplication::translate("LongRuns", "正在记录测量：%1"), destination_));
    return true;
}

void LongRuns::stopLog() {
    if (!logger_)
        return;
    logTimer_.stop();
    // Flushed before the reset so buffered values are written.
    logger_->flush();
    logger_.reset(); // stops the publisher; what the broker has not taken stays in the spool
    // No notice is shown while the window shuts down.
    if (!f_.shuttingDown())
        f_.notice(QCoreApplication::translate("LongRuns", "测量记录已停止：%1（%2 个值）")
                      .arg(QString::fromStdString(destination_))
                      .arg(rows_)
                      .toStdString());
    if (view_)
        view_->reload();
}

void LongRuns::onFrame(int tabId, const std::vector<ChannelModel>& snapshot) {
    // The tab id as text matches the instrument keys given in startLog.
    if (logger_)
        logger_->frame(std::to_string(tabId), snapshot);
}

void LongRuns::onLogTick() {
    if (!logger_)
        return;
    if (!enabled()) { // switched off in the profile meanwhile
        stopLog();
        return;
    }
    bool ok = true;
    // The predicate tells the logger which instruments are online at this tick.
    const auto rows = logger_->tick(
        QDateTime::currentMSecsSinceEpoch(),
        [this](const std::string& key) {
            const DeviceTab* tab = f_.tabs.find(std::atoi(key.c_str()));
            return tab && TabList::online(*tab);
        },
        &ok);
    if (!ok) {
        // The error is taken before stopLog, which destroys the logger.
        const std::string error = logger_->error();
        stopLog();
        f_.files.warn(
            withArg(QCoreApplication::translate("LongRuns", "测量记录写入失败，已停止：%1"), error));
        return;
    }
    // Only rows that carry a value count toward the total in the stop notice.
    rows_ += static_cast<std::int64_t>(
        std::count_if(rows.begin(), rows.end(), [](const LoggedValue& v) { return v.value.has_value(); }));
    reportMqtt();
    if (view_)
        view_->reload();
}

void LongRuns::reportMqtt() {
    MqttPublisher* publisher = logger_ ? logger_->publisher() : nullptr;
    if (!publisher)
        return;
    const MqttStatus now = publisher->status();
    // Each change of link state is announced except Connecting. shownMqtt_ still records
    // Connecting, so a later Connected is announced.
    if (now.state != shownMqtt_.state && now.state != MqttLinkState::Connecting) {
        if (now.state == MqttLinkState::Connected)
            f_.notice(QCoreApplication::translate("LongRuns", "MQTT 已连接").toStdString());
        else if (now.state == MqttLinkState::Refused)
            f_.notice(withArg(QCoreApplication::translate("LongRuns", "MQTT 拒绝连接：%1"), now.error));
        else
            f_.notice(withArg(QCoreApplication::translate("LongRuns", "MQTT 暂时连不上，数值先存在本地：%1"),
                              now.error));
    }
    // The notice gives the running total of dropped values and repeats each time it grows.
    if (now.dropped > shownMqtt_.dropped)
        f_.notice(QCoreApplication::translate("LongRuns", "MQTT 本地缓存已满，已丢弃最早的 %1 个值")
                      .arg(now.dropped)
                      .toStdString());
    shownMqtt_ = now;
}

MeasurementLogDialog* LongRuns::openLogView() {
    if (!enabled())
        return nullptr;
    if (view_) {
        view_->raise();
        return view_;
    }
    // The view reads the SQLite log: the running one, else the last one set up.
    const LogSetup last = LogSetup::load(*profile_);
    // While logging, the view uses the running log's file; otherwise it uses the last setup's
    // file, and a setup without SQLite counts as MQTT only.
    const bool mqttOnly = logging() ? dbPath_.empty() : !last.sqlite;
    const std::string db = logging() ? dbPath_ : last.dbPath;
    if (mqttOnly) {
        f_.files.warn(
            QCoreApplication::translate("LongRuns", "测量只发布到 MQTT，没有写入 SQLite 文件，无法查看")
                .toStdString());
        return nullptr;
    }
    if (db.empty()) {
        f_.files.warn(QCoreApplication::translate("LongRuns", "还没有测量记录").toStdString());
        return nullptr;
    }
    auto* dialog = new MeasurementLogDialog(db, &f_.window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    view_ = dialog;
    dialog->show();
    return dialog;
}

} // namespace scope
