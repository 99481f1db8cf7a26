/*
 * Tests FwUpdatePanel on its own, without a page or worker. Each test fills a FwUpdatePanelModel,
 * passes it to setModel on a sized panel, and checks the items the panel lays out: their
 * rectangles, their action and parameter, and which clicks reach the handler set with
 * setActionHandler. Layout tests pin exact pixel geometry, the enabled tests click the main button
 * and a row for each phase, and the drawing tests render the panel to an image and count pixels
 * near a palette colour. Setting a changed model again shows the layout and drawing following it.
 */
#include "firmware/ui/FwUpdatePanel.h"

#include "support/PageTestSupport.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace scope {
namespace {

using test::clickAt;
using test::countColour;
using test::countKind;
using test::findItem;
using Action = FwUpdatePanel::Action;

// Builds `versions` untagged rows stepping down by 100 from 1020400, so row 0 is 1020400 "1.2.4"
// and row 1 is 1020300 "1.2.3", with canStart true.
FwUpdatePanelModel listModel(int versions) {
    FwUpdatePanelModel m;
    m.title = QStringLiteral("Scope · ID 7");
    m.canStart = true;
    for (int i = 0; i < versions; ++i)
        m.versions.push_back(FirmwareVersionRow{1020400 - i * 100, QStringLiteral("1.2.%1").arg(4 - i), 40960,
                                                VersionTag::None});
    m.statusText = QStringLiteral("选择固件版本后开始升级");
    return m;
}

struct Recorder {
    // Each (action, parameter) the panel reports, in order.
    std::vector<std::pair<Action, int>> calls;
    void attach(FwUpdatePanel& panel) {
        panel.setActionHandler([this](Action a, int p) { calls.emplace_back(a, p); });
    }
};

TEST(FwUpdatePanelLayout, ListRowsAndOlderVersionsLine) {
    struct Case {
        int versions;
        int height;
        int rows;
        const char* more; // empty: no line
        int cardHeight;
    };
    // The expected card heights match 32 plus 24 per shown line with a floor of 88: 3 rows give
    // 104, 4 rows and the older-versions line give 5 lines and 152, while 1 row and the line would
    // give 80 and are raised to 88. At height 800 these cases show at most 6 lines, so 8 versions
    // show 5 rows and the line for the other 3.
    const Case cases[] = {
        {3, 800, 3, "", 104},
        {6, 800, 6, "", 176},
        {8, 800, 5, "还有 3 个更旧的版本", 176},
        {6, 456, 4, "还有 2 个更旧的版本", 152}, // room for 5 lines: 4 rows and the line
        {3, 400, 1, "还有 2 个更旧的版本", 88},  // room for 2 lines
        {3, 300, 0, "还有 3 个更旧的版本", 88},  // no room: only the line
        {0, 800, 0, "", 88},
    };
    for (const auto& c : cases) {
        FwUpdatePanel panel;
        panel.resize(600, c.height);
        panel.setModel(listModel(c.versions));
        SCOPED_TRACE(testing::Message() << c.versions << " versions, height " << c.height);
        EXPECT_EQ(panel.shownRowCount(), c.rows);
        EXPECT_EQ(countKind(panel.items(), int(Action::SelectVersion)), c.rows);
        EXPECT_EQ(panel.moreLineText(), QString::fromUtf8(c.more));
        EXPECT_EQ(panel.listCardRect().height(), c.cardHeight);
        // The list card's top depends on neither the panel height nor the row count.
        EXPECT_EQ(panel.listCardRect().top(), 24 + 104 + 16);
        // QRect::bottom is top + height - 1, hence the +1 before the 16 px gap.
        EXPECT_EQ(panel.progressCardRect().top(), panel.listCardRect().bottom() + 1 + 16);
    }
}

TEST(FwUpdatePanelLayout, NarrowWindowLaysOutNothing) {
    FwUpdatePanel panel;
    panel.show();
    // At 208 wide the inner width is 160 and nothing is laid out; one pixel more gives items, so
    // the inner width must exceed 160.
    panel.resize(208, 600); // 208 - 48 = 160
    panel.setModel(listModel(3));
    EXPECT_TRUE(panel.items().empty());
    panel.resize(209, 600);
    EXPECT_FALSE(panel.items().empty());
}

TEST(FwUpdatePanelLayout, BootloaderShowsThreeBoardButtons) {
    FwUpdatePanel panel;
    panel.resize(600, 600);
    FwUpdatePanelModel m = listModel(0);
    m.bootloader = true;
    panel.setModel(m);
    Recorder rec;
    rec.attach(panel);
    const auto& items = panel.items();
    ASSERT_EQ(countKind(items, int(Action::SelectBoard)), 3);
    const QRect card = panel.listCardRect();
    const QRect a = items[0].rect, b = items[1].rect, c = items[2].rect;
    // The buttons come left to right with parameters 5, 0 and 7, so the middle one is board 0.
    EXPECT_EQ(std::vector<int>({items[0].param, items[1].param, items[2].param}),
              std::vector<int>({5, 0, 7}));
    EXPECT_EQ(a.left(), card.left() + 16);
    EXPECT_EQ(b.left(), a.right() + 1 + 12);
    EXPECT_EQ(c.left(), b.right() + 1 + 12);
    EXPECT_EQ(a.width(), b.width());
    EXPECT_EQ(b.width(), c.width());
    // The buttons start 44 px below the card top, share one width with 12 px gaps, and stay within
    // the card's 16 px inset.
    EXPECT_EQ(a.top(), card.top() + 16 + 20 + 8);
    EXPECT_EQ(a.height(), 32);
    EXPECT_LE(c.right(), card.right() - 16);
    clickAt(panel, b.center()); // "MEL480B"
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0], std::make_pair(Action::SelectBoard, 0));
}

