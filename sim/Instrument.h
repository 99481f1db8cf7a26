#pragma once

// The simulated oscilloscope, independent of how its bytes travel. A server (pseudo-terminal,
// UDP, ...) hands it what arrived, either as a byte stream (receiveBytes) or one message at a
// time (receiveMessage), and transmits what it emits through the output callback: one call per
// message, so a stream server writes the bytes and a datagram server sends one datagram each.
// The server also drives the frame clock: it sleeps until nextFrameDue() and then calls tick().
//
// Extensions (the bootloader, LAN announcements, ...) see every received message first and may
// claim it; they act on the instrument through its public operations.

#include "protocol/MessageCodec.h"
#include "sim/Waveform.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace scope::sim {

struct ChannelConfig {
    int type = 0;           // "ChType"; 6 = not shown
    int vaccAt1000mV = 195; // "VAcc" at 1000 mV/div; scales with the range (full 4096 codes = 8 div)
    int zero = 2048;        // "Zero": the code of 0 V
    int rangeIndex = 6;     // RangeTable index at power-up
    WaveConfig wave;
};

// Misbehaviour on demand. The stream-level ones (garbage, split writes) are applied by the
// server that writes the byte stream.
struct FaultConfig {
    bool silent = false;           // never answers and never streams
    bool badFirstMessage = false;  // the first identity query is answered by a report first
    int garbageEvery = 0;          // stray bytes before every Nth message (0 = never)
    int badBase64Every = 0;        // every Nth data message is not valid base64 (0 = never)
    bool splitWrites = false;      // every message is written in several pieces
    int disconnectAfterFrames = 0; // hang up after this many frames (0 = never)
    int dropChannelReplies = 0;    // the first N channel-type queries go unanswered
    std::uint32_t seed = 1;
};

struct InstrumentConfig {
    int board = 1;                                                       // "A"
    int uniqueId = 20240001;                                             // "I"
    int version = 1020300;                                               // "B": 1.2.3
    std::string name = "模拟示波器";                                     // "N"
    std::vector<ChannelConfig> channels = std::vector<ChannelConfig>(2); // "CHAMOUNT" = size
    int sampleInterval = 1000;                                           // 10 ns units: 10 us per point
    double framesPerSecond = 20.0;
    int pointsPerMessage = 100; // points of each shown channel in one "D" message
    bool runAtStart = false;    // stream before the client sends RunState 0
    FaultConfig faults;
};

// Settings the client changed, as the device holds them (for tests and status lines).
struct InstrumentSettings {
    int runState = 1; // 0 runs, 1 stopped
    int sampleInterval = 0;
    int recordLength = 600;
    TriggerMode triggerMode = TriggerMode::Auto;
    TriggerEdge triggerEdge = TriggerEdge::Rising;
    int triggerSource = 0;
    int triggerLevelMv = 0;
    int triggerPosition = 300;
    std::vector<int> rangeIndex;                // per shown channel
    std::vector<int> coupling;                  // per shown channel: 1 DC, 0 AC
    std::vector<std::optional<int>> upperLimit; // per shown channel, device units
    std::vector<std::optional<int>> lowerLimit;
    int frames = 0;     // frames sent
    int heartbeats = 0; // heartbeats received
};

class Instrument;

class InstrumentExtension {
public:
    virtual ~InstrumentExtension() = default;
    // Called for every received object before the instrument looks at it, with no lock held.
    // Return true to claim the message.
    virtual bool handle(Instrument& instrument, const Json& message, std::string_view text) = 0;
};

class Instrument {
public:
    using Clock = std::chrono::steady_clock;
    using Output = std::function<void(std::string_view message)>;
    struct Received {
        std::string text;
        Clock::time_point at;
    };

    static constexpr int MaxCode = 4095;

    explicit Instrument(InstrumentConfig config = {});
    Instrument(const Instrument&) = delete;
    Instrument& operator=(const Instrument&) = delete;

    // Wiring by the server.
    void setOutput(Output output);
    void setHangUp(std::function<void()> hangUp); // asked to drop the link
    void setWake(std::function<void()> wake);     // the frame schedule changed from outside
    void addExtension(std::shared_ptr<InstrumentExtension> extension);

    // Input: a byte stream (framed here) or one whole message.
    void receiveBytes(const char* data, std::size_t length);
    void receiveMessage(std::string_view text);
    // A new link: forget partial input (the schedule and settings stay).
    void resetInput();
    // Power off and on again (an unplugged USB instrument loses power): settings, run state
    // and one-shot faults return to the configuration.
    void powerCycle();

    // Frame clock: nothing while stopped, silent or hung up.
    std::optional<Clock::time_point> nextFrameDue() const;
    // poll() time-out until the next frame (-1 when none is due), at least 0.
    int pollTimeoutMs(Clock::time_point now) const;
    void tick(Clock::time_point now);

    // Emits one message as it is (extensions use it for their replies).
    void emit(std::string_view message);
    std::string identityMessage() const;
    std::string announceMessage() const;

    // Operations for extensions and tests.
    void setBoard(int board);
    void setVersion(int version);
    void setRunState(int runState); // reported to the client
    void setSilent(bool silent);
    void setWave(int deviceChannel, const WaveConfig& wave);
    InstrumentConfig config() const;
    InstrumentSettings settings() const;
    int shownChannelCount() const;

    std::vector<Received> received() const;
    void clearReceived();
    // Waits until the predicate holds for the received list; false on time-out.
    bool waitReceived(const std::function<bool(const std::vector<Received>&)>& predicate,
                      std::chrono::milliseconds timeout) const;

private:
    void handleReceived(std::string_view text);
    void handleLocked(const Json& message, std::vector<std::string>& out);
    void handleQueryLocked(const Json& message, std::vector<std::string>& out);
    void handleSetLocked(const Json& message, std::vector<std::string>& out);
    void reportRangeLocked(int shown, std::vector<std::string>& out, bool withCalibration) const;
    void powerUpLocked();
    std::string identityLocked() const;
    std::string announceLocked() const;
    std::string runStateLocked() const;
    int deviceChannelOf(int shown) const; // -1 when there is no such shown channel
    int vaccOf(int shown) const;
    bool streamingLocked() const;
    bool buildFrameLocked(Clock::time_point now, std::vector<std::string>& out);
    void corruptLocked(std::string& message);
    void send(std::vector<std::string>& out);
    void wake();

    mutable std::mutex mutex_;
    mutable std::condition_variable receivedCv_;
    InstrumentConfig config_;
    InstrumentSettings settings_;
    std::vector<int> shown_; // device channel of each shown channel
    bool hungUp_ = false;
    bool badFirstPending_ = false;
    int dataMessages_ = 0;
    std::optional<Clock::time_point> nextDue_;
    Clock::time_point epoch_;
    std::mt19937 rng_;
    std::vector<Received> received_;
    FrameBuffer input_; // the receiving thread only

    std::mutex hooksMutex_;
    Output output_;
    std::function<void()> hangUp_;
    std::function<void()> wake_;
    std::vector<std::shared_ptr<InstrumentExtension>> extensions_;
};

} // namespace scope::sim
