/*
 * Turns a LeftPanelState and a widget width into a LeftPanelLayout: rectangles for cards, texts,
 * chips, dots, check boxes, options and clickable hits, all in content coordinates, which
 * LeftPanel paints and hit-tests. An internal builder walks the cards in a fixed order. Each
 * beginCard/endCard pair encloses rows that advance a running y, and the final y becomes the
 * content height. Column widths start at designed values and widen to fit translated labels when a
 * GUI application exists. leftPanelEnabled decides whether each action responds; it is used here
 * to dim device rows and by the panel for painting and clicks.
 */
#include "views/LeftPanelLayout.h"

#include "model/Format.h"
#include "views/Theme.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <algorithm>
#include <initializer_list>
#include <string>

namespace scope {

namespace {

using Action = LeftPanelAction;

// Sizes in device-independent pixels (Qt logical pixels).
constexpr int Margin = 12; // inner margin of a card
constexpr int CardGap = 8;
constexpr int RowHeight = 28;
constexpr int TitleHeight = 20;
constexpr int ScrollRoom = 6; // right of the cards, for the scroll bar
constexpr int MinContentWidth = 80;
constexpr int OptionStart = 28; // options start this far right of the margin
constexpr int OptionGap = 8;
constexpr int OptionMin = 44;
constexpr int OptionMax = 64;
constexpr int ControlHeight = 24;
constexpr int StepWidth = 32; // "＋" and "−"
constexpr int MenuOptionHeight = 26;

QRect edges(int left, int top, int right, int bottom) {
    return QRect(left, top, right - left, bottom - top);
}

QString qs(const std::string& s) {
    return theme::toQString(s);
}

// Values at or beyond ±1000 mV are shown in volts: 1250 becomes 1.25, passed to formatFixed with
// two decimals, followed by " V". Smaller values stay as whole millivolts, so -500 gives "-500
// mV".
std::string limitText(int mv) {
    if (mv >= 1000 || mv <= -1000)
        return formatFixed(mv / 1000.0, 2) + " V";
    return std::to_string(mv) + " mV";
}

// A column that holds its texts: its designed width while they fit in it, else the widest text
// and a gap (English labels are longer than the Chinese ones the widths were drawn for).
int columnWidth(int designed, const QFontMetrics& metrics, std::initializer_list<QString> texts, int gap) {
    // For example, with a designed width of 56 and a gap of 8, labels up to 56 px wide keep 56,
    // while a widest label of 70 gives 78.
    int widest = 0;
    for (const QString& t : texts)
        widest = std::max(widest, metrics.horizontalAdvance(t));
    return widest <= designed ? designed : widest + gap;
}

// Lays the cards out top to bottom; y runs in content coordinates.
class Builder {
public:
    // d_ is the content width, the widget width minus the room for the scroll bar; for example,
    // 260 gives 254. The designed column positions are set first so that they still hold when the
    // early return below is taken.
    Builder(const LeftPanelState& state, LeftPanelLayout& out, int width)
        : s_(state), out_(out), d_(width - ScrollRoom) {
        valueLeft_ = Margin + 56;
        optionStart_ = OptionStart;
        checkLabel_ = 44;
        sideLeft_ = Margin + 28;
        // Fonts need a GUI application; without one (layout tests) the designed widths stay.
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            return;
        // The panel's fonts (LeftPanel::makeFonts): row labels in the normal one, the record
        // card's side labels in the small one.
        const QFontMetrics normal(theme::uiFont(13)), small(theme::uiFont(11));
        // Values in the rows labelled with these four texts start to the right of the widest of
        // them, measured from the card margin.
        valueLeft_ = Margin + columnWidth(56, normal,
                                          {QCoreApplication::translate("LeftPanelLayout", "量程"),
                                           QCoreApplication::translate("LeftPanelLayout", "时基"),
                                           QCoreApplication::translate("LeftPanelLayout", "采样率"),
                                           QCoreApplication::translate("LeftPanelLayout", "触发电平")},
                                          8);
        // optionStart_ is measured from the margin and widens to fit the longest option-row label.
        optionStart_ = columnWidth(OptionStart, normal,
                                   {QCoreApplication::translate("LeftPanelLayout", "源"),
                                    QCoreApplication::translate("LeftPanelLayout", "模式"),
                                    QCoreApplication::translate("LeftPanelLayout", "边沿"),
                                    QCoreApplication::translate("LeftPanelLayout", "运算"),
                                    QCoreApplication::translate("LeftPanelLayout", "源 A"),
                                    QCoreApplication::translate("LeftPanelLayout", "源 B"),
                                    QCoreApplication::translate("LeftPanelLayout", "源 X"),
                                    QCoreApplication::translate("LeftPanelLayout", "源 Y")},
                                   8);
        // The label column of the check boxes, which also sets where the limit values start in
        // limitRow.
        checkLabel_ = columnWidth(44, normal,
                                  {QCoreApplication::translate("LeftPanelLayout", "峰峰值"),
                                   QCoreApplication::translate("LeftPanelLayout", "平均值"),
                                   QCoreApplication::translate("LeftPanelLayout", "上限"),
                                   QCoreApplication::translate("LeftPanelLayout", "下限")},
                                  8);
        // The side labels of the record card use the small font and a 6 px gap, matching the style
        // 1 they are drawn with.
        sideLeft_ = Margin + columnWidth(28, small,
                                         {QCoreApplication::translate("LeftPanelLayout", "目录"),
                                          QCoreApplication::translate("LeftPanelLayout", "回放")},
                                         6);
    }