TEST(FwUpdatePanelLayout, ProgressCardButtons) {
    FwUpdatePanel panel;
    panel.resize(600, 700);
    FwUpdatePanelModel m = listModel(2);
    panel.setModel(m);
    const QRect card = panel.progressCardRect();
    const auto* main = findItem(panel.items(), int(Action::MainButton));
    const auto* close = findItem(panel.items(), int(Action::Close));
    ASSERT_TRUE(main && close);
    // The main button is 180×36 in the card's bottom-right corner with a 16 px inset; Close, 100
    // wide, sits 12 px to its left on the same line.
    EXPECT_EQ(main->rect, QRect(card.right() + 1 - 16 - 180, card.bottom() + 1 - 16 - 36, 180, 36));
    EXPECT_EQ(close->rect, QRect(main->rect.left() - 12 - 100, main->rect.top(), 100, 36));
    m.phase = UpdatePhase::Busy;
    panel.setModel(m);
    EXPECT_EQ(findItem(panel.items(), int(Action::Close)), nullptr); // only while idle
}

TEST(FwUpdatePanelEnabled, RulesByPhase) {
    struct Case {
        UpdatePhase phase;
        bool canStart;
        int selected;
        bool mainEnabled;
        bool rowsEnabled;
    };
    // Idle needs both canStart and a selection (-1 is none) to enable the main button; Busy
    // enables it as cancel but disables the rows; once the run has ended, the main button closes
    // and rows take clicks again.
    const Case cases[] = {
        {UpdatePhase::Idle, true, 1020400, true, true},   {UpdatePhase::Idle, true, -1, false, true},
        {UpdatePhase::Idle, false, 1020400, false, true}, {UpdatePhase::Busy, false, 1020400, true, false},
        {UpdatePhase::Succeeded, false, -1, true, true},  {UpdatePhase::Failed, false, -1, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "phase " << static_cast<int>(c.phase) << " canStart " << c.canStart);
        FwUpdatePanel panel;
        panel.resize(600, 700);
        FwUpdatePanelModel m = listModel(2);
        m.phase = c.phase;
        m.canStart = c.canStart;
        m.selectedVersion = c.selected;
        panel.setModel(m);
        Recorder rec;
        rec.attach(panel);
        const auto* main = findItem(panel.items(), int(Action::MainButton));
        const auto* row = findItem(panel.items(), int(Action::SelectVersion));
        ASSERT_TRUE(main && row);
        const QPoint mainAt = main->rect.center(), rowAt = row->rect.center();
        // The main button is clicked before the row, so the expected list keeps that order; the
        // main button reports parameter 0.
        clickAt(panel, mainAt);
        clickAt(panel, rowAt);
        std::vector<std::pair<Action, int>> expected;
        if (c.mainEnabled)
            expected.emplace_back(Action::MainButton, 0);
        if (c.rowsEnabled)
            expected.emplace_back(Action::SelectVersion, 1020400);
        EXPECT_EQ(rec.calls, expected);
    }
}

TEST(FwUpdatePanelEnabled, MainButtonLabels) {
    EXPECT_EQ(FwUpdatePanel::mainButtonLabel(UpdatePhase::Idle), QStringLiteral("下载并升级"));
    EXPECT_EQ(FwUpdatePanel::mainButtonLabel(UpdatePhase::Busy), QStringLiteral("取消"));
    EXPECT_EQ(FwUpdatePanel::mainButtonLabel(UpdatePhase::Succeeded), QStringLiteral("关闭"));
    EXPECT_EQ(FwUpdatePanel::mainButtonLabel(UpdatePhase::Failed), QStringLiteral("关闭"));
}

TEST(FwUpdatePanelMouse, ReleaseOnAnotherItemReportsNothing) {
    FwUpdatePanel panel;
    panel.resize(600, 700);
    panel.setModel(listModel(3));
    Recorder rec;
    rec.attach(panel);
    const QRect first = panel.items()[0].rect, second = panel.items()[1].rect;
    // Press on row 0 and release on row 1: nothing is reported, so an action needs press and
    // release on the same item.
    QTest::mousePress(&panel, Qt::LeftButton, Qt::NoModifier, first.center());
    QTest::mouseRelease(&panel, Qt::LeftButton, Qt::NoModifier, second.center());
    EXPECT_TRUE(rec.calls.empty());
}

