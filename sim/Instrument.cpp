/*
 * A simulated oscilloscope. Incoming bytes are split into messages by receiveBytes; extensions may
 * consume a message, otherwise handleLocked answers queries, applies settings and replies to
 * probes. Replies are collected while mutex_ is held and sent only after it is released. Frames
 * are paced from outside: a loop waits pollTimeoutMs, then calls tick, which samples each shown
 * channel's wave under the current settings. mutex_ guards configuration, settings, the frame
 * schedule and the received log. hooksMutex_ guards the output, hang-up and wake hooks and the
 * extensions, which are copied under it and called outside it. A change that starts or stops
 * streaming resets nextDue_ and calls wake so the loop recomputes its timeout.
 */
#include "sim/Instrument.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace scope::sim {

namespace {

// When the log reaches this size, the older half is dropped.
constexpr std::size_t ReceivedLimit = 10000; // a long-running simulator keeps only the recent log
// Channels whose configured type equals this are left out of shown_, so they get no settings and
// no frame data.
constexpr int NotShown = 6;
// An instrument reporting this board value never streams (see streamingLocked).
constexpr int BootloaderBoard = 6;

Json report(int p) {
    Json m = Json::object();
    m["M"] = MessageClass::Report;
    m["P"] = p;
    return m;
}

// Sample intervals the timebase steps through, in 10 ns units: 1-2-5 from 10 ns to 0.5 s.
std::vector<int> intervalSequence() {
    // The decade runs from 1 to 10000000, giving 24 values from 10 to 50000000 in ascending order,
    // as the binary searches below require.
    std::vector<int> seq;
    for (int decade = 1; decade <= 10000000; decade *= 10)
        for (int m : {1, 2, 5})
            seq.push_back(m * decade);
    return seq;
}

// Going up takes the next value above current, and going down takes the next value below. From 20,
// up gives 50 and down gives 10; from 30, which is not in the list, up gives 50 and down gives 20.
// Both ends saturate at the first and last values.
int stepInterval(int current, bool up) {
    static const std::vector<int> seq = intervalSequence();
    if (up) {
        auto it = std::upper_bound(seq.begin(), seq.end(), current);
        return it == seq.end() ? seq.back() : *it;
    }
    auto it = std::lower_bound(seq.begin(), seq.end(), current);
    return it == seq.begin() ? seq.front() : *(it - 1);
}

} // namespace

Instrument::Instrument(InstrumentConfig config)
    : config_(std::move(config)), epoch_(Clock::now()), rng_(config_.faults.seed) {
    powerUpLocked();
}

// Resets everything a power-up resets, but keeps the configuration, the received log and the
// counters in config_.faults.
void Instrument::powerUpLocked() {
    // shown_ maps a shown index, as the protocol's "S" uses it, to a device channel index. For
    // example, types {1,6,1} give shown_ {0,2}.
    shown_.clear();
    for (std::size_t i = 0; i < config_.channels.size(); ++i)
        if (config_.channels[i].type != NotShown)
            shown_.push_back(static_cast<int>(i));
    settings_ = InstrumentSettings{};
    // A runState of 0 means running: streamingLocked requires it.
    settings_.runState = config_.runAtStart ? 0 : 1;
    settings_.sampleInterval = config_.sampleInterval;
    // One range, coupling and limit slot is kept per shown channel, indexed like shown_. The range
    // is clamped to 0 to 14 because it indexes RangeTable.
    for (int d : shown_)
        settings_.rangeIndex.push_back(
            std::clamp(config_.channels[static_cast<std::size_t>(d)].rangeIndex, 0, 14));
    // Coupling starts at 1. A value of 0 is treated as AC when waves are sampled.
    settings_.coupling.assign(shown_.size(), 1);
    settings_.upperLimit.assign(shown_.size(), std::nullopt);
    settings_.lowerLimit.assign(shown_.size(), std::nullopt);
    hungUp_ = false;
    badFirstPending_ = config_.faults.badFirstMessage;
    dataMessages_ = 0;
    nextDue_.reset();
    // A running instrument is due its first frame at once.
    if (streamingLocked())
        nextDue_ = Clock::now();
}

void Instrument::powerCycle() {
    {
        std::lock_guard lk(mutex_);
        powerUpLocked();
    }
    // The partial input buffer is dropped too, so bytes from before the power cycle cannot join a
    // later message.
    input_.clear();
    wake();
}

