// The pseudo-terminal server as a client sees it: a tty that answers, can be unplugged and
// plugged in again behind a stable link.

#include "sim/PtyServer.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using namespace scope::sim;
using namespace std::chrono_literals;

namespace {

class Port {
public:
    // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal.
    // cfmakeraw turns off echo, line buffering and character translation, so bytes pass unchanged
    // and a reply with no newline can be read at once. If open fails, fd_ stays negative and ok()
    // reports it.
    explicit Port(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        if (fd_ >= 0) {
            termios t{};
            tcgetattr(fd_, &t);
            cfmakeraw(&t);
            tcsetattr(fd_, TCSANOW, &t);
        }
    }
    ~Port() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // Returns true only when the whole string went out in one write, so a partial write counts as
    // a failure.
    bool send(std::string_view s) {
        return ::write(fd_, s.data(), s.size()) == static_cast<ssize_t>(s.size());
    }
    // Reads until `until` appears or the time is up. hungUp reports a closed other side.
    std::string readUntil(std::string_view until, std::chrono::milliseconds limit, bool* hungUp = nullptr) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + limit;
        // The marker is searched for in everything gathered so far, so it is still found when it
        // arrives split across two reads.
        while (got.find(until) == std::string::npos) {
            // The time left is worked out again on every round, so all the polls together stay
            // within limit. For example, with a 2 s limit and 1.5 s already spent, poll waits at
            // most 500 ms.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd p{fd_, POLLIN, 0};
            // A timeout or a poll error ends the read without setting hungUp. A hung-up
            // pseudo-terminal wakes poll at once, and the read below then returns 0 or an error,
            // which is what marks the hangup.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buf[4096];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) {
                if (hungUp)
                    *hungUp = true;
                break;
            }
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

private:
    int fd_;
};

// The directory name includes the process id and the test's name, so separate runs and tests do
// not share a link. Only the directory is created, not the link.
std::filesystem::path tempLink(const char* name) {
    auto dir = std::filesystem::temp_directory_path() /
               ("scope-sim-test-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::create_directories(dir);
    return dir / "port";
}

} // namespace

TEST(SimPtyServer, AnswersStreamsAndSurvivesUnplugAndReplugBehindItsLink) {
    const auto link = tempLink("replug");
    InstrumentConfig cfg;
    cfg.framesPerSecond = 50;
    auto dev = std::make_shared<Instrument>(cfg);
    PtyServer server(dev, {link.string()});
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    const std::string first = server.slavePath();
    EXPECT_TRUE(first.starts_with("/dev/pts/"));
    // The stable link resolves to the current pseudo-terminal, and portPath reports the link
    // rather than the pseudo-terminal.
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), first);
    EXPECT_EQ(server.portPath(), link.string());

    {
        Port port(link.string());
        ASSERT_TRUE(port.ok());
        ASSERT_TRUE(port.send(R"({"M":5,"P":26})"));
        EXPECT_NE(port.readUntil(R"("P":26})", 2s).find(R"("I":20240001)"), std::string::npos);
        ASSERT_TRUE(port.send(R"({"C":0,"M":6,"P":10})"));
        EXPECT_NE(port.readUntil(R"({"D":""})", 2s).find(R"({"D":")"), std::string::npos);

        server.unplug();
        EXPECT_FALSE(server.isPlugged());
        bool hungUp = false;
        // The marker never appears, so the read can only end on a hangup or after 2 s.
        port.readUntil("never", 2s, &hungUp);
        EXPECT_TRUE(hungUp);
    }

    // Replugging creates a new pseudo-terminal and points the same link at it.
    ASSERT_TRUE(server.replug(&error)) << error;
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), server.slavePath());
    {
        Port port(link.string());
        ASSERT_TRUE(port.ok());
        // Plugged in again, the instrument has powered up: it does not stream until told to.
        EXPECT_EQ(dev->settings().runState, 1);
        ASSERT_TRUE(port.send(R"({"M":5,"P":4})"));
        // An exact match means no streamed data came before this reply.
        EXPECT_EQ(port.readUntil(R"("P":4})", 2s), R"({"C":1000,"M":4,"P":4})");
    }
    server.stop();
    // symlink_status looks at the link itself, so this also catches a dangling link that exists()
    // would miss.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    server.stop(); // idempotent
    std::filesystem::remove_all(link.parent_path());
}

TEST(SimPtyServer, HangsUpAfterTheConfiguredFrames) {
    InstrumentConfig cfg;
    cfg.framesPerSecond = 100;
    cfg.runAtStart = true;
    // The device is told to run from the start and to hang up after three frames, with no client
    // request needed.
    cfg.faults.disconnectAfterFrames = 3;
    auto dev = std::make_shared<Instrument>(cfg);
    PtyServer server(dev);
    ASSERT_TRUE(server.start());
    Port port(server.slavePath());
    ASSERT_TRUE(port.ok());
    bool hungUp = false;
    const std::string got = port.readUntil("never", 3s, &hungUp);
    EXPECT_TRUE(hungUp);
    EXPECT_EQ(dev->settings().frames, 3);
    std::size_t markers = 0;
    // Each search starts one past the last hit, so every occurrence of the marker is counted once.
    for (auto at = got.find(R"({"D":""})"); at != std::string::npos; at = got.find(R"({"D":""})", at + 1))
        ++markers;
    EXPECT_LE(markers, 3u); // the first may have gone out before the port was opened
    EXPECT_FALSE(server.isPlugged());
}
