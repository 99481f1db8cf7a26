#pragma once

#include "logging/InstrumentMeter.h"
#include "logging/MeasurementStore.h"
#include "logging/MqttPublisher.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace scope {

// What to log, every how many seconds, and where.
struct MeasurementLogConfig {
    std::vector<LogMeasurement> measurements;
    std::vector<std::string> channels; // channel names to log; empty: every shown channel
    double everySeconds = 1.0;
    std::string dbPath;
    std::optional<MqttConfig> mqtt; // also publish to a broker
};

// The measurement log of one or many instruments, for scopectl and the window alike: frames go
// in as the instruments send them (from any thread), and at each tick the chosen measurements of
// every instrument are written to the SQLite log and, when configured, published to MQTT. An
// instrument offline at a tick, or without a frame for two seconds, is logged as one gap.
class MeasurementLogger {
public:
    MeasurementLogger() = default;
    ~MeasurementLogger(); // commits and stops the publisher
    MeasurementLogger(const MeasurementLogger&) = delete;
    MeasurementLogger& operator=(const MeasurementLogger&) = delete;

    // Opens the log (and starts the publisher). False with the reason otherwise.
    bool start(MeasurementLogConfig config, std::string* error = nullptr);
    const MeasurementLogConfig& config() const { return config_; }
    MqttPublisher* publisher() { return publisher_.get(); }

    // An instrument under `key` (the caller's handle), named in the log by id and name.
    void addInstrument(const std::string& key, std::string id, std::string name);
    // A frame of that instrument (thread-safe; the frequency meters need every frame).
    void frame(const std::string& key, std::vector<ChannelModel> snapshot);
    // One tick at utcMs: the rows of every instrument in the order added, already written and
    // published. online(key) says whether that instrument is connected. False in `ok` (with
    // error()) when the log could not be written.
    std::vector<LoggedValue>
    tick(std::int64_t utcMs, const std::function<bool(const std::string& key)>& online, bool* ok = nullptr);
    const std::string& error() const { return error_; }
    // Commits what is pending.
    bool flush();

private:
    struct Instrument {
        std::string key;
        std::unique_ptr<InstrumentMeter> meter;
    };

    MeasurementLogConfig config_;
    MeasurementStore store_;
    std::unique_ptr<MqttPublisher> publisher_;
    std::mutex mutex_; // instruments_ and their meters
    std::vector<Instrument> instruments_;
    bool meterFrequency_ = true;
    int staleTicks_ = 1;
    std::string error_;
};

} // namespace scope
