#include "protocol/DeviceSession.h"

#include "protocol/TransportLink.h"
#include "protocol/Base64.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

namespace scope {

// ---- StopLatch ---------------------------------------------------------------------------

void StopLatch::set() {
    {
        std::lock_guard lk(mutex_);
        isSet_ = true;
    }
    cv_.notify_all();
}

bool StopLatch::waitFor(int ms) {
    std::unique_lock lk(mutex_);
    cv_.wait_for(lk, std::chrono::milliseconds(ms), [this] { return isSet_; });
    return isSet_;
}

bool StopLatch::isSet() const {
    std::lock_guard lk(mutex_);
    return isSet_;
}

// ---- construction ------------------------------------------------------------------------

std::shared_ptr<DeviceSession> DeviceSession::create(DeviceKey key, std::shared_ptr<TransportLink> link) {
    return std::shared_ptr<DeviceSession>(new DeviceSession(std::move(key), std::move(link)));
}

DeviceSession::DeviceSession(DeviceKey key, std::shared_ptr<TransportLink> link)
    : key_(std::move(key)), link_(std::move(link)), queue_(std::make_shared<SendQueue>()),
      writerDoneLatch_(std::make_shared<StopLatch>()), closedLatch_(std::make_shared<StopLatch>()),
      openDoneLatch_(std::make_shared<StopLatch>()) {
    queue_->link = link_;
    writer_ = std::thread(&DeviceSession::writerMain, this, queue_, writerDoneLatch_);
}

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
    if (handshakeWorker_.joinable()) {
        if (handshakeWorker_.get_id() == std::this_thread::get_id())
            handshakeWorker_.detach();
        else
            handshakeWorker_.join();
    }
}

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
    const std::string probe = makeBare(MessageClass::Probe);
    const std::string heartbeat = makeBare(MessageClass::Heartbeat);
    bool armed = false;
    Clock::time_point stamp{};

    std::unique_lock lk(q->mutex);
    while (!q->stopped) {
        if (self->ready_.load()) {
            const auto now = Clock::now();
            if (!armed) {
                armed = true;
                stamp = now;
            } else if (now - stamp >= HeartbeatInterval) {
                // Counted in flight like a message, so that a link move waits for it.
                const auto link = q->link;
                ++q->inFlight;
                lk.unlock();
                if (link && link->isOpen()) {
                    if (link->isLan())
                        link->write(probe);
                    link->write(heartbeat);
                }
                stamp = Clock::now();
                lk.lock();
                --q->inFlight;
                q->cv.notify_all();
                continue;
            }
        } else {
            armed = false;
        }
        if (q->messages.empty()) {
            auto woken = [&] { return q->stopped || !q->messages.empty(); };
            if (armed)
                q->cv.wait_until(lk, stamp + HeartbeatInterval, woken);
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
        const bool ok = link && link->isOpen() && link->write(message);
        if (ok) {
            std::lock_guard sl(self->mutex_);
            ++self->stats_.txMessages;
        }
        lk.lock();
        --q->inFlight;
        q->cv.notify_all();
        // A backlog on a serial or relay link drains at one message per 20 ms. A lone message
        // (a firmware block answering an acknowledgement) goes out at once.
        if (!isLan && !q->messages.empty())
            q->cv.wait_for(lk, PacingInterval, [&] { return q->stopped; });
    }
    writerDone->set();
}

// ---- start, handshake, reconnect ---------------------------------------------------------

void DeviceSession::start() {
    std::lock_guard lk(mutex_);
    if (state_ != SessionState::New)
        return;
    state_ = SessionState::Handshaking;
    handshakeWorker_ = std::thread(&DeviceSession::handshakeMain, this);
}

