// A DeviceSession over a real pseudo-terminal, wired by createUsbSession: handshake, unplug,
// reconnect once the port is back.

#include "PtyPair.h"
#include "links/SerialTransport.h"
#include "links/UsbPorts.h"
#include "links/UsbProbe.h"

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace scope;
using namespace std::chrono_literals;
using scope::test::PtyPair;
using scope::test::TempDir;

namespace {

// The instrument's side of the pseudo-terminal: answers the identity query, nothing else.
class IdentityDevice {
public:
    // The thread starts at once and reads the master side. Once the bytes received contain the
    // marker searched for below, it clears them and sends its identity.
    explicit IdentityDevice(std::string identity) : identity_(std::move(identity)) {
        thread_ = std::thread([this] { run(); });
    }
    ~IdentityDevice() { stop(); }
    const std::string& slavePath() const { return pty_.slavePath(); }
    bool valid() const { return pty_.valid(); }
    // Unplug: the master goes away.
    void stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        pty_.closeMaster();
    }

private:
    void run() {
        std::string seen;
        while (!stop_) {
            std::string got = pty_.receive(1, 50ms);
            seen += got;
            if (seen.find("\"P\":26}") != std::string::npos) {
                seen.clear();
                pty_.send(identity_);
            }
        }
    }
    PtyPair pty_;
    std::string identity_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Counts the notifications of a probe session and wakes a waiter on each.
struct NotifyLog {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<int, long long>> posts;

    // Records each message and value under the mutex and wakes every waiter.
    Notify callback() {
        return [this](int message, long long w) {
            std::lock_guard lk(mutex);
            posts.emplace_back(message, w);
            cv.notify_all();
        };
    }
    std::size_t count() {
        std::lock_guard lk(mutex);
        return posts.size();
    }
};

// Rechecks the state only when a notification arrives or the time runs out, so it relies on each
// state change posting one.
bool waitState(const std::shared_ptr<DeviceSession>& s, SessionState want, NotifyLog& log,
               std::chrono::milliseconds t) {
    std::unique_lock lk(log.mutex);
    return log.cv.wait_for(lk, t, [&] { return s->state() == want; });
}

// Process CPU time, used to detect a loop that spins after the unplug.
double processCpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

const char* IdentityJson =
    "{\"A\":3,\"B\":1020300,\"CHAMOUNT\":2,\"I\":4711,\"M\":4,\"N\":\"bench\",\"P\":26}";

bool listed(const std::string& id) {
    for (const auto& e : enumerateUsbPorts())
        if (e.instanceId == id)
            return true;
    return false;
}

} // namespace

TEST(UsbSession, CreateRefusesKeysThatAreNotUsb) {
    // Non-USB kinds and empty ids are refused; any other USB key gives a session that is not
    // started.
    EXPECT_EQ(createUsbSession({DeviceKind::Wifi, "1@127.0.0.1"}, "/dev/ttyACM0", nullptr), nullptr);
    EXPECT_EQ(createUsbSession({DeviceKind::Usb, ""}, "/dev/ttyACM0", nullptr), nullptr);
    auto s = createUsbSession({DeviceKind::Usb, "USB\\VID_0483&PID_5740\\X"}, "/dev/ttyACM0", nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->state(), SessionState::New) << "not started";
    EXPECT_NE(dynamic_cast<SerialTransport*>(s->link().get()), nullptr);
}

TEST(UsbSession, UnplugDisconnectsOnceAndPlugBackReconnects) {
    TempDir dir;
    // A stable symlink stands in for the device node. Its path stays the same across replugging
    // while the slave path behind it changes.
    const std::string stable = (dir.path() / "ttyScope0").string();
    auto device = std::make_unique<IdentityDevice>(IdentityJson);
    ASSERT_TRUE(device->valid());
    std::filesystem::create_symlink(device->slavePath(), stable);
    setExtraSerialPorts({stable});
    // The key is derived the way extra ports are keyed, so listed() can find it.
    const DeviceKey key = extraPortEntry(stable).key;

    NotifyLog log;
    auto session = createUsbSession(key, stable, log.callback());
    ASSERT_NE(session, nullptr);
    session->start();
    ASSERT_TRUE(waitState(session, SessionState::Ready, log, 3s));
    EXPECT_EQ(session->uniqueId(), 4711);
    EXPECT_EQ(session->name(), "bench");
    {
        std::lock_guard lk(log.mutex);
        ASSERT_FALSE(log.posts.empty());
        for (const auto& [message, w] : log.posts) {
            EXPECT_EQ(message, WorkerMessage::SessionState);
            EXPECT_EQ(w, -1) << "a session without a tab posts -1";
        }
    }

    // Unplug: the device node disappears and the master is closed.
    const std::size_t before = log.count();
    device->stop();
    std::filesystem::remove(stable);
    ASSERT_TRUE(waitState(session, SessionState::Disconnected, log, 2s));
    // After Disconnected, under 0.2 s of CPU in one second of sleep means no retry loop is
    // running.
    const double cpu0 = processCpuSeconds();
    std::this_thread::sleep_for(1s);
    EXPECT_LT(processCpuSeconds() - cpu0, 0.2) << "something spins after the unplug";
    EXPECT_EQ(log.count(), before + 1) << "exactly one state change for the unplug";
    EXPECT_FALSE(session->link()->isOpen());
    EXPECT_FALSE(listed(key.id));

    // Plug back under the same stable name.
    device = std::make_unique<IdentityDevice>(IdentityJson);
    ASSERT_TRUE(device->valid());
    std::filesystem::create_symlink(device->slavePath(), stable);
    EXPECT_TRUE(listed(key.id));
    // reconnect reopens the stable path, now pointing at the new slave, and the handshake runs to
    // Ready again.
    ASSERT_TRUE(session->reconnect());
    ASSERT_TRUE(waitState(session, SessionState::Ready, log, 3s));
    EXPECT_TRUE(session->link()->isOpen());

    session->close();
    EXPECT_TRUE(session->waitClosed(1000));
    EXPECT_FALSE(session->link()->isOpen());
    setExtraSerialPorts({});
}

TEST(UsbSession, PortThatCannotOpenEndsDisconnectedWithOneNotice) {
    TempDir dir;
    NotifyLog log;
    // The path does not exist, so opening fails with NotFound.
    auto session = createUsbSession({DeviceKind::Usb, "SERIAL\\missing"}, (dir.path() / "missing").string(),
                                    log.callback());
    ASSERT_NE(session, nullptr);
    session->start();
    ASSERT_TRUE(waitState(session, SessionState::Disconnected, log, 2s));
    // A single notification for the failed open.
    EXPECT_EQ(log.count(), 1u);
    const auto link = std::dynamic_pointer_cast<SerialTransport>(session->link());
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->lastOpenFailure(), SerialTransport::OpenFailure::NotFound);
    // Destroying the session joins its handshake worker: a late second notice would be in.
    session.reset();
    EXPECT_EQ(log.count(), 1u);
}
