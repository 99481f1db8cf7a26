/*
 * Carries out the window's tab reactions through the Frame of references and callbacks it was
 * given, keeping the tab list, the analysis pane, the datagram router and the waveform view in
 * step. add wires a session's callbacks to post worker messages: state changes come back in
 * onSessionState, frames go through the shared inbox. close undoes add in reverse order: it
 * detaches the callbacks, removes the router entry, closes the session, drops the composite and
 * analysis entries and then activates a neighbour. onSessionState either refreshes a tab or, for
 * an instrument open twice, closes one tab and activates the other.
 */
#include "app/DeviceTabsController.h"

#include "protocol/MessageCodec.h"
#include "protocol/TransportLink.h"
#include "tabs/Recording.h"
#include "tabs/TabMeasure.h"

#include <QCoreApplication>
#include <QString>
#include <algorithm>

namespace scope {

int DeviceTabsController::addWaiting(const DeviceKey& key, const std::string& name, int uniqueId) {
    // A null session marks the tab as waiting; add finds it again by that.
    DeviceTab& tab = f_.tabs.add(key, nullptr);
    tab.awayName = name;
    tab.awayUniqueId = uniqueId;
    f_.analysis.openTab(tab.id, key);
    f_.rebuildTraces();
    f_.stripChanged();
    return tab.id;
}

int DeviceTabsController::add(const DeviceKey& key, std::shared_ptr<DeviceSession> session,
                              bool startSession) {
    DeviceTab* waiting = nullptr;
    // When several waiting tabs match, the last one in list order takes the session.
    for (const auto& t : f_.tabs.tabs())
        if (!t->session && waitingTabTakes(t->key, key))
            waiting = t.get();
    if (waiting) {
        waiting->key = key;
        waiting->session = session;
        // A negative channel count gives an empty vector; a four-channel session gives four false
        // entries.
        waiting->acCoupling.resize(static_cast<std::size_t>(std::max(0, session->channelCount())), false);
    }
    // A waiting tab keeps its id, so the analysis settings opened for it in addWaiting stay in
    // place.
    const int id = waiting ? waiting->id : f_.tabs.add(key, session).id;
    const Notify notify = f_.notify;
    // The id is captured rather than the tab, so a message that arrives after close finds no tab
    // in onSessionState and is ignored.
    session->setStateChanged([notify, id](DeviceSession&) { notify(WorkerMessage::SessionState, id); });
    // The reading thread snapshots each frame into the inbox; only the first frame after an idle
    // tick wakes the window (see FrameInbox).
    session->setDataChanged([notify, inbox = f_.inbox, id](DeviceSession& s) {
        // The message carries id 0 because the tab id travels with the frame in the inbox; when
        // push returns false no message is posted.
        InboxFrame frame = inbox->spare();
        const long long sequence = s.channelsSnapshot(frame.channels);
        if (inbox->push(id, std::move(frame.channels), sequence))
            notify(WorkerMessage::SessionData, 0);
    });
    if (!waiting)
        f_.analysis.openTab(id, key);
    f_.rebuildTraces();

    // Only Wi-Fi keys are registered with the router, by address; close removes the entry again.
    const std::string address = key.isWifi() ? key.address() : std::string();
    if (!address.empty())
        f_.discovery.router().addLanSession(address, session);
    // A caller that passes false has already started the session, so neither start nor the
    // auto-configure request is repeated.
    if (startSession) {
        session->start();
        session->requestAutoConfigure();
    }
    // A waiting tab keeps its place and does not take the focus from the tab the user looks at.
    if (!waiting || f_.tabs.activeId() == id) {
        activate(id);
    } else {
        // Without activate, the panels and the strip still have to show the waiting tab's new
        // session.
        f_.syncPanels();
        f_.stripChanged();
    }
    return id;
}

void DeviceTabsController::activate(int id) {
    DeviceTab* tab = f_.tabs.find(id);
    // An unknown id leaves everything as it was.
    if (!tab)
        return;
    f_.tabs.setActiveId(id);
    f_.analysis.setActive(id);
    // The defaults are refreshed first, so the limitList given to the view below is built from
    // them.
    refreshLimitDefaults(tab->state, f_.limitEnv(*tab));
    f_.view.setActiveSource(id);
    f_.view.setTriggerLevel(tab->triggerLevel);
    f_.view.setTriggerPosition(tab->triggerPosition);
    f_.view.setTriggerSource(tab->triggerSource);
    f_.view.setLimits(limitList(tab->state, f_.limitEnv(*tab)));
    f_.view.markDirty();
    f_.relayout();
    f_.syncPanels();
    f_.refreshStatus();
}

void DeviceTabsController::showOpened(const DeviceKey& key) {
    for (const auto& t : f_.tabs.tabs()) {
        // A disconnected tab for the key is passed over; the first connecting or connected one
        // wins, and if it is already active nothing is done.
        if (t->key == key && t->session && t->session->state() != SessionState::Disconnected) {
            if (t->id != f_.tabs.activeId())
                activate(t->id);
            return;
        }
    }
}

void DeviceTabsController::close(int id) {
    std::size_t position = 0;
    // take removes the tab from the list and reports where it stood; the neighbour below is chosen
    // by that position.
    const std::unique_ptr<DeviceTab> closing = f_.tabs.take(id, &position);
    if (!closing)
        return;
    DeviceTab& tab = *closing;
    const bool shuttingDown = f_.shuttingDown();
    // tabClosing sees the tab while its recording and session still exist.
    f_.tabClosing(tab);
    if (tab.state.recorder) {
        const std::string notice = scope::stopRecording(tab.state);
        // During shutdown the recording is still stopped; only its notice is dropped.
        if (!notice.empty() && !shuttingDown)
            f_.notice(notice);
    }
    if (tab.session) {
        f_.discovery.router().removeSession(tab.session.get());
        // Late callbacks of the closing session must not reach a tab that is gone.
        tab.session->setStateChanged({});
        tab.session->setDataChanged({});
        tab.session->close();
        tab.session->waitClosed(200);
        tab.session.reset();
    }
    f_.composite.dropDevice(id);
    f_.analysis.closeTab(id);

    // The active id is cleared before traces are rebuilt, so no trace points at the closed tab;
    // then the tab now at the old position is activated.
    if (f_.tabs.neighbourTakesOver(id, f_.composite.holdsSomething())) {
        f_.tabs.setActiveId(-1);
        f_.rebuildTraces();
        if (!f_.tabs.empty())
            activate(f_.tabs.neighbourAt(position));
    } else {
        f_.rebuildTraces();
    }
    // During destruction the window is not laid out again or refreshed; the tab has already left
    // every registry above.
    if (f_.shuttingDown())
        return;
    f_.relayout();
    f_.rebuildDeviceList();
    f_.syncPanels();
    f_.refreshStatus();
}

void DeviceTabsController::onSessionState(int id) {
    DeviceTab* tab = f_.tabs.find(id);
    if (!tab)
        return;
    // The extension sees every state change, including one that ends in a merge.
    f_.tabState(*tab);

    // Ready again: a later failed handshake may be retried by itself once more.
    if (tab->session && tab->session->state() == SessionState::Ready)
        tab->reopened = false;

    // The same instrument opened twice (say over USB and the LAN): keep one tab.
    const std::optional<TabMerge> merge = f_.tabs.duplicateOf(tab->id);
    if (!merge) {
        f_.rebuildDeviceList();
        // Limits are kept in mV; a new range needs them again in the device's screen units.
        if (onLimitRangeChanged(tab->state, f_.limitEnv(*tab)) && tab->id == f_.tabs.activeId())
            f_.view.setLimits(limitList(tab->state, f_.limitEnv(*tab)));
        if (tab->session) {
            std::vector<int> scales;
            // One scale per shown channel, in channel order, taken from each channel's range
            // index.
            for (int i = 0; i < tab->session->shownChannelCount(); ++i)
                scales.push_back(millivoltsForRange(tab->session->rangeIndexOf(i)));
            upkeepMeters(tab->state, scales, true);
        }
        // In single-trigger mode the running flag follows the device: a run state of 1 clears it.
        if (tab->triggerMode == TriggerMode::Single && tab->running && tab->session &&
            tab->session->deviceRunState() == 1)
            tab->running = false;
        if (tab->id == f_.tabs.activeId())
            f_.activeDeviceChanged();
        f_.syncPanels();
        f_.refreshStatus();
        f_.view.markDirty();
        f_.stripChanged();
        return;
    }

    std::string notice;
    // When keepId names no tab, the notice stays empty.
    if (const DeviceTab* keep = f_.tabs.find(merge->keepId)) {
        const QString where = keep->key.isWifi() ? QCoreApplication::translate("MainFrame", "局域网（%1）")
                                                       .arg(QString::fromStdString(keep->key.address()))
                                                 : QStringLiteral("USB");
        notice = QCoreApplication::translate("MainFrame", "同一设备已在%1打开，这个标签已合并")
                     .arg(where)
                     .toStdString();
    }
    close(merge->closeId);
    // A negative keepId brings no tab forward and posts no notice.
    if (merge->keepId >= 0) {
        activate(merge->keepId);
        f_.notice(notice);
    }
}

bool DeviceTabsController::reconnectUsb(DeviceTab& tab, bool userAsked) {
    // Presence comes from the last enumeration, so a port that returned counts only after
    // enumerateUsb or refreshUsb.
    if (!f_.discovery.usbPresent(tab.key))
        return false;
    // The session must exist here; reconnect checks for it before calling.
    const auto link = tab.session->link();
    bool started = false;
    if (link && link->isOpen()) {
        // Left open by a failed handshake: the instrument is still there. Retried by itself only
        // once, so that a device that never answers right is not asked again and again.
        if (!userAsked && tab.reopened)
            return false;
        started = tab.session->reopen();
        if (started && !userAsked)
            tab.reopened = true;
    } else {
        started = tab.session->reconnect();
    }
    if (!started)
        return false;
    // The restarted session counts as not yet having received the trigger settings.
    tab.triggerSent = false;
    return true;
}

void DeviceTabsController::reconnect(DeviceTab& tab) {
    // A waiting tab is opened when its instrument appears.
    const SessionState state = tab.session ? tab.session->state() : SessionState::Disconnected;
    if (tab.session && state == SessionState::Disconnected && tab.key.isUsb()) {
        // Enumerates first, so a port plugged back since the last refresh counts as present;
        // userAsked lifts the once-only limit on retries.
        f_.discovery.enumerateUsb();
        if (reconnectUsb(tab, true)) {
            f_.syncPanels();
            f_.refreshStatus();
            return;
        }
    }
    // Still handshaking, unplugged, or a network device that has gone quiet: it comes back by
    // itself when it answers again.
    f_.notice((state == SessionState::Handshaking
                   ? QCoreApplication::translate("MainFrame", "正在连接设备")
                   : QCoreApplication::translate("MainFrame", "设备离线，恢复后自动重连"))
                  .toStdString());
}

bool DeviceTabsController::watchSilence(std::chrono::steady_clock::time_point now) {
    bool changed = false;
    for (auto& t : f_.tabs.tabs()) {
        const auto link = t->session ? t->session->link() : nullptr;
        const bool network = link && (link->isLan() || link->isRelay());
        // Only ready LAN or relay sessions are sampled. Every other tab is reset, and this counts
        // as a change only if the tab was silent, so a tab that leaves the silent state is
        // reported once.
        if (network && t->session->state() == SessionState::Ready) {
            // sample comes before the ||, so each network tab is still sampled after an earlier
            // one reported a change.
            changed = t->silence.sample(t->session->statistics().rxBytes, now) || changed;
        } else if (t->silence.silent()) {
            t->silence.reset();
            changed = true;
        } else {
            t->silence.reset();
        }
    }
    return changed;
}

std::string DeviceTabsController::title(const DeviceTab& tab) const {
    // A session with an empty name falls through to the device list, and a waiting tab uses its
    // stored name; tab 3 with no name anywhere reads "设备 3".
    if (tab.session) {
        std::string name = tab.session->name();
        if (!name.empty())
            return name;
    } else if (!tab.awayName.empty()) {
        return tab.awayName;
    }
    for (const auto& e : f_.deviceList())
        if (e.key == tab.key && !e.name.empty())
            return e.name;
    return QCoreApplication::translate("MainFrame", "设备 %1").arg(tab.id).toStdString();
}

} // namespace scope