    int content() const { return d_; }

    // Returns the content height.
    int run(int menuChannel) {
        // The order of these calls sets the top-to-bottom order of the cards.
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
        // endCard always adds CardGap after the last card. Taking it back and adding 4 leaves a 4
        // px bottom margin; for example, y_ at 1000 after the last card gives 996.
        return y_ - CardGap + 4;
    }

private:
    const LeftPanelState& s_;
    LeftPanelLayout& out_;
    // The content width, fixed for one layout pass, and the right edge of every card.
    const int d_;
    int valueLeft_ = 0;   // values right of "量程", "时基", "采样率", "触发电平"
    int optionStart_ = 0; // options this far right of the margin
    int checkLabel_ = 0;  // width of a check box's label
    int sideLeft_ = 0;    // the record folder and playback texts
    // Each row writes at y_ and advances it by the row's height once the row is laid out.
    int y_ = 0;           // next row top
    // Set by beginCard and read by endCard, so cards must not be nested.
    int cardTop_ = 0;

    bool enabled(Action a) const { return leftPanelEnabled(s_, a); }

    void text(QRect r, const QString& t, int style, QRgb colour, int flags = 0, bool blink = false) {
        out_.texts.push_back({r, t, style, colour, flags, blink});
    }
    void hit(QRect r, Action a, int value = -1, int index = -1) { out_.hits.push_back({r, a, value, index}); }

    // The title sits inside the card margin in the small style. Rows start below it.
    void beginCard(const QString& title) {
        cardTop_ = y_;
        text(edges(Margin, y_ + Margin, d_ - Margin, y_ + Margin + TitleHeight), title, 1,
             theme::SecondaryText);
        y_ += Margin + TitleHeight;
    }
    // Closes the card rectangle from cardTop_ down to the bottom margin, then leaves the gap
    // before the next card.
    void endCard() {
        y_ += Margin;
        out_.cards.push_back(edges(0, cardTop_, d_, y_));
        y_ += CardGap;
    }

    // Shares the width right of the option column among n options with 8 px gaps between them,
    // clamped to 44–64 px. For example, with d_ 254 and optionStart_ 28, three options get (254 -
    // 16 - 24 - 28)/3 = 62. When n is 0 the minimum is returned, which avoids a division by zero.
    int optionWidth(int n) const {
        if (n <= 0)
            return OptionMin;
        const int w = (d_ - OptionGap * (n - 1) - 2 * Margin - optionStart_) / n;
        return std::clamp(w, OptionMin, OptionMax);
    }

