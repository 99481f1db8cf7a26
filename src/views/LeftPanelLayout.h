#pragma once

#include "views/LeftPanelState.h"

#include <QColor>
#include <QRect>
#include <QString>
#include <cstddef>
#include <optional>
#include <vector>

namespace scope {

// What a control of the control panel does when clicked (LeftPanel::Action).
enum class LeftPanelAction {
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
    Export = 49,       // the active channel's frame, or the loaded recording on the composite tab
    ExportWindow = 50, // the loaded recording's shown window alone, at full resolution
};

// The option buttons that pick a setting, left to right, and the setting each picks.
template <typename Value> struct PanelOption {
    LeftPanelAction action;
    Value value;
    const char* label;
};
inline constexpr PanelOption<TriggerMode> TriggerModeOptions[] = {
    {LeftPanelAction::TriggerAuto, TriggerMode::Auto, QT_TRANSLATE_NOOP("LeftPanelLayout", "自动")},
    {LeftPanelAction::TriggerNormal, TriggerMode::Normal, QT_TRANSLATE_NOOP("LeftPanelLayout", "正常")},
    {LeftPanelAction::TriggerSingle, TriggerMode::Single, QT_TRANSLATE_NOOP("LeftPanelLayout", "单次")},
};
inline constexpr PanelOption<TriggerEdge> TriggerEdgeOptions[] = {
    {LeftPanelAction::EdgeRising, TriggerEdge::Rising, QT_TRANSLATE_NOOP("LeftPanelLayout", "上升")},
    {LeftPanelAction::EdgeFalling, TriggerEdge::Falling, QT_TRANSLATE_NOOP("LeftPanelLayout", "下降")},
    {LeftPanelAction::EdgeBoth, TriggerEdge::Both, QT_TRANSLATE_NOOP("LeftPanelLayout", "双沿")},
};
inline constexpr PanelOption<CursorMode> CursorModeOptions[] = {
    {LeftPanelAction::CursorOff, CursorMode::Off, QT_TRANSLATE_NOOP("LeftPanelLayout", "关闭")},
    {LeftPanelAction::CursorTime, CursorMode::Time, QT_TRANSLATE_NOOP("LeftPanelLayout", "时间")},
    {LeftPanelAction::CursorVoltage, CursorMode::Voltage, QT_TRANSLATE_NOOP("LeftPanelLayout", "电压")},
};

// The setting an option button picks; none for any other action.
template <typename Value, std::size_t N>
std::optional<Value> optionValue(const PanelOption<Value> (&options)[N], LeftPanelAction action) {
    for (const auto& o : options)
        if (o.action == action)
            return o.value;
    return std::nullopt;
}

// The control panel's cards laid out for a width, without a widget: rectangles are in content
// coordinates (the panel paints them at y − scroll) and every clickable control has a hit item.
struct LeftPanelLayout {
    struct TextItem {
        QRect rect;
        QString text;
        int style = 0; // 0 normal, 1 small, 2 large, 3 numbers
        QRgb colour = 0;
        int flags = 0; // TextFlag bits
        bool blink = false;
    };
    enum TextFlag { PathEllipsis = 1, Dimmed = 2 };
    struct Chip {
        QRect rect;
        QString text;
        QRgb colour = 0;
    };
    struct Dot {
        QRect rect;
        bool online = false;
    };
    struct CheckBox {
        QRect rect;
        bool checked = false;
        LeftPanelAction action = LeftPanelAction::None;
    };
    struct OptionButton {
        QRect rect;
        QString text;
        bool selected = false;
        LeftPanelAction action = LeftPanelAction::None;
        int wholeTail = 0; // UTF-16 units at the end never cut (a source's channel name)
    };
    struct HitItem {
        QRect rect;
        LeftPanelAction action = LeftPanelAction::None;
        int value = -1;
        int index = -1; // device row index for DeviceRow
    };
    std::vector<QRect> cards;
    std::vector<TextItem> texts;
    std::vector<Chip> chips;
    std::vector<Dot> dots;
    std::vector<CheckBox> checkBoxes;
    std::vector<OptionButton> options;
    std::vector<HitItem> hits;
    QRect menu;            // the open coupling menu; empty when none
    int contentHeight = 0; // 0 when the panel is too narrow to show anything
};

// Whether a control with this action responds in a state (disabled ones are drawn dimmed).
bool leftPanelEnabled(const LeftPanelState& state, LeftPanelAction action);

// The layout of a state for a panel `width` pixels wide (the scroll bar's room included), with
// the coupling menu of channel `menuChannel` open (−1: none).
LeftPanelLayout layOutLeftPanel(const LeftPanelState& state, int width, int menuChannel);

} // namespace scope
