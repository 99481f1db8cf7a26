#include "sim/UdpServer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace scope::sim {

// The socket and the current peer, shared with the instrument's callbacks so that a late
// callback never touches a destroyed server.
struct UdpServer::Wire {
    UdpSocket socket;
    std::mutex mutex;
    std::string peerAddress; // empty until someone has sent to us
    unsigned short peerPort = 0;
    int wakeFd = -1;
    std::atomic<long long> sent{0};

    void send(std::string_view message) {
        std::string address;
        unsigned short port = 0;
        {
            std::lock_guard lock(mutex);
            address = peerAddress;
            port = peerPort;
        }
        if (!address.empty() && socket.sendTo(address, port, message))
            ++sent;
    }
    void wake() {
        std::lock_guard lock(mutex);
        if (wakeFd >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
        }
    }
};

UdpServer::UdpServer(std::shared_ptr<Instrument> instrument, UdpOptions options)
    : instrument_(std::move(instrument)), options_(std::move(options)), wire_(std::make_shared<Wire>()) {}

UdpServer::~UdpServer() {
    stop();
}

long long UdpServer::datagramsSent() const {
    return wire_->sent.load();
}

bool UdpServer::start(std::string* error) {
    if (running_)
        return true;
    if (!wire_->socket.open(options_.address, options_.port)) {
        if (error)
            *error = "cannot bind " + options_.address + ":" + std::to_string(options_.port) + ": " +
                     std::strerror(wire_->socket.lastError());
        return false;
    }
    port_ = wire_->socket.localPort();
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        if (error)
            *error = std::string("eventfd: ") + std::strerror(errno);
        wire_->socket.close();
        return false;
    }
    {
        std::lock_guard lock(wire_->mutex);
        wire_->wakeFd = wakeFd_;
    }
    std::weak_ptr<Wire> weak = wire_;
    instrument_->setOutput([weak](std::string_view m) {
        if (auto w = weak.lock())
            w->send(m);
    });
    instrument_->setWake([weak] {
        if (auto w = weak.lock())
            w->wake();
    });
    // A datagram link has nothing to hang up: the instrument just loses its peer.
    instrument_->setHangUp([weak] {
        if (auto w = weak.lock()) {
            std::lock_guard lock(w->mutex);
            w->peerAddress.clear();
        }
    });
    instrument_->resetInput();
    running_ = true;
    thread_ = std::thread([this] { serve(); });
    return true;
}

void UdpServer::stop() {
    running_ = false;
    wire_->wake();
    if (thread_.joinable())
        thread_.join();
    {
        std::lock_guard lock(wire_->mutex);
        wire_->wakeFd = -1;
    }
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
    wakeFd_ = -1;
    instrument_->setOutput({});
    instrument_->setWake({});
    instrument_->setHangUp({});
    // Free the address for a restart; frames are sent only from the (joined) serving thread.
    wire_->socket.close();
}

void UdpServer::serve() {
    using Clock = Instrument::Clock;
    const bool announcing = !options_.announceAddress.empty() && options_.announcePort != 0;
    auto nextAnnounce = Clock::now();
    UdpDatagram d;
    while (running_) {
        auto now = Clock::now();
        if (announcing && now >= nextAnnounce) {
            if (wire_->socket.sendTo(options_.announceAddress, options_.announcePort,
                                     instrument_->announceMessage()))
                ++wire_->sent;
            nextAnnounce = now + options_.announceEvery;
        }
        int timeout = instrument_->pollTimeoutMs(now);
        if (announcing) {
            const auto untilAnnounce =
                std::chrono::ceil<std::chrono::milliseconds>(nextAnnounce - now).count();
            timeout = timeout < 0 ? static_cast<int>(untilAnnounce)
                                  : std::min(timeout, static_cast<int>(untilAnnounce));
        }
        pollfd fds[2] = {{wire_->socket.fd(), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const int r = ::poll(fds, 2, std::max(timeout, -1));
        if (r < 0 && errno != EINTR)
            break;
        if (r > 0 && (fds[1].revents & POLLIN)) {
            std::uint64_t v;
            [[maybe_unused]] auto n = ::read(wakeFd_, &v, sizeof v);
        }
        if (r > 0 && (fds[0].revents & POLLIN)) {
            while (running_ && wire_->socket.tryReceive(d, 4096)) {
                if (d.truncated)
                    continue;
                {
                    std::lock_guard lock(wire_->mutex);
                    wire_->peerAddress = d.address;
                    wire_->peerPort = d.port;
                }
                instrument_->receiveMessage(d.bytes);
            }
        }
        instrument_->tick(Clock::now());
    }
}

} // namespace scope::sim
