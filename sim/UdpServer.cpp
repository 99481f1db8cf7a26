/*
 * Serves an Instrument over one UDP socket on a background thread. start binds the socket and
 * points the instrument's output, wake and hang-up callbacks at a Wire that they reach only
 * through a weak pointer. It then launches serve. Each pass of serve sends any due announcement
 * and waits on the socket and the wake signal. It hands each whole datagram to the instrument
 * after recording its sender as the peer, then ticks the instrument. stop clears the flag, wakes
 * and joins the thread, detaches the callbacks and closes the socket, in that order.
 */
#include "sim/UdpServer.h"

#include "platform/Poller.h"

#include <algorithm>
#include <cstring>

namespace scope::sim {

// The socket and the current peer, shared with the instrument's callbacks so that a late
// callback never touches a destroyed server.
struct UdpServer::Wire {
    // Read by the serving thread and also used by send, from whatever thread the instrument's
    // output callback runs on.
    UdpSocket socket;
    std::mutex mutex;
    std::string peerAddress; // empty until someone has sent to us
    unsigned short peerPort = 0;
    Poller poller; // waits on the socket; raised to wake the serving thread
    std::atomic<long long> sent{0};

    // The peer is copied under the lock so the send itself runs unlocked; with no peer yet (empty
    // address) nothing is sent, and only successful sends are counted.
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
    void wake() { poller.raise(); }
};

UdpServer::UdpServer(std::shared_ptr<Instrument> instrument, UdpOptions options)
    : instrument_(std::move(instrument)), options_(std::move(options)), wire_(std::make_shared<Wire>()) {}

// Stopping here joins the serving thread before the members it uses are destroyed.
UdpServer::~UdpServer() {
    stop();
}

long long UdpServer::datagramsSent() const {
    return wire_->sent.load();
}

// A second call while running returns true without rebinding.
bool UdpServer::start(std::string* error) {
    if (running_)
        return true;
    if (!wire_->socket.open(options_.address, options_.port)) {
        if (error)
            *error = "cannot bind " + options_.address + ":" + std::to_string(options_.port) + ": " +
                     std::strerror(wire_->socket.lastError());
        return false;
    }
    // With port 0 in the options the system picks a free port; port_ records the one actually
    // bound.
    port_ = wire_->socket.localPort();
    if (!wire_->poller.ok()) {
        if (error)
            *error = "cannot create the wake signal";
        wire_->socket.close();
        return false;
    }
    // Clears a raise left by an earlier stop(), which would otherwise end the first wait at once.
    wire_->poller.reset();
    // The callbacks hold only a weak pointer, so a call arriving after the Wire is gone does
    // nothing.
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
    // Set before the thread starts, or serve could read false and return at once.
    running_ = true;
    thread_ = std::thread([this] { serve(); });
    return true;
}

void UdpServer::stop() {
    // Waking after clearing the flag interrupts a pending wait, so the loop ends now rather than
    // at its timeout; a server never started has no joinable thread.
    running_ = false;
    wire_->wake();
    if (thread_.joinable())
        thread_.join();
    instrument_->setOutput({});
    instrument_->setWake({});
    instrument_->setHangUp({});
    // Free the address for a restart; frames are sent only from the (joined) serving thread.
    wire_->socket.close();
}

void UdpServer::serve() {
    using Clock = Instrument::Clock;
    // Needs both an address and a nonzero port; the first announcement goes out on the first pass.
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
        // A negative instrument timeout is taken here as no limit, so the announcement deadline
        // alone applies; otherwise the earlier wins, e.g. 250 ms against 400 ms waits 250.
        // Rounding up means 0.3 ms left waits 1 ms rather than 0 and spinning.
        int timeout = instrument_->pollTimeoutMs(now);
        if (announcing) {
            const auto untilAnnounce =
                std::chrono::ceil<std::chrono::milliseconds>(nextAnnounce - now).count();
            timeout = timeout < 0 ? static_cast<int>(untilAnnounce)
                                  : std::min(timeout, static_cast<int>(untilAnnounce));
        }
        Poller::Watch socket{wire_->socket.handle()};
        const auto r = wire_->poller.wait(&socket, 1, std::max(timeout, -1));
        if (r == Poller::Ready::Error)
            break;
        if (r == Poller::Ready::Raised)
            wire_->poller.reset();
        if (socket.ready) {
            // Drains every queued datagram before the tick; truncated ones are skipped whole and
            // do not change the peer.
            while (running_ && wire_->socket.tryReceive(d, 4096)) {
                if (d.truncated)
                    continue;
                {
                    std::lock_guard lock(wire_->mutex);
                    // Replies follow whoever sent the latest whole datagram.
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
