#include "app/WorkKeeper.h"

#include "app/MainFrame.h"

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

constexpr const char* SessionFilter = QT_TRANSLATE_NOOP("WorkKeeper", "Scope 会话 (*.json)");

} // namespace

void WorkKeeper::start(const std::string& sessionPath) {
    enabled_ = frame_.profile().value("Extensions", "KeepWork") == "1";
    if (!enabled_)
        return;
    sessionPath_ = sessionPath;
    memory_ = std::make_unique<InstrumentMemory>(frame_.profile());
    WaveformView& view = frame_.waveformView_;
    view.setOnReferenceZeroDragged([this](int slot, int zero) {
        frame_.composite_.references.setZero(slot, zero);
        referencesChanged();
    });
    view.setOnReferenceScaleStep([this](int slot, bool up) {
        if (frame_.composite_.references.stepRange(slot, up))
            referencesChanged();
    });
    view.setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(&view, &QWidget::customContextMenuRequested, &frame_, [this](const QPoint& at) {
        const QPoint global = frame_.waveformView_.mapToGlobal(at);
        openMenu(&global);
    });
}

// ---- settings per instrument ---------------------------------------------------------------

InstrumentSettings WorkKeeper::gather(const DeviceTab& tab) const {
    const DeviceSession& s = *tab.session;
    std::vector<int> ranges;
    for (int c = 0; c < s.shownChannelCount(); ++c)
        ranges.push_back(s.rangeIndexOf(c));
    CursorPositions cursors{-1, -1, -1, -1};
    const auto keep = keeps_.find(tab.id);
    if (keep != keeps_.end() && keep->second.settings)
        cursors = {keep->second.settings->cursorTimeA, keep->second.settings->cursorTimeB,
                   keep->second.settings->cursorRowA, keep->second.settings->cursorRowB};
    // The view holds the cursors of the active tab only.
    if (tab.id == frame_.activeId()) {
        const WaveformView& v = frame_.waveformView_;
        cursors = {v.cursorTimeA(), v.cursorTimeB(), v.cursorRowA(), v.cursorRowB()};
    }
    const TabTrigger trigger{tab.triggerSource, tab.triggerMode, tab.triggerEdge, tab.triggerLevel,
                             tab.triggerPosition};
    return gatherSettings(tab.state, trigger, tab.acCoupling, ranges, s.sampleIntervalUs(), cursors);
}

void WorkKeeper::remember(const DeviceTab& tab, Keep& keep) {
    InstrumentSettings now = gather(tab);
    if (keep.settings && *keep.settings == now)
        return;
    keep.settings = std::move(now);
    memory_->remember(keep.uniqueId, *keep.settings);
}

void WorkKeeper::onTabState(DeviceTab& tab) {
    if (!enabled_ || !tab.session)
        return;
    Keep& k = keeps_[tab.id];
    DeviceSession& s = *tab.session;
    if (s.state() != SessionState::Ready) {
        if (k.phase == Keep::Phase::Forgotten) {
            k = Keep{}; // the next connection starts as a new instrument
        } else if (k.phase != Keep::Phase::Waiting) {
            k.phase = Keep::Phase::Waiting;
        }
        return;
    }
    if (k.phase == Keep::Phase::Forgotten || s.uniqueId() == 0)
        return;
    if (k.phase == Keep::Phase::Waiting) {
        if (!k.applied) {
            // First ready state of this tab: stored settings go into the tab before the window
            // sends its trigger settings.
            k.applied = true;
            k.uniqueId = s.uniqueId();
            k.settings = memory_->recall(k.uniqueId);
            if (k.settings) {
                TabTrigger t;
                applySettings(*k.settings, tab.state, t, tab.acCoupling);
                tab.triggerSource = t.source;
                tab.triggerMode = t.mode;
                tab.triggerEdge = t.edge;
                tab.triggerLevel = t.level;
                tab.triggerPosition = t.position;
                // A probed USB session was ready before its tab: the window may have sent its
                // trigger settings already, so it sends them again, now the stored ones.
                tab.triggerSent = false;
                if (tab.id == frame_.activeId()) {
                    const auto c = cursorPositionsOf(
                        *k.settings, {frame_.waveformView_.cursorTimeA(), frame_.waveformView_.cursorTimeB(),
                                      frame_.waveformView_.cursorRowA(), frame_.waveformView_.cursorRowB()});
                    frame_.waveformView_.setCursorPositions(c[0], c[1], c[2], c[3]);
                    frame_.waveformView_.setTriggerLevel(tab.triggerLevel);
                    frame_.waveformView_.setTriggerPosition(tab.triggerPosition);
                }
                frame_.rebuildTraces();
                frame_.syncPanels();
            }
        }
        if (!s.rangesKnown() || s.sampleIntervalUs() <= 0)
            return;
        if (!k.settings) {
            k.phase = Keep::Phase::Live; // never seen: it starts as it is, and is kept from now on
        } else {
            std::vector<int> targets;
            for (const auto& c : k.settings->channels)
                targets.push_back(c.rangeIndex);
            k.restore = StepRestore(std::move(targets), k.settings->sampleIntervalUs);
            k.phase = Keep::Phase::Restoring;
        }
    }
    if (k.phase == Keep::Phase::Restoring) {
        std::vector<int> ranges;
        for (int c = 0; c < s.shownChannelCount(); ++c)
            ranges.push_back(s.rangeIndexOf(c));
        for (auto& message : k.restore.next(ranges, s.sampleIntervalUs(), StepRestore::Clock::now()))
            s.send(std::move(message));
        if (!k.restore.done())
            return;
        k.phase = Keep::Phase::Live;
    }
    if (k.phase == Keep::Phase::Live)
        remember(tab, k);
}

