#pragma once

#include "protocol/MessageCodec.h"
#include "support/ProfileValues.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace scope {

// Everything the user set for one instrument, as it is remembered by the instrument's unique id.
// The analysis choices (measurement set, statistics, spectrum, averaging) are kept by the
// analysis pane under its own profile section and are not repeated here.
struct InstrumentSettings {
    struct Channel {
        int rangeIndex = DefaultRangeIndex;
        bool ac = false;
        int zeroPosition = -1; // screen units; -1: the default line
        bool operator==(const Channel&) const = default;
    };
    std::vector<Channel> channels; // one per shown channel
    double sampleIntervalUs = 0;   // 0: not known
    int triggerSource = 0;
    int triggerMode = 0;
    int triggerEdge = 0;
    int triggerLevel = 0;      // mV
    int triggerPosition = 300; // points
    int limitChannel = 0;
    bool upperOn = false;
    bool lowerOn = false;
    int upperMv = 0;
    int lowerMv = 0;
    bool limitsSet = false; // the limits were ever initialised (otherwise the defaults apply)
    int cursorMode = 0;
    int cursorChannel = 0;
    int cursorTimeA = -1; // 0 ... 10000 across the plot; -1: the view's default
    int cursorTimeB = -1;
    int cursorRowA = -1; // screen units; -1: the view's default
    int cursorRowB = -1;
    int measureChannel = 0;
    bool measureFrequency = false;
    bool measureVpp = false;
    bool measureAverage = false;

    bool operator==(const InstrumentSettings&) const = default;
};

// The stored form: one JSON object ({"v":1,"channels":[...],"trigger":{...},...}). Reading takes
// what it knows and keeps the defaults for what is missing; a value of the wrong type or out of
// range makes the whole record unusable (nullopt), so a damaged record never half-applies.
Json settingsToJson(const InstrumentSettings& settings);
std::optional<InstrumentSettings> settingsFromJson(const Json& value);

// The settings of every instrument the user has worked with, in the profile section "Instrument"
// (key: the unique id in decimal, value: the JSON record).
class InstrumentMemory {
public:
    explicit InstrumentMemory(ProfileValues& profile) : profile_(profile) {}
    // Nothing for an instrument never seen, a unique id of 0 (not known) or a damaged record.
    std::optional<InstrumentSettings> recall(int uniqueId) const;
    void remember(int uniqueId, const InstrumentSettings& settings);
    // "恢复默认": the next connection starts as a new instrument. The zero lines of its first
    // `zeroLines` channels, which the window keeps by unique id too (section "ZeroPos"), go with it.
    void forget(int uniqueId, int zeroLines = 0);

    static constexpr const char* Section = "Instrument";

private:
    ProfileValues& profile_;
};

// Brings a freshly configured instrument to stored settings that it only reaches in steps: each
// channel's range and the timebase. One step at a time, then the instrument's report: the window
// calls next() whenever the session's settings changed and sends what it returns.
class StepRestore {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto ReportWait = std::chrono::milliseconds(1500);
    static constexpr int MaxSteps = 64;

    StepRestore() = default;
    StepRestore(std::vector<int> rangeIndexes, double sampleIntervalUs);

    // The step messages to send now, given the ranges (one index per shown channel; empty while
    // unknown) and sample interval (0 while unknown) the instrument reported. A step that brings
    // no report within ReportWait, or a timebase that steps past its target (the instrument has
    // no such interval), ends that part.
    std::vector<std::string> next(const std::vector<int>& rangeIndexes, double sampleIntervalUs,
                                  Clock::time_point now);
    bool done() const;

private:
    struct Pending {
        bool waiting = false;
        double seen = 0; // the value the step was sent from
        Clock::time_point sentAt{};
        int steps = 0;
        bool finished = false;
        int lastDirection = 0;
    };
    std::vector<int> targetRanges_;
    double targetInterval_ = 0;
    std::vector<Pending> ranges_;
    Pending timebase_;
};

} // namespace scope
