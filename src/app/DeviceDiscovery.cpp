/*
 * Owns the discovery clients and wires them together. start builds the USB prober, then the LAN
 * listener whose datagrams pass through the router, then the rendezvous client, which gets the
 * listener's bound port and becomes the router's inspector, and last the hot-plug monitor.
 * Hot-plug events from the udev socket or from the Windows system thread both end in
 * onDeviceChange, which gathers a burst into one devicesChanged call through the single-shot
 * timer. refreshUsb uses the prober, so start must have run before it.
 */
#include "app/DeviceDiscovery.h"

#include <algorithm>

namespace scope {

DeviceDiscovery::DeviceDiscovery(DeploymentSettings deployment, QObject* parent)
    : QObject(parent), deployment_(std::move(deployment)), hotplugTimer_(this) {
    setObjectName(QStringLiteral("DeviceDiscovery"));
    hotplugTimer_.setObjectName(QStringLiteral("hotplugTimer"));
    // Single-shot, and onDeviceChange does not restart a running timer, so a burst of events
    // within 200 ms yields one devicesChanged call.
    hotplugTimer_.setSingleShot(true);
    hotplugTimer_.setInterval(200);
    connect(&hotplugTimer_, &QTimer::timeout, this, [this] {
        // Cleared before the hook runs, so an event that arrives during the hook arms the timer
        // again.
        changePending_ = false;
        if (hooks_.devicesChanged)
            hooks_.devicesChanged();
    });
}

void DeviceDiscovery::start(const Notify& notify, Hooks hooks) {
    hooks_ = std::move(hooks);
    setExtraSerialPorts(deployment_.serial.extraPorts);
    prober_ = std::make_unique<UsbProber>(
        hooks_.tabSessions,
        [notify](const DeviceKey& key, const std::string& port) {
            // notify is captured by value, so the factory stays usable after start returns.
            return createUsbSession(key, port, notify);
        },
        [this](const std::string& text) {
            if (hooks_.notice)
                hooks_.notice(text);
        });

    // The LAN listener: its list changes become worker messages, every datagram goes through
    // the router first. A listener that cannot bind reports it in the status line.
    lanListener_ = std::make_shared<LanListener>(deployment_.lan);
    lanListener_->setListChanged([notify] { notify(WorkerMessage::LanDevices, 0); });
    lanListener_->setInterceptor(
        [this](const std::string& address, unsigned short port, std::string_view bytes) {
            return router_.routeDatagram(address, port, bytes);
        });
    lanListener_->start();

    RendezvousClient::Config cloud;
    cloud.endpoints = deployment_.rendezvous.endpoints;
    cloud.passwd = deployment_.rendezvous.passwd;
    cloud.tokenPrefix = deployment_.rendezvous.tokenPrefix;
    cloud.directSeconds = deployment_.rendezvous.directSeconds;
    // A zero bound port leaves cloud.localPort untouched; otherwise the rendezvous client is given
    // the listener's port.
    if (const unsigned short port = lanListener_->boundPort(0))
        cloud.localPort = port;
    rendezvous_ = std::make_unique<RendezvousClient>(std::move(cloud));
    // The raw client pointer is captured; stopNetwork clears the inspector before anything else is
    // stopped, so the router stops calling into the client.
    router_.setInspector([client = rendezvous_.get()](const std::string& address, std::string_view bytes) {
        return client->inspectDatagram(address, bytes);
    });
    rendezvous_->start(notify);

    // Hot-plug: udev events start the hot-plug timer. Without a udev daemon the monitor stays
    // quiet and the window's 1 s refresh finds devices anyway.
    udev_ = std::make_unique<DeviceChangeMonitor>();
    // A valid monitor without a file descriptor delivers its changes through a callback instead of
    // a readable descriptor.
    if (udev_->valid() && udev_->fd() < 0) {
        // Windows: the notification comes on a system thread and is handed to the event loop.
        udev_->setOnChange([this] {
            // Queued, so hotPlug and the timer run on this object's thread and not on the thread
            // that delivered the notification.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    usbScanner_.hotPlug();
                    onDeviceChange();
                },
                Qt::QueuedConnection);
        });
    } else if (udev_->valid()) {
        udevNotifier_ = std::make_unique<QSocketNotifier>(udev_->fd(), QSocketNotifier::Read);
        connect(udevNotifier_.get(), &QSocketNotifier::activated, this, [this] {
            // drain returns how many events it read and discards their details; a wake-up that
            // read none triggers no rescan.
            if (udev_->drain([](const std::string&, const std::string&) {}) > 0) {
                usbScanner_.hotPlug();
                onDeviceChange();
            }
        });
        // Events will come: the once-a-second listing becomes a fallback every ten seconds.
        if (udevDaemonRunning())
            usbScanner_.setFallbackEvery(10);
    }
}

void DeviceDiscovery::stopNetwork() {
    if (rendezvous_)
        rendezvous_->stop();
    router_.setInspector({});
    if (lanListener_)
        lanListener_->stop();
}

void DeviceDiscovery::stopUsb() {
    hotplugTimer_.stop();
    // The notifier goes before the monitor whose descriptor it watches.
    udevNotifier_.reset();
    udev_.reset();
    if (prober_)
        prober_->closeAll();
}

void DeviceDiscovery::refreshUsb() {
    usbPorts_ = usbScanner_.refresh();
    // prober_ exists only after start.
    prober_->probeUsbDevices(usbPorts_);
}

bool DeviceDiscovery::usbPresent(const DeviceKey& key) const {
    return std::any_of(usbPorts_.begin(), usbPorts_.end(),
                       [&](const UsbPortEntry& e) { return e.key == key; });
}

std::string DeviceDiscovery::usbPortOf(const DeviceKey& key) const {
    // When several entries share the key, the last one's port is returned.
    std::string port;
    for (const auto& e : usbPorts_)
        if (e.key == key)
            port = e.portName;
    return port;
}

void DeviceDiscovery::onDeviceChange() {
    // While the timer is pending, further events are dropped, so devicesChanged fires 200 ms after
    // the first event of a burst, not after the last one.
    if (changePending_)
        return;
    changePending_ = true;
    hotplugTimer_.start();
}

std::shared_ptr<DeviceSession> DeviceDiscovery::openLanSession(const DeviceKey& key,
                                                               const std::string& address) const {
    return createLanSession(lanListener_, key, address,
                            static_cast<unsigned short>(deployment_.lan.devicePort));
}

} // namespace scope
