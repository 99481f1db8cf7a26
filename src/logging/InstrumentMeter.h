#pragma once

#include "logging/MeasurementStore.h"
#include "model/ChannelModel.h"
#include "model/Measure.h"

#include <string>
#include <vector>

namespace scope {

// A measurement the log can take, with the unit it is logged in.
struct LogMeasurement {
    const char* name; // as `scopectl measure` prints it
    const char* unit;
};
// Every name of the measurement set (frequencyHz, periodUs, dutyPercent, vppMv, … in the set's
// order), each with its unit: Hz, us, %, mV.
const std::vector<LogMeasurement>& logMeasurements();
// "frequencyHz, periodUs, …": the names for a usage message.
std::string logMeasurementNames();
// "vppMv,frequencyHz" -> the names in that order, each once. False with the first unknown (or
// empty) name in `bad`.
bool parseLogMeasurements(const std::string& text, std::vector<LogMeasurement>& out, std::string& bad);

// The measurements of one instrument for the log: frames go in as they arrive (the frequency
// meter needs every frame), values come out at each logging tick. frequencyHz and dutyPercent
// come from the frequency meter and vppMv and meanMv from the level statistics, as the window's
// measure bar shows them; the rest of the set is measured on the last frame. An instrument that is offline
// at a tick gives one gap row, then nothing until it is back.
class InstrumentMeter {
public:
    InstrumentMeter(std::string id, std::string name) : id_(std::move(id)), name_(std::move(name)) {}

    // The frequency meters see every frame only when frequency or duty is logged.
    void frame(std::vector<ChannelModel> snapshot, bool meterFrequency = true);
    // The latest frame, taken when a value is due; the frequency meters are fed apart from it
    // (meterSamples), frame by frame.
    void latest(std::vector<ChannelModel> snapshot);
    // Channel `index` of a frame of `count` channels, for its frequency meter only.
    void meterSamples(std::size_t count, std::size_t index, const std::vector<std::int16_t>& samples,
                      double sampleIntervalUs);
    // The rows of one tick at utcMs: the chosen measurements of every channel that has a valid
    // value; a gap row when offline (the first offline tick only), when no frame came for
    // staleAfterTicks ticks in a row, or while its frames have no channel.
    std::vector<LoggedValue> tick(const std::vector<LogMeasurement>& chosen, bool online, std::int64_t utcMs,
                                  int staleAfterTicks = 1);

    const std::string& id() const { return id_; }

private:
    std::string id_;
    std::string name_;
    std::vector<PulseMeter> meters_;
    std::vector<ChannelModel> last_;
    int ticksWithoutFrame_ = 1; // none before the first frame
    bool inGap_ = false;
    bool framed_ = false; // a frame came, with or without channels
};

} // namespace scope
