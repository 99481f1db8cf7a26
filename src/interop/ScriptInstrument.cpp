/*
 * Drives one instrument from a script through a device session. open creates and starts the
 * session and blocks until it is capturable; after that, each command first checks that the
 * session is Ready. Ranges and timebase can only be stepped, so they are reached one step at a
 * time, with waitFor blocking until the session reports a change. waitFor, capture and the
 * open-time wait each set the session's state and data callbacks and reset them to null when done.
 * close clears them as well before closing the session.
 */
#include "interop/ScriptInstrument.h"

#include "links/SerialTransport.h"
#include "links/UsbPorts.h"
#include "links/UsbProbe.h"
#include "protocol/MessageCodec.h"
#include "protocol/TransportLink.h"
#include "support/Deployment.h"
#include "support/Tr.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace scope::interop {

namespace {

using Clock = std::chrono::steady_clock;
// Longest wait between checks of the interrupt predicate.
constexpr auto Slice = std::chrono::milliseconds(50);
// How long open waits for the session to become capturable.
constexpr auto OpenLimit = std::chrono::seconds(10);
constexpr auto StepLimit = std::chrono::seconds(2); // one setting report

bool fail(std::string* error, const std::string& text) {
    if (error)
        *error = text;
    return false;
}

} // namespace

// Registers the deployment's extra serial ports before enumerating. Each entry becomes an object
// with port, instanceId and name.
nlohmann::ordered_json listInstruments() {
    setExtraSerialPorts(loadDeployment().serial.extraPorts);
    auto out = nlohmann::ordered_json::array();
    for (const UsbPortEntry& e : enumerateUsbPorts())
        out.push_back({{"port", e.portName}, {"instanceId", e.instanceId}, {"name", e.friendlyName}});
    return out;
}

ScriptInstrument::~ScriptInstrument() {
    close();
}

std::unique_ptr<ScriptInstrument> ScriptInstrument::open(const std::string& port, std::string* error,
                                                         const Interrupted& interrupted) {
    // A leading "serial:" is stripped (7 characters), so "serial:COM3" becomes "COM3"; any other
    // text is used as the path as it is.
    const std::string path = port.rfind("serial:", 0) == 0 ? port.substr(7) : port;
    if (path.empty()) {
        fail(error, SCOPE_TR("ScriptInstrument", "没有给出串口路径"));
        return nullptr;
    }
    // A listed instrument keeps its instance id, so it is found again if its node changes.
    DeviceKey key = extraPortEntry(path).key;
    // The key from extraPortEntry is the default. Any enumerated entry with the same port name
    // replaces it, and the last match wins.
    for (const UsbPortEntry& e : enumerateUsbPorts())
        if (e.portName == path)
            key = e.key;
    auto session = createUsbSession(key, path, nullptr);
    if (!session) {
        fail(error, formatText(SCOPE_TR("ScriptInstrument", "无法把 %1 用作端口"), {path}));
        return nullptr;
    }
    // The object is created before the session starts, so an early return destroys it and the
    // destructor's close() shuts the session down.
    std::unique_ptr<ScriptInstrument> self(new ScriptInstrument);
    self->session_ = session;
    self->where_ = path;
    session->requestAutoConfigure();
    session->start();
    std::string why;
    if (!waitUntilCapturable(session, OpenLimit, path, &why, interrupted)) {
        auto link = session->link();
        auto* serial = dynamic_cast<SerialTransport*>(link.get());
        // The open-failure text replaces the wait's error only under all of these conditions: the
        // wait was not interrupted, the link is not open, the session has no last message, and the
        // link is a SerialTransport with a recorded open failure.
        if (why != Interruption && !(link && link->isOpen()) && session->lastMessage().empty() && serial &&
            serial->lastOpenFailure() != SerialTransport::OpenFailure::None)
            why = formatText(SCOPE_TR("ScriptInstrument", "无法打开 %1：%2"),
                             {path, describeOpenFailure(serial->lastOpenFailure())});
        fail(error, why);
        return nullptr; // the destructor closes the session
    }
    return self;
}

