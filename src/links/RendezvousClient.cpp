/*
 * Finds a path to a device through rendezvous servers, on a worker thread. runAttempt resolves the
 * configured endpoints and sends a connect request until a server replies with the device's
 * addresses. It then probes those addresses directly and, after the direct window, asks the server
 * to relay; each outcome is published through the worker. Received datagrams are passed to
 * inspectDatagram, which records replies in members shared under the worker's lock and wakes the
 * worker. Datagrams are taken only while active_ is set, from the state reset after resolving
 * until finish.
 */
#include "links/RendezvousClient.h"

#include "links/LocalAddress.h"
#include "platform/Md5.h"
#include "platform/ResolveSlot.h"
#include "platform/UdpSocket.h"
#include "protocol/MessageCodec.h"
#include "support/Tr.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace scope {

namespace {

// These texts are only marked for translation here; translateText translates them where a result
// is worded.
constexpr const char* NoRelayText = SCOPE_TR_NOOP("RendezvousClient", "服务中转无应答（设备不在线）");
constexpr const char* NoAddressText = SCOPE_TR_NOOP("RendezvousClient", "设备不在线（服务器没有回地址）");
constexpr const char* CancelledText = SCOPE_TR_NOOP("RendezvousClient", "已取消");

// A port member read leniently: integer, floating point (truncated) or decimal text; 0 when
// missing or outside 1 ... 65535.
unsigned short portOf(const Json& message, const char* key) {
    // For example 8080, 8080.9 and "8080" all give 8080, while 70000, -1, "80x" and " 80" give 0.
    const auto it = message.find(key);
    if (it == message.end())
        return 0;
    long long value = 0;
    if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        // Values above 65535 become 0 before the cast, so a huge unsigned value cannot wrap into a
        // valid port.
        value = u > 65535 ? 0 : static_cast<long long>(u);
    } else if (it->is_number_integer()) {
        value = it->get<std::int64_t>();
    } else if (it->is_number_float()) {
        const double d = it->get<double>();
        // The range is checked before the cast, because converting an out-of-range or non-finite
        // double to an integer is undefined.
        value = std::isfinite(d) && d > 0 && d < 65536 ? static_cast<long long>(d) : 0;
    } else if (it->is_string()) {
        const auto& s = it->get_ref<const std::string&>();
        const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
        // The whole text must be digits, with an optional leading minus; trailing characters make
        // the port 0.
        if (r.ec != std::errc() || r.ptr != s.data() + s.size())
            value = 0;
    }
    return value >= 1 && value <= 65535 ? static_cast<unsigned short>(value) : 0;
}

std::string stringOf(const Json& message, const char* key) {
    const auto it = message.find(key);
    return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The value of an integer JSON member; false when it is not an integer that fits.
bool integerOf(const Json& v, long long& out) {
    // Unsigned values above the long long range are rejected rather than wrapped. Floating point
    // is not an integer here, so "M":6.0 names no message kind.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<long long>::max()))
            return false;
        out = static_cast<long long>(u);
        return true;
    }
    if (v.is_number_integer()) {
        out = v.get<std::int64_t>();
        return true;
    }
    return false;
}

// Removes NUL padding at the end, so a datagram padded with zero bytes still parses as JSON.
std::string_view stripTrailingZeros(std::string_view bytes) {
    while (!bytes.empty() && bytes.back() == '\0')
        bytes.remove_suffix(1);
    return bytes;
}

} // namespace

// The token is the MD5 hex of the prefix followed by the decimal id, so prefix "ab" and id 42 hash
// "ab42". Sixteen characters hold any int with its sign.
std::string rendezvousToken(const std::string& tokenPrefix, int deviceId) {
    char digits[16];
    const auto r = std::to_chars(digits, digits + sizeof digits, deviceId);
    const std::string input = tokenPrefix + std::string(digits, r.ptr);
    return md5Hex(input.data(), input.size());
}

