#include "platform/SerialPort.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace scope {

namespace {

SerialPort::OpenFailure failureOf(int err) {
    switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return SerialPort::OpenFailure::NotFound;
    case EBUSY:
    case EWOULDBLOCK:
        return SerialPort::OpenFailure::Busy;
    case EACCES:
    case EPERM:
        return SerialPort::OpenFailure::NoPermission;
    case ENOTTY:
        return SerialPort::OpenFailure::NotASerialPort;
    default:
        return SerialPort::OpenFailure::Other;
    }
}

// Raw 115200 8N1 without flow control; reads return what is there (the reader polls first).
bool configureLine(int fd) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, B115200) != 0 || ::cfsetospeed(&tio, B115200) != 0)
        return false;
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

int fdOf(std::intptr_t h) {
    return static_cast<int>(h);
}

} // namespace

SerialPort::~SerialPort() {
    close();
}

SerialPort::OpenFailure SerialPort::open(const std::string& path) {
    close();
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return failureOf(errno);
    auto failClose = [&](OpenFailure why) {
        ::close(fd);
        return why;
    };
    if (!::isatty(fd))
        return failClose(OpenFailure::NotASerialPort);
    // TIOCEXCL keeps other users out but not root; the advisory lock and the exclusive flag test
    // also turn away a second open by a privileged process.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return failClose(errno == EWOULDBLOCK ? OpenFailure::Busy : failureOf(errno));
    int exclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0)
        return failClose(OpenFailure::Busy);
    if (::ioctl(fd, TIOCEXCL) != 0)
        return failClose(failureOf(errno));
    if (!configureLine(fd)) {
        const int err = errno;
        (void)::ioctl(fd, TIOCNXCL);
        return failClose(failureOf(err));
    }
    // Pseudo-terminals and some adapters have no modem lines: that failure is not an error.
    const int lines = TIOCM_DTR | TIOCM_RTS;
    (void)::ioctl(fd, TIOCMBIC, &lines);
    ::tcflush(fd, TCIOFLUSH);
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        (void)::ioctl(fd, TIOCNXCL);
        return failClose(OpenFailure::Other);
    }
    handle_ = fd;
    wake_ = wake;
    return OpenFailure::None;
}

// The exclusive flag belongs to the tty, which outlives our descriptor: clear it, or the port
// stays locked for the next open.
void SerialPort::close() {
    if (handle_ != Closed) {
        (void)::ioctl(fdOf(handle_), TIOCNXCL);
        ::close(fdOf(handle_));
    }
    if (wake_ != Closed)
        ::close(fdOf(wake_));
    handle_ = Closed;
    wake_ = Closed;
}

void SerialPort::wake() {
    const std::uint64_t one = 1;
    if (wake_ != Closed) {
        [[maybe_unused]] ssize_t n = ::write(fdOf(wake_), &one, sizeof one);
    }
}

SerialPort::Read SerialPort::read(char* buffer, std::size_t n, std::size_t& got, int timeoutMs) {
    got = 0;
    if (handle_ == Closed)
        return Read::Failed;
    pollfd fds[2] = {{fdOf(handle_), POLLIN, 0}, {fdOf(wake_), POLLIN, 0}};
    const int r = ::poll(fds, 2, timeoutMs);
    if (r < 0)
        return errno == EINTR ? Read::TimedOut : Read::Failed;
    if (fds[1].revents & POLLIN) {
        std::uint64_t count;
        [[maybe_unused]] ssize_t drained = ::read(fdOf(wake_), &count, sizeof count);
    }
    const short ev = fds[0].revents;
    if (ev == 0)
        return (fds[1].revents & POLLIN) ? Read::Woken : Read::TimedOut;
    const bool hangUp = (ev & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    if (!(ev & POLLIN))
        return Read::Failed;
    const ssize_t k = ::read(fdOf(handle_), buffer, n);
    if (k > 0) {
        got = static_cast<std::size_t>(k);
        return Read::Data;
    }
    // A hang-up with nothing left to read would otherwise wake poll at once forever.
    if (k < 0 && (errno == EAGAIN || errno == EINTR) && !hangUp)
        return Read::TimedOut;
    return Read::Failed;
}

bool SerialPort::write(std::string_view bytes, int timeoutMs) {
    if (handle_ == Closed)
        return false;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const int fd = fdOf(handle_);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            // Drop what the driver still holds of this message rather than send it late.
            ::tcflush(fd, TCOFLUSH);
            return false;
        }
        pollfd p{fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)))
            return false;
    }
    return true;
}

} // namespace scope
