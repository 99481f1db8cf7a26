// Flashing cost per block. BM_FlashBlocksThroughUpdater writes images through FirmwareUpdater
// over a pseudo-terminal to the simulated bootloader (a DeviceSession on a SerialTransport, as
// with a USB instrument) and times the write step only. BM_PtyPingPongFloor is the floor in the
// same run: two plain processes exchanging the same block message and a short acknowledgement
// over a pseudo-terminal, one round trip per block. Both report blocks per second; the time per
// block of the first should stay within 3x that of the second.

#include "firmware/BootloaderReplies.h"
#include "firmware/FirmwareUpdater.h"
#include "links/UsbPorts.h"
#include "links/UsbProbe.h"
#include "protocol/DeviceSession.h"
#include "sim/Bootloader.h"
#include "sim/Instrument.h"
#include "sim/PtyServer.h"
#include "sim/SimFirmwareImage.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using scope::FirmwareUpdater;
using Clock = std::chrono::steady_clock;

// Each iteration writes an image of exactly this many blocks, and the counters below multiply
// iterations by it.
constexpr int BlocksPerRun = 200;

// Timestamps of the write step, from the progress reports.
struct WritePhase {
    std::mutex mutex;
    std::condition_variable cv;
    // A default time_point means the state was not reported. writing is stamped at the Writing
    // report with percent 0, finishing at the Finishing report.
    Clock::time_point writing{};
    Clock::time_point finishing{};
    bool ended = false;

    // Must run before each start; otherwise a finishing stamp from the previous run would pass the
    // check after waitFinished.
    void reset() {
        std::lock_guard lock(mutex);
        writing = finishing = {};
        ended = false;
    }
    // Runs from the updater's progress callback, so every field is set under the mutex. Later
    // Writing reports with other percents leave writing unchanged. Done or any later state sets
    // ended.
    void on(FirmwareUpdater::State state, int percent) {
        std::lock_guard lock(mutex);
        if (state == FirmwareUpdater::State::Writing && percent == 0)
            writing = Clock::now();
        else if (state == FirmwareUpdater::State::Finishing)
            finishing = Clock::now();
        else if (state >= FirmwareUpdater::State::Done)
            ended = true;
        cv.notify_all();
    }
};