std::string makeConnectRequest(int deviceId, const std::string& localAddress, unsigned short localPort,
                               const std::string& passwd, const std::string& tokenPrefix, int service) {
    // The password must be entirely decimal digits, with an optional minus; anything else is sent
    // as 0.
    long long pass = 0;
    const auto r = std::from_chars(passwd.data(), passwd.data() + passwd.size(), pass);
    if (r.ec != std::errc() || r.ptr != passwd.data() + passwd.size())
        pass = 0;
    Json request = Json::object();
    request["I"] = deviceId;
    request["LNETADDR"] = localAddress.empty() ? std::string("0.0.0.0") : localAddress;
    request["LNETPORT"] = static_cast<unsigned>(localPort);
    request["M"] = static_cast<int>(MessageClass::ConnectRequest);
    request["PASSWD"] = pass;
    request["S"] = service;
    request["TK"] = rendezvousToken(tokenPrefix, deviceId);
    return dumpCompact(request);
}

RendezvousClient::RendezvousClient(Config config) : config_(std::move(config)) {}

RendezvousClient::~RendezvousClient() {
    stop();
}

void RendezvousClient::start(Notify notify) {
    worker_.start(std::move(notify), [this](Command& command) { runCommand(command); });
}

// Does nothing unless the worker runs. cancelled_ is cleared before the command is queued, so an
// earlier cancel() cannot stop the new attempt.
void RendezvousClient::connect(int deviceId, SendFunction send) {
    if (!worker_.isRunning())
        return;
    worker_.withLock([&] { cancelled_ = false; });
    worker_.submit(Command{deviceId, std::move(send)});
}

// The flag is set under the lock before the wake, so a wait that wakes sees it.
void RendezvousClient::cancel() {
    worker_.withLock([&] { cancelled_ = true; });
    worker_.wake();
}

void RendezvousClient::stop() {
    worker_.stop();
}

bool RendezvousClient::takeResult(RendezvousResult& out) {
    return worker_.take(out);
}

bool RendezvousClient::takeResult(DirectPathFound& out) {
    return worker_.take(out);
}

// The config may supply the adapter list; otherwise this machine's adapters are listed.
std::vector<NetworkAdapter> RendezvousClient::adapters() const {
    return config_.adapters ? config_.adapters() : listNetworkAdapters();
}

void RendezvousClient::runCommand(Command& command) {
    runAttempt(command.deviceId, command.send);
}

// True when the worker itself is interrupted or cancel() was called since the last connect().
bool RendezvousClient::interrupted() {
    return worker_.interrupted() || worker_.withLock([&] { return cancelled_; });
}

// Returns the flag read under the lock after the wait, so a flag set just as the limit runs out
// still counts as success.
bool RendezvousClient::waitFor(const bool& flag, std::chrono::milliseconds limit) {
    // Every interruption wakes the worker's condition variable, so no periodic wake-up is needed.
    worker_.waitUntil(std::chrono::steady_clock::now() + limit, [&] { return flag || cancelled_; });
    return worker_.withLock([&] { return flag; });
}

