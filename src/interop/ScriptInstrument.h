#pragma once

#include "interop/Capture.h"
#include "protocol/MessageCodec.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace scope::interop {

// The attached instruments (and the deployment's extra serial ports), as `scopectl list`
// prints them: one {"port", "instanceId", "name"} object each.
nlohmann::ordered_json listInstruments();

// An instrument on a serial port driven from a script: opened, identified and configured on
// open(), then captured from and set up with blocking calls. Each call waits for the
// instrument's report of what it changed (or fails after a bounded time) and stops early when
// `interrupted` says so. Used by one thread at a time.
class ScriptInstrument {
public:
    ~ScriptInstrument();
    ScriptInstrument(const ScriptInstrument&) = delete;
    ScriptInstrument& operator=(const ScriptInstrument&) = delete;

    // port: a device path or "serial:PATH". Null with a plain-words error.
    static std::unique_ptr<ScriptInstrument> open(const std::string& port, std::string* error,
                                                  const Interrupted& interrupted = {});

    // As `scopectl probe` prints it: board, uniqueId, version, channelCount, name,
    // sampleIntervalUs, channels [{name, mvPerDiv}].
    nlohmann::ordered_json info() const;
    std::vector<std::string> channels() const;

    bool capture(int channel, int frames, SignalSet& out, std::string* error,
                 const Interrupted& interrupted = {});
    // Steps the channel's range to mvPerDiv (one of 10, 20, 50 ... 500000).
    bool setRange(int channel, int mvPerDiv, std::string* error, const Interrupted& interrupted = {});
    // Steps the timebase until the sample interval is intervalUs.
    bool setTimebase(double intervalUs, std::string* error, const Interrupted& interrupted = {});
    // Each given part: source channel, mode, edge, level in mV.
    bool setTrigger(std::optional<int> source, std::optional<TriggerMode> mode,
                    std::optional<TriggerEdge> edge, std::optional<int> levelMv, std::string* error);
    bool run(std::string* error);
    bool stop(std::string* error);
    void close();
    bool isOpen() const { return session_ != nullptr; }

private:
    ScriptInstrument() = default;
    bool ready(std::string* error) const;
    bool send(const std::string& text, std::string* error);
    // Waits for cond(), waking at every report of the session.
    bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit,
                 const Interrupted& interrupted);

    std::shared_ptr<DeviceSession> session_;
    std::string where_;
    int triggerSource_ = 0;
};

} // namespace scope::interop
