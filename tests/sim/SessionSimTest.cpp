// DeviceSession over a real serial link (SerialTransport on a pseudo-terminal) against the
// simulated instrument, observed from both ends: what the device received and when, and what
// the session made of the device's answers.

#include "links/SerialTransport.h"
#include "links/UsbProbe.h"
#include "model/ChannelModel.h"
#include "protocol/DeviceSession.h"
#include "sim/PtyServer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <time.h>
#include <unistd.h>

using namespace scope;
using namespace scope::sim;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::string Heartbeat = R"({"M":253})";

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

InstrumentConfig twoChannelDevice() {
    InstrumentConfig cfg;
    cfg.channels.resize(2);
    cfg.channels[0].wave = {WaveShape::Square, 1000.0, 0.5, 2000, 0};
    cfg.channels[1].wave = {WaveShape::Sine, 500.0, 0.5, 1000, 500};
    cfg.channels[1].rangeIndex = 5; // 500 mV/div
    cfg.framesPerSecond = 20;
    return cfg;
}

// One instrument on a pseudo-terminal and one session on it, with the session's callbacks
// recorded.
class Rig {
public:
    explicit Rig(InstrumentConfig cfg, std::string link = {})
        : dev(std::make_shared<Instrument>(std::move(cfg))), server(dev, PtyOptions{std::move(link)}) {
        std::string error;
        started = server.start(&error);
        EXPECT_TRUE(started) << error;
        static std::atomic<int> counter{0};
        const DeviceKey key{DeviceKind::Usb, "USB\\VID_0483&PID_5740\\SIM" + std::to_string(::getpid()) +
                                                 "-" + std::to_string(++counter)};
        session = createUsbSession(key, server.portPath(), nullptr);
        session->setStateChanged([this](DeviceSession& s) {
            const SessionState st = s.state();
            std::lock_guard lk(mutex);
            states.emplace_back(st, Clock::now());
            cv.notify_all();
        });
        session->setDataChanged([this](DeviceSession&) {
            std::lock_guard lk(mutex);
            ++dataCalls;
            cv.notify_all();
        });
    }
    ~Rig() {
        session->close();
        session->waitClosed(500);
        session.reset();
        server.stop();
    }

    void connect(bool autoConfigure = true) {
        if (autoConfigure)
            session->requestAutoConfigure();
        session->start();
    }
    bool waitState(SessionState st, std::chrono::milliseconds limit) {
        std::unique_lock lk(mutex);
        return cv.wait_for(lk, limit, [&] { return !states.empty() && states.back().first == st; });
    }
    std::vector<std::pair<SessionState, Clock::time_point>> stateLog() {
        std::lock_guard lk(mutex);
        return states;
    }
    int stateCalls(SessionState st) {
        std::lock_guard lk(mutex);
        return static_cast<int>(
            std::count_if(states.begin(), states.end(), [&](auto& s) { return s.first == st; }));
    }
    bool waitStateCalls(SessionState st, int n, std::chrono::milliseconds limit) {
        std::unique_lock lk(mutex);
        return cv.wait_for(lk, limit, [&] {
            return std::count_if(states.begin(), states.end(), [&](auto& s) { return s.first == st; }) >= n;
        });
    }
    // Waits until pred holds, checked at every session callback.
    bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
        std::unique_lock lk(mutex);
        return cv.wait_for(lk, limit, pred);
    }
    bool waitFrames(int n, std::chrono::milliseconds limit) {
        std::unique_lock lk(mutex);
        return cv.wait_for(lk, limit, [&] { return session->statistics().frames >= n; });
    }
    // Waits until the device has received a message for which pred holds.
    bool waitDeviceGot(const std::string& text, std::chrono::milliseconds limit) {
        return dev->waitReceived(
            [&](const auto& got) {
                return std::any_of(got.begin(), got.end(), [&](auto& r) { return r.text == text; });
            },
            limit);
    }
    std::vector<std::string> deviceTexts() {
        std::vector<std::string> out;
        for (const auto& r : dev->received())
            out.push_back(r.text);
        return out;
    }
    // Peak-to-peak and maximum in millivolts of a channel's committed frame.
    std::pair<int, int> peakToPeakAndMax(int channel) {
        const auto channels = session->channelsSnapshot();
        if (static_cast<std::size_t>(channel) >= channels.size() ||
            channels[static_cast<std::size_t>(channel)].samples.empty())
            return {-1, -1};
        const auto& ch = channels[static_cast<std::size_t>(channel)];
        const auto [lo, hi] = std::minmax_element(ch.samples.begin(), ch.samples.end());
        // Screen units grow downward: the smallest value is the highest voltage.
        const int top = screenToMillivolts(*lo, ch.millivoltsPerDiv);
        const int bottom = screenToMillivolts(*hi, ch.millivoltsPerDiv);
        return {top - bottom, top};
    }

    std::shared_ptr<Instrument> dev;
    PtyServer server;
    std::shared_ptr<DeviceSession> session;
    bool started = false;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<SessionState, Clock::time_point>> states;
    int dataCalls = 0;
};

double processCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

} // namespace

TEST(SessionSim, HandshakeConfigurationDiscoveryAndFramesWithTheRightMillivolts) {
    InstrumentConfig cfg = twoChannelDevice();
    ChannelConfig hidden;
    hidden.type = 6; // device channel 1 is not shown
    cfg.channels.insert(cfg.channels.begin() + 1, hidden);
    cfg.uniqueId = 777;
    cfg.name = "台架示波器";
    Rig rig(cfg);
    ASSERT_TRUE(rig.started);
    rig.connect();
    ASSERT_TRUE(rig.waitState(SessionState::Ready, 3s));
    EXPECT_EQ(rig.session->uniqueId(), 777);
    EXPECT_EQ(rig.session->channelCount(), 3);
    EXPECT_EQ(rig.session->name(), "台架示波器");

    // The device hears the handshake, the auto-configuration and, once every channel type is
    // known, the detail queries of the two shown channels, in this order.
    const std::vector<std::string> expected = {
        R"({"M":5,"P":26})",
        Heartbeat,
        R"({"M":5,"P":27,"S":0})",
        R"({"M":5,"P":27,"S":1})",
        R"({"M":5,"P":27,"S":2})",
        R"({"C":1,"M":6,"P":15,"S":0})",
        R"({"C":1,"M":6,"P":15,"S":1})",
        R"({"C":1,"M":6,"P":15,"S":2})",
        R"({"C":0,"M":6,"P":23,"S":0})",
        R"({"C":600,"M":6,"P":31})",
        R"({"C":300,"M":6,"P":25})",
        R"({"C":0,"M":6,"P":10})",
        R"({"M":5,"P":36,"S":0})",
        R"({"M":5,"P":5,"S":0})",
        R"({"M":5,"P":36,"S":1})",
        R"({"M":5,"P":5,"S":1})",
        R"({"M":5,"P":4})",
    };
    ASSERT_TRUE(rig.waitDeviceGot(expected.back(), 3s));
    auto got = rig.deviceTexts();
    // Later periodic heartbeats may interleave; the first one follows the identity query.
    std::vector<std::string> firstPart;
    for (std::size_t i = 0; i < got.size(); ++i)
        if (i < 2 || got[i] != Heartbeat)
            firstPart.push_back(got[i]);
    firstPart.resize(std::min(firstPart.size(), expected.size()));
    EXPECT_EQ(firstPart, expected);

    ASSERT_TRUE(rig.waitFrames(3, 3s));
    ASSERT_TRUE(rig.waitUntil([&] { return rig.session->sampleIntervalUs() > 0; }, 2s));
    EXPECT_EQ(rig.session->shownChannelCount(), 2);
    EXPECT_EQ(rig.session->channelName(0), "CH1");
    EXPECT_EQ(rig.session->channelName(1), "CH2");
    EXPECT_DOUBLE_EQ(rig.session->sampleIntervalUs(), 10.0);
    EXPECT_EQ(rig.session->rangeIndexOf(1), 5);
    auto [pp1, max1] = rig.peakToPeakAndMax(0);
    EXPECT_NEAR(pp1, 2000, 40); // a 2000 mV square at 1000 mV/div (20 mV per screen unit)
    EXPECT_NEAR(max1, 1000, 20);
    auto [pp2, max2] = rig.peakToPeakAndMax(1);
    EXPECT_NEAR(pp2, 1000, 20); // 1000 mV sine on 500 mV offset at 500 mV/div
    EXPECT_NEAR(max2, 1000, 20);

    // Frames come at the configured rate.
    const int before = rig.session->statistics().frames;
    const auto t0 = Clock::now();
    ASSERT_TRUE(rig.waitFrames(before + 20, 3s));
    EXPECT_NEAR(msBetween(t0, Clock::now()), 1000.0, 150.0);
    EXPECT_EQ(rig.session->statistics().badFrames, 0);

    // Steps are reported back; after a range change the millivolts still come out right.
    EXPECT_TRUE(rig.session->timebaseStep(true));
    EXPECT_TRUE(rig.session->rangeStep(0, true));
    ASSERT_TRUE(rig.waitUntil([&] { return rig.session->rangeIndexOf(0) != 6; }, 2s));
    const int settled = rig.session->statistics().frames;
    ASSERT_TRUE(rig.waitFrames(settled + 2, 2s));
    EXPECT_DOUBLE_EQ(rig.session->sampleIntervalUs(), 20.0);
    EXPECT_EQ(rig.session->rangeIndexOf(0), 7);
    auto [pp3, max3] = rig.peakToPeakAndMax(0);
    EXPECT_NEAR(pp3, 2000, 80); // 40 mV per screen unit now
    EXPECT_NEAR(max3, 1000, 40);
}

