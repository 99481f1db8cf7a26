#pragma once

#include "links/UsbPorts.h"
#include "protocol/DeviceKey.h"
#include "protocol/DeviceSession.h"
#include "support/Notify.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace scope {

// A session over a SerialTransport for a Usb key, wired as every USB session is: the hooks open,
// close and re-time the link; the link reaches the session only through weak references; until a
// tab takes it over, a state change posts WorkerMessage::SessionState with wParam -1. Not started.
// None unless the key is a Usb key and its id is not empty.
std::shared_ptr<DeviceSession> createUsbSession(const DeviceKey& key, const std::string& portName,
                                                Notify notify);

// One background session that identifies an attached USB device before the user opens it.
struct ProbeEntry {
    using Clock = std::chrono::steady_clock;
    std::shared_ptr<DeviceSession> session;
    std::string portName;
    Clock::time_point started{};
    Clock::time_point nextRetry{};
    bool runSent = false;
};

// Keeps the background USB sessions in step with the attached devices. Runs on the UI thread: the
// window calls probeUsbDevices with a fresh enumeration at every device-list refresh. The device
// tabs' sessions, the session factory, the status-text sink and the clock are passed in, so the
// rules run without a window.
class UsbProber {
public:
    using Clock = std::chrono::steady_clock;
    using Sessions = std::vector<std::shared_ptr<DeviceSession>>;
    using TabSessions = std::function<Sessions()>;
    using SessionFactory =
        std::function<std::shared_ptr<DeviceSession>(const DeviceKey&, const std::string&)>;
    // A text for the status bar, shown for 10 s.
    using StatusText = std::function<void(const std::string&)>;
    using Now = std::function<Clock::time_point()>;

    static constexpr auto RetryInterval = std::chrono::seconds(2);
    static constexpr auto HandshakeLimit = std::chrono::seconds(2);
    static constexpr int CloseWaitMs = 200;

    UsbProber(TabSessions tabSessions, SessionFactory factory, StatusText status, Now now = &Clock::now);
    ~UsbProber();
    UsbProber(const UsbProber&) = delete;
    UsbProber& operator=(const UsbProber&) = delete;

    void probeUsbDevices(const std::vector<UsbPortEntry>& list);

    enum class OpenAction { ActivateTab, AddTab, Invalid };
    struct OpenOutcome {
        OpenAction action = OpenAction::Invalid;
        // ActivateTab: the tab session to select. AddTab: the session now in the new tab.
        std::shared_ptr<DeviceSession> session;
    };
    // The user opens a USB device. A probe's session moves out of the probe map (not closed);
    // without a probe a new session is made and the id leaves failedIds ("设备地址无效" when that
    // fails). addTab is called with the session before it is started and told to auto-configure,
    // so the tab can install its callbacks first.
    OpenOutcome
    openUsbDevice(const DeviceKey& key, const std::string& portName,
                  const std::function<void(const DeviceKey&, std::shared_ptr<DeviceSession>)>& addTab);

    // Closes every probe (window shutdown).
    void closeAll();
    // Forgets which devices failed their probe, so the next pass probes them again: the user's
    // refresh after replugging, or after another program released the port.
    void retryFailed();

    const std::map<std::string, ProbeEntry>& probes() const { return probes_; }
    const std::set<std::string>& failedIds() const { return failedIds_; }
    const std::set<std::string>& spareIds() const { return spareIds_; }

private:
    void closeProbe(std::map<std::string, ProbeEntry>::iterator it);

    TabSessions tabSessions_;
    SessionFactory factory_;
    StatusText status_;
    Now now_;
    std::map<std::string, ProbeEntry> probes_;
    std::set<std::string> failedIds_;
    std::set<std::string> spareIds_;
};

} // namespace scope
