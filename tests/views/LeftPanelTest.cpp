// The control panel rendered offscreen: card rectangles and rows where the layout puts them,
// clicks reported with their action codes and values, the enabled rules, scrolling and blinking.
#include "views/LeftPanel.h"

#include "LeftPanelTestSupport.h"
#include "ViewTestSupport.h"

#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QTest>
#include <QToolTip>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <vector>

namespace scope {
namespace {

using Action = LeftPanel::Action;
using namespace test;

constexpr QRgb Background = qRgb(10, 13, 16);
constexpr QRgb CardFill = qRgb(20, 24, 29);
constexpr QRgb Blue = qRgb(33, 150, 243);

struct Recorded {
    Action action = Action::None;
    int value = 0;
};

struct PanelFixture {
    LeftPanel panel;
    std::vector<Recorded> actions;
    std::vector<DeviceKey> keys;

    explicit PanelFixture(int width = 300, int height = 2400) {
        panel.resize(width, height);
        panel.show();
        panel.setActionHandler([this](Action a, int v) { actions.push_back({a, v}); });
        panel.setDeviceHandler([this](const DeviceKey& k) { keys.push_back(k); });
    }

    QImage render() {
        QImage img(panel.size(), QImage::Format_RGB32);
        panel.render(&img);
        return img;
    }

    std::optional<LeftPanel::HitItem> item(Action a, int value = -1, int occurrence = 0) const {
        for (const auto& h : panel.layout().hits)
            if (h.action == a && (value == -1 || h.value == value) && occurrence-- == 0)
                return h;
        return std::nullopt;
    }
    // Centre of an item in widget coordinates.
    QPoint centre(const LeftPanel::HitItem& h) const {
        return h.rect.center() - QPoint(0, panel.scrollOffset());
    }

