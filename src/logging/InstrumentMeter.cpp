/*
 * Turns one instrument's frames into measurement-log rows and checks the list of loggable names.
 * logMeasurements builds the name/unit table once, and parseLogMeasurements validates a comma list
 * against it. An InstrumentMeter keeps one PulseMeter per channel, fed by frame or meterSamples,
 * and the last snapshot, set by frame or latest. tick reads both, and a count of ticks since the
 * last frame, which every frame resets, chooses between value rows and a single gap row.
 */
#include "logging/InstrumentMeter.h"

#include "analysis/Measurements.h"

#include <algorithm>

namespace scope {

namespace {

// The unit a key names in its suffix ("riseUs" -> "us").
const char* unitOfKey(std::string_view key) {
    // Suffixes are tested in order; a key ending in none of Hz, Us or Percent is logged in mV.
    if (key.ends_with("Hz"))
        return "Hz";
    if (key.ends_with("Us"))
        return "us";
    if (key.ends_with("Percent"))
        return "%";
    return "mV";
}

// The four the window's measure bar shows come from its own meters.
bool fromMeters(std::string_view name) {
    // tick reads these four from the PulseMeter or the level statistics; any other name needs
    // measureScreen.
    return name == "frequencyHz" || name == "dutyPercent" || name == "vppMv" || name == "meanMv";
}

} // namespace

const std::vector<LogMeasurement>& logMeasurements() {
    // A function-local static, built on the first call in allQuantities order and never rebuilt.
    static const std::vector<LogMeasurement> all = [] {
        std::vector<LogMeasurement> v;
        for (const Quantity q : allQuantities()) {
            const std::string_view key = quantityKey(q); // static storage: points into a constant table
            v.push_back({key.data(), unitOfKey(key)});
        }
        return v;
    }();
    return all;
}

std::string logMeasurementNames() {
    std::string out;
    for (const auto& m : logMeasurements())
        out += (out.empty() ? "" : ", ") + std::string(m.name);
    return out;
}

bool parseLogMeasurements(const std::string& text, std::vector<LogMeasurement>& out, std::string& bad) {
    out.clear();
    std::size_t start = 0;
    // The `<=` also reads the piece after the last comma. An empty text yields one empty name,
    // which is unknown, so "vppMv,,meanMv" fails with `bad` empty.
    while (start <= text.size()) {
        // find gives npos past the last comma; min clamps it to size, so substr reads to the end
        // and start becomes size + 1, ending the loop.
        const auto comma = std::min(text.find(',', start), text.size());
        const std::string name = text.substr(start, comma - start);
        const auto& all = logMeasurements();
        const auto it =
            std::find_if(all.begin(), all.end(), [&](const LogMeasurement& m) { return name == m.name; });
        if (it == all.end()) {
            bad = name;
            return false;
        }
        // A repeated name keeps its first position: "meanMv,vppMv,meanMv" gives meanMv, vppMv.
        if (std::none_of(out.begin(), out.end(), [&](const LogMeasurement& m) { return name == m.name; }))
            out.push_back(*it);
        start = comma + 1;
    }
    return !out.empty();
}

void InstrumentMeter::frame(std::vector<ChannelModel> snapshot, bool meterFrequency) {
    // A change in channel count resets every meter and drops its history, so meters_ has one entry
    // per channel of last_, which tick indexes by c.
    if (meters_.size() != snapshot.size())
        meters_.assign(snapshot.size(), PulseMeter{});
    if (meterFrequency)
        for (std::size_t i = 0; i < snapshot.size(); ++i)
            meters_[i].update(snapshot[i].samples, snapshot[i].sampleIntervalUs);
    last_ = std::move(snapshot);
    ticksWithoutFrame_ = 0;
    framed_ = true;
}

// Unlike frame, this never updates a meter; it only resizes them so tick's meters_[c] stays in
// range.
void InstrumentMeter::latest(std::vector<ChannelModel> snapshot) {
    if (meters_.size() != snapshot.size())
        meters_.assign(snapshot.size(), PulseMeter{});
    last_ = std::move(snapshot);
    ticksWithoutFrame_ = 0;
    framed_ = true;
}

void InstrumentMeter::meterSamples(std::size_t count, std::size_t index,
                                   const std::vector<std::int16_t>& samples, double sampleIntervalUs) {
    if (meters_.size() != count)
        meters_.assign(count, PulseMeter{});
    // An index at or past count is ignored.
    if (index < count)
        meters_[index].update(samples, sampleIntervalUs);
}

std::vector<LoggedValue> InstrumentMeter::tick(const std::vector<LogMeasurement>& chosen, bool online,
                                               std::int64_t utcMs, int staleAfterTicks) {
    std::vector<LoggedValue> rows;
    // The counter is read before this tick's increment. With staleAfterTicks 2, after a frame the
    // ticks see 0 and 1 (fresh), then 2 (stale). A limit below 1 counts as 1.
    const bool stale = ticksWithoutFrame_ >= std::max(staleAfterTicks, 1);
    ++ticksWithoutFrame_;
    // Frames without a channel (its channel list never came) are no less a gap: the instrument
    // must not vanish from the log without a trace.
    if (!online || stale || (framed_ && last_.empty())) {
        // Stale values would look like a live instrument: one gap row instead.
        if (!inGap_) {
            // A gap row carries only the instrument and the time; its value stays empty.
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
    // measureScreen runs only when some chosen name is outside the four meter-backed ones.
    const bool wantsSet = std::any_of(chosen.begin(), chosen.end(),
                                      [](const LogMeasurement& m) { return !fromMeters(m.name); });
    for (std::size_t c = 0; c < last_.size(); ++c) {
        const ChannelModel& ch = last_[c];
        const LevelStats levels = levelStats(ch.samples, ch.millivoltsPerDiv);
        const PulseMeter& meter = meters_[c];
        MeasurementSet set;
        if (wantsSet)
            set = measureScreen(ch.samples, ch.millivoltsPerDiv, ch.sampleIntervalUs);
        for (const auto& m : chosen) {
            const std::string_view name = m.name;
            std::optional<double> v;
            if (name == "frequencyHz") {
                if (meter.valid)
                    v = meter.frequency;
            } else if (name == "dutyPercent") {
                if (meter.valid)
                    v = meter.duty; // already in percent
            } else if (name == "vppMv") {
                if (levels.valid)
                    v = levels.peakToPeak;
            } else if (name == "meanMv") {
                if (levels.valid)
                    v = levels.average;
            } else if (const auto q = quantityFromKey(name); q && set[*q]) {
                v = inKeyUnit(*q, *set[*q]);
            }
            if (v)
                rows.push_back({id_, name_, ch.name, std::string(name), m.unit, utcMs, v});
        }
    }
    return rows;
}

} // namespace scope