void RendezvousClient::runAttempt(int deviceId, const SendFunction& send) {
    RendezvousResult result;
    result.deviceId = deviceId;
    std::string joined;
    for (const auto& e : config_.endpoints) {
        if (!joined.empty())
            joined += "、";
        joined += e;
    }
    // This is the default result text: any finish with an empty message and no later wording
    // reports the servers as not found, listing the endpoints joined by "、".
    const std::string notFound = formatText(SCOPE_TR("RendezvousClient", "找不到服务器（%1）"), {joined});
    result.message = notFound;
    // Without a send function nothing can be asked, so the not-found result goes out at once.
    if (!send) {
        worker_.publish(std::move(result), WorkerMessage::CloudResult);
        return;
    }

    // Set once the relay result is out: nothing but a DirectPathFound may follow it.
    bool opened = false;
    // Ends the attempt: running state cleared, the result worded and published (dropped when
    // stopped or when a newer request is waiting).
    const auto finish = [&](const std::string& message) {
        // Clearing active_ makes inspectDatagram stop taking datagrams for this attempt.
        worker_.withLock([&] {
            active_ = false;
            directConfirmed_ = addressReceived_ = relayAcknowledged_ = viaLan_ = false;
            servers_.clear();
            answeringServer_.clear();
            answeringPort_ = 0;
            publicAddress_.clear();
            publicPort_ = 0;
            lanAddress_.clear();
            lanPort_ = 0;
        });
        // Once the relay result is out, finish publishes nothing more.
        if (opened)
            return;
        if (!message.empty())
            result.message = message;
        worker_.publish(std::move(result), WorkerMessage::CloudResult);
    };

    std::vector<Server> servers;
    Server numeric, resolved;
    // Numeric hosts are used as they are. Host names are resolved, each waiting up to resolveLimit
    // and giving up on interruption. Endpoints that do not split, or that fail to resolve, are
    // skipped.
    for (const auto& endpoint : config_.endpoints) {
        std::string host;
        unsigned short port = 0;
        if (!splitEndpoint(endpoint, host, port))
            continue;
        std::uint32_t dotted = 0;
        if (parseIPv4(host, dotted)) {
            servers.push_back({host, port});
            if (numeric.address.empty())
                numeric = servers.back();
            continue;
        }
        const auto slot = ResolveSlot::start(host, std::string());
        if (slot->wait(config_.timing.resolveLimit, [this] { return interrupted(); }) ==
            ResolveSlot::Outcome::Resolved) {
            servers.push_back({slot->address(), port});
            if (resolved.address.empty())
                resolved = servers.back();
        }
    }
    // With no usable server, finish keeps the not-found text.
    if (servers.empty())
        return finish({});
    if (interrupted())
        return finish(translateText("RendezvousClient", CancelledText));
    // The whole state is reset, and active_ set, in one locked step, so inspectDatagram never sees
    // a half-reset attempt. servers_ is what marks a sender as a server.
    worker_.withLock([&] {
        servers_ = servers;
        expectedId_ = deviceId;
        directConfirmed_ = addressReceived_ = relayAcknowledged_ = viaLan_ = false;
        answeringServer_.clear();
        answeringPort_ = 0;
        publicAddress_.clear();
        publicPort_ = 0;
        lanAddress_.clear();
        lanPort_ = 0;
        active_ = true;
    });

    // Address phase: ask the first numeric server, then the resolved one.
    const std::string addressRequest = makeConnectRequest(
        deviceId, chooseLocalAddress(adapters()), config_.localPort, config_.passwd, config_.tokenPrefix, 1);
    bool anySent = false;
    bool gotAddress = false;
    // The first try goes to the first numeric server and later tries to the first resolved one, if
    // any. With only host names, try 0 sends nothing and is skipped. Progress is posted as -1, -2
    // and so on, apart from the probe countdown and the relay's 0.
    for (int i = 0; i < AddressTries && !gotAddress; ++i) {
        if (interrupted())
            return finish(translateText("RendezvousClient", CancelledText));
        const Server& target = i > 0 && !resolved.address.empty() ? resolved : numeric;
        if (target.address.empty() || !send(target.address, target.port, addressRequest))
            continue;
        anySent = true;
        worker_.post(WorkerMessage::CloudProgress, -(i + 1));
        gotAddress = waitFor(addressReceived_, config_.timing.addressWait);
    }
    // Nothing sent gives not-found; a request sent but unanswered gives the device-offline text.
    if (!gotAddress)
        return finish(interrupted() ? translateText("RendezvousClient", CancelledText)
                      : anySent     ? translateText("RendezvousClient", NoAddressText)
                                    : notFound);

    // Both paths: probe rounds once per probeWait; after directRounds of them the relay is asked
    // for as well, each request waiting relayWait for its acknowledgement.
    std::string publicAddress, lanAddress, server;
    unsigned short publicPort = 0, lanPort = 0, serverPort = 0;
    // The addresses are copied once; the probing below and the direct result use these copies.
    worker_.withLock([&] {
        publicAddress = publicAddress_;
        publicPort = publicPort_;
        lanAddress = lanAddress_;
        lanPort = lanPort_;
        server = answeringServer_;
        serverPort = answeringPort_;
    });
    const std::string probe = makeBare(MessageClass::Probe);
    // For example, directSeconds 0 gives 1 round, and any value above ProbeRounds gives
    // ProbeRounds.
    const int directRounds = std::clamp(config_.directSeconds, 1, ProbeRounds);
    using Clock = std::chrono::steady_clock;
    int roundsSent = 0;
    auto nextProbe = Clock::now();
    int relayTries = 0;
    bool relayFailed = false;
    auto nextRelay = Clock::time_point::max();
    std::string relayRequest;

    for (;;) {
        if (interrupted())
            return finish(translateText("RendezvousClient", CancelledText));
        bool direct = false, acknowledged = false;
        worker_.withLock([&] {
            direct = directConfirmed_;
            acknowledged = relayAcknowledged_;
        });
        // The direct path uses the LAN address when the announcement came from it. If the relay
        // already opened, the path goes out as DirectPathFound, because finish then publishes
        // nothing. Otherwise finish publishes a Direct result.
        if (direct) {
            std::string address;
            unsigned short port = 0;
            worker_.withLock([&] {
                address = viaLan_ ? lanAddress : publicAddress;
                port = viaLan_ ? lanPort : publicPort;
                result.server = answeringServer_;
                result.serverPort = answeringPort_;
            });
            if (opened)
                worker_.publish(DirectPathFound{deviceId, address, port}, WorkerMessage::CloudResult);
            result.mode = RendezvousResult::Direct;
            result.address = address;
            result.port = port;
            result.message.clear();
            return finish({});
        }
        // A relay acknowledgement before any direct proof publishes the relay result once. Probing
        // goes on, so a direct path can still follow.
        if (acknowledged && !opened) {
            result.mode = RendezvousResult::Relay;
            result.address = publicAddress;
            result.port = publicPort;
            result.server = server;
            result.serverPort = serverPort;
            result.message.clear();
            worker_.publish(result, WorkerMessage::CloudResult);
            opened = true;
        }
        const bool relayAsked = relayTries > 0 || relayFailed;
        const auto now = Clock::now();
        // Probing is over once every round has been sent and the last round's wait has passed.
        const bool probingOver = roundsSent >= ProbeRounds && now >= nextProbe;
        // The attempt ends only when probing is over and the relay has either opened or failed;
        // while a relay request is still pending, the loop goes on.
        if (probingOver && (opened || relayFailed)) {
            result.relayUnanswered = relayFailed;
            return finish(relayFailed ? translateText("RendezvousClient", NoRelayText) : std::string());
        }
        // The relay joins once the direct window is over (with 45 rounds: once probing is).
        if (!relayAsked && !opened && roundsSent >= directRounds && now >= nextProbe) {
            if (server.empty()) {
                relayFailed = true;
            } else {
                worker_.post(WorkerMessage::CloudProgress, 0);
                relayRequest = makeConnectRequest(deviceId, chooseLocalAddress(adapters(), lanAddress),
                                                  config_.localPort, config_.passwd, config_.tokenPrefix, 0);
                nextRelay = now;
            }
        }
        // Each relay request waits relayWait. After RelayTries unanswered requests, or a failed
        // send, the relay fails. The continue re-evaluates at once, so the end check runs.
        if (!opened && !relayFailed && nextRelay != Clock::time_point::max() && now >= nextRelay) {
            if (relayTries >= RelayTries || !send(server, serverPort, relayRequest)) {
                relayFailed = true;
                nextRelay = Clock::time_point::max();
                continue;
            }
            ++relayTries;
            nextRelay = Clock::now() + config_.timing.relayWait;
        }
        // With 45 rounds the probing stops when the relay is asked for, as it always did.
        const bool probing = roundsSent < ProbeRounds && (directRounds < ProbeRounds || !relayAsked);
        if (probing && now >= nextProbe) {
            // The results of the probe sends are ignored. The countdown is posted only until the
            // relay opens.
            send(publicAddress, publicPort, probe);
            if (!lanAddress.empty() && lanPort != 0)
                send(lanAddress, lanPort, probe);
            if (!opened)
                worker_.post(WorkerMessage::CloudProgress, ProbeRounds - roundsSent);
            ++roundsSent;
            nextProbe = Clock::now() + config_.timing.probeWait;
        }
        // The worker sleeps until the next relay try or probe. If neither is due, it sleeps
        // relayWait. It wakes early on a direct proof, a new acknowledgement or a cancel.
        auto wakeAt = nextRelay;
        if (roundsSent < ProbeRounds || Clock::now() < nextProbe)
            wakeAt = std::min(wakeAt, nextProbe);
        if (wakeAt == Clock::time_point::max())
            wakeAt = Clock::now() + config_.timing.relayWait;
        worker_.waitUntil(wakeAt,
                          [&] { return directConfirmed_ || (relayAcknowledged_ && !opened) || cancelled_; });
    }
}

