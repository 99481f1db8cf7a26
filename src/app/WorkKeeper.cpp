/*
 * Keeps each instrument's settings and the working session between runs, but only while the
 * profile's Extensions/KeepWork switch is "1". Each tab has a Keep entry that moves from Waiting
 * to Restoring to Live. On the first Ready state, the settings stored under the instrument's
 * unique id are applied to the tab. StepRestore then steps the instrument's ranges and timebase
 * back over successive calls, and once the tab is Live every change is written to
 * InstrumentMemory. References are stored from the active channel, loaded from files and shown in
 * the waveform view. Sessions save tabs, the active view, the recording, synthetic channels and
 * window geometry; opening one rebuilds the composite and leaves waiting tabs for connectPending
 * to retry.
 */
#include "app/WorkKeeper.h"

#include "app/Profile.h"
#include "app/RecordingController.h"
#include "app/StatusMenu.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <algorithm>

namespace scope {
namespace {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// QT_TRANSLATE_NOOP only marks the filter text for extraction; it is translated at each use, under
// the same "WorkKeeper" context.
constexpr const char* SessionFilter = QT_TRANSLATE_NOOP("WorkKeeper", "Scope 会话 (*.json)");

} // namespace

bool WorkKeeper::enabled() const {
    // The switch is read on every call, so turning it on or off takes effect at once. This is
    // false until start() sets the profile, which keeps every hook inert before then.
    return profile_ && profile_->value("Extensions", "KeepWork") == "1";
}

void WorkKeeper::start(Profile& store, const std::string& sessionPath) {
    profile_ = &store;
    // The switch is read at each use (see enabled()): the hooks are in place for when it is on.
    sessionPath_ = sessionPath;
    // memory_ is created here together with profile_, so any path that passes enabled() finds it
    // present.
    memory_ = std::make_unique<InstrumentMemory>(profile());
    WaveformView& view = f_.view;
    // Dragging a reference's zero moves it in the composite, then refreshes the view, the panels
    // and the measurement cards.
    view.setOnReferenceZeroDragged([this](int slot, int zero) {
        f_.composite.references.setZero(slot, zero);
        referencesChanged();
    });
    view.setOnReferenceScaleStep([this](int slot, bool up) {
        // When stepRange reports no step, nothing is refreshed.
        if (f_.composite.references.stepRange(slot, up))
            referencesChanged();
    });
    // With CustomContextMenu, a right-click emits customContextMenuRequested with a widget-local
    // point, which is then mapped to a global one for the popup.
    view.setContextMenuPolicy(Qt::CustomContextMenu);
    // The window is the connection's context object, so the slot is dropped when the window is
    // destroyed.
    QObject::connect(&view, &QWidget::customContextMenuRequested, &f_.window, [this](const QPoint& at) {
        const QPoint global = f_.view.mapToGlobal(at);
        openMenu(&global);
    });
}

// ---- settings per instrument ---------------------------------------------------------------

InstrumentSettings WorkKeeper::gather(const DeviceTab& tab) const {
    // Precondition: tab.session must be set; every caller checks it first.
    const DeviceSession& s = *tab.session;
    std::vector<int> ranges;
    for (int c = 0; c < s.shownChannelCount(); ++c)
        ranges.push_back(s.rangeIndexOf(c));
    // The cursors start at -1 each, are taken from the last kept settings when there are some, and
    // are overridden by the view's live values for the active tab.
    CursorPositions cursors{-1, -1, -1, -1};
    const auto keep = keeps_.find(tab.id);
    if (keep != keeps_.end() && keep->second.settings)
        cursors = {keep->second.settings->cursorTimeA, keep->second.settings->cursorTimeB,
                   keep->second.settings->cursorRowA, keep->second.settings->cursorRowB};
    // The view holds the cursors of the active tab only.
    if (tab.id == f_.tabs.activeId()) {
        const WaveformView& v = f_.view;
        cursors = {v.cursorTimeA(), v.cursorTimeB(), v.cursorRowA(), v.cursorRowB()};
    }
    const TabTrigger trigger{tab.triggerSource, tab.triggerMode, tab.triggerEdge, tab.triggerLevel,
                             tab.triggerPosition};
    return gatherSettings(tab.state, trigger, tab.acCoupling, ranges, s.sampleIntervalUs(), cursors);
}

void WorkKeeper::remember(const DeviceTab& tab, Keep& keep) {
    InstrumentSettings now = gather(tab);
    // onTabState runs for every tab on each capture, so the comparison makes sure the memory is
    // written only when something has changed.
    if (keep.settings && *keep.settings == now)
        return;
    keep.settings = std::move(now);
    memory_->remember(keep.uniqueId, *keep.settings);
}

void WorkKeeper::onTabState(DeviceTab& tab) {
    if (!enabled() || !tab.session)
        return;
    // operator[] creates a fresh Keep on the first call for a tab id.
    Keep& k = keeps_[tab.id];
    DeviceSession& s = *tab.session;
    // Any state other than Ready sends the tab back to Waiting. After a reconnect, the ranges and
    // timebase are stepped back again, but the stored settings are not reapplied to the tab
    // because `applied` stays true.
    if (s.state() != SessionState::Ready) {
        k.phase = Keep::Phase::Waiting;
        return;
    }
    // With a unique id of 0 nothing is keyed or recorded, and the phase stays as it is.
    if (s.uniqueId() == 0)
        return;
    if (k.phase == Keep::Phase::Waiting) {
        if (!k.applied) {
            // First ready state of this tab: stored settings go into the tab before the window
            // sends its trigger settings.
            k.applied = true;
            k.uniqueId = s.uniqueId();
            if (f_.instrumentKnown)
                f_.instrumentKnown(tab.id, k.uniqueId);
            k.settings = memory_->recall(k.uniqueId);
            if (k.settings) {
                TabTrigger t;
                // applySettings fills the tab's state, its coupling and a TabTrigger, and the
                // trigger is copied into the tab field by field.
                applySettings(*k.settings, tab.state, t, tab.acCoupling);
                tab.triggerSource = t.source;
                tab.triggerMode = t.mode;
                tab.triggerEdge = t.edge;
                tab.triggerLevel = t.level;
                tab.triggerPosition = t.position;
                // A probed USB session was ready before its tab: the window may have sent its
                // trigger settings already, so it sends them again, now the stored ones.
                tab.triggerSent = false;
                // Only the active tab's cursors live in the view, so only the active tab's cursors
                // are moved. cursorPositionsOf receives the view's current positions as the values
                // to fall back on.
                if (tab.id == f_.tabs.activeId()) {
                    const auto c =
                        cursorPositionsOf(*k.settings, {f_.view.cursorTimeA(), f_.view.cursorTimeB(),
                                                        f_.view.cursorRowA(), f_.view.cursorRowB()});
                    f_.view.setCursorPositions(c[0], c[1], c[2], c[3]);
                    f_.view.setTriggerLevel(tab.triggerLevel);
                    f_.view.setTriggerPosition(tab.triggerPosition);
                }
                f_.rebuildTraces();
                f_.syncPanels();
            }
        }
        // Until the ranges and a positive interval are known, the tab stays Waiting and the next
        // call tries again.
        if (!s.rangesKnown() || s.sampleIntervalUs() <= 0)
            return;
        // Only the first interval seen is kept, even across reconnects, and forgetActive later
        // steps the timebase back to it.
        if (k.firstIntervalUs <= 0)
            k.firstIntervalUs = s.sampleIntervalUs();
        if (!k.settings) {
            k.phase = Keep::Phase::Live; // never seen: it starts as it is, and is kept from now on
        } else {
            std::vector<int> targets;
            for (const auto& c : k.settings->channels)
                targets.push_back(c.rangeIndex);
            // The restore target is each stored channel's range index plus the stored sample
            // interval.
            k.restore = StepRestore(std::move(targets), k.settings->sampleIntervalUs);
            k.phase = Keep::Phase::Restoring;
        }
    }
    if (k.phase == Keep::Phase::Restoring) {
        std::vector<int> ranges;
        for (int c = 0; c < s.shownChannelCount(); ++c)
            ranges.push_back(s.rangeIndexOf(c));
        // Each call gives StepRestore the current ranges, interval and time, then sends whatever
        // messages it returns; there may be none while it waits on the instrument.
        for (auto& message : k.restore.next(ranges, s.sampleIntervalUs(), StepRestore::Clock::now()))
            s.send(std::move(message));
        if (!k.restore.done())
            return;
        k.phase = Keep::Phase::Live;
        // After a reset, the defaults become the baseline without being written. The remember()
        // call below then compares them with what it gathers, finds them equal and writes nothing.
        if (k.resetting) {
            k.resetting = false;
            k.settings = gather(tab); // the defaults: kept in mind, not written
        }
    }
    // This runs in the same call that may have set Live, so an instrument never seen before has
    // its current settings written at once.
    if (k.phase == Keep::Phase::Live)
        remember(tab, k);
}

void WorkKeeper::captureAll() {
    if (!enabled())
        return;
    for (const auto& t : f_.tabs.tabs())
        onTabState(*t);
}

void WorkKeeper::onTabClosing(const DeviceTab& tab) {
    if (!enabled())
        return;
    const auto it = keeps_.find(tab.id);
    if (it == keeps_.end())
        return;
    // One last snapshot is taken only from a Live, ready tab, because a tab still restoring would
    // store ranges that were only partly stepped back.
    if (it->second.phase == Keep::Phase::Live && tab.session && tab.session->isReady())
        remember(tab, it->second);
    // The entry is erased, so a later tab that reuses this id starts again from Waiting with
    // nothing applied.
    keeps_.erase(it);
}

bool WorkKeeper::settled(int tabId) const {
    const auto it = keeps_.find(tabId);
    return it != keeps_.end() && it->second.phase == Keep::Phase::Live;
}

bool WorkKeeper::forgetActive() {
    DeviceTab* tab = f_.tabs.active();
    // Returns false, changing nothing, unless keeping is on and the active tab has a session with
    // a non-zero unique id.
    if (!enabled() || !tab || !tab->session || tab->session->uniqueId() == 0)
        return false;
    DeviceSession& s = *tab->session;
    const int n = s.shownChannelCount();
    memory_->forget(s.uniqueId(), n);
    // The profile is synced right away, so the forgotten settings are gone from disk as well.
    profile().sync();

    // The tab as a first connection leaves it …
    TabTrigger t;
    resetToDefaults(tab->state, t, tab->acCoupling, n);
    tab->triggerSource = t.source;
    tab->triggerMode = t.mode;
    tab->triggerEdge = t.edge;
    tab->triggerLevel = t.level;
    tab->triggerPosition = t.position;
    // A default-constructed CursorSet supplies the default cursor positions.
    const CursorSet cursors;
    f_.view.setCursorPositions(cursors.timeA, cursors.timeB, cursors.rowA, cursors.rowB);
    f_.view.setTriggerLevel(t.level);
    f_.view.setTriggerPosition(t.position);

    // … and the instrument: what the automatic configuration sends, the trigger settings as after
    // every connection (syncPanels sends them), then its ranges and timebase stepped back.
    Keep& k = keeps_[tab->id];
    // Clearing the settings means the next remember() sees no baseline until the reset restore
    // finishes and `resetting` fills one in.
    k.settings.reset();
    if (s.isReady()) {
        // Only a ready instrument is sent the defaults. triggerSent is cleared so that syncPanels
        // sends the trigger settings again, and setting `applied` stops the stored settings from
        // being recalled on the way.
        for (auto& message : defaultSettingMessages(n))
            s.send(std::move(message));
        tab->triggerSent = false;
        k.applied = true;
        k.uniqueId = s.uniqueId();
        // Every shown channel steps toward DefaultRangeIndex, and the timebase steps back to the
        // first interval seen on this tab.
        k.restore =
            StepRestore(std::vector<int>(static_cast<std::size_t>(n), DefaultRangeIndex), k.firstIntervalUs);
        k.phase = Keep::Phase::Restoring;
        k.resetting = true;
    }
    f_.rebuildTraces();
    f_.syncPanels();
    f_.buildMeasureCards();
    // Calling onTabState here starts the stepping at once instead of waiting for the next capture.
    onTabState(*tab);
    return true;
}

// ---- references ------------------------------------------------------------------------------

void WorkKeeper::referencesChanged() {
    f_.view.setReferences(viewReferences());
    f_.syncPanels();
    f_.buildMeasureCards(); // a reference may be what the cards measure
}

std::vector<WaveformView::ViewReference> WorkKeeper::viewReferences() const {
    std::vector<WaveformView::ViewReference> out;
    const ReferenceSet& set = f_.composite.references;
    // Empty slots are skipped, and each entry keeps its slot number so the view can tell the
    // references apart.
    for (int slot = 0; slot < ReferenceSet::Slots; ++slot) {
        if (const Reference* r = set.at(slot)) {
            ChannelModel m = set.channelModel(slot);
            // The reference's own visibility flag overrides whatever the channel model carries.
            m.visible = r->visible;
            out.push_back({slot, std::move(m)});
        }
    }
    return out;
}

int WorkKeeper::storeReference() {
    ChannelModel m;
    std::string source;
    CompositeDevice& composite = f_.composite;
    // The source is the active ready tab's recording channel, with a negative index treated as 0.
    // When no device tab is active (id <= 0) and the composite holds data, the composite's
    // measurement channel is used instead.
    if (const DeviceTab* tab = f_.tabs.active(); tab && tab->session && tab->session->isReady()) {
        const auto snapshot = tab->session->channelsSnapshot();
        const int c = std::max(tab->state.recordChannel, 0);
        if (static_cast<std::size_t>(c) < snapshot.size()) {
            m = ChannelModel(snapshot[static_cast<std::size_t>(c)]);
            m.zeroPosition = f_.zeroPosition(*tab, c);
            source = tab->session->channelName(c);
        }
    } else if (composite.holdsSomething() && f_.tabs.activeId() <= 0) {
        const int i = composite.measureChannel;
        m = composite.channelModel(i);
        const int zero = composite.zeroPositionOf(i);
        // A negative zero position from the composite is replaced by 200.
        m.zeroPosition = zero < 0 ? 200 : zero;
        source = composite.channelName(i);
    }
    const int slot = composite.references.store(m, source);
    // store() returns a negative slot on failure. The notice tells an empty model (nothing to
    // store) apart from a full set of slots.
    if (slot < 0) {
        f_.notice(
            m.samples.empty()
                ? QCoreApplication::translate("WorkKeeper", "没有可存的波形").toStdString()
                : QCoreApplication::translate("WorkKeeper", "参考已满（R1…R4），请先删除一个").toStdString());
        return -1;
    }
    f_.notice(QCoreApplication::translate("WorkKeeper", "已存为 %1")
                  .arg(QString::fromStdString(ReferenceSet::nameOf(slot)))
                  .toStdString());
    referencesChanged();
    return slot;
}

bool WorkKeeper::loadReference(const std::string& path, std::string* error) {
    auto r = readReferenceFile(path, error);
    if (!r)
        return false;
    ReferenceSet& set = f_.composite.references;
    // The reference goes into the first free slot. When all slots are taken, the file is read but
    // dropped, and `error` reports that the set is full.
    for (int slot = 0; slot < ReferenceSet::Slots; ++slot) {
        if (!set.at(slot)) {
            set.put(slot, std::move(*r));
            referencesChanged();
            return true;
        }
    }
    if (error)
        *error = QCoreApplication::translate("WorkKeeper", "参考已满（R1…R4），请先删除一个").toStdString();
    return false;
}

// ---- sessions --------------------------------------------------------------------------------

SessionDocument WorkKeeper::gatherSession() const {
    SessionDocument d;
    std::vector<int> tabIds;
    const CloudStatus& cloud = f_.cloudStatus();
    // This range check relies on the CloudPhase order: every phase from DirectHandshake through
    // Relayed counts as open.
    const bool cloudOpen = cloud.phase >= CloudPhase::DirectHandshake && cloud.phase <= CloudPhase::Relayed;
    for (const auto& t : f_.tabs.tabs()) {
        // A tab the cloud connection opened is kept as the cloud instrument: next time it is
        // reached through the cloud again, not waited for on the LAN.
        const bool viaCloud = t->session && cloudOpen && t->key == cloudTabKey(cloud);
        // The unique id and name come from the live session when there is one, and otherwise from
        // the values the tab kept while away; an empty session name also falls back to the away
        // name.
        d.tabs.push_back({viaCloud ? DeviceKey::cloud(cloud.deviceId) : t->key,
                          t->session ? t->session->uniqueId() : t->awayUniqueId,
                          t->session && !t->session->name().empty() ? t->session->name() : t->awayName});
        tabIds.push_back(t->id);
    }
    const int active = f_.tabs.activeId();
    const auto at = std::find(tabIds.begin(), tabIds.end(), active);
    // The active tab is saved as its index in the saved tab list. Active id 0 means the composite;
    // any other case leaves d.active at its default.
    if (active > 0 && at != tabIds.end()) {
        d.active = SessionDocument::Active::Tab;
        d.activeTab = static_cast<int>(at - tabIds.begin());
    } else if (active == 0) {
        d.active = SessionDocument::Active::Composite;
    }
    const CompositeDevice& composite = f_.composite;
    // The recording path is saved only while the composite is in playback.
    if (composite.playback)
        d.recording = recording_;
    captureSynthChannels(composite, tabIds, d);
    // A source the file could not name again (a recording loaded without a path) stays out.
    const auto named = [&](const SessionSource& s) {
        return s.kind != SessionSource::Kind::Recording || !d.recording.empty();
    };
    // Math and XY channels that use an unnamed recording are dropped, because the file could not
    // restore them.
    std::erase_if(d.maths, [&](const auto& m) { return !named(m.a) || !named(m.b); });
    std::erase_if(d.xys, [&](const auto& x) { return !named(x.x) || !named(x.y); });
    // When the window is maximized its normal geometry is saved, so restoring it still has a
    // usable unmaximized size.
    const QRect g = f_.window.isMaximized() ? f_.window.normalGeometry() : f_.window.geometry();
    d.window = {g.x(), g.y(), g.width(), g.height(), f_.window.isMaximized()};
    return d;
}

bool WorkKeeper::saveSession(const std::string& path, std::string* error) {
    SessionDocument d = gatherSession();
    // The references are written first, and && stops the session file from being written if they
    // fail.
    return saveSessionReferences(f_.composite.references, path, d, error) && saveSessionFile(path, d, error);
}

bool WorkKeeper::openSession(const std::string& path, std::string* error) {
    const auto doc = loadSessionFile(path, error);
    if (!doc)
        return false;
    // Both the file and its references must load before anything is touched, so a failure leaves
    // the current work as it was.
    auto references = loadSessionReferences(*doc, path, error);
    if (!references)
        return false;
    applySession(*doc, std::move(*references));
    return true;
}

void WorkKeeper::applySession(const SessionDocument& doc, ReferenceSet references) {
    CompositeDevice& composite = f_.composite;
    // Channels are always removed at index 0 until none remain.
    while (!composite.maths.empty())
        composite.removeMath(0);
    while (!composite.xyTraces.empty())
        composite.removeXy(0);
    composite.references = std::move(references);
    if (!doc.recording.empty()) {
        recording_ = doc.recording;
        f_.files.startPlaybackLoad(doc.recording);
    }
    // The session's instruments: one already open keeps its tab; the others wait in tabs of
    // their own, so the math and XY channels built on them come back at once.
    std::vector<int> tabIds;
    for (const auto& t : doc.tabs) {
        // An open tab with the same key is reused; if several match, the last one found wins.
        int id = 0;
        for (const auto& open : f_.tabs.tabs())
            if (open->key == t.key)
                id = open->id;
        if (id == 0) {
            id = f_.addWaitingTab(t.key, t.name, t.uniqueId);
            // A default time_point marks the entry as never tried, so connectPending treats it as
            // due at once.
            waiting_[id] = {};
        }
        tabIds.push_back(id);
    }
    restoreSynthChannels(doc, tabIds, composite);
    // The geometry is applied only when both width and height are positive.
    if (doc.window.width > 0 && doc.window.height > 0) {
        f_.window.setGeometry(doc.window.x, doc.window.y, doc.window.width, doc.window.height);
        if (doc.window.maximized)
            f_.window.showMaximized();
    }
    referencesChanged();
    f_.afterCompositeChange();
    // activeTab is range-checked against the rebuilt tab list before it is used.
    if (doc.active == SessionDocument::Active::Tab && doc.activeTab >= 0 &&
        doc.activeTab < static_cast<int>(tabIds.size()))
        f_.activateTab(tabIds[static_cast<std::size_t>(doc.activeTab)]);
    else if (doc.active == SessionDocument::Active::Composite)
        f_.activateComposite();
    connectPending();
}

void WorkKeeper::connectPending() {
    // Nothing is retried while the firmware page is open.
    if (!enabled() || (f_.firmwarePageOpen && f_.firmwarePageOpen()))
        return;
    // An instrument that was asked to open and did not is asked again after a while; a cloud
    // attempt (probing, then the relay) takes longest, and only one runs at a time.
    constexpr auto Retry = std::chrono::seconds(5);
    constexpr auto CloudRetry = std::chrono::seconds(60);
    const CloudPhase phase = f_.cloudStatus().phase;
    // A cloud instrument is attempted only in these phases, so one cloud attempt does not overlap
    // another.
    const bool cloudFree =
        phase == CloudPhase::Idle || phase == CloudPhase::Failed || phase == CloudPhase::RelayNoAnswer;
    const auto now = std::chrono::steady_clock::now();
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        const DeviceTab* tab = f_.tabs.find(it->first);
        if (!tab || tab->session) { // closed by the user, or opened
            it = waiting_.erase(it);
            continue;
        }
        const DeviceKey key = tab->key;
        // A cloud instrument appears in the account's list (whether it answers shows only when
        // it is reached); the others once the list shows them online.
        bool listed = false;
        // A tab counts as listed when the device list has its key and the device is online. A
        // cloud key is also listed while the cloud is free.
        for (const auto& e : f_.deviceList())
            listed = listed || (e.key == key && (e.online || (key.isCloud() && cloudFree)));
        // An entry is due when it was never tried, or when 5 s (60 s for the cloud) have passed.
        // Example: a cloud attempt at time t is next allowed at t + 60 s.
        const bool due = it->second == std::chrono::steady_clock::time_point{} ||
                         now - it->second >= (key.isCloud() ? CloudRetry : Retry);
        if (listed && due) {
            it->second = now;
            f_.connectDevice(key); // may close tabs: the loop starts again from what is left
            // The entry just tried now carries the current time, so it is not due again when the
            // pass restarts, and each entry is tried at most once per call.
            it = waiting_.begin();
            continue;
        }
        ++it;
    }
}

