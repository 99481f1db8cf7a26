#pragma once

// The PORT argument of scopectl commands. "serial:PATH" or a plain device path opens a serial
// port; other forms ("lan:…", "cloud:…") register a scheme of their own in their own file:
//
//     const scopectl::RegisterPortScheme lan{"lan", &openLanTarget};
//
// where openLanTarget(rest, target, error) fills in a DeviceTarget (session not started).

#include "Cli.h"
#include "protocol/DeviceSession.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace scope {
class LanListener;
}

namespace scopectl {

struct DeviceTarget {
    // What the link needs besides the session (the LAN listener of a lan: or cloud: target);
    // first, so it is released after the session.
    std::shared_ptr<void> keepAlive;
    std::shared_ptr<scope::DeviceSession> session; // wired to its link, not started
    std::string description;                       // what the user named: a path, an address
    // Plain words for why the link did not open, and its exit class; called after the session
    // failed to open it.
    std::function<std::string()> openFailure;
    std::function<Exit()> openFailureExit;
    // The class of a failed makeDeviceTarget: a malformed PORT is a usage error unless the
    // opener says otherwise (a LAN port in use, a server that does not answer).
    Exit failure = Exit::Usage;
};

class SessionWaiter;

using PortOpener = bool (*)(const std::string& rest, DeviceTarget& target, std::string& error);

struct RegisterPortScheme {
    RegisterPortScheme(std::string scheme, PortOpener opener);
};

// Builds the target for a PORT text; false with a one-line error otherwise.
bool makeDeviceTarget(const std::string& port, DeviceTarget& target, std::string& error);

// The exit code for a failed makeDeviceTarget, after saying error.
int targetFailure(const DeviceTarget& target, const std::string& error);

// Starts the target's session (auto-configured when asked) and waits until it is Ready or the
// deadline passes. Exit::Ok when Ready; otherwise the session is closed, the reason said on
// stderr and its exit code returned (interruptedExit() after a stop signal).
int connectTarget(DeviceTarget& target, SessionWaiter& waiter, std::chrono::steady_clock::time_point deadline,
                  bool autoConfigure);

// Why a LanListener did not start, naming the one port that failed; failure is Busy when the
// port is in use.
std::string lanListenFailure(const scope::LanListener& listener, Exit& failure);

// Closes the session and waits for the port to be released.
void closeTarget(DeviceTarget& target);

} // namespace scopectl