    void click(QPoint p) {
        QTest::mousePress(&panel, Qt::LeftButton, {}, p);
        QTest::mouseRelease(&panel, Qt::LeftButton, {}, p);
    }
    void clickItem(Action a, int value = -1, int occurrence = 0) {
        const auto h = item(a, value, occurrence);
        ASSERT_TRUE(h) << "no item for action " << static_cast<int>(a);
        click(centre(*h));
    }
};

QRect edges(int l, int t, int r, int b) {
    return QRect(l, t, r - l, b - t);
}

TEST(LeftPanelLayout, DeviceCardRowsAndButtonsSitWhereTheCardPutsThem) {
    PanelFixture f;
    f.panel.setState(connectedState());
    const auto& l = f.panel.layout();
    ASSERT_EQ(l.cards.size(), 10u);
    // 300 wide: content 294; title 12 + 20, two 44-high rows, an 8 gap, the buttons, margin 12.
    EXPECT_EQ(l.cards[0], edges(0, 0, 294, 12 + 20 + 88 + 8 + 28 + 12));
    EXPECT_EQ(l.cards[1].top(), l.cards[0].bottom() + 1 + 8);
    EXPECT_EQ(f.item(Action::DeviceRow, -1, 1)->rect, edges(0, 76, 294, 120));
    EXPECT_EQ(f.item(Action::RefreshDevices)->rect, edges(12, 128, 108, 156));
    EXPECT_EQ(f.item(Action::ToggleConnection)->rect, edges(116, 128, 212, 156));
    ASSERT_EQ(l.dots.size(), 2u);
    EXPECT_EQ(l.dots[1].rect, edges(12, 94, 20, 102));
    // Range buttons of channel 0 (second row of the channel card) and the coupling button.
    const int channelTop = l.cards[1].top() + 32;
    EXPECT_EQ(f.item(Action::CouplingMenu, 0)->rect,
              edges(294 - 12 - 96, channelTop + 2, 282, channelTop + 26));
    EXPECT_EQ(f.item(Action::RangeUp, 0)->rect, edges(250, channelTop + 30, 282, channelTop + 54));
    EXPECT_EQ(f.item(Action::RangeDown, 0)->rect, edges(212, channelTop + 30, 244, channelTop + 54));
    EXPECT_EQ(f.item(Action::RangeUp, 1)->rect.top(), channelTop + 56 + 8 + 30);
    // Content: last card's bottom + 4.
    EXPECT_EQ(f.panel.contentHeight(), l.cards.back().bottom() + 1 + 4);

    const QImage img = f.render();
    EXPECT_EQ(img.pixel(5, 100), CardFill);
    EXPECT_EQ(img.pixel(100, l.cards[0].bottom() + 4), Background);   // the gap between cards
    EXPECT_EQ(img.pixel(297, 100), Background);                       // room for the scroll bar
    EXPECT_TRUE(test::pixelNear(img, 14, 96, qRgb(76, 175, 80), 40)); // the online dot
}

TEST(LeftPanelLayout, TooNarrowShowsOnlyTheBackground) {
    for (int width : {60, 86}) {
        PanelFixture f(width, 400);
        f.panel.setState(connectedState());
        EXPECT_TRUE(f.panel.layout().hits.empty()) << width;
        EXPECT_EQ(f.panel.hitAt({10, 40}), -1);
        const QImage img = f.render();
        EXPECT_EQ(test::countNear(img, img.rect(), Background, 0), width * 400) << width;
    }
    PanelFixture wide(87, 400); // 81 pixels of content is enough
    wide.panel.setState(connectedState());
    EXPECT_FALSE(wide.panel.layout().hits.empty());
}

// Distinct option lines of a wrapping row, and the options on each.
std::vector<int> optionsPerLine(const LeftPanel& panel, Action a) {
    std::vector<int> tops, counts;
    for (const auto& o : panel.layout().options) {
        if (o.action != a)
            continue;
        if (tops.empty() || tops.back() != o.rect.top()) {
            tops.push_back(o.rect.top());
            counts.push_back(0);
        }
        ++counts.back();
    }
    return counts;
}

// The tooltip a hover over source A's option `index` brings up; empty for none.
QString hoverText(PanelFixture& f, int index) {
    QToolTip::hideText();
    const auto h = f.item(Action::MathSourceASelect, index);
    if (!h)
        return QStringLiteral("(no option)");
    QHelpEvent help(QEvent::ToolTip, f.centre(*h), f.panel.mapToGlobal(f.centre(*h)));
    QApplication::sendEvent(&f.panel, &help);
    const QString text = QToolTip::isVisible() ? QToolTip::text() : QString();
    QToolTip::hideText();
    return text;
}

// Two devices of one model, two channels each: every option must read differently within its
// width, and the cut ones show their whole name on hover.
TEST(LeftPanelLayout, CutSourceChoicesStayApartAndShowTheirNameOnHover) {
    const std::vector<std::string> labels = {"USB 示波器 A\u00B7CH1", "USB 示波器 A\u00B7CH2",
                                             "USB 示波器 B\u00B7CH1", "USB 示波器 B\u00B7CH2"};
    for (int width : {240, 300, 420}) {
        SCOPED_TRACE(width);
        PanelFixture f(width);
        LeftPanelState st = connectedState();
        st.sources.clear();
        for (std::size_t i = 0; i < labels.size(); ++i)
            st.sources.push_back({labels[i], i < 2 ? 1 : 2, int(i % 2)});
        st.mathA = st.mathB = 0;
        f.panel.setState(st);
        const QImage img = f.render();
        // Options 1 ... 3 of source A are drawn alike but for their text; channels of one
        // device must differ.
        std::vector<QImage> drawn;
        for (int i = 1; i < 4; ++i) {
            const auto h = f.item(Action::MathSourceASelect, i);
            ASSERT_TRUE(h);
            drawn.push_back(img.copy(h->rect.translated(0, -f.panel.scrollOffset())));
        }
        EXPECT_NE(drawn[1], drawn[2]) << "B·CH1 and B·CH2 look the same";

        // Hovering a cut choice shows its whole name.
        EXPECT_EQ(hoverText(f, 3), QString::fromStdString(labels[3]));
    }
    // A label that fits is drawn whole and has no tooltip (the same hover as above).
    PanelFixture f(420);
    LeftPanelState st = connectedState();
    st.sources = {{"A\u00B7CH1", 1, 0}, {"A\u00B7CH2", 1, 1}};
    f.panel.setState(st);
    EXPECT_EQ(hoverText(f, 1), QString());
}

TEST(LeftPanelLayout, SourceRowsWrapAndMoveTheRowsBelow) {
    struct Case {
        int width;
        std::vector<int> perLine;
    };
    // 300 wide: 54-pixel options, four to a line. 240 wide: options keep their 44-pixel minimum
    // and only three fit before the card's margin.
    const Case cases[] = {{300, {4, 4, 2}}, {420, {4, 4, 2}}, {240, {3, 3, 3, 1}}};
    for (const auto& c : cases) {
        PanelFixture f(c.width);
        LeftPanelState one = connectedState();
        one.sources = sources(1);
        one.xySources.clear();
        f.panel.setState(one);
        const int addBefore = f.item(Action::AddMath)->rect.top();

        LeftPanelState ten = one;
        ten.sources = sources(10);
        ten.mathA = 9;
        f.panel.setState(ten);
        EXPECT_EQ(optionsPerLine(f.panel, Action::MathSourceASelect), c.perLine) << c.width;
        EXPECT_EQ(optionsPerLine(f.panel, Action::MathSourceBSelect), c.perLine) << c.width;
        const int extra = static_cast<int>(c.perLine.size()) - 1;
        EXPECT_EQ(f.item(Action::AddMath)->rect.top(), addBefore + 2 * extra * 28) << c.width;

        // Every source option stays inside the card, and each line starts at the row's left.
        const int d = c.width - 6;
        int previousTop = -1;
        for (const auto& o : f.panel.layout().options) {
            if (o.action != Action::MathSourceASelect)
                continue;
            EXPECT_LE(o.rect.right() + 1, d - 12) << c.width;
            if (o.rect.top() != previousTop) {
                EXPECT_EQ(o.rect.left(), 12 + 28) << c.width;
            }
            previousTop = o.rect.top();
        }
        const auto last = f.item(Action::MathSourceASelect, 9);

        // The selected tenth source is drawn blue on its own line.
        const QImage img = f.render();
        EXPECT_EQ(img.pixel(last->rect.left() + 3, last->rect.top() + 4), Blue) << c.width;
        const auto first = f.item(Action::MathSourceASelect, 0);
        EXPECT_NE(img.pixel(first->rect.left() + 3, first->rect.top() + 4), Blue);
    }
}

TEST(LeftPanelLayout, PathsKeepTheirLastNameWhenCut) {
    const QFontMetrics fm(QFont(QStringLiteral("DejaVu Sans"), 10));
    const QString path = QStringLiteral("/home/user/Documents/Scope/recordings/2026/december/wave_1216.csv");
    const int tailWidth = fm.horizontalAdvance(QStringLiteral("/wave_1216.csv"));
    for (int width : {tailWidth + 40, tailWidth + 120}) {
        const QString shown = elidePath(path, fm, width);
        EXPECT_TRUE(shown.endsWith(QStringLiteral("/wave_1216.csv"))) << shown.toStdString();
        EXPECT_TRUE(shown.startsWith(QStringLiteral("/h"))) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QStringLiteral("…")));
        EXPECT_LE(fm.horizontalAdvance(shown), width);
    }
    EXPECT_EQ(elidePath(path, fm, 5000), path);
    // Narrower than the name itself: cut in the middle, still within the width.
    const QString narrow = elidePath(path, fm, tailWidth / 2);
    EXPECT_LE(fm.horizontalAdvance(narrow), tailWidth / 2);
}

