#include "views/LeftPanel.h"

#include "model/Format.h"
#include "views/Theme.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <algorithm>
#include <optional>

namespace scope {

std::uint32_t panelChannelColour(int index) {
    if (index == 0)
        return 0xFF2196F3u;
    if (index == 1)
        return 0xFFE8B33Au;
    return theme::traceColor(index);
}

QString elidePath(const QString& text, const QFontMetrics& fm, int width) {
    if (fm.horizontalAdvance(text) <= width)
        return text;
    const qsizetype slash = std::max(text.lastIndexOf(u'/'), text.lastIndexOf(u'\\'));
    if (slash > 0) {
        const QString tail = text.mid(slash);
        const int room = width - fm.horizontalAdvance(tail);
        if (room > fm.horizontalAdvance(QStringLiteral("…")))
            return fm.elidedText(text.left(slash), Qt::ElideRight, room) + tail;
    }
    return fm.elidedText(text, Qt::ElideMiddle, width);
}

namespace {

using Action = LeftPanel::Action;

// Sizes in device-independent pixels (Qt logical pixels).
constexpr int Margin = 12;        // inner margin of a card
constexpr int CardGap = 8;
constexpr int RowHeight = 28;
constexpr int TitleHeight = 20;
constexpr int ScrollRoom = 6;     // right of the cards, for the scroll bar
constexpr int MinContentWidth = 80;
constexpr int OptionStart = 28;   // options start this far right of the margin
constexpr int OptionGap = 8;
constexpr int OptionMin = 44;
constexpr int OptionMax = 64;
constexpr int ControlHeight = 24;
constexpr int StepWidth = 32;     // "＋" and "−"
constexpr int MenuOptionHeight = 26;

const QString Plus = QStringLiteral("＋");
const QString Minus = QStringLiteral("−");

QRect edges(int left, int top, int right, int bottom) { return QRect(left, top, right - left, bottom - top); }

QString qs(const std::string& s) { return theme::toQString(s); }

std::string limitText(int mv) {
    if (mv >= 1000 || mv <= -1000)
        return formatFixed(mv / 1000.0, 2) + " V";
    return std::to_string(mv) + " mV";
}

bool isOptionAction(Action a) {
    const int c = static_cast<int>(a);
    return (c >= 11 && c <= 17) || c == 20 || c == 27 || (c >= 31 && c <= 35) || (c >= 40 && c <= 42) || c == 45 ||
           c == 46;
}

bool isCheckAction(Action a) {
    const int c = static_cast<int>(a);
    return c == 21 || c == 24 || (c >= 28 && c <= 30);
}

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
    return a != Action::None && a != Action::DeviceRow && a != Action::CouplingDc && a != Action::CouplingAc &&
           !isCheckAction(a) && !isOptionAction(a);
}

} // namespace

// Lays the cards out top to bottom; y runs in content coordinates.
class LeftPanel::Builder {
public:
    Builder(const LeftPanel& panel, Layout& out, int width)
        : panel_(panel), s_(panel.state_), out_(out), d_(width - ScrollRoom) {}

    int content() const { return d_; }

    // Returns the content height.
    int run(int menuChannel) {
        devices();
        channels(menuChannel);
        timebase();
        cursor();
        trigger();
        measure();
        limits();
        record();
        math();
        xy();
        return y_ - CardGap + 4;
    }

private:
    const LeftPanel& panel_;
    const LeftPanelState& s_;
    Layout& out_;
    const int d_;
    int y_ = 0;        // next row top
    int cardTop_ = 0;

    bool enabled(Action a) const { return panel_.isEnabled(a); }

    void text(QRect r, const QString& t, int style, QRgb colour, int flags = 0, bool blink = false) {
        out_.texts.push_back({r, t, style, colour, flags, blink});
    }
    void hit(QRect r, Action a, int value = -1, int index = -1) { out_.hits.push_back({r, a, value, index}); }

