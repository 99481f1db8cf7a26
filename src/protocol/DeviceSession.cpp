/*
 * Runs one instrument session on three kinds of threads. A writer thread, started in the
 * constructor, drains the shared SendQueue, paces backlogs on non-LAN links and sends heartbeats
 * while ready. A handshake worker, started by start or reconnect, opens the link, queues the
 * identity query and retries it. The link's reading threads call onBytes to frame messages and
 * hand them to the mirror and the intake. mutex_ guards session state, hooks, mirror and intake;
 * the queue's own mutex guards its messages and the writer's link copy, and the receive path takes
 * receiveMutex_ before mutex_. close passes the drain and the link teardown to a detached thread,
 * which sets closedLatch_ once it is done.
 */
#include "protocol/DeviceSession.h"

#include "protocol/Base64.h"
#include "protocol/TransportLink.h"

#include <algorithm>
#include <deque>
#include <optional>

namespace scope {

// ---- writer queue and latches -------------------------------------------------------------

// One-shot signal with a timed wait.
class StopLatch {
public:
    // The flag is set under the lock and notified outside it, so a waiter either sees it in its
    // predicate or is woken.
    void set() {
        {
            std::lock_guard lk(mutex_);
            isSet_ = true;
        }
        cv_.notify_all();
    }
    // True when set before the call or within the limit. Only set() writes the flag and never
    // clears it, so every later wait returns at once.
    bool waitFor(std::chrono::milliseconds limit) {
        std::unique_lock lk(mutex_);
        cv_.wait_for(lk, limit, [this] { return isSet_; });
        return isSet_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool isSet_ = false;
};

// Outgoing messages of one session, shared by the session, its writer and its closer thread.
struct SendQueue {
    // send and enqueueHandshakeQuery refuse a message once 64 are waiting.
    static constexpr std::size_t Capacity = 64;
    std::mutex mutex;
    std::condition_variable cv;
    bool stopped = false;
    std::deque<std::string> messages;
    // Writes, messages or heartbeats, taken off the queue and not yet finished; replaceLink and
    // the closer wait for this to reach zero.
    int inFlight = 0;
    // The link the writer sends on; replaced only while no write is in flight.
    std::shared_ptr<TransportLink> link;
};

// ---- construction ------------------------------------------------------------------------

std::shared_ptr<DeviceSession> DeviceSession::create(DeviceKey key, std::shared_ptr<TransportLink> link) {
    return create(std::move(key), std::move(link), Timing{});
}

std::shared_ptr<DeviceSession> DeviceSession::create(DeviceKey key, std::shared_ptr<TransportLink> link,
                                                     Timing timing) {
    // Plain new, because the constructor is private and make_shared cannot reach it.
    return std::shared_ptr<DeviceSession>(new DeviceSession(std::move(key), std::move(link), timing));
}

DeviceSession::DeviceSession(DeviceKey key, std::shared_ptr<TransportLink> link, Timing timing)
    : key_(std::move(key)), timing_(timing), link_(std::move(link)), queue_(std::make_shared<SendQueue>()),
      writerDoneLatch_(std::make_shared<StopLatch>()), closedLatch_(std::make_shared<StopLatch>()),
      openDoneLatch_(std::make_shared<StopLatch>()) {
    queue_->link = link_;
    // The writer receives the queue and latch as shared_ptrs, which the closer thread also holds;
    // it reaches the session through the raw pointer, so the destructor joins it.
    writer_ = std::thread(&DeviceSession::writerMain, this, queue_, writerDoneLatch_);
}

// Stopping the queue ends the writer loop, and closeRequested_ ends the handshake worker's wait;
// both are joined before the members go away.
DeviceSession::~DeviceSession() {
    {
        std::lock_guard lk(queue_->mutex);
        queue_->stopped = true;
    }
    queue_->cv.notify_all();
    {
        std::lock_guard lk(mutex_);
        closeRequested_ = true; // ends a handshake worker that is still waiting
    }
    handshakeCv_.notify_all();
    if (writer_.joinable())
        writer_.join();
    // The last owner may be released inside a callback on the handshake worker itself, and a
    // thread cannot join itself, so it is detached.
    if (handshakeWorker_.joinable()) {
        if (handshakeWorker_.get_id() == std::this_thread::get_id())
            handshakeWorker_.detach();
        else
            handshakeWorker_.join();
    }
}

// Every hook is stored under mutex_, because the workers copy them under that mutex before calling
// them.
void DeviceSession::setOpenLink(std::function<bool()> hook) {
    std::lock_guard lk(mutex_);
    openLink_ = std::move(hook);
}
void DeviceSession::setCloseLink(std::function<void()> hook) {
    std::lock_guard lk(mutex_);
    closeLink_ = std::move(hook);
}
void DeviceSession::setSetReadTimeout(std::function<void(unsigned long)> hook) {
    std::lock_guard lk(mutex_);
    setReadTimeout_ = std::move(hook);
}
void DeviceSession::setStateChanged(SessionCallback cb) {
    std::lock_guard lk(mutex_);
    stateChanged_ = std::move(cb);
}
void DeviceSession::setDataChanged(SessionCallback cb) {
    std::lock_guard lk(mutex_);
    dataChanged_ = std::move(cb);
}
void DeviceSession::setRawMessage(RawCallback cb) {
    std::lock_guard lk(mutex_);
    rawMessage_ = std::move(cb);
}

// The callback is copied under the lock and called without it, so it may call accessors that take
// mutex_ (not recursive) without deadlock.
void DeviceSession::notifyState() {
    SessionCallback cb;
    {
        std::lock_guard lk(mutex_);
        cb = stateChanged_;
    }
    if (cb)
        cb(*this);
}

void DeviceSession::notifyData() {
    SessionCallback cb;
    {
        std::lock_guard lk(mutex_);
        cb = dataChanged_;
    }
    if (cb)
        cb(*this);
}

// ---- writer ------------------------------------------------------------------------------

void DeviceSession::writerMain(DeviceSession* self, std::shared_ptr<SendQueue> q,
                               std::shared_ptr<StopLatch> writerDone) {
    using Clock = std::chrono::steady_clock;
    // Read once, since timing_ is const.
    const auto heartbeatInterval = self->timing_.heartbeat;
    const auto pacingInterval = self->timing_.pacing;
    const std::string probe = makeBare(MessageClass::Probe);
    const std::string heartbeat = makeBare(MessageClass::Heartbeat);
    // armed is true while the session is ready. stamp is the time ready was first seen or the last
    // heartbeat ended. With 2000 ms, ready seen at t=0 gives heartbeats near t=2000 and t=4000.
    bool armed = false;
    Clock::time_point stamp{};

    std::unique_lock lk(q->mutex);
    while (!q->stopped) {
        // ready_ is atomic because the writer holds only the queue mutex, never mutex_, here.
        if (self->ready_.load()) {
            const auto now = Clock::now();
            if (!armed) {
                armed = true;
                stamp = now;
            } else if (now - stamp >= heartbeatInterval) {
                // Counted in flight like a message, so that a link move waits for it.
                const auto link = q->link;
                ++q->inFlight;
                // The write runs unlocked, so send can keep queueing while a slow link blocks.
                lk.unlock();
                if (link && link->isOpen()) {
                    // A LAN link gets a probe ahead of each heartbeat.
                    if (link->isLan())
                        link->write(probe);
                    link->write(heartbeat);
                }
                // Measured after the write, so the interval counts from when the heartbeat
                // finished.
                stamp = Clock::now();
                lk.lock();
                --q->inFlight;
                q->cv.notify_all();
                continue;
            }
        } else {
            // Disarmed when not ready, so after a reconnect the interval starts again from the new
            // Ready.
            armed = false;
        }
        if (q->messages.empty()) {
            auto woken = [&] { return q->stopped || !q->messages.empty(); };
            // Armed, the wait ends when the next heartbeat is due; unarmed, it has no deadline and
            // ends only on a message or stop.
            if (armed)
                q->cv.wait_until(lk, stamp + heartbeatInterval, woken);
            else
                q->cv.wait(lk, woken);
            continue;
        }
        std::string message = std::move(q->messages.front());
        q->messages.pop_front();
        const auto link = q->link;
        const bool isLan = link && link->isLan();
        ++q->inFlight;
        lk.unlock();
        // A null or closed link drops the message without writing it or counting it.
        const bool ok = link && link->isOpen() && link->write(message);
        if (ok) {
            // The queue lock is released before mutex_ is taken, so the writer never holds both.
            std::lock_guard sl(self->mutex_);
            ++self->txMessages_;
        }
        lk.lock();
        --q->inFlight;
        // Wakes replaceLink or the closer waiting for inFlight. The pacing wait below watches only
        // stopped, so a send's notification does not cut it short: five messages queued on a
        // serial link go out over about 80 ms.
        q->cv.notify_all();
        // A backlog on a serial or relay link drains at one message per 20 ms. A lone message
        // (a firmware block answering an acknowledgement) goes out at once.
        if (!isLan && !q->messages.empty())
            q->cv.wait_for(lk, pacingInterval, [&] { return q->stopped; });
    }
    // The closer waits on this, up to closeWriter, before reporting closed.
    writerDone->set();
}

// ---- start, handshake, reconnect ---------------------------------------------------------

void DeviceSession::start() {
    std::lock_guard lk(mutex_);
    // Only a new session starts; later calls do nothing, and reconnect starts the worker again.
    if (state_ != SessionState::New)
        return;
    state_ = SessionState::Handshaking;
    handshakeWorker_ = std::thread(&DeviceSession::handshakeMain, this);
}

bool DeviceSession::enqueueHandshakeQuery() {
    std::string query = makeQuery(ParamCode::Identity);
    {
        std::lock_guard lk(queue_->mutex);
        // Refused when closing, stopped or full; the handshake treats a refusal as a failure.
        if (closing_.load() || queue_->stopped || queue_->messages.size() >= SendQueue::Capacity)
            return false;
        queue_->messages.push_back(std::move(query));
    }
    queue_->cv.notify_all();
    return true;
}

void DeviceSession::handshakeMain() {
    std::function<bool()> open;
    std::shared_ptr<StopLatch> openDone;
    {
        std::lock_guard lk(mutex_);
        open = openLink_;
        openDone = openDoneLatch_;
    }
    // A missing open hook counts as a failed open.
    if (!open || !open()) {
        {
            std::lock_guard lk(mutex_);
            state_ = SessionState::Disconnected;
        }
        // Set so a closer waiting for the open stops waiting.
        openDone->set();
        notifyState();
        return;
    }
    if (!enqueueHandshakeQuery()) {
        {
            std::lock_guard lk(mutex_);
            state_ = SessionState::Disconnected;
        }
        notifyState();
        openDone->set();
        return;
    }
    // Set only once the first query is queued, so a close during the open waits for it, up to
    // closeDrain, before draining.
    openDone->set();

    // Each attempt waits handshakeAttempt for the receive path to leave Handshaking. With the
    // defaults the query goes out four times, and the session gives up after about 8 s.
    for (int attempt = 1;; ++attempt) {
        const auto deadline = std::chrono::steady_clock::now() + timing_.handshakeAttempt;
        {
            std::unique_lock lk(mutex_);
            auto over = [&] {
                return closeRequested_ || state_ != SessionState::Handshaking || closing_.load();
            };
            // With a predicate, wait_until returns its value: true means the handshake was decided
            // or a close came.
            if (handshakeCv_.wait_until(lk, deadline, over))
                return; // the receive path or a close has decided
        }
        if (attempt >= HandshakeAttempts) {
            bool changed = false;
            {
                std::lock_guard lk(mutex_);
                // Checked again, because a reply may have decided the handshake between the
                // timed-out wait and this lock.
                if (!closeRequested_ && state_ == SessionState::Handshaking) {
                    state_ = SessionState::Disconnected;
                    changed = true;
                }
            }
            if (changed)
                notifyState();
            return;
        }
        // If the query cannot be queued the worker ends and leaves the state as it is.
        if (!enqueueHandshakeQuery())
            return;
    }
}

bool DeviceSession::reconnect() {
    {
        std::lock_guard lk(mutex_);
        // Only a disconnected session that was never closed reconnects, and only while its link is
        // not open.
        if (state_ != SessionState::Disconnected || closeRequested_)
            return false;
    }
    if (const auto l = link(); l && l->isOpen())
        return false;
    // The previous worker must end before its thread object is assigned again; assigning to a
    // joinable std::thread terminates the program.
    if (handshakeWorker_.joinable()) {
        if (handshakeWorker_.get_id() == std::this_thread::get_id())
            handshakeWorker_.detach();
        else
            handshakeWorker_.join();
    }
    {
        // The link is closed: what is left of a message will not be completed. Taken before the
        // session mutex, in the receive path's order.
        std::lock_guard rl(receiveMutex_);
        receiveBuffer_.clear();
    }
    {
        // Messages still waiting (a paced backlog the writer had not reached when the link went
        // down) were for the connection that ended. Sent on the new one they would reach the
        // instrument before the identity query, and its answers would fail the handshake; the
        // owner sends its settings again once the session is ready.
        std::lock_guard ql(queue_->mutex);
        queue_->messages.clear();
    }
    {
        std::lock_guard lk(mutex_);
        // Checked again, since a close or another reconnect may have come while the other locks
        // were held.
        if (state_ != SessionState::Disconnected || closeRequested_)
            return false;
        state_ = SessionState::Handshaking;
        // Per-connection flags are cleared so the automatic configuration and the channel detail
        // queries run again after the new handshake.
        ready_ = false;
        // A fresh latch, since the old one is already set.
        openDoneLatch_ = std::make_shared<StopLatch>();
        autoConfigured_ = false;
        channelQueriesSent_ = false;
        handshakeWorker_ = std::thread(&DeviceSession::handshakeMain, this);
    }
    return true;
}

bool DeviceSession::reopen() {
    std::function<void()> closeHook;
    {
        std::lock_guard lk(mutex_);
        // Same condition as reconnect, read together with the close hook.
        if (state_ != SessionState::Disconnected || closeRequested_)
            return false;
        closeHook = closeLink_;
    }
    if (const auto l = link(); l && l->isOpen() && closeHook)
        closeHook(); // reports the link down: nothing changes, the session is disconnected already
    return reconnect();
}

// ---- send, close -------------------------------------------------------------------------

bool DeviceSession::send(std::string text) {
    // An empty message is refused.
    if (text.empty())
        return false;
    {
        std::lock_guard lk(queue_->mutex);
        // A full queue refuses instead of blocking the caller.
        if (closing_.load() || queue_->stopped || queue_->messages.size() >= SendQueue::Capacity)
            return false;
        queue_->messages.push_back(std::move(text));
    }
    queue_->cv.notify_all();
    return true;
}

// Runs once; later calls return at once.
void DeviceSession::close() {
    std::string stop;
    std::shared_ptr<TransportLink> link;
    std::function<void()> closeHook;
    std::shared_ptr<StopLatch> openDone;
    {
        std::lock_guard lk(mutex_);
        if (closeRequested_)
            return;
        closeRequested_ = true;
        // Only a ready session is told to stop, and the mirror records the stop before the device
        // answers.
        if (state_ == SessionState::Ready) {
            stop = makeSet(ParamCode::RunState, RunStateStopped);
            mirror_.setDeviceRunState(RunStateStopped);
        }
        closeHook = closeLink_;
        openDone = openDoneLatch_;
        link = link_;
        // Atomic, because send reads it holding only the queue mutex.
        closing_ = true;
        ready_ = false;
    }
    // Wakes the handshake worker so it returns.
    handshakeCv_.notify_all();
    if (!stop.empty()) {
        {
            // Messages still waiting are for a device we are leaving; on a paced link a full
            // queue would hold the stop command back past the closer's 200 ms, so it goes alone.
            std::lock_guard lk(queue_->mutex);
            queue_->messages.clear();
            queue_->messages.push_back(std::move(stop));
        }
        queue_->cv.notify_all();
    }
    // The closer captures shared_ptrs, not this, so it can run on after the session is destroyed.
    // With the defaults it waits at most 200 + 200 + 300 ms, plus the time the close hook takes.
    std::thread([queue = queue_, link = std::move(link), closeHook = std::move(closeHook), openDone,
                 writerDone = writerDoneLatch_, closed = closedLatch_, timing = timing_] {
        // A session never started never sets this latch and waits the full closeDrain.
        openDone->waitFor(timing.closeDrain);
        {
            std::unique_lock lk(queue->mutex);
            queue->cv.wait_for(lk, timing.closeDrain,
                               [&] { return queue->messages.empty() && queue->inFlight == 0; });
            // The writer is stopped even if the drain timed out; messages still queued are never
            // sent.
            queue->stopped = true;
        }
        queue->cv.notify_all();
        // Runs on the closer thread, after the writer has stopped taking messages.
        if (closeHook)
            closeHook();
        writerDone->waitFor(timing.closeWriter);
        closed->set();
    }).detach();
}

// False after ms when the closer has not finished, including when close was never called.
bool DeviceSession::waitClosed(int ms) {
    std::shared_ptr<StopLatch> latch;
    {
        std::lock_guard lk(mutex_);
        latch = closedLatch_;
    }
    return latch->waitFor(std::chrono::milliseconds(ms));
}

// A link coming up changes nothing; the handshake or reconnect moves the state. Going down moves
// any other state to Disconnected once and wakes the handshake worker, whose predicate sees the
// change.
void DeviceSession::onLinkState(bool up) {
    if (up)
        return;
    {
        std::lock_guard lk(mutex_);
        if (state_ == SessionState::Disconnected)
            return;
        state_ = SessionState::Disconnected;
        ready_ = false;
    }
    handshakeCv_.notify_all();
    notifyState();
}

void DeviceSession::applyReadTimeout(unsigned long ms) {
    std::function<void(unsigned long)> hook;
    {
        std::lock_guard lk(mutex_);
        hook = setReadTimeout_;
    }
    if (hook)
        hook(ms);
}

void DeviceSession::rebindRelay() {
    if (const auto l = link())
        l->rebind();
}

std::shared_ptr<TransportLink> DeviceSession::link() const {
    std::lock_guard lk(mutex_);
    return link_;
}

// A null link is refused. The new link and hooks are stored under mutex_ before the wait, so a
// reconnect during the wait opens the new link.
bool DeviceSession::replaceLink(std::shared_ptr<TransportLink> link, std::function<bool()> openHook,
                                std::function<void()> closeHook) {
    if (!link)
        return false;
    {
        std::lock_guard lk(mutex_);
        if (closeRequested_)
            return false;
        link_ = link;
        openLink_ = std::move(openHook);
        closeLink_ = std::move(closeHook);
    }
    // The writer copies the link under the queue mutex before each write; once nothing is in
    // flight every later write, heartbeats included, goes out on the new link.
    std::unique_lock lk(queue_->mutex);
    // stopped also ends the wait, so a close does not leave this waiting; the new link is stored
    // even then.
    queue_->cv.wait(lk, [&] { return queue_->inFlight == 0 || queue_->stopped; });
    queue_->link = std::move(link);
    lk.unlock();
    queue_->cv.notify_all();
    return true;
}

// ---- receive path ------------------------------------------------------------------------

void DeviceSession::onBytes(const char* data, std::size_t length) {
    // Null or empty input is ignored and not counted.
    if (data == nullptr || length == 0)
        return;
    std::lock_guard rl(receiveMutex_);
    rxBytes_.fetch_add(static_cast<long long>(length), std::memory_order_relaxed);
    // A piece that is one whole waveform message, with nothing waiting before it (a LAN
    // datagram, as a rule), needs no framing: the framing would cut out exactly this message.
    if (receiveBuffer_.size() == 0 && takeWaveformMessage(std::string_view(data, length)))
        return;
    // Bytes that were not one whole waveform message, or that follow a partial message, go through
    // framing; each complete message is then handled in order.
    receiveBuffer_.append(data, length);
    std::string_view message;
    while (receiveBuffer_.extractNextView(message, 8))
        handleMessage(message);
}

namespace {

constexpr std::string_view FastPrefix = "{\"D\":\"";
constexpr std::string_view FastSuffix = "\"}";

} // namespace

// Example: {"D":""} has an empty payload and ends the frame; an 800-character payload needs room
// for 400 samples, two per four characters.
bool DeviceSession::takeWaveformMessage(std::string_view text) {
    // The bulk of the stream, {"D":"<base64>"}: when the payload decodes, the text is exactly
    // one JSON object with that one string member (the alphabet has no quote, brace or
    // backslash), so the general path would do the same. Anything else is left to it, and so is
    // everything while the handshake waits for the identity.
    if (text.size() < FastPrefix.size() + FastSuffix.size() || !text.starts_with(FastPrefix) ||
        !text.ends_with(FastSuffix))
        return false;
    const std::string_view payload =
        text.substr(FastPrefix.size(), text.size() - FastPrefix.size() - FastSuffix.size());
    // A length not a multiple of four goes to the general path, where handleWaveform rejects the
    // frame.
    if (payload.size() % 4 != 0)
        return false;
    unpackScratch_.resize(payload.size() / 4 * 2);
    const long n = decodeBase64Samples12(payload, unpackScratch_.data());
    // A negative count means the payload did not decode; the general path handles the message.
    if (n < 0)
        return false;
    {
        std::lock_guard lk(mutex_);
        // While handshaking the message is left to handleMessage, where anything but an identity
        // fails the handshake.
        if (state_ == SessionState::Handshaking)
            return false;
        lastMessage_.assign(text.data(), text.size());
        // A data piece is appended without notification; only an end of frame notifies, after the
        // lock is released.
        if (!payload.empty()) {
            intake_.append(unpackScratch_.data(), static_cast<std::size_t>(n), payload.size());
            return true;
        }
        intake_.endOfFrame();
    }
    notifyData();
    return true;
}

void DeviceSession::handleMessage(std::string_view text) {
    if (takeWaveformMessage(text))
        return;

    std::optional<Json> parsed = parseMessage(text);
    const bool isObject = parsed && parsed->is_object();
    if (isObject) {
        // Announcements are dropped before any other check: they neither decide a handshake nor
        // become lastMessage_.
        if (intOr(*parsed, "M", -1) == MessageClass::Announce)
            return;
        // Bootloader replies carry "M0" instead of "M": they go to the firmware updater.
        const int m0 = intOr(*parsed, "M0", -1);
        // These replies skip the handshake and lastMessage_; the raw callback is copied under the
        // lock and called without it.
        if (m0 == BootloaderReply::Finish || m0 == BootloaderReply::Write || m0 == BootloaderReply::Erase) {
            RawCallback cb;
            {
                std::lock_guard lk(mutex_);
                cb = rawMessage_;
            }
            if (cb)
                cb(std::string(text));
            return;
        }
    }

    bool handshakeDecided = false;
    {
        std::lock_guard lk(mutex_);
        lastMessage_.assign(text.data(), text.size());
        // While handshaking, the first such message decides: a parsed identity makes the session
        // ready, and anything else, non-objects included, disconnects it.
        if (state_ == SessionState::Handshaking) {
            handshakeDecided = true;
            DeviceIdentity id;
            if (isObject && parseIdentityValue(*parsed, id) && !closeRequested_) {
                mirror_.startWith(id, wideStringOf(*parsed, "N"));
                // What a new connection sends first is queued in the same step that makes it
                // Ready: an owner that sends its own settings as soon as it sees Ready can then
                // never be overtaken by the automatic configuration, which would undo them.
                std::vector<std::string> first;
                if (link_ && link_->isLan())
                    first.push_back(makeBare(MessageClass::Probe));
                first.push_back(makeBare(MessageClass::Heartbeat));
                if (autoConfigure_)
                    autoConfigureLocked(first);
                for (auto& m : first)
                    send(std::move(m)); // takes the queue's lock only, never mutex_
                state_ = SessionState::Ready;
                ready_ = true;
            } else {
                state_ = SessionState::Disconnected;
            }
        }
    }
    // Notified after mutex_ is released, so callbacks can use the accessors.
    if (handshakeDecided) {
        handshakeCv_.notify_all();
        notifyState();
        return;
    }
    if (!isObject)
        return;
    // Reached by a D message that the fast path declined, such as one with a payload whose length
    // is not a multiple of four.
    if (auto d = parsed->find("D"); d != parsed->end() && d->is_string()) {
        handleWaveform(d->get_ref<const std::string&>());
        return;
    }
    // Reports go to the mirror; any other message is only kept as lastMessage_.
    if (intOr(*parsed, "M", -1) == MessageClass::Report)
        handleReport(*parsed);
}

// ---- waveform intake ---------------------------------------------------------------------

void DeviceSession::handleWaveform(std::string_view data) {
    if (data.empty()) {
        endOfFrame();
        return;
    }
    // Decoding runs outside mutex_, into unpackScratch_, which only the receive path uses and
    // which it holds under receiveMutex_.
    const long n = data.size() % 4 == 0 ? (unpackScratch_.resize(data.size() / 4 * 2),
                                           decodeBase64Samples12(data, unpackScratch_.data()))
                                        : -1;
    // A bad payload counts as a rejected frame.
    if (n < 0) {
        std::lock_guard lk(mutex_);
        intake_.rejectFrame();
        return;
    }
    applyWaveform(data.size(), static_cast<std::size_t>(n));
}

void DeviceSession::endOfFrame() {
    {
        std::lock_guard lk(mutex_);
        intake_.endOfFrame();
    }
    notifyData();
}

void DeviceSession::applyWaveform(std::size_t textLength, std::size_t count) {
    std::lock_guard lk(mutex_);
    intake_.append(unpackScratch_.data(), count, textLength);
}

// ---- settings mirror ---------------------------------------------------------------------

void DeviceSession::requestAutoConfigure() {
    // The flag makes the next handshake include the configuration; a session already ready is
    // configured now.
    bool readyNow;
    {
        std::lock_guard lk(mutex_);
        autoConfigure_ = true;
        readyNow = state_ == SessionState::Ready;
    }
    if (readyNow)
        autoConfigure();
}

bool DeviceSession::requeryChannels() {
    int n;
    {
        std::lock_guard lk(mutex_);
        // Example: ready with no shown channels and four in the identity sends four channel type
        // queries and returns true; an identity with zero channels returns false.
        if (state_ != SessionState::Ready || mirror_.shownChannelCount() > 0)
            return false;
        n = mirror_.identity().channelCount;
    }
    for (int i = 0; i < n; ++i)
        send(makeQuery(ParamCode::ChannelType, i));
    return n > 0;
}

void DeviceSession::autoConfigure() {
    std::vector<std::string> out;
    {
        std::lock_guard lk(mutex_);
        autoConfigureLocked(out);
    }
    // Sent after mutex_ is released.
    for (auto& m : out)
        send(std::move(m));
}

void DeviceSession::autoConfigureLocked(std::vector<std::string>& out) {
    // Once per connection: only reconnect clears autoConfigured_.
    if (autoConfigured_)
        return;
    autoConfigured_ = true;
    // Set to the same 600 as the record length sent below; handleReport builds the intake with it.
    // Two channels give eight messages.
    pointsPerFrame_ = 600;
    const int n = mirror_.identity().channelCount;
    for (int i = 0; i < n; ++i)
        out.push_back(makeQuery(ParamCode::ChannelType, i));
    for (int j = 0; j < n; ++j)
        out.push_back(makeSet(ParamCode::Coupling, CouplingDc, j));
    out.push_back(makeSet(ParamCode::TriggerLevel, 0, 0));
    out.push_back(makeSet(ParamCode::RecordLength, 600));
    out.push_back(makeSet(ParamCode::TriggerPosition, 300));
    out.push_back(makeSet(ParamCode::RunState, RunStateRunning));
}

void DeviceSession::queryChannelDetails() {
    int n;
    {
        std::lock_guard lk(mutex_);
        // Once per connection, and only after the channel list has at least one channel.
        if (channelQueriesSent_ || mirror_.shownChannelCount() <= 0)
            return;
        channelQueriesSent_ = true;
        n = mirror_.shownChannelCount();
    }
    // Two shown channels give five queries.
    for (int i = 0; i < n; ++i) {
        send(makeQuery(ParamCode::Calibration, i));
        send(makeQuery(ParamCode::ChannelRange, i));
    }
    send(makeQuery(ParamCode::SampleInterval));
}

// The mirror and intake change together under mutex_; detail queries and notifications follow once
// the lock is released.
void DeviceSession::handleReport(const Json& msg) {
    bool rebuilt = false;
    SettingsMirror::Effect effect;
    {
        std::lock_guard lk(mutex_);
        effect = mirror_.applyReport(msg);
        // A negative count is treated as zero.
        const auto shown = static_cast<std::size_t>(std::max(0, mirror_.shownChannelCount()));
        // The intake is rebuilt only when its channel count differs from the shown count, and
        // every rebuilt channel takes its scale from the mirror.
        if (effect.channelsKnown && intake_.channelCount() != shown) {
            intake_.rebuild(shown, pointsPerFrame_);
            for (std::size_t i = 0; i < shown; ++i)
                intake_.setScale(i, mirror_.scaleOf(i));
        }
        rebuilt = effect.channelsKnown;
        for (const std::size_t i : effect.rescaled)
            intake_.setScale(i, mirror_.scaleOf(i));
    }
    if (rebuilt)
        queryChannelDetails();
    if (effect.channelsChanged)
        notifyData();
    if (effect.stateChanged)
        notifyState();
}

// ---- commands ----------------------------------------------------------------------------

bool DeviceSession::timebaseStep(bool up) {
    return send(makeSet(ParamCode::TimebaseStep, up ? 1 : 0));
}

bool DeviceSession::rangeStep(int channel, bool up) {
    // Only negative channels are refused here.
    if (channel < 0)
        return false;
    return send(makeSet(ParamCode::RangeStep, up ? RangeStepUp : RangeStepDown, channel));
}

// ---- accessors ---------------------------------------------------------------------------

SessionState DeviceSession::state() const {
    std::lock_guard lk(mutex_);
    return state_;
}
bool DeviceSession::isReady() const {
    return state() == SessionState::Ready;
}
int DeviceSession::board() const {
    std::lock_guard lk(mutex_);
    return mirror_.identity().board;
}
int DeviceSession::uniqueId() const {
    std::lock_guard lk(mutex_);
    return mirror_.identity().uniqueId;
}
int DeviceSession::version() const {
    std::lock_guard lk(mutex_);
    return mirror_.identity().version;
}
int DeviceSession::channelCount() const {
    std::lock_guard lk(mutex_);
    return mirror_.identity().channelCount;
}
bool DeviceSession::checkOnline() const {
    std::lock_guard lk(mutex_);
    return mirror_.identity().checkOnline;
}
std::string DeviceSession::name() const {
    std::lock_guard lk(mutex_);
    return mirror_.name();
}
std::string DeviceSession::lastMessage() const {
    std::lock_guard lk(mutex_);
    return lastMessage_;
}
bool DeviceSession::isRelay() const {
    const auto l = link();
    return l && l->isRelay();
}
bool DeviceSession::isCloseRequested() const {
    std::lock_guard lk(mutex_);
    return closeRequested_;
}
int DeviceSession::shownChannelCount() const {
    std::lock_guard lk(mutex_);
    return mirror_.shownChannelCount();
}
int DeviceSession::rangeIndexOf(int channel) const {
    std::lock_guard lk(mutex_);
    return mirror_.rangeIndexOf(channel);
}
std::string DeviceSession::channelName(int i) const {
    std::lock_guard lk(mutex_);
    const auto& channels = intake_.channels();
    if (i < 0 || static_cast<std::size_t>(i) >= channels.size())
        return {};
    return channels[static_cast<std::size_t>(i)].name;
}
double DeviceSession::sampleIntervalUs() const {
    std::lock_guard lk(mutex_);
    return mirror_.sampleIntervalUs();
}
double DeviceSession::divisionTimeUs() const {
    // Fifty samples per division: a 2 µs interval gives 100 µs.
    return sampleIntervalUs() * 50.0;
}
int DeviceSession::deviceRunState() const {
    std::lock_guard lk(mutex_);
    return mirror_.deviceRunState();
}
std::vector<int> DeviceSession::channelTypes() const {
    std::lock_guard lk(mutex_);
    return mirror_.channelTypes();
}
// One lock gives frame counters from the same moment; rxBytes is read atomically.
LinkStatistics DeviceSession::statistics() const {
    std::lock_guard lk(mutex_);
    const IntakeStatistics& in = intake_.statistics();
    LinkStatistics s;
    s.frames = in.frames;
    s.badFrames = in.badFrames;
    s.lastDataLength = in.lastDataLength;
    s.lastPoints = in.lastPoints;
    // Read under mutex_, the lock the writer holds when it increments it.
    s.txMessages = txMessages_;
    // Counted before the bytes are handled, so a snapshot never shows a frame without its bytes.
    s.rxBytes = rxBytes_.load(std::memory_order_relaxed);
    return s;
}
int DeviceSession::anomalyCount() const {
    std::lock_guard lk(mutex_);
    return mirror_.anomalyCount();
}
bool DeviceSession::calibrationKnown() const {
    std::lock_guard lk(mutex_);
    return mirror_.calibrationKnown();
}
bool DeviceSession::rangesKnown() const {
    std::lock_guard lk(mutex_);
    return mirror_.rangesKnown();
}

std::vector<ChannelFrame> DeviceSession::channelsSnapshot() const {
    std::vector<ChannelFrame> out;
    channelsSnapshot(out);
    return out;
}

// out gets one entry per intake channel, and the frame count is read under the same lock as the
// frames.
long long DeviceSession::channelsSnapshot(std::vector<ChannelFrame>& out) const {
    std::lock_guard lk(mutex_);
    const auto& channels = intake_.channels();
    out.resize(channels.size());
    for (std::size_t i = 0; i < channels.size(); ++i) {
        ChannelFrame& m = out[i];
        const ChannelFrame& src = channels[i];
        // The settings without the accumulator ring: snapshots only need the frame. Assigning
        // into the vectors already there keeps their buffers.
        m.name = src.name;
        m.recordLength = src.recordLength;
        m.rangeIndex = src.rangeIndex;
        m.sampleScale = src.sampleScale;
        m.zeroCode = src.zeroCode;
        // A committed accumulator frame is used when there is one, otherwise the channel's own
        // samples.
        m.samples = src.accumulator.committed.empty() ? src.samples : src.accumulator.committed;
        m.accumulator = {};
        // Interval and millivolts per division come from the mirror, per channel.
        m.sampleIntervalUs = mirror_.sampleIntervalUs();
        m.millivoltsPerDiv = millivoltsForRange(mirror_.rangeIndexOf(static_cast<int>(i)));
    }
    return intake_.statistics().frames;
}

} // namespace scope