TEST(LeftPanelClicks, ReportActionAndValue) {
    struct Case {
        Action action;
        int locateValue; // value of the item to click (-1: the first such item)
        int occurrence;
        int expectedValue;
    };
    const Case cases[] = {
        {Action::RefreshDevices, -1, 0, -1},
        {Action::ToggleConnection, -1, 0, -1},
        {Action::RangeUp, 1, 0, 1},
        {Action::RangeDown, 0, 0, 0},
        {Action::TriggerLevelUp, -1, 0, 1}, // carries the trigger source
        {Action::TriggerLevelDown, -1, 0, 1},
        {Action::TriggerSourceSelect, 1, 0, 1},
        {Action::TriggerNormal, -1, 0, -1},
        {Action::EdgeBoth, -1, 0, -1},
        {Action::TimebaseDown, -1, 0, -1},
        {Action::LimitChannelSelect, 1, 0, 1},
        {Action::UpperLimitToggle, -1, 0, -1},
        {Action::LowerLimitDown, -1, 0, -1},
        {Action::MeasureChannelSelect, 0, 0, 0},
        {Action::MeasureVppToggle, -1, 0, -1},
        {Action::CursorChannelSelect, 1, 0, 1},
        {Action::CursorVoltage, -1, 0, -1},
        {Action::RecordChannelSelect, 1, 0, 1},
        {Action::ChooseRecordDir, -1, 0, -1},
        {Action::ToggleRecording, -1, 0, -1},
        {Action::LoadPlayback, -1, 0, -1},
        {Action::MathSourceBSelect, 1, 0, 1},
        {Action::MathOpSelect, 3, 0, 3},
        {Action::AddMath, -1, 0, -1},
        {Action::RemoveMath, -1, 0, 3},
        {Action::XySourceYSelect, 1, 0, 1},
        {Action::AddXy, -1, 0, -1},
        {Action::RemoveXy, -1, 0, 5},
        {Action::RemoveXy, -1, 1, -1},
    };
    for (const auto& c : cases) {
        // Short enough to scroll: clicks land through the scroll offset.
        PanelFixture f(300, 500);
        f.panel.setState(connectedState());
        const auto h = f.item(c.action, c.locateValue, c.occurrence);
        ASSERT_TRUE(h) << static_cast<int>(c.action);
        f.panel.scrollByPixels(h->rect.top() - 200);
        f.click(f.centre(*h));
        ASSERT_EQ(f.actions.size(), 1u) << static_cast<int>(c.action);
        EXPECT_EQ(f.actions[0].action, c.action);
        EXPECT_EQ(f.actions[0].value, c.expectedValue) << static_cast<int>(c.action);
    }
}

