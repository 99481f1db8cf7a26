#pragma once

#include "views/LeftPanelLayout.h"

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
    using Action = LeftPanelAction;

    using ActionHandler = std::function<void(Action, int)>;
    using DeviceHandler = std::function<void(const DeviceKey&)>;

    using Layout = LeftPanelLayout;
    using TextItem = LeftPanelLayout::TextItem;
    using Chip = LeftPanelLayout::Chip;
    using Dot = LeftPanelLayout::Dot;
    using CheckBox = LeftPanelLayout::CheckBox;
    using OptionButton = LeftPanelLayout::OptionButton;
    using HitItem = LeftPanelLayout::HitItem;
    static constexpr int PathEllipsis = LeftPanelLayout::PathEllipsis;
    static constexpr int Dimmed = LeftPanelLayout::Dimmed;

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
    int contentHeight() const { return layout_.contentHeight; }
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
