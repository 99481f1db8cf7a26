#pragma once

#include "model/ChannelModel.h"
#include "protocol/DeviceKey.h"
#include "protocol/MessageCodec.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace scope {

class TransportLink;

enum class SessionState : int { New = 0, Handshaking = 1, Ready = 3, Disconnected = 4 };

// One-shot signal with a timed wait.
class StopLatch {
public:
    void set();
    bool waitFor(int ms);
    bool isSet() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool isSet_ = false;
};

// Outgoing messages of one session, shared by the session, its writer and its closer thread.
struct SendQueue {
    static constexpr std::size_t Capacity = 64;
    std::mutex mutex;
    std::condition_variable cv;
    bool stopped = false;
    std::deque<std::string> messages;
    int inFlight = 0;
    // The link the writer sends on; replaced only while no write is in flight.
    std::shared_ptr<TransportLink> link;
};

struct LinkStatistics {
    int frames = 0;
    int badFrames = 0;
    int lastDataLength = 0;
    int lastPoints = 0;
    long long rxBytes = 0; // wide: a long session passes 2^31 bytes
    int txMessages = 0;
};

// The client's conversation with one instrument over one TransportLink: handshake with retries,
// paced writer thread with heartbeats, receive framing and dispatch, settings mirror, waveform
// intake and an orderly close that never blocks the caller. Always held by shared_ptr.
class DeviceSession : public std::enable_shared_from_this<DeviceSession> {
public:
    using SessionCallback = std::function<void(DeviceSession&)>;
    using RawCallback = std::function<void(const std::string&)>;

    static constexpr auto HandshakeAttemptTime = std::chrono::milliseconds(2000);
    static constexpr int HandshakeAttempts = 4;
    static constexpr auto HeartbeatInterval = std::chrono::milliseconds(2000);
    static constexpr auto PacingInterval = std::chrono::milliseconds(20);

    static std::shared_ptr<DeviceSession> create(DeviceKey key, std::shared_ptr<TransportLink> link);
    ~DeviceSession();
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;

    // Hooks, installed by the creator of the session.
    void setOpenLink(std::function<bool()> hook);
    void setCloseLink(std::function<void()> hook);
    void setSetReadTimeout(std::function<void(unsigned long)> hook);
    void setStateChanged(SessionCallback cb);
    void setDataChanged(SessionCallback cb);
    void setRawMessage(RawCallback cb);

    void start();
    bool send(std::string text);
    void requestAutoConfigure();
    void onBytes(const char* data, std::size_t length);
    void onLinkState(bool up);
    void close();
    bool waitClosed(int ms);
    bool reconnect();
    void applyReadTimeout(unsigned long ms);
    void rebindRelay();
    // Moves the session onto another link to the same device (a cloud session that found the
    // direct path): later messages and heartbeats go out on `link`, reconnect opens it, close
    // runs `closeHook`. Waits for a write in flight on the old link; the old link may go on
    // delivering received bytes, which the session takes in order with the new link's. State,
    // settings and counters are untouched. False once the session is closing.
    bool replaceLink(std::shared_ptr<TransportLink> link, std::function<bool()> openHook,
                     std::function<void()> closeHook);

    // Settings commands.
    bool timebaseStep(bool up);
    bool rangeStep(int channel, bool up);

    // Accessors (each under the session mutex).
    const DeviceKey& key() const { return key_; }
    std::shared_ptr<TransportLink> link() const;
    SessionState state() const;
    bool isReady() const;
    int board() const;
    int uniqueId() const;
    int version() const;
    int channelCount() const;
    bool checkOnline() const;
    std::string name() const;
    std::string lastMessage() const;
    bool isRelay() const;
    bool isCloseRequested() const;

    int shownChannelCount() const;
    int rangeIndexOf(int channel) const;
    std::string channelName(int i) const;
    double sampleIntervalUs() const;
    double divisionTimeUs() const;
    std::vector<ChannelModel> channelsSnapshot() const;
    int deviceRunState() const;
    std::vector<int> channelTypes() const;
    LinkStatistics statistics() const;
    int anomalyCount() const;
    // True once every shown channel (at least one) has its "VAcc" calibration, and has had its
    // range reported, since the channel list was last built. Tools wait for these.
    bool calibrationKnown() const;
    bool rangesKnown() const;

private:
    DeviceSession(DeviceKey key, std::shared_ptr<TransportLink> link);

    static void writerMain(DeviceSession* self, std::shared_ptr<SendQueue> queue,
                           std::shared_ptr<StopLatch> writerDone);
    void handshakeMain();
    bool enqueueHandshakeQuery();
    void handleMessage(std::string_view text);
    void handleReport(const Json& message, std::string_view text);
    void handleWaveform(std::string_view data);
    void endOfFrame();
    void applyWaveform(std::size_t textLength, std::size_t sampleCount); // samples in unpackScratch_
    void autoConfigure();
    bool rebuildChannelsLocked();
    void queryChannelDetails();
    void updateScaleLocked(int i);
    void notifyState();
    void notifyData();

    const DeviceKey key_;

    mutable std::mutex mutex_;
    std::shared_ptr<TransportLink> link_; // under mutex_; the writer's copy is queue_->link
    std::function<bool()> openLink_;
    std::function<void()> closeLink_;
    std::function<void(unsigned long)> setReadTimeout_;
    SessionState state_ = SessionState::New;
    bool autoConfigure_ = false;
    std::string name_;
    DeviceIdentity identity_{};
    int pointsPerFrame_ = 600;
    int deviceRunState_ = 0;
    std::string lastMessage_;
    // Received bytes are taken under receiveMutex_: after a link move the old and the new link
    // may both deliver, from their own threads.
    std::mutex receiveMutex_;
    FrameBuffer receiveBuffer_; // under receiveMutex_ (reconnect resets it)
    std::thread handshakeWorker_;
    std::condition_variable handshakeCv_; // wakes the handshake worker early
    std::shared_ptr<SendQueue> queue_;
    std::shared_ptr<StopLatch> writerDoneLatch_;
    std::thread writer_;
    std::atomic<bool> closing_{false};
    std::atomic<bool> ready_{false};
    bool closeRequested_ = false;
    std::shared_ptr<StopLatch> closedLatch_;
    std::shared_ptr<StopLatch> openDoneLatch_;
    std::vector<ChannelModel> channels_;
    SessionCallback stateChanged_;
    SessionCallback dataChanged_;
    RawCallback rawMessage_;

    // Settings mirror.
    std::vector<int> channelTypes_;
    int shownChannelCount_ = 0;
    std::vector<int> rangeIndex_;
    std::vector<int> vacc_;
    std::vector<char> rangeReported_;
    std::vector<int> zero_;
    bool channelQueriesSent_ = false;
    bool autoConfigured_ = false;
    double sampleIntervalUs_ = 0;

    // Counters. Received bytes are counted outside the mutex: small link reads come often.
    LinkStatistics stats_{}; // its rxBytes unused: rxBytes_ holds the count
    std::atomic<long long> rxBytes_{0};
    int anomalies_ = 0;

    std::vector<std::int16_t> unpackScratch_; // reading thread only
};

} // namespace scope
