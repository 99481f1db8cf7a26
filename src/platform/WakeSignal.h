#pragma once

// A signal that another thread raises to cut a socket wait short (a client being stopped while
// it waits for a reply). It stays raised until reset, so a wait that starts after the raise
// returns at once.

namespace scope {

class WakeSignal {
public:
    enum class Ready { Readable, Raised, TimedOut, Error };

    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    void raise();
    void reset();

    // Waits until `fd` is readable (or has an error to report), the signal is raised or
    // `timeoutMs` has passed. Error when the signal could not be created or poll fails.
    Ready waitReadable(int fd, int timeoutMs) const;

private:
    int eventFd_ = -1;
};

} // namespace scope