    void beginCard(const QString& title) {
        cardTop_ = y_;
        text(edges(Margin, y_ + Margin, d_ - Margin, y_ + Margin + TitleHeight), title, 1, theme::SecondaryText);
        y_ += Margin + TitleHeight;
    }
    void endCard() {
        y_ += Margin;
        out_.cards.push_back(edges(0, cardTop_, d_, y_));
        y_ += CardGap;
    }

    int optionWidth(int n) const {
        if (n <= 0)
            return OptionMin;
        const int w = (d_ - OptionGap * (n - 1) - 2 * Margin - OptionStart) / n;
        return std::clamp(w, OptionMin, OptionMax);
    }

    void rowLabel(const QString& label, int right = Margin + 44, int height = RowHeight, int style = 0) {
        text(edges(Margin, y_, right, y_ + height), label, style, theme::SecondaryText);
    }

    void addOption(QRect r, const QString& t, bool selected, Action a, int value, int wholeTail = 0) {
        out_.options.push_back({r, t, selected, a, wholeTail});
        hit(r, a, value);
    }

    // A label and one line of options; `actions` gives one action per option or one for all
    // (then the option's index is its value).
    void optionRow(const QString& label, const std::vector<QString>& options, int selected,
                   const std::vector<Action>& actions) {
        rowLabel(label);
        const int n = static_cast<int>(options.size());
        const int w = optionWidth(n);
        const int top = y_ + (RowHeight - ControlHeight) / 2;
        for (int i = 0; i < n; ++i) {
            const int x = Margin + OptionStart + i * (w + OptionGap);
            const bool single = actions.size() == 1;
            addOption(QRect(x, top, w, ControlHeight), options[size_t(i)], i == selected,
                      single ? actions[0] : actions[size_t(i)], single ? i : -1);
        }
        y_ += RowHeight;
    }

    // Options wrap after four on a line, or earlier when the next would run past the card.
    void wrappingRow(const QString& label, const std::vector<SourceChoice>& choices, int selected, Action a) {
        rowLabel(label);
        const int n = static_cast<int>(choices.size());
        const int w = optionWidth(std::min(n, 4));
        int x = Margin + OptionStart;
        int onLine = 0;
        for (int i = 0; i < n; ++i) {
            if (onLine == 4 || (onLine > 0 && x + w > d_ - Margin)) {
                y_ += RowHeight;
                x = Margin + OptionStart;
                onLine = 0;
            }
            // "device·channel": the channel name is what tells two choices of one device apart.
            const QString label = qs(choices[size_t(i)].label);
            const qsizetype dot = label.lastIndexOf(QChar(0x00B7));
            addOption(QRect(x, y_ + (RowHeight - ControlHeight) / 2, w, ControlHeight), label, i == selected,
                      a, i, dot < 0 ? 0 : int(label.size() - dot - 1));
            x += w + OptionGap;
            ++onLine;
        }
        y_ += RowHeight;
    }

    std::vector<QString> channelNames() const {
        std::vector<QString> names;
        for (const auto& c : s_.channels)
            names.push_back(qs(c.name));
        return names;
    }

    QRect stepButton(int fromRight, int height = RowHeight) const {
        const int right = d_ - Margin - fromRight;
        return edges(right - StepWidth, y_ + (height - ControlHeight) / 2, right, y_ + (height + ControlHeight) / 2);
    }

    // "＋" at the right edge, "−" left of it; returns the left edge of "−".
    int stepButtons(Action up, Action down, int value) {
        const QRect plus = stepButton(0);
        const QRect minus = stepButton(StepWidth + 6);
        hit(plus, up, value);
        hit(minus, down, value);
        return minus.left();
    }

    void checkRow(const QString& label, bool checked, Action a) {
        const int box = 14;
        const int pad = (RowHeight - box) / 2;
        const QRect r(Margin, y_ + pad, box, box);
        out_.checkBoxes.push_back({r, checked, a});
        hit(edges(Margin - (RowHeight - box) / 2, y_, Margin + RowHeight - (RowHeight - box) / 2, y_ + RowHeight), a);
        text(edges(Margin + OptionStart, y_, Margin + OptionStart + 44, y_ + RowHeight), label, 0, theme::SecondaryText);
    }

