#pragma once

#include <string>
#include <tuple>

namespace scope {

// Identity of a device in the list, the tabs and the sessions. Kinds: "usb" (id = USB instance id),
// "wifi" (id = "<uniqueId>@<ipv4>") and "cloud" (id = cloud device id in decimal).
struct DeviceKey {
    std::string kind;
    std::string id;

    friend bool operator==(const DeviceKey&, const DeviceKey&) = default;
    friend bool operator<(const DeviceKey& a, const DeviceKey& b) {
        return std::tie(a.kind, a.id) < std::tie(b.kind, b.id);
    }
};

} // namespace scope
