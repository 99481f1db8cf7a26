#pragma once

#include "model/ChannelModel.h"
#include "model/Measure.h"
#include "model/Synth.h"

#include <array>
#include <optional>
#include <string>

namespace scope {

// A kept trace R1 … R4: what a channel showed when "存为参考" was pressed, or the start of a
// recording loaded with "载入参考". It has its own zero line and scale on the screen and is a
// source like any channel (cursors, measurements, math, X–Y).
struct Reference {
    std::string source; // what it was taken from ("CH1", a math channel, a file name)
    ChannelModel trace; // samples in screen units at trace.millivoltsPerDiv
    int zeroPosition = 200;
    int rangeIndex = 6; // the scale it is shown at (RangeTable index)
    bool visible = true;
};

// The window's references, UI thread only. A slot is 0 … 3 (R1 … R4).
class ReferenceSet {
public:
    static constexpr int Slots = 4;

    static std::string nameOf(int slot); // "R1" …

    // Keeps a trace in the first free slot, shown at its own scale; -1 when all four are used
    // or the trace has no samples or no scale.
    int store(const ChannelModel& trace, std::string source);
    bool put(int slot, Reference reference);
    bool remove(int slot);
    const Reference* at(int slot) const;
    Reference* at(int slot);
    int count() const;
    bool empty() const { return count() == 0; }

    bool setVisible(int slot, bool visible);
    bool setZero(int slot, int zeroPosition); // clamped to the plot
    bool stepRange(int slot, bool up);        // one RangeTable step, false at the ends

    // The reference as a source: its samples rescaled to the scale it is shown at, its zero line,
    // named after its slot. A default model for an empty slot.
    ChannelModel channelModel(int slot) const;

private:
    std::array<std::optional<Reference>, Slots> slots_;
};

// What the cursors and the measurement cards of a view follow and show, alike for a device tab
// and the composite.
struct ViewChoices {
    CursorMode cursorMode = CursorMode::Off;
    int cursorChannel = 0;
    int measureChannel = 0;
    bool measureFrequency = false;
    bool measureVpp = false;
    bool measureAverage = false;
    // A reference (slot of R1 … R4) the cursor readouts or the measurement cards follow instead
    // of cursorChannel or measureChannel; -1: the channel.
    int cursorReference = -1;
    int measureReference = -1;
};

// The references as sources of cursors and measurements: the control panel offers the present
// ones after a view's `channelCount` channels, so option n + k is the k-th present reference.
// The slot at a panel option, -1 when the option is a channel (or nothing) …
int referenceAtOption(const ReferenceSet& references, int option, int channelCount);
// … and the option of a slot, -1 when that slot is empty.
int optionOfReference(const ReferenceSet& references, int slot, int channelCount);
// Their names in that order ("R1" …).
std::vector<std::string> referenceOptionNames(const ReferenceSet& references);

// The references as choices for math and XY sources (device ReferenceDevice, channel the slot),
// appended after the others.
void appendReferenceChoices(std::vector<SourceChoice>& choices, const ReferenceSet& references, int device);

// A reference as a recording (the recorder's CSV), and back. Writing replaces the file
// atomically; reading takes the first screen (600 points) of a longer recording.
bool writeReferenceFile(const std::string& path, const Reference& reference, std::string* error);
std::optional<Reference> readReferenceFile(const std::string& path, std::string* error);

} // namespace scope
