#pragma once

// Waits on several sockets at once and on a wake signal that another thread raises to cut the
// wait short (a client being stopped while it waits for a reply, a listener being stopped). The
// signal stays raised until reset, so a wait that starts after the raise returns at once.
// eventfd and poll here; a loopback datagram socket and WSAPoll on Windows.

#include "platform/SocketHandle.h"

#include <cstddef>

namespace scope {

class Poller {
public:
    enum class Ready { Readable, Raised, TimedOut, Error };

    Poller();
    ~Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    // False when the wake signal could not be created; every wait then reports Error.
    bool ok() const;

    void raise();
    void reset();

    // One socket to wait for: readable (or an error to report), and writable too when `write`.
    // `ready` and `writable` are the answer.
    struct Watch {
        SocketHandle socket = InvalidSocket;
        bool write = false;
        bool ready = false;    // readable, closed or failed: a read will not block
        bool writable = false; // asked with `write` and room to send
    };

    // Waits until one of the `count` sockets is ready, the signal is raised or `timeoutMs` has
    // passed (negative: without limit). Every watch's `ready` is set either way; a raised signal
    // is reported before ready sockets. Error when a handle is invalid or the wait fails.
    Ready wait(Watch* watches, std::size_t count, int timeoutMs) const;

    // One socket, readable; a negative timeout does not wait.
    Ready waitReadable(SocketHandle socket, int timeoutMs) const {
        Watch watch{socket};
        return wait(&watch, 1, timeoutMs < 0 ? 0 : timeoutMs);
    }

private:
    // The system's wait on the sockets and the wake signal: sets every watch's `ready` and
    // `writable`, `raised` when the signal is up and `invalid` when a handle is not an open socket.
    // False when the wait itself failed.
    bool poll(Watch* watches, std::size_t count, int timeoutMs, bool& raised, bool& invalid) const;

#ifdef _WIN32
    SocketHandle wake_ = InvalidSocket; // bound to 127.0.0.1 and connected to itself
#else
    int eventFd_ = -1;
#endif
};

} // namespace scope