TEST(SessionSim, HeartbeatsEveryTwoSecondsAsTheDeviceSeesThem) {
    Rig rig(twoChannelDevice());
    ASSERT_TRUE(rig.started);
    rig.connect(false); // nothing else to send: only heartbeats follow the handshake
    ASSERT_TRUE(rig.waitState(SessionState::Ready, 3s));
    auto heartbeats = [](const std::vector<Instrument::Received>& got) {
        std::vector<Clock::time_point> at;
        for (const auto& r : got)
            if (r.text == Heartbeat)
                at.push_back(r.at);
        return at;
    };
    ASSERT_TRUE(rig.dev->waitReceived([&](const auto& got) { return heartbeats(got).size() >= 3; }, 6s));
    const auto at = heartbeats(rig.dev->received());
    // The first goes out with the handshake, then one every 2 s.
    EXPECT_NEAR(msBetween(at[0], at[1]), 2000.0, 150.0);
    EXPECT_NEAR(msBetween(at[1], at[2]), 2000.0, 150.0);
}

// The real serial link behind a gate: while the gate is shut the session's writer blocks in
// write(), as on a stalled port, so a backlog forms however the machine schedules the sender.
// Each write's time is taken where it leaves the session, before the port and the device.
class GatedLink : public TransportLink {
public:
    explicit GatedLink(std::shared_ptr<SerialTransport> port) : port_(std::move(port)) {}

    bool write(std::string_view bytes) override {
        {
            std::unique_lock lk(mutex_);
            ++waiting_;
            cv_.notify_all();
            cv_.wait(lk, [&] { return open_; });
            --waiting_;
            left_.emplace_back(std::string(bytes), Clock::now());
        }
        return port_->write(bytes);
    }
    bool isOpen() const override { return port_->isOpen(); }