void WorkKeeper::saveLastSession() {
    if (!enabled() || sessionPath_.empty())
        return;
    captureAll(); // a change made since the last tick of the timer
    std::string error;
    // Any error is dropped here.
    saveSession(sessionPath_, &error); // on exit there is no one left to tell
}

void WorkKeeper::offerLastSession() {
    if (!enabled() || sessionPath_.empty() || !QFileInfo::exists(qs(sessionPath_)))
        return;
    // "Never" skips the prompt and the restore, "Always" restores without asking, and any other
    // value asks.
    const std::string choice = profile().value("Session", "Restore");
    if (choice == "Never")
        return;
    if (choice != "Always") {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Scope"),
                        QCoreApplication::translate("WorkKeeper", "恢复上次的会话？"),
                        QMessageBox::Yes | QMessageBox::No, &f_.window);
        // The box owns the checkbox, so the checkbox is freed together with the dialog.
        auto* remember = new QCheckBox(QCoreApplication::translate("WorkKeeper", "以后不再询问"), &box);
        box.setCheckBox(remember);
        const bool yes = box.exec() == QMessageBox::Yes;
        // The answer is stored only when the checkbox is ticked, and it then becomes "Always" or
        // "Never".
        if (remember->isChecked())
            profile().setValue("Session", "Restore", yes ? "Always" : "Never");
        if (!yes)
            return;
    }
    std::string error;
    if (!openSession(sessionPath_, &error))
        f_.notice(error);
}

