/*
 * Converts between a window tab's live fields and stored InstrumentSettings, between the
 * composite's math and XY sources and session sources, and between a reference set and the
 * reference files beside a session file. gatherSettings and applySettings form a pair, while
 * cursor positions travel separately through cursorPositionsOf. toSessionSource and
 * fromSessionSource turn device ids into positions in tabIds and back; captureSynthChannels and
 * restoreSynthChannels apply them to whole channel lists. saveSessionReferences names each file
 * from the session path and lists it in the document, and loadSessionReferences resolves those
 * names in the same folder.
 */
#include "session/TabSettings.h"

#include <algorithm>

namespace scope {

InstrumentSettings gatherSettings(const DeviceTabState& state, const TabTrigger& trigger,
                                  const std::vector<bool>& ac, const std::vector<int>& rangeIndexes,
                                  double sampleIntervalUs, const CursorPositions& cursors) {
    InstrumentSettings s;
    // The channel count follows rangeIndexes; a shorter ac gives false for the missing channels,
    // and a channel absent from zeroPositions is stored as -1. For example, three ranges with two
    // couplings store the third channel as DC.
    for (std::size_t c = 0; c < rangeIndexes.size(); ++c) {
        InstrumentSettings::Channel ch;
        ch.rangeIndex = rangeIndexes[c];
        ch.ac = c < ac.size() && ac[c];
        const auto zero = state.zeroPositions.find(static_cast<int>(c));
        ch.zeroPosition = zero == state.zeroPositions.end() ? -1 : zero->second;
        s.channels.push_back(ch);
    }
    s.sampleIntervalUs = sampleIntervalUs;
    s.triggerSource = trigger.source;
    s.triggerMode = codeOf(trigger.mode); // stored as the instrument's own codes
    s.triggerEdge = codeOf(trigger.edge);
    s.triggerLevel = trigger.level;
    s.triggerPosition = trigger.position;
    s.limitsSet = state.limitInitialized;
    s.limitChannel = state.limitChannel;
    s.upperOn = state.limit.upperOn;
    s.lowerOn = state.limit.lowerOn;
    s.upperMv = state.limit.upper;
    s.lowerMv = state.limit.lower;
    s.cursorMode = static_cast<int>(state.cursorMode); // stored as 0 off, 1 time, 2 voltage
    s.cursorChannel = state.cursorChannel;
    // The order time A, time B, row A, row B is the one cursorPositionsOf reads back.
    s.cursorTimeA = cursors[0];
    s.cursorTimeB = cursors[1];
    s.cursorRowA = cursors[2];
    s.cursorRowB = cursors[3];
    s.measureChannel = state.measureChannel;
    s.measureFrequency = state.measureFrequency;
    s.measureVpp = state.measureVpp;
    s.measureAverage = state.measureAverage;
    return s;
}

void applySettings(const InstrumentSettings& s, DeviceTabState& state, TabTrigger& trigger,
                   std::vector<bool>& ac) {
    // ac only grows here, so entries beyond the stored channels keep their current values.
    if (ac.size() < s.channels.size())
        ac.resize(s.channels.size(), false);
    for (std::size_t c = 0; c < s.channels.size(); ++c) {
        ac[c] = s.channels[c].ac;
        // A negative stored zero line keeps the tab's current one; others are clamped, so 400
        // becomes 386 and 5 becomes 14.
        if (s.channels[c].zeroPosition >= 0)
            state.zeroPositions[static_cast<int>(c)] = std::clamp(s.channels[c].zeroPosition, 14, 386);
    }
    // The stored zero lines stand for the profile's older ones.
    state.zeroPositionsLoaded = state.zeroPositionsLoaded || !s.channels.empty();
    // Codes the trigger parsers do not recognize fall back to Auto and Rising rather than failing
    // the restore.
    trigger = {s.triggerSource, triggerModeFromCode(s.triggerMode).value_or(TriggerMode::Auto),
               triggerEdgeFromCode(s.triggerEdge).value_or(TriggerEdge::Rising), s.triggerLevel,
               s.triggerPosition};
    state.limitInitialized = s.limitsSet;
    state.limitChannel = s.limitChannel;
    state.limit.upperOn = s.upperOn;
    state.limit.lowerOn = s.lowerOn;
    state.limit.upper = s.upperMv;
    state.limit.lower = s.lowerMv;
    // The exceeded flags are cleared so a restored limit starts unexceeded.
    state.limit.upperExceeded = state.limit.lowerExceeded = false;
    // An out-of-range mode is clamped: 5 becomes 2 (voltage) and -1 becomes 0 (off). Cursor
    // positions are not applied here; the view takes them through cursorPositionsOf.
    state.cursorMode = static_cast<CursorMode>(std::clamp(s.cursorMode, 0, 2));
    state.cursorChannel = s.cursorChannel;
    state.measureChannel = s.measureChannel;
    state.measureFrequency = s.measureFrequency;
    state.measureVpp = s.measureVpp;
    state.measureAverage = s.measureAverage;
}

void resetToDefaults(DeviceTabState& state, TabTrigger& trigger, std::vector<bool>& ac, int channelCount) {
    // A negative channelCount leaves ac empty.
    ac.assign(static_cast<std::size_t>(std::max(channelCount, 0)), false);
    trigger = TabTrigger{};
    state.zeroPositions.clear();
    state.zeroPositionsLoaded = true;
    // Resets every limit field of the state in one assignment, including the exceeded flags and
    // limitInitialized.
    static_cast<TabLimitState&>(state) = TabLimitState{};
    state.cursorMode = CursorMode::Off;
    state.cursorChannel = 0;
    state.measureChannel = 0;
    state.measureFrequency = false;
    state.measureVpp = false;
    state.measureAverage = false;
    state.lastStats = LevelStats{};
}

std::vector<std::string> defaultSettingMessages(int channelCount) {
    std::vector<std::string> out;
    for (int c = 0; c < channelCount; ++c)
        out.push_back(makeSet(ParamCode::Coupling, 1, c));
    out.push_back(makeSet(ParamCode::TriggerLevel, 0, 0));
    // 300 matches TabTrigger's default position, which resetToDefaults leaves in the tab.
    out.push_back(makeSet(ParamCode::TriggerPosition, 300));
    return out;
}

CursorPositions cursorPositionsOf(const InstrumentSettings& s, CursorPositions current) {
    const int stored[4] = {s.cursorTimeA, s.cursorTimeB, s.cursorRowA, s.cursorRowB};
    // A negative stored value keeps the view's current position; stored has four entries, matching
    // CursorPositions.
    for (std::size_t i = 0; i < current.size(); ++i)
        if (stored[i] >= 0)
            current[i] = stored[i];
    return current;
}

std::optional<SessionSource> toSessionSource(const SynthSource& source, const std::vector<int>& tabIds) {
    // The reference test comes before the recording and tab tests; the synth source's channel
    // carries the reference slot into index.
    if (source.device == ReferenceDevice)
        return SessionSource{SessionSource::Kind::Reference, source.channel, 0};
    if (source.device == 0)
        return SessionSource{SessionSource::Kind::Recording, 0, 0};
    // The tab index is the position of the first matching id in tabIds.
    const auto it = std::find(tabIds.begin(), tabIds.end(), source.device);
    if (it == tabIds.end())
        return std::nullopt;
    return SessionSource{SessionSource::Kind::Tab, static_cast<int>(it - tabIds.begin()), source.channel};
}

std::optional<SynthSource> fromSessionSource(const SessionSource& source, const std::vector<int>& tabIds) {
    switch (source.kind) {
    case SessionSource::Kind::Reference:
        return SynthSource{ReferenceDevice, source.index};
    case SessionSource::Kind::Recording:
        return SynthSource{0, 0};
    case SessionSource::Kind::Tab:
        break;
    }
    // An index outside tabIds, or an id of 0 or less at that index, yields nothing. Reference and
    // recording sources always map.
    if (source.index < 0 || static_cast<std::size_t>(source.index) >= tabIds.size() ||
        tabIds[static_cast<std::size_t>(source.index)] <= 0)
        return std::nullopt;
    return SynthSource{tabIds[static_cast<std::size_t>(source.index)], source.channel};
}

void captureSynthChannels(const CompositeDevice& composite, const std::vector<int>& tabIds,
                          SessionDocument& document) {
    document.maths.clear();
    document.xys.clear();
    for (const MathChannel& m : composite.maths) {
        const auto a = toSessionSource(m.a, tabIds), b = toSessionSource(m.b, tabIds);
        // A math channel with either source unmapped is dropped without notice.
        if (a && b)
            document.maths.push_back({mathOpIndex(m.op), *a, *b});
    }
    // XY pairs are taken up to the shorter of the two source lists.
    for (std::size_t k = 0; k < composite.xSources.size() && k < composite.ySources.size(); ++k) {
        const auto x = toSessionSource(composite.xSources[k], tabIds);
        const auto y = toSessionSource(composite.ySources[k], tabIds);
        if (x && y)
            document.xys.push_back({*x, *y});
    }
}

int restoreSynthChannels(const SessionDocument& document, const std::vector<int>& tabIds,
                         CompositeDevice& composite) {
    // Counts both math and XY channels that could not be added, so the caller can report them.
    int left = 0;
    for (const auto& m : document.maths) {
        const auto a = fromSessionSource(m.a, tabIds), b = fromSessionSource(m.b, tabIds);
        if (a && b)
            composite.addMath({mathOpAt(m.op), *a, *b});
        else
            ++left;
    }
    for (const auto& x : document.xys) {
        const auto xs = fromSessionSource(x.x, tabIds), ys = fromSessionSource(x.y, tabIds);
        if (xs && ys)
            composite.addXy(*xs, *ys);
        else
            ++left;
    }
    return left;
}

namespace {

std::string folderOf(const std::string& path) {
    // Only '/' is treated as a separator; a path without one resolves to the current folder ".".
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

bool saveSessionReferences(const ReferenceSet& references, const std::string& sessionPath,
                           SessionDocument& document, std::string* error) {
    document.references.clear();
    for (int slot = 0; slot < ReferenceSet::Slots; ++slot) {
        const Reference* r = references.at(slot);
        if (!r)
            continue;
        // For example, the session path "/data/run.json" and slot name "R1" give
        // "run.json.R1.csv", written into "/data".
        const std::string file = nameOf(sessionPath) + "." + ReferenceSet::nameOf(slot) + ".csv";
        // Saving stops at the first failed write; the document then lists only the references
        // written before it, and those files stay on disk.
        if (!writeReferenceFile(folderOf(sessionPath) + "/" + file, *r, error))
            return false;
        document.references.push_back({slot, file, r->source, r->zeroPosition, r->rangeIndex, r->visible});
    }
    return true;
}

std::optional<ReferenceSet> loadSessionReferences(const SessionDocument& document,
                                                  const std::string& sessionPath, std::string* error) {
    ReferenceSet set;
    for (const auto& entry : document.references) {
        // A name with a folder, or a hidden name, is refused as damage before any file is read.
        if (!plainFileName(entry.file)) {
            if (error)
                *error = sessionDamagedText("references");
            return std::nullopt;
        }
        std::string why;
        auto r = readReferenceFile(folderOf(sessionPath) + "/" + entry.file, &why);
        if (!r) {
            // The message names the slot and the file, then gives the reader's reason.
            if (error)
                *error = ReferenceSet::nameOf(entry.slot) + " (" + entry.file + "): " + why;
            return std::nullopt;
        }
        // An empty stored source keeps the one read from the file; zero line, range and visibility
        // always come from the entry.
        if (!entry.source.empty())
            r->source = entry.source;
        r->zeroPosition = entry.zeroPosition;
        r->rangeIndex = entry.rangeIndex;
        r->visible = entry.visible;
        set.put(entry.slot, std::move(*r));
    }
    return set;
}

} // namespace scope
