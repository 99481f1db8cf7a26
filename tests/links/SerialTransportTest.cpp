/*
 * Tests SerialTransport on a pseudo-terminal pair, with the master end acting as the device. They
 * cover raw line settings, open failure reasons, bytes in both directions, exclusive opening,
 * hang-up, idle CPU use, the write time limit, closing or destroying the link from its own
 * callbacks, and resolving the port by instance id. Events records the data and up/down callbacks
 * under a mutex, so the test thread can wait on them with timeouts.
 */
#include "links/SerialTransport.h"

#include "PtyPair.h"
#include "links/UsbPorts.h"
#include "links/UsbProbe.h"

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <gtest/gtest.h>
#include <mutex>
#include <termios.h>
#include <thread>

using namespace scope;
using namespace std::chrono_literals;
using scope::test::PtyPair;
using scope::test::TempDir;

namespace {

// Collects what a link reports.
struct Events {
    // Guards data, ups and downs; the callbacks run on the link's reader thread while the test
    // reads from its own thread.
    std::mutex mutex;
    std::condition_variable cv;
    std::string data;
    int ups = 0;
    int downs = 0;

    void wire(SerialTransport& link) {
        link.setOnData([this](const char* d, std::size_t n) {
            std::lock_guard lk(mutex);
            data.append(d, n);
            cv.notify_all();
        });
        link.setOnState([this](bool up) {
            std::lock_guard lk(mutex);
            ++(up ? ups : downs);
            cv.notify_all();
        });
    }
    bool waitData(std::size_t n, std::chrono::milliseconds t) {
        std::unique_lock lk(mutex);
        return cv.wait_for(lk, t, [&] { return data.size() >= n; });
    }
    bool waitDowns(int n, std::chrono::milliseconds t) {
        std::unique_lock lk(mutex);
        return cv.wait_for(lk, t, [&] { return downs >= n; });
    }
    int downCount() {
        std::lock_guard lk(mutex);
        return downs;
    }
};

// CPU time of the whole process. A thread that busy-loops raises it during a sleep, while idle
// threads barely do.
double processCpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// An id that names no listed port, so open uses the path given to the constructor.
const DeviceKey NoKey{DeviceKind::Usb, "SERIAL\\not-listed"};

} // namespace

TEST(SerialTransport, OpensRawAt115200WithoutEchoAndReportsUp) {
    PtyPair pty;
    ASSERT_TRUE(pty.valid());
    SerialTransport link(pty.slavePath());
    Events ev;
    ev.wire(link);
    ASSERT_TRUE(link.open(NoKey));
    EXPECT_TRUE(link.isOpen());
    EXPECT_FALSE(link.isLan());
    EXPECT_EQ(link.lastPortPath(), pty.slavePath());
    EXPECT_EQ(ev.ups, 1);
    // Opening again succeeds without a second up report.
    EXPECT_TRUE(link.open(NoKey)) << "an open link stays open";
    EXPECT_EQ(ev.ups, 1);

    // The master of a pseudo-terminal reads the slave's line settings.
    termios tio{};
    ASSERT_EQ(::tcgetattr(pty.master(), &tio), 0);
    EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B115200));
    EXPECT_EQ(::cfgetispeed(&tio), static_cast<speed_t>(B115200));
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);

    link.close();
    EXPECT_FALSE(link.isOpen());
    EXPECT_EQ(ev.downCount(), 1);
    link.close();
    EXPECT_EQ(ev.downCount(), 1) << "a second close reports nothing";
}

