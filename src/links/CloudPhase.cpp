/*
 * Turns the steps of reaching a cloud device into a CloudStatus phase and the text shown for it.
 * beginCloudAttempt starts an attempt. applyCloudProgress then follows the numeric progress codes,
 * and applyCloudResult takes the outcome and says which session to open. While relayed,
 * decideCloudMove and applyCloudMove handle a direct path found later, and applyCloudRefresh
 * follows the opened tab's session state. cloudPhaseText renders any phase from the same fields.
 */
#include "links/CloudPhase.h"

#include "support/Tr.h"

#include <charconv>

namespace scope {

namespace {

std::string decimal(long long v) {
    // 24 bytes hold any long long, so to_chars cannot run out of room.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string serverAttemptText(int attempt) {
    return formatText(SCOPE_TR("CloudPhase", "正在联系服务器 %1/11"), {decimal(attempt)});
}

std::string probeRoundText(int round) {
    return formatText(SCOPE_TR("CloudPhase", "设备直连 %1/45"), {decimal(round)});
}

} // namespace

std::string cloudPhaseText(const CloudStatus& s) {
    switch (s.phase) {
    case CloudPhase::Idle:
        return {};
    case CloudPhase::Attempting:
        // A nonzero serverAttempt takes precedence over the probe round.
        if (s.serverAttempt != 0)
            return serverAttemptText(s.serverAttempt);
        return probeRoundText(s.probeRound);
    case CloudPhase::DirectHandshake:
        return SCOPE_TR("CloudPhase", "设备直连已通，正在握手…");
    case CloudPhase::Direct:
        return SCOPE_TR("CloudPhase", "已连接（设备直连）");
    case CloudPhase::Relay:
        if (s.directAlongside)
            return formatText(SCOPE_TR("CloudPhase", "服务中转，同时设备直连 %1/45"),
                              {decimal(s.probeRound)});
        return SCOPE_TR("CloudPhase", "服务中转");
    case CloudPhase::Relayed:
        return SCOPE_TR("CloudPhase", "已连接（服务中转）");
    case CloudPhase::RelayNoAnswer:
        return SCOPE_TR("CloudPhase", "服务中转无应答（设备不在线）");
    case CloudPhase::Failed:
        return SCOPE_TR("CloudPhase", "设备直连未通，可重试");
    }
    return {};
}

std::string beginCloudAttempt(CloudStatus& s, int deviceId) {
    s.phase = CloudPhase::Attempting;
    s.deviceId = deviceId;
    s.address.clear();
    s.serverAttempt = 0;
    s.probeRound = 0;
    return SCOPE_TR("CloudPhase", "正在设备直连…");
}

void resetCloud(CloudStatus& s) {
    s = CloudStatus{};
}

// Negative codes are server attempts: -3 sets attempt 3, shown as "3/11". Positive codes count
// down the probe: code 45 is round 1 and code 1 is round 45. Zero means the relay has begun. Probe
// progress arriving while relayed is shown alongside the relay.
std::string applyCloudProgress(CloudStatus& s, long long code) {
    if (code < 0) {
        s.serverAttempt = static_cast<int>(-code);
        return serverAttemptText(s.serverAttempt);
    }
    if (code > 0) {
        s.serverAttempt = 0;
        s.probeRound = static_cast<int>(46 - code);
        if (s.phase == CloudPhase::Relay) {
            s.directAlongside = true;
            return cloudPhaseText(s);
        }
        return probeRoundText(s.probeRound);
    }
    s.phase = CloudPhase::Relay;
    s.directAlongside = false;
    return SCOPE_TR("CloudPhase", "服务中转");
}

DeviceKey cloudTabKey(const CloudStatus& s) {
    // Before a result arrives the address is empty, so the key is built from the id alone.
    return DeviceKey::wifi(decimal(s.deviceId), s.address);
}

CloudResultAction applyCloudResult(CloudStatus& s, const RendezvousResult& r) {
    CloudResultAction a;
    s.directAlongside = false;
    if (r.mode == RendezvousResult::Direct || r.mode == RendezvousResult::Relay) {
        const bool direct = r.mode == RendezvousResult::Direct;
        // A direct result starts at DirectHandshake; it becomes Direct only when applyCloudRefresh
        // sees the tab Ready.
        s.phase = direct ? CloudPhase::DirectHandshake : CloudPhase::Relay;
        s.address = r.address;
        a.kind = direct ? CloudResultAction::OpenLan : CloudResultAction::OpenRelay;
        a.key = DeviceKey::wifi(decimal(r.deviceId), r.address);
        a.address = r.address;
        a.port = r.port;
        a.server = r.server;
        a.serverPort = r.serverPort;
        a.notice = direct ? SCOPE_TR("CloudPhase", "已连接（设备直连）") : SCOPE_TR("CloudPhase", "服务中转");
        return a;
    }
    // Any other mode is a failure: only the phase and the notice are set, and kind is left at its
    // default.
    s.phase = r.relayUnanswered ? CloudPhase::RelayNoAnswer : CloudPhase::Failed;
    a.notice = r.message;
    return a;
}

CloudMove decideCloudMove(const CloudStatus& s, const DirectPathFound& found, bool sessionOnRelay,
                          bool updateRunning) {
    // A found path is dropped unless it is for this device and both this status and the open
    // session are on the relay. A running update makes it wait instead.
    if (found.deviceId != s.deviceId || (s.phase != CloudPhase::Relay && s.phase != CloudPhase::Relayed) ||
        !sessionOnRelay)
        return CloudMove::Drop;
    return updateRunning ? CloudMove::Wait : CloudMove::Move;
}

std::string applyCloudMove(CloudStatus& s, bool sessionReady) {
    s.phase = sessionReady ? CloudPhase::Direct : CloudPhase::DirectHandshake;
    s.directAlongside = false;
    return SCOPE_TR("CloudPhase", "已连接（设备直连）");
}

// Only phases that have a session are followed. Ready settles Relay/Relayed to Relayed and the
// direct phases to Direct, and Disconnected goes to Idle. A Direct or Relayed tab that is no
// longer ready goes to Idle. A missing tab does so only when an address is known, so a relay begun
// by progress code 0, which has no address yet, stays Relay.
void applyCloudRefresh(CloudStatus& s, std::optional<SessionState> tabState) {
    const auto p = s.phase;
    if (p != CloudPhase::DirectHandshake && p != CloudPhase::Direct && p != CloudPhase::Relay &&
        p != CloudPhase::Relayed)
        return;
    if (tabState == SessionState::Ready) {
        s.phase =
            (p == CloudPhase::Relay || p == CloudPhase::Relayed) ? CloudPhase::Relayed : CloudPhase::Direct;
    } else if (tabState == SessionState::Disconnected) {
        s.phase = CloudPhase::Idle;
    } else if (p == CloudPhase::Direct || p == CloudPhase::Relayed || (!tabState && !s.address.empty())) {
        s.phase = CloudPhase::Idle;
    }
}

} // namespace scope
