/*
 * Opens an instrument's serial device and runs one reader thread per open, passing read chunks to
 * on-data and reporting open and close through on-state. Each open makes a fresh Port; the reader
 * holds its own shared_ptr copies of Shared and Port, so it can outlive the transport. Teardown
 * can start from close() or from a failed read on the reader (failPort); whichever first exchanges
 * Port::live to false under the mutex closes the device and reports false, and the other returns
 * quietly. Writes, settings and callbacks are all taken under Shared::mutex, while callbacks are
 * always invoked with it released.
 */
#include "links/SerialTransport.h"

#include "links/UsbPorts.h"
#include "platform/SerialPort.h"
#include "support/Tr.h"

#include <chrono>
#include <utility>

namespace scope {

// One open of the device. A reader that was let go (close on its own thread) keeps its Port and
// ends on the next check.
struct SerialTransport::Port {
    SerialPort serial;
    bool live = false; // guarded by Shared::mutex; cleared by close() or the reader's failure path
    // Read by the reader without the mutex after every read; close() and failPort clear it.
    std::atomic<bool> running{true};

    void wake() { serial.wake(); }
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

// NotASerialPort becomes NotATerminal; Other and any value not listed fall through to Other.
SerialTransport::OpenFailure failureOf(SerialPort::OpenFailure failure) {
    switch (failure) {
    case SerialPort::OpenFailure::None:
        return SerialTransport::OpenFailure::None;
    case SerialPort::OpenFailure::NotFound:
        return SerialTransport::OpenFailure::NotFound;
    case SerialPort::OpenFailure::Busy:
        return SerialTransport::OpenFailure::Busy;
    case SerialPort::OpenFailure::NoPermission:
        return SerialTransport::OpenFailure::NoPermission;
    case SerialPort::OpenFailure::NotASerialPort:
        return SerialTransport::OpenFailure::NotATerminal;
    case SerialPort::OpenFailure::Other:
        break;
    }
    return SerialTransport::OpenFailure::Other;
}

} // namespace

// Other and any value outside the enum get the generic "cannot open" text.
std::string describeOpenFailure(SerialTransport::OpenFailure failure) {
    switch (failure) {
    case SerialTransport::OpenFailure::None:
        return SCOPE_TR("SerialTransport", "没有错误");
    case SerialTransport::OpenFailure::NoPortName:
        return SCOPE_TR("SerialTransport", "没有端口名");
    case SerialTransport::OpenFailure::NotFound:
        return SCOPE_TR("SerialTransport", "没有这个端口");
    case SerialTransport::OpenFailure::Busy:
        return SCOPE_TR("SerialTransport", "端口被占用（另一个程序正在使用）");
    case SerialTransport::OpenFailure::NoPermission:
        return SCOPE_TR("SerialTransport", "没有打开端口的权限");
    case SerialTransport::OpenFailure::NotATerminal:
        return SCOPE_TR("SerialTransport", "不是串口");
    case SerialTransport::OpenFailure::Other:
        break;
    }
    return SCOPE_TR("SerialTransport", "无法打开端口");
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
        // Already open: returns true without resolving the key, even when it names another device.
        if (shared_->open.load())
            return true;
        // A joinable reader while not open can only be one that ended through failPort, since
        // close() moves the reader out.
        stale = shared_->reader.joinable();
    }
    if (stale)
        close(); // the reader of an earlier open ended on a failure; collect it first

    // An id that no longer resolves falls back to portName_; when both are empty the open fails
    // with NoPortName.
    std::string path = portNameFor(key.id);
    if (path.empty())
        path = portName_;
    // Records why and where the open failed; returns false so each failure site can return it
    // directly.
    auto fail = [&](OpenFailure why) {
        std::lock_guard lk(shared_->mutex);
        shared_->lastFailure = why;
        shared_->lastPath = path;
        return false;
    };
    if (path.empty())
        return fail(OpenFailure::NoPortName);

    auto port = std::make_shared<Port>();
    // The device is opened without the mutex held, so another caller may finish an open meanwhile;
    // that case is settled below.
    if (const auto failure = port->serial.open(path); failure != SerialPort::OpenFailure::None)
        return fail(failureOf(failure));
    // Set before the reader starts: readerMain exits at once if it finds live false.
    port->live = true;