void WorkKeeper::captureAll() {
    if (!enabled_)
        return;
    for (const auto& t : frame_.tabs())
        onTabState(*t);
}

void WorkKeeper::onTabClosing(const DeviceTab& tab) {
    if (!enabled_)
        return;
    const auto it = keeps_.find(tab.id);
    if (it == keeps_.end())
        return;
    if (it->second.phase == Keep::Phase::Live && tab.session && tab.session->isReady())
        remember(tab, it->second);
    keeps_.erase(it);
}

bool WorkKeeper::forgetActive() {
    const DeviceTab* tab = frame_.activeTab();
    if (!enabled_ || !tab || !tab->session || tab->session->uniqueId() == 0)
        return false;
    memory_->forget(tab->session->uniqueId());
    Keep& k = keeps_[tab->id];
    k.phase = Keep::Phase::Forgotten;
    k.settings.reset();
    frame_.profile().sync();
    return true;
}

// ---- references ------------------------------------------------------------------------------

void WorkKeeper::referencesChanged() {
    frame_.waveformView_.setReferences(viewReferences());
    frame_.syncPanels();
}

std::vector<WaveformView::ViewReference> WorkKeeper::viewReferences() const {
    std::vector<WaveformView::ViewReference> out;
    const ReferenceSet& set = frame_.composite_.references;
    for (int slot = 0; slot < ReferenceSet::Slots; ++slot) {
        if (const Reference* r = set.at(slot)) {
            ChannelModel m = set.channelModel(slot);
            m.visible = r->visible;
            out.push_back({slot, std::move(m)});
        }
    }
    return out;
}

int WorkKeeper::storeReference() {
    ChannelModel m;
    std::string source;
    CompositeDevice& composite = frame_.composite_;
    if (const DeviceTab* tab = frame_.activeTab(); tab && tab->session && tab->session->isReady()) {
        const auto snapshot = tab->session->channelsSnapshot();
        const int c = std::max(tab->state.recordChannel, 0);
        if (static_cast<std::size_t>(c) < snapshot.size()) {
            m = ChannelModel(snapshot[static_cast<std::size_t>(c)]);
            m.zeroPosition = frame_.zeroPosition(*tab, c);
            source = tab->session->channelName(c);
        }
    } else if (composite.holdsSomething() && frame_.activeId() <= 0) {
        const int i = composite.measureChannel;
        m = composite.channelModel(i);
        const int zero = composite.zeroPositionOf(i);
        m.zeroPosition = zero < 0 ? 200 : zero;
        source = composite.channelName(i);
    }
    const int slot = composite.references.store(m, source);
    if (slot < 0) {
        frame_.showNotice(
            m.samples.empty()
                ? QCoreApplication::translate("WorkKeeper", "没有可存的波形").toStdString()
                : QCoreApplication::translate("WorkKeeper", "参考已满（R1…R4），请先删除一个").toStdString());
        return -1;
    }
    frame_.showNotice(QCoreApplication::translate("WorkKeeper", "已存为 %1")
                          .arg(QString::fromStdString(ReferenceSet::nameOf(slot)))
                          .toStdString());
    referencesChanged();
    return slot;
}