    void devices() {
        beginCard(QStringLiteral("设备管理"));
        const bool dim = !enabled(Action::DeviceRow);
        const int rowHeight = 44;
        for (size_t i = 0; i < s_.devices.size(); ++i) {
            const DeviceEntry& e = s_.devices[i];
            hit(edges(0, y_, d_, y_ + rowHeight), Action::DeviceRow, -1, static_cast<int>(i));
            out_.dots.push_back({QRect(Margin, y_ + (rowHeight - 8) / 2, 8, 8), e.online});
            const int flags = dim ? Dimmed : 0;
            text(edges(Margin + 20, y_ + 6, d_ - Margin, y_ + 28), e.name.empty() ? QStringLiteral("(未命名)") : qs(e.name),
                 2, e.online ? theme::PrimaryText : theme::SecondaryText, flags);
            const bool blue = e.connecting && !e.label.empty();
            text(edges(Margin + 20, y_ + 27, d_ - Margin, y_ + 42), qs(e.label), 1,
                 blue ? theme::SelectionBlue : theme::SecondaryText, flags, blue);
            y_ += rowHeight;
        }
        if (!s_.devices.empty())
            y_ += 8;
        hit(QRect(Margin, y_, 96, RowHeight), Action::RefreshDevices);
        hit(QRect(Margin + 96 + 8, y_, 96, RowHeight), Action::ToggleConnection);
        y_ += RowHeight;
        endCard();
    }

    void channels(int menuChannel) {
        beginCard(QStringLiteral("通道设置"));
        for (size_t i = 0; i < s_.channels.size(); ++i) {
            const int c = static_cast<int>(i);
            const ChannelRow& ch = s_.channels[i];
            if (i > 0)
                y_ += 8;
            out_.chips.push_back({QRect(Margin, y_ + (RowHeight - 20) / 2, 34, 20), qs(ch.name), ch.colour});
            hit(edges(d_ - Margin - 96, y_ + 2, d_ - Margin, y_ + 2 + ControlHeight), Action::CouplingMenu, c);
            y_ += RowHeight;
            rowLabel(QStringLiteral("量程"), Margin + 56);
            const int minusLeft = stepButtons(Action::RangeUp, Action::RangeDown, c);
            text(edges(Margin + 56, y_, minusLeft - 8, y_ + RowHeight), qs(formatVoltsPerDiv(ch.rangeIndex)), 3,
                 theme::PrimaryText);
            y_ += RowHeight;
            if (c == menuChannel) {
                const int top = y_ + 2;
                out_.menu = edges(Margin, top, d_ - Margin, top + 2 * MenuOptionHeight);
                const QRect dc = edges(Margin, top, d_ - Margin, top + MenuOptionHeight);
                const QRect ac = dc.translated(0, MenuOptionHeight);
                hit(dc, Action::CouplingDc, c);
                hit(ac, Action::CouplingAc, c);
                text(dc.adjusted(8, 0, -8, 0), QStringLiteral("DC 耦合"), 0,
                     ch.ac ? theme::PrimaryText : theme::SelectionBlue);
                text(ac.adjusted(8, 0, -8, 0), QStringLiteral("AC 耦合"), 0,
                     ch.ac ? theme::SelectionBlue : theme::PrimaryText);
                y_ += 2 * MenuOptionHeight + 4;
            }
        }
        endCard();
    }

    void timebase() {
        beginCard(QStringLiteral("时基设置"));
        rowLabel(QStringLiteral("时基"), Margin + 56);
        const int minusLeft = stepButtons(Action::TimebaseUp, Action::TimebaseDown, -1);
        text(edges(Margin + 56, y_, minusLeft - 8, y_ + RowHeight), qs(formatTimePerDiv(s_.divisionTimeUs)), 3,
             theme::PrimaryText);
        y_ += RowHeight;
        rowLabel(QStringLiteral("采样率"), Margin + 56, 24);
        text(edges(Margin + 56, y_, d_ - Margin, y_ + 24), qs(formatSampleRate(s_.sampleRate)), 3,
             theme::SecondaryText);
        y_ += 24;
        endCard();
    }

