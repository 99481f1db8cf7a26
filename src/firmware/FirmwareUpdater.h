#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace scope {

class DeviceSession;

// "scope_fw.log" in the temporary folder; empty when there is none.
std::string defaultFirmwareLogPath();

// Writes a firmware image into an instrument through its bootloader, over the instrument's
// existing DeviceSession: switch to the bootloader (board 6), erase, write 60-byte blocks that
// are acknowledged one by one, finish, wait for the restart and compare the version read back.
// One worker thread per run; every step is reported through the progress callback (on the worker,
// or on the caller's thread for the reports made by start).
//
// Bootloader messages: {"M":246} erase -> {"M0":246}; {"C":base64,"CK":byte sum,"M":245,"P":index}
// write -> {"C":0,"M0":245,"P":index}; {"M":244} finish (no reply). The owner feeds the replies in
// through pushMessage (the session's rawMessage callback).
class FirmwareUpdater {
public:
    enum class State : int {
        Preparing = 0,
        EnteringBootloader = 1,
        Erasing = 2,
        Writing = 3,
        Finishing = 4,
        WaitingRestart = 5,
        Done = 6,
        Failed = 7,
        Cancelled = 8,
    };
    using ProgressCallback = std::function<void(State, int percent, const std::string& text)>;

    // The limits of each step; the defaults are the ones the instrument needs.
    struct Timing {
        std::chrono::milliseconds connectLimit{20000};
        std::chrono::milliseconds connectPoll{100};
        std::chrono::milliseconds bootloaderLimit{40000};
        std::chrono::milliseconds bootloaderPoll{300};
        std::chrono::milliseconds eraseWait{20000};
        std::chrono::milliseconds ackWait{6000};
        std::chrono::milliseconds restartLimit{120000};
        std::chrono::milliseconds restartPoll{500};
    };
    struct Options {
        std::string logPath = defaultFirmwareLogPath(); // empty: no log
        Timing timing;
    };

    static constexpr std::size_t BlockSize = 60;
    static constexpr std::size_t MaxImageSize = 1048576;
    static constexpr std::size_t InboxLimit = 64;
    static constexpr int MaxSends = 10;
    static constexpr int BatchBlocks = 200;
    static constexpr int BootloaderBoard = 6;

    explicit FirmwareUpdater(std::shared_ptr<DeviceSession> session);
    FirmwareUpdater(std::shared_ptr<DeviceSession> session, Options options);
    ~FirmwareUpdater();
    FirmwareUpdater(const FirmwareUpdater&) = delete;
    FirmwareUpdater& operator=(const FirmwareUpdater&) = delete;

    void setProgressCallback(ProgressCallback callback);
    // False without a report while a run is in progress; false after a Failed report for an
    // empty image or one above 1 MiB (nothing is sent then).
    bool start(std::vector<std::uint8_t> image, int targetVersion);
    void cancel();

    bool isRunning() const { return running_.load(); }
    State state() const;
    int progress() const;
    std::string message() const;
    // True once the instrument came back reporting the target version (the "升级成功" ending;
    // the message itself is in the user's language).
    bool confirmed() const { return confirmed_.load(); }

    // One received bootloader reply; empty texts are ignored, the oldest is dropped beyond 64.
    void pushMessage(std::string text);
    // True once the run has ended (the worker is joined then); false when it still runs after ms.
    bool waitFinished(int ms);

private:
    struct Batch {
        int first = 0;
        int count = 0;
        long long sendUs = 0;
        long long waitUs = 0;
        int retries = 0;
    };
    using Clock = std::chrono::steady_clock;
    using Test = std::function<bool(const std::string& text)>;

    void run(std::vector<std::uint8_t> image, int targetVersion);
    void report(State state, int percent, const std::string& text);
    void finish(State state, int percent, const std::string& text);
    bool waitFor(const Test& test, std::chrono::milliseconds limit);
    bool sleepFor(std::chrono::milliseconds duration); // false when cancelled
    bool cancelled() const { return cancel_.load(); }
    void logLine(const std::string& line) const;
    void logBatch(const Batch& batch, int lastIndex) const;
    void logTotal(int blocks, long long sendUs, long long waitUs, Clock::time_point started) const;

    const std::shared_ptr<DeviceSession> session_;
    const Options options_;
    std::mutex startMutex_;
    std::thread worker_;
    std::atomic<bool> running_{false};
    std::atomic<bool> cancel_{false};
    std::atomic<bool> confirmed_{false};

    mutable std::mutex stateMutex_;
    std::condition_variable finishedCv_;
    State state_ = State::Preparing;
    int percent_ = 0;
    std::string text_;
    ProgressCallback callback_;

    std::mutex inboxMutex_;
    std::condition_variable inboxCv_;
    std::deque<std::string> inbox_;
};

} // namespace scope
