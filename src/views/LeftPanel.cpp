/*
 * Draws and runs the control panel widget. setState stores the pushed LeftPanelState and rebuilds
 * a LeftPanelLayout with layOutLeftPanel; paintContent then draws that layout's cards, texts,
 * chips, dots, check boxes, options and push buttons, shifted up by the scroll offset. Mouse
 * handling turns a widget point into content coordinates with hitAt and tracks hovered and pressed
 * indexes into layout_.hits. A release over the item that was pressed hands its action and value
 * to the action handler, and a double click on a device row goes to the device handler. A timer
 * flips blinkVisible_ while any device is connecting, and a 4 px scroll bar appears once the
 * content is taller than the widget.
 */
#include "views/LeftPanel.h"

#include "model/Format.h"
#include "views/Theme.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <algorithm>
#include <optional>

namespace scope {

// The first two channels get fixed colours. Any other index, negative ones included, takes the
// theme's trace colour for that index.
std::uint32_t panelChannelColour(int index) {
    if (index == 0)
        return 0xFF2196F3u;
    if (index == 1)
        return 0xFFE8B33Au;
    return theme::traceColor(index);
}

// A text that fits comes back unchanged. Otherwise only the part before the last '/' or '\' is
// cut, and the tail, separator included, stays whole. That happens only when the room left for the
// head is wider than an ellipsis. With no separator after position 0, or too little room, the text
// is cut in the middle instead.
QString elidePath(const QString& text, const QFontMetrics& fm, int width) {
    if (fm.horizontalAdvance(text) <= width)
        return text;
    // std::max of the two lastIndexOf results picks whichever separator comes later, and gives -1
    // when neither occurs. A separator at index 0 leaves no head to cut, so it counts as none.
    const qsizetype slash = std::max(text.lastIndexOf(u'/'), text.lastIndexOf(u'\\'));
    if (slash > 0) {
        const QString tail = text.mid(slash);
        const int room = width - fm.horizontalAdvance(tail);
        // The head must have more room than the width of '…' so that at least the ellipsis shows.
        // For example, if a 200 px width holds a 190 px tail, the head has only 10 px. When the
        // ellipsis is wider than that, the whole text is elided in the middle instead.
        if (room > fm.horizontalAdvance(QCoreApplication::translate("LeftPanel", "…")))
            return fm.elidedText(text.left(slash), Qt::ElideRight, room) + tail;
    }
    return fm.elidedText(text, Qt::ElideMiddle, width);
}

namespace {

using Action = LeftPanel::Action;

const QString Plus = QCoreApplication::translate("LeftPanel", "＋");
const QString Minus = QStringLiteral("−");

// Builds a QRect from its four edges, with the right and bottom edges exclusive. The width is
// right - left, so edges(10, 0, 14, 5) is 4 wide and 5 high.
QRect edges(int left, int top, int right, int bottom) {
    return QRect(left, top, right - left, bottom - top);
}

// Sorts actions by their numeric enum codes. These ranges must be kept in step with the
// declaration order of LeftPanelAction, because a reordered enum changes which controls
// paintContent draws as push buttons.
bool isOptionAction(Action a) {
    const int c = static_cast<int>(a);
    return (c >= 11 && c <= 17) || c == 20 || c == 27 || (c >= 31 && c <= 35) || (c >= 40 && c <= 42) ||
           c == 45 || c == 46;
}

// Uses numeric codes in the same way as isOptionAction, so it also depends on the enum's order.
// Actions in these codes are drawn by the check-box loop, not as buttons.
bool isCheckAction(Action a) {
    const int c = static_cast<int>(a);
    return c == 21 || c == 24 || (c >= 28 && c <= 30);
}

// Step buttons are drawn with font style 3 (monospaced) in paintContent, so that '＋' and '−' line
// up with the values beside them.
bool isStepAction(Action a) {
    switch (a) {
    case Action::RangeUp:
    case Action::RangeDown:
    case Action::TriggerLevelUp:
    case Action::TriggerLevelDown:
    case Action::TimebaseUp:
    case Action::TimebaseDown:
    case Action::UpperLimitUp:
    case Action::UpperLimitDown:
    case Action::LowerLimitUp:
    case Action::LowerLimitDown:
        return true;
    default:
        return false;
    }
}

// Drawn as a push button: everything but device rows, check boxes, menu options and options.
bool isButtonAction(Action a) {
    // CouplingDc and CouplingAc are left out because they are rows of the open coupling menu,
    // drawn as menu texts with a hover fill. Every action this accepts is painted by the last loop
    // of paintContent, labelled by buttonText.
    return a != Action::None && a != Action::DeviceRow && a != Action::CouplingDc &&
           a != Action::CouplingAc && !isCheckAction(a) && !isOptionAction(a);
}

} // namespace

// Mouse tracking is on so that mouseMoveEvent receives hover moves without a button held.
// WA_OpaquePaintEvent holds because paintContent fills the whole rect first. The 400 ms timer
// flips blinkVisible_ and repaints, and it runs only while setState finds a device that is
// connecting.
LeftPanel::LeftPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("LeftPanel"));
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    blinkTimer_.setInterval(400);
    connect(&blinkTimer_, &QTimer::timeout, this, [this] {
        blinkVisible_ = !blinkVisible_;
        update();
    });
}

