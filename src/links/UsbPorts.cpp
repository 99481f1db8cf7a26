#include "links/UsbPorts.h"

#include <algorithm>
#include <cctype>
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

// The instruments among the listed serial devices.
std::vector<UsbPortEntry> readUsbTtys(const SerialClassListing& ttys) {
    std::vector<UsbPortEntry> out;
    for (const UsbTtyAttributes& a : readUsbSerialDevices(ttys))
        if (auto e = matchUsbTty(a))
            out.push_back(std::move(*e));
    return out;
}

// The USB entries, then every extra port whose path exists and is not listed already.
std::vector<UsbPortEntry> withExtraPorts(std::vector<UsbPortEntry> out) {
    for (const std::string& path : extraSerialPorts()) {
        const bool listed =
            std::any_of(out.begin(), out.end(), [&](const UsbPortEntry& e) { return e.portName == path; });
        if (!listed && serialPortExists(path))
            out.push_back(extraPortEntry(path));
    }
    return out;
}

} // namespace

std::vector<UsbPortEntry> enumerateUsbPorts() {
    // The tty class is listed by hand rather than with a udev enumeration, which reads the
    // attributes of every entry: most of the class is virtual terminals, ptmx and the console.
    return withExtraPorts(readUsbTtys(listSerialClass(defaultSerialClassRoot())));
}

UsbPortScanner::UsbPortScanner(std::string ttyClassRoot, int fallbackEvery)
    : root_(std::move(ttyClassRoot)), fallbackEvery_(std::max(1, fallbackEvery)) {}

const std::vector<UsbPortEntry>& UsbPortScanner::refresh() {
    const bool due = stale_ || ++sinceListing_ >= fallbackEvery_;
    if (due) {
        sinceListing_ = 0;
        ++listings_;
        auto ttys = listSerialClass(root_, links_);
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
    return deviceEventsExpected();
}

std::string portNameFor(const std::string& instanceId) {
    if (instanceId.empty())
        return {};
    for (const UsbPortEntry& e : enumerateUsbPorts())
        if (e.instanceId == instanceId)
            return e.portName;
    return {};
}

} // namespace scope
