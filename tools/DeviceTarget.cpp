/*
 * Turns a PORT text into a DeviceTarget through a registry of scheme openers filled during static
 * initialisation, with bare paths going to the "serial" opener. It then starts the session, waits
 * for the handshake to end, and maps each way of failing to an exit class and one message.
 */
#include "DeviceTarget.h"

#include "SessionWaiter.h"
#include "protocol/TransportLink.h"

#include <map>

namespace scopectl {

namespace {

std::map<std::string, PortOpener>& schemes() {
    static std::map<std::string, PortOpener> registry;
    return registry;
}

// Only lowercase letters count, so a prefix holding '/' or capitals is not read as a scheme and
// the whole text becomes a serial path.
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
    // Registering the same scheme twice keeps the later opener.
    schemes()[std::move(scheme)] = opener;
}

bool makeDeviceTarget(const std::string& port, DeviceTarget& target, std::string& error) {
    // The preset to Usage means openers set failure only when another class applies.
    target.failure = Exit::Usage;
    if (port.empty()) {
        error = SCOPECTL_TR("no port given");
        return false;
    }
    const auto colon = port.find(':');
    if (colon != std::string::npos && isSchemeName(port.substr(0, colon))) {
        const std::string scheme = port.substr(0, colon);
        auto it = schemes().find(scheme);
        if (it == schemes().end()) {
            error = SCOPECTL_TR("unknown port form \"%1:\"", {scheme});
            return false;
        }
        // "serial:/dev/ttyS0" hands "/dev/ttyS0" to the serial opener, and a bare "/dev/ttyS0" is
        // handed over whole.
        return it->second(port.substr(colon + 1), target, error);
    }
    // A bare path is a serial port.
    auto it = schemes().find("serial");
    if (it == schemes().end()) {
        error = SCOPECTL_TR("serial ports are not supported");
        return false;
    }
    return it->second(port, target, error);
}

int targetFailure(const DeviceTarget& target, const std::string& error) {
    say(error);
    // A stop that arrived while the target was being built outranks the opener's class.
    return stopRequested() ? interruptedExit() : code(target.failure);
}

int connectTarget(DeviceTarget& target, SessionWaiter& waiter, std::chrono::steady_clock::time_point deadline,
                  bool autoConfigure) {
    auto& session = target.session;
    if (autoConfigure)
        session->requestAutoConfigure();
    session->start();
    // The state is read again afterwards, so a session still Handshaking at the deadline falls
    // through to the failure cases.
    waiter.waitUntil(deadline, [&] { return session->state() != scope::SessionState::Handshaking; });
    if (session->state() == scope::SessionState::Ready)
        return code(Exit::Ok);
    closeTarget(target);
    if (stopRequested()) {
        say(SCOPECTL_TR("interrupted while connecting to %1", {target.description}));
        return interruptedExit();
    }
    auto link = session->link();
    // The order of checks decides the class: a link that never opened with nothing received is an
    // open failure, any message received means Refused, and otherwise NoAnswer.
    if (!(link && link->isOpen()) && session->lastMessage().empty()) {
        if (target.openFailure)
            return fail(target.openFailureExit ? target.openFailureExit() : Exit::Failure,
                        target.openFailure());
        return fail(Exit::Failure, SCOPECTL_TR("cannot open %1", {target.description}));
    }
    if (!session->lastMessage().empty())
        return fail(Exit::Refused,
                    SCOPECTL_TR("%1 answered, but not with an identity report", {target.description}));
    return fail(Exit::NoAnswer,
                SCOPECTL_TR("no answer from %1: the device did not identify itself", {target.description}));
}

void closeTarget(DeviceTarget& target) {
    target.session->close();
    target.session->waitClosed(1000);
}

} // namespace scopectl