void LeftPanel::setState(LeftPanelState state) {
    // An open coupling menu whose channel no longer exists is dropped. The layout is rebuilt
    // before blinking is decided, so hitAt and painting never work from a layout of the previous
    // state.
    state_ = std::move(state);
    if (menuChannel_ >= static_cast<int>(state_.channels.size()))
        menuChannel_ = -1;
    buildLayout();
    const bool connecting = std::any_of(state_.devices.begin(), state_.devices.end(),
                                        [](const DeviceEntry& e) { return e.connecting; });
    if (connecting) {
        // The timer is started only when it is not already running, which keeps the blink phase
        // steady across repeated pushes. When nothing is connecting, the timer stops and texts are
        // made visible so that a blinking text cannot stay hidden.
        if (!blinkTimer_.isActive())
            blinkTimer_.start();
    } else {
        blinkTimer_.stop();
        blinkVisible_ = true;
    }
    update();
}

bool LeftPanel::isEnabled(Action action) const {
    return leftPanelEnabled(state_, action);
}

void LeftPanel::scrollByPixels(int dy) {
    scroll_ += dy;
    clampScroll();
    update();
}

// The largest offset is the content height minus the widget height, and never below 0. For
// example, 900 px of content in a 600 px widget allows offsets from 0 to 300.
void LeftPanel::clampScroll() {
    const int most = std::max(0, layout_.contentHeight - height());
    scroll_ = std::clamp(scroll_, 0, most);
}

void LeftPanel::buildLayout() {
    // A state pushed while a button is held keeps that button pressed: items are found again by
    // what they do, since their positions in the list may have moved.
    const auto identity = [this](int i) {
        return i >= 0 && i < static_cast<int>(layout_.hits.size())
                   ? std::optional<HitItem>(layout_.hits[size_t(i)])
                   : std::nullopt;
    };
    const std::optional<HitItem> pressed = identity(pressed_);
    const std::optional<HitItem> hovered = identity(hovered_);
    // menuChannel_ is passed in so that the DC/AC rows of an open coupling menu are laid out below
    // their channel.
    layout_ = layOutLeftPanel(state_, width(), menuChannel_);
    // An item matches when its action, value and index are all equal. When nothing in the new
    // layout matches, the press or hover is dropped (-1).
    const auto find = [this](const std::optional<HitItem>& old) {
        if (!old)
            return -1;
        for (size_t i = 0; i < layout_.hits.size(); ++i) {
            const HitItem& h = layout_.hits[i];
            if (h.action == old->action && h.value == old->value && h.index == old->index)
                return static_cast<int>(i);
        }
        return -1;
    };
    pressed_ = find(pressed);
    hovered_ = find(hovered);
    // The new layout may be shorter than the old one, so the offset is clamped again.
    clampScroll();
}

// Adds the scroll offset to turn the widget point into content coordinates, then returns the first
// hit whose rect contains it. Overlapping rects therefore resolve to the item laid out earlier.
int LeftPanel::hitAt(QPoint pos) const {
    const QPoint content(pos.x(), pos.y() + scroll_);
    for (size_t i = 0; i < layout_.hits.size(); ++i)
        if (layout_.hits[i].rect.contains(content))
            return static_cast<int>(i);
    return -1;
}

