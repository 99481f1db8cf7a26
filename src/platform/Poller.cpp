#include "platform/Poller.h"

// The wait's rules, the same on every system; the system's wait is in Poller_posix.cpp and
// Poller_win.cpp.

namespace scope {

Poller::Ready Poller::wait(Watch* watches, std::size_t count, int timeoutMs) const {
    if (!ok())
        return Ready::Error;
    for (std::size_t i = 0; i < count; ++i)
        if (watches[i].socket < 0)
            return Ready::Error;
    bool raised = false;
    bool invalid = false;
    if (!poll(watches, count, timeoutMs, raised, invalid))
        return Ready::Error;
    if (raised)
        return Ready::Raised;
    if (invalid)
        return Ready::Error;
    for (std::size_t i = 0; i < count; ++i)
        if (watches[i].ready || watches[i].writable)
            return Ready::Readable;
    return Ready::TimedOut;
}

} // namespace scope