    void shut() {
        std::lock_guard lk(mutex_);
        open_ = false;
    }
    void openGate() {
        {
            std::lock_guard lk(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }
    bool waitForBlockedWriter(std::chrono::milliseconds limit) {
        std::unique_lock lk(mutex_);
        return cv_.wait_for(lk, limit, [&] { return waiting_ > 0; });
    }
    std::vector<std::pair<std::string, Clock::time_point>> left() const {
        std::lock_guard lk(mutex_);
        return left_;
    }

private:
    const std::shared_ptr<SerialTransport> port_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = true;
    int waiting_ = 0;
    std::vector<std::pair<std::string, Clock::time_point>> left_;
};

TEST(SessionSim, QueuedMessagesReachTheDeviceAtMostOnePer20ms) {
    auto dev = std::make_shared<Instrument>(twoChannelDevice());
    PtyServer server(dev);
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    const DeviceKey key{DeviceKind::Usb, "USB\\VID_0483&PID_5740\\GATED" + std::to_string(::getpid())};
    auto port = std::make_shared<SerialTransport>(server.portPath());
    auto gate = std::make_shared<GatedLink>(port);
    auto session = DeviceSession::create(key, gate);
    std::weak_ptr<DeviceSession> weak = session;
    session->setOpenLink([port, key] { return port->open(key); });
    session->setCloseLink([port] { port->close(); });
    port->setOnData([weak](const char* data, std::size_t n) {
        if (auto s = weak.lock())
            s->onBytes(data, n);
    });
    std::mutex mutex;
    std::condition_variable changed;
    session->setStateChanged([&](DeviceSession&) {
        std::lock_guard lk(mutex);
        changed.notify_all();
    });
    session->start();
    {
        std::unique_lock lk(mutex);
        ASSERT_TRUE(changed.wait_for(lk, 3s, [&] { return session->isReady(); }));
    }

    // The backlog: the writer stalls on the first message while the rest queue up behind it.
    constexpr int N = 25;
    gate->shut();
    for (int i = 0; i < N; ++i)
        ASSERT_TRUE(session->send(makeSet(ParamCode::TriggerPosition, i)));
    ASSERT_TRUE(gate->waitForBlockedWriter(3s));
    gate->openGate();
    const std::string last = makeSet(ParamCode::TriggerPosition, N - 1);
    ASSERT_TRUE(dev->waitReceived(
        [&](const auto& got) {
            return std::any_of(got.begin(), got.end(), [&](auto& r) { return r.text == last; });
        },
        3s));

    std::vector<Clock::time_point> at;
    for (const auto& [text, when] : gate->left())
        if (text.find(R"("P":25)") != std::string::npos)
            at.push_back(when);
    ASSERT_EQ(at.size(), static_cast<std::size_t>(N));
    // The writer waits 20 ms after each message while more are queued; a loaded machine only
    // makes the gaps longer.
    for (std::size_t i = 1; i < at.size(); ++i)
        EXPECT_GE(msBetween(at[i - 1], at[i]), 19.5) << i;
    // The device got all of them, in order.
    std::vector<std::string> got;
    for (const auto& r : dev->received())
        if (r.text.find(R"("P":25)") != std::string::npos)
            got.push_back(r.text);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(N));
    for (int i = 0; i < N; ++i)
        EXPECT_EQ(got[static_cast<std::size_t>(i)], makeSet(ParamCode::TriggerPosition, i));
    session->close();
    EXPECT_TRUE(session->waitClosed(1000));
    session.reset();
    server.stop();
}

TEST(SessionSim, CloseStopsTheDeviceEvenWith64MessagesWaiting) {
    Rig rig(twoChannelDevice());
    ASSERT_TRUE(rig.started);
    rig.connect();
    ASSERT_TRUE(rig.waitDeviceGot(R"({"M":5,"P":4})", 3s)); // the configuration is out
    ASSERT_TRUE(rig.waitFrames(2, 3s));
    int queued = 0;
    while (rig.session->send(makeSet(ParamCode::TriggerPosition, 100)))
        ++queued;
    EXPECT_GE(queued, 63); // the writer may already have taken one out
    const auto closedAt = Clock::now();
    rig.session->close();
    EXPECT_TRUE(rig.session->waitClosed(1000));
    const std::string stop = R"({"C":1,"M":6,"P":10})";
    ASSERT_TRUE(rig.waitDeviceGot(stop, 1s));
    const auto got = rig.dev->received();
    const auto it = std::find_if(got.begin(), got.end(), [&](auto& r) { return r.text == stop; });
    EXPECT_LT(msBetween(closedAt, it->at), 250.0);
    EXPECT_EQ(rig.dev->settings().runState, 1); // the instrument stopped streaming
    // The port was closed and the session reports it once.
    EXPECT_TRUE(rig.waitState(SessionState::Disconnected, 1s));
    EXPECT_EQ(rig.stateCalls(SessionState::Disconnected), 1);
    EXPECT_FALSE(rig.session->reconnect()); // closed sessions stay closed
}

TEST(SessionSim, ADeviceThatNeverAnswersIsAskedFourTimesAndGivenUpAfter8s) {
    InstrumentConfig cfg = twoChannelDevice();
    cfg.faults.silent = true;
    Rig rig(cfg);
    ASSERT_TRUE(rig.started);
    const auto t0 = Clock::now();
    rig.connect();
    ASSERT_TRUE(rig.waitState(SessionState::Disconnected, 10s));
    const auto log = rig.stateLog();
    ASSERT_EQ(log.size(), 1u); // exactly one state callback
    const double gaveUp = msBetween(t0, log.back().second);
    EXPECT_NEAR(gaveUp, 8000.0, 300.0);
    const auto got = rig.dev->received();
    ASSERT_EQ(got.size(), 4u);
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].text, R"({"M":5,"P":26})");
        EXPECT_NEAR(msBetween(t0, got[i].at), 2000.0 * static_cast<double>(i), 300.0) << "query " << i;
    }
}