bool LeftPanel::scrollBarShown() const {
    return layout_.contentHeight > height();
}

// The thumb is sized to the visible share of the content and is at least 24 px tall. For example,
// a 600 px widget over 1200 px of content gives 600*600/1200 = 300. With no content height, the
// thumb takes the whole height.
int LeftPanel::thumbHeight() const {
    const int h = height();
    return std::max(24, layout_.contentHeight > 0 ? h * h / layout_.contentHeight : h);
}

// Maps scroll_ linearly from the range 0..contentHeight-h onto 0..h-th. Continuing the example,
// scroll 300 of a 600 range puts the thumb top at 300*(600-300)/600 = 150. The column is 4 px wide
// and sits one pixel in from the right edge.
QRect LeftPanel::thumbRect() const {
    const int h = height();
    const int th = thumbHeight();
    const int range = layout_.contentHeight - h;
    const int top = range > 0 ? scroll_ * (h - th) / range : 0;
    return edges(width() - 1 - 4, top, width() - 1, top + th);
}

// The array index is the TextItem style number used by the layout (0 to 3), and 3 is the
// monospaced font for values. The fonts are made lazily on the first paint.
void LeftPanel::makeFonts() {
    fonts_[0] = theme::uiFont(13);
    fonts_[1] = theme::uiFont(11);
    fonts_[2] = theme::uiFont(14);
    fonts_[3] = theme::monoFont(14);
    fontsMade_ = true;
}

// Style numbers outside 0..3 are clamped to the nearest font instead of indexing past the array.
const QFont& LeftPanel::fontOf(int style) const {
    return fonts_[std::clamp(style, 0, 3)];
}

// Labels follow the state for buttons that toggle: the connection, the recording, and the coupling
// of the channel in item.value. An out-of-range channel value shows DC. Actions that have no label
// get an empty string.
QString LeftPanel::buttonText(const HitItem& item) const {
    switch (item.action) {
    case Action::RefreshDevices:
        return QCoreApplication::translate("LeftPanel", "刷新设备");
    case Action::ToggleConnection:
        return state_.connected ? QCoreApplication::translate("LeftPanel", "断开设备")
                                : QCoreApplication::translate("LeftPanel", "连接设备");
    case Action::CouplingMenu: {
        const bool ac = item.value >= 0 && item.value < static_cast<int>(state_.channels.size()) &&
                        state_.channels[size_t(item.value)].ac;
        return ac ? QCoreApplication::translate("LeftPanel", "AC 耦合")
                  : QCoreApplication::translate("LeftPanel", "DC 耦合");
    }
    case Action::RangeUp:
    case Action::TriggerLevelUp:
    case Action::TimebaseUp:
    case Action::UpperLimitUp:
    case Action::LowerLimitUp:
        return Plus;
    case Action::RangeDown:
    case Action::TriggerLevelDown:
    case Action::TimebaseDown:
    case Action::UpperLimitDown:
    case Action::LowerLimitDown:
        return Minus;
    case Action::ChooseRecordDir:
        return QCoreApplication::translate("LeftPanel", "选择…");
    case Action::ToggleRecording:
        return state_.recording ? QCoreApplication::translate("LeftPanel", "停止记录")
                                : QCoreApplication::translate("LeftPanel", "开始记录");
    case Action::LoadPlayback:
        return QCoreApplication::translate("LeftPanel", "加载…");
    case Action::Export:
        return QCoreApplication::translate("LeftPanel", "导出");
    case Action::ExportWindow:
        return QCoreApplication::translate("LeftPanel", "导出窗口");
    case Action::ClosePlayback:
        return QCoreApplication::translate("LeftPanel", "关闭");
    case Action::AddMath:
    case Action::AddXy:
        return QCoreApplication::translate("LeftPanel", "添加");
    case Action::RemoveMath:
    case Action::RemoveXy:
        return QStringLiteral("×");
    default:
        return {};
    }
}

