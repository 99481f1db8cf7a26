#include "logging/InstrumentMeter.h"

#include <algorithm>

namespace scope {

const std::vector<LogMeasurement>& logMeasurements() {
    static const std::vector<LogMeasurement> all = {
        {"frequencyHz", "Hz"}, {"dutyPercent", "%"}, {"vppMv", "mV"}, {"meanMv", "mV"}};
    return all;
}

bool parseLogMeasurements(const std::string& text, std::vector<LogMeasurement>& out, std::string& bad) {
    out.clear();
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto comma = std::min(text.find(',', start), text.size());
        const std::string name = text.substr(start, comma - start);
        const auto& all = logMeasurements();
        const auto it =
            std::find_if(all.begin(), all.end(), [&](const LogMeasurement& m) { return name == m.name; });
        if (it == all.end()) {
            bad = name;
            return false;
        }
        if (std::none_of(out.begin(), out.end(), [&](const LogMeasurement& m) { return name == m.name; }))
            out.push_back(*it);
        start = comma + 1;
    }
    return !out.empty();
}

void InstrumentMeter::frame(std::vector<ChannelModel> snapshot, bool meterFrequency) {
    if (meters_.size() != snapshot.size())
        meters_.assign(snapshot.size(), PulseMeter{});
    if (meterFrequency)
        for (std::size_t i = 0; i < snapshot.size(); ++i)
            meters_[i].update(snapshot[i].samples, snapshot[i].sampleIntervalUs);
    last_ = std::move(snapshot);
    ticksWithoutFrame_ = 0;
}

std::vector<LoggedValue> InstrumentMeter::tick(const std::vector<LogMeasurement>& chosen, bool online,
                                               std::int64_t utcMs, int staleAfterTicks) {
    std::vector<LoggedValue> rows;
    const bool stale = ticksWithoutFrame_ >= std::max(staleAfterTicks, 1);
    ++ticksWithoutFrame_;
    if (!online || stale) {
        // Stale values would look like a live instrument: one gap row instead.
        if (!inGap_) {
            LoggedValue gap;
            gap.instrumentId = id_;
            gap.instrumentName = name_;
            gap.utcMs = utcMs;
            rows.push_back(std::move(gap));
        }
        inGap_ = true;
        return rows;
    }
    inGap_ = false;
    for (std::size_t c = 0; c < last_.size(); ++c) {
        const ChannelModel& ch = last_[c];
        const LevelStats levels = levelStats(ch.samples, ch.millivoltsPerDiv);
        const PulseMeter& meter = meters_[c];
        for (const auto& m : chosen) {
            const std::string name = m.name;
            std::optional<double> v;
            if (name == "frequencyHz" && meter.valid)
                v = meter.frequency;
            else if (name == "dutyPercent" && meter.valid)
                v = meter.duty; // already in percent
            else if (name == "vppMv" && levels.valid)
                v = levels.peakToPeak;
            else if (name == "meanMv" && levels.valid)
                v = levels.average;
            if (v)
                rows.push_back({id_, name_, ch.name, name, m.unit, utcMs, v});
        }
    }
    return rows;
}

} // namespace scope
