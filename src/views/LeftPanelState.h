#pragma once

#include "model/DeviceEntry.h"
#include "model/Measure.h"
#include "model/Synth.h"
#include "protocol/MessageCodec.h"

#include <cstdint>
#include <string>
#include <vector>

namespace scope {

// One channel line of the control panel's channel card.
struct ChannelRow {
    std::string name;
    std::uint32_t colour = 0xFF2196F3u; // ARGB
    int rangeIndex = 6;                 // RangeTable index
    bool ac = false;                    // AC coupling

    friend bool operator==(const ChannelRow&, const ChannelRow&) = default;
};

// Everything the control panel shows, pushed by the main window as one record after every change.
// A default-made record is the empty state: every number 0, every flag false, every list empty.
struct LeftPanelState {
    std::vector<DeviceEntry> devices;
    std::vector<ChannelRow> channels;
    double divisionTimeUs = 0; // 0: unknown
    double sampleRate = 0;     // samples per second; 0: unknown
    int triggerSource = 0;
    TriggerMode triggerMode = TriggerMode::Auto;
    TriggerEdge triggerEdge = TriggerEdge::Rising;
    int triggerLevel = 0;   // mV
    bool connected = false; // the active tab's session is ready
    bool tabActive = false; // a device tab is the active view (connected or not)
    int limitChannel = 0;
    bool upperOn = false;
    bool lowerOn = false;
    bool upperExceeded = false;
    bool lowerExceeded = false;
    int upperMv = 0;
    int lowerMv = 0;
    int measureChannel = 0;
    bool measureFrequency = false;
    bool measureVpp = false;
    bool measureAverage = false;
    CursorMode cursorMode = CursorMode::Off;
    int cursorChannel = 0; // an option: a channel, or after them one of referenceNames
    // References offered after the channels as sources of the cursors and measurements ("R1" …).
    std::vector<std::string> referenceNames;
    int recordChannel = 0;
    std::string recordDir;
    bool recording = false;
    std::string playbackLabel;
    bool playbackLoaded = false;
    bool exportShown = false;     // the interop extension's "导出" row under the playback row
    bool playbackLoading = false; // a recording is being read in the background
    bool compositeActive = false; // the composite tab is the active view
    std::vector<SourceChoice> sources;
    int mathA = 0;
    int mathB = 0;
    MathOp mathOp = MathOp::Or;
    std::vector<std::string> mathTexts;
    std::vector<int> mathIndexes; // composite channel index of each math channel
    std::vector<SourceChoice> xySources;
    int xyX = 0;
    int xyY = 0;
    std::vector<std::string> xyTexts;
    std::vector<int> xyIndexes;

    friend bool operator==(const LeftPanelState&, const LeftPanelState&) = default;
};

// Colour the control panel gives channel i (ARGB): blue, amber for channel 1 (the plot draws it
// green; the panel keeps its own amber), then the trace palette.
std::uint32_t panelChannelColour(int index);

} // namespace scope