bool WorkKeeper::loadReference(const std::string& path, std::string* error) {
    auto r = readReferenceFile(path, error);
    if (!r)
        return false;
    ReferenceSet& set = frame_.composite_.references;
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
    for (const auto& t : frame_.tabs()) {
        d.tabs.push_back({t->key, t->session ? t->session->uniqueId() : 0});
        tabIds.push_back(t->id);
    }
    const int active = frame_.activeId();
    const auto at = std::find(tabIds.begin(), tabIds.end(), active);
    if (active > 0 && at != tabIds.end()) {
        d.active = SessionDocument::Active::Tab;
        d.activeTab = static_cast<int>(at - tabIds.begin());
    } else if (active == 0) {
        d.active = SessionDocument::Active::Composite;
    }
    const CompositeDevice& composite = frame_.composite_;
    if (composite.playback)
        d.recording = recording_;
    captureSynthChannels(composite, tabIds, d);
    // A source the file could not name again (a recording loaded without a path) stays out.
    const auto named = [&](const SessionSource& s) {
        return s.kind != SessionSource::Kind::Recording || !d.recording.empty();
    };
    std::erase_if(d.maths, [&](const auto& m) { return !named(m.a) || !named(m.b); });
    std::erase_if(d.xys, [&](const auto& x) { return !named(x.x) || !named(x.y); });
    const QRect g = frame_.isMaximized() ? frame_.normalGeometry() : frame_.geometry();
    d.window = {g.x(), g.y(), g.width(), g.height(), frame_.isMaximized()};
    return d;
}

bool WorkKeeper::saveSession(const std::string& path, std::string* error) {
    SessionDocument d = gatherSession();
    return saveSessionReferences(frame_.composite_.references, path, d, error) &&
           saveSessionFile(path, d, error);
}

bool WorkKeeper::openSession(const std::string& path, std::string* error) {
    const auto doc = loadSessionFile(path, error);
    if (!doc)
        return false;
    auto references = loadSessionReferences(*doc, path, error);
    if (!references)
        return false;
    applySession(*doc, std::move(*references));
    return true;
}

void WorkKeeper::applySession(const SessionDocument& doc, ReferenceSet references) {
    CompositeDevice& composite = frame_.composite_;
    while (!composite.maths.empty())
        composite.removeMath(0);
    while (!composite.xyTraces.empty())
        composite.removeXy(0);
    composite.references = std::move(references);
    if (!doc.recording.empty()) {
        recording_ = doc.recording;
        frame_.startPlaybackLoad(doc.recording);
    }
    pending_.clear();
    for (const auto& t : doc.tabs)
        pending_.push_back(t.key);
    pendingSynth_ = doc;
    if (doc.window.width > 0 && doc.window.height > 0) {
        frame_.setGeometry(doc.window.x, doc.window.y, doc.window.width, doc.window.height);
        if (doc.window.maximized)
            frame_.showMaximized();
    }
    connectPending();
    referencesChanged();
    frame_.afterCompositeChange();
}

void WorkKeeper::connectPending() {
    if (!enabled_)
        return;
    for (auto it = pending_.begin(); it != pending_.end();) {
        bool open = false;
        for (const auto& t : frame_.tabs())
            open = open || t->key == *it;
        bool listed = false;
        for (const auto& e : frame_.deviceList())
            listed = listed || (e.key == *it && e.online);
        if (!open && listed)
            frame_.connectDevice(*it);
        it = open ? pending_.erase(it) : std::next(it);
    }
    // Math and XY channels once every tab they name is open.
    if (!pendingSynth_)
        return;
    std::vector<int> tabIds;
    for (const auto& t : pendingSynth_->tabs) {
        int id = 0;
        for (const auto& open : frame_.tabs())
            if (open->key == t.key)
                id = open->id;
        tabIds.push_back(id);
    }
    CompositeDevice trial;
    if (restoreSynthChannels(*pendingSynth_, tabIds, trial) != 0)
        return;
    restoreSynthChannels(*pendingSynth_, tabIds, frame_.composite_);
    const SessionDocument doc = std::move(*pendingSynth_);
    pendingSynth_.reset();
    if (doc.active == SessionDocument::Active::Tab && doc.activeTab < static_cast<int>(tabIds.size()))
        frame_.activateTab(tabIds[static_cast<std::size_t>(doc.activeTab)]);
    frame_.afterCompositeChange();
}

void WorkKeeper::saveLastSession() {
    if (!enabled_ || sessionPath_.empty())
        return;
    std::string error;
    saveSession(sessionPath_, &error); // on exit there is no one left to tell
}