bool DeviceSession::enqueueHandshakeQuery() {
    std::string query = makeQuery(ParamCode::Identity);
    {
        std::lock_guard lk(queue_->mutex);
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
    if (!open || !open()) {
        {
            std::lock_guard lk(mutex_);
            state_ = SessionState::Disconnected;
        }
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
    openDone->set();

    for (int attempt = 1;; ++attempt) {
        const auto deadline = std::chrono::steady_clock::now() + HandshakeAttemptTime;
        {
            std::unique_lock lk(mutex_);
            auto over = [&] { return closeRequested_ || state_ != SessionState::Handshaking || closing_.load(); };
            if (handshakeCv_.wait_until(lk, deadline, over))
                return; // the receive path or a close has decided
        }
        if (attempt >= HandshakeAttempts) {
            bool changed = false;
            {
                std::lock_guard lk(mutex_);
                if (!closeRequested_ && state_ == SessionState::Handshaking) {
                    state_ = SessionState::Disconnected;
                    changed = true;
                }
            }
            if (changed)
                notifyState();
            return;
        }
        if (!enqueueHandshakeQuery())
            return;
    }
}

bool DeviceSession::reconnect() {
    {
        std::lock_guard lk(mutex_);
        if (state_ != SessionState::Disconnected || closeRequested_)
            return false;
    }
    if (const auto l = link(); l && l->isOpen())
        return false;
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
        std::lock_guard lk(mutex_);
        if (state_ != SessionState::Disconnected || closeRequested_)
            return false;
        state_ = SessionState::Handshaking;
        ready_ = false;
        openDoneLatch_ = std::make_shared<StopLatch>();
        autoConfigured_ = false;
        channelQueriesSent_ = false;
        handshakeWorker_ = std::thread(&DeviceSession::handshakeMain, this);
    }
    return true;
}

// ---- send, close -------------------------------------------------------------------------

bool DeviceSession::send(std::string text) {
    if (text.empty())
        return false;
    {
        std::lock_guard lk(queue_->mutex);
        if (closing_.load() || queue_->stopped || queue_->messages.size() >= SendQueue::Capacity)
            return false;
        queue_->messages.push_back(std::move(text));
    }
    queue_->cv.notify_all();
    return true;
}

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
        if (state_ == SessionState::Ready) {
            stop = makeSet(ParamCode::RunState, 1);
            deviceRunState_ = 1;
        }
        closeHook = closeLink_;
        openDone = openDoneLatch_;
        link = link_;
        closing_ = true;
        ready_ = false;
    }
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
    std::thread([queue = queue_, link = std::move(link), closeHook = std::move(closeHook), openDone,
                 writerDone = writerDoneLatch_, closed = closedLatch_] {
        openDone->waitFor(200);
        {
            std::unique_lock lk(queue->mutex);
            queue->cv.wait_for(lk, std::chrono::milliseconds(200),
                               [&] { return queue->messages.empty() && queue->inFlight == 0; });
            queue->stopped = true;
        }
        queue->cv.notify_all();
        if (closeHook)
            closeHook();
        writerDone->waitFor(300);
        closed->set();
    }).detach();
}

bool DeviceSession::waitClosed(int ms) {
    std::shared_ptr<StopLatch> latch;
    {
        std::lock_guard lk(mutex_);
        latch = closedLatch_;
    }
    return latch->waitFor(ms);
}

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
    queue_->cv.wait(lk, [&] { return queue_->inFlight == 0 || queue_->stopped; });
    queue_->link = std::move(link);
    lk.unlock();
    queue_->cv.notify_all();
    return true;
}

// ---- receive path ------------------------------------------------------------------------

void DeviceSession::onBytes(const char* data, std::size_t length) {
    if (data == nullptr || length == 0)
        return;
    std::lock_guard rl(receiveMutex_);
    receiveBuffer_.append(data, length);
    rxBytes_.fetch_add(static_cast<long long>(length), std::memory_order_relaxed);
    std::string_view message;
    while (receiveBuffer_.extractNextView(message, 8))
        handleMessage(message);
}

namespace {

constexpr std::string_view FastPrefix = "{\"D\":\"";
constexpr std::string_view FastSuffix = "\"}";

} // namespace