TEST(SessionSim, UnplugMidStreamDisconnectsOnceWithoutSpinningAndReconnectsWhenBack) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("scope-sim-unplug-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        Rig rig(twoChannelDevice(), (dir / "ttySIM").string());
        ASSERT_TRUE(rig.started);
        rig.connect();
        ASSERT_TRUE(rig.waitFrames(3, 3s));
        EXPECT_FALSE(rig.session->reconnect()); // ready: nothing to do

        rig.server.unplug();
        ASSERT_TRUE(rig.waitState(SessionState::Disconnected, 2s));
        const double cpu0 = processCpuMs();
        // Nothing may run while the port is gone. A spinning reader burns a whole core (about
        // 1000 ms here); the bound leaves room for sanitizer builds and a loaded machine.
        std::this_thread::sleep_for(1s);
        EXPECT_LT(processCpuMs() - cpu0, 300.0);
        EXPECT_EQ(rig.stateCalls(SessionState::Disconnected), 1);

        // The port is still missing: a reconnect tries, fails to open and reports once more.
        ASSERT_TRUE(rig.session->reconnect());
        ASSERT_TRUE(rig.waitStateCalls(SessionState::Disconnected, 2, 2s));

        // Plugged in again (a new pseudo-terminal behind the same path): the session comes back,
        // configures the instrument again and frames flow.
        ASSERT_TRUE(rig.server.replug());
        rig.dev->clearReceived();
        const int framesBefore = rig.session->statistics().frames;
        ASSERT_TRUE(rig.session->reconnect());
        ASSERT_TRUE(rig.waitState(SessionState::Ready, 3s));
        ASSERT_TRUE(rig.waitFrames(framesBefore + 3, 3s));
        EXPECT_TRUE(rig.waitDeviceGot(R"({"C":0,"M":6,"P":10})", 1s));
        EXPECT_NEAR(rig.peakToPeakAndMax(0).first, 2000, 40);
    }
    std::filesystem::remove_all(dir);
}

TEST(SessionSim, ADeviceThatHangsUpAfterNFramesEndsTheSession) {
    InstrumentConfig cfg = twoChannelDevice();
    cfg.faults.disconnectAfterFrames = 5;
    Rig rig(cfg);
    ASSERT_TRUE(rig.started);
    rig.connect();
    ASSERT_TRUE(rig.waitState(SessionState::Ready, 3s));
    ASSERT_TRUE(rig.waitState(SessionState::Disconnected, 3s));
    EXPECT_EQ(rig.stateCalls(SessionState::Disconnected), 1);
    // Bytes still on their way when the line drops are lost with it, as with a pulled cable.
    EXPECT_GE(rig.session->statistics().frames, 4);
    EXPECT_LE(rig.session->statistics().frames, 5);
    EXPECT_EQ(rig.dev->settings().frames, 5);
}

TEST(SessionSim, AChattyFirstMessageFailsTheHandshakeAtOnce) {
    InstrumentConfig cfg = twoChannelDevice();
    cfg.faults.badFirstMessage = true;
    Rig rig(cfg);
    ASSERT_TRUE(rig.started);
    const auto t0 = Clock::now();
    rig.connect();
    ASSERT_TRUE(rig.waitState(SessionState::Disconnected, 3s));
    EXPECT_LT(msBetween(t0, Clock::now()), 1000.0); // not the 8 s of a silent device
    // The identity that follows the stray report is too late; it only updates the mirror.
    for (const auto& [state, at] : rig.stateLog())
        EXPECT_EQ(state, SessionState::Disconnected);
    ASSERT_TRUE(rig.waitDeviceGot(R"({"M":5,"P":26})", 1s));
    EXPECT_EQ(rig.dev->received().size(), 1u);
    EXPECT_FALSE(rig.session->reconnect()); // the port is still open: the owner closes first
}

