#pragma once

#include "links/CloudPhase.h"
#include "links/DatagramRouter.h"
#include "links/LanListener.h"
#include "links/RendezvousClient.h"
#include "model/DeviceList.h"
#include "tabs/TabList.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace scope {

// The window's cloud connection: opening a cloud device through the rendezvous client, the tab
// its result opens (direct or relayed), the phase the device list shows, and the move of a
// relayed session to a direct path found later. Runs on the window's thread; the rendezvous
// client's messages are handed in by the window.
class CloudConnection {
public:
    struct Hooks {
        // Opens a tab for a session this connection made (not started yet).
        std::function<void(const DeviceKey&, std::shared_ptr<DeviceSession>)> addTab;
        std::function<void(const std::string&)> notice;
        // The phase or the tabs changed: the device list is rebuilt.
        std::function<void()> listChanged;
        // A session moved: the status line is refreshed.
        std::function<void()> statusChanged;
        // A firmware update runs: a session is never moved under it.
        std::function<bool()> updating;
    };

    CloudConnection(const TabList& tabs, Hooks hooks) : tabs_(tabs), hooks_(std::move(hooks)) {}

    // The clients the connection works through, once they are started.
    void attach(RendezvousClient* rendezvous, std::shared_ptr<LanListener> listener, DatagramRouter* router);

    // "Open" on a cloud row: a new attempt for the device (a direct path found for an earlier
    // one is forgotten).
    void open(int deviceId);
    // WorkerMessage::CloudResult: a relay result first, then a direct path found after it.
    void onResult();
    // WorkerMessage::CloudProgress.
    void onProgress(long long code);
    // Every device-list rebuild: the phase follows the state of the tab the connection opened,
    // and a waiting move is tried again.
    void refresh();
    // Moves the cloud tab's relayed session to the direct path found, unless an update runs
    // (then it waits for the next refresh).
    void tryMove();
    // Logging in or out: nothing under way any more.
    void reset() { status_ = CloudStatus{}; }

    const CloudStatus& status() const { return status_; }
    bool moveWaiting() const { return pendingMove_.has_value(); }
    // What the device list shows of the connection.
    DeviceListInputs::Cloud listInput() const;

private:
    std::shared_ptr<DeviceSession> tabSession(const DeviceKey& key) const;
    void openResult(const RendezvousResult& result);
    void notice(const std::string& text) const;
    void listChanged() const;

    const TabList& tabs_;
    Hooks hooks_;
    RendezvousClient* rendezvous_ = nullptr;
    std::shared_ptr<LanListener> listener_;
    DatagramRouter* router_ = nullptr;
    CloudStatus status_;
    std::optional<DirectPathFound> pendingMove_;
};

} // namespace scope