void DeviceSession::handleMessage(std::string_view text) {
    // Fast path for the bulk of the stream, {"D":"<base64>"}: when the payload decodes, the
    // text is valid JSON with exactly that one string member, so the general path would do
    // the same. Anything else takes the general path.
    if (text.size() >= FastPrefix.size() + FastSuffix.size() && text.starts_with(FastPrefix) &&
        text.ends_with(FastSuffix)) {
        const std::string_view payload =
            text.substr(FastPrefix.size(), text.size() - FastPrefix.size() - FastSuffix.size());
        bool handshaking;
        {
            std::lock_guard lk(mutex_);
            handshaking = state_ == SessionState::Handshaking;
        }
        if (!handshaking && payload.size() % 4 == 0) {
            unpackScratch_.resize(payload.size() / 4 * 2);
            const long n = decodeBase64Samples12(payload, unpackScratch_.data());
            if (n >= 0) {
                {
                    std::lock_guard lk(mutex_);
                    lastMessage_.assign(text.data(), text.size());
                }
                if (payload.empty())
                    endOfFrame();
                else
                    applyWaveform(payload.size(), static_cast<std::size_t>(n));
                return;
            }
        }
    }

    std::optional<Json> parsed = parseMessage(text);
    const bool isObject = parsed && parsed->is_object();
    if (isObject) {
        if (intOr(*parsed, "M", -1) == MessageClass::Announce)
            return;
        const int m0 = intOr(*parsed, "M0", -1);
        if (m0 == 244 || m0 == 245 || m0 == 246) {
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
    bool success = false;
    bool autoCfg = false;
    {
        std::lock_guard lk(mutex_);
        lastMessage_.assign(text.data(), text.size());
        autoCfg = autoConfigure_;
        if (state_ == SessionState::Handshaking) {
            handshakeDecided = true;
            DeviceIdentity id;
            if (isObject && parseIdentityValue(*parsed, id) && !closeRequested_) {
                state_ = SessionState::Ready;
                identity_ = id;
                std::string n = wideStringOf(*parsed, "N");
                if (!n.empty())
                    name_ = std::move(n);
                channelTypes_.assign(static_cast<std::size_t>(std::max(0, id.channelCount)), -1);
                success = true;
            } else {
                state_ = SessionState::Disconnected;
            }
        }
    }
    if (handshakeDecided) {
        handshakeCv_.notify_all();
        if (success) {
            ready_ = true;
            if (const auto l = link(); l && l->isLan())
                send(makeBare(MessageClass::Probe));
            send(makeBare(MessageClass::Heartbeat));
            if (autoCfg)
                autoConfigure();
        }
        notifyState();
        return;
    }
    if (!isObject)
        return;
    if (auto d = parsed->find("D"); d != parsed->end() && d->is_string()) {
        handleWaveform(d->get_ref<const std::string&>());
        return;
    }
    if (intOr(*parsed, "M", -1) == MessageClass::Report)
        handleReport(*parsed, text);
}

// ---- waveform intake ---------------------------------------------------------------------

void DeviceSession::handleWaveform(std::string_view data) {
    if (data.empty()) {
        endOfFrame();
        return;
    }
    if (data.size() % 4 != 0) {
        std::lock_guard lk(mutex_);
        ++stats_.badFrames;
        return;
    }
    unpackScratch_.resize(data.size() / 4 * 2);
    const long n = decodeBase64Samples12(data, unpackScratch_.data());
    if (n < 0) {
        std::lock_guard lk(mutex_);
        ++stats_.badFrames;
        return;
    }
    applyWaveform(data.size(), static_cast<std::size_t>(n));
}

void DeviceSession::endOfFrame() {
    {
        std::lock_guard lk(mutex_);
        ++stats_.frames;
        for (std::size_t i = 0; i < channels_.size(); ++i) {
            if (i < vacc_.size() && vacc_[i] > 0)
                channels_[i].commitFrame();
            channels_[i].resetAccumulation();
        }
    }
    notifyData();
}

void DeviceSession::applyWaveform(std::size_t textLength, std::size_t count) {
    if (count == 0)
        return;
    std::lock_guard lk(mutex_);
    stats_.lastDataLength = static_cast<int>(textLength);
    stats_.lastPoints = static_cast<int>(count);
    if (channels_.empty())
        return;
    const std::size_t c = shownChannelCount_ > 0 ? static_cast<std::size_t>(shownChannelCount_) : 1;
    for (std::size_t k = 0; k < c && k < channels_.size(); ++k) {
        if (k >= vacc_.size() || vacc_[k] <= 0 || k >= count)
            continue;
        const std::size_t mine = (count - k + c - 1) / c;
        channels_[k].appendRawStrided(unpackScratch_.data() + k, mine, c);
    }
}

// ---- settings mirror ---------------------------------------------------------------------

void DeviceSession::requestAutoConfigure() {
    bool readyNow;
    {
        std::lock_guard lk(mutex_);
        autoConfigure_ = true;
        readyNow = state_ == SessionState::Ready;
    }
    if (readyNow)
        autoConfigure();
}

void DeviceSession::autoConfigure() {
    int n;
    {
        std::lock_guard lk(mutex_);
        if (autoConfigured_)
            return;
        autoConfigured_ = true;
        pointsPerFrame_ = 600;
        n = identity_.channelCount;
    }
    for (int i = 0; i < n; ++i)
        send(makeQuery(ParamCode::ChannelType, i));
    for (int j = 0; j < n; ++j)
        send(makeSet(ParamCode::Coupling, 1, j));
    send(makeSet(ParamCode::TriggerLevel, 0, 0));
    send(makeSet(ParamCode::RecordLength, 600));
    send(makeSet(ParamCode::TriggerPosition, 300));
    send(makeSet(ParamCode::RunState, 0));
}

bool DeviceSession::rebuildChannelsLocked() {
    for (int t : channelTypes_)
        if (t < 0)
            return false;
    shownChannelCount_ = static_cast<int>(std::count_if(channelTypes_.begin(), channelTypes_.end(),
                                                         [](int t) { return t != 6; }));
    if (channels_.size() == static_cast<std::size_t>(shownChannelCount_))
        return true;
    channels_.clear();
    const auto n = static_cast<std::size_t>(shownChannelCount_);
    rangeIndex_.assign(n, DefaultRangeIndex);
    rangeReported_.assign(n, 0);
    vacc_.assign(n, 0);
    zero_.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        ChannelModel m;
        m.name = "CH" + std::to_string(i + 1);
        m.recordLength = pointsPerFrame_;
        m.setRecordLength(pointsPerFrame_);
        m.rangeIndex = DefaultRangeIndex;
        channels_.push_back(std::move(m));
    }
    for (std::size_t i = 0; i < n; ++i)
        updateScaleLocked(static_cast<int>(i));
    return true;
}

void DeviceSession::queryChannelDetails() {
    int n;
    {
        std::lock_guard lk(mutex_);
        if (channelQueriesSent_ || shownChannelCount_ <= 0)
            return;
        channelQueriesSent_ = true;
        n = shownChannelCount_;
    }
    for (int i = 0; i < n; ++i) {
        send(makeQuery(ParamCode::Calibration, i));
        send(makeQuery(ParamCode::ChannelRange, i));
    }
    send(makeQuery(ParamCode::SampleInterval));
}

void DeviceSession::updateScaleLocked(int i) {
    if (i < 0 || static_cast<std::size_t>(i) >= channels_.size() || static_cast<std::size_t>(i) >= vacc_.size())
        return;
    const auto u = static_cast<std::size_t>(i);
    int r = u < rangeIndex_.size() ? rangeIndex_[u] : DefaultRangeIndex;
    if (r < 0 || r > 14)
        r = DefaultRangeIndex;
    channels_[u].rangeIndex = r;
    if (vacc_[u] > 0)
        channels_[u].setScale((vacc_[u] / 100.0) * 50.0 / RangeTable[static_cast<std::size_t>(r)], zero_[u]);
}

void DeviceSession::handleReport(const Json& msg, std::string_view text) {
    const int p = intOr(msg, "P", -1);
    switch (p) {
    case ParamCode::SampleInterval: {
        const int c = intOr(msg, "C", -1);
        if (c < 0)
            return;
        {
            std::lock_guard lk(mutex_);
            sampleIntervalUs_ = c / 100.0;
        }
        notifyState();
        return;
    }
    case ParamCode::ChannelRange: {
        const int s = intOr(msg, "S", -1);
        auto v = msg.find("VDIVV");
        bool stored = false;
        {
            std::lock_guard lk(mutex_);
            if (s < 0 || static_cast<std::size_t>(s) >= rangeIndex_.size()) {
                ++anomalies_;
            } else if (v != msg.end() && v->is_number_integer()) {
                const int idx = rangeIndexForMillivolts(intOr(msg, "VDIVV", -1));
                if (idx >= 0) {
                    rangeIndex_[static_cast<std::size_t>(s)] = idx;
                    if (static_cast<std::size_t>(s) < rangeReported_.size())
                        rangeReported_[static_cast<std::size_t>(s)] = 1;
                    updateScaleLocked(s);
                    stored = true;
                } else {
                    ++anomalies_;
                }
            }
        }
        if (stored)
            notifyState();
        return;
    }
    case ParamCode::RunState: {
        const int c = intOr(msg, "C", -1);
        if (c < 0)
            return;
        {
            std::lock_guard lk(mutex_);
            deviceRunState_ = c;
        }
        notifyState();
        return;
    }
    case ParamCode::Identity: {
        DeviceIdentity id;
        (void)text;
        if (!parseIdentityValue(msg, id))
            return;
        bool changed = false;
        {
            std::lock_guard lk(mutex_);
            if (id.board != identity_.board || id.version != identity_.version) {
                identity_.board = id.board;
                identity_.version = id.version;
                changed = true;
            }
            std::string n = wideStringOf(msg, "N");
            if (!n.empty() && n != name_) {
                name_ = std::move(n);
                changed = true;
            }
        }
        if (changed)
            notifyState();
        return;
    }
    case ParamCode::ChannelType: {
        const int s = intOr(msg, "S", -1);
        const int type = intOr(msg, "ChType", -1);
        if (s < 0 || type < 0)
            return;
        bool rebuilt;
        {
            std::lock_guard lk(mutex_);
            if (static_cast<std::size_t>(s) >= channelTypes_.size())
                channelTypes_.resize(static_cast<std::size_t>(s) + 1, -1);
            channelTypes_[static_cast<std::size_t>(s)] = type;
            rebuilt = rebuildChannelsLocked();
        }
        if (rebuilt)
            queryChannelDetails();
        notifyData();
        return;
    }
    case ParamCode::Calibration: {
        const int s = intOr(msg, "S", -1);
        std::lock_guard lk(mutex_);
        if (s < 0 || static_cast<std::size_t>(s) >= vacc_.size())
            return;
        const int va = intOr(msg, "VAcc", -1);
        const int z = intOr(msg, "Zero", -1);
        if (va > 0)
            vacc_[static_cast<std::size_t>(s)] = va;
        if (z >= 0)
            zero_[static_cast<std::size_t>(s)] = z;
        updateScaleLocked(s);
        return;
    }
    default:
        return;
    }
}

// ---- commands ----------------------------------------------------------------------------

bool DeviceSession::timebaseStep(bool up) {
    return send(makeSet(ParamCode::TimebaseStep, up ? 1 : 0));
}

bool DeviceSession::rangeStep(int channel, bool up) {
    if (channel < 0)
        return false;
    return send(makeSet(ParamCode::RangeStep, up ? 2 : 1, channel));
}

// ---- accessors ---------------------------------------------------------------------------

SessionState DeviceSession::state() const {
    std::lock_guard lk(mutex_);
    return state_;
}
bool DeviceSession::isReady() const { return state() == SessionState::Ready; }
int DeviceSession::board() const {
    std::lock_guard lk(mutex_);
    return identity_.board;
}
int DeviceSession::uniqueId() const {
    std::lock_guard lk(mutex_);
    return identity_.uniqueId;
}
int DeviceSession::version() const {
    std::lock_guard lk(mutex_);
    return identity_.version;
}
int DeviceSession::channelCount() const {
    std::lock_guard lk(mutex_);
    return identity_.channelCount;
}
bool DeviceSession::checkOnline() const {
    std::lock_guard lk(mutex_);
    return identity_.checkOnline;
}
std::string DeviceSession::name() const {
    std::lock_guard lk(mutex_);
    return name_;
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
    return shownChannelCount_;
}
int DeviceSession::rangeIndexOf(int channel) const {
    std::lock_guard lk(mutex_);
    if (channel < 0 || static_cast<std::size_t>(channel) >= rangeIndex_.size())
        return DefaultRangeIndex;
    return rangeIndex_[static_cast<std::size_t>(channel)];
}
std::string DeviceSession::channelName(int i) const {
    std::lock_guard lk(mutex_);
    if (i < 0 || static_cast<std::size_t>(i) >= channels_.size())
        return {};
    return channels_[static_cast<std::size_t>(i)].name;
}
double DeviceSession::sampleIntervalUs() const {
    std::lock_guard lk(mutex_);
    return sampleIntervalUs_;
}
double DeviceSession::divisionTimeUs() const { return sampleIntervalUs() * 50.0; }
int DeviceSession::deviceRunState() const {
    std::lock_guard lk(mutex_);
    return deviceRunState_;
}
std::vector<int> DeviceSession::channelTypes() const {
    std::lock_guard lk(mutex_);
    return channelTypes_;
}
LinkStatistics DeviceSession::statistics() const {
    std::lock_guard lk(mutex_);
    LinkStatistics s = stats_;
    // Counted before the bytes are handled, so a snapshot never shows a frame without its bytes.
    s.rxBytes = rxBytes_.load(std::memory_order_relaxed);
    return s;
}
int DeviceSession::anomalyCount() const {
    std::lock_guard lk(mutex_);
    return anomalies_;
}
bool DeviceSession::calibrationKnown() const {
    std::lock_guard lk(mutex_);
    return shownChannelCount_ > 0 && vacc_.size() == static_cast<std::size_t>(shownChannelCount_) &&
           std::all_of(vacc_.begin(), vacc_.end(), [](int v) { return v > 0; });
}
bool DeviceSession::rangesKnown() const {
    std::lock_guard lk(mutex_);
    return shownChannelCount_ > 0 && rangeReported_.size() == static_cast<std::size_t>(shownChannelCount_) &&
           std::all_of(rangeReported_.begin(), rangeReported_.end(), [](char r) { return r != 0; });
}

std::vector<ChannelModel> DeviceSession::channelsSnapshot() const {
    std::lock_guard lk(mutex_);
    std::vector<ChannelModel> out;
    out.reserve(channels_.size());
    for (std::size_t i = 0; i < channels_.size(); ++i) {
        ChannelModel m;
        const ChannelModel& src = channels_[i];
        // Copy the settings without the accumulator ring: snapshots only need the frame.
        m.name = src.name;
        m.color = src.color;
        m.visible = src.visible;
        m.recordLength = src.recordLength;
        m.zeroPosition = src.zeroPosition;
        m.rangeIndex = src.rangeIndex;
        m.sampleScale = src.sampleScale;
        m.zeroCode = src.zeroCode;
        m.samples = src.samples;
        if (!src.accumulator.committed.empty())
            m.samples = src.accumulator.committed;
        m.sampleIntervalUs = sampleIntervalUs_;
        if (i < rangeIndex_.size())
            m.millivoltsPerDiv = millivoltsForRange(rangeIndex_[i]);
        else
            m.millivoltsPerDiv = RangeTable[DefaultRangeIndex];
        out.push_back(std::move(m));
    }
    return out;
}

} // namespace scope
