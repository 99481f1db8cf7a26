#pragma once

namespace scope {

// The control panel's action codes, as the panel reports them with one integer (a channel, an
// option index or a composite index; -1 when the action carries none).
namespace PanelAction {
enum : int {
    None = 0,
    RefreshDevices = 1,
    ToggleConnection = 2,
    DeviceRow = 3,
    CouplingMenu = 4,
    CouplingDc = 5,
    CouplingAc = 6,
    RangeUp = 7,
    RangeDown = 8,
    TriggerLevelUp = 9,
    TriggerLevelDown = 10,
    TriggerSourceSelect = 11,
    TriggerAuto = 12,
    TriggerNormal = 13,
    TriggerSingle = 14,
    EdgeRising = 15,
    EdgeFalling = 16,
    EdgeBoth = 17,
    TimebaseUp = 18,
    TimebaseDown = 19,
    LimitChannelSelect = 20,
    UpperLimitToggle = 21,
    UpperLimitUp = 22,
    UpperLimitDown = 23,
    LowerLimitToggle = 24,
    LowerLimitUp = 25,
    LowerLimitDown = 26,
    MeasureChannelSelect = 27,
    MeasureFrequencyToggle = 28,
    MeasureVppToggle = 29,
    MeasureAverageToggle = 30,
    CursorChannelSelect = 31,
    CursorOff = 32,
    CursorTime = 33,
    CursorVoltage = 34,
    RecordChannelSelect = 35,
    ChooseRecordDir = 36,
    ToggleRecording = 37,
    LoadPlayback = 38,
    ClosePlayback = 39,
    MathSourceASelect = 40,
    MathSourceBSelect = 41,
    MathOpSelect = 42,
    AddMath = 43,
    RemoveMath = 44,
    XySourceXSelect = 45,
    XySourceYSelect = 46,
    AddXy = 47,
    RemoveXy = 48,
};
} // namespace PanelAction

} // namespace scope
