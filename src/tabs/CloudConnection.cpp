/*
 * Runs one cloud connection attempt at a time on the window's thread. open starts a rendezvous
 * attempt. onResult and onProgress fold what the client reports into status_ through the
 * CloudPhase helpers, and pass a new LAN or relay session to the addTab hook. A direct path found
 * later is kept in pendingMove_, and tryMove retries it on each result and refresh until the
 * decision is to move or to drop it. Each change ends in listChanged so the device list is
 * rebuilt.
 */
#include "tabs/CloudConnection.h"

namespace scope {

void CloudConnection::attach(RendezvousClient* rendezvous, std::shared_ptr<LanListener> listener,
                             DatagramRouter* router) {
    // rendezvous and router are not owned. Until attach runs, open only updates the status, and
    // onResult returns at once.
    rendezvous_ = rendezvous;
    listener_ = std::move(listener);
    router_ = router;
}

void CloudConnection::notice(const std::string& text) const {
    if (hooks_.notice)
        hooks_.notice(text);
}

void CloudConnection::listChanged() const {
    if (hooks_.listChanged)
        hooks_.listChanged();
}

void CloudConnection::open(int deviceId) {
    const std::string text = beginCloudAttempt(status_, deviceId);
    pendingMove_.reset();
    // The send callback holds the listener by shared pointer, so the listener stays alive as long
    // as the rendezvous client keeps the callback.
    if (rendezvous_)
        rendezvous_->connect(deviceId, [listener = listener_](const std::string& address, unsigned short port,
                                                              std::string_view message) {
            return listener->sendTo(address, port, message);
        });
    notice(text);
    listChanged();
}

void CloudConnection::onResult() {
    if (!rendezvous_)
        return;
    // A relay result and a direct path found after it may both be waiting: the relay first.
    RendezvousResult result;
    // The relay result is applied first, so decideCloudMove sees the status it sets.
    if (rendezvous_->takeResult(result))
        openResult(result);
    DirectPathFound found;
    if (rendezvous_->takeResult(found)) {
        pendingMove_ = found;
        tryMove();
    }
}

void CloudConnection::openResult(const RendezvousResult& result) {
    const CloudResultAction action = applyCloudResult(status_, result);
    std::shared_ptr<DeviceSession> session;
    // A relay result without a router opens no tab, but its notice and the list update still
    // happen.
    if (action.kind == CloudResultAction::OpenLan)
        session = createLanSession(listener_, action.key, action.address, action.port);
    else if (action.kind == CloudResultAction::OpenRelay && router_)
        session = createRelaySession(listener_, *router_, action.key, action.address, action.port,
                                     action.server, action.serverPort);
    if (session && hooks_.addTab)
        hooks_.addTab(action.key, session);
    if (!action.notice.empty())
        notice(action.notice);
    listChanged();
}

void CloudConnection::onProgress(long long code) {
    const std::string text = applyCloudProgress(status_, code);
    if (!text.empty())
        notice(text);
    listChanged();
}

std::shared_ptr<DeviceSession> CloudConnection::tabSession(const DeviceKey& key) const {
    std::shared_ptr<DeviceSession> session;
    // The last tab with the key wins; the result is null when no tab has it.
    for (const auto& t : tabs_.tabs())
        if (t->key == key)
            session = t->session;
    return session;
}

void CloudConnection::refresh() {
    if (status_.phase >= CloudPhase::DirectHandshake && status_.phase <= CloudPhase::Relayed) {
        const DeviceKey key = cloudTabKey(status_);
        std::optional<SessionState> state;
        for (const auto& t : tabs_.tabs()) {
            if (t->key == key) {
                // state stays empty when the tab was closed, and reads as New when the tab has no
                // session.
                state = t->session ? t->session->state() : SessionState::New;
                break;
            }
        }
        applyCloudRefresh(status_, state);
    }
    tryMove();
}

void CloudConnection::tryMove() {
    if (!pendingMove_)
        return;
    const std::shared_ptr<DeviceSession> session = tabSession(cloudTabKey(status_));
    const bool updating = hooks_.updating && hooks_.updating();
    switch (decideCloudMove(status_, *pendingMove_, session && session->isRelay(), updating)) {
    case CloudMove::Wait:
        return;
    case CloudMove::Drop:
        pendingMove_.reset();
        return;
    case CloudMove::Move:
        break;
    }
    const DirectPathFound found = *pendingMove_;
    // The pending move is cleared before the attempt, so a failed move is never retried.
    pendingMove_.reset();
    if (!router_ || !moveSessionToDirect(listener_, *router_, session, found.address, found.port))
        return;
    notice(applyCloudMove(status_, session->isReady()));
    listChanged();
    if (hooks_.statusChanged)
        hooks_.statusChanged();
}

DeviceListInputs::Cloud CloudConnection::listInput() const {
    return {status_.deviceId, status_.phase, cloudPhaseText(status_)};
}

} // namespace scope
