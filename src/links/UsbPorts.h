#pragma once

#include "protocol/DeviceKey.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct udev;
struct udev_monitor;

namespace scope {

// One attached instrument: a USB tty of ours, or an extra serial port from the settings.
struct UsbPortEntry {
    DeviceKey key;          // Usb, id = instanceId
    std::string instanceId; // "USB\VID_0483&PID_5740\<serial>" or "SERIAL\<path>"
    std::string portName;   // device node, e.g. /dev/ttyACM0
    std::string friendlyName;
    bool present = true;
};

inline constexpr const char* UsbVendorId = "0483";
inline constexpr const char* UsbProductId = "5740";
inline constexpr const char* UsbInstancePrefix = "USB\\VID_0483&PID_5740\\";
inline constexpr const char* ExtraPortInstancePrefix = "SERIAL\\";

// What sysfs says about one tty device and its USB parent.
struct UsbTtyAttributes {
    std::string vendorId;   // idVendor of the USB device, hex ("0483")
    std::string productId;  // idProduct ("5740")
    std::string serial;     // USB serial number; may be empty
    std::string usbSysPath; // sysfs path of the USB device
    std::string devNode;    // tty device node
    std::string product;    // USB product string; may be empty
};

// The entry for a tty when it is one of our instruments, nothing otherwise. Pure: the tests run it
// over a table of attribute sets.
std::optional<UsbPortEntry> matchUsbTty(const UsbTtyAttributes& attributes);

// Entry for an extra serial port (a simulator, an adapter) named in the settings.
UsbPortEntry extraPortEntry(const std::string& path);

// Extra ports treated as instruments; set once at start from the settings and command line.
void setExtraSerialPorts(std::vector<std::string> paths);
std::vector<std::string> extraSerialPorts();

// Attached instruments: the USB ttys in the order udev lists them, then every extra port whose
// path exists. Reads sysfs only; never fails (no udev, no sysfs: no USB entries).
std::vector<UsbPortEntry> enumerateUsbPorts();

// The attached instruments for a refresh that runs once a second: the tty class (names and link
// targets, no file opened) is compared with the last listing, and the USB attributes are read
// again only when it differs or after hotPlug(). A listing is one directory read: a link target
// is read only for an entry whose name and inode number were not listed before (sysfs gives a
// tty that is removed and added again a new inode). Where hot-plug events arrive (a udev daemon
// runs), the class is listed only every `fallbackEvery`-th refresh: the events do the work and
// the listing is the fallback. Extra ports are looked up on every refresh. Not thread-safe.
class UsbPortScanner {
public:
    explicit UsbPortScanner(std::string ttyClassRoot = "/sys/class/tty", int fallbackEvery = 1);
    const std::vector<UsbPortEntry>& refresh();
    // A udev event: the next refresh lists the class and reads the attributes whatever it finds.
    void hotPlug();
    void setFallbackEvery(int refreshes) { fallbackEvery_ = refreshes < 1 ? 1 : refreshes; }
    const std::vector<UsbPortEntry>& ports() const { return ports_; }
    // How often the class was listed, how many link targets were read and how often the
    // attributes were read.
    int listings() const { return listings_; }
    int linkReads() const { return linkReads_; }
    int attributeReads() const { return attributeReads_; }

    // A listed entry: its inode number and link target ("" when unreadable).
    struct Link {
        unsigned long long inode = 0;
        std::string target;
    };

private:
    std::string root_;
    int fallbackEvery_;
    int sinceListing_ = 0;
    bool stale_ = true;
    std::vector<std::pair<std::string, std::string>> ttys_;
    std::vector<UsbPortEntry> usb_;
    std::vector<UsbPortEntry> ports_;
    std::map<std::string, Link> links_; // by entry path, from the last listing
    int listings_ = 0;
    int linkReads_ = 0;
    int attributeReads_ = 0;
};

// True when a udev daemon runs here (hot-plug events will come).
bool udevDaemonRunning();

// Port name of the listed entry with that instance id, or empty.
std::string portNameFor(const std::string& instanceId);

// Hot-plug notifications: udev events of the tty subsystem. Where the monitor cannot be made
// (no netlink, no permission) valid() is false, fd() is -1 and drain() does nothing. Without a
// udev daemon the socket is valid but quiet; the periodic refresh still finds devices.
class UdevMonitor {
public:
    using Event = std::function<void(const std::string& action, const std::string& devNode)>;

    UdevMonitor();
    ~UdevMonitor();
    UdevMonitor(const UdevMonitor&) = delete;
    UdevMonitor& operator=(const UdevMonitor&) = delete;

    bool valid() const { return monitor_ != nullptr; }
    // Readable when events wait; for a socket notifier or poll().
    int fd() const;
    // Why the monitor could not be made; empty when valid.
    const std::string& errorText() const { return error_; }
    // Reads every waiting event without blocking and calls back once per event; returns the count.
    int drain(const Event& onEvent);

private:
    ::udev* udev_ = nullptr;
    ::udev_monitor* monitor_ = nullptr;
    std::string error_;
};

} // namespace scope
