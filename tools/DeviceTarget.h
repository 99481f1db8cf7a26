#pragma once

// The PORT argument of scopectl commands. "serial:PATH" or a plain device path opens a serial
// port; other forms ("lan:…", "cloud:…") register a scheme of their own in their own file:
//
//     const scopectl::RegisterPortScheme lan{"lan", &openLanTarget};
//
// where openLanTarget(rest, target, error) fills in a DeviceTarget (session not started).

#include "protocol/DeviceSession.h"

#include <functional>
#include <memory>
#include <string>

namespace scopectl {

struct DeviceTarget {
    // What the link needs besides the session (the LAN listener of a lan: or cloud: target);
    // first, so it is released after the session.
    std::shared_ptr<void> keepAlive;
    std::shared_ptr<scope::DeviceSession> session; // wired to its link, not started
    std::string description;                       // what the user named: a path, an address
    // Plain words for why the link did not open; called after the session failed to open it.
    std::function<std::string()> openFailure;
};

using PortOpener = bool (*)(const std::string& rest, DeviceTarget& target, std::string& error);

struct RegisterPortScheme {
    RegisterPortScheme(std::string scheme, PortOpener opener);
};

// Builds the target for a PORT text; false with a one-line error otherwise.
bool makeDeviceTarget(const std::string& port, DeviceTarget& target, std::string& error);

} // namespace scopectl
