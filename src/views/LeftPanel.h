#pragma once

#include "views/LeftPanelState.h"

#include <QFont>
#include <QFontMetrics>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

namespace scope {

// The control panel on the left of the main window: a scrolling column of cards drawn by the
// panel itself. It only shows the state the main window pushes and reports clicks as actions.
class LeftPanel : public QWidget {
    Q_OBJECT
public:
    enum class Action {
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
        Export = 49, // the active channel's frame, or the loaded recording on the composite tab
    };

    using ActionHandler = std::function<void(Action, int)>;
    using DeviceHandler = std::function<void(const DeviceKey&)>;

    // What buildLayout produces; rectangles are in content coordinates (painted at y − scroll).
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
        Action action = Action::None;
    };
    struct OptionButton {
        QRect rect;
        QString text;
        bool selected = false;
        Action action = Action::None;
        int wholeTail = 0; // UTF-16 units at the end never cut (a source's channel name)
    };
    struct HitItem {
        QRect rect;
        Action action = Action::None;
        int value = -1;
        int index = -1; // device row index for DeviceRow
    };
    struct Layout {
        std::vector<QRect> cards;
        std::vector<TextItem> texts;
        std::vector<Chip> chips;
        std::vector<Dot> dots;
        std::vector<CheckBox> checkBoxes;
        std::vector<OptionButton> options;
        std::vector<HitItem> hits;
        QRect menu; // the open coupling menu; empty when none
    };

    explicit LeftPanel(QWidget* parent = nullptr);

    void setState(LeftPanelState state);
    const LeftPanelState& state() const { return state_; }
    void setActionHandler(ActionHandler handler) { onAction_ = std::move(handler); }
    void setDeviceHandler(DeviceHandler handler) { onDevice_ = std::move(handler); }
    // Scrolls by a pixel count (positive: content moves up), kept within the content.
    void scrollByPixels(int dy);

    using QWidget::isEnabled;
    // Whether a control with this action responds in the current state.
    bool isEnabled(Action action) const;

    const Layout& layout() const { return layout_; }
    int scrollOffset() const { return scroll_; }
    int contentHeight() const { return contentHeight_; }
    int openMenuChannel() const { return menuChannel_; }
    bool blinkVisible() const { return blinkVisible_; }
    bool blinking() const { return blinkTimer_.isActive(); }
    // Index into layout().hits at a point of the widget, −1 for none.
    int hitAt(QPoint widgetPos) const;
    // An option's text as drawn within `width`: cut at the right, but its whole tail kept, so
    // two channels of one device stay apart ("USB…CH1", "USB…CH2").
    static QString fitOptionText(const OptionButton& option, const QFontMetrics& metrics, int width);
    QString shownOptionText(const OptionButton& option) const;
    // The full text of a cut option at a point of the widget (its tooltip); empty otherwise.
    QString toolTipAt(QPoint widgetPos) const;

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    class Builder;

    void buildLayout();
    void clampScroll();
    bool scrollBarShown() const;
    QRect thumbRect() const;
    int thumbHeight() const;
    void makeFonts();
    const QFont& fontOf(int style) const;
    QString buttonText(const HitItem& item) const;
    void paintContent(class QPainter& p);

    LeftPanelState state_;
    Layout layout_;
    int scroll_ = 0;
    int contentHeight_ = 0;
    int menuChannel_ = -1;
    int hovered_ = -1;
    int pressed_ = -1;
    bool thumbDrag_ = false;
    int grabOffset_ = 0;
    bool blinkVisible_ = true;
    QTimer blinkTimer_;
    ActionHandler onAction_;
    DeviceHandler onDevice_;
    QFont fonts_[4];
    bool fontsMade_ = false;
};

// A path cut to a width the way file dialogs show it: the folders give way to "…" first, so the
// file or last folder name stays readable.
QString elidePath(const QString& text, const QFontMetrics& fm, int width);

} // namespace scope
