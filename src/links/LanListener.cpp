/*
 * Owns the listener's UDP sockets and the list of announced LAN devices. start binds every socket
 * to its configured port, creates a wake poller and runs receiveMain on its own thread, which
 * waits until a socket is readable, the poller is raised or the next online check is due. Each
 * datagram goes first to the interceptor (the datagram router); anything it does not take is
 * parsed as a possible announcement and kept in devices_ under "id@address". A device is online
 * while its last datagram is younger than OfflineAfter, and nextCheck_ holds the earliest such
 * expiry. mutex_ guards the device table, callbacks and status fields, while socketMutex_ is
 * shared by senders and held exclusively by start and stop.
 */
#include "links/LanListener.h"

#include "links/LocalAddress.h"
#include "protocol/MessageCodec.h"
#include "support/Tr.h"

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace scope {

namespace {

// 24 bytes hold any long long in decimal, since the longest is 20 characters including the sign.
std::string decimal(long long v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Decimal text of an integer JSON value; false for anything else.
bool integerText(const Json& v, std::string& out) {
    // Unsigned is tested first, so values above the int64 maximum still print in full rather than
    // wrapping negative.
    char buf[24];
    if (v.is_number_unsigned()) {
        const auto r = std::to_chars(buf, buf + sizeof buf, v.get<std::uint64_t>());
        out.assign(buf, r.ptr);
        return true;
    }
    if (v.is_number_integer()) {
        const auto r = std::to_chars(buf, buf + sizeof buf, v.get<std::int64_t>());
        out.assign(buf, r.ptr);
        return true;
    }
    return false;
}

// Datagrams read from one socket before the thread looks at the others and the clock again,
// so a flood on one port cannot starve the rest; they come in batches of BatchSize, one system
// call each.
constexpr std::size_t ReadBurst = 64;
// A full burst of 64 is at most four receive calls of 16 datagrams each.
constexpr std::size_t BatchSize = 16;

} // namespace

// Maps errno to a short reason; any code other than the permission or address-in-use ones gets the
// generic "cannot open" text.
std::string socketErrorReason(int error) {
    if (error == EACCES || error == EPERM)
        return SCOPE_TR("LanListener", "无权限");
    if (error == EADDRINUSE)
        return SCOPE_TR("LanListener", "被占用");
    return SCOPE_TR("LanListener", "打不开");
}

// An empty time source falls back to steady_clock::now.
LanListener::LanListener(DeploymentSettings::Lan settings, TimeSource now)
    : settings_(std::move(settings)),
      now_(now ? std::move(now) : TimeSource([] { return std::chrono::steady_clock::now(); })) {}

LanListener::~LanListener() {
    stop();
}

bool LanListener::start() {
    if (running_)
        return true;
    {
        std::unique_lock sockets(socketMutex_);
        // A socket with no configured port gets 0, which lets the system choose one; boundPort
        // reports the choice.
        for (std::size_t i = 0; i < sockets_.size(); ++i) {
            const int port = i < settings_.ports.size() ? settings_.ports[i] : 0;
            const bool ok =
                port >= 0 && port <= 65535 &&
                sockets_[i].open(settings_.bindAddress, static_cast<unsigned short>(port), i == 1);
            // One failed socket fails the whole start: every socket is closed and the port and
            // errno are kept for statusText, with an out-of-range port reported as EINVAL.
            if (!ok) {
                const int error = port < 0 || port > 65535 ? EINVAL : sockets_[i].lastError();
                for (auto& s : sockets_)
                    s.close();
                std::lock_guard lock(mutex_);
                failedPort_ = port;
                failedError_ = error;
                return false;
            }
        }
        // Without a working poller the thread could never be woken to stop, so the start is undone
        // and EMFILE is recorded against port 0.
        wake_ = std::make_unique<Poller>();
        if (!wake_->ok()) {
            const int error = EMFILE;
            wake_.reset();
            for (auto& s : sockets_)
                s.close();
            std::lock_guard lock(mutex_);
            failedPort_ = 0;
            failedError_ = error;
            return false;
        }
    }
    started_ = true;
    {
        auto text = scope::localAddressesText(listNetworkAdapters());
        std::lock_guard lock(mutex_);
        // A failedPort_ of -1 means that no failure is pending.
        failedPort_ = -1;
        failedError_ = 0;
        localAddresses_ = std::move(text);
    }
    // running_ has to be true before the thread starts, or its loop would exit at once.
    running_ = true;
    receiver_ = std::thread([this] { receiveMain(); });
    return true;
}

// The order matters: clearing running_ and raising the poller makes the thread leave its wait, and
// only after the join are the sockets closed under the exclusive lock, so no send or receive can
// be using them. Calling it a second time finds nothing to join.
void LanListener::stop() {
    running_ = false;
    if (wake_)
        wake_->raise();
    if (receiver_.joinable())
        receiver_.join();
    std::unique_lock sockets(socketMutex_);
    started_ = false;
    for (auto& s : sockets_)
        s.close();
    wake_.reset();
}

// Every outgoing datagram uses socket 0; the call fails before start and after stop.
bool LanListener::sendTo(const std::string& address, unsigned short port, std::string_view message) {
    std::shared_lock sockets(socketMutex_);
    if (!started_)
        return false;
    return sockets_[0].sendTo(address, port, message);
}

void LanListener::setInterceptor(Interceptor interceptor) {
    std::lock_guard lock(mutex_);
    interceptor_ = std::move(interceptor);
}

void LanListener::setListChanged(ListChanged callback) {
    std::lock_guard lock(mutex_);
    listChanged_ = std::move(callback);
}

// Returns a copy, so callers can read it without holding mutex_.
std::vector<LanDeviceRow> LanListener::devices() const {
    std::lock_guard lock(mutex_);
    std::vector<LanDeviceRow> rows;
    rows.reserve(devices_.size());
    for (const auto& [key, e] : devices_)
        rows.push_back({DeviceKey{DeviceKind::Wifi, e.key}, e.name, e.address, e.online});
    return rows;
}

unsigned short LanListener::boundPort(int index) const {
    std::shared_lock sockets(socketMutex_);
    if (index < 0 || index >= static_cast<int>(sockets_.size()))
        return 0;
    return sockets_[static_cast<std::size_t>(index)].localPort();
}

std::string LanListener::localAddressesText() const {
    std::lock_guard lock(mutex_);
    return localAddresses_;
}

int LanListener::failedPort() const {
    std::lock_guard lock(mutex_);
    return failedPort_;
}

int LanListener::failedError() const {
    std::lock_guard lock(mutex_);
    return failedError_;
}

// The port shown is that of socket 1, taken from the socket itself when it is configured as 0. The
// text has three forms: running, failed (when failedPort_ is at least 0), and neither.
std::string LanListener::statusText() const {
    int shownPort = settings_.ports.size() > 1 ? settings_.ports[1] : 0;
    if (started_ && shownPort == 0)
        shownPort = boundPort(1);
    std::lock_guard lock(mutex_);
    if (started_)
        return formatText(SCOPE_TR("LanListener", "LAN 监听 %1 · 本机 %2"),
                          {decimal(shownPort),
                           localAddresses_.empty() ? SCOPE_TR("LanListener", "(未取到)") : localAddresses_});
    // The number shown is errno (the system's own code for the failure).
    if (failedPort_ >= 0)
        return formatText(SCOPE_TR("LanListener", "LAN 监听 %1 失败：端口 %2 %3（%4）"),
                          {decimal(shownPort), decimal(failedPort_), socketErrorReason(failedError_),
                           decimal(failedError_)});
    return formatText(SCOPE_TR("LanListener", "LAN 监听 %1"), {decimal(shownPort)});
}

// The handles are copied once; they stay valid because stop closes the sockets only after this
// thread has been joined.
void LanListener::receiveMain() {
    std::array<Poller::Watch, 3> watches{};
    {
        std::shared_lock sockets(socketMutex_);
        for (std::size_t i = 0; i < sockets_.size(); ++i)
            watches[i].socket = sockets_[i].handle();
    }
    UdpBatch batch(BatchSize, MaxDatagram);
    while (running_) {
        const auto r = wake_->wait(watches.data(), watches.size(), msUntilNextCheck());
        if (!running_)
            break;
        bool recheck = false;
        if (r == Poller::Ready::Raised) {
            // Raised by recheckOnline(); stop() raises it too, but then running_ is false.
            wake_->reset();
            recheck = true;
        }
        // After a raise, only the sockets whose watch is marked ready are read.
        if (r == Poller::Ready::Readable || r == Poller::Ready::Raised) {
            for (std::size_t i = 0; i < sockets_.size(); ++i) {
                if (!watches[i].ready)
                    continue;
                // The burst ends early on a short batch: 16, 16, then 5 datagrams means the socket
                // is drained after 37.
                for (std::size_t read = 0; read < ReadBurst;) {
                    const std::size_t n = sockets_[i].tryReceiveBatch(batch);
                    for (std::size_t k = 0; k < n; ++k) {
                        // A datagram cut at the limit is damaged; nothing of ours is that long.
                        if (!batch.truncated(k))
                            handleDatagram(batch.bytes(k), batch.address(k), batch.port(k));
                    }
                    read += n;
                    if (n < batch.capacity())
                        break; // the socket is empty
                }
            }
        }
        // A raise forces the check even if it is not yet due, so recheckOnline takes effect at
        // once.
        if (recheck || msUntilNextCheck() == 0)
            refreshOnline();
    }
}

// Returns -1 when no device is online, 0 when the check is already due, and otherwise the time
// left, rounded up and capped at OfflineAfter: 1.2 ms left gives 2.
int LanListener::msUntilNextCheck() {
    std::lock_guard lock(mutex_);
    if (nextCheck_ == std::chrono::steady_clock::time_point::max())
        return -1;
    const auto left = nextCheck_ - now_();
    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;
    // Rounded up: a wake-up just before the time would find nothing to do and sleep again.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, OfflineAfter / std::chrono::milliseconds(1)));
}

void LanListener::recheckOnline() {
    wake();
}

void LanListener::wake() {
    std::shared_lock sockets(socketMutex_);
    if (wake_)
        wake_->raise();
}

// Works out the online state of every entry again from lastSeen and moves nextCheck_ to the
// earliest expiry among the devices still online, or to max when none are. The callback runs
// outside the lock.
void LanListener::refreshOnline() {
    const auto now = now_();
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        auto next = std::chrono::steady_clock::time_point::max();
        for (auto& [key, e] : devices_) {
            const bool online = now - e.lastSeen < OfflineAfter;
            if (online != e.online) {
                e.online = online;
                changed = true;
            }
            if (online)
                next = std::min(next, e.lastSeen + OfflineAfter);
        }
        nextCheck_ = next;
    }
    if (changed)
        notifyListChanged();
}

void LanListener::notifyListChanged() {
    ListChanged cb;
    {
        std::lock_guard lock(mutex_);
        cb = listChanged_;
    }
    if (cb)
        cb();
}

// Datagrams taken by the interceptor, such as session traffic, keep every device at that address
// online without it announcing again.
void LanListener::markSeen(const std::string& address) {
    const auto now = now_();
    const std::string suffix = "@" + address;
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        for (auto& [key, e] : devices_) {
            if (!key.ends_with(suffix))
                continue;
            e.lastSeen = now;
            if (!e.online) {
                e.online = true;
                changed = true;
                // nextCheck_ is only ever lowered, because the entry coming back online may expire
                // before the check already planned.
                nextCheck_ = std::min(nextCheck_, now + OfflineAfter);
            }
        }
    }
    if (changed)
        notifyListChanged();
}