// ---- menu ------------------------------------------------------------------------------------

QMenu* WorkKeeper::openMenu(const QPoint* globalPos) {
    // Returns nullptr and builds no menu while keeping is off.
    if (!enabled())
        return nullptr;
    // Any menu this keeper still has open is closed first, so only one is shown at a time.
    QMenu* menu = newStatusMenu(menu_, &f_.window);
    menu->addAction(QCoreApplication::translate("WorkKeeper", "存为参考"), &f_.window,
                    [this] { storeReference(); });
    menu->addAction(QCoreApplication::translate("WorkKeeper", "载入参考"), &f_.window, [this] {
        // The injected openFile hook is used when it is set; otherwise the standard Qt file dialog
        // is shown.
        const QString path =
            f_.files.dialogs().openFile
                ? f_.files.dialogs().openFile(qs(f_.files.recordDir()),
                                              QCoreApplication::translate("WorkKeeper", "录制 (*.csv)"))
                : QFileDialog::getOpenFileName(
                      &f_.window, QCoreApplication::translate("WorkKeeper", "载入参考"),
                      qs(f_.files.recordDir()), QCoreApplication::translate("WorkKeeper", "录制 (*.csv)"));
        std::string error;
        // A cancelled dialog gives an empty path, and nothing happens.
        if (!path.isEmpty() && !loadReference(path.toStdString(), &error))
            f_.files.warn(error);
    });
    ReferenceSet& set = f_.composite.references;
    for (int slot = 0; slot < ReferenceSet::Slots; ++slot) {
        const Reference* r = set.at(slot);
        if (!r)
            continue;
        // Each occupied slot gets a submenu titled with the slot's name followed by its source.
        QMenu* sub = menu->addMenu(qs(ReferenceSet::nameOf(slot) + " " + r->source));
        QAction* shown = sub->addAction(QCoreApplication::translate("WorkKeeper", "显示"), &f_.window,
                                        [this, slot](bool on) {
                                            f_.composite.references.setVisible(slot, on);
                                            referencesChanged();
                                        });
        shown->setCheckable(true);
        shown->setChecked(r->visible);
        sub->addAction(QCoreApplication::translate("WorkKeeper", "删除"), &f_.window, [this, slot] {
            // The reference is removed from the set and from the composite, and any tab whose
            // cursors or measurements followed this slot is reset to -1.
            f_.composite.references.remove(slot);
            f_.composite.dropReference(slot);
            for (const auto& t : f_.tabs.tabs()) { // cursors or measurements that followed it
                if (t->state.cursorReference == slot)
                    t->state.cursorReference = -1;
                if (t->state.measureReference == slot)
                    t->state.measureReference = -1;
            }
            referencesChanged();
            f_.afterCompositeChange();
        });
    }
    menu->addSeparator();
    menu->addAction(QCoreApplication::translate("WorkKeeper", "保存会话"), &f_.window, [this] {
        // `chosen` is filled only by the injected saveFile hook and is not read afterwards.
        QString chosen;
        const QString path =
            f_.files.dialogs().saveFile
                ? f_.files.dialogs().saveFile(qs(f_.files.recordDir()),
                                              QCoreApplication::translate("WorkKeeper", SessionFilter),
                                              &chosen)
                : QFileDialog::getSaveFileName(
                      &f_.window, QCoreApplication::translate("WorkKeeper", "保存会话"),
                      qs(f_.files.recordDir()), QCoreApplication::translate("WorkKeeper", SessionFilter));
        std::string error;
        if (!path.isEmpty() && !saveSession(path.toStdString(), &error))
            f_.files.warn(error);
    });
    menu->addAction(QCoreApplication::translate("WorkKeeper", "打开会话"), &f_.window, [this] {
        const QString path =
            f_.files.dialogs().openFile
                ? f_.files.dialogs().openFile(qs(f_.files.recordDir()),
                                              QCoreApplication::translate("WorkKeeper", SessionFilter))
                : QFileDialog::getOpenFileName(
                      &f_.window, QCoreApplication::translate("WorkKeeper", "打开会话"),
                      qs(f_.files.recordDir()), QCoreApplication::translate("WorkKeeper", SessionFilter));
        std::string error;
        if (!path.isEmpty() && !openSession(path.toStdString(), &error))
            f_.files.warn(error);
    });
    menu->addSeparator();
    QAction* reset =
        menu->addAction(QCoreApplication::translate("WorkKeeper", "恢复默认"), &f_.window, [this] {
            if (forgetActive())
                f_.notice(QCoreApplication::translate("WorkKeeper", "已恢复默认设置").toStdString());
        });
    // Restoring defaults is disabled when there is no active device tab, or when the active tab is
    // still waiting for its session.
    reset->setEnabled(f_.tabs.active() && f_.tabs.active()->session); // not while it waits
    // The menu is returned even without a position, fully built but not shown.
    return popUpAt(menu, globalPos);
}

} // namespace scope
