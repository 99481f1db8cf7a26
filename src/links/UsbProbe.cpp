#include "links/UsbProbe.h"

#include "links/SerialTransport.h"
#include "protocol/MessageCodec.h"
#include "support/Tr.h"

namespace scope {

namespace {

// A report of the instrument protocol: the device on the port is an instrument, even when the
// report is not the identity (a late reply to what the port's previous holder sent last).
bool isInstrumentReport(const std::string& text) {
    const auto parsed = parseMessage(text);
    return parsed && parsed->is_object() && intOr(*parsed, "M", -1) == static_cast<int>(MessageClass::Report);
}

} // namespace

std::shared_ptr<DeviceSession> createUsbSession(const DeviceKey& key, const std::string& portName,
                                                Notify notify) {
    if (!key.isUsb() || key.id.empty())
        return nullptr;
    auto link = std::make_shared<SerialTransport>(portName);
    auto session = DeviceSession::create(key, link);
    std::weak_ptr<SerialTransport> weakLink = link;
    std::weak_ptr<DeviceSession> weakSession = session;

    session->setOpenLink([weakLink, key] {
        auto l = weakLink.lock();
        return l && l->open(key);
    });
    session->setCloseLink([weakLink] {
        if (auto l = weakLink.lock())
            l->close();
    });
    session->setSetReadTimeout([weakLink](unsigned long ms) {
        if (auto l = weakLink.lock())
            l->setReadTimeout(ms);
    });
    link->setOnData([weakSession](const char* data, std::size_t length) {
        if (auto s = weakSession.lock())
            s->onBytes(data, length);
    });
    link->setOnState([weakSession](bool up) {
        if (auto s = weakSession.lock())
            s->onLinkState(up);
    });
    session->setStateChanged([notify = std::move(notify)](DeviceSession&) {
        if (notify)
            notify(WorkerMessage::SessionState, -1);
    });
    return session;
}

UsbProber::UsbProber(TabSessions tabSessions, SessionFactory factory, StatusText status, Now now)
    : tabSessions_(std::move(tabSessions)), factory_(std::move(factory)), status_(std::move(status)),
      now_(now ? std::move(now) : Now(&Clock::now)) {}

UsbProber::~UsbProber() {
    closeAll();
}

void UsbProber::closeAll() {
    while (!probes_.empty())
        closeProbe(probes_.begin());
    // Nothing is remembered about the devices either: a later refresh probes every one again.
    failedIds_.clear();
    spareIds_.clear();
}

void UsbProber::retryFailed() {
    failedIds_.clear();
}

void UsbProber::closeProbe(std::map<std::string, ProbeEntry>::iterator it) {
    std::shared_ptr<DeviceSession> session = std::move(it->second.session);
    probes_.erase(it);
    if (session) {
        session->close();
        session->waitClosed(CloseWaitMs);
    }
}

void UsbProber::probeUsbDevices(const std::vector<UsbPortEntry>& list) {
    const Clock::time_point now = now_();
    const Sessions tabs = tabSessions_ ? tabSessions_() : Sessions{};
    std::set<std::string> listed;
    for (const UsbPortEntry& e : list)
        listed.insert(e.key.id);

    auto heldByTab = [&](const std::string& id) {
        for (const auto& t : tabs)
            if (t && t->key().isUsb() && t->key().id == id)
                return true;
        return false;
    };
    auto readyTabWith = [&](int uniqueId) -> std::shared_ptr<DeviceSession> {
        for (const auto& t : tabs)
            if (t && t->isReady() && t->uniqueId() == uniqueId)
                return t;
        return nullptr;
    };

    // 1. Probes whose device is open in a tab or gone.
    for (auto it = probes_.begin(); it != probes_.end();) {
        auto next = std::next(it);
        if (heldByTab(it->first) || !listed.count(it->first))
            closeProbe(it);
        it = next;
    }

    // 2. Ids of devices that left the list may be tried again when they come back.
    std::erase_if(failedIds_, [&](const std::string& id) { return !listed.count(id); });
    std::erase_if(spareIds_, [&](const std::string& id) { return !listed.count(id); });

    // 3. Each probe by its session's state.
    for (auto it = probes_.begin(); it != probes_.end();) {
        auto next = std::next(it);
        ProbeEntry& p = it->second;
        const SessionState state = p.session->state();
        if (state == SessionState::Ready) {
            if (!p.runSent) {
                p.runSent = true;
                // The same device is open in a tab over another link: keep it running there.
                const int uid = p.session->uniqueId();
                if (uid != 0)
                    if (auto tab = readyTabWith(uid))
                        tab->send(makeSet(ParamCode::RunState, 0));
            }
        } else if (state == SessionState::Disconnected) {
            auto link = p.session->link();
            if (link && link->isOpen()) {
                // The port opened but the handshake failed: not one of ours, or busy otherwise.
                // An instrument that answered with another report first (the reply to the stop
                // that a just closed tab or probe sent) is probed afresh below instead.
                const std::string id = it->first;
                const bool instrument = isInstrumentReport(p.session->lastMessage());
                closeProbe(it);
                if (!instrument)
                    failedIds_.insert(id);
            } else if (now >= p.nextRetry) {
                p.nextRetry = now + RetryInterval;
                if (!p.session->reconnect() && status_)
                    status_(formatText(SCOPE_TR("UsbProbe", "%1 被占用"),
                                       {p.portName.empty() ? SCOPE_TR("UsbProbe", "串口") : p.portName}));
            }
        } else if (now - p.started > HandshakeLimit) {
            const std::string id = it->first;
            closeProbe(it);
            failedIds_.insert(id);
        }
        it = next;
    }

    // 4. Devices without a unique number cannot be told apart: one probe of them at a time.
    auto readyZero = [](const std::shared_ptr<DeviceSession>& s) {
        return s && s->isReady() && s->uniqueId() == 0;
    };
    bool anyZero = false;
    for (const auto& t : tabs)
        anyZero = anyZero || readyZero(t);
    for (const auto& [id, p] : probes_)
        anyZero = anyZero || readyZero(p.session);
    if (!anyZero)
        spareIds_.clear();
    std::string keep;
    Clock::time_point keepStarted{};
    for (const auto& [id, p] : probes_) {
        // Map order is id order, so on equal start times the smallest id stays.
        if (readyZero(p.session) && (keep.empty() || p.started < keepStarted)) {
            keep = id;
            keepStarted = p.started;
        }
    }
    for (auto it = probes_.begin(); it != probes_.end();) {
        auto next = std::next(it);
        if (it->first != keep && readyZero(it->second.session)) {
            const std::string id = it->first;
            closeProbe(it);
            spareIds_.insert(id);
        }
        it = next;
    }

    // 5. New devices.
    for (const UsbPortEntry& e : list) {
        const std::string& id = e.key.id;
        if (!e.key.isUsb() || id.empty() || heldByTab(id) || probes_.count(id) || failedIds_.count(id) ||
            spareIds_.count(id))
            continue;
        auto session = factory_ ? factory_(e.key, e.portName) : nullptr;
        if (!session)
            continue;
        ProbeEntry p;
        p.session = session;
        p.portName = e.portName;
        p.started = now;
        probes_.emplace(id, std::move(p));
        session->start();
    }
}

UsbProber::OpenOutcome UsbProber::openUsbDevice(
    const DeviceKey& key, const std::string& portName,
    const std::function<void(const DeviceKey&, std::shared_ptr<DeviceSession>)>& addTab) {
    std::shared_ptr<DeviceSession> session;
    if (auto it = probes_.find(key.id); key.isUsb() && it != probes_.end()) {
        const auto& probe = it->second.session;
        if (probe->isReady() && probe->uniqueId() != 0) {
            const Sessions tabs = tabSessions_ ? tabSessions_() : Sessions{};
            for (const auto& t : tabs)
                if (t && t->isReady() && t->uniqueId() == probe->uniqueId())
                    return {OpenAction::ActivateTab, t};
        }
        session = std::move(it->second.session);
        probes_.erase(it);
    } else {
        session = factory_ ? factory_(key, portName) : nullptr;
        if (!session) {
            if (status_)
                status_(SCOPE_TR("UsbProbe", "设备地址无效"));
            return {OpenAction::Invalid, nullptr};
        }
        failedIds_.erase(key.id);
    }
    // Asked before the tab exists: a probe's session is ready and configures at once, so what the
    // new tab sends as it takes the session (its trigger settings) follows the configuration.
    session->requestAutoConfigure();
    if (addTab)
        addTab(key, session);
    session->start(); // nothing for a probe's session, which is already past New
    return {OpenAction::AddTab, session};
}

} // namespace scope