TEST(LeftPanelClicks, ReleaseOnAnotherItemOrOutsideReportsNothing) {
    PanelFixture f;
    f.panel.setState(connectedState());
    const auto up = f.item(Action::TimebaseUp);
    const auto down = f.item(Action::TimebaseDown);
    QTest::mousePress(&f.panel, Qt::LeftButton, {}, f.centre(*up));
    QTest::mouseRelease(&f.panel, Qt::LeftButton, {}, f.centre(*down));
    QTest::mousePress(&f.panel, Qt::LeftButton, {}, f.centre(*up));
    QTest::mouseRelease(&f.panel, Qt::LeftButton, {}, f.centre(*up) + QPoint(0, 30));
    EXPECT_TRUE(f.actions.empty());
    // A state pushed while the button is held keeps the press.
    QTest::mousePress(&f.panel, Qt::LeftButton, {}, f.centre(*up));
    f.panel.setState(connectedState());
    QTest::mouseRelease(&f.panel, Qt::LeftButton, {}, f.centre(*up));
    ASSERT_EQ(f.actions.size(), 1u);
    EXPECT_EQ(f.actions[0].action, Action::TimebaseUp);
}

TEST(LeftPanelClicks, CouplingMenuOpensChoosesAndCloses) {
    PanelFixture f;
    f.panel.setState(connectedState());
    const int heightBefore = f.panel.contentHeight();
    const int rangeBelow = f.item(Action::RangeUp, 1)->rect.top();
    f.clickItem(Action::CouplingMenu, 1);
    EXPECT_TRUE(f.actions.empty());
    EXPECT_EQ(f.panel.openMenuChannel(), 1);
    EXPECT_EQ(f.panel.contentHeight(), heightBefore + 2 * 26 + 4);
    const auto dc = f.item(Action::CouplingDc, 1);
    const auto ac = f.item(Action::CouplingAc, 1);
    ASSERT_TRUE(dc && ac);
    EXPECT_EQ(dc->rect, edges(12, rangeBelow + 26 + 2, 282, rangeBelow + 26 + 2 + 26));
    EXPECT_EQ(ac->rect.top(), dc->rect.top() + 26);
    EXPECT_EQ(f.panel.layout().menu, edges(12, dc->rect.top(), 282, dc->rect.top() + 52));
    // Channel 1 is AC: its option is the blue one.
    for (const auto& t : f.panel.layout().texts) {
        if (t.text == QStringLiteral("AC 耦合")) {
            EXPECT_EQ(t.colour, Blue);
        }
        if (t.text == QStringLiteral("DC 耦合")) {
            EXPECT_NE(t.colour, Blue);
        }
    }
    // The menu's fill is painted behind its options.
    const QImage img = f.render();
    EXPECT_EQ(img.pixel(dc->rect.right() - 3, dc->rect.center().y()), qRgb(28, 34, 40));
    // The option under the pointer is highlighted, the other one is not.
    QTest::mouseMove(&f.panel, f.centre(*ac));
    const QImage hovered = f.render();
    EXPECT_EQ(hovered.pixel(ac->rect.right() - 3, ac->rect.center().y()), qRgb(35, 43, 51));
    EXPECT_EQ(hovered.pixel(dc->rect.right() - 3, dc->rect.center().y()), qRgb(28, 34, 40));

    // Clicking the button again closes it; choosing an option closes it and reports the choice.
    f.clickItem(Action::CouplingMenu, 1);
    EXPECT_EQ(f.panel.openMenuChannel(), -1);
    EXPECT_EQ(f.panel.contentHeight(), heightBefore);
    f.clickItem(Action::CouplingMenu, 0);
    f.clickItem(Action::CouplingDc, 0);
    ASSERT_EQ(f.actions.size(), 1u);
    EXPECT_EQ(f.actions[0].action, Action::CouplingDc);
    EXPECT_EQ(f.actions[0].value, 0);
    EXPECT_EQ(f.panel.openMenuChannel(), -1);

    // A state without the channel closes an open menu.
    f.clickItem(Action::CouplingMenu, 1);
    LeftPanelState none = connectedState();
    none.channels.clear();
    f.panel.setState(none);
    EXPECT_EQ(f.panel.openMenuChannel(), -1);
    EXPECT_TRUE(f.panel.layout().menu.isEmpty());
}

