#pragma once

// The window's view of a cloud connection: which phase it is in, the device asked for, and the
// address the path was found at. The window applies progress codes, results and device-list
// refreshes here and shows the returned notice texts.

#include "links/RendezvousClient.h"
#include "protocol/DeviceKey.h"
#include "protocol/DeviceSession.h"

#include <optional>
#include <string>

namespace scope {

enum class CloudPhase : int {
    Idle = 0,
    Attempting = 1,      // asking the server, or probing the device
    DirectHandshake = 2, // direct path found, the session handshakes
    Direct = 3,          // connected directly
    Relay = 4,           // relay being set up, or the session handshakes through it
    Relayed = 5,         // connected through the relay
    RelayNoAnswer = 6,
    Failed = 7,
};

struct CloudStatus {
    CloudPhase phase = CloudPhase::Idle;
    int deviceId = 0;
    std::string address;
    int serverAttempt = 0;        // k of "正在联系服务器 k/11"; 0 while probing
    int probeRound = 0;           // m of "设备直连 m/45"
    bool directAlongside = false; // the relay is being asked for while probing goes on
};

// What the window does with a direct path found after the session had opened on the relay.
enum class CloudMove {
    Drop, // not for the current cloud connection, or it is no longer on the relay
    Wait, // a firmware update runs: never moved mid-flash, asked again later
    Move, // move the session now (moveSessionToDirect), then applyCloudMove
};

// What the window does with a rendezvous result.
struct CloudResultAction {
    enum Kind { None, OpenLan, OpenRelay } kind = None;
    DeviceKey key; // a Wifi key, "<device id>@<address>"
    std::string address;
    unsigned short port = 0;
    std::string server;
    unsigned short serverPort = 0;
    std::string notice;
};

// The text the device list shows for the cloud device in this phase (empty for none).
std::string cloudPhaseText(const CloudStatus& status);
// Opening a cloud device: phase 1 for the id; returns the notice "正在设备直连…".
std::string beginCloudAttempt(CloudStatus& status, int deviceId);
// Logging in or out: back to idle, nothing remembered.
void resetCloud(CloudStatus& status);
// A progress code of the rendezvous client; returns the notice text.
std::string applyCloudProgress(CloudStatus& status, long long code);
// A result: the phase moves on and the action says which session to open.
CloudResultAction applyCloudResult(CloudStatus& status, const RendezvousResult& result);
// The key of the tab the cloud path opens (Wifi, "<id>@<address>").
DeviceKey cloudTabKey(const CloudStatus& status);
CloudMove decideCloudMove(const CloudStatus& status, const DirectPathFound& found, bool sessionOnRelay,
                          bool updateRunning);
// The session moved to the direct path: phase Direct (DirectHandshake while it still
// handshakes); returns the notice "已连接（设备直连）".
std::string applyCloudMove(CloudStatus& status, bool sessionReady);
// Device-list refresh in phases 2 … 5: `tabState` is the state of the session in the tab with
// cloudTabKey, or nothing when there is no such tab.
void applyCloudRefresh(CloudStatus& status, std::optional<SessionState> tabState);

} // namespace scope
