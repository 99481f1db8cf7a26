#include "links/UsbPorts.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <libudev.h>
#include <mutex>

namespace scope {

namespace {

std::mutex extraMutex;
std::vector<std::string> extraPorts; // guarded by extraMutex

bool equalsHex(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string text(const char* s) {
    return s ? std::string(s) : std::string();
}

std::string trimmed(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        ++i;
    return s.substr(i);
}

} // namespace

std::optional<UsbPortEntry> matchUsbTty(const UsbTtyAttributes& a) {
    if (!equalsHex(trimmed(a.vendorId), UsbVendorId) || !equalsHex(trimmed(a.productId), UsbProductId))
        return std::nullopt;
    if (a.devNode.empty())
        return std::nullopt; // nothing to open
    const std::string serial = trimmed(a.serial);
    const std::string unique = serial.empty() ? a.usbSysPath : serial;
    if (unique.empty())
        return std::nullopt; // no id to find it again by
    UsbPortEntry e;
    e.instanceId = std::string(UsbInstancePrefix) + unique;
    e.key = DeviceKey::usb(e.instanceId);
    e.portName = a.devNode;
    const std::string product = trimmed(a.product);
    e.friendlyName = product.empty() ? a.devNode : product + " (" + a.devNode + ")";
    e.present = true;
    return e;
}

UsbPortEntry extraPortEntry(const std::string& path) {
    UsbPortEntry e;
    e.instanceId = std::string(ExtraPortInstancePrefix) + path;
    e.key = DeviceKey::usb(e.instanceId);
    e.portName = path;
    e.friendlyName = path;
    e.present = true;
    return e;
}

void setExtraSerialPorts(std::vector<std::string> paths) {
    // A port named twice (in the settings and on the command line) is one instrument; the first
    // mention keeps its place.
    std::vector<std::string> kept;
    for (std::string& p : paths)
        if (!p.empty() && std::find(kept.begin(), kept.end(), p) == kept.end())
            kept.push_back(std::move(p));
    std::lock_guard lk(extraMutex);
    extraPorts = std::move(kept);
}

std::vector<std::string> extraSerialPorts() {
    std::lock_guard lk(extraMutex);
    return extraPorts;
}

namespace {

// Names and link targets of the tty class, without the virtual ones (terminals, ptmx, the
// console: no hardware parent). One directory read; a readlink only for an entry that `links`
// (the last listing's, replaced by this one's) does not hold under the same path and inode; no
// file is opened. `linkReads` counts the readlinks.
std::vector<std::pair<std::string, std::string>>
listTtyClass(const std::string& root, std::map<std::string, UsbPortScanner::Link>& links, int& linkReads) {
    std::vector<std::pair<std::string, std::string>> out;
    std::map<std::string, UsbPortScanner::Link> listed;
    DIR* dir = ::opendir(root.c_str());
    if (!dir) {
        links.clear();
        return out;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::string path = root + "/" + entry->d_name;
        UsbPortScanner::Link link;
        link.inode = entry->d_ino;
        if (const auto known = links.find(path); known != links.end() && known->second.inode == link.inode) {
            link.target = std::move(known->second.target);
        } else {
            ++linkReads;
            std::error_code ec;
            link.target = std::filesystem::read_symlink(path, ec).native();
        }
        if (link.target.find("/devices/virtual/") == std::string::npos)
            out.emplace_back(path, link.target);
        listed.emplace(std::move(path), std::move(link));
    }
    ::closedir(dir);
    links = std::move(listed);
    std::sort(out.begin(), out.end());
    return out;
}

// The instruments among the listed ttys, from their USB parents' attributes.
std::vector<UsbPortEntry> readUsbTtys(const std::vector<std::pair<std::string, std::string>>& ttys) {
    std::vector<UsbPortEntry> out;
    struct udev* udev = udev_new();
    if (!udev)
        return out;
    for (const auto& [path, target] : ttys) {
        udev_device* tty = udev_device_new_from_syspath(udev, path.c_str());
        if (!tty)
            continue;
        // The parent reference belongs to the tty device; it is not unref'd.
        if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device")) {
            UsbTtyAttributes a;
            a.vendorId = text(udev_device_get_sysattr_value(usb, "idVendor"));
            a.productId = text(udev_device_get_sysattr_value(usb, "idProduct"));
            a.serial = text(udev_device_get_sysattr_value(usb, "serial"));
            a.product = text(udev_device_get_sysattr_value(usb, "product"));
            a.usbSysPath = text(udev_device_get_syspath(usb));
            a.devNode = text(udev_device_get_devnode(tty));
            if (auto e = matchUsbTty(a))
                out.push_back(std::move(*e));
        }
        udev_device_unref(tty);
    }
    udev_unref(udev);
    return out;
}

// The USB entries, then every extra port whose path exists and is not listed already.
std::vector<UsbPortEntry> withExtraPorts(std::vector<UsbPortEntry> out) {
    for (const std::string& path : extraSerialPorts()) {
        std::error_code ec;
        const bool listed =
            std::any_of(out.begin(), out.end(), [&](const UsbPortEntry& e) { return e.portName == path; });
        if (!listed && std::filesystem::exists(path, ec))
            out.push_back(extraPortEntry(path));
    }
    return out;
}

} // namespace

std::vector<UsbPortEntry> enumerateUsbPorts() {
    // The tty class is listed by hand rather than with a udev enumeration, which reads the
    // attributes of every entry: most of the class is virtual terminals, ptmx and the console.
    std::map<std::string, UsbPortScanner::Link> links;
    int reads = 0;
    return withExtraPorts(readUsbTtys(listTtyClass("/sys/class/tty", links, reads)));
}

UsbPortScanner::UsbPortScanner(std::string ttyClassRoot, int fallbackEvery)
    : root_(std::move(ttyClassRoot)), fallbackEvery_(std::max(1, fallbackEvery)) {}

const std::vector<UsbPortEntry>& UsbPortScanner::refresh() {
    const bool due = stale_ || ++sinceListing_ >= fallbackEvery_;
    if (due) {
        sinceListing_ = 0;
        ++listings_;
        auto ttys = listTtyClass(root_, links_, linkReads_);
        if (stale_ || ttys != ttys_) {
            ttys_ = std::move(ttys);
            usb_ = readUsbTtys(ttys_);
            ++attributeReads_;
        }
        stale_ = false;
    }
    // Extra ports cost a stat each, and a simulator's link comes and goes without udev events.
    ports_ = withExtraPorts(usb_);
    return ports_;
}

void UsbPortScanner::hotPlug() {
    stale_ = true;
}

bool udevDaemonRunning() {
    // libudev's own test for a running daemon: its control socket.
    std::error_code ec;
    return std::filesystem::exists("/run/udev/control", ec);
}

std::string portNameFor(const std::string& instanceId) {
    if (instanceId.empty())
        return {};
    for (const UsbPortEntry& e : enumerateUsbPorts())
        if (e.instanceId == instanceId)
            return e.portName;
    return {};
}

// ---- UdevMonitor -------------------------------------------------------------------------

UdevMonitor::UdevMonitor() {
    udev_ = udev_new();
    if (!udev_) {
        error_ = "udev is not available";
        return;
    }
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (!monitor_) {
        error_ = std::string("no udev event socket: ") + std::strerror(errno);
        return;
    }
    if (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0) {
        error_ = std::string("udev events cannot be received: ") + std::strerror(errno);
        udev_monitor_unref(monitor_);
        monitor_ = nullptr;
    }
}

UdevMonitor::~UdevMonitor() {
    if (monitor_)
        udev_monitor_unref(monitor_);
    if (udev_)
        udev_unref(udev_);
}

int UdevMonitor::fd() const {
    return monitor_ ? udev_monitor_get_fd(monitor_) : -1;
}

int UdevMonitor::drain(const Event& onEvent) {
    if (!monitor_)
        return 0;
    int count = 0;
    // The monitor socket is non-blocking: receive returns null once nothing waits.
    while (udev_device* dev = udev_monitor_receive_device(monitor_)) {
        ++count;
        if (onEvent)
            onEvent(text(udev_device_get_action(dev)), text(udev_device_get_devnode(dev)));
        udev_device_unref(dev);
    }
    return count;
}

} // namespace scope
