#pragma once

// The serial devices the system lists, with what their USB parents say, and a monitor of device
// changes. udev and sysfs here (the tty class); SetupAPI and CfgMgr32 on Windows (the COM port
// class). No matching here: links/UsbPorts decides which are instruments.

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct udev;
struct udev_monitor;

namespace scope {

// What the system says about one serial device and its USB parent.
struct UsbTtyAttributes {
    std::string vendorId;   // idVendor of the USB device, hex ("0483")
    std::string productId;  // idProduct ("5740")
    std::string serial;     // USB serial number; may be empty
    std::string usbSysPath; // sysfs path of the USB device; the instance id on Windows
    std::string devNode;    // what to open: the tty device node, "COM5" on Windows
    std::string product;    // USB product string (the friendly name on Windows); may be empty
};

// A cheap listing of the serial class, compared between refreshes to notice a change: names and
// link targets of `root` ("/sys/class/tty", virtual terminals left out, no file opened); on
// Windows the instance ids and port names of the COM port class (root is not used).
using SerialClassListing = std::vector<std::pair<std::string, std::string>>;
SerialClassListing listSerialClass(const std::string& root);

// The link targets of the last listing, kept between listings so that an entry seen before under
// the same path and inode is not read again (sysfs gives a re-added tty a new inode). `reads`
// counts the link targets read. Not used on Windows.
struct SerialClassLinks {
    struct Link {
        unsigned long long inode = 0;
        std::string target; // "" when unreadable
    };
    std::map<std::string, Link> byPath;
    int reads = 0;
};
// As above, reading only the link targets `links` does not hold; `links` becomes this listing's.
SerialClassListing listSerialClass(const std::string& root, SerialClassLinks& links);
// The class root listed by default.
std::string defaultSerialClassRoot();

// The USB serial devices among the listed ones, with their parents' attributes.
std::vector<UsbTtyAttributes> readUsbSerialDevices(const SerialClassListing& listing);

// True when device-change events will come (a udev daemon runs; always on Windows).
bool deviceEventsExpected();

// True when a serial port of that name exists (a device node or a link to one; a COM port).
bool serialPortExists(const std::string& path);

// Device changes of the serial class. Here udev events on a socket: fd() is readable when events
// wait and drain() reads them. On Windows a notification calls the change callback on a system
// thread (fd() is -1). Where the monitor cannot be made valid() is false and errorText() says why;
// the periodic refresh still finds devices.
class DeviceChangeMonitor {
public:
    using Event = std::function<void(const std::string& action, const std::string& devNode)>;

    DeviceChangeMonitor();
    ~DeviceChangeMonitor();
    DeviceChangeMonitor(const DeviceChangeMonitor&) = delete;
    DeviceChangeMonitor& operator=(const DeviceChangeMonitor&) = delete;

    bool valid() const { return valid_; }
    const std::string& errorText() const { return error_; }
    // Readable when events wait, for a socket notifier or poll(); -1 where changes come through
    // setOnChange instead.
    int fd() const;
    // Reads every waiting event without blocking and calls back once per event; the count.
    int drain(const Event& onEvent);
    // Where there is no descriptor: called on a system thread after each arrival or removal.
    void setOnChange(std::function<void()> onChange);

private:
    bool valid_ = false;
    std::string error_;
#ifdef _WIN32
    struct Registration;
    Registration* registration_ = nullptr;
#else
    ::udev* udev_ = nullptr;
    ::udev_monitor* monitor_ = nullptr;
#endif
};

} // namespace scope