TEST(SerialTransport, OpenFailuresSayWhy) {
    TempDir dir;
    const std::string regular = (dir.path() / "file").string();
    {
        std::FILE* f = std::fopen(regular.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    // An empty path, a missing path, and a regular file that is not a terminal each give their own
    // reason.
    struct Case {
        std::string path;
        SerialTransport::OpenFailure why;
    } cases[] = {
        {"", SerialTransport::OpenFailure::NoPortName},
        {(dir.path() / "missing").string(), SerialTransport::OpenFailure::NotFound},
        {regular, SerialTransport::OpenFailure::NotATerminal},
    };
    for (const Case& c : cases) {
        SerialTransport link(c.path);
        Events ev;
        ev.wire(link);
        EXPECT_FALSE(link.open(NoKey)) << c.path;
        EXPECT_FALSE(link.isOpen());
        EXPECT_EQ(link.lastOpenFailure(), c.why) << c.path;
        EXPECT_EQ(ev.ups + ev.downs, 0) << "a failed open reports no state";
    }
}

TEST(SerialTransport, CarriesBytesBothWaysInChunks) {
    PtyPair pty;
    ASSERT_TRUE(pty.valid());
    SerialTransport link(pty.slavePath());
    Events ev;
    ev.wire(link);
    ASSERT_TRUE(link.open(NoKey));

    std::string incoming;
    for (int i = 0; i < 20000; ++i)
        incoming += static_cast<char>(i * 7 % 256); // every byte value: the line must be raw
    std::thread device([&] { EXPECT_TRUE(pty.send(incoming)); });
    ASSERT_TRUE(ev.waitData(incoming.size(), 5s));
    device.join();
    {
        std::lock_guard lk(ev.mutex);
        EXPECT_EQ(ev.data, incoming);
    }

    // Carries CR LF and the bytes 0x03, 0x11 and 0x13, which canonical mode or XON/XOFF flow
    // control would act on.
    const std::string outgoing = "{\"M\":253}\r\n\x03\x11\x13 raw";
    ASSERT_TRUE(link.write(outgoing));
    EXPECT_EQ(pty.receive(outgoing.size(), 2s), outgoing);
    EXPECT_FALSE(link.write("")) << "an empty message is refused";
    link.close();
    EXPECT_FALSE(link.write("x")) << "a closed link refuses writes";
}

TEST(SerialTransport, SecondOpenOfAHeldPortFailsAsBusy) {
    PtyPair pty;
    ASSERT_TRUE(pty.valid());
    SerialTransport first(pty.slavePath());
    SerialTransport second(pty.slavePath());
    ASSERT_TRUE(first.open(NoKey));
    // A port already held by another link fails as Busy rather than being shared.
    EXPECT_FALSE(second.open(NoKey));
    EXPECT_EQ(second.lastOpenFailure(), SerialTransport::OpenFailure::Busy);
    first.close();
    EXPECT_TRUE(second.open(NoKey)) << "the port is free again once closed";
}

TEST(SerialTransport, UnplugReportsDownOnceAndTheReaderDoesNotSpin) {
    PtyPair pty;
    ASSERT_TRUE(pty.valid());
    SerialTransport link(pty.slavePath());
    Events ev;
    ev.wire(link);
    ASSERT_TRUE(link.open(NoKey));
    ASSERT_TRUE(pty.send("{\"D\":\"\"}"));
    ASSERT_TRUE(ev.waitData(8, 2s));

    // Closing the master hangs up the line. The link must report down once, close itself, and
    // refuse writes.
    pty.closeMaster();
    ASSERT_TRUE(ev.waitDowns(1, 2s));
    EXPECT_FALSE(link.isOpen());
    EXPECT_FALSE(link.write("{\"M\":253}"));

    // Less than 0.3 s of CPU over a one-second sleep shows the reader is not looping on the dead
    // descriptor.
    const double before = processCpuSeconds();
    std::this_thread::sleep_for(1s);
    const double used = processCpuSeconds() - before;
    EXPECT_LT(used, 0.3) << "something spins after the hang-up";
    EXPECT_EQ(ev.downCount(), 1);
    link.close();
    EXPECT_EQ(ev.downCount(), 1) << "close after the failure reports nothing more";
}

TEST(SerialTransport, IdlePortDeliversNothingAndCostsNoCpu) {
    PtyPair pty;
    ASSERT_TRUE(pty.valid());
    SerialTransport link(pty.slavePath());
    Events ev;
    ev.wire(link);
    // A timeout of 0 is ignored and the default is kept, while 5 ms is accepted even on an open
    // link. An idle port must still cost little CPU at that short timeout.
    link.setReadTimeout(0);
    EXPECT_EQ(link.readTimeoutMs(), SerialTransport::DefaultReadTimeoutMs) << "0 is ignored";
    ASSERT_TRUE(link.open(NoKey));
    link.setReadTimeout(5);
    EXPECT_EQ(link.readTimeoutMs(), 5);
    const double before = processCpuSeconds();
    std::this_thread::sleep_for(500ms);
    EXPECT_LT(processCpuSeconds() - before, 0.3);
    std::lock_guard lk(ev.mutex);
    EXPECT_TRUE(ev.data.empty());
    EXPECT_EQ(ev.downs, 0);
}

TEST(SerialTransport, WriteGivesUpAfterItsTimeLimit) {
    PtyPair pty;
    ASSERT_TRUE(pty.valid());
    SerialTransport link(pty.slavePath());
    ASSERT_TRUE(link.open(NoKey));
    // Nobody reads the master: the line fills and the write cannot finish.
    const std::string big(1 << 20, 'x');
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(link.write(big));
    const auto took = std::chrono::steady_clock::now() - t0;
    // The write gives up after at least 900 ms and before 3 s, and the port stays open.
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 3s);
    EXPECT_TRUE(link.isOpen()) << "a slow write does not close the port";
}

TEST(SerialTransport, CloseFromItsOwnCallbackDoesNotWaitForItself) {
    PtyPair pty;
    ASSERT_TRUE(pty.valid());
    SerialTransport link(pty.slavePath());
    std::atomic<int> downs{0};
    std::mutex m;
    std::condition_variable cv;
    bool closed = false;
    link.setOnState([&](bool up) {
        if (!up)
            ++downs;
    });
    // Calling close() from the data callback runs on the reader thread, so the close must not wait
    // for that thread to end; down is still reported exactly once.
    link.setOnData([&](const char*, std::size_t) {
        link.close();
        std::lock_guard lk(m);
        closed = true;
        cv.notify_all();
    });
    ASSERT_TRUE(link.open(NoKey));
    ASSERT_TRUE(pty.send("x"));
    std::unique_lock lk(m);
    ASSERT_TRUE(cv.wait_for(lk, 2s, [&] { return closed; }));
    EXPECT_FALSE(link.isOpen());
    EXPECT_EQ(downs.load(), 1);
}

TEST(SerialTransport, LinkDestroyedOnItsReaderThreadEndsCleanly) {
    PtyPair pty;
    ASSERT_TRUE(pty.valid());
    auto link = std::make_shared<SerialTransport>(pty.slavePath());
    std::mutex m;
    std::condition_variable cv;
    bool gone = false;
    // After link.reset() below, holder is the only owner, so releasing it inside the callback
    // destroys the link on its own reader thread.
    std::shared_ptr<SerialTransport> holder = link;
    link->setOnData([&](const char*, std::size_t) {
        // The last owner lets go on the reader thread, as a session dropped by its last reference does.
        std::lock_guard lk(m);
        holder.reset();
        gone = true;
        cv.notify_all();
    });
    ASSERT_TRUE(link->open(NoKey));
    std::weak_ptr<SerialTransport> weak = link;
    link.reset();
    ASSERT_TRUE(pty.send("x"));
    {
        std::unique_lock lk(m);
        ASSERT_TRUE(cv.wait_for(lk, 2s, [&] { return gone; }));
    }
    EXPECT_TRUE(weak.expired());
    // The port was closed by the destructor: it can be opened again at once.
    SerialTransport again(pty.slavePath());
    EXPECT_TRUE(again.open(NoKey));
}

// The port is found again by its instance id at every open; a symlink stands for the stable name.
TEST(SerialTransport, OpenResolvesThePortByInstanceIdEachTime) {
    TempDir dir;
    const std::string stable = (dir.path() / "ttyScope").string();
    PtyPair first;
    ASSERT_TRUE(first.valid());
    // The symlink gives a stable name; once registered as an extra port, its instance id is
    // ExtraPortInstancePrefix followed by the path.
    std::filesystem::create_symlink(first.slavePath(), stable);
    setExtraSerialPorts({stable});
    const DeviceKey key{DeviceKind::Usb, std::string(ExtraPortInstancePrefix) + stable};
    EXPECT_EQ(portNameFor(key.id), stable);

    // This constructor path would fail to open, so a successful open proves the key was resolved.
    SerialTransport link("/dev/null-not-a-port"); // the fallback would fail
    Events ev;
    ev.wire(link);
    ASSERT_TRUE(link.open(key));
    EXPECT_EQ(link.lastPortPath(), stable);
    first.closeMaster();
    ASSERT_TRUE(ev.waitDowns(1, 2s));

    PtyPair second;
    ASSERT_TRUE(second.valid());
    // The stable name is pointed at a new pseudo-terminal; reopening with the same key must reach
    // it.
    std::filesystem::remove(stable);
    std::filesystem::create_symlink(second.slavePath(), stable);
    ASSERT_TRUE(link.open(key));
    ASSERT_TRUE(link.write("ping"));
    EXPECT_EQ(second.receive(4, 2s), "ping");
    link.close();
    // Clearing the extra ports unregisters the name, so the key resolves to nothing.
    setExtraSerialPorts({});
    EXPECT_EQ(portNameFor(key.id), "");
}
