/*
 * Converts InstrumentSettings to and from a versioned JSON record, keeps records in the profile by
 * unique id, and steps an instrument towards stored ranges and timebase. settingsFromJson starts
 * from defaults and checks each optional member, gathering failures in one flag so any bad value
 * rejects the record. StepRestore keeps one Pending per channel plus one for the timebase; each
 * next() sends at most one step per part, then waits for the instrument's report.
 */
#include "session/InstrumentSettings.h"

#include <cmath>
#include <cstdlib>

namespace scope {
namespace {

// The only record version written; settingsFromJson takes a "v" from 1 up to this value, so a
// record from a newer version is refused.
constexpr int RecordVersion = 1;

// Reads an optional member into *out; false when it is there but not an integer in [lo, hi].
bool readInt(const Json& object, const char* key, int lo, int hi, int* out) {
    const auto it = object.find(key);
    if (it == object.end())
        return true;
    if (!it->is_number_integer())
        return false;
    // The value is range-checked as long long before the narrowing cast, so an integer beyond int,
    // such as 3000000000, fails instead of wrapping.
    const auto v = it->get<long long>();
    if (v < lo || v > hi)
        return false;
    *out = static_cast<int>(v);
    return true;
}

bool readBool(const Json& object, const char* key, bool* out) {
    const auto it = object.find(key);
    if (it == object.end())
        return true;
    if (!it->is_boolean())
        return false;
    *out = it->get<bool>();
    return true;
}

// An optional member that must be an object when present; null when absent.
const Json* member(const Json& object, const char* key, bool* ok) {
    const auto it = object.find(key);
    if (it == object.end())
        return nullptr;
    // *ok is only ever set to false here, so one flag can gather the outcome of several member()
    // and read calls.
    if (!it->is_object())
        *ok = false;
    return it->is_object() ? &*it : nullptr;
}

constexpr int LevelLimit = 1000000; // mV, beyond any range of the instrument
constexpr int ScreenBottom = 400;   // screen units

} // namespace

Json settingsToJson(const InstrumentSettings& s) {
    Json channels = Json::array();
    for (const auto& c : s.channels)
        channels.push_back({{"range", c.rangeIndex}, {"ac", c.ac}, {"zero", c.zeroPosition}});
    return Json{
        {"v", RecordVersion},
        {"channels", std::move(channels)},
        {"intervalUs", s.sampleIntervalUs},
        {"trigger",
         {{"source", s.triggerSource},
          {"mode", s.triggerMode},
          {"edge", s.triggerEdge},
          {"level", s.triggerLevel},
          {"position", s.triggerPosition}}},
        {"limits",
         {{"set", s.limitsSet},
          {"channel", s.limitChannel},
          {"upperOn", s.upperOn},
          {"lowerOn", s.lowerOn},
          {"upper", s.upperMv},
          {"lower", s.lowerMv}}},
        {"cursors",
         {{"mode", s.cursorMode},
          {"channel", s.cursorChannel},
          {"timeA", s.cursorTimeA},
          {"timeB", s.cursorTimeB},
          {"rowA", s.cursorRowA},
          {"rowB", s.cursorRowB}}},
        {"measure",
         {{"channel", s.measureChannel},
          {"frequency", s.measureFrequency},
          {"vpp", s.measureVpp},
          {"average", s.measureAverage}}},
    };
}

std::optional<InstrumentSettings> settingsFromJson(const Json& v) {
    if (!v.is_object())
        return std::nullopt;
    int version = 0;
    // readInt accepts a missing member and leaves version at 0, so the second test makes "v"
    // required; 0 itself is already outside [1, RecordVersion].
    if (!readInt(v, "v", 1, RecordVersion, &version) || version == 0)
        return std::nullopt;
    InstrumentSettings s;
    bool ok = true;
    if (const auto it = v.find("channels"); it != v.end()) {
        // More than 16 channel entries reject the record.
        if (!it->is_array() || it->size() > 16)
            return std::nullopt;
        for (const auto& c : *it) {
            InstrumentSettings::Channel ch;
            // Once ok is false, the && stops any further reading, yet entries are still pushed;
            // the record is discarded at the end anyway. A missing field keeps the Channel
            // default, e.g. a lone {"ac":true} yields DefaultRangeIndex and zero -1.
            ok = ok && c.is_object() &&
                 readInt(c, "range", 0, static_cast<int>(RangeTable.size()) - 1, &ch.rangeIndex) &&
                 readBool(c, "ac", &ch.ac) && readInt(c, "zero", -1, ScreenBottom, &ch.zeroPosition);
            s.channels.push_back(ch);
        }
    }
    if (const auto it = v.find("intervalUs"); it != v.end()) {
        if (!it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() < 0)
            return std::nullopt;
        s.sampleIntervalUs = it->get<double>();
    }
    // member() clears ok for a present non-object, and the && then skips its reads; an absent
    // section leaves all its fields at the defaults.
    if (const Json* t = member(v, "trigger", &ok))
        ok = ok && readInt(*t, "source", 0, 15, &s.triggerSource) &&
             readInt(*t, "mode", 0, 2, &s.triggerMode) && readInt(*t, "edge", 0, 2, &s.triggerEdge) &&
             readInt(*t, "level", -LevelLimit, LevelLimit, &s.triggerLevel) &&
             readInt(*t, "position", 0, 600, &s.triggerPosition);
    if (const Json* l = member(v, "limits", &ok))
        ok = ok && readBool(*l, "set", &s.limitsSet) && readInt(*l, "channel", 0, 15, &s.limitChannel) &&
             readBool(*l, "upperOn", &s.upperOn) && readBool(*l, "lowerOn", &s.lowerOn) &&
             readInt(*l, "upper", -LevelLimit, LevelLimit, &s.upperMv) &&
             readInt(*l, "lower", -LevelLimit, LevelLimit, &s.lowerMv);
    if (const Json* c = member(v, "cursors", &ok))
        ok = ok && readInt(*c, "mode", 0, 2, &s.cursorMode) &&
             readInt(*c, "channel", 0, 15, &s.cursorChannel) &&
             readInt(*c, "timeA", -1, 10000, &s.cursorTimeA) &&
             readInt(*c, "timeB", -1, 10000, &s.cursorTimeB) &&
             readInt(*c, "rowA", -1, ScreenBottom, &s.cursorRowA) &&
             readInt(*c, "rowB", -1, ScreenBottom, &s.cursorRowB);
    if (const Json* m = member(v, "measure", &ok))
        ok = ok && readInt(*m, "channel", 0, 15, &s.measureChannel) &&
             readBool(*m, "frequency", &s.measureFrequency) && readBool(*m, "vpp", &s.measureVpp) &&
             readBool(*m, "average", &s.measureAverage);
    if (!ok)
        return std::nullopt;
    return s;
}

std::optional<InstrumentSettings> InstrumentMemory::recall(int uniqueId) const {
    if (uniqueId == 0)
        return std::nullopt;
    // An empty value stands for never remembered or forgotten, since forget() writes an empty
    // string.
    const std::string text = profile_.value(Section, std::to_string(uniqueId));
    if (text.empty())
        return std::nullopt;
    const Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return settingsFromJson(parsed);
}

void InstrumentMemory::remember(int uniqueId, const InstrumentSettings& settings) {
    if (uniqueId == 0)
        return;
    const std::string key = std::to_string(uniqueId);
    std::string text = dumpCompact(settingsToJson(settings));
    // The profile is written only when the compact text differs, so remembering unchanged settings
    // writes nothing.
    if (profile_.value(Section, key) != text)
        profile_.setValue(Section, key, text);
}

void InstrumentMemory::forget(int uniqueId, int zeroLines) {
    if (uniqueId == 0)
        return;
    profile_.setValue(Section, std::to_string(uniqueId), "");
    // Zero-line keys are the id, a dot and the channel index: id 77 with two lines clears "77.0"
    // and "77.1".
    for (int c = 0; c < zeroLines; ++c)
        profile_.setValue("ZeroPos", std::to_string(uniqueId) + "." + std::to_string(c), "");
}

// ---- stepping to the stored ranges and timebase -------------------------------------------

StepRestore::StepRestore(std::vector<int> rangeIndexes, double sampleIntervalUs)
    : targetRanges_(std::move(rangeIndexes)), targetInterval_(sampleIntervalUs),
      ranges_(targetRanges_.size()) {
    // !(x > 0) also treats NaN as no target: with nothing to reach, the timebase part starts
    // finished and next() never steps it.
    timebase_.finished = !(targetInterval_ > 0);
}

bool StepRestore::done() const {
    for (const auto& r : ranges_)
        if (!r.finished)
            return false;
    return timebase_.finished;
}

namespace {

// One part (a channel's range, the timebase): the direction to step in, 0 when there, or when
// the part ends here.
int stepFor(double now, double target, int* lastDirection, int steps, bool* finished) {
    // A relative tolerance of 1e-9, floored at an absolute 1e-9: for a target of 20 the values
    // match within 2e-8.
    const bool same = std::fabs(now - target) <= 1e-9 * std::max(1.0, std::fabs(target));
    // Reaching the target, or having sent MaxSteps (64) steps, ends the part for good.
    if (same || steps >= StepRestore::MaxSteps) {
        *finished = true;
        return 0;
    }
    const int direction = now < target ? 1 : -1;
    // A reversal means the last step crossed the target without landing on it. E.g. an interval of
    // 10 stepping up towards 15 reports 20; stepping back could swing forever, so the part ends.
    if (*lastDirection != 0 && direction != *lastDirection) {
        *finished = true; // stepped past it
        return 0;
    }
    *lastDirection = direction;
    return direction;
}

} // namespace

std::vector<std::string> StepRestore::next(const std::vector<int>& rangeIndexes, double sampleIntervalUs,
                                           Clock::time_point now) {
    std::vector<std::string> out;
    // Each part has at most one step outstanding. While waiting, an unchanged report (compared
    // exactly against the value the step left from) holds further steps, and after ReportWait with
    // no change the part ends. Any change clears waiting, and the next direction is worked out
    // from the new value.
    const auto advance = [&](Pending& p, double current, double target) -> int {
        if (p.finished)
            return 0;
        if (p.waiting) {
            if (current == p.seen) {
                if (now - p.sentAt >= ReportWait)
                    p.finished = true; // the instrument does not take the step
                return 0;
            }
            p.waiting = false;
        }
        const int direction = stepFor(current, target, &p.lastDirection, p.steps, &p.finished);
        if (direction != 0) {
            p.waiting = true;
            p.seen = current;
            p.sentAt = now;
            ++p.steps;
        }
        return direction;
    };
    // Empty indexes mean the ranges are not reported yet: no channel part advances and none ends,
    // so the timebase can still step.
    if (!rangeIndexes.empty()) {
        for (std::size_t c = 0; c < ranges_.size(); ++c) {
            if (c >= rangeIndexes.size()) {
                ranges_[c].finished = true; // the instrument shows fewer channels now
                continue;
            }
            const int d = advance(ranges_[c], rangeIndexes[c], targetRanges_[c]);
            if (d != 0)
                out.push_back(
                    makeSet(ParamCode::RangeStep, d > 0 ? RangeStepUp : RangeStepDown, static_cast<int>(c)));
        }
    }
    if (sampleIntervalUs > 0) {
        const int d = advance(timebase_, sampleIntervalUs, targetInterval_);
        // The timebase step is encoded as 1 for up and 0 for down.
        if (d != 0)
            out.push_back(makeSet(ParamCode::TimebaseStep, d > 0 ? 1 : 0));
    }
    return out;
}

} // namespace scope