// Matches the address only, not the port; it is called only inside the worker's lock.
const RendezvousClient::Server* RendezvousClient::serverAtLocked(const std::string& address) const {
    for (const auto& s : servers_)
        if (s.address == address)
            return &s;
    return nullptr;
}

// The unlocked check avoids parsing while idle. active_ is checked again under the lock, because
// finish may run in between. A true result means the datagram was taken.
bool RendezvousClient::inspectDatagram(const std::string& address, std::string_view bytes) {
    if (!worker_.withLock([&] { return active_; }))
        return false;
    const auto message = parseMessage(stripTrailingZeros(bytes));
    if (!message || !message->is_object())
        return false;
    const auto m = message->find("M");
    long long kind = 0;
    if (m == message->end() || !integerOf(*m, kind))
        return false;

    const bool taken = worker_.withLock([&] {
        if (!active_)
            return false;
        const Server* server = serverAtLocked(address);
        if (kind == MessageClass::AddressReply && server) {
            const std::string netAddress = stringOf(*message, "NETADDR");
            const unsigned short netPort = portOf(*message, "NETPORT");
            if (netAddress.empty() || netPort == 0)
                return false;
            publicAddress_ = netAddress;
            publicPort_ = netPort;
            const std::string lanAddress = stringOf(*message, "LNETADDR");
            const unsigned short lanPort = portOf(*message, "LNETPORT");
            if (!lanAddress.empty() && lanAddress != "0.0.0.0" && lanPort != 0) {
                lanAddress_ = lanAddress;
                lanPort_ = lanPort;
            } else {
                lanAddress_.clear();
                lanPort_ = 0;
            }
            answeringServer_ = address;
            answeringPort_ = server->port;
            addressReceived_ = true;
            return true;
        }
        // A relay acknowledgement counts only from a server, after the public address is known,
        // and when its "SA" names that address.
        if (kind == MessageClass::RelayAck && server && !publicAddress_.empty()) {
            if (stringOf(*message, "SA") != publicAddress_)
                return false;
            relayAcknowledged_ = true;
            return true;
        }
        // An announcement proves the direct path only when it comes from the device's public or
        // LAN address and carries the requested id. When both addresses are equal, it counts as
        // LAN.
        if (kind != MessageClass::Announce)
            return false;
        const bool fromPublic = !publicAddress_.empty() && address == publicAddress_;
        const bool fromLan = !lanAddress_.empty() && address == lanAddress_;
        const auto id = message->find("I");
        long long idValue = 0;
        if ((!fromPublic && !fromLan) || id == message->end() || !integerOf(*id, idValue) ||
            idValue != expectedId_)
            return false;
        viaLan_ = fromLan;
        directConfirmed_ = true;
        return true;
    });
    // The wake lets the worker react at once instead of sleeping until its next probe or relay
    // time.
    if (taken)
        worker_.wake();
    return taken;
}

} // namespace scope