    void cursor() {
        beginCard(QStringLiteral("光标测量"));
        optionRow(QStringLiteral("源"), channelNames(), s_.cursorChannel, {Action::CursorChannelSelect});
        const int mode = s_.cursorMode == 0 ? 0 : s_.cursorMode == 1 ? 1 : 2;
        optionRow(QStringLiteral("模式"), {QStringLiteral("关闭"), QStringLiteral("时间"), QStringLiteral("电压")}, mode,
                  {Action::CursorOff, Action::CursorTime, Action::CursorVoltage});
        endCard();
    }

    void trigger() {
        beginCard(QStringLiteral("触发设置"));
        optionRow(QStringLiteral("源"), channelNames(), s_.triggerSource, {Action::TriggerSourceSelect});
        const auto pick = [](int v) { return v == 0 ? 0 : v == 1 ? 1 : 2; };
        optionRow(QStringLiteral("模式"), {QStringLiteral("自动"), QStringLiteral("正常"), QStringLiteral("单次")},
                  pick(s_.triggerMode), {Action::TriggerAuto, Action::TriggerNormal, Action::TriggerSingle});
        optionRow(QStringLiteral("边沿"), {QStringLiteral("上升"), QStringLiteral("下降"), QStringLiteral("双沿")},
                  pick(s_.triggerEdge), {Action::EdgeRising, Action::EdgeFalling, Action::EdgeBoth});
        rowLabel(QStringLiteral("触发电平"), Margin + 56);
        const int minusLeft = stepButtons(Action::TriggerLevelUp, Action::TriggerLevelDown, s_.triggerSource);
        text(edges(Margin + 56, y_, minusLeft - 8, y_ + RowHeight),
             qs(formatFixed(s_.triggerLevel / 1000.0, 1) + "V"), 3, theme::PrimaryText);
        y_ += RowHeight;
        endCard();
    }

    void measure() {
        beginCard(QStringLiteral("测量"));
        optionRow(QStringLiteral("源"), channelNames(), s_.measureChannel, {Action::MeasureChannelSelect});
        checkRow(QStringLiteral("PWM"), s_.measureFrequency, Action::MeasureFrequencyToggle);
        y_ += RowHeight;
        checkRow(QStringLiteral("峰峰值"), s_.measureVpp, Action::MeasureVppToggle);
        y_ += RowHeight;
        checkRow(QStringLiteral("平均值"), s_.measureAverage, Action::MeasureAverageToggle);
        y_ += RowHeight;
        endCard();
    }

    void limitRow(const QString& label, bool on, bool exceeded, int mv, Action toggle, Action up, Action down) {
        checkRow(label, on, toggle);
        const int minusLeft = stepButtons(up, down, -1);
        const int left = Margin + OptionStart + 44;
        text(edges(left, y_, minusLeft - 8, y_ + RowHeight), qs(limitText(mv)), 3,
             exceeded ? theme::AlertRed : theme::PrimaryText);
        y_ += RowHeight;
    }

    void limits() {
        beginCard(QStringLiteral("溢出检测"));
        optionRow(QStringLiteral("源"), channelNames(), s_.limitChannel, {Action::LimitChannelSelect});
        limitRow(QStringLiteral("上限"), s_.upperOn, s_.upperExceeded, s_.upperMv, Action::UpperLimitToggle,
                 Action::UpperLimitUp, Action::UpperLimitDown);
        limitRow(QStringLiteral("下限"), s_.lowerOn, s_.lowerExceeded, s_.lowerMv, Action::LowerLimitToggle,
                 Action::LowerLimitUp, Action::LowerLimitDown);
        endCard();
    }