// After close this returns an empty object. The channel list comes from the full snapshot, while
// channels() lists shown channels by name.
nlohmann::ordered_json ScriptInstrument::info() const {
    nlohmann::ordered_json out;
    if (!session_)
        return out;
    out["board"] = session_->board();
    out["uniqueId"] = session_->uniqueId();
    out["version"] = session_->version();
    out["channelCount"] = session_->channelCount();
    out["name"] = session_->name();
    out["sampleIntervalUs"] = session_->sampleIntervalUs();
    out["channels"] = nlohmann::ordered_json::array();
    for (const ChannelFrame& c : session_->channelsSnapshot())
        out["channels"].push_back({{"name", c.name}, {"mvPerDiv", c.millivoltsPerDiv}});
    return out;
}

std::vector<std::string> ScriptInstrument::channels() const {
    std::vector<std::string> out;
    if (session_)
        for (int i = 0; i < session_->shownChannelCount(); ++i)
            out.push_back(session_->channelName(i));
    return out;
}

// A closed instrument and a session that is not Ready get different messages; every command calls
// this first.
bool ScriptInstrument::ready(std::string* error) const {
    if (!session_)
        return fail(error, SCOPE_TR("ScriptInstrument", "设备已关闭"));
    if (session_->state() != SessionState::Ready)
        return fail(error, formatText(SCOPE_TR("ScriptInstrument", "%1 未连接"), {where_}));
    return true;
}

bool ScriptInstrument::send(const std::string& text, std::string* error) {
    if (!ready(error))
        return false;
    // A failed session send is turned into the "cannot send" message.
    return session_->send(text) ||
           fail(error, formatText(SCOPE_TR("ScriptInstrument", "无法向 %1 发送"), {where_}));
}

// Uses the same generation scheme as waitUntilCapturable. It ends when cond holds, on interruption
// or disconnection, or at the deadline. It returns only whether cond held, so callers ask
// interrupted() again to tell the causes apart.
bool ScriptInstrument::waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit,
                               const Interrupted& interrupted) {
    struct Box {
        std::mutex mutex;
        std::condition_variable cv;
        unsigned long long generation = 0;
    };
    auto box = std::make_shared<Box>();
    auto wake = [box](DeviceSession&) {
        {
            std::lock_guard lk(box->mutex);
            ++box->generation;
        }
        box->cv.notify_all();
    };
    session_->setStateChanged(wake);
    session_->setDataChanged(wake);
    const auto deadline = Clock::now() + limit;
    bool ok = false;
    std::unique_lock lk(box->mutex);
    while (true) {
        const auto seen = box->generation;
        lk.unlock();
        ok = cond();
        const bool stop = (interrupted && interrupted()) || session_->state() == SessionState::Disconnected;
        lk.lock();
        if (ok || stop || Clock::now() >= deadline)
            break;
        box->cv.wait_until(lk, std::min(deadline, Clock::now() + Slice),
                           [&] { return box->generation != seen; });
    }
    lk.unlock();
    session_->setStateChanged(nullptr);
    session_->setDataChanged(nullptr);
    return ok;
}

bool ScriptInstrument::capture(int channel, int frames, SignalSet& out, std::string* error,
                               const Interrupted& interrupted) {
    if (!ready(error))
        return false;
    return captureFrames(session_, channel, frames, where_, out, error, interrupted);
}

bool ScriptInstrument::setRange(int channel, int mvPerDiv, std::string* error,
                                const Interrupted& interrupted) {
    if (!ready(error))
        return false;
    // A negative index means mvPerDiv matches none of the device's ranges.
    const int target = rangeIndexForMillivolts(mvPerDiv);
    if (target < 0)
        return fail(error, formatText(SCOPE_TR("ScriptInstrument", "%1 mV/div 不是设备的量程"),
                                      {std::to_string(mvPerDiv)}));
    if (channel < 0 || channel >= session_->shownChannelCount())
        return fail(error,
                    formatText(SCOPE_TR("ScriptInstrument", "通道 %1 未显示"), {std::to_string(channel)}));
    // The instrument only steps its ranges: one step, then its report, until the range is reached.
    for (int steps = 0; steps < 16; ++steps) {
        const int now = session_->rangeIndexOf(channel);
        if (now == target)
            return true;
        if (!session_->rangeStep(channel, target > now))
            return fail(error, formatText(SCOPE_TR("ScriptInstrument", "无法向 %1 发送"), {where_}));
        if (!waitFor([&] { return session_->rangeIndexOf(channel) != now; }, StepLimit, interrupted))
            return fail(error,
                        interrupted && interrupted()
                            ? Interruption
                            : formatText(SCOPE_TR("ScriptInstrument", "%1 未及时上报新量程"), {where_}));
    }
    return fail(error, formatText(SCOPE_TR("ScriptInstrument", "%1 未能调到 %2 mV/div"),
                                  {where_, std::to_string(mvPerDiv)}));
}