// With wholeTail 0, or with a tail too wide to leave any room, the whole text or the tail alone is
// elided at the right. Otherwise the head is elided into whatever width the tail leaves. For
// example, a width of 60 and a tail 20 wide leave 40 px for the head.
QString LeftPanel::fitOptionText(const OptionButton& option, const QFontMetrics& metrics, int width) {
    const QString& text = option.text;
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    const int tailLength = std::clamp(option.wholeTail, 0, int(text.size()));
    const QString tail = text.right(tailLength);
    const int room = width - metrics.horizontalAdvance(tail);
    if (tailLength == 0 || room <= 0)
        return metrics.elidedText(tailLength == 0 ? text : tail, Qt::ElideRight, width);
    // The head with its separator goes; the ellipsis alone still says something was cut.
    return metrics.elidedText(text.left(text.size() - tailLength), Qt::ElideRight, room) + tail;
}

QString LeftPanel::shownOptionText(const OptionButton& option) const {
    // Uses the same font and the same 4 px inset as the option loop in paintContent, so the
    // tooltip decision matches what is drawn.
    return fitOptionText(option, QFontMetrics(theme::uiFont(13)), option.rect.width() - 4);
}

// Only options get tooltips, and only when their drawn text differs from the full text. The point
// is moved into content coordinates first, just as in hitAt.
QString LeftPanel::toolTipAt(QPoint widgetPos) const {
    const QPoint at = widgetPos + QPoint(0, scroll_);
    for (const OptionButton& o : layout_.options)
        if (o.rect.contains(at))
            return shownOptionText(o) == o.text ? QString() : o.text;
    return {};
}

bool LeftPanel::event(QEvent* e) {
    // Handling ToolTip here and returning true replaces QWidget's own tooltip lookup. Hiding the
    // tip when nothing is cut clears a tip left from a neighbouring option.
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        const QString text = toolTipAt(help->pos());
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, this);
        return true;
    }
    return QWidget::event(e);
}

// The layout depends on the width and the scroll clamp on the height. A widget with a zero
// dimension keeps its old layout.
void LeftPanel::resizeEvent(QResizeEvent*) {
    if (width() > 0 && height() > 0)
        buildLayout();
}

void LeftPanel::paintEvent(QPaintEvent*) {
    if (!fontsMade_)
        makeFonts();
    QPainter p(this);
    paintContent(p);
}