void WorkKeeper::offerLastSession() {
    if (!enabled_ || sessionPath_.empty() || !QFileInfo::exists(qs(sessionPath_)))
        return;
    const std::string choice = frame_.profile().value("Session", "Restore");
    if (choice == "Never")
        return;
    if (choice != "Always") {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Scope"),
                        QCoreApplication::translate("WorkKeeper", "恢复上次的会话？"),
                        QMessageBox::Yes | QMessageBox::No, &frame_);
        auto* remember = new QCheckBox(QCoreApplication::translate("WorkKeeper", "以后不再询问"), &box);
        box.setCheckBox(remember);
        const bool yes = box.exec() == QMessageBox::Yes;
        if (remember->isChecked())
            frame_.profile().setValue("Session", "Restore", yes ? "Always" : "Never");
        if (!yes)
            return;
    }
    std::string error;
    if (!openSession(sessionPath_, &error))
        frame_.showNotice(error);
}

// ---- menu ------------------------------------------------------------------------------------

QMenu* WorkKeeper::openMenu(const QPoint* globalPos) {
    if (!enabled_)
        return nullptr;
    if (menu_)
        menu_->close();
    auto* menu = new QMenu(&frame_);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu_ = menu;
    menu->addAction(QCoreApplication::translate("WorkKeeper", "存为参考"), &frame_,
                    [this] { storeReference(); });
    menu->addAction(QCoreApplication::translate("WorkKeeper", "载入参考"), &frame_, [this] {
        const QString path =
            frame_.dialogs_.openFile
                ? frame_.dialogs_.openFile(qs(frame_.recordDir()),
                                           QCoreApplication::translate("WorkKeeper", "录制 (*.csv)"))
                : QFileDialog::getOpenFileName(&frame_, QCoreApplication::translate("WorkKeeper", "载入参考"),
                                               qs(frame_.recordDir()),
                                               QCoreApplication::translate("WorkKeeper", "录制 (*.csv)"));
        std::string error;
        if (!path.isEmpty() && !loadReference(path.toStdString(), &error))
            frame_.warn(error);
    });
    ReferenceSet& set = frame_.composite_.references;
    for (int slot = 0; slot < ReferenceSet::Slots; ++slot) {
        const Reference* r = set.at(slot);
        if (!r)
            continue;
        QMenu* sub = menu->addMenu(qs(ReferenceSet::nameOf(slot) + " " + r->source));
        QAction* shown =
            sub->addAction(QCoreApplication::translate("WorkKeeper", "显示"), &frame_, [this, slot](bool on) {
                frame_.composite_.references.setVisible(slot, on);
                referencesChanged();
            });
        shown->setCheckable(true);
        shown->setChecked(r->visible);
        sub->addAction(QCoreApplication::translate("WorkKeeper", "删除"), &frame_, [this, slot] {
            frame_.composite_.references.remove(slot);
            frame_.composite_.dropReference(slot);
            referencesChanged();
            frame_.afterCompositeChange();
        });
    }
    menu->addSeparator();
    menu->addAction(QCoreApplication::translate("WorkKeeper", "保存会话"), &frame_, [this] {
        QString chosen;
        const QString path =
            frame_.dialogs_.saveFile
                ? frame_.dialogs_.saveFile(qs(frame_.recordDir()),
                                           QCoreApplication::translate("WorkKeeper", SessionFilter), &chosen)
                : QFileDialog::getSaveFileName(&frame_, QCoreApplication::translate("WorkKeeper", "保存会话"),
                                               qs(frame_.recordDir()),
                                               QCoreApplication::translate("WorkKeeper", SessionFilter));
        std::string error;
        if (!path.isEmpty() && !saveSession(path.toStdString(), &error))
            frame_.warn(error);
    });
    menu->addAction(QCoreApplication::translate("WorkKeeper", "打开会话"), &frame_, [this] {
        const QString path =
            frame_.dialogs_.openFile
                ? frame_.dialogs_.openFile(qs(frame_.recordDir()),
                                           QCoreApplication::translate("WorkKeeper", SessionFilter))
                : QFileDialog::getOpenFileName(&frame_, QCoreApplication::translate("WorkKeeper", "打开会话"),
                                               qs(frame_.recordDir()),
                                               QCoreApplication::translate("WorkKeeper", SessionFilter));
        std::string error;
        if (!path.isEmpty() && !openSession(path.toStdString(), &error))
            frame_.warn(error);
    });
    menu->addSeparator();
    QAction* reset = menu->addAction(QCoreApplication::translate("WorkKeeper", "恢复默认"), &frame_, [this] {
        if (forgetActive())
            frame_.showNotice(
                QCoreApplication::translate("WorkKeeper", "已恢复默认：下次连接按新设备配置").toStdString());
    });
    reset->setEnabled(frame_.activeTab() != nullptr);
    if (globalPos)
        menu->popup(*globalPos);
    return menu;
}

} // namespace scope
