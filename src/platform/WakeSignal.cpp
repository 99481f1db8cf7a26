/*
 * Builds the wake signal on a Linux eventfd: raise adds one to its counter, reset reads the
 * counter back to zero, and waitReadable polls the caller's descriptor and the eventfd together.
 * If eventfd fails, eventFd_ is -1; raise and reset then do nothing and every wait returns Error.
 */
#include "platform/WakeSignal.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace scope {

WakeSignal::WakeSignal() : eventFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeSignal::~WakeSignal() {
    if (eventFd_ >= 0)
        ::close(eventFd_);
}

void WakeSignal::raise() {
    const std::uint64_t one = 1;
    if (eventFd_ >= 0) {
        [[maybe_unused]] const auto n = ::write(eventFd_, &one, sizeof one);
    }
}

void WakeSignal::reset() {
    std::uint64_t value = 0;
    if (eventFd_ >= 0) {
        [[maybe_unused]] const auto n = ::read(eventFd_, &value, sizeof value);
    }
}

WakeSignal::Ready WakeSignal::waitReadable(int fd, int timeoutMs) const {
    if (eventFd_ < 0 || fd < 0)
        return Ready::Error;
    pollfd fds[2] = {{fd, POLLIN, 0}, {eventFd_, POLLIN, 0}};
    int n;
    do {
        n = ::poll(fds, 2, timeoutMs < 0 ? 0 : timeoutMs);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return Ready::Error;
    // Checked first, so a raise wins even when fd is also readable.
    if (fds[1].revents != 0)
        return Ready::Raised;
    if ((fds[0].revents & POLLNVAL) != 0)
        return Ready::Error;
    if (fds[0].revents != 0)
        return Ready::Readable;
    return Ready::TimedOut;
}

} // namespace scope
