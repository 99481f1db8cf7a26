#include "sim/PtyServer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

namespace scope::sim {

namespace {

constexpr int WriteStallMs = 250; // a client that reads nothing makes us drop, not hang

void makeRaw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return;
    cfmakeraw(&t);
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    tcsetattr(fd, TCSANOW, &t);
}

void setCloexec(int fd) {
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

std::string errorText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

// The write side, shared with the instrument's callbacks so that a callback arriving late never
// touches a destroyed server.
struct PtyServer::Wire {
    std::mutex mutex;
    int fd = -1;     // master, -1 when unplugged
    int wakeFd = -1; // the serving thread's eventfd
    FaultConfig faults;
    std::mt19937 rng;
    long long messages = 0;
    std::atomic<long long> bytes{0};
    std::atomic<bool> hangUp{false};

    void wake() {
        std::lock_guard lk(mutex);
        wakeLocked();
    }
    void wakeLocked() {
        if (wakeFd >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
        }
    }

    bool writeAll(const char* data, std::size_t length) {
        while (length > 0) {
            const ssize_t n = ::write(fd, data, length);
            if (n > 0) {
                data += n;
                length -= static_cast<std::size_t>(n);
                bytes += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                if (::poll(&p, 1, WriteStallMs) > 0 && (p.revents & POLLOUT))
                    continue;
            }
            return false;
        }
        return true;
    }

    void write(std::string_view message) {
        std::lock_guard lk(mutex);
        if (fd < 0)
            return;
        ++messages;
        if (faults.garbageEvery > 0 && messages % faults.garbageEvery == 0) {
            // Stray bytes between messages: binary and text, but no braces, quotes or
            // backslashes, which would be the start of a message rather than noise.
            static constexpr char Noise[] = "\x00\x01\x7f\xff\r\n \t:,abcXYZ019]\xc3\xa9";
            std::string junk(1 + rng() % 8, ' ');
            for (char& ch : junk)
                ch = Noise[rng() % (sizeof Noise - 1)];
            if (!writeAll(junk.data(), junk.size()))
                return;
        }
        if (!faults.splitWrites || message.size() < 2) {
            writeAll(message.data(), message.size());
            return;
        }
        // Several writes with a pause between them, so the client's reads end mid-message.
        std::size_t at = 0;
        const int pieces = 2 + static_cast<int>(rng() % 3);
        for (int i = 1; i < pieces && at < message.size(); ++i) {
            const std::size_t cut = at + 1 + rng() % (message.size() - at);
            if (cut >= message.size())
                break;
            if (!writeAll(message.data() + at, cut - at))
                return;
            at = cut;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        writeAll(message.data() + at, message.size() - at);
    }
};

PtyServer::PtyServer(std::shared_ptr<Instrument> instrument, PtyOptions options)
    : instrument_(std::move(instrument)), options_(std::move(options)), wire_(std::make_shared<Wire>()) {}

PtyServer::~PtyServer() {
    stop();
}

long long PtyServer::bytesWritten() const {
    return wire_->bytes.load();
}

bool PtyServer::openPtyLocked(std::string* error) {
    int m = -1, s = -1;
    char name[256] = {};
    if (::openpty(&m, &s, name, nullptr, nullptr) != 0) {
        if (error)
            *error = errorText("openpty");
        return false;
    }
    setCloexec(m);
    setCloexec(s);
    makeRaw(m);
    makeRaw(s);
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    const int w = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (w < 0) {
        if (error)
            *error = errorText("eventfd");
        ::close(m);
        ::close(s);
        return false;
    }
    if (!options_.linkPath.empty()) {
        // Re-point atomically: a client opening the link never finds it missing.
        const std::string tmp = options_.linkPath + ".new" + std::to_string(::getpid());
        ::unlink(tmp.c_str());
        if (::symlink(name, tmp.c_str()) != 0 || ::rename(tmp.c_str(), options_.linkPath.c_str()) != 0) {
            if (error)
                *error = errorText(("link " + options_.linkPath).c_str());
            ::unlink(tmp.c_str());
            ::close(m);
            ::close(s);
            ::close(w);
            return false;
        }
    }
    master_ = m;
    slave_ = s; // held open so the master keeps working while no client has the port open
    wakeFd_ = w;
    slavePath_ = name;
    return true;
}

bool PtyServer::start(std::string* error) {
    std::lock_guard lk(mutex_);
    if (running_.load())
        return true;
    if (thread_.joinable())
        thread_.join(); // a thread that ended on a hang-up
    if (!openPtyLocked(error))
        return false;
    {
        std::lock_guard wl(wire_->mutex);
        wire_->fd = master_;
        wire_->wakeFd = wakeFd_;
        wire_->faults = instrument_->config().faults;
        wire_->rng.seed(wire_->faults.seed);
        wire_->messages = 0;
        wire_->hangUp = false;
    }
    std::weak_ptr<Wire> weak = wire_;
    instrument_->setOutput([weak](std::string_view m) {
        if (auto w = weak.lock())
            w->write(m);
    });
    instrument_->setWake([weak] {
        if (auto w = weak.lock())
            w->wake();
    });
    instrument_->setHangUp([weak] {
        if (auto w = weak.lock()) {
            w->hangUp = true;
            w->wake();
        }
    });
    instrument_->resetInput();
    running_ = true;
    thread_ = std::thread(&PtyServer::serve, this, master_, wakeFd_);
    return true;
}

void PtyServer::serve(int master, int wakeFd) {
    char buffer[4096];
    while (running_.load() && !wire_->hangUp.load()) {
        pollfd fds[2] = {{master, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int timeout = instrument_->pollTimeoutMs(Instrument::Clock::now());
        const int r = ::poll(fds, 2, timeout);
        if (r < 0 && errno != EINTR)
            break;
        if (r > 0 && (fds[1].revents & POLLIN)) {
            std::uint64_t v;
            [[maybe_unused]] auto n = ::read(wakeFd, &v, sizeof v);
        }
        if (r > 0 && (fds[0].revents & POLLIN)) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0)
                instrument_->receiveBytes(buffer, static_cast<std::size_t>(n));
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                break;
        } else if (r > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) {
            break; // cannot happen while we hold the slave; never spin on it
        }
        instrument_->tick(Instrument::Clock::now());
    }
    if (running_.load()) {
        // Ended on its own (the instrument hung up): pull the plug from this side.
        running_ = false;
        closeDescriptors();
    }
}

void PtyServer::stopThread() {
    std::thread t;
    {
        std::lock_guard lk(mutex_);
        running_ = false;
        t = std::move(thread_);
    }
    wire_->wake();
    if (t.joinable()) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else
            t.join();
    }
}

void PtyServer::closeDescriptors() {
    {
        std::lock_guard wl(wire_->mutex);
        wire_->fd = -1;
        wire_->wakeFd = -1;
    }
    std::lock_guard lk(mutex_);
    for (int* fd : {&master_, &slave_, &wakeFd_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void PtyServer::unplug() {
    stopThread();
    closeDescriptors();
    // The port node is gone, and so is the link to it: a dangling link could lead a client to
    // a pseudo-terminal that another program opened under the same number.
    std::lock_guard lk(mutex_);
    if (!options_.linkPath.empty()) {
        char target[256] = {};
        const ssize_t n = ::readlink(options_.linkPath.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == slavePath_)
            ::unlink(options_.linkPath.c_str());
    }
}

bool PtyServer::replug(std::string* error) {
    unplug();
    instrument_->powerCycle();
    return start(error);
}

void PtyServer::stop() {
    unplug();
}

bool PtyServer::isPlugged() const {
    std::lock_guard lk(mutex_);
    return master_ >= 0;
}

std::string PtyServer::slavePath() const {
    std::lock_guard lk(mutex_);
    return slavePath_;
}

std::string PtyServer::portPath() const {
    if (!options_.linkPath.empty())
        return options_.linkPath;
    return slavePath();
}

} // namespace scope::sim
