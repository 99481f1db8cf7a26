#include "DeviceTarget.h"

#include <map>

namespace scopectl {

namespace {

std::map<std::string, PortOpener>& schemes() {
    static std::map<std::string, PortOpener> registry;
    return registry;
}

bool isSchemeName(const std::string& s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (!(c >= 'a' && c <= 'z'))
            return false;
    return true;
}

} // namespace

RegisterPortScheme::RegisterPortScheme(std::string scheme, PortOpener opener) {
    schemes()[std::move(scheme)] = opener;
}

bool makeDeviceTarget(const std::string& port, DeviceTarget& target, std::string& error) {
    if (port.empty()) {
        error = "no port given";
        return false;
    }
    const auto colon = port.find(':');
    if (colon != std::string::npos && isSchemeName(port.substr(0, colon))) {
        const std::string scheme = port.substr(0, colon);
        auto it = schemes().find(scheme);
        if (it == schemes().end()) {
            error = "unknown port form \"" + scheme + ":\"";
            return false;
        }
        return it->second(port.substr(colon + 1), target, error);
    }
    // A bare path is a serial port.
    auto it = schemes().find("serial");
    if (it == schemes().end()) {
        error = "serial ports are not supported";
        return false;
    }
    return it->second(port, target, error);
}

} // namespace scopectl