// ---- wiring ------------------------------------------------------------------------------

void Instrument::setOutput(Output output) {
    std::lock_guard lk(hooksMutex_);
    output_ = std::move(output);
}
void Instrument::setHangUp(std::function<void()> hangUp) {
    std::lock_guard lk(hooksMutex_);
    hangUp_ = std::move(hangUp);
}
void Instrument::setWake(std::function<void()> wake) {
    std::lock_guard lk(hooksMutex_);
    wake_ = std::move(wake);
}
void Instrument::addExtension(std::shared_ptr<InstrumentExtension> extension) {
    std::lock_guard lk(hooksMutex_);
    extensions_.push_back(std::move(extension));
}

void Instrument::wake() {
    std::function<void()> w;
    {
        std::lock_guard lk(hooksMutex_);
        w = wake_;
    }
    if (w)
        w();
}

// Sends each message in order through the output hook copied from under hooksMutex_, then empties
// out. With no hook set, the messages are discarded.
void Instrument::send(std::vector<std::string>& out) {
    if (out.empty())
        return;
    Output o;
    {
        std::lock_guard lk(hooksMutex_);
        o = output_;
    }
    if (o)
        for (const auto& m : out)
            o(m);
    out.clear();
}

void Instrument::emit(std::string_view message) {
    std::vector<std::string> out{std::string(message)};
    send(out);
}

// ---- input -------------------------------------------------------------------------------

void Instrument::receiveBytes(const char* data, std::size_t length) {
    input_.append(data, length);
    std::string text;
    // Every complete message in the buffer is handled now; an incomplete tail stays in input_ for
    // the next call.
    while (input_.extractNext(text))
        receiveMessage(text);
}

void Instrument::resetInput() {
    input_.clear();
}

void Instrument::receiveMessage(std::string_view text) {
    // Logged with the arrival time but only once handled, so that whoever waits for a message
    // in the log also sees its effect.
    const auto at = Clock::now();
    handleReceived(text);
    {
        std::lock_guard lk(mutex_);
        // Once the log holds ReceivedLimit entries, the oldest 5000 are dropped before appending.
        if (received_.size() >= ReceivedLimit)
            received_.erase(received_.begin(), received_.begin() + ReceivedLimit / 2);
        received_.push_back({std::string(text), at});
    }
    // Wakes waitReceived callers, which re-test their predicate against the log.
    receivedCv_.notify_all();
}

void Instrument::handleReceived(std::string_view text) {
    std::optional<Json> parsed = parseMessage(text);
    if (!parsed || !parsed->is_object())
        return;
    std::vector<std::shared_ptr<InstrumentExtension>> extensions;
    {
        std::lock_guard lk(hooksMutex_);
        extensions = extensions_;
    }
    // The first extension that returns true consumes the message: the core sees nothing, and the
    // silent fault does not apply to it.
    for (const auto& e : extensions)
        if (e->handle(*this, *parsed, text))
            return;

    std::vector<std::string> out;
    bool scheduleChanged;
    {
        std::lock_guard lk(mutex_);
        if (config_.faults.silent)
            return;
        const bool wasStreaming = streamingLocked();
        handleLocked(*parsed, out);
        // Only a transition is acted on. Starting to stream makes a frame due now, stopping clears
        // the schedule, and wake() lets the loop pick up the new timeout.
        scheduleChanged = wasStreaming != streamingLocked();
        if (scheduleChanged)
            nextDue_ = streamingLocked() ? std::optional(Clock::now()) : std::nullopt;
    }
    send(out);
    if (scheduleChanged)
        wake();
}

void Instrument::handleLocked(const Json& message, std::vector<std::string>& out) {
    switch (intOr(message, "M", -1)) {
    case MessageClass::Query:
        handleQueryLocked(message, out);
        return;
    case MessageClass::Set:
        handleSetLocked(message, out);
        return;
    case MessageClass::Probe:
        out.push_back(announceLocked());
        return;
    case MessageClass::Heartbeat:
        ++settings_.heartbeats;
        return;
    default:
        return;
    }
}

