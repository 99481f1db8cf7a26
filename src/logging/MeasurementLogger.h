#pragma once

#include "logging/InstrumentMeter.h"
#include "logging/MeasurementStore.h"
#include "logging/MqttPublisher.h"
#include "protocol/ChannelFrame.h"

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
    std::string dbPath;             // the SQLite log; empty: none (then mqtt must be set)
    std::optional<MqttConfig> mqtt; // publish to a broker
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

    // Where an instrument's frames are fetched from when a value is due: how many it has
    // committed so far, and its latest one. The frames in between cost the logger nothing but
    // the frequency meters' work, when frequency or duty is logged (meterFrame).
    struct FrameSource {
        std::function<long long()> count;
        std::function<std::vector<ChannelModel>()> latest;
    };

    // An instrument under `key` (the caller's handle), named in the log by id and name. Its
    // frames are handed in (frame) or, with a source, fetched at each tick; the frames it
    // committed before this call are not its first.
    void addInstrument(const std::string& key, std::string id, std::string name, FrameSource source = {});
    // A frame of that instrument (thread-safe; the frequency meters need every frame).
    void frame(const std::string& key, std::vector<ChannelModel> snapshot);
    // True when frequency or duty is logged: the meters then need every frame, through meterFrame.
    bool metersNeedEveryFrame() const { return meterFrequency_; }
    // A frame of an instrument with a source, for its frequency meters only (thread-safe; any
    // buffer the caller reuses).
    void meterFrame(const std::string& key, const std::vector<ChannelFrame>& channels);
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
        FrameSource source;
        long long fetched = 0; // the source's frame count at the last fetch
    };
    // The chosen channels of a frame (all when none is named).
    bool chosenChannel(const std::string& name) const;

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