TEST(LeftPanelClicks, DoubleClickOnADeviceRowReportsItsKey) {
    PanelFixture f;
    LeftPanelState s = connectedState();
    s.compositeActive = true; // rows are dimmed there but still open on double-click
    f.panel.setState(s);
    const auto row = f.item(Action::DeviceRow, -1, 1);
    QTest::mouseDClick(&f.panel, Qt::LeftButton, {}, f.centre(*row));
    ASSERT_EQ(f.keys.size(), 1u);
    EXPECT_EQ(f.keys[0], (DeviceKey{DeviceKind::Usb, "b"}));
    EXPECT_TRUE(f.actions.empty());
    // The rows' names and labels are drawn dimmed there, and only there.
    const auto dimmedRows = [&] {
        int n = 0;
        for (const auto& t : f.panel.layout().texts)
            n += (t.flags & LeftPanel::Dimmed) != 0;
        return n;
    };
    EXPECT_EQ(dimmedRows(), 4);
    s.compositeActive = false;
    f.panel.setState(s);
    EXPECT_EQ(dimmedRows(), 0);
}

TEST(LeftPanelClicks, DoubleClickOnAButtonCountsAsTwoClicks) {
    // Like a platform push button: the second click of a quick pair is a click of its own.
    PanelFixture f;
    f.panel.setState(connectedState());
    const QPoint at = f.centre(*f.item(Action::TimebaseUp));
    QTest::mouseClick(&f.panel, Qt::LeftButton, {}, at);
    QTest::mouseDClick(&f.panel, Qt::LeftButton, {}, at);
    QTest::mouseRelease(&f.panel, Qt::LeftButton, {}, at);
    ASSERT_EQ(f.actions.size(), 2u);
    EXPECT_EQ(f.actions[1].action, Action::TimebaseUp);
    EXPECT_TRUE(f.keys.empty());
}

TEST(LeftPanelEnabled, AddNeedsMoreThanOneSource) {
    for (bool composite : {false, true}) {
        PanelFixture f;
        LeftPanelState s = connectedState();
        s.compositeActive = composite;
        s.sources = sources(1);
        s.xySources = sources(2);
        f.panel.setState(s);
        EXPECT_FALSE(f.panel.isEnabled(Action::AddMath));
        EXPECT_TRUE(f.panel.isEnabled(Action::AddXy));
        f.clickItem(Action::AddMath);
        EXPECT_TRUE(f.actions.empty());
    }
}