    void record() {
        beginCard(QStringLiteral("记录波形"));
        optionRow(QStringLiteral("源"), channelNames(), s_.recordChannel, {Action::RecordChannelSelect});
        const QRect side = edges(d_ - Margin - 56, y_ + 2, d_ - Margin, y_ + 2 + ControlHeight);
        rowLabel(QStringLiteral("目录"), Margin + 28, RowHeight, 1);
        text(edges(Margin + 28, y_, side.left() - 8, y_ + RowHeight),
             s_.recordDir.empty() ? QStringLiteral("(默认)") : qs(s_.recordDir), 1, theme::PrimaryText, PathEllipsis);
        hit(side, Action::ChooseRecordDir);
        y_ += RowHeight;
        hit(edges(Margin, y_, d_ - Margin, y_ + RowHeight), Action::ToggleRecording);
        y_ += RowHeight;
        rowLabel(QStringLiteral("回放"), Margin + 28, RowHeight, 1);
        const bool named = !s_.playbackLabel.empty();
        text(edges(Margin + 28, y_, side.left() - 8, y_ + RowHeight),
             named ? qs(s_.playbackLabel) : QStringLiteral("(未加载)"), 1,
             named ? theme::PrimaryText : theme::SecondaryText, PathEllipsis);
        // While a recording is read, "关闭" cancels the load.
        hit(side.translated(0, 2 * RowHeight),
            s_.playbackLoaded || s_.playbackLoading ? Action::ClosePlayback : Action::LoadPlayback);
        y_ += RowHeight;
        if (s_.exportShown)
            addButton(Action::Export);
        endCard();
    }

    void addButton(Action a) {
        hit(edges(Margin, y_, d_ - Margin, y_ + RowHeight), a);
        y_ += RowHeight;
    }

    void synthRows(const std::vector<std::string>& texts, const std::vector<int>& indexes, Action remove) {
        for (size_t k = 0; k < texts.size(); ++k) {
            const QRect x = stepButton(0);
            text(edges(Margin, y_, x.left() - 8, y_ + RowHeight), qs(texts[k]), 0, theme::PrimaryText);
            hit(x, remove, k < indexes.size() ? indexes[k] : -1);
            y_ += RowHeight;
        }
    }

    void math() {
        beginCard(QStringLiteral("合成通道"));
        wrappingRow(QStringLiteral("源 A"), s_.sources, s_.mathA, Action::MathSourceASelect);
        optionRow(QStringLiteral("运算"), {QStringLiteral("U"), QStringLiteral("−"), QStringLiteral("+"), QStringLiteral("I")},
                  s_.mathOp, {Action::MathOpSelect});
        wrappingRow(QStringLiteral("源 B"), s_.sources, s_.mathB, Action::MathSourceBSelect);
        addButton(Action::AddMath);
        synthRows(s_.mathTexts, s_.mathIndexes, Action::RemoveMath);
        endCard();
    }

    void xy() {
        beginCard(QStringLiteral("XY 点阵"));
        wrappingRow(QStringLiteral("源 X"), s_.xySources, s_.xyX, Action::XySourceXSelect);
        wrappingRow(QStringLiteral("源 Y"), s_.xySources, s_.xyY, Action::XySourceYSelect);
        addButton(Action::AddXy);
        synthRows(s_.xyTexts, s_.xyIndexes, Action::RemoveXy);
        endCard();
    }
};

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
    state_ = std::move(state);
    if (menuChannel_ >= static_cast<int>(state_.channels.size()))
        menuChannel_ = -1;
    buildLayout();
    const bool connecting =
        std::any_of(state_.devices.begin(), state_.devices.end(), [](const DeviceEntry& e) { return e.connecting; });
    if (connecting) {
        if (!blinkTimer_.isActive())
            blinkTimer_.start();
    } else {
        blinkTimer_.stop();
        blinkVisible_ = true;
    }
    update();
}