void Instrument::handleQueryLocked(const Json& message, std::vector<std::string>& out) {
    const int s = intOr(message, "S", -1);
    switch (intOr(message, "P", -1)) {
    // With the badFirstMessage fault, the first identity query is answered with a run-state report
    // ahead of the identity.
    case ParamCode::Identity:
        if (badFirstPending_) {
            // A device that chatters before it identifies itself: the client must not take
            // this for the identity.
            badFirstPending_ = false;
            out.push_back(runStateLocked());
        }
        out.push_back(identityLocked());
        return;
    case ParamCode::ChannelType:
        if (config_.faults.dropChannelReplies > 0) {
            // A reply lost on the way: the client has to ask again.
            --config_.faults.dropChannelReplies;
            return;
        }
        // Here "S" indexes the device channels in config_.channels, including ones that are not
        // shown. The other queries use shown indices.
        if (s >= 0 && static_cast<std::size_t>(s) < config_.channels.size()) {
            Json m = report(ParamCode::ChannelType);
            m["S"] = s;
            m["ChType"] = config_.channels[static_cast<std::size_t>(s)].type;
            out.push_back(dumpCompact(m));
        }
        return;
    case ParamCode::Calibration:
        // A calibration or range query for an index that is not shown gets no reply.
        if (deviceChannelOf(s) >= 0) {
            Json m = report(ParamCode::Calibration);
            m["S"] = s;
            m["VAcc"] = vaccOf(s);
            m["Zero"] = config_.channels[static_cast<std::size_t>(deviceChannelOf(s))].zero;
            out.push_back(dumpCompact(m));
        }
        return;
    case ParamCode::ChannelRange:
        if (deviceChannelOf(s) >= 0)
            reportRangeLocked(s, out, false);
        return;
    case ParamCode::SampleInterval: {
        Json m = report(ParamCode::SampleInterval);
        m["C"] = settings_.sampleInterval;
        out.push_back(dumpCompact(m));
        return;
    }
    case ParamCode::RunState:
        out.push_back(runStateLocked());
        return;
    default:
        return;
    }
}

void Instrument::handleSetLocked(const Json& message, std::vector<std::string>& out) {
    const int s = intOr(message, "S", -1);
    const int c = intOr(message, "C", -1);
    auto hasC = [&] {
        auto it = message.find("C");
        return it != message.end() && it->is_number_integer();
    };
    const bool shownS = deviceChannelOf(s) >= 0;
    // Clamped only so that the cast is defined for a negative "S". It is used only when shownS
    // holds.
    const auto si = static_cast<std::size_t>(std::max(s, 0));
    switch (intOr(message, "P", -1)) {
    case ParamCode::RunState:
        // Any value other than 0 or 1 is ignored without a reply. A valid value is always echoed
        // as a run-state report.
        if (c == 0 || c == 1) {
            settings_.runState = c;
            out.push_back(runStateLocked());
        }
        return;
    case ParamCode::TimebaseStep:
        if (c == 0 || c == 1) {
            settings_.sampleInterval = stepInterval(settings_.sampleInterval, c == 1);
            Json m = report(ParamCode::SampleInterval);
            m["C"] = settings_.sampleInterval;
            out.push_back(dumpCompact(m));
        }
        return;
    case ParamCode::RangeStep:
        // "C" 2 steps to the next range index and 1 to the previous, clamped to 0 to 14. The
        // report carries the new calibration as well as the range.
        if (shownS && (c == 1 || c == 2)) {
            int& r = settings_.rangeIndex[si];
            r = std::clamp(r + (c == 2 ? 1 : -1), 0, 14);
            reportRangeLocked(s, out, true);
        }
        return;
    case ParamCode::Coupling:
        if (shownS && (c == 0 || c == 1))
            settings_.coupling[si] = c;
        return;
    case ParamCode::TriggerMode:
        if (const auto mode = triggerModeFromCode(c)) {
            settings_.triggerMode = *mode;
            // Only when the instrument was stopped does it start and report; if it was already
            // running, nothing is sent.
            if (mode == TriggerMode::Single && settings_.runState != 0) {
                // Selecting single mode arms one capture.
                settings_.runState = 0;
                out.push_back(runStateLocked());
            }
        }
        return;
    case ParamCode::TriggerEdge:
        if (const auto edge = triggerEdgeFromCode(c))
            settings_.triggerEdge = *edge;
        return;
    case ParamCode::TriggerLevel:
        // The level requires an integer "C", so 0 and negative levels are accepted. A shown "S"
        // also moves the trigger source.
        if (hasC()) {
            settings_.triggerLevelMv = c;
            if (shownS)
                settings_.triggerSource = s;
        }
        return;
    case ParamCode::TriggerSource:
        if (deviceChannelOf(c) >= 0)
            settings_.triggerSource = c;
        return;
    case ParamCode::TriggerPosition:
        if (c >= 0 && c <= 600)
            settings_.triggerPosition = c;
        return;
    case ParamCode::UpperLimit:
    case ParamCode::LowerLimit:
        if (shownS && hasC()) {
            // The two limits share one case, and "P" is read again to pick which vector to write.
            auto& limits = intOr(message, "P", -1) == ParamCode::UpperLimit ? settings_.upperLimit
                                                                            : settings_.lowerLimit;
            limits[si] = c;
        }
        return;
    case ParamCode::RecordLength:
        if (c >= 1 && c <= 4096)
            settings_.recordLength = c;
        return;
    default:
        return;
    }
}

