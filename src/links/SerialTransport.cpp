#include "links/SerialTransport.h"

#include "links/UsbPorts.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace scope {

// One open of the device: its descriptor and the eventfd that wakes the reader's poll. A reader
// that was let go (close on its own thread) keeps its Port and ends on the next check.
struct SerialTransport::Port {
    int fd = -1;     // guarded by Shared::mutex; closed by close() or the reader's failure path
    int wakeFd = -1; // eventfd; owned by this object
    std::atomic<bool> running{true};

    ~Port() {
        if (wakeFd >= 0)
            ::close(wakeFd);
    }
    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
    }
};

struct SerialTransport::Shared {
    mutable std::mutex mutex;
    DataCallback onData;
    StateCallback onState;
    int readTimeoutMs = DefaultReadTimeoutMs;
    std::shared_ptr<Port> port; // the current open, null when closed
    std::thread reader;
    std::atomic<bool> open{false};
    OpenFailure lastFailure = OpenFailure::None;
    std::string lastPath;
};

namespace {

SerialTransport::OpenFailure failureOf(int err) {
    switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return SerialTransport::OpenFailure::NotFound;
    case EBUSY:
    case EWOULDBLOCK:
        return SerialTransport::OpenFailure::Busy;
    case EACCES:
    case EPERM:
        return SerialTransport::OpenFailure::NoPermission;
    case ENOTTY:
        return SerialTransport::OpenFailure::NotATerminal;
    default:
        return SerialTransport::OpenFailure::Other;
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

// The exclusive flag belongs to the tty, which outlives our descriptor: clear it, or the port
// stays locked for the next open.
void releasePort(int fd) {
    (void)::ioctl(fd, TIOCNXCL);
    ::close(fd);
}

} // namespace

const char* describeOpenFailure(SerialTransport::OpenFailure failure) {
    switch (failure) {
    case SerialTransport::OpenFailure::None:
        return "no error";
    case SerialTransport::OpenFailure::NoPortName:
        return "no port name";
    case SerialTransport::OpenFailure::NotFound:
        return "no such port";
    case SerialTransport::OpenFailure::Busy:
        return "the port is busy (another program holds it)";
    case SerialTransport::OpenFailure::NoPermission:
        return "no permission to open the port";
    case SerialTransport::OpenFailure::NotATerminal:
        return "not a serial port";
    case SerialTransport::OpenFailure::Other:
        return "the port cannot be opened";
    }
    return "the port cannot be opened";
}

SerialTransport::SerialTransport(std::string portName)
    : portName_(std::move(portName)), shared_(std::make_shared<Shared>()) {}

SerialTransport::~SerialTransport() {
    close();
}

bool SerialTransport::open(const DeviceKey& key) {
    bool stale = false;
    {
        std::lock_guard lk(shared_->mutex);
        if (shared_->open.load())
            return true;
        stale = shared_->reader.joinable();
    }
    if (stale)
        close(); // the reader of an earlier open ended on a failure; collect it first

    std::string path = portNameFor(key.id);
    if (path.empty())
        path = portName_;
    auto fail = [&](OpenFailure why) {
        std::lock_guard lk(shared_->mutex);
        shared_->lastFailure = why;
        shared_->lastPath = path;
        return false;
    };
    if (path.empty())
        return fail(OpenFailure::NoPortName);

    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(failureOf(errno));
    auto failClose = [&](OpenFailure why) {
        ::close(fd);
        return fail(why);
    };
    if (!::isatty(fd))
        return failClose(OpenFailure::NotATerminal);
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

    auto port = std::make_shared<Port>();
    port->fd = fd;
    port->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (port->wakeFd < 0) {
        port->fd = -1;
        (void)::ioctl(fd, TIOCNXCL);
        return failClose(OpenFailure::Other);
    }

    StateCallback onState;
    {
        std::lock_guard lk(shared_->mutex);
        if (shared_->open.load()) {
            // Opened by another caller meanwhile: keep that one.
            port->fd = -1;
            releasePort(fd);
            return true;
        }
        shared_->lastFailure = OpenFailure::None;
        shared_->lastPath = path;
        shared_->port = port;
        shared_->open = true;
        shared_->reader = std::thread(&SerialTransport::readerMain, shared_, port);
        onState = shared_->onState;
    }
    if (onState)
        onState(true);
    return true;
}

void SerialTransport::close() {
    std::shared_ptr<Port> port;
    std::thread reader;
    {
        std::lock_guard lk(shared_->mutex);
        shared_->open = false;
        port = std::move(shared_->port);
        reader = std::move(shared_->reader);
    }
    if (port) {
        port->running = false;
        port->wake();
    }
    if (reader.joinable()) {
        // The reader may be closing its own link (from a callback); it ends by itself then.
        if (reader.get_id() == std::this_thread::get_id())
            reader.detach();
        else
            reader.join();
    }
    if (!port)
        return;
    int fd;
    StateCallback onState;
    {
        std::lock_guard lk(shared_->mutex);
        fd = std::exchange(port->fd, -1);
        onState = shared_->onState;
    }
    if (fd < 0)
        return; // the reader's failure path already closed it and reported
    releasePort(fd);
    if (onState)
        onState(false);
}

void SerialTransport::failPort(Shared& shared, const std::shared_ptr<Port>& port) {
    port->running = false;
    int fd;
    StateCallback onState;
    {
        // Taken under the mutex: a write in progress finishes (at most 1 s) before the descriptor goes.
        std::lock_guard lk(shared.mutex);
        if (shared.port == port) {
            shared.open = false;
            shared.port.reset();
        }
        fd = std::exchange(port->fd, -1);
        onState = shared.onState;
    }
    if (fd < 0)
        return;
    releasePort(fd);
    if (onState)
        onState(false);
}

void SerialTransport::readerMain(std::shared_ptr<Shared> shared, std::shared_ptr<Port> port) {
    int fd;
    {
        std::lock_guard lk(shared->mutex);
        fd = port->fd;
    }
    if (fd < 0)
        return;
    char buffer[ReadChunk];
    while (port->running.load()) {
        int timeout;
        {
            std::lock_guard lk(shared->mutex);
            timeout = shared->readTimeoutMs;
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {port->wakeFd, POLLIN, 0}};
        const int r = ::poll(fds, 2, timeout);
        if (!port->running.load())
            return;
        if (r < 0) {
            if (errno == EINTR)
                continue;
            failPort(*shared, port);
            return;
        }
        if (fds[1].revents & POLLIN) {
            std::uint64_t count;
            [[maybe_unused]] ssize_t n = ::read(port->wakeFd, &count, sizeof count);
        }
        const short ev = fds[0].revents;
        if (ev == 0)
            continue; // time-out or a wake-up: check running, re-read the time-out
        const bool hangUp = (ev & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        if (!(ev & POLLIN)) {
            failPort(*shared, port);
            return;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            DataCallback onData;
            {
                std::lock_guard lk(shared->mutex);
                onData = shared->onData;
            }
            if (onData)
                onData(buffer, static_cast<std::size_t>(n));
            continue;
        }
        // A hang-up with nothing left to read would otherwise wake poll at once forever.
        if (n < 0 && (errno == EAGAIN || errno == EINTR) && !hangUp)
            continue;
        failPort(*shared, port);
        return;
    }
}

bool SerialTransport::write(std::string_view bytes) {
    if (bytes.empty())
        return false;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(WriteTimeoutMs);
    // The whole write holds the mutex: two writers never interleave bytes.
    std::lock_guard lk(shared_->mutex);
    if (!shared_->open.load() || !shared_->port || shared_->port->fd < 0)
        return false;
    const int fd = shared_->port->fd;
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

bool SerialTransport::isOpen() const {
    return shared_->open.load();
}

void SerialTransport::setReadTimeout(unsigned long ms) {
    if (ms == 0)
        return;
    std::shared_ptr<Port> port;
    {
        std::lock_guard lk(shared_->mutex);
        shared_->readTimeoutMs = ms > 60000 ? 60000 : static_cast<int>(ms);
        port = shared_->port;
    }
    if (port)
        port->wake(); // the reader takes the new wait at once
}

int SerialTransport::readTimeoutMs() const {
    std::lock_guard lk(shared_->mutex);
    return shared_->readTimeoutMs;
}

void SerialTransport::setOnData(DataCallback cb) {
    std::lock_guard lk(shared_->mutex);
    shared_->onData = std::move(cb);
}

void SerialTransport::setOnState(StateCallback cb) {
    std::lock_guard lk(shared_->mutex);
    shared_->onState = std::move(cb);
}

SerialTransport::OpenFailure SerialTransport::lastOpenFailure() const {
    std::lock_guard lk(shared_->mutex);
    return shared_->lastFailure;
}

std::string SerialTransport::lastPortPath() const {
    std::lock_guard lk(shared_->mutex);
    return shared_->lastPath;
}

} // namespace scope
