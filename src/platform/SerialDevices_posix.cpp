/*
 * The Linux side of serial discovery. listSerialClass reads the tty class directory and each
 * entry's link target, caching targets in SerialClassLinks by path and inode so a later listing
 * calls readlink only for new or changed entries. readUsbSerialDevices opens each listed entry
 * with libudev and copies the attributes of its USB device parent. DeviceChangeMonitor holds a
 * udev context and a netlink monitor filtered to tty. The caller polls fd() and then calls drain.
 */
#include "platform/SerialDevices.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <libudev.h>

namespace scope {

namespace {

// libudev returns null for an absent attribute; that becomes empty text.
std::string text(const char* s) {
    return s ? std::string(s) : std::string();
}

} // namespace

SerialClassListing listSerialClass(const std::string& root, SerialClassLinks& links) {
    // One directory read; a readlink only for an entry the last listing does not hold under the
    // same path and inode; no file is opened. Virtual entries (terminals, ptmx, the console: no
    // hardware parent) are left out.
    SerialClassListing out;
    // A fresh map replaces the cache at the end, so entries gone from the directory also leave the
    // cache.
    std::map<std::string, SerialClassLinks::Link> listed;
    DIR* dir = ::opendir(root.c_str());
    if (!dir) {
        // Clearing the cache means the next readable listing reads every link again.
        links.byPath.clear();
        return out;
    }
    while (const dirent* entry = ::readdir(dir)) {
        // Skips "." and ".." and any other name starting with a dot.
        if (entry->d_name[0] == '.')
            continue;
        std::string path = root + "/" + entry->d_name;
        SerialClassLinks::Link link;
        link.inode = entry->d_ino;
        // Reuse needs the same path and inode. A tty removed and added again gets a new inode, so
        // its link is read again and counted in reads.
        if (const auto known = links.byPath.find(path);
            known != links.byPath.end() && known->second.inode == link.inode) {
            link.target = std::move(known->second.target);
        } else {
            ++links.reads;
            std::error_code ec;
            // An unreadable link leaves an empty target. That does not contain the virtual marker,
            // so the entry is still listed.
            link.target = std::filesystem::read_symlink(path, ec).native();
        }
        if (link.target.find("/devices/virtual/") == std::string::npos)
            out.emplace_back(path, link.target);
        listed.emplace(std::move(path), std::move(link));
    }
    ::closedir(dir);
    links.byPath = std::move(listed);
    // Sorting makes two listings equal whenever the directory holds the same entries, whatever
    // order readdir gives.
    std::sort(out.begin(), out.end());
    return out;
}

SerialClassListing listSerialClass(const std::string& root) {
    SerialClassLinks links;
    return listSerialClass(root, links);
}

std::string defaultSerialClassRoot() {
    return "/sys/class/tty";
}

std::vector<UsbTtyAttributes> readUsbSerialDevices(const SerialClassListing& listing) {
    std::vector<UsbTtyAttributes> out;
    struct udev* udev = udev_new();
    if (!udev)
        return out;
    for (const auto& [path, target] : listing) {
        // The listed path is the sysfs path of the tty. An entry libudev cannot open is skipped.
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
            out.push_back(std::move(a));
        }
        udev_device_unref(tty);
    }
    udev_unref(udev);
    return out;
}

bool deviceEventsExpected() {
    // libudev's own test for a running daemon: its control socket.
    std::error_code ec;
    // An error while checking counts as no daemon.
    return std::filesystem::exists("/run/udev/control", ec);
}

bool serialPortExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

DeviceChangeMonitor::DeviceChangeMonitor() {
    udev_ = udev_new();
    if (!udev_) {
        error_ = "udev is not available";
        return;
    }
    // The "udev" source delivers events after the udev daemon has handled them.
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (!monitor_) {
        error_ = std::string("no udev event socket: ") + std::strerror(errno);
        return;
    }
    // The tty filter is added before receiving is enabled, so the socket delivers only tty events.
    if (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0) {
        error_ = std::string("udev events cannot be received: ") + std::strerror(errno);
        // udev_ is kept and released by the destructor; valid_ stays false.
        udev_monitor_unref(monitor_);
        monitor_ = nullptr;
        return;
    }
    valid_ = true;
}

DeviceChangeMonitor::~DeviceChangeMonitor() {
    if (monitor_)
        udev_monitor_unref(monitor_);
    if (udev_)
        udev_unref(udev_);
}

int DeviceChangeMonitor::fd() const {
    return monitor_ ? udev_monitor_get_fd(monitor_) : -1;
}

int DeviceChangeMonitor::drain(const Event& onEvent) {
    if (!monitor_)
        return 0;
    int count = 0;
    // The monitor socket is non-blocking: receive returns null once nothing waits.
    while (udev_device* dev = udev_monitor_receive_device(monitor_)) {
        ++count;
        // Events are counted and released even when no callback is given.
        if (onEvent)
            onEvent(text(udev_device_get_action(dev)), text(udev_device_get_devnode(dev)));
        udev_device_unref(dev);
    }
    return count;
}

// The callback is discarded; the caller polls fd() instead.
void DeviceChangeMonitor::setOnChange(std::function<void()>) {
    // Changes come through fd() here.
}

} // namespace scope
