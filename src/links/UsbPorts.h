#pragma once

#include "platform/SerialDevices.h"
#include "protocol/DeviceKey.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
    explicit UsbPortScanner(std::string ttyClassRoot = defaultSerialClassRoot(), int fallbackEvery = 1);
    const std::vector<UsbPortEntry>& refresh();
    // A udev event: the next refresh lists the class and reads the attributes whatever it finds.
    void hotPlug();
    void setFallbackEvery(int refreshes) { fallbackEvery_ = refreshes < 1 ? 1 : refreshes; }
    const std::vector<UsbPortEntry>& ports() const { return ports_; }
    // How often the class was listed, how many link targets were read and how often the
    // attributes were read.
    int listings() const { return listings_; }
    int linkReads() const { return links_.reads; }
    int attributeReads() const { return attributeReads_; }

private:
    std::string root_;
    int fallbackEvery_;
    int sinceListing_ = 0;
    bool stale_ = true;
    std::vector<std::pair<std::string, std::string>> ttys_;
    std::vector<UsbPortEntry> usb_;
    std::vector<UsbPortEntry> ports_;
    SerialClassLinks links_; // the last listing's link targets
    int listings_ = 0;
    int attributeReads_ = 0;
};

// True when a udev daemon runs here (hot-plug events will come).
bool udevDaemonRunning();

// Port name of the listed entry with that instance id, or empty.
std::string portNameFor(const std::string& instanceId);

} // namespace scope
