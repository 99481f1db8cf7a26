#pragma once

#include "links/DatagramRouter.h"
#include "links/LanListener.h"
#include "links/RendezvousClient.h"
#include "links/UsbPorts.h"
#include "links/UsbProbe.h"
#include "support/Deployment.h"
#include "support/Notify.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace scope {

// Finds instruments: USB probing and hot-plug, the LAN listener with its datagram router, and the
// rendezvous client. The window decides what to do with what is found; this class only owns the
// clients, their start and stop, and the hot-plug timer.
class DeviceDiscovery : public QObject {
public:
    struct Hooks {
        // The sessions of the open tabs (a probe never opens a port a tab holds).
        UsbProber::TabSessions tabSessions;
        // A probe's status text for the status line.
        std::function<void(const std::string&)> notice;
        // The USB devices may have changed: the hot-plug timer ran out after a udev event.
        std::function<void()> devicesChanged;
    };

    DeviceDiscovery(DeploymentSettings deployment, QObject* parent);

    // Starts the prober, the LAN listener, the rendezvous client and the udev monitor.
    void start(const Notify& notify, Hooks hooks);
    // The network side goes first (no more datagrams reach a session), the USB side last.
    void stopNetwork();
    void stopUsb();

    // Enumerates the USB ports and probes the new ones.
    void refreshUsb();
    // Re-reads the USB ports without probing (a reconnect wants to know the port is back).
    void enumerateUsb() { usbPorts_ = enumerateUsbPorts(); }
    const std::vector<UsbPortEntry>& usbPorts() const { return usbPorts_; }
    bool usbPresent(const DeviceKey& key) const;
    // The device node of an enumerated port; empty when not enumerated.
    std::string usbPortOf(const DeviceKey& key) const;

    // A udev event: the device list is rebuilt once the hot-plug timer runs out.
    void onDeviceChange();

    UsbProber* prober() const { return prober_.get(); }
    const std::shared_ptr<LanListener>& lanListener() const { return lanListener_; }
    RendezvousClient* rendezvous() const { return rendezvous_.get(); }
    DatagramRouter& router() { return router_; }
    // A LAN session to the device at `address` on the deployment's device port; null when the
    // address is no address.
    std::shared_ptr<DeviceSession> openLanSession(const DeviceKey& key, const std::string& address) const;

private:
    DeploymentSettings deployment_;
    Hooks hooks_;
    // The router holds the address-to-session registries read on the listener's thread.
    DatagramRouter router_;
    std::shared_ptr<LanListener> lanListener_;
    std::unique_ptr<RendezvousClient> rendezvous_;
    std::unique_ptr<UsbProber> prober_;
    std::unique_ptr<DeviceChangeMonitor> udev_; // udev events; device notifications on Windows
    std::unique_ptr<QSocketNotifier> udevNotifier_;
    std::vector<UsbPortEntry> usbPorts_; // the last enumeration
    UsbPortScanner usbScanner_;
    QTimer hotplugTimer_; // 200 ms after a udev event
    bool changePending_ = false;
};

} // namespace scope