void Instrument::reportRangeLocked(int shown, std::vector<std::string>& out, bool withCalibration) const {
    // The calibration follows the range (the full code span is always eight divisions), so a
    // range change is reported with the new calibration first.
    const auto si = static_cast<std::size_t>(shown);
    if (withCalibration) {
        Json cal = report(ParamCode::Calibration);
        cal["S"] = shown;
        cal["VAcc"] = vaccOf(shown);
        cal["Zero"] = config_.channels[static_cast<std::size_t>(shown_[si])].zero;
        out.push_back(dumpCompact(cal));
    }
    Json m = report(ParamCode::ChannelRange);
    m["S"] = shown;
    m["VDIVV"] = RangeTable[static_cast<std::size_t>(settings_.rangeIndex[si])];
    out.push_back(dumpCompact(m));
}

int Instrument::deviceChannelOf(int shown) const {
    if (shown < 0 || static_cast<std::size_t>(shown) >= shown_.size())
        return -1;
    return shown_[static_cast<std::size_t>(shown)];
}

// Scales the channel's 1000 mV figure to the current range, then rounds and clamps it to 1 to 2e9.
// For example, 5000 at a 200 mV range gives 1000.
int Instrument::vaccOf(int shown) const {
    const auto& ch = config_.channels[static_cast<std::size_t>(shown_[static_cast<std::size_t>(shown)])];
    const int mv =
        RangeTable[static_cast<std::size_t>(settings_.rangeIndex[static_cast<std::size_t>(shown)])];
    const double v = std::round(ch.vaccAt1000mV * (mv / 1000.0));
    return static_cast<int>(std::clamp(v, 1.0, 2.0e9));
}

std::string Instrument::identityLocked() const {
    Json m = report(ParamCode::Identity);
    m["A"] = config_.board;
    m["I"] = config_.uniqueId;
    m["B"] = config_.version;
    m["CHAMOUNT"] = static_cast<int>(config_.channels.size());
    if (!config_.name.empty())
        m["N"] = config_.name;
    return dumpCompact(m);
}

std::string Instrument::announceLocked() const {
    Json m = Json::object();
    m["M"] = MessageClass::Announce;
    m["I"] = config_.uniqueId;
    if (!config_.name.empty())
        m["N"] = config_.name;
    return dumpCompact(m);
}

std::string Instrument::runStateLocked() const {
    Json m = report(ParamCode::RunState);
    m["C"] = settings_.runState;
    return dumpCompact(m);
}

std::string Instrument::identityMessage() const {
    std::lock_guard lk(mutex_);
    return identityLocked();
}

std::string Instrument::announceMessage() const {
    std::lock_guard lk(mutex_);
    return announceLocked();
}

// ---- frames ------------------------------------------------------------------------------

bool Instrument::streamingLocked() const {
    // All of these conditions must hold to stream: no silent fault, not hung up, running, at least
    // one shown channel, a positive frame rate and a board value other than BootloaderBoard.
    return !config_.faults.silent && !hungUp_ && settings_.runState == 0 && !shown_.empty() &&
           config_.framesPerSecond > 0 && config_.board != BootloaderBoard;
}

std::optional<Instrument::Clock::time_point> Instrument::nextFrameDue() const {
    std::lock_guard lk(mutex_);
    if (!streamingLocked())
        return std::nullopt;
    return nextDue_;
}

