#pragma once

#include "protocol/MessageCodec.h"
#include "session/InstrumentSettings.h"
#include "session/SessionFile.h"
#include "tabs/CompositeDevice.h"
#include "tabs/DeviceTabState.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace scope {

// The trigger fields a window tab keeps beside its DeviceTabState.
struct TabTrigger {
    int source = 0;
    TriggerMode mode = TriggerMode::Auto;
    TriggerEdge edge = TriggerEdge::Rising;
    int level = 0;
    int position = 300;
};

// The view's cursor positions: time A, time B (0 … 10000), row A, row B (screen units).
using CursorPositions = std::array<int, 4>;

// What the user set on a tab: its measurement, cursor, limit and zero-line state, its trigger and
// couplings, the ranges and timebase the instrument reports, the view's cursor positions.
InstrumentSettings gatherSettings(const DeviceTabState& state, const TabTrigger& trigger,
                                  const std::vector<bool>& ac, const std::vector<int>& rangeIndexes,
                                  double sampleIntervalUs, const CursorPositions& cursors);
// Puts stored settings into a tab's fields; the window then sends them as it sends its own after
// a (re)connection. The ranges and the timebase live in the instrument: StepRestore brings them.
void applySettings(const InstrumentSettings& settings, DeviceTabState& state, TabTrigger& trigger,
                   std::vector<bool>& ac);
// "恢复默认": a tab's fields as a first connection leaves them, for `channelCount` shown channels:
// DC couplings, the default trigger, zero lines, limits off, no cursors and no measurement cards.
// The zero lines are marked loaded so the profile's older ones do not come back.
void resetToDefaults(DeviceTabState& state, TabTrigger& trigger, std::vector<bool>& ac, int channelCount);
// The messages that set an instrument's couplings, trigger level and trigger position back to what
// the automatic configuration sends (the trigger source, edge and mode follow as after every
// connection; ranges and the timebase are stepped by StepRestore).
std::vector<std::string> defaultSettingMessages(int channelCount);

// The stored cursor positions over the view's current ones (-1: keep).
CursorPositions cursorPositionsOf(const InstrumentSettings& settings, CursorPositions current);

// Math and XY sources in a session: tabIds lists the window's tab ids in the order of the
// document's tabs. Nothing for a source whose tab is not in the list.
std::optional<SessionSource> toSessionSource(const SynthSource& source, const std::vector<int>& tabIds);
std::optional<SynthSource> fromSessionSource(const SessionSource& source, const std::vector<int>& tabIds);

// The composite's math and XY channels into the document (those whose sources all map) …
void captureSynthChannels(const CompositeDevice& composite, const std::vector<int>& tabIds,
                          SessionDocument& document);
// … and back: channels whose sources all map are added; returns how many were left out.
int restoreSynthChannels(const SessionDocument& document, const std::vector<int>& tabIds,
                         CompositeDevice& composite);

// The references beside a session file, as "<session file name>.R1.csv" …, listed in the document.
bool saveSessionReferences(const ReferenceSet& references, const std::string& sessionPath,
                           SessionDocument& document, std::string* error);
// The document's references read from beside the session file into a new set; nothing (and the
// error) when one of them cannot be read, so a half-loaded session never replaces the current one.
std::optional<ReferenceSet> loadSessionReferences(const SessionDocument& document,
                                                  const std::string& sessionPath, std::string* error);

} // namespace scope