TEST(LeftPanelEnabled, CompositeViewDimsAndIgnoresDeviceControls) {
    PanelFixture f;
    LeftPanelState s = connectedState();
    s.compositeActive = true;
    s.measureFrequency = true;
    s.upperOn = true;
    f.panel.setState(s);
    for (Action a : {Action::RefreshDevices, Action::ToggleConnection, Action::RangeUp, Action::TimebaseUp,
                     Action::TriggerAuto, Action::TriggerLevelUp, Action::UpperLimitToggle,
                     Action::RecordChannelSelect, Action::ChooseRecordDir, Action::ToggleRecording})
        f.clickItem(a);
    EXPECT_TRUE(f.actions.empty());
    for (Action a :
         {Action::MeasureFrequencyToggle, Action::CursorTime, Action::LoadPlayback, Action::MathOpSelect})
        f.clickItem(a, a == Action::MathOpSelect ? 2 : -1);
    ASSERT_EQ(f.actions.size(), 4u);
    EXPECT_EQ(f.actions[0].action, Action::MeasureFrequencyToggle);
    EXPECT_EQ(f.actions[3].value, 2);

    // Pixels: the selected trigger mode and the checked upper limit are dimmed, the checked PWM box
    // and the selected measurement source are full blue.
    const QImage img = f.render();
    const auto at = [&](Action a, int value = -1) {
        const auto h = f.item(a, value);
        return img.pixel(h->rect.left() + 3, h->rect.top() + 4);
    };
    EXPECT_EQ(at(Action::MeasureChannelSelect, 0), Blue);
    EXPECT_NE(at(Action::TriggerAuto), Blue);
    EXPECT_LE(test::colorDistance(at(Action::TriggerAuto), Blue), 120); // still bluish, only dimmed
    const auto box = [&](Action a) {
        for (const auto& c : f.panel.layout().checkBoxes)
            if (c.action == a)
                return img.pixel(c.rect.left() + 2, c.rect.top() + 2);
        return QRgb(0);
    };
    EXPECT_EQ(box(Action::MeasureFrequencyToggle), Blue);
    EXPECT_NE(box(Action::UpperLimitToggle), Blue);
    // A dimmed button's label is secondary text; an enabled one primary.
    const auto label = [&](Action a) {
        const auto h = f.item(a);
        return test::countNear(img, h->rect.adjusted(4, 4, -4, -4), qRgb(200, 205, 210), 20);
    };
    EXPECT_EQ(label(Action::RefreshDevices), 0);
    EXPECT_GT(label(Action::LoadPlayback), 0);
}

TEST(LeftPanelPaint, ButtonFillsFollowHoverPressAndRecording) {
    constexpr QRgb Hover = qRgb(28, 34, 40);
    constexpr QRgb Pressed = qRgb(35, 43, 51);
    struct Case {
        const char* name;
        bool connected, recording;
        Action button;
        int pointer; // 0 away, 1 hover, 2 held down
        QRgb fill;
    };
    const Case cases[] = {
        {"idle", true, false, Action::TimebaseUp, 0, CardFill},
        {"hovered", true, false, Action::TimebaseUp, 1, Hover},
        {"held", true, false, Action::TimebaseUp, 2, Pressed},
        {"hovered but disabled", false, false, Action::TimebaseUp, 1, CardFill},
        {"held but disabled", false, false, Action::TimebaseUp, 2, CardFill},
        {"recording", true, true, Action::ToggleRecording, 0, Pressed},
        {"recording, disconnected", false, true, Action::ToggleRecording, 0, Pressed},
    };
    for (const auto& c : cases) {
        PanelFixture f;
        LeftPanelState s = connectedState();
        s.connected = c.connected;
        s.recording = c.recording;
        f.panel.setState(s);
        const auto h = f.item(c.button);
        if (c.pointer == 1)
            QTest::mouseMove(&f.panel, f.centre(*h));
        if (c.pointer == 2)
            QTest::mousePress(&f.panel, Qt::LeftButton, {}, f.centre(*h));
        const QImage img = f.render();
        EXPECT_EQ(img.pixel(h->rect.left() + 3, h->rect.top() + 4), c.fill) << c.name;
        if (c.pointer == 2)
            QTest::mouseRelease(&f.panel, Qt::LeftButton, {}, f.centre(*h));
    }
}