// Returns -1 when no frame is scheduled, 0 when one is already due, and otherwise milliseconds
// rounded up and capped at 60000. For example, 1200 µs to go gives 2.
int Instrument::pollTimeoutMs(Clock::time_point now) const {
    const auto due = nextFrameDue();
    if (!due)
        return -1;
    if (*due <= now)
        return 0;
    // Round up so the loop does not wake just before the frame is due.
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(*due - now).count();
    return static_cast<int>(std::min<long long>((us + 999) / 1000, 60000));
}

void Instrument::tick(Clock::time_point now) {
    std::vector<std::string> out;
    bool hangUp = false;
    {
        std::lock_guard lk(mutex_);
        if (!streamingLocked() || !nextDue_ || now < *nextDue_)
            return;
        // For example, at 10 frames per second the period is 100 ms. If a frame was due at t0 and
        // tick runs at t0+30 ms, the next is due at t0+100 ms. If it runs at t0+250 ms, t0+100 is
        // already past, so the next is due at now+100 ms.
        const auto period = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(1.0 / config_.framesPerSecond));
        // Frames are due at fixed steps from the first one; only a stall longer than a whole
        // period restarts the count instead of bursting to catch up.
        *nextDue_ += period;
        if (*nextDue_ <= now)
            *nextDue_ = now + period;
        // No frame means normal or single mode found no crossing. The schedule still advanced, so
        // the frame is tried again next period.
        if (buildFrameLocked(now, out)) {
            ++settings_.frames;
            if (settings_.triggerMode == TriggerMode::Single) {
                settings_.runState = 1; // the single capture is done
                out.push_back(runStateLocked());
            }
            // Once the frame count reaches the limit, hungUp_ stops streaming, and the hang-up
            // hook runs after the frame has been sent.
            if (config_.faults.disconnectAfterFrames > 0 &&
                settings_.frames >= config_.faults.disconnectAfterFrames) {
                hungUp_ = true;
                hangUp = true;
            }
        }
    }
    send(out);
    if (hangUp) {
        std::function<void()> h;
        {
            std::lock_guard lk(hooksMutex_);
            h = hangUp_;
        }
        if (h)
            h();
    }
}

bool Instrument::buildFrameLocked(Clock::time_point now, std::vector<std::string>& out) {
    const std::size_t c = shown_.size();
    const int points = settings_.recordLength;
    // sampleInterval is in 10 ns units, so dt is in seconds. For example, 100 gives 1 µs.
    const double dt = settings_.sampleInterval * 1e-8;
    const double tNow = std::chrono::duration<double>(now - epoch_).count();

    // The trigger point sits at the trigger position: the source's crossing of the level (in
    // the chosen direction) nearest before now. Without a crossing, auto mode free-runs and
    // normal and single modes wait.
    const int source = deviceChannelOf(settings_.triggerSource) >= 0 ? settings_.triggerSource : 0;
    const auto& sourceWave =
        config_.channels[static_cast<std::size_t>(shown_[static_cast<std::size_t>(source)])].wave;
    const bool sourceAc = settings_.coupling[static_cast<std::size_t>(source)] == 0;
    const auto phase = crossingPhase(sourceWave, settings_.triggerLevelMv,
                                     settings_.triggerEdge != TriggerEdge::Falling, sourceAc);
    double tTrigger = tNow;
    if (phase && sourceWave.frequencyHz > 0) {
        const double f = sourceWave.frequencyHz;
        // phase is a fraction of a cycle. The trigger time is that phase within the cycle that
        // tNow falls in.
        tTrigger = (std::floor(tNow * f) + *phase) / f;
    } else if (settings_.triggerMode != TriggerMode::Auto) {
        return false;
    }

    // The crossing falls half a sample before the trigger position, so the sample at the
    // position is the first one past the level. Phases are counted from the trigger point to
    // keep them exact however long the instrument has been running.
    std::vector<std::uint16_t> codes(static_cast<std::size_t>(points) * c);
    for (std::size_t ch = 0; ch < c; ++ch) {
        const auto& cfg = config_.channels[static_cast<std::size_t>(shown_[ch])];
        const bool ac = settings_.coupling[ch] == 0;
        const int vacc = vaccOf(static_cast<int>(ch));
        const double f = cfg.wave.frequencyHz;
        // Each channel's starting phase is the fractional cycle at the trigger time. The source
        // channel uses the crossing phase exactly.
        double base = tTrigger * f;
        base -= std::floor(base);
        if (phase && static_cast<int>(ch) == source)
            base = *phase;
        // Sample k lies (k - triggerPosition + 0.5) samples from the trigger, converted to cycles
        // by dt*f.
        for (int k = 0; k < points; ++k) {
            const double mv =
                waveLevelMv(cfg.wave, base + (k - settings_.triggerPosition + 0.5) * dt * f, ac);
            // Codes are interleaved by sample: all channels of sample k come before sample k+1.
            codes[static_cast<std::size_t>(k) * c + ch] = millivoltsToCode(mv, vacc, cfg.zero);
        }
    }
    out = frameMessages(codes, static_cast<int>(c), config_.pointsPerMessage);
    if (config_.faults.badBase64Every > 0) {
        // Every message of the frame except the last advances a counter that carries over between
        // frames, and every badBase64Every-th message is corrupted. For example, with a value of
        // 3, the third, sixth and so on are corrupted.
        for (std::size_t i = 0; i + 1 < out.size(); ++i)
            if (++dataMessages_ % config_.faults.badBase64Every == 0)
                corruptLocked(out[i]);
    }
    return true;
}