bool LeftPanel::isEnabled(Action action) const {
    const LeftPanelState& s = state_;
    const int code = static_cast<int>(action);
    if (s.compositeActive) {
        if (code < 27)
            return false;
        switch (action) {
        case Action::RecordChannelSelect:
        case Action::ChooseRecordDir:
            return false;
        case Action::ToggleRecording:
            return s.recording;
        case Action::AddMath:
            return s.sources.size() > 1;
        case Action::AddXy:
            return s.xySources.size() > 1;
        case Action::Export:
            return s.playbackLoaded;
        default:
            return true;
        }
    }
    switch (action) {
    case Action::None:
        return false;
    case Action::RefreshDevices:
    case Action::DeviceRow:
    case Action::LoadPlayback:
        return true;
    case Action::ToggleConnection:
        // An offline tab's "连接设备" reconnects that tab.
        return s.connected || s.tabActive ||
               std::any_of(s.devices.begin(), s.devices.end(),
                           [](const DeviceEntry& e) { return e.online && !e.connected; });
    case Action::RecordChannelSelect:
        return s.connected && !s.recording;
    case Action::ChooseRecordDir:
        return !s.recording;
    case Action::ToggleRecording:
        return s.connected || s.recording;
    case Action::ClosePlayback:
        return s.playbackLoaded || s.playbackLoading;
    case Action::Export:
        return s.connected;
    case Action::AddMath:
        return s.sources.size() > 1;
    case Action::AddXy:
        return s.xySources.size() > 1;
    default:
        break;
    }
    if (code >= 4 && code <= 34)
        return s.connected;
    return code >= 40 && code <= 48; // the synthesized-channel controls work without a device
}

void LeftPanel::scrollByPixels(int dy) {
    scroll_ += dy;
    clampScroll();
    update();
}

void LeftPanel::clampScroll() {
    const int most = std::max(0, contentHeight_ - height());
    scroll_ = std::clamp(scroll_, 0, most);
}

void LeftPanel::buildLayout() {
    // A state pushed while a button is held keeps that button pressed: items are found again by
    // what they do, since their positions in the list may have moved.
    const auto identity = [this](int i) {
        return i >= 0 && i < static_cast<int>(layout_.hits.size()) ? std::optional<HitItem>(layout_.hits[size_t(i)])
                                                                    : std::nullopt;
    };
    const std::optional<HitItem> pressed = identity(pressed_);
    const std::optional<HitItem> hovered = identity(hovered_);
    layout_ = Layout{};
    contentHeight_ = 0;
    if (width() - ScrollRoom > MinContentWidth) {
        Builder b(*this, layout_, width());
        contentHeight_ = b.run(menuChannel_);
    }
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
    clampScroll();
}

int LeftPanel::hitAt(QPoint pos) const {
    const QPoint content(pos.x(), pos.y() + scroll_);
    for (size_t i = 0; i < layout_.hits.size(); ++i)
        if (layout_.hits[i].rect.contains(content))
            return static_cast<int>(i);
    return -1;
}

bool LeftPanel::scrollBarShown() const { return contentHeight_ > height(); }

int LeftPanel::thumbHeight() const {
    const int h = height();
    return std::max(24, contentHeight_ > 0 ? h * h / contentHeight_ : h);
}

QRect LeftPanel::thumbRect() const {
    const int h = height();
    const int th = thumbHeight();
    const int range = contentHeight_ - h;
    const int top = range > 0 ? scroll_ * (h - th) / range : 0;
    return edges(width() - 1 - 4, top, width() - 1, top + th);
}

void LeftPanel::makeFonts() {
    fonts_[0] = theme::uiFont(13);
    fonts_[1] = theme::uiFont(11);
    fonts_[2] = theme::uiFont(14);
    fonts_[3] = theme::monoFont(14);
    fontsMade_ = true;
}

const QFont& LeftPanel::fontOf(int style) const { return fonts_[std::clamp(style, 0, 3)]; }