TEST(LeftPanelPaint, ChannelChipsInTheirColours) {
    PanelFixture f;
    LeftPanelState s = connectedState();
    s.channels.push_back({"CH3", panelChannelColour(2), 6, false});
    f.panel.setState(s);
    const auto& chips = f.panel.layout().chips;
    ASSERT_EQ(chips.size(), 3u);
    const QImage img = f.render();
    const QRgb expected[] = {qRgb(0x21, 0x96, 0xF3), qRgb(0xE8, 0xB3, 0x3A), qRgb(0xFF, 0x98, 0x00)};
    for (size_t i = 0; i < chips.size(); ++i) {
        EXPECT_EQ(chips[i].rect.size(), QSize(34, 20));
        EXPECT_EQ(img.pixel(chips[i].rect.left() + 3, chips[i].rect.top() + 3), expected[i]) << i;
        // The name is drawn in white on the chip.
        EXPECT_GT(test::countNear(img, chips[i].rect, qRgb(255, 255, 255), 40), 0) << i;
    }
}

TEST(LeftPanelScroll, ClampsToTheContentAndClicksFollowTheOffset) {
    PanelFixture f(300, 400);
    f.panel.setState(connectedState());
    const int most = f.panel.contentHeight() - 400;
    ASSERT_GT(most, 0);
    f.panel.scrollByPixels(-50);
    EXPECT_EQ(f.panel.scrollOffset(), 0);
    f.panel.scrollByPixels(120);
    EXPECT_EQ(f.panel.scrollOffset(), 120);
    f.panel.scrollByPixels(1000000);
    EXPECT_EQ(f.panel.scrollOffset(), most);
    // A taller panel clamps the offset when its layout is rebuilt.
    f.panel.resize(300, f.panel.contentHeight() + 50);
    EXPECT_EQ(f.panel.scrollOffset(), 0);
    f.panel.scrollByPixels(40);
    EXPECT_EQ(f.panel.scrollOffset(), 0);

    // The scroll bar only appears when the content is taller than the panel.
    EXPECT_EQ(f.render().pixel(296, 5), Background);
    f.panel.resize(300, 400);
    f.panel.scrollByPixels(100);
    const QImage img = f.render();
    const int thumbHeight = std::max(24, 400 * 400 / f.panel.contentHeight());
    const int thumbTop = 100 * (400 - thumbHeight) / most;
    EXPECT_EQ(img.pixel(297, thumbTop + thumbHeight / 2), qRgb(138, 147, 156));
    EXPECT_EQ(img.pixel(297, thumbTop + thumbHeight + 3), CardFill); // the track
}

TEST(LeftPanelScroll, TrackPagesAndThumbDrags) {
    PanelFixture f(300, 400);
    f.panel.setState(connectedState());
    const int content = f.panel.contentHeight();
    const int most = content - 400;
    const int thumbHeight = std::max(24, 400 * 400 / content);
    // Below the thumb: one page down.
    f.click({297, 390});
    EXPECT_EQ(f.panel.scrollOffset(), std::min(400, most));
    f.click({297, 2});
    EXPECT_EQ(f.panel.scrollOffset(), 0);
    // Drag the thumb by 60 pixels.
    QTest::mousePress(&f.panel, Qt::LeftButton, {}, {297, 5});
    QTest::mouseMove(&f.panel, {297, 65});
    EXPECT_EQ(f.panel.scrollOffset(), std::clamp(60 * most / (400 - thumbHeight), 0, most));
    QTest::mouseMove(&f.panel, {297, 5000});
    EXPECT_EQ(f.panel.scrollOffset(), most);
    QTest::mouseRelease(&f.panel, Qt::LeftButton, {}, {297, 5000});
    EXPECT_TRUE(f.actions.empty());
}

TEST(LeftPanelBlink, ConnectingLabelBlinksBlueWhileAnyEntryConnects) {
    PanelFixture f(300, 600);
    LeftPanelState s;
    s.devices = {device("a", "Scope A", true, false, true, "正在连接")};
    f.panel.setState(s);
    EXPECT_TRUE(f.panel.blinking());
    const QRect label = edges(12 + 20, 32 + 27, 282, 32 + 42);
    EXPECT_GT(test::countNear(f.render(), label, Blue, 30), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.panel.blinkVisible(); }, 3000));
    EXPECT_EQ(test::countNear(f.render(), label, Blue, 30), 0);

    s.devices[0].connecting = false;
    f.panel.setState(s);
    EXPECT_FALSE(f.panel.blinking());
    EXPECT_TRUE(f.panel.blinkVisible());
    EXPECT_EQ(test::countNear(f.render(), label, Blue, 30), 0); // no longer blue
    EXPECT_GT(test::countNear(f.render(), label, qRgb(138, 147, 156), 30), 0);
}

} // namespace
} // namespace scope
