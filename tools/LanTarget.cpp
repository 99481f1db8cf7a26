// PORT forms "lan:ADDRESS[:PORT]" (an instrument on the LAN, at the device port of the
// deployment file unless given) and "cloud:DEVICE_ID" (found through the rendezvous server:
// on whichever path answers first, direct or through the relay; the session stays on it). Both run a
// LanListener on the listener address and ports of the deployment file.

#include "DeviceTarget.h"
#include "links/CloudPhase.h"
#include "links/DatagramRouter.h"
#include "links/LanListener.h"
#include "links/RendezvousClient.h"
#include "platform/UdpSocket.h"
#include "support/Deployment.h"
#include "support/Tr.h"

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <iostream>
#include <mutex>

namespace scopectl {

namespace {

// The window's LAN side, in small: listener, router and (for cloud targets) the rendezvous
// client. Stopped in the order the window stops them.
struct LanContext {
    // The listener is shared because every session created on this context is handed the same
    // pointer.
    std::shared_ptr<scope::LanListener> listener;
    scope::DatagramRouter router;
    // This stays null for lan: targets and is set only by openCloudTarget.
    std::unique_ptr<scope::RendezvousClient> rendezvous;

    // The rendezvous client stops before the listener it sends through; the router members are
    // destroyed after this body runs.
    ~LanContext() {
        if (rendezvous)
            rendezvous->stop();
        if (listener)
            listener->stop();
    }
};

// On a failed start, error and failure are filled in and null is returned. Dropping the context
// then stops the listener in the destructor.
std::shared_ptr<LanContext> startContext(const scope::DeploymentSettings& deployment, std::string& error,
                                         Exit& failure) {
    auto context = std::make_shared<LanContext>();
    context->listener = std::make_shared<scope::LanListener>(deployment.lan);
    // The interceptor captures a raw pointer because a shared_ptr to the context would form a
    // cycle: context owns listener, listener owns interceptor.
    LanContext* raw = context.get();
    context->listener->setInterceptor(
        [raw](const std::string& address, unsigned short port, std::string_view bytes) {
            return raw->router.routeDatagram(address, port, bytes);
        });
    if (!context->listener->start()) {
        error = lanListenFailure(*context->listener, failure);
        return nullptr;
    }
    return context;
}

// The whole text must be a decimal number from 1 to 65535. For example, "5025" passes, while "0",
// "", "80x" and "70000" are rejected.
bool parsePort(const std::string& text, unsigned short& port) {
    int v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || v < 1 || v > 65535)
        return false;
    port = static_cast<unsigned short>(v);
    return true;
}

// The LAN targets of one command share one listener, as the window's devices do: one receive
// thread for a whole fleet rather than one per instrument.
std::shared_ptr<LanContext> sharedLanContext(const scope::DeploymentSettings& deployment, std::string& error,
                                             Exit& failure) {
    // Only a weak_ptr is kept, so the context lives only as long as some target's keepAlive holds
    // it; after that, the next call starts a new listener. A failed start stores null, so the next
    // call tries again.
    static std::mutex mutex;
    static std::weak_ptr<LanContext> shared;
    std::lock_guard lock(mutex);
    if (auto context = shared.lock())
        return context;
    auto context = startContext(deployment, error, failure);
    shared = context;
    return context;
}

bool openLanTarget(const std::string& rest, DeviceTarget& target, std::string& error) {
    const scope::DeploymentSettings deployment = scope::loadDeployment();
    std::string address = rest;
    unsigned short port = static_cast<unsigned short>(deployment.lan.devicePort);
    if (const auto colon = rest.find(':'); colon != std::string::npos) {
        address = rest.substr(0, colon);
        if (!parsePort(rest.substr(colon + 1), port)) {
            error = SCOPECTL_TR("bad port in lan:%1", {rest});
            return false;
        }
    }
    // The parsed value is discarded; the call only validates the address.
    std::uint32_t ignored = 0;
    if (!scope::parseIPv4(address, ignored)) {
        error = SCOPECTL_TR("lan: wants a dotted IPv4 address, not \"%1\"", {address});
        return false;
    }
    auto context = sharedLanContext(deployment, error, target.failure);
    if (!context)
        return false;
    const auto key = scope::DeviceKey::wifi("", address);
    auto session = scope::createLanSession(context->listener, key, address, port);
    context->router.addLanSession(address, session);
    // keepAlive holds the context, and with it the listener and router, for as long as the target
    // is held.
    target.keepAlive = context;
    target.session = session;
    target.description = address + ":" + std::to_string(port);
    // The description is captured by value, so the message does not depend on the target still
    // existing.
    target.openFailure = [where = target.description] { return SCOPECTL_TR("cannot reach %1", {where}); };
    target.openFailureExit = [] { return Exit::NoAnswer; };
    return true;
}

bool openCloudTarget(const std::string& rest, DeviceTarget& target, std::string& error) {
    int deviceId = 0;
    // The whole text must parse as an int. "12a" and "" are rejected, as is a leading '+', which
    // from_chars does not accept.
    const auto r = std::from_chars(rest.data(), rest.data() + rest.size(), deviceId);
    if (rest.empty() || r.ec != std::errc() || r.ptr != rest.data() + rest.size()) {
        error = SCOPECTL_TR("cloud: wants a decimal device id, not \"%1\"", {rest});
        return false;
    }
    const scope::DeploymentSettings deployment = scope::loadDeployment();
    // Unlike lan: targets, each cloud target gets its own context with its own listener and
    // rendezvous client.
    auto context = startContext(deployment, error, target.failure);
    if (!context)
        return false;

    scope::RendezvousClient::Config config;
    config.endpoints = deployment.rendezvous.endpoints;
    config.passwd = deployment.rendezvous.passwd;
    config.tokenPrefix = deployment.rendezvous.tokenPrefix;
    config.directSeconds = deployment.rendezvous.directSeconds;
    // The client is told the port the listener is bound to, so its traffic uses that socket.
    config.localPort = context->listener->boundPort(0);
    context->rendezvous = std::make_unique<scope::RendezvousClient>(config);
    scope::RendezvousClient* client = context->rendezvous.get();
    // Datagrams reaching the router are shown to the client, which is how rendezvous replies reach
    // it.
    context->router.setInspector([client](const std::string& address, std::string_view bytes) {
        return client->inspectDatagram(address, bytes);
    });

    // The worker's messages, handled here as the window would on its own thread.
    struct Inbox {
        std::mutex mutex;
        std::condition_variable cv;
        std::vector<std::pair<int, long long>> messages;
    };
    // The callback keeps its own shared_ptr to the inbox, so the inbox outlives this frame if the
    // worker posts after an early return.
    auto inbox = std::make_shared<Inbox>();
    client->start([inbox](int message, long long wParam) {
        {
            std::lock_guard lock(inbox->mutex);
            inbox->messages.emplace_back(message, wParam);
        }
        inbox->cv.notify_all();
    });
    scope::CloudStatus status;
    say(scope::beginCloudAttempt(status, deviceId));
    // The send function holds only a weak_ptr, so it does not keep the listener alive; once the
    // listener is gone, each send returns false.
    client->connect(deviceId, [weak = std::weak_ptr<scope::LanListener>(context->listener)](
                                  const std::string& a, unsigned short p, std::string_view m) {
        const auto l = weak.lock();
        return l && l->sendTo(a, p, m);
    });

    scope::RendezvousResult result;
    bool done = false;
    std::string lastShown;
    // A stop signal or --timeout ends the wait; the context's destructor stops the client.
    const StopGuard stopGuard([inbox] { inbox->cv.notify_all(); });
    const auto limit = timeout();
    // Without a timeout, the deadline is time_point::max and the loop waits until a result or a
    // stop.
    const auto deadline =
        limit ? std::chrono::steady_clock::now() + *limit : std::chrono::steady_clock::time_point::max();
    while (!done) {
        std::vector<std::pair<int, long long>> messages;
        {
            std::unique_lock lock(inbox->mutex);
            const bool woken = inbox->cv.wait_until(
                lock, deadline, [&] { return !inbox->messages.empty() || stopRequested(); });
            // A stop is checked before woken, so an interrupt gives Failure even if messages are
            // waiting; a plain timeout gives NoAnswer.
            if (stopRequested()) {
                error = SCOPECTL_TR("interrupted while looking for cloud device %1", {rest});
                target.failure = Exit::Failure;
                return false;
            }
            if (!woken) {
                error = SCOPECTL_TR("no answer for cloud device %1 within the timeout", {rest});
                target.failure = Exit::NoAnswer;
                return false;
            }
            // The swap drains the queue under the lock, and the messages are handled after
            // releasing it, so the worker can keep posting.
            messages.swap(inbox->messages);
        }
        for (const auto& [message, wParam] : messages) {
            if (message == scope::WorkerMessage::CloudProgress) {
                // One line per step kind, not one per probe round.
                const std::string text = scope::applyCloudProgress(status, wParam);
                // Positive progress values collapse to "direct" or "both", and any other value is
                // keyed by its text. A line is printed only when the key differs from the previous
                // one, so three direct probe rounds in a row print one line.
                const std::string kind =
                    wParam > 0 ? std::string(status.directAlongside ? "both" : "direct") : text;
                if (kind != lastShown)
                    say(text);
                lastShown = kind;
            } else if (message == scope::WorkerMessage::CloudResult && client->takeResult(result)) {
                done = true;
            }
        }
    }
    const scope::CloudResultAction action = scope::applyCloudResult(status, result);
    // With no action to take, the client's own message becomes the error, with exit NoAnswer.
    if (action.kind == scope::CloudResultAction::None) {
        error = result.message;
        target.failure = Exit::NoAnswer;
        return false;
    }
    std::shared_ptr<scope::DeviceSession> session;
    const std::string device = action.address + ":" + std::to_string(action.port);
    // A direct path is registered with the router by address. A relay session is instead handed
    // the router when it is created.
    if (action.kind == scope::CloudResultAction::OpenLan) {
        session = scope::createLanSession(context->listener, action.key, action.address, action.port);
        context->router.addLanSession(action.address, session);
        say(SCOPECTL_TR("cloud: direct %1", {device}));
    } else {
        session = scope::createRelaySession(context->listener, context->router, action.key, action.address,
                                            action.port, action.server, action.serverPort);
        say(SCOPECTL_TR("cloud: relay via %1:%2 (device %3)",
                        {action.server, std::to_string(action.serverPort), device}));
    }
    target.keepAlive = context;
    target.session = session;
    target.description = SCOPECTL_TR("cloud device %1", {rest});
    target.openFailure = [where = target.description] { return SCOPECTL_TR("cannot reach %1", {where}); };
    target.openFailureExit = [] { return Exit::NoAnswer; };
    return true;
}

} // namespace

// EADDRINUSE maps to Busy and every other error to Failure. With no failed port (below 0), the
// listener's status text is returned unchanged; otherwise the message carries the port, the error
// reason and the raw error number.
std::string lanListenFailure(const scope::LanListener& listener, Exit& failure) {
    const int port = listener.failedPort();
    const int error = listener.failedError();
    failure = error == EADDRINUSE ? Exit::Busy : Exit::Failure;
    if (port < 0)
        return listener.statusText();
    // One port: the one that failed (the listener's status line also names the shown port).
    return scope::formatText(SCOPE_TR("LanTarget", "LAN 监听失败：端口 %1 %2（%3）"),
                             {std::to_string(port), scope::socketErrorReason(error), std::to_string(error)});
}

namespace {

// Both schemes register at static initialisation, so a PORT beginning "lan:" or "cloud:" reaches
// the matching opener.
const RegisterPortScheme lan{"lan", &openLanTarget};
const RegisterPortScheme cloud{"cloud", &openCloudTarget};

} // namespace

} // namespace scopectl