// Draws in content coordinates under a translation by -scroll_, skipping items outside the visible
// band. The scroll bar is drawn after restore, in widget coordinates. The order sets the stacking:
// cards first as background, then the menu and its hover fill, texts, chips, dots, check boxes,
// options, and push buttons on top.
void LeftPanel::paintContent(QPainter& p) {
    const int w = width();
    const int h = height();
    p.fillRect(rect(), QColor(theme::Background));
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setFont(fonts_[0]);

    const QRect visible(0, scroll_, w, h);
    p.save();
    p.translate(0, -scroll_);
    // Insetting by half a pixel puts the 1 px antialiased border on pixel centres, so it stays
    // sharp.
    const auto rounded = [&p](const QRectF& r, qreal radius, QRgb fill, QRgb border) {
        p.setPen(QPen(QColor(border), 1));
        p.setBrush(QColor(fill));
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    };

    for (const QRect& c : layout_.cards)
        if (c.intersects(visible))
            rounded(c, 6, theme::Card, theme::Separator);

    if (!layout_.menu.isEmpty()) {
        rounded(layout_.menu, 4, theme::Hover, theme::Separator);
        // The hover fill is drawn here, before the text loop, so the DC/AC labels that the layout
        // placed over these rows stay on top.
        if (hovered_ >= 0) {
            const HitItem& item = layout_.hits[size_t(hovered_)];
            if (item.action == Action::CouplingDc || item.action == Action::CouplingAc)
                rounded(item.rect, 3, theme::Pressed, theme::Pressed);
        }
    }

    for (const TextItem& t : layout_.texts) {
        // Texts marked as blinking are skipped during the off phase of the timer, and empty texts
        // are skipped as well.
        if (!t.rect.intersects(visible) || (t.blink && !blinkVisible_) || t.text.isEmpty())
            continue;
        const QFont& f = fontOf(t.style);
        p.setFont(f);
        p.setPen(QColor(t.colour));
        p.setOpacity((t.flags & Dimmed) ? 0.45 : 1.0);
        const QFontMetrics fm(f);
        // Texts flagged PathEllipsis keep the end of a path readable through elidePath. All other
        // texts are cut at the right.
        const QString shown = (t.flags & PathEllipsis)
                                  ? elidePath(t.text, fm, t.rect.width())
                                  : fm.elidedText(t.text, Qt::ElideRight, t.rect.width());
        p.drawText(t.rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }
    p.setOpacity(1.0);

    p.setFont(fonts_[1]);
    for (const Chip& c : layout_.chips) {
        if (!c.rect.intersects(visible))
            continue;
        // rgb() drops the alpha, so chips are always drawn opaque, whatever alpha the channel
        // colour carries.
        const QRgb colour = QColor::fromRgba(c.colour).rgb();
        rounded(c.rect, 3, colour, colour);
        p.setPen(Qt::white);
        p.drawText(c.rect, Qt::AlignCenter | Qt::TextSingleLine, c.text);
    }

    p.setPen(Qt::NoPen);
    for (const Dot& d : layout_.dots) {
        p.setBrush(QColor(d.online ? theme::SuccessGreen : theme::SecondaryText));
        p.drawEllipse(d.rect);
    }

    // The tick is a three-point polyline placed from the box's edges with 3–7 px offsets. These
    // offsets fit the 14 px box set by the layout.
    for (const CheckBox& c : layout_.checkBoxes) {
        p.setOpacity(isEnabled(c.action) ? 1.0 : 0.45);
        if (c.checked) {
            rounded(c.rect, 3, theme::SelectionBlue, theme::SelectionBlue);
            QPen pen(Qt::white, 2);
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            const qreal l = c.rect.left(), t = c.rect.top();
            const qreal r = l + c.rect.width(), b = t + c.rect.height();
            const QPointF mark[3] = {{l + 3, t + 7}, {l + 6, b - 3}, {r - 3, t + 4}};
            p.drawPolyline(mark, 3);
        } else {
            rounded(c.rect, 3, theme::Card, theme::Separator);
        }
    }
    p.setOpacity(1.0);

    p.setFont(fonts_[0]);
    for (const OptionButton& o : layout_.options) {
        if (!o.rect.intersects(visible))
            continue;
        p.setOpacity(isEnabled(o.action) ? 1.0 : 0.45);
        if (o.selected)
            rounded(o.rect, 3, theme::SelectionBlue, theme::SelectionBlue);
        else
            rounded(o.rect, 3, theme::Card, theme::Separator);
        p.setPen(QColor(o.selected ? theme::PrimaryText : theme::SecondaryText));
        // Uses the same fitting as shownOptionText, so the drawn text and the tooltip decision
        // agree.
        p.drawText(o.rect, Qt::AlignCenter | Qt::TextSingleLine,
                   fitOptionText(o, QFontMetrics(fonts_[0]), o.rect.width() - 4));
    }
    p.setOpacity(1.0);

    // Walks every hit and draws only push-button actions. The index is compared with pressed_ and
    // hovered_, which buildLayout keeps pointing at the same items across new layouts. The
    // recording toggle keeps its pressed fill while recording is on, even when it is disabled.
    for (size_t i = 0; i < layout_.hits.size(); ++i) {
        const HitItem& item = layout_.hits[i];
        if (!isButtonAction(item.action) || !item.rect.intersects(visible))
            continue;
        const bool on = isEnabled(item.action);
        const int index = static_cast<int>(i);
        QRgb fill = theme::Card;
        if ((on && pressed_ == index) || (item.action == Action::ToggleRecording && state_.recording))
            fill = theme::Pressed;
        else if (on && hovered_ == index)
            fill = theme::Hover;
        rounded(item.rect, 4, fill, theme::Separator);
        p.setFont(fontOf(isStepAction(item.action) ? 3 : 0));
        p.setPen(QColor(on ? theme::PrimaryText : theme::SecondaryText));
        p.drawText(item.rect, Qt::AlignCenter | Qt::TextSingleLine, buttonText(item));
    }
    p.restore();

    // The track spans the full height in the same 4 px column that thumbRect uses.
    if (scrollBarShown()) {
        p.setPen(QPen(QColor(theme::Card), 1));
        p.setBrush(QColor(theme::Card));
        const QRect track = edges(w - 1 - 4, 0, w - 1, h);
        p.drawRoundedRect(QRectF(track).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
        p.setPen(QPen(QColor(theme::SecondaryText), 1));
        p.setBrush(QColor(theme::SecondaryText));
        p.drawRoundedRect(QRectF(thumbRect()).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    }
}

// A press in the scroll-bar column either starts a thumb drag, remembering where on the thumb it
// was grabbed, or pages one widget height toward the click. A press elsewhere only records the
// item under the pointer as pressed, and the action fires on release.
void LeftPanel::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return;
    const QPoint pos = e->position().toPoint();
    if (scrollBarShown() && pos.x() >= width() - 1 - 4 && pos.x() < width() - 1) {
        const QRect thumb = thumbRect();
        if (pos.y() >= thumb.top() && pos.y() <= thumb.bottom()) {
            thumbDrag_ = true;
            grabOffset_ = pos.y() - thumb.top();
        } else {
            scroll_ += pos.y() < thumb.top() ? -height() : height();
            clampScroll();
            update();
        }
        return;
    }
    pressed_ = hitAt(pos);
    update();
}

// A drag inverts the mapping in thumbRect: the thumb top (pos.y - grabOffset_) is scaled by
// range/(h - th). With h 600, a 300 px thumb and 1200 px of content, a thumb top at 150 gives
// 150*600/300 = 300. When the thumb fills the height the divisor is 0, and dragging does nothing.
void LeftPanel::mouseMoveEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    if (thumbDrag_) {
        const int divisor = height() - thumbHeight();
        if (divisor > 0) {
            scroll_ = (pos.y() - grabOffset_) * (layout_.contentHeight - height()) / divisor;
            clampScroll();
            update();
        }
        return;
    }
    const int hover = hitAt(pos);
    if (hover != hovered_) {
        hovered_ = hover;
        update();
    }
}

// A click counts only when the button is released over the same item it was pressed on, and only
// when that item is enabled at release time. pressed_ is cleared before anything else, so the
// repaint never shows a stale press.
void LeftPanel::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return;
    if (thumbDrag_) {
        thumbDrag_ = false;
        return;
    }
    const int pressed = pressed_;
    pressed_ = -1;
    update();
    if (pressed < 0 || hitAt(e->position().toPoint()) != pressed)
        return;
    // The item is copied because buildLayout below, and the handler, can both replace layout_.
    const HitItem item = layout_.hits[size_t(pressed)];
    if (!isEnabled(item.action))
        return;
    switch (item.action) {
    case Action::None:
    case Action::DeviceRow:
        return;
    // Clicking the coupling button opens the menu for that channel, closes it if it is already
    // open there, or moves it from another channel. This stays within the panel and reports
    // nothing.
    case Action::CouplingMenu:
        menuChannel_ = menuChannel_ == item.value ? -1 : item.value;
        buildLayout();
        return;
    // Choosing DC or AC closes the menu and then falls through to report the action, with the
    // channel as its value.
    case Action::CouplingDc:
    case Action::CouplingAc:
        menuChannel_ = -1;
        buildLayout();
        break;
    default:
        break;
    }
    // The handler may push a new state (and so a new layout) before it returns.
    if (onAction_)
        onAction_(item.action, item.value);
}

// Qt delivers a double click in place of a second press, so on anything but a device row it is
// handled as a press, and the release that follows completes the click. On a device row, the row
// index from the layout is checked against the current devices. The key is then copied out and
// passed to the device handler.
void LeftPanel::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return;
    const int index = hitAt(e->position().toPoint());
    if (index >= 0 && layout_.hits[size_t(index)].action == Action::DeviceRow) {
        const int row = layout_.hits[size_t(index)].index;
        if (row >= 0 && row < static_cast<int>(state_.devices.size()) && onDevice_) {
            const DeviceKey key = state_.devices[size_t(row)].key;
            onDevice_(key);
        }
        return;
    }
    // A quick second click on a button counts as a click of its own.
    mousePressEvent(e);
}

// Clears the hover when the pointer leaves, so no button stays highlighted.
void LeftPanel::leaveEvent(QEvent*) {
    if (hovered_ >= 0) {
        hovered_ = -1;
        update();
    }
}

} // namespace scope