// What the owner does about such a failure: reopen closes the port and opens it again, and the
// second handshake meets the identity first.
TEST(SessionSim, ReopenAfterAStrayFirstMessageClosesThePortAndConnects) {
    InstrumentConfig cfg = twoChannelDevice();
    cfg.faults.badFirstMessage = true;
    Rig rig(cfg);
    ASSERT_TRUE(rig.started);
    EXPECT_FALSE(rig.session->reopen()) << "nothing to reopen before the start";
    rig.connect();
    ASSERT_TRUE(rig.waitState(SessionState::Disconnected, 3s));
    ASSERT_TRUE(rig.session->link()->isOpen());
    ASSERT_FALSE(rig.session->reconnect());
    ASSERT_TRUE(rig.waitDeviceGot(R"({"M":5,"P":26})", 1s));
    rig.dev->clearReceived();

    ASSERT_TRUE(rig.session->reopen());
    ASSERT_TRUE(rig.waitState(SessionState::Ready, 3s));
    EXPECT_TRUE(rig.waitDeviceGot(R"({"M":5,"P":26})", 1s)) << "a new identity query";
    ASSERT_TRUE(rig.waitFrames(3, 3s));
    EXPECT_FALSE(rig.session->reopen()) << "ready: nothing to do";
    rig.session->close();
    EXPECT_TRUE(rig.session->waitClosed(1000));
    EXPECT_FALSE(rig.session->reopen()) << "closed sessions stay closed";
}

// Stream faults: the session must still commit every frame, with the right millivolts, and count
// exactly the unusable data messages.
TEST(SessionSim, StreamFaultsAreSurvived) {
    struct Row {
        const char* what;
        FaultConfig faults;
    };
    FaultConfig garbage;
    garbage.garbageEvery = 2;
    FaultConfig split;
    split.splitWrites = true;
    FaultConfig badBase64;
    badBase64.badBase64Every = 5;
    FaultConfig all = garbage;
    all.splitWrites = true;
    all.badBase64Every = 7;
    all.seed = 99;
    const std::vector<Row> rows = {
        {"garbage between messages", garbage},
        {"split writes", split},
        {"bad base64", badBase64},
        {"all at once", all},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        InstrumentConfig cfg = twoChannelDevice();
        cfg.faults = row.faults;
        Rig rig(cfg);
        ASSERT_TRUE(rig.started);
        rig.connect();
        ASSERT_TRUE(rig.waitFrames(8, 4s));
        // Stop the instrument and let the last frame arrive before comparing both ends.
        ASSERT_TRUE(rig.session->send(makeSet(ParamCode::RunState, 1)));
        ASSERT_TRUE(rig.waitDeviceGot(R"({"C":1,"M":6,"P":10})", 2s));
        const int sent = rig.dev->settings().frames;
        ASSERT_TRUE(rig.waitFrames(sent, 2s));
        const auto stats = rig.session->statistics();
        EXPECT_EQ(stats.frames, sent);
        const int dataMessages = sent * 6; // 2 x 600 points, 100 points per channel per message
        const int expectedBad = row.faults.badBase64Every > 0 ? dataMessages / row.faults.badBase64Every : 0;
        EXPECT_EQ(stats.badFrames, expectedBad);
        // A dropped message leaves the previous frame's points in place, so the swing stays.
        EXPECT_NEAR(rig.peakToPeakAndMax(0).first, 2000, 40);
        EXPECT_NEAR(rig.peakToPeakAndMax(1).first, 1000, 20);
    }
}

// Single mode: one frame, then the instrument reports itself stopped; selecting single mode
// again re-arms it for one more.
TEST(SessionSim, ASingleCaptureEndsWithTheDeviceReportingStopped) {
    Rig rig(twoChannelDevice());
    ASSERT_TRUE(rig.started);
    rig.connect();
    ASSERT_TRUE(rig.waitFrames(2, 3s));
    EXPECT_EQ(rig.session->deviceRunState(), 0);
    for (int capture = 1; capture <= 2; ++capture) {
        SCOPED_TRACE(capture);
        const int before = rig.session->statistics().frames;
        ASSERT_TRUE(rig.session->send(makeSet(ParamCode::TriggerMode, 2)));
        ASSERT_TRUE(rig.waitUntil(
            [&] { return rig.session->deviceRunState() == 1 && rig.session->statistics().frames > before; },
            2s));
        const int frames = rig.session->statistics().frames;
        EXPECT_EQ(frames, rig.dev->settings().frames);
        // Nothing more arrives while stopped (three frame periods).
        EXPECT_FALSE(rig.waitFrames(frames + 1, 150ms));
        EXPECT_NEAR(rig.peakToPeakAndMax(0).first, 2000, 40);
    }
}