void Instrument::corruptLocked(std::string& message) {
    // {"D":"...."}: either a character outside the alphabet or a length that is not a
    // multiple of four, both of which the client must reject.
    const std::size_t first = 6, last = message.size() - 2; // payload is [first, last)
    if (last <= first)
        return;
    // rng_ is seeded from faults.seed, so the same seed gives the same choice of fault.
    if (rng_() % 2 == 0)
        message[first + (last - first) / 2] = '#';
    else
        message.erase(last - 1, 1);
}

// ---- operations --------------------------------------------------------------------------

void Instrument::setBoard(int board) {
    {
        std::lock_guard lk(mutex_);
        config_.board = board;
        // Setting the board to or from BootloaderBoard stops or starts the frame schedule. A
        // schedule that is already running keeps its due time.
        if (!streamingLocked())
            nextDue_.reset();
        else if (!nextDue_)
            nextDue_ = Clock::now();
    }
    wake();
}

void Instrument::setVersion(int version) {
    std::lock_guard lk(mutex_);
    config_.version = version;
}

void Instrument::setRunState(int runState) {
    std::vector<std::string> out;
    {
        std::lock_guard lk(mutex_);
        settings_.runState = runState;
        // The schedule restarts from now even when the state is unchanged, and the run-state
        // report is sent in every case.
        nextDue_ = streamingLocked() ? std::optional(Clock::now()) : std::nullopt;
        out.push_back(runStateLocked());
    }
    send(out);
    wake();
}

void Instrument::setSilent(bool silent) {
    {
        std::lock_guard lk(mutex_);
        config_.faults.silent = silent;
        nextDue_ = streamingLocked() ? std::optional(Clock::now()) : std::nullopt;
    }
    wake();
}

void Instrument::setWave(int deviceChannel, const WaveConfig& wave) {
    std::lock_guard lk(mutex_);
    if (deviceChannel >= 0 && static_cast<std::size_t>(deviceChannel) < config_.channels.size())
        config_.channels[static_cast<std::size_t>(deviceChannel)].wave = wave;
}

InstrumentConfig Instrument::config() const {
    std::lock_guard lk(mutex_);
    return config_;
}

InstrumentSettings Instrument::settings() const {
    std::lock_guard lk(mutex_);
    return settings_;
}

int Instrument::shownChannelCount() const {
    std::lock_guard lk(mutex_);
    return static_cast<int>(shown_.size());
}

std::vector<Instrument::Received> Instrument::received() const {
    std::lock_guard lk(mutex_);
    return received_;
}

void Instrument::clearReceived() {
    std::lock_guard lk(mutex_);
    received_.clear();
}

bool Instrument::waitReceived(const std::function<bool(const std::vector<Received>&)>& predicate,
                              std::chrono::milliseconds timeout) const {
    std::unique_lock lk(mutex_);
    // The predicate runs with mutex_ held, so it must not call methods of this instrument that
    // lock it. It sees the log only after each message has been handled.
    return receivedCv_.wait_for(lk, timeout, [&] { return predicate(received_); });
}

} // namespace scope::sim
