/*
 * Runs the loopback rendezvous and relay server on one thread that waits on two UDP sockets:
 * socket_ for ConnectRequests and relayed traffic, and nat_ for the public endpoint reported while
 * dropDirect or directAfter is on. start() opens both sockets and the wake poller before it
 * launches serveMain. Devices, routes, counters and the NAT timing are shared with callers under
 * mutex_, and the handlers copy what they need and release the lock before each send.
 */
#include "sim/SimRendezvousServer.h"

#include "links/RendezvousClient.h"

#include <array>
#include <charconv>

namespace scope::sim {

namespace {

std::string stringOf(const Json& j, const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

long long integerOr(const Json& j, const char* key, long long fallback) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer())
        return fallback;
    // A missing or non-integer member gives the fallback; an unsigned value above the largest
    // signed 64-bit integer loses its top bit, so 2^63 + 5 comes back as 5.
    return it->is_number_unsigned() ? static_cast<long long>(it->get<std::uint64_t>() & 0x7FFFFFFFFFFFFFFFull)
                                    : it->get<std::int64_t>();
}

} // namespace

SimRendezvousServer::SimRendezvousServer(Config config) : config_(std::move(config)) {}

SimRendezvousServer::~SimRendezvousServer() {
    stop();
}

std::string SimRendezvousServer::endpoint() const {
    char buf[8];
    const auto r = std::to_chars(buf, buf + sizeof buf, port_);
    return config_.bindAddress + ":" + std::string(buf, r.ptr);
}

bool SimRendezvousServer::start() {
    if (running_)
        return true;
    // Port 0 in the config lets the system pick, and nat_ always takes a free port on the same
    // address; port_ is read back so that endpoint() shows the port actually bound.
    if (!socket_.open(config_.bindAddress, config_.port) || !nat_.open(config_.bindAddress, 0))
        return false;
    port_ = socket_.localPort();
    wake_ = std::make_unique<Poller>();
    if (!wake_->ok())
        return false;
    running_ = true;
    thread_ = std::thread([this] { serveMain(); });
    return true;
}

void SimRendezvousServer::stop() {
    // Clearing running_ and then raising the poller makes serveMain's wait return and its loop
    // end; the sockets close only after the join, so the thread never reads a closed socket.
    running_ = false;
    if (wake_)
        wake_->raise();
    if (thread_.joinable())
        thread_.join();
    wake_.reset();
    socket_.close();
    nat_.close();
}

void SimRendezvousServer::addDevice(const Device& device) {
    std::lock_guard lock(mutex_);
    devices_[device.id] = device;
}

void SimRendezvousServer::setDirectAfter(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    // A negative delay turns the late opening off. Any pending opening time is dropped; if routes
    // are already granted the clock starts now, otherwise handleRequest starts it at the next
    // RelayAck.
    if (delay.count() < 0) {
        directAfter_.reset();
    } else {
        directAfter_ = delay;
    }
    natOpensAt_.reset();
    if (directAfter_ && !routes_.empty())
        natOpensAt_ = std::chrono::steady_clock::now() + *directAfter_;
}

void SimRendezvousServer::requireRebind(int deviceId) {
    std::lock_guard lock(mutex_);
    for (auto& route : routes_)
        if (route.deviceId == deviceId)
            route.bound = false;
}

SimRendezvousServer::Counters SimRendezvousServer::counters() const {
    std::lock_guard lock(mutex_);
    return counters_;
}

std::vector<std::string> SimRendezvousServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void SimRendezvousServer::serveMain() {
    std::array<Poller::Watch, 2> watches{Poller::Watch{socket_.handle()}, Poller::Watch{nat_.handle()}};
    UdpDatagram d;
    while (running_) {
        // The wait has no timeout, so only datagrams or stop()'s raise wake it. Each socket is
        // drained before the next wait.
        if (wake_->wait(watches.data(), watches.size(), -1) == Poller::Ready::Error)
            continue;
        while (socket_.tryReceive(d, 4096))
            handle(d);
        while (nat_.tryReceive(d, 4096))
            handleNat(d);
    }
}

void SimRendezvousServer::handle(const UdpDatagram& d) {
    if (silent_ || d.truncated)
        return;
    const auto message = parseMessage(d.bytes);

    // From a device with an active relay route: back to its client.
    {
        // The device check comes before any JSON test, so a device's datagram is relayed as it is
        // even when it is not JSON; while the route is unbound the datagram is dropped rather than
        // handled as a request.
        std::unique_lock lock(mutex_);
        for (const auto& route : routes_) {
            if (route.deviceAddress == d.address && route.devicePort == d.port &&
                !route.clientAddress.empty()) {
                Json wrapped = Json::object();
                if (!route.bound)
                    return;
                wrapped["E"] = d.bytes;
                wrapped["SA"] = route.publicAddress;
                const auto client = route.clientAddress;
                const auto clientPort = route.clientPort;
                ++counters_.toClient;
                lock.unlock();
                socket_.sendTo(client, clientPort, dumpCompact(wrapped));
                return;
            }
        }
    }
    if (!message || !message->is_object())
        return;
    const long long m = integerOr(*message, "M", -1);
    if (m == MessageClass::ConnectRequest) {
        handleRequest(d, *message);
        return;
    }
    // A client's enveloped datagram for a device it was granted relay to.
    const auto da = stringOf(*message, "DA");
    const long long dp = integerOr(*message, "DP", -1);
    // DP must be a port in 1..65535. The datagram is ignored unless a route matches both that
    // public endpoint and the sender as its client.
    if (da.empty() || dp < 1 || dp > 65535)
        return;
    std::unique_lock lock(mutex_);
    for (auto& route : routes_) {
        if (route.publicAddress != da || route.publicPort != dp || route.clientAddress != d.address ||
            route.clientPort != d.port)
            continue;
        // RelayBind only marks the route bound and is never forwarded; datagrams that come before
        // it, or after requireRebind, are dropped.
        if (m == MessageClass::RelayBind) {
            ++counters_.binds;
            route.bound = true;
            return;
        }
        if (!route.bound)
            return;
        Json inner = *message;
        inner.erase("DA");
        inner.erase("DP");
        const auto device = route.deviceAddress;
        const auto devicePort = route.devicePort;
        ++counters_.toDevice;
        lock.unlock();
        socket_.sendTo(device, devicePort, dumpCompact(inner));
        return;
    }
}