QString LeftPanel::buttonText(const HitItem& item) const {
    switch (item.action) {
    case Action::RefreshDevices:
        return QStringLiteral("刷新设备");
    case Action::ToggleConnection:
        return state_.connected ? QStringLiteral("断开设备") : QStringLiteral("连接设备");
    case Action::CouplingMenu: {
        const bool ac = item.value >= 0 && item.value < static_cast<int>(state_.channels.size()) &&
                        state_.channels[size_t(item.value)].ac;
        return ac ? QStringLiteral("AC 耦合") : QStringLiteral("DC 耦合");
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
        return QStringLiteral("选择…");
    case Action::ToggleRecording:
        return state_.recording ? QStringLiteral("停止记录") : QStringLiteral("开始记录");
    case Action::LoadPlayback:
        return QStringLiteral("加载…");
    case Action::Export:
        return QStringLiteral("导出");
    case Action::ClosePlayback:
        return QStringLiteral("关闭");
    case Action::AddMath:
    case Action::AddXy:
        return QStringLiteral("添加");
    case Action::RemoveMath:
    case Action::RemoveXy:
        return QStringLiteral("×");
    default:
        return {};
    }
}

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
    return fitOptionText(option, QFontMetrics(theme::uiFont(13)), option.rect.width() - 4);
}

QString LeftPanel::toolTipAt(QPoint widgetPos) const {
    const QPoint at = widgetPos + QPoint(0, scroll_);
    for (const OptionButton& o : layout_.options)
        if (o.rect.contains(at))
            return shownOptionText(o) == o.text ? QString() : o.text;
    return {};
}

bool LeftPanel::event(QEvent* e) {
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

void LeftPanel::paintContent(QPainter& p) {
    const int w = width();
    const int h = height();
    p.fillRect(rect(), QColor(theme::Background));
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setFont(fonts_[0]);

    const QRect visible(0, scroll_, w, h);
    p.save();
    p.translate(0, -scroll_);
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
        if (hovered_ >= 0) {
            const HitItem& item = layout_.hits[size_t(hovered_)];
            if (item.action == Action::CouplingDc || item.action == Action::CouplingAc)
                rounded(item.rect, 3, theme::Pressed, theme::Pressed);
        }
    }

    for (const TextItem& t : layout_.texts) {
        if (!t.rect.intersects(visible) || (t.blink && !blinkVisible_) || t.text.isEmpty())
            continue;
        const QFont& f = fontOf(t.style);
        p.setFont(f);
        p.setPen(QColor(t.colour));
        p.setOpacity((t.flags & Dimmed) ? 0.45 : 1.0);
        const QFontMetrics fm(f);
        const QString shown = (t.flags & PathEllipsis) ? elidePath(t.text, fm, t.rect.width())
                                                       : fm.elidedText(t.text, Qt::ElideRight, t.rect.width());
        p.drawText(t.rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }
    p.setOpacity(1.0);

    p.setFont(fonts_[1]);
    for (const Chip& c : layout_.chips) {
        if (!c.rect.intersects(visible))
            continue;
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
        p.drawText(o.rect, Qt::AlignCenter | Qt::TextSingleLine,
                   fitOptionText(o, QFontMetrics(fonts_[0]), o.rect.width() - 4));
    }
    p.setOpacity(1.0);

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

void LeftPanel::mouseMoveEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    if (thumbDrag_) {
        const int divisor = height() - thumbHeight();
        if (divisor > 0) {
            scroll_ = (pos.y() - grabOffset_) * (contentHeight_ - height()) / divisor;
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
    const HitItem item = layout_.hits[size_t(pressed)];
    if (!isEnabled(item.action))
        return;
    switch (item.action) {
    case Action::None:
    case Action::DeviceRow:
        return;
    case Action::CouplingMenu:
        menuChannel_ = menuChannel_ == item.value ? -1 : item.value;
        buildLayout();
        return;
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

void LeftPanel::leaveEvent(QEvent*) {
    if (hovered_ >= 0) {
        hovered_ = -1;
        update();
    }
}

} // namespace scope