void LanListener::handleDatagram(std::string_view bytes, const std::string& address, unsigned short port) {
    Interceptor interceptor;
    {
        std::lock_guard lock(mutex_);
        interceptor = interceptor_;
    }
    if (interceptor && interceptor(address, port, bytes)) {
        markSeen(address);
        return;
    }

    const auto message = parseMessage(bytes);
    if (!message || !message->is_object())
        return;
    const auto m = message->find("M");
    const auto i = message->find("I");
    if (m == message->end() || !m->is_number_integer() || m->get<std::int64_t>() != MessageClass::Announce ||
        i == message->end())
        return;
    std::string id;
    if (!integerText(*i, id))
        return;
    const std::string name = wideStringOf(*message, "N");
    // The same id sent from two addresses gives two separate entries.
    const std::string key = id + "@" + address;
    const auto now = now_();

    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        auto it = devices_.find(key);
        if (it == devices_.end()) {
            // A sender at its bound gives up its own least recently seen entry, whatever its state.
            auto stalest = devices_.end();
            std::size_t fromSender = 0;
            for (auto e = devices_.begin(); e != devices_.end(); ++e) {
                if (e->second.address != address)
                    continue;
                ++fromSender;
                if (stalest == devices_.end() || e->second.lastSeen < stalest->second.lastSeen)
                    stalest = e;
            }
            if (fromSender >= MaxDevicesPerAddress)
                devices_.erase(stalest);
            // Global cap: the offline entry seen least recently is dropped to make room. If every
            // entry is online, the newcomer is ignored.
            if (devices_.size() >= MaxDevices) {
                auto oldest = devices_.end();
                for (auto e = devices_.begin(); e != devices_.end(); ++e)
                    if (!e->second.online &&
                        (oldest == devices_.end() || e->second.lastSeen < oldest->second.lastSeen))
                        oldest = e;
                if (oldest == devices_.end())
                    return; // every remembered device is online: keep them, ignore the newcomer
                devices_.erase(oldest);
            }
            devices_.emplace(key, LanDeviceEntry{key, name, address, now, true});
            nextCheck_ = std::min(nextCheck_, now + OfflineAfter);
            changed = true;
        } else {
            auto& e = it->second;
            e.lastSeen = now;
            // An announcement without a name keeps the known name rather than clearing it.
            if (!name.empty() && name != e.name) {
                e.name = name;
                changed = true;
            }
            if (!e.online) {
                e.online = true;
                nextCheck_ = std::min(nextCheck_, now + OfflineAfter);
                changed = true;
            }
        }
    }
    if (changed)
        notifyListChanged();
}

} // namespace scope
