#pragma once

#include "app/AnalysisPane.h"
#include "app/DeviceDiscovery.h"
#include "model/DeviceEntry.h"
#include "model/LevelLimits.h"
#include "protocol/FrameInbox.h"
#include "support/Notify.h"
#include "tabs/CompositeDevice.h"
#include "tabs/TabList.h"
#include "views/WaveformView.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace scope {

// The window's reactions to its device tabs: a tab opened for a session, activated, closed (its
// neighbour takes over), a session's state change (the merge of an instrument open twice), the
// reconnect of an offline tab, and the silence watch of network sessions. The tab list itself
// and its pure rules live in TabList; the window routes the messages here and lays out again.
class DeviceTabsController {
public:
    struct Frame {
        TabList& tabs;
        CompositeDevice& composite;
        WaveformView& view;
        AnalysisPane& analysis;
        DeviceDiscovery& discovery;
        std::shared_ptr<FrameInbox> inbox;
        Notify notify; // where a session's state changes and first frames are posted
        std::function<void()> relayout{};
        std::function<void()> syncPanels{};
        std::function<void()> refreshStatus{};
        std::function<void()> rebuildTraces{};
        std::function<void()> rebuildDeviceList{};
        std::function<void()> stripChanged{};
        std::function<void(const std::string&)> notice{};
        std::function<LimitEnv(const DeviceTab&)> limitEnv{};
        std::function<const std::vector<DeviceEntry>&()> deviceList{};
        // The keep-the-user's-work extension's view of a tab.
        std::function<void(DeviceTab&)> tabState{};
        std::function<void(const DeviceTab&)> tabClosing{};
        // The active tab's session changed state (the firmware page follows it).
        std::function<void()> activeDeviceChanged{};
        // True once the window's destruction sequence runs: closing tabs then shows nothing.
        std::function<bool()> shuttingDown{};
    };

    explicit DeviceTabsController(Frame frame) : f_(std::move(frame)) {}

    // A new tab for the session, active; the session is started unless the caller did already.
    // A waiting tab of the same instrument (addWaiting) takes the session instead, in its place.
    int add(const DeviceKey& key, std::shared_ptr<DeviceSession> session, bool startSession);
    // A tab without a session for an instrument that is not present (a restored session's): it
    // shows offline under `name` and takes the instrument's session when it is opened. Not
    // activated.
    int addWaiting(const DeviceKey& key, const std::string& name, int uniqueId);
    void activate(int id);
    // The user opened `key` from the device list: its tab comes to the front once it holds a
    // session that is connecting or connected (a waiting tab that took one does not by itself).
    void showOpened(const DeviceKey& key);
    void close(int id);
    // WorkerMessage::SessionState for tab `id`.
    void onSessionState(int id);
    // "连接设备" on an offline tab: reconnect it where the device is back, else say so.
    void reconnect(DeviceTab& tab);
    // A disconnected USB tab whose port is enumerated again starts a new handshake. A handshake
    // that failed with the port still open (a stray message came first) closes the port and
    // tries again: once by itself, each time when the user asks.
    bool reconnectUsb(DeviceTab& tab, bool userAsked = false);
    // Samples the network sessions' received bytes; true when one went silent or came back.
    bool watchSilence(std::chrono::steady_clock::time_point now);
    // The session's name, else the device list's, else "设备 <id>".
    std::string title(const DeviceTab& tab) const;

private:
    Frame f_;
};

} // namespace scope