void SimRendezvousServer::handleNat(const UdpDatagram& d) {
    if (dropDirect_ || d.truncated)
        return;
    std::unique_lock lock(mutex_);
    // Everything sent to nat_ is swallowed while directAfter is off or its time has not yet come.
    if (!natOpensAt_ || std::chrono::steady_clock::now() < *natOpensAt_)
        return;
    // From the device: to the client that spoke last. From anyone else: to the device behind
    // the endpoint (the one of the newest route), and that sender becomes the client.
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
        if (it->deviceAddress == d.address && it->devicePort == d.port) {
            if (natClientAddress_.empty())
                return;
            const auto client = natClientAddress_;
            const auto clientPort = natClientPort_;
            ++counters_.natToClient;
            lock.unlock();
            nat_.sendTo(client, clientPort, d.bytes);
            return;
        }
    }
    if (routes_.empty())
        return;
    // Any other sender becomes the client, and its bytes go unwrapped to the device of the newest
    // route, the last one in routes_.
    natClientAddress_ = d.address;
    natClientPort_ = d.port;
    const auto device = routes_.back().deviceAddress;
    const auto devicePort = routes_.back().devicePort;
    ++counters_.natToDevice;
    lock.unlock();
    nat_.sendTo(device, devicePort, d.bytes);
}

void SimRendezvousServer::handleRequest(const UdpDatagram& d, const Json& request) {
    const long long id = integerOr(request, "I", -1);
    const long long service = integerOr(request, "S", -1);
    long long passwd = -1;
    // If the configured text does not parse, passwd stays -1; a request without PASSWD falls back
    // to -2, so it can never match that default.
    std::from_chars(config_.passwd.data(), config_.passwd.data() + config_.passwd.size(), passwd);
    std::unique_lock lock(mutex_);
    requests_.push_back(d.bytes);
    if (id < 0 || id > 0x7FFFFFFF || integerOr(request, "PASSWD", -2) != passwd ||
        stringOf(request, "TK") != rendezvousToken(config_.tokenPrefix, static_cast<int>(id))) {
        ++counters_.rejected;
        return;
    }
    ++counters_.requests;
    const auto it = devices_.find(static_cast<int>(id));
    if (it == devices_.end())
        return; // not online: no answer
    const Device device = it->second;
    // Behind the server's public endpoint socket: never reached directly, or only later.
    const bool drop = dropDirect_ || directAfter_.has_value();
    // With dropDirect or directAfter, the reported endpoint is bindAddress plus nat_'s port, and
    // the LAN endpoint is withheld.
    const std::string publicAddress = drop ? config_.bindAddress : device.address;
    const unsigned short publicPort = drop ? nat_.localPort() : device.port;

    Json reply = Json::object();
    if (service == 1) {
        reply["M"] = static_cast<int>(MessageClass::AddressReply);
        reply["NETADDR"] = publicAddress;
        reply["NETPORT"] = static_cast<unsigned>(publicPort);
        if (!drop && !device.lanAddress.empty()) {
            reply["LNETADDR"] = device.lanAddress;
            reply["LNETPORT"] = static_cast<unsigned>(device.lanPort);
        }
        ++counters_.addressReplies;
    } else if (service == 0) {
        if (refuseRelay_)
            return;
        // A new grant replaces any route on the same public endpoint and is appended at the end,
        // so routes_.back() is always the newest grant, which handleNat forwards to.
        std::erase_if(routes_, [&](const Route& r) {
            return r.publicAddress == publicAddress && r.publicPort == publicPort;
        });
        routes_.push_back(
            {publicAddress, publicPort, device.address, device.port, d.address, d.port, device.id, false});
        // The opening time is set only at the first RelayAck; later grants do not push it back.
        if (directAfter_ && !natOpensAt_)
            natOpensAt_ = std::chrono::steady_clock::now() + *directAfter_;
        reply["M"] = static_cast<int>(MessageClass::RelayAck);
        reply["SA"] = publicAddress;
        ++counters_.relayAcks;
    } else {
        return;
    }
    lock.unlock();
    socket_.sendTo(d.address, d.port, dumpCompact(reply));
}

} // namespace scope::sim