void BM_FlashBlocksThroughUpdater(benchmark::State& state) {
    scope::sim::InstrumentConfig config;
    config.board = scope::sim::Bootloader::Board; // stays in the bootloader between runs
    config.framesPerSecond = 0;
    auto instrument = std::make_shared<scope::sim::Instrument>(config);
    scope::sim::BootloaderConfig boot;
    boot.stuck = true;
    instrument->addExtension(std::make_shared<scope::sim::Bootloader>(boot));
    scope::sim::PtyServer pty(instrument);
    std::string error;
    if (!pty.start(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    // The slave path also yields the instance id for the device key through extraPortEntry.
    const auto path = pty.slavePath();
    std::mutex stateMutex;
    std::condition_variable stateCv;
    // The state callback only notifies stateCv, so the wait below rechecks isReady on each state
    // change.
    auto session = scope::createUsbSession(scope::DeviceKey::usb(scope::extraPortEntry(path).instanceId),
                                           path, [&](int, long long) { stateCv.notify_all(); });
    session->start();
    {
        std::unique_lock lock(stateMutex);
        // Gives the session 10 s to become ready. On timeout the benchmark is skipped before any
        // updater exists.
        if (!stateCv.wait_for(lock, 10s, [&] { return session->isReady(); })) {
            state.SkipWithError("the simulated instrument did not answer");
            return;
        }
    }
    FirmwareUpdater::Options options;
    options.logPath.clear();
    options.timing.restartLimit = 1ms; // the bootloader is stuck on purpose: end right after writing
    auto updater = std::make_shared<FirmwareUpdater>(session, options);
    WritePhase phase;
    updater->setProgressCallback(
        [&](FirmwareUpdater::State s, int percent, const std::string&) { phase.on(s, percent); });
    // The session holds only a weak reference, so its raw-message callback never keeps the updater
    // alive. Messages arriving after the updater is gone are dropped.
    std::weak_ptr<FirmwareUpdater> weak = updater;
    session->setRawMessage([weak](const std::string& text) {
        if (auto u = weak.lock())
            u->pushMessage(text);
    });
    session->applyReadTimeout(5);
    // With BlockSize bytes per block, the image is BlocksPerRun * BlockSize bytes long. The same
    // 1030000 is passed to start.
    const auto image = scope::sim::makeSimFirmwareImage(1030000, BlocksPerRun * FirmwareUpdater::BlockSize);

    for (auto _ : state) {
        phase.reset();
        if (!updater->start(image, 1030000)) {
            state.SkipWithError("the updater refused to start");
            break;
        }
        updater->waitFinished(60000);
        std::lock_guard lock(phase.mutex);
        // Read under the lock, since progress reports may still arrive from another thread.
        if (phase.finishing == Clock::time_point{}) {
            state.SkipWithError(("the write step did not complete: " + updater->message()).c_str());
            break;
        }
        // Only the span from 0 % of writing to Finishing is reported, because UseManualTime is set
        // below.
        state.SetIterationTime(std::chrono::duration<double>(phase.finishing - phase.writing).count());
    }
    // kIsRate divides by the summed manual time. For example, 10 iterations of 200 blocks over 4 s
    // gives 500 blocks/s, and kInvert turns that into 0.002 s per block.
    state.counters["blocks_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * BlocksPerRun, benchmark::Counter::kIsRate);
    state.counters["s_per_block"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * BlocksPerRun,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The callback is cleared before the updater is released, and the session is closed before the
    // pty stops.
    session->setRawMessage({});
    updater.reset();
    session->close();
    session->waitClosed(1000);
    pty.stop();
}
BENCHMARK(BM_FlashBlocksThroughUpdater)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Reads until a '}' ends the message (the block and the acknowledgement are flat JSON objects).
bool readMessage(int fd, char* buffer, std::size_t capacity) {
    // Appends reads until one ends on '}'. It returns false on end of file, a read error, or a
    // full buffer with no '}'.
    std::size_t used = 0;
    while (used < capacity) {
        const ssize_t n = ::read(fd, buffer + used, capacity - used);
        if (n <= 0)
            return false;
        used += static_cast<std::size_t>(n);
        if (buffer[used - 1] == '}')
            return true;
    }
    return false;
}

void BM_PtyPingPongFloor(benchmark::State& state) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Raw mode on both ends turns off line buffering, echo and newline translation. Each write
    // then arrives unchanged.
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    ::tcgetattr(master, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(master, TCSANOW, &raw);

    std::vector<std::uint8_t> block(60);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>(i * 7);
    // A 60-byte block with a fixed byte pattern, framed by the same message builder the bootloader
    // path uses.
    const std::string message = scope::bootloader::blockWriteMessage(block.data(), block.size(), 123);
    static constexpr char Ack[] = R"({"C":0,"M0":245,"P":123})";

    // The child answers each message with the fixed acknowledgement until a read or write fails.
    // It ends with _exit so that no parent-side destructors or exit handlers run.
    const pid_t child = ::fork();
    if (child == 0) {
        // The device side: only read and write from here on.
        ::close(master);
        char buffer[512];
        while (readMessage(slave, buffer, sizeof buffer))
            if (::write(slave, Ack, sizeof Ack - 1) != static_cast<ssize_t>(sizeof Ack - 1))
                break;
        ::_exit(0);
    }
    ::close(slave);
    // Each iteration is one round trip: the whole message out, one acknowledgement back.
    char buffer[512];
    for (auto _ : state) {
        if (::write(master, message.data(), message.size()) != static_cast<ssize_t>(message.size()) ||
            !readMessage(master, buffer, sizeof buffer)) {
            state.SkipWithError("the ping-pong partner stopped");
            break;
        }
    }
    // One block per iteration, so these counters match those of the updater benchmark.
    state.counters["blocks_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["s_per_block"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    ::close(master);
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
}
// Real time, because most of each iteration is spent waiting on the child rather than on this
// thread's CPU.
BENCHMARK(BM_PtyPingPongFloor)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