    void rowLabel(const QString& label, int right = Margin + 44, int height = RowHeight, int style = 0) {
        text(edges(Margin, y_, right, y_ + height), label, style, theme::SecondaryText);
    }

    // Each option gets an OptionButton for drawing and a hit with the same rect for clicks. The
    // panel draws the first and hit-tests the second.
    void addOption(QRect r, const QString& t, bool selected, Action a, int value, int wholeTail = 0) {
        out_.options.push_back({r, t, selected, a, wholeTail});
        hit(r, a, value);
    }

    // A label and one line of options; `actions` gives one action per option or one for all
    // (then the option's index is its value).
    void optionRow(const QString& label, const std::vector<QString>& options, int selected,
                   const std::vector<Action>& actions) {
        // The label ends 4 px before the options, but is never narrower than the designed 44 px.
        rowLabel(label, std::max(Margin + 44, Margin + optionStart_ - 4));
        const int n = static_cast<int>(options.size());
        const int w = optionWidth(n);
        const int top = y_ + (RowHeight - ControlHeight) / 2;
        for (int i = 0; i < n; ++i) {
            const int x = Margin + optionStart_ + i * (w + OptionGap);
            // With a single action, each option's value is its index. With one action per option,
            // the value is -1.
            const bool single = actions.size() == 1;
            addOption(QRect(x, top, w, ControlHeight), options[size_t(i)], i == selected,
                      single ? actions[0] : actions[size_t(i)], single ? i : -1);
        }
        y_ += RowHeight;
    }

    // One button per setting, the one in force selected.
    template <typename Value, std::size_t N>
    void settingRow(const QString& label, const PanelOption<Value> (&options)[N], Value current) {
        // selected stays -1 when current matches no option, and then no option is drawn as
        // selected.
        std::vector<QString> labels;
        std::vector<Action> actions;
        int selected = -1;
        for (const auto& o : options) {
            if (o.value == current)
                selected = static_cast<int>(labels.size());
            labels.push_back(QCoreApplication::translate("LeftPanelLayout", o.label));
            actions.push_back(o.action);
        }
        optionRow(label, labels, selected, actions);
    }

