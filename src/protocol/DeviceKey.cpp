/*
 * Maps each device kind to and from its written text through one table, and builds and splits the
 * ids of Wifi and Cloud keys. A Wifi id joins the device's number and address with "@", so idHead,
 * address and uniqueId all split at the first "@".
 */
#include "protocol/DeviceKey.h"

#include <algorithm>
#include <charconv>

namespace scope {

namespace {

struct KindName {
    DeviceKind kind;
    std::string_view text;
};
constexpr KindName KindNames[] = {
    {DeviceKind::Usb, "usb"},
    {DeviceKind::Wifi, "wifi"},
    {DeviceKind::Cloud, "cloud"},
};

} // namespace

std::string_view deviceKindText(DeviceKind kind) {
    for (const auto& k : KindNames)
        if (k.kind == kind)
            return k.text;
    // A kind missing from the table gives an empty view.
    return {};
}

std::optional<DeviceKind> deviceKindFromText(std::string_view text) {
    for (const auto& k : KindNames)
        if (k.text == text)
            return k.kind;
    return std::nullopt;
}

DeviceKey DeviceKey::wifi(std::string_view uniqueId, std::string_view address) {
    std::string id;
    id.reserve(uniqueId.size() + 1 + address.size());
    id.append(uniqueId).append("@").append(address);
    return {DeviceKind::Wifi, std::move(id)};
}

DeviceKey DeviceKey::cloud(int deviceId) {
    return {DeviceKind::Cloud, std::to_string(deviceId)};
}

std::string DeviceKey::idHead() const {
    return id.substr(0, id.find('@'));
}

std::string DeviceKey::address() const {
    const auto at = id.find('@');
    return at == std::string::npos ? std::string() : id.substr(at + 1);
}

int DeviceKey::uniqueId() const {
    const std::string head = idHead();
    if (head.empty() || !std::all_of(head.begin(), head.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    int value = 0;
    const auto result = std::from_chars(head.data(), head.data() + head.size(), value);
    // A head of digits too long for an int, such as "99999999999", makes from_chars report out of
    // range, so 0 comes back.
    return result.ec == std::errc() ? value : 0;
}

} // namespace scope
