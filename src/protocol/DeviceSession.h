#pragma once

#include "protocol/ChannelFrame.h"
#include "protocol/DeviceKey.h"
#include "protocol/MessageCodec.h"
#include "protocol/SettingsMirror.h"
#include "protocol/WaveformIntake.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace scope {

class TransportLink;
class StopLatch;
struct SendQueue;

enum class SessionState : int { New = 0, Handshaking = 1, Ready = 3, Disconnected = 4 };

struct LinkStatistics {
    int frames = 0;
    int badFrames = 0;
    int lastDataLength = 0;
    int lastPoints = 0;
    long long rxBytes = 0; // wide: a long session passes 2^31 bytes
    int txMessages = 0;
};

// The client's conversation with one instrument over one TransportLink: handshake with retries,
// paced writer thread with heartbeats, receive framing and dispatch to the settings mirror and
// the waveform intake, and an orderly close that never blocks the caller. Always held by
// shared_ptr.
class DeviceSession : public std::enable_shared_from_this<DeviceSession> {
public:
    using SessionCallback = std::function<void(DeviceSession&)>;
    using RawCallback = std::function<void(const std::string&)>;

    static constexpr auto HandshakeAttemptTime = std::chrono::milliseconds(2000);
    static constexpr int HandshakeAttempts = 4;
    static constexpr auto HeartbeatInterval = std::chrono::milliseconds(2000);
    static constexpr auto PacingInterval = std::chrono::milliseconds(20);

    // The session's waits; tests shorten them.
    struct Timing {
        std::chrono::milliseconds handshakeAttempt = HandshakeAttemptTime;
        std::chrono::milliseconds heartbeat = HeartbeatInterval;
        std::chrono::milliseconds pacing = PacingInterval;
        // The closer waits this long for the link to have opened and again for the queue to drain,
        std::chrono::milliseconds closeDrain{200};
        // ... then this long for the writer to end.
        std::chrono::milliseconds closeWriter{300};
    };

    static std::shared_ptr<DeviceSession> create(DeviceKey key, std::shared_ptr<TransportLink> link);
    static std::shared_ptr<DeviceSession> create(DeviceKey key, std::shared_ptr<TransportLink> link,
                                                 Timing timing);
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
    // Asks again for the channel list of a ready session that has none yet (a reply lost on the
    // way). False, sending nothing, when it is known or the session is not ready.
    bool requeryChannels();
    void onBytes(const char* data, std::size_t length);
    void onLinkState(bool up);
    void close();
    bool waitClosed(int ms);
    bool reconnect();
    // For a session whose handshake failed while its link stayed open (a stray message came
    // before the identity, or no answer came): closes the link and reconnects. False, doing
    // nothing, unless the session is disconnected and not closed.
    bool reopen();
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
    const Timing& timing() const { return timing_; }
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
    // The shown channels with their last committed frame (the model builds ChannelModels of them).
    std::vector<ChannelFrame> channelsSnapshot() const;
    // The same into `out`, reusing its buffers; returns the number of frames committed so far
    // (read with the frame: the number of the frame in `out`).
    long long channelsSnapshot(std::vector<ChannelFrame>& out) const;
    int deviceRunState() const;
    std::vector<int> channelTypes() const;
    LinkStatistics statistics() const;
    int anomalyCount() const;
    // True once every shown channel (at least one) has its "VAcc" calibration, and has had its
    // range reported, since the channel list was last built. Tools wait for these.
    bool calibrationKnown() const;
    bool rangesKnown() const;

private:
    DeviceSession(DeviceKey key, std::shared_ptr<TransportLink> link, Timing timing);

    static void writerMain(DeviceSession* self, std::shared_ptr<SendQueue> queue,
                           std::shared_ptr<StopLatch> writerDone);
    void handshakeMain();
    bool enqueueHandshakeQuery();
    void handleMessage(std::string_view text);
    // A {"D":"<base64>"} message taken in under one lock; false (nothing done) for any other text.
    bool takeWaveformMessage(std::string_view text);
    void handleReport(const Json& message);
    void handleWaveform(std::string_view data);
    void endOfFrame();
    void applyWaveform(std::size_t textLength, std::size_t sampleCount); // samples in unpackScratch_
    void autoConfigure();
    // The automatic configuration's messages, once per connection (mutex_ held).
    void autoConfigureLocked(std::vector<std::string>& out);
    void queryChannelDetails();
    void notifyState();
    void notifyData();

    const DeviceKey key_;
    const Timing timing_;

    mutable std::mutex mutex_;
    std::shared_ptr<TransportLink> link_; // under mutex_; the writer's copy is queue_->link
    std::function<bool()> openLink_;
    std::function<void()> closeLink_;
    std::function<void(unsigned long)> setReadTimeout_;
    SessionState state_ = SessionState::New;
    bool autoConfigure_ = false;
    int pointsPerFrame_ = 600;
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
    SessionCallback stateChanged_;
    SessionCallback dataChanged_;
    RawCallback rawMessage_;

    SettingsMirror mirror_; // under mutex_
    WaveformIntake intake_; // under mutex_
    bool channelQueriesSent_ = false;
    bool autoConfigured_ = false;

    // Counters. Received bytes are counted outside the mutex: small link reads come often.
    int txMessages_ = 0;
    std::atomic<long long> rxBytes_{0};

    std::vector<std::int16_t> unpackScratch_; // reading thread only
};

} // namespace scope
