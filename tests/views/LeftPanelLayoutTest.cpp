// The control panel's layout and enabled rules without a widget: card rectangles and rows where
// the builder puts them for a state and a width.
#include "views/LeftPanelLayout.h"

#include "LeftPanelTestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <set>
#include <vector>

namespace scope {
namespace {

using Action = LeftPanelAction;
using namespace test;

// The layout of a state for a panel `width` wide with no menu open.
struct Laid {
    LeftPanelLayout layout;
    // A third argument of -1 means no channel menu is open; later tests pass a channel index
    // instead to open that channel's menu.
    explicit Laid(const LeftPanelState& s, int width = 300) : layout(layOutLeftPanel(s, width, -1)) {}

    // Returns the occurrence-th hit whose action is a and, unless value is -1, whose value
    // matches; occurrence is a local copy, decremented only on matching hits thanks to the
    // short-circuit &&, so 0 gives the first match and 1 the second.
    std::optional<LeftPanelLayout::HitItem> item(Action a, int value = -1, int occurrence = 0) const {
        for (const auto& h : layout.hits)
            if (h.action == a && (value == -1 || h.value == value) && occurrence-- == 0)
                return h;
        return std::nullopt;
    }
};

// Takes exclusive right and bottom edges, so the width is r - l and the height is b - t; edges(12,
// 10, 56, 38) is 44 by 28, and its right() reads 55.
QRect edges(int l, int t, int r, int b) {
    return QRect(l, t, r - l, b - t);
}

// The buttons of a setting row: the one selected for each value in force is the one whose action
// picks that value, and only the row's own actions pick a value of its kind.
template <typename Value, std::size_t N>
void checkSettingRow(const PanelOption<Value> (&options)[N], Value LeftPanelState::*field) {
    // For each option's value, sets the field through the member pointer and lays the panel out.
    // Among the buttons belonging to this row, exactly one must be selected, and it must pick that
    // value; every such button's text must be the label of the table entry with the same action.
    for (const auto& wanted : options) {
        LeftPanelState s = connectedState();
        s.*field = wanted.value;
        const Laid f(s);
        int selected = 0;
        for (const auto& o : f.layout.options) {
            // optionValue is empty for actions outside this table, so buttons of other rows are
            // skipped.
            const auto picked = optionValue(options, o.action);
            if (!picked)
                continue;
            EXPECT_EQ(o.text, QString::fromUtf8(
                                  std::find_if(std::begin(options), std::end(options), [&](const auto& x) {
                                      return x.action == o.action;
                                  })->label));
            if (o.selected) {
                ++selected;
                EXPECT_EQ(*picked, wanted.value) << wanted.label;
            }
        }
        EXPECT_EQ(selected, 1) << wanted.label;
    }
    // None and actions of other rows must map to no value of this row's kind.
    for (Action other : {Action::None, Action::RangeUp, Action::TriggerSourceSelect, Action::MathOpSelect,
                         Action::CursorChannelSelect})
        EXPECT_FALSE(optionValue(options, other).has_value()) << int(other);
}

TEST(LeftPanelLayout, SettingRowsSelectTheValueInForce) {
    checkSettingRow(TriggerModeOptions, &LeftPanelState::triggerMode);
    checkSettingRow(TriggerEdgeOptions, &LeftPanelState::triggerEdge);
    checkSettingRow(CursorModeOptions, &LeftPanelState::cursorMode);
}

// Row buttons are matched to MathOpSelect hits by equal rectangles. For every operation the texts
// must come in the same order, U, the minus sign U+2212, + and I, and the selected button's hit
// value must equal mathOpIndex(op).
TEST(LeftPanelLayout, MathOperationRowShowsTheLabelsInOptionOrder) {
    for (MathOp op : MathOps) {
        LeftPanelState s = connectedState();
        s.mathOp = op;
        const Laid f(s);
        std::vector<QString> texts;
        int selected = -1;
        for (const auto& h : f.layout.hits)
            if (h.action == Action::MathOpSelect)
                for (const auto& o : f.layout.options)
                    if (o.rect == h.rect) {
                        texts.push_back(o.text);
                        if (o.selected)
                            selected = h.value;
                    }
        EXPECT_EQ(texts, (std::vector<QString>{QStringLiteral("U"), QStringLiteral("\u2212"),
                                               QStringLiteral("+"), QStringLiteral("I")}));
        EXPECT_EQ(selected, mathOpIndex(op));
    }
}

TEST(LeftPanelLayout, OptionRowsShareTheWidthWithinTheirBounds) {
    struct Case {
        int width;
        Action firstOption;
        int count, optionWidth;
    };
    // Each option (D - 8 (n - 1) - 2 * 12 - 28) / n wide, kept within 44 ... 64; D = width - 6.
    const Case cases[] = {
        {300, Action::CursorOff, 3, 64},           // 226 / 3 = 75
        {300, Action::CursorChannelSelect, 2, 64}, // 234 / 2 = 117
        {300, Action::MathOpSelect, 4, 54},        // 218 / 4
        {240, Action::TriggerAuto, 3, 55},         // 166 / 3
        {200, Action::EdgeRising, 3, 44},          // 126 / 3 = 42
        {200, Action::MathOpSelect, 4, 44},        // 118 / 4 = 29
    };
    for (const auto& c : cases) {
        // Worked case: width 240 gives D = 234 and (234 - 16 - 24 - 28) / 3 = 55 after integer
        // division; at width 300 the cursor row's 75 is cut to 64, and at 200 the math row's 29 is
        // raised to 44.
        Laid f(connectedState(), c.width);
        const auto& options = f.layout.options;
        const auto first =
            std::find_if(options.begin(), options.end(),
                         [&](const LeftPanelLayout::OptionButton& o) { return o.action == c.firstOption; });
        ASSERT_NE(first, options.end()) << c.width;
        const int top = first->rect.top();
        // The row is every option sharing the first option's top; its size must match the expected
        // count.
        std::vector<QRect> row;
        for (const auto& o : options)
            if (o.rect.top() == top)
                row.push_back(o.rect);
        ASSERT_EQ(static_cast<int>(row.size()), c.count) << c.width;
        // Option i starts at 40 + i * (width + 8) and is 24 high; at width 240 the third option
        // starts at 40 + 2 * 63 = 166.
        for (int i = 0; i < c.count; ++i)
            EXPECT_EQ(row[size_t(i)], QRect(12 + 28 + i * (c.optionWidth + 8), top, c.optionWidth, 24))
                << c.width << " option " << i;
        // Centred in its 28-high row, whose label starts at the margin.
        const auto label =
            std::find_if(f.layout.texts.begin(), f.layout.texts.end(),
                         [&](const LeftPanelLayout::TextItem& t) { return t.rect.top() == top - 2; });
        ASSERT_NE(label, f.layout.texts.end()) << c.width;
        // The label spans top - 2 to top + 26, 28 high, so the 24-high buttons sit 2 px below its
        // top and are centred in the row.
        EXPECT_EQ(label->rect, edges(12, top - 2, 12 + 44, top + 26));
        EXPECT_EQ(label->colour, qRgb(138, 147, 156));
    }
}

TEST(LeftPanelLayout, CheckBoxesAndRecordRowButtons) {
    LeftPanelState s = connectedState();
    // A loaded playback makes the record rows show Close instead of Load, which the checks below
    // rely on.
    s.playbackLoaded = true;
    s.playbackLabel = "wave.csv";
    Laid f(s);
    // A 14-pixel box at the margin, centred in its row; the click area is the row-high square
    // around it.
    for (Action a :
         {Action::MeasureFrequencyToggle, Action::MeasureAverageToggle, Action::LowerLimitToggle}) {
        const auto hit = f.item(a);
        ASSERT_TRUE(hit);
        const int top = hit->rect.top();
        // The click square runs from 5 to 33 horizontally and is 28 high; the 14-pixel box at 12
        // ... 26, top + 7, leaves 7 px on every side.
        EXPECT_EQ(hit->rect, edges(12 - 7, top, 12 + 28 - 7, top + 28)) << static_cast<int>(a);
        const auto box = std::find_if(f.layout.checkBoxes.begin(), f.layout.checkBoxes.end(),
                                      [&](const LeftPanelLayout::CheckBox& c) { return c.action == a; });
        ASSERT_NE(box, f.layout.checkBoxes.end());
        EXPECT_EQ(box->rect, QRect(12, top + 7, 14, 14)) << static_cast<int>(a);
    }
    // "选择…" at the right of the folder row; "关闭" in its place one row below the full-width
    // recording button.
    const auto choose = f.item(Action::ChooseRecordDir);
    const auto record = f.item(Action::ToggleRecording);
    const auto close = f.item(Action::ClosePlayback);
    ASSERT_TRUE(choose && record && close);
    EXPECT_FALSE(f.item(Action::LoadPlayback));
    const int folderTop = choose->rect.top() - 2;
    // Choose ends at 282 (card width 294 minus the 12 margin) and is 56 wide, starting at 226; it
    // is 24 high, 2 px inside its 28-high row.
    EXPECT_EQ(choose->rect, edges(294 - 12 - 56, folderTop + 2, 282, folderTop + 26));
    EXPECT_EQ(record->rect, edges(12, folderTop + 28, 282, folderTop + 56));
    // The recording button fills the row from folderTop + 28 to + 56, and Close sits one row
    // further down, exactly 56 below Choose.
    EXPECT_EQ(close->rect, choose->rect.translated(0, 56));
}

TEST(LeftPanelLayout, WithoutDevicesTheCardHoldsOnlyTitleAndButtons) {
    Laid f(LeftPanelState{});
    // With no devices the card is margin, title, one 28-high button row and margin: 12 + 20 + 28 +
    // 12 = 72; the refresh button therefore starts at 12 + 20 = 32.
    EXPECT_EQ(f.layout.cards[0], edges(0, 0, 294, 12 + 20 + 28 + 12));
    EXPECT_EQ(f.item(Action::RefreshDevices)->rect.top(), 32);
    EXPECT_FALSE(f.item(Action::DeviceRow));
}

TEST(LeftPanelLayout, ValueTexts) {
    struct Case {
        int triggerMv, upperMv, lowerMv;
        const char* trigger;
        const char* upper;
        const char* lower;
    };
    // Trigger levels print in volts with one decimal; limits print as whole mV below 1000 in
    // magnitude and as volts with two decimals from 1000 up (12345 becomes 12.35 V), and 0 prints
    // as "0 mV".
    const Case cases[] = {
        {-1500, 999, 1000, "-1.5V", "999 mV", "1.00 V"},
        {0, -999, -1000, "0.0V", "-999 mV", "-1.00 V"},
        {4000, 12345, 0, "4.0V", "12.35 V", "0 mV"},
    };
    for (const auto& c : cases) {
        LeftPanelState s = connectedState();
        s.triggerLevel = c.triggerMv;
        s.upperMv = c.upperMv;
        s.lowerMv = c.lowerMv;
        s.upperExceeded = true;
        Laid f(s);
        std::vector<const LeftPanelLayout::TextItem*> numbers;
        // Style 3 picks out the number texts; in layout order, indices 4, 5 and 6 are the trigger
        // level, the upper limit and the lower limit.
        for (const auto& t : f.layout.texts)
            if (t.style == 3)
                numbers.push_back(&t);
        // range ×2, timebase, sample rate, trigger level, upper, lower
        ASSERT_EQ(numbers.size(), 7u);
        EXPECT_EQ(numbers[4]->text.toStdString(), c.trigger);
        EXPECT_EQ(numbers[5]->text.toStdString(), c.upper);
        EXPECT_EQ(numbers[6]->text.toStdString(), c.lower);
        // Only the upper limit is flagged exceeded, so it alone takes the red colour and the lower
        // limit keeps the plain one.
        EXPECT_EQ(numbers[5]->colour, qRgb(229, 72, 77)); // exceeded
        EXPECT_EQ(numbers[6]->colour, qRgb(200, 205, 210));
    }
}

TEST(LeftPanelLayout, EmptyNamesAndFoldersShowTheirPlaceholders) {
    LeftPanelState s;
    // A default state with one device whose second field is empty must show all three
    // placeholders: the nameless device, the default folder and the unloaded playback.
    s.devices = {device("x", "", false)};
    Laid f(s);
    std::set<QString> texts;
    for (const auto& t : f.layout.texts)
        texts.insert(t.text);
    EXPECT_TRUE(texts.count(QStringLiteral("(未命名)")));
    EXPECT_TRUE(texts.count(QStringLiteral("(默认)")));
    EXPECT_TRUE(texts.count(QStringLiteral("(未加载)")));
}

// The enabled rules, for the device view (connected or not, recording or not) and the composite view.
TEST(LeftPanelEnabled, RulesPerView) {
    struct Case {
        const char* name;
        bool composite, connected, recording, playback, offlineDevices;
        std::set<int> enabled;
    };
    // The expected sets are derived from one another: connected enables 1 ... 48, recording
    // removes 35 and 36, composite keeps 27 ... 48 without 35, 36 and 37, composite recording
    // keeps 37 back, and offline devices remove 2 from the idle set.
    std::set<int> connectedAll;
    for (int c = 1; c <= 48; ++c)
        connectedAll.insert(c);
    std::set<int> connectedRecording = connectedAll;
    connectedRecording.erase(35);
    connectedRecording.erase(36);
    std::set<int> composite;
    for (int c = 27; c <= 48; ++c)
        composite.insert(c);
    composite.erase(35);
    composite.erase(36);
    std::set<int> compositeRecording = composite;
    composite.erase(37);
    // Not connected: devices, playback loading and the synthesized channels.
    std::set<int> idle = {1, 2, 3, 38, 40, 41, 42, 43, 44, 45, 46, 47, 48, 36};
    std::set<int> idleOffline = idle;
    idleOffline.erase(2);

    const Case cases[] = {
        {"connected", false, true, false, true, false, connectedAll},
        {"connected recording", false, true, true, true, false, connectedRecording},
        {"not connected", false, false, false, false, false, idle},
        {"not connected, devices offline", false, false, false, false, true, idleOffline},
        {"composite", true, true, false, true, false, composite},
        {"composite recording", true, false, true, false, false, compositeRecording},
    };
    for (const auto& c : cases) {
        LeftPanelState s = connectedState();
        s.compositeActive = c.composite;
        s.connected = c.connected;
        s.recording = c.recording;
        s.playbackLoaded = c.playback;
        if (c.offlineDevices)
            for (auto& d : s.devices)
                d.online = false;
        // Every code from 0 to 48 is checked both ways: a code must be enabled exactly when its
        // case's set contains it, and code 0 is in no set.
        for (int code = 0; code <= 48; ++code)
            EXPECT_EQ(leftPanelEnabled(s, static_cast<Action>(code)), c.enabled.count(code) > 0)
                << c.name << ": action " << code;
    }
}

TEST(LeftPanelLayout, ContentEndsBelowTheLastCardAndTheMenuOpensBelowItsChannel) {
    const LeftPanelState s = connectedState();
    const LeftPanelLayout closed = layOutLeftPanel(s, 300, -1);
    ASSERT_EQ(closed.cards.size(), 10u);
    // Content ends 4 px below the last card's exclusive bottom, and each of the ten cards starts 8
    // px below the previous one.
    EXPECT_EQ(closed.contentHeight, closed.cards.back().bottom() + 1 + 4);
    EXPECT_TRUE(closed.menu.isEmpty());
    for (size_t i = 1; i < closed.cards.size(); ++i)
        EXPECT_EQ(closed.cards[i].top(), closed.cards[i - 1].bottom() + 1 + 8) << i;

    // Channel 0's menu: two 26-high options below its range row; everything below moves down.
    const LeftPanelLayout open = layOutLeftPanel(s, 300, 0);
    const auto find = [](const LeftPanelLayout& l, Action a, int value) {
        for (const auto& h : l.hits)
            if (h.action == a && h.value == value)
                return h.rect;
        return QRect();
    };
    const QRect range = find(open, Action::RangeDown, 0);
    // The menu starts 4 px below the range row's exclusive bottom and is 52 high, two 26-high
    // options; content, and channel 1's range row below it, move down by 2 * 26 + 4 = 56.
    EXPECT_EQ(open.menu, edges(12, range.bottom() + 1 + 2 + 2, 282, range.bottom() + 1 + 2 + 2 + 52));
    EXPECT_EQ(find(open, Action::CouplingDc, 0), edges(12, open.menu.top(), 282, open.menu.top() + 26));
    EXPECT_EQ(find(open, Action::CouplingAc, 0), find(open, Action::CouplingDc, 0).translated(0, 26));
    EXPECT_TRUE(find(closed, Action::CouplingDc, 0).isNull());
    EXPECT_EQ(open.contentHeight, closed.contentHeight + 2 * 26 + 4);
    EXPECT_EQ(find(open, Action::RangeUp, 1).top(), find(closed, Action::RangeUp, 1).top() + 2 * 26 + 4);
    // A channel that does not exist opens nothing.
    EXPECT_EQ(layOutLeftPanel(s, 300, 5).contentHeight, closed.contentHeight);
}

TEST(LeftPanelLayout, TooNarrowLaysOutNothing) {
    // Widths 0, 60 and 86 must give a completely empty layout with zero height, while 87 already
    // gives hits, so 87 is the narrowest width that is laid out.
    for (int width : {0, 60, 86}) {
        const LeftPanelLayout l = layOutLeftPanel(connectedState(), width, -1);
        EXPECT_TRUE(l.hits.empty() && l.cards.empty() && l.texts.empty()) << width;
        EXPECT_EQ(l.contentHeight, 0) << width;
    }
    EXPECT_FALSE(layOutLeftPanel(connectedState(), 87, -1).hits.empty());
}

} // namespace
} // namespace scope