bool ScriptInstrument::setTimebase(double intervalUs, std::string* error, const Interrupted& interrupted) {
    if (!ready(error))
        return false;
    if (!(intervalUs > 0) || !std::isfinite(intervalUs))
        return fail(error, SCOPE_TR("ScriptInstrument", "采样间隔须为正的微秒数"));
    // Intervals are compared with a relative tolerance of 1e-9, so floating-point reports of the
    // same interval match.
    const auto same = [&](double a) { return std::fabs(a - intervalUs) <= 1e-9 * intervalUs; };
    bool lastUp = false;
    for (int steps = 0; steps < 64; ++steps) {
        const double now = session_->sampleIntervalUs();
        if (same(now))
            return true;
        const bool up = now < intervalUs;
        // Wanting 15 us with steps at 10 and 20: the first pass steps up from 10 to 20, the next
        // sees 20 > 15 and would step down, the direction flips, and the loop ends with an error.
        if (steps > 0 && up != lastUp)
            break; // stepped past it: the instrument has no such interval
        lastUp = up;
        if (!session_->timebaseStep(up))
            return fail(error, formatText(SCOPE_TR("ScriptInstrument", "无法向 %1 发送"), {where_}));
        // No change within StepLimit is taken as the end of the instrument's steps, unless the
        // wait was interrupted.
        if (!waitFor([&] { return session_->sampleIntervalUs() != now; }, StepLimit, interrupted)) {
            if (interrupted && interrupted())
                return fail(error, Interruption);
            break; // at the end of the instrument's steps
        }
    }
    return fail(error, formatText(SCOPE_TR("ScriptInstrument", "%1 没有 %2 us 的采样间隔"),
                                  {where_, intervalText(intervalUs)}));
}

// Only the parts given are sent, in the order source, edge, mode, level, and the first failed send
// ends the call. The level is sent for triggerSource_, which keeps the last source set, so a
// level-only call targets it.
bool ScriptInstrument::setTrigger(std::optional<int> source, std::optional<TriggerMode> mode,
                                  std::optional<TriggerEdge> edge, std::optional<int> levelMv,
                                  std::string* error) {
    if (!ready(error))
        return false;
    if (source && (*source < 0 || *source >= session_->shownChannelCount()))
        return fail(error, formatText(SCOPE_TR("ScriptInstrument", "触发源 %1 不是显示的通道"),
                                      {std::to_string(*source)}));
    if (source) {
        triggerSource_ = *source;
        if (!send(makeSet(ParamCode::TriggerSource, *source), error))
            return false;
    }
    if (edge && !send(makeSet(*edge), error))
        return false;
    if (mode && !send(makeSet(*mode), error))
        return false;
    if (levelMv && !send(makeSet(ParamCode::TriggerLevel, *levelMv, triggerSource_), error))
        return false;
    return true;
}

bool ScriptInstrument::run(std::string* error) {
    // run sends RunState 0; stop sends 1.
    return send(makeSet(ParamCode::RunState, 0), error);
}
bool ScriptInstrument::stop(std::string* error) {
    return send(makeSet(ParamCode::RunState, 1), error);
}

// Can be called again safely: session_ is null after the first call. The callbacks are cleared
// before closing, and waitClosed(1000) bounds the wait for the close to finish.
void ScriptInstrument::close() {
    if (!session_)
        return;
    session_->setStateChanged(nullptr);
    session_->setDataChanged(nullptr);
    session_->close();
    session_->waitClosed(1000);
    session_.reset();
}

} // namespace scope::interop
