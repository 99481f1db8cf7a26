// PORT forms "serial:PATH" and a bare PATH: a serial port, opened as a USB instrument would be.

#include "DeviceTarget.h"
#include "links/SerialTransport.h"
#include "links/UsbPorts.h"
#include "links/UsbProbe.h"

namespace scopectl {

namespace {

// Resolves a serial path to a device key, creates a USB session on it, and fills the target with
// that session and two deferred callbacks. The callbacks explain an open failure only once it has
// happened. An empty path is refused before anything is enumerated.
bool openSerialTarget(const std::string& path, DeviceTarget& target, std::string& error) {
    if (path.empty()) {
        error = SCOPECTL_TR("no serial port path given");
        return false;
    }
    // A listed instrument keeps its instance id, so it is found again if its node changes.
    scope::DeviceKey key = scope::extraPortEntry(path).key;
    // A path that is not listed keeps the key from extraPortEntry. If several listed entries share
    // the port name, the last one wins.
    for (const scope::UsbPortEntry& e : scope::enumerateUsbPorts())
        if (e.portName == path)
            key = e.key;
    auto session = scope::createUsbSession(key, path, nullptr);
    if (!session) {
        error = SCOPECTL_TR("cannot use %1 as a port", {path});
        return false;
    }
    // Held weakly so the failure callbacks don't keep the transport alive. Once it is released,
    // lock() gives null, the cast fails, and the callbacks fall back to the generic message and
    // Exit::Failure.
    std::weak_ptr<scope::TransportLink> link = session->link();
    target.session = session;
    target.description = path;
    target.openFailure = [link, path] {
        auto l = link.lock();
        auto* serial = dynamic_cast<scope::SerialTransport*>(l.get());
        if (!serial)
            return SCOPECTL_TR("cannot open %1", {path});
        // None means the port opened but the session still ended, so the instrument went away
        // before the handshake answered.
        if (serial->lastOpenFailure() == scope::SerialTransport::OpenFailure::None)
            return SCOPECTL_TR("%1 was disconnected before it answered", {path});
        return SCOPECTL_TR("cannot open %1: %2",
                           {path, scope::describeOpenFailure(serial->lastOpenFailure())});
    };
    target.openFailureExit = [link] {
        auto l = link.lock();
        auto* serial = dynamic_cast<scope::SerialTransport*>(l.get());
        // A missing or non-serial link is treated as Other and so lands in the default branch.
        switch (serial ? serial->lastOpenFailure() : scope::SerialTransport::OpenFailure::Other) {
        case scope::SerialTransport::OpenFailure::NoPortName:
        case scope::SerialTransport::OpenFailure::NotFound:
        case scope::SerialTransport::OpenFailure::NotATerminal:
            return Exit::NotFound;
        case scope::SerialTransport::OpenFailure::Busy:
            return Exit::Busy;
        default:
            return Exit::Failure;
        }
    };
    return true;
}

// Static registration makes the "serial" scheme available to makeDeviceTarget before main runs.
const RegisterPortScheme registration{"serial", &openSerialTarget};

} // namespace

} // namespace scopectl