    // Options wrap after four on a line, or earlier when the next would run past the card.
    void wrappingRow(const QString& label, const std::vector<SourceChoice>& choices, int selected, Action a) {
        rowLabel(label, std::max(Margin + 44, Margin + optionStart_ - 4));
        const int n = static_cast<int>(choices.size());
        // The width is computed for at most four options per line. With d_ 254 and optionStart_
        // 28, that is (254 - 24 - 24 - 28)/4 = 44, and the fourth option then ends at 240, within
        // the 242 limit.
        const int w = optionWidth(std::min(n, 4));
        int x = Margin + optionStart_;
        int onLine = 0;
        for (int i = 0; i < n; ++i) {
            // A new line starts after four options, or when the next option would cross the card's
            // inner right edge. The first option on a line is always placed, even if it is too
            // wide.
            if (onLine == 4 || (onLine > 0 && x + w > d_ - Margin)) {
                y_ += RowHeight;
                x = Margin + optionStart_;
                onLine = 0;
            }
            // "device·channel": the channel name is what tells two choices of one device apart.
            const QString label = qs(choices[size_t(i)].label);
            // wholeTail is the number of characters after the last middle dot (0x00B7); for
            // example, "USB·CH1" keeps 3. A label without a dot gets 0, which means plain right
            // elision.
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

    // The channels, then the references: the sources of the cursors and the measurements.
    std::vector<QString> sourceNames() const {
        std::vector<QString> names = channelNames();
        for (const auto& r : s_.referenceNames)
            names.push_back(qs(r));
        return names;
    }

    // Gives a 32 px wide, 24 px high button centred vertically in a row of `height`, with its
    // right edge fromRight px left of the card's inner right edge.
    QRect stepButton(int fromRight, int height = RowHeight) const {
        const int right = d_ - Margin - fromRight;
        return edges(right - StepWidth, y_ + (height - ControlHeight) / 2, right,
                     y_ + (height + ControlHeight) / 2);
    }

    // "＋" at the right edge, "−" left of it; returns the left edge of "−".
    int stepButtons(Action up, Action down, int value) {
        // The '−' button sits one button width plus 6 px further left, so the two buttons have a 6
        // px gap between them.
        const QRect plus = stepButton(0);
        const QRect minus = stepButton(StepWidth + 6);
        hit(plus, up, value);
        hit(minus, down, value);
        return minus.left();
    }

    // The hit is a RowHeight square around the 14 px box, reaching 7 px left of the margin (Margin
    // - 7 to Margin + 21), so the box is easier to click. The label starts at the designed
    // OptionStart, not at optionStart_. The caller advances y_.
    void checkRow(const QString& label, bool checked, Action a) {
        const int box = 14;
        const int pad = (RowHeight - box) / 2;
        const QRect r(Margin, y_ + pad, box, box);
        out_.checkBoxes.push_back({r, checked, a});
        hit(edges(Margin - (RowHeight - box) / 2, y_, Margin + RowHeight - (RowHeight - box) / 2,
                  y_ + RowHeight),
            a);
        text(edges(Margin + OptionStart, y_, Margin + OptionStart + checkLabel_, y_ + RowHeight), label, 0,
             theme::SecondaryText);
    }

    // Each device takes a 44 px row that is a single hit across the full card width, carrying the
    // device's index in the list. Its name and label texts are dimmed together when DeviceRow is
    // disabled.
    void devices() {
        beginCard(QCoreApplication::translate("LeftPanelLayout", "设备管理"));
        const bool dim = !enabled(Action::DeviceRow);
        const int rowHeight = 44;
        for (size_t i = 0; i < s_.devices.size(); ++i) {
            const DeviceEntry& e = s_.devices[i];
            hit(edges(0, y_, d_, y_ + rowHeight), Action::DeviceRow, -1, static_cast<int>(i));
            out_.dots.push_back({QRect(Margin, y_ + (rowHeight - 8) / 2, 8, 8), e.online});
            const int flags = dim ? LeftPanelLayout::Dimmed : 0;
            text(edges(Margin + 20, y_ + 6, d_ - Margin, y_ + 28),
                 e.name.empty() ? QCoreApplication::translate("LeftPanelLayout", "(未命名)") : qs(e.name), 2,
                 e.online ? theme::PrimaryText : theme::SecondaryText, flags);
            // Only a connecting device with a label gets the blue, blinking text, which
            // LeftPanel's timer drives.
            const bool blue = e.connecting && !e.label.empty();
            text(edges(Margin + 20, y_ + 27, d_ - Margin, y_ + 42), qs(e.label), 1,
                 blue ? theme::SelectionBlue : theme::SecondaryText, flags, blue);
            y_ += rowHeight;
        }
        // The 8 px gap before the buttons is added only when there is at least one device row.
        if (!s_.devices.empty())
            y_ += 8;
        // Two 96 px buttons sit side by side, 8 px apart, whatever the card width.
        hit(QRect(Margin, y_, 96, RowHeight), Action::RefreshDevices);
        hit(QRect(Margin + 96 + 8, y_, 96, RowHeight), Action::ToggleConnection);
        y_ += RowHeight;
        endCard();
    }

    void channels(int menuChannel) {
        beginCard(QCoreApplication::translate("LeftPanelLayout", "通道设置"));
        for (size_t i = 0; i < s_.channels.size(); ++i) {
            const int c = static_cast<int>(i);
            const ChannelRow& ch = s_.channels[i];
            if (i > 0)
                y_ += 8;
            out_.chips.push_back({QRect(Margin, y_ + (RowHeight - 20) / 2, 34, 20), qs(ch.name), ch.colour});
            // The coupling button at the right of the chip's row carries the channel index as its
            // value. buttonText and the menu toggle both use that value.
            hit(edges(d_ - Margin - 96, y_ + 2, d_ - Margin, y_ + 2 + ControlHeight), Action::CouplingMenu,
                c);
            y_ += RowHeight;
            rowLabel(QCoreApplication::translate("LeftPanelLayout", "量程"), valueLeft_);
            const int minusLeft = stepButtons(Action::RangeUp, Action::RangeDown, c);
            text(edges(valueLeft_, y_, minusLeft - 8, y_ + RowHeight), qs(formatVoltsPerDiv(ch.rangeIndex)),
                 3, theme::PrimaryText);
            y_ += RowHeight;
            // The coupling menu is laid out only under the range row of the chosen channel. Since
            // out_.menu is a single rectangle, at most one menu appears.
            if (c == menuChannel) {
                const int top = y_ + 2;
                out_.menu = edges(Margin, top, d_ - Margin, top + 2 * MenuOptionHeight);
                const QRect dc = edges(Margin, top, d_ - Margin, top + MenuOptionHeight);
                const QRect ac = dc.translated(0, MenuOptionHeight);
                hit(dc, Action::CouplingDc, c);
                hit(ac, Action::CouplingAc, c);
                // The coupling in force is drawn in SelectionBlue and the other in the primary
                // colour.
                text(dc.adjusted(8, 0, -8, 0), QCoreApplication::translate("LeftPanelLayout", "DC 耦合"), 0,
                     ch.ac ? theme::PrimaryText : theme::SelectionBlue);
                text(ac.adjusted(8, 0, -8, 0), QCoreApplication::translate("LeftPanelLayout", "AC 耦合"), 0,
                     ch.ac ? theme::SelectionBlue : theme::PrimaryText);
                y_ += 2 * MenuOptionHeight + 4;
            }
        }
        endCard();
    }

    void timebase() {
        beginCard(QCoreApplication::translate("LeftPanelLayout", "时基设置"));
        rowLabel(QCoreApplication::translate("LeftPanelLayout", "时基"), valueLeft_);
        // The timebase is not tied to a channel, so its step buttons carry -1.
        const int minusLeft = stepButtons(Action::TimebaseUp, Action::TimebaseDown, -1);
        text(edges(valueLeft_, y_, minusLeft - 8, y_ + RowHeight), qs(formatTimePerDiv(s_.divisionTimeUs)), 3,
             theme::PrimaryText);
        y_ += RowHeight;
        // The sample-rate row is only 24 px high because it holds no controls.
        rowLabel(QCoreApplication::translate("LeftPanelLayout", "采样率"), valueLeft_, 24);
        text(edges(valueLeft_, y_, d_ - Margin, y_ + 24), qs(formatSampleRate(s_.sampleRate)), 3,
             theme::SecondaryText);
        y_ += 24;
        endCard();
    }

    void cursor() {
        beginCard(QCoreApplication::translate("LeftPanelLayout", "光标测量"));
        // The sources include the references after the channels, so s_.cursorChannel indexes that
        // combined list.
        optionRow(QCoreApplication::translate("LeftPanelLayout", "源"), sourceNames(), s_.cursorChannel,
                  {Action::CursorChannelSelect});
        settingRow(QCoreApplication::translate("LeftPanelLayout", "模式"), CursorModeOptions, s_.cursorMode);
        endCard();
    }

    void trigger() {
        beginCard(QCoreApplication::translate("LeftPanelLayout", "触发设置"));
        optionRow(QCoreApplication::translate("LeftPanelLayout", "源"), channelNames(), s_.triggerSource,
                  {Action::TriggerSourceSelect});
        settingRow(QCoreApplication::translate("LeftPanelLayout", "模式"), TriggerModeOptions,
                   s_.triggerMode);
        settingRow(QCoreApplication::translate("LeftPanelLayout", "边沿"), TriggerEdgeOptions,
                   s_.triggerEdge);
        rowLabel(QCoreApplication::translate("LeftPanelLayout", "触发电平"), valueLeft_);
        // The trigger-level steps carry the trigger source as their value. The level, held in
        // millivolts, is shown in volts with one decimal.
        const int minusLeft = stepButtons(Action::TriggerLevelUp, Action::TriggerLevelDown, s_.triggerSource);
        text(edges(valueLeft_, y_, minusLeft - 8, y_ + RowHeight),
             qs(formatFixed(s_.triggerLevel / 1000.0, 1) + "V"), 3, theme::PrimaryText);
        y_ += RowHeight;
        endCard();
    }

    void measure() {
        beginCard(QCoreApplication::translate("LeftPanelLayout", "测量"));
        optionRow(QCoreApplication::translate("LeftPanelLayout", "源"), sourceNames(), s_.measureChannel,
                  {Action::MeasureChannelSelect});
        // checkRow does not advance y_, so each of these rows adds RowHeight itself.
        checkRow(QStringLiteral("PWM"), s_.measureFrequency, Action::MeasureFrequencyToggle);
        y_ += RowHeight;
        checkRow(QCoreApplication::translate("LeftPanelLayout", "峰峰值"), s_.measureVpp,
                 Action::MeasureVppToggle);
        y_ += RowHeight;
        checkRow(QCoreApplication::translate("LeftPanelLayout", "平均值"), s_.measureAverage,
                 Action::MeasureAverageToggle);
        y_ += RowHeight;
        endCard();
    }

    // The value starts after the check label column, which lines it up with the labels of the
    // check rows above. It turns red while that limit is exceeded.
    void limitRow(const QString& label, bool on, bool exceeded, int mv, Action toggle, Action up,
                  Action down) {
        checkRow(label, on, toggle);
        const int minusLeft = stepButtons(up, down, -1);
        const int left = Margin + OptionStart + checkLabel_;
        text(edges(left, y_, minusLeft - 8, y_ + RowHeight), qs(limitText(mv)), 3,
             exceeded ? theme::AlertRed : theme::PrimaryText);
        y_ += RowHeight;
    }

    void limits() {
        beginCard(QCoreApplication::translate("LeftPanelLayout", "溢出检测"));
        optionRow(QCoreApplication::translate("LeftPanelLayout", "源"), channelNames(), s_.limitChannel,
                  {Action::LimitChannelSelect});
        limitRow(QCoreApplication::translate("LeftPanelLayout", "上限"), s_.upperOn, s_.upperExceeded,
                 s_.upperMv, Action::UpperLimitToggle, Action::UpperLimitUp, Action::UpperLimitDown);
        limitRow(QCoreApplication::translate("LeftPanelLayout", "下限"), s_.lowerOn, s_.lowerExceeded,
                 s_.lowerMv, Action::LowerLimitToggle, Action::LowerLimitUp, Action::LowerLimitDown);
        endCard();
    }

    void record() {
        beginCard(QCoreApplication::translate("LeftPanelLayout", "记录波形"));
        optionRow(QCoreApplication::translate("LeftPanelLayout", "源"), channelNames(), s_.recordChannel,
                  {Action::RecordChannelSelect});
        // The side buttons are 56 px wide at the card's right edge. The same rect, moved down two
        // rows, serves as the load or close button of the playback row.
        const QRect side = edges(d_ - Margin - 56, y_ + 2, d_ - Margin, y_ + 2 + ControlHeight);
        rowLabel(QCoreApplication::translate("LeftPanelLayout", "目录"), sideLeft_, RowHeight, 1);
        text(edges(sideLeft_, y_, side.left() - 8, y_ + RowHeight),
             s_.recordDir.empty() ? QCoreApplication::translate("LeftPanelLayout", "(默认)")
                                  : qs(s_.recordDir),
             1, theme::PrimaryText, LeftPanelLayout::PathEllipsis);
        hit(side, Action::ChooseRecordDir);
        y_ += RowHeight;
        hit(edges(Margin, y_, d_ - Margin, y_ + RowHeight), Action::ToggleRecording);
        y_ += RowHeight;
        rowLabel(QCoreApplication::translate("LeftPanelLayout", "回放"), sideLeft_, RowHeight, 1);
        const bool named = !s_.playbackLabel.empty();
        text(edges(sideLeft_, y_, side.left() - 8, y_ + RowHeight),
             named ? qs(s_.playbackLabel) : QCoreApplication::translate("LeftPanelLayout", "(未加载)"), 1,
             named ? theme::PrimaryText : theme::SecondaryText, LeftPanelLayout::PathEllipsis);
        // While a recording is read, "关闭" cancels the load.
        hit(side.translated(0, 2 * RowHeight),
            s_.playbackLoaded || s_.playbackLoading ? Action::ClosePlayback : Action::LoadPlayback);
        y_ += RowHeight;
        // Two export buttons appear only when export is shown, a composite view is active and a
        // playback is loaded. Otherwise a single full-width Export button appears, if export is
        // shown at all.
        if (s_.exportShown && s_.compositeActive && s_.playbackLoaded) {
            // The whole recording on the left, its shown window alone on the right.
            const int middle = (Margin + d_ - Margin) / 2;
            hit(edges(Margin, y_, middle - 4, y_ + RowHeight), Action::Export);
            hit(edges(middle + 4, y_, d_ - Margin, y_ + RowHeight), Action::ExportWindow);
            y_ += RowHeight;
        } else if (s_.exportShown) {
            addButton(Action::Export);
        }
        endCard();
    }

    void addButton(Action a) {
        hit(edges(Margin, y_, d_ - Margin, y_ + RowHeight), a);
        y_ += RowHeight;
    }

    // Adds one row per text, each with a remove button at the right. The remove value is taken
    // from indexes by position, or is -1 when indexes is shorter than texts.
    void synthRows(const std::vector<std::string>& texts, const std::vector<int>& indexes, Action remove) {
        for (size_t k = 0; k < texts.size(); ++k) {
            const QRect x = stepButton(0);
            text(edges(Margin, y_, x.left() - 8, y_ + RowHeight), qs(texts[k]), 0, theme::PrimaryText);
            hit(x, remove, k < indexes.size() ? indexes[k] : -1);
            y_ += RowHeight;
        }
    }

    void math() {
        beginCard(QCoreApplication::translate("LeftPanelLayout", "合成通道"));
        wrappingRow(QCoreApplication::translate("LeftPanelLayout", "源 A"), s_.sources, s_.mathA,
                    Action::MathSourceASelect);
        std::vector<QString> ops;
        for (MathOp op : MathOps)
            ops.push_back(qs(mathOpLabel(op)));
        // mathOpIndex turns the state's operation into the selected position among MathOps, which
        // are listed in that order.
        optionRow(QCoreApplication::translate("LeftPanelLayout", "运算"), ops, mathOpIndex(s_.mathOp),
                  {Action::MathOpSelect});
        wrappingRow(QCoreApplication::translate("LeftPanelLayout", "源 B"), s_.sources, s_.mathB,
                    Action::MathSourceBSelect);
        addButton(Action::AddMath);
        synthRows(s_.mathTexts, s_.mathIndexes, Action::RemoveMath);
        endCard();
    }

    void xy() {
        beginCard(QCoreApplication::translate("LeftPanelLayout", "XY 点阵"));
        wrappingRow(QCoreApplication::translate("LeftPanelLayout", "源 X"), s_.xySources, s_.xyX,
                    Action::XySourceXSelect);
        wrappingRow(QCoreApplication::translate("LeftPanelLayout", "源 Y"), s_.xySources, s_.xyY,
                    Action::XySourceYSelect);
        addButton(Action::AddXy);
        synthRows(s_.xyTexts, s_.xyIndexes, Action::RemoveXy);
        endCard();
    }
};

} // namespace

// Decides by numeric action code as well as by named cases, so it depends on the order of the
// enum. In composite mode every code below 27 is off. Recording can then only be stopped, and
// export needs a loaded playback. Outside composite mode the named cases come first. After them,
// codes 4 to 34 need a connected device, codes 40 to 48 are always on, and everything else is off.
bool leftPanelEnabled(const LeftPanelState& s, Action action) {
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
        case Action::ExportWindow:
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

// A width of 86 px or less leaves no more than 80 px of content, and gives an empty layout with
// contentHeight 0, so the panel shows no scroll bar and has no hits.
LeftPanelLayout layOutLeftPanel(const LeftPanelState& state, int width, int menuChannel) {
    LeftPanelLayout layout;
    if (width - ScrollRoom > MinContentWidth)
        layout.contentHeight = Builder(state, layout, width).run(menuChannel);
    return layout;
}

} // namespace scope
