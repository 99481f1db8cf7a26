#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace scope {

// How a device is reached. Declared in the order of the kinds' texts, so that keys sort as they
// did when the kind was its text.
enum class DeviceKind { Cloud, Usb, Wifi };

// Text of a kind where keys are written out (profile keys): "usb", "wifi", "cloud".
std::string_view deviceKindText(DeviceKind kind);
// The kind a text names; none for any other text.
std::optional<DeviceKind> deviceKindFromText(std::string_view text);

// Identity of a device in the list, the tabs and the sessions. Usb: id = USB instance id; Wifi:
// id = "<uniqueId>@<ipv4>" (the number may be missing); Cloud: id = cloud device id in decimal.
struct DeviceKey {
    DeviceKind kind = DeviceKind::Usb;
    std::string id;

    static DeviceKey usb(std::string instanceId) { return {DeviceKind::Usb, std::move(instanceId)}; }
    // A LAN key; uniqueId empty when the device has not said its number.
    static DeviceKey wifi(std::string_view uniqueId, std::string_view address);
    static DeviceKey cloud(int deviceId);

    bool isUsb() const { return kind == DeviceKind::Usb; }
    bool isWifi() const { return kind == DeviceKind::Wifi; }
    bool isCloud() const { return kind == DeviceKind::Cloud; }

    // The id up to its first "@" (all of it when there is none).
    std::string idHead() const;
    // The id after its first "@"; empty when there is none.
    std::string address() const;
    // idHead() as a number when it is only decimal digits and fits, else 0.
    int uniqueId() const;

    friend bool operator==(const DeviceKey&, const DeviceKey&) = default;
    friend bool operator<(const DeviceKey& a, const DeviceKey& b) {
        return std::tie(a.kind, a.id) < std::tie(b.kind, b.id);
    }
};

} // namespace scope
