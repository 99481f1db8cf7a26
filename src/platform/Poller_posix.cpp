/*
 * Uses an eventfd counter as the wake signal. raise adds 1 to it and reset reads it, which returns
 * the count and sets it back to zero, so any number of raises is cleared by one reset. poll builds
 * one pollfd per watch plus a final pollfd for the eventfd. It then maps the returned events back
 * onto the watches and the raised flag. The eventfd is non-blocking, so reset on an unraised
 * signal returns at once instead of waiting.
 */
#include "platform/Poller.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace scope {

Poller::Poller() : eventFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Poller::~Poller() {
    if (eventFd_ >= 0)
        ::close(eventFd_);
}

bool Poller::ok() const {
    return eventFd_ >= 0;
}

void Poller::raise() {
    const std::uint64_t one = 1;
    if (eventFd_ >= 0) {
        [[maybe_unused]] const auto n = ::write(eventFd_, &one, sizeof one);
    }
}

void Poller::reset() {
    std::uint64_t value = 0;
    if (eventFd_ >= 0) {
        [[maybe_unused]] const auto n = ::read(eventFd_, &value, sizeof value);
    }
}

bool Poller::poll(Watch* watches, std::size_t count, int timeoutMs, bool& raised, bool& invalid) const {
    pollfd small[5];
    std::vector<pollfd> large;
    pollfd* fds = small;
    // Five slots hold up to four watches plus the wake entry. For example, count 4 needs 5 and
    // stays on the stack, while count 5 needs 6 and uses the vector.
    if (count + 1 > std::size(small)) {
        large.resize(count + 1);
        fds = large.data();
    }
    for (std::size_t i = 0; i < count; ++i) {
        const short events = static_cast<short>(watches[i].write ? POLLIN | POLLOUT : POLLIN);
        fds[i] = {static_cast<int>(watches[i].socket), events, 0};
    }
    fds[count] = {eventFd_, POLLIN, 0};
    int n;
    do {
        n = ::poll(fds, count + 1, timeoutMs < 0 ? -1 : timeoutMs);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        // POLLNVAL marks a descriptor that is not open. It is gathered across all watches so that
        // wait can report Error.
        invalid = invalid || (fds[i].revents & POLLNVAL) != 0;
        watches[i].ready = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
        watches[i].writable = (fds[i].revents & POLLOUT) != 0;
    }
    // Any event on the eventfd, not only POLLIN, counts as raised.
    raised = fds[count].revents != 0;
    return true;
}

} // namespace scope