TEST(FwUpdatePanelMouse, HoveredRowIsFilledUntilThePointerLeaves) {
    FwUpdatePanel panel;
    panel.resize(600, 700);
    panel.setModel(listModel(3));
    const QRect row = panel.items()[1].rect;
    // Counts pixels within 3 of the hover colour inside row 1.
    const auto hoveredPixels = [&] { return countColour(test::render(panel), row, page::Hovered, 3); };
    const auto send = [&](QEvent&& e) { QCoreApplication::sendEvent(&panel, &e); };
    const int area = row.width() * row.height();
    const int before = hoveredPixels(); // a few antialiased edge pixels at most
    EXPECT_LT(before, area / 20);
    send(QMouseEvent(QEvent::MouseMove, QPointF(row.center()), QPointF(row.center()), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier));
    // Moving over the row fills more than half of it, while row 0 stays nearly unfilled.
    EXPECT_GT(hoveredPixels(), area / 2);
    EXPECT_LT(countColour(test::render(panel), panel.items()[0].rect, page::Hovered, 3), area / 20);
    send(QEvent(QEvent::Leave));
    // Leave clears the hover completely, back to the first count.
    EXPECT_EQ(hoveredPixels(), before);
}

TEST(FwUpdatePanelDrawing, ProgressBarAndStatusColours) {
    FwUpdatePanel panel;
    panel.resize(600, 700);
    FwUpdatePanelModel m = listModel(2);
    m.phase = UpdatePhase::Busy;
    m.progress = 50;
    m.statusText = QStringLiteral("正在写入");
    panel.setModel(m);
    QImage img = test::render(panel);
    const QRect card = panel.progressCardRect();
    // The track's row is 20 + 26 + 6 + 5 px below the card top; the track spans the card less 16
    // px on each side.
    const int trackY = card.top() + 20 + 26 + 6 + 5;
    const int trackX = card.left() + 16, trackW = card.width() - 32;
    // At 50 % a point a quarter along is filled orange, while a point three quarters along shows
    // the border colour.
    EXPECT_EQ(countColour(img, QRect(trackX + trackW / 4, trackY, 1, 1), page::Orange, 4), 1);
    EXPECT_EQ(countColour(img, QRect(trackX + trackW * 3 / 4, trackY, 1, 1), page::Border, 4), 1);

    // A failed update writes its status in red, a successful one in green; the bar stays orange.
    const QRect status(card.left() + 16, card.top() + 20, card.width() - 32 - 56, 26);
    m.phase = UpdatePhase::Failed;
    panel.setModel(m);
    img = test::render(panel);
    // The status band is the text area at the card top, ending 56 px before the right inset.
    EXPECT_GT(countColour(img, status, page::Error, 30), 5);
    EXPECT_EQ(countColour(img, status, page::Green, 30), 0);
    m.phase = UpdatePhase::Succeeded;
    m.progress = 100;
    panel.setModel(m);
    img = test::render(panel);
    EXPECT_GT(countColour(img, status, page::Green, 30), 5);
    // At 100 % a point 8 px before the end is orange; at 0 % no orange appears anywhere along the
    // track band.
    EXPECT_EQ(countColour(img, QRect(trackX + trackW - 8, trackY, 1, 1), page::Orange, 4), 1);
    m.progress = 0;
    panel.setModel(m);
    img = test::render(panel);
    EXPECT_EQ(countColour(img, QRect(trackX + 2, trackY - 4, trackW - 4, 8), page::Orange, 30), 0);
}

TEST(FwUpdatePanelDrawing, TagsAndSelectedRow) {
    FwUpdatePanel panel;
    panel.resize(600, 700);
    FwUpdatePanelModel m = listModel(3);
    m.versions[0].tag = VersionTag::Upgrade;
    m.versions[1].tag = VersionTag::Current;
    m.versions[2].tag = VersionTag::Downgrade;
    m.selectedVersion = m.versions[1].version;
    panel.setModel(m);
    const QImage img = test::render(panel);
    const auto& items = panel.items();
    // A 52 px band ending 16 px inside the row's right edge, where the tag is drawn.
    auto tagArea = [&](int row) {
        const QRect r = items[std::size_t(row)].rect;
        return QRect(r.right() - 16 - 52, r.top(), 52, r.height());
    };
    EXPECT_GT(countColour(img, tagArea(0), page::Green, 30), 3);  // "可升级"
    EXPECT_GT(countColour(img, tagArea(2), page::Orange, 30), 3); // "降级"
    // The current row's tag has no green.
    EXPECT_EQ(countColour(img, tagArea(1), page::Green, 30), 0);
    // Only the selected row has the selection fill.
    EXPECT_GT(countColour(img, items[1].rect.adjusted(3, 3, -3, -3), page::SelectedRow, 1), 100);
    // The 3 px inset skips antialiased edges; tolerance 1 needs the exact selection fill.
    EXPECT_EQ(countColour(img, items[0].rect.adjusted(3, 3, -3, -3), page::SelectedRow, 1), 0);
}

} // namespace
} // namespace scope