    StateCallback onState;
    {
        std::lock_guard lk(shared_->mutex);
        if (shared_->open.load()) {
            // Opened by another caller meanwhile: keep that one.
            port->live = false;
            port->serial.close();
            return true;
        }
        shared_->lastFailure = OpenFailure::None;
        shared_->lastPath = path;
        shared_->port = port;
        shared_->open = true;
        shared_->reader = std::thread(&SerialTransport::readerMain, shared_, port);
        // Copied under the lock and called after it, so the callback may call back into the link,
        // which takes the mutex.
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
        // Cleared first so that write() refuses from here on.
        shared_->open = false;
        port = std::move(shared_->port);
        reader = std::move(shared_->reader);
    }
    if (port) {
        port->running = false;
        // Makes a read blocked in poll return, so the reader sees running false and exits.
        port->wake();
    }
    if (reader.joinable()) {
        // The reader may be closing its own link (from a callback); it ends by itself then.
        if (reader.get_id() == std::this_thread::get_id())
            reader.detach();
        else
            reader.join();
    }
    // Nothing was open (e.g. a second close): no state is reported.
    if (!port)
        return;
    bool live;
    StateCallback onState;
    {
        std::lock_guard lk(shared_->mutex);
        // Only one of close() and failPort sees live true, so on-state(false) is reported once.
        live = std::exchange(port->live, false);
        onState = shared_->onState;
    }
    if (!live)
        return; // the reader's failure path already closed it and reported
    port->serial.close();
    if (onState)
        onState(false);
}

void SerialTransport::failPort(Shared& shared, const std::shared_ptr<Port>& port) {
    port->running = false;
    bool live;
    StateCallback onState;
    {
        // Taken under the mutex: a write in progress finishes (at most 1 s) before the port goes.
        std::lock_guard lk(shared.mutex);
        // Cleared only when this Port is still current, so a reader of an older open never drops a
        // newer one.
        if (shared.port == port) {
            shared.open = false;
            shared.port.reset();
        }
        live = std::exchange(port->live, false);
        onState = shared.onState;
    }
    if (!live)
        return;
    port->serial.close();
    if (onState)
        onState(false);
}

void SerialTransport::readerMain(std::shared_ptr<Shared> shared, std::shared_ptr<Port> port) {
    {
        std::lock_guard lk(shared->mutex);
        // close() or a lost race in open() got there first: the reader exits without reading.
        if (!port->live)
            return;
    }
    char buffer[ReadChunk];
    while (port->running.load()) {
        int timeout;
        {
            std::lock_guard lk(shared->mutex);
            // Re-read each round, so a new time-out applies after setReadTimeout wakes the read.
            timeout = shared->readTimeoutMs;
        }
        std::size_t got = 0;
        const auto r = port->serial.read(buffer, sizeof buffer, got, timeout);
        // Data read after close() began is dropped, not delivered.
        if (!port->running.load())
            return;
        if (r == SerialPort::Read::Data) {
            DataCallback onData;
            {
                std::lock_guard lk(shared->mutex);
                onData = shared->onData;
            }
            // Called without the mutex, so on-data may call write(), which locks the same
            // non-recursive mutex.
            if (onData)
                onData(buffer, got);
            continue;
        }
        if (r != SerialPort::Read::Failed)
            continue; // time-out or a wake-up: check running, re-read the time-out
        // The thread stays joinable; the next open() or close() joins it.
        failPort(*shared, port);
        return;
    }
}

bool SerialTransport::write(std::string_view bytes) {
    if (bytes.empty())
        return false;
    // The whole write holds the mutex: two writers never interleave bytes.
    std::lock_guard lk(shared_->mutex);
    if (!shared_->open.load() || !shared_->port || !shared_->port->live)
        return false;
    // Holds the mutex for up to WriteTimeoutMs, so failPort and the setters wait behind a slow
    // write.
    return shared_->port->serial.write(bytes, WriteTimeoutMs);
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
        // Clamped to one minute: 90000 becomes 60000, which also keeps the cast to int in range.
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
    // The reader copies the callback before calling it, so one delivery may still reach the
    // previous callback.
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
