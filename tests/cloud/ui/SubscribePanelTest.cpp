/*
 * Tests SubscribePanel's status texts and the checks it makes before forwarding a purchase. It
 * also covers the device list's scrolling and clamping, how the panel takes wheel events,
 * selection fallback, and the blue highlight on the chosen row and plan. Fixture keeps a shown 600
 * by 600 panel whose handler records each forwarded action. Its click helper finds an item by kind
 * and parameter and clicks the item's centre. Its wheel helper sends a real QWheelEvent and
 * reports whether the panel accepted it.
 */
#include "cloud/ui/SubscribePanel.h"

#include "support/PageTestSupport.h"

#include <QWheelEvent>
#include <gtest/gtest.h>
#include <vector>

namespace scope {
namespace {

using test::clickAt;
using test::countKind;
using test::findItem;
using Action = SubscribePanel::Action;

// Row i gets id i * 10, so the second row is 20. The label follows the unnamed-device form, and
// the balance is in fen.
SubscribeModel withRows(int rows, int balance = 5000) {
    SubscribeModel m;
    m.loggedIn = true;
    m.balance = balance;
    for (int i = 1; i <= rows; ++i)
        m.rows.push_back(SubscribeRow{i * 10, QStringLiteral("(未命名) · ID %1").arg(i * 10)});
    return m;
}

struct Fixture : ::testing::Test {
    SubscribePanel panel;
    std::vector<Action> calls;
    void SetUp() override {
        panel.show();
        panel.resize(600, 600);
        panel.setActionHandler([this](Action a) { calls.push_back(a); });
    }
    // The default param of -999 is passed unchanged to findItem when an item is looked up by kind
    // alone.
    void click(int kind, int param = -999) {
        const auto* item = findItem(panel.items(), kind, param);
        ASSERT_NE(item, nullptr) << kind << " " << param;
        clickAt(panel, item->rect.center());
    }
    // True when the panel took the turn (an ignored one goes on to the window).
    bool wheel(int delta) {
        // Aims at the list's centre when there is a list, otherwise at the panel's centre, so a
        // panel with no rows still receives the event.
        const QPointF pos =
            QPointF(panel.listRect().isEmpty() ? panel.rect().center() : panel.listRect().center());
        QWheelEvent e(pos, panel.mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&panel, &e);
        return e.isAccepted();
    }
};

TEST(SubscribePanelStatus, Texts) {
    struct Case {
        PurchaseState state;
        bool insufficient;
        int retry;
        const char* text;
        QRgb colour;
    };
    // An insufficient balance overrides the Idle and Bought texts but not Buying.
    const Case cases[] = {
        {PurchaseState::Buying, false, 0, "正在购买…", page::Secondary},
        {PurchaseState::Buying, true, 0, "正在购买…", page::Secondary},
        {PurchaseState::Idle, true, 0, "余额不足，请先充值", page::Error},
        {PurchaseState::Bought, true, 0, "余额不足，请先充值", page::Error},
        {PurchaseState::Bought, false, 0, "购买成功，有效期已顺延", page::Blue},
        {PurchaseState::Failed, false, 0, "购买失败，请稍后重试", page::Error},
        {PurchaseState::TimedOut, false, 0, "购买超时，请稍后重试", page::Error},
        {PurchaseState::Throttled, false, 9, "操作太频繁，请 9 秒后重试", page::Error},
        {PurchaseState::Throttled, false, 0, "操作太频繁，请 1 秒后重试", page::Error},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SubscribePanel::statusText(c.state, c.insufficient, c.retry), QString::fromUtf8(c.text));
        EXPECT_EQ(SubscribePanel::statusColour(c.state, c.insufficient), c.colour) << c.text;
    }
    EXPECT_TRUE(SubscribePanel::statusText(PurchaseState::Idle, false, 0).isEmpty());
}

TEST_F(Fixture, InsufficientBalanceIsCaughtBeforeSending) {
    panel.setSubscribeModel(withRows(2, 999));
    // 999 fen is short of 1000, so the panel flags the shortfall itself and forwards nothing.
    click(int(Action::Buy)); // "P2P 年费 ¥10" costs 1000
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(panel.insufficientBalance());
    click(SubscribePanel::PlanButton, 1); // another plan clears it
    EXPECT_FALSE(panel.insufficientBalance());
    click(int(Action::Buy));
    EXPECT_TRUE(panel.insufficientBalance());
    click(SubscribePanel::DeviceRow, 1); // another device clears it too
    EXPECT_FALSE(panel.insufficientBalance());
    // After plan button 1 and device row 1 the selection is device 20 with plan code 2.
    EXPECT_EQ(panel.selectedDeviceId(), 20);
    EXPECT_EQ(panel.selectedPlanCode(), 2);

    // Unknown balance: the server decides.
    SubscribeModel m = withRows(2, -1);
    panel.setSubscribeModel(m);
    click(int(Action::Buy));
    EXPECT_EQ(calls, std::vector<Action>{Action::Buy});
    // Exactly enough is enough.
    calls.clear();
    m.balance = 1000;
    panel.setSubscribeModel(m);
    click(int(Action::Buy));
    EXPECT_EQ(calls, std::vector<Action>{Action::Buy});
}

TEST_F(Fixture, BuyDisabledWhileBuyingWithoutRowsOrLogin) {
    SubscribeModel m = withRows(2);
    m.purchaseState = PurchaseState::Buying;
    panel.setSubscribeModel(m);
    // Both Buying and a logged-out model swallow the click.
    click(int(Action::Buy));
    m.purchaseState = PurchaseState::Idle;
    m.loggedIn = false;
    panel.setSubscribeModel(m);
    click(int(Action::Buy));
    EXPECT_TRUE(calls.empty());
    // Without rows there is nothing to buy for: no plans and no button are laid out.
    panel.setSubscribeModel(withRows(0));
    EXPECT_EQ(findItem(panel.items(), int(Action::Buy)), nullptr);
    // With no rows no device is selected, and Back still forwards.
    EXPECT_EQ(panel.selectedDeviceId(), 0);
    click(int(Action::Back));
    EXPECT_EQ(calls, std::vector<Action>{Action::Back});
}

TEST_F(Fixture, DeviceListScrollsAndClamps) {
    panel.setSubscribeModel(withRows(20));
    // List from 58 + 20 + 10 + 16 + 6 = 110 down to 600 - 210 = 390: 280 px for 640 px of rows.
    EXPECT_EQ(panel.listRect(), QRect(20, 110, 560, 280));
    // Rows are 32 px each, so the partly shown ninth row still gets an item.
    EXPECT_EQ(countKind(panel.items(), SubscribePanel::DeviceRow), 9); // 8.75 rows visible
    wheel(-120);                                                       // one step down
    // One 120 notch moves 48 px. scrollBy stops at 640 - 280 = 360, where the last row meets the
    // list bottom.
    EXPECT_EQ(panel.scrollOffset(), 48);
    panel.scrollBy(10000);
    EXPECT_EQ(panel.scrollOffset(), 640 - 280);
    // The last row ends at the list bottom; its item is clipped to the list.
    const auto* last = findItem(panel.items(), SubscribePanel::DeviceRow, 19);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->rect.bottom(), panel.listRect().bottom());
    for (const auto& item : panel.items()) {
        if (item.kind == SubscribePanel::DeviceRow) {
            EXPECT_TRUE(panel.listRect().contains(item.rect)) << item.param;
        }
    }
    // A large upward turn clamps the offset back to 0.
    wheel(240 * 10);
    EXPECT_EQ(panel.scrollOffset(), 0);
    // Plans sit 42 below the list.
    EXPECT_EQ(findItem(panel.items(), SubscribePanel::PlanButton, 0)->rect.top(), 390 + 42 + 16 + 6);

    // A short window never puts the list bottom above its top; few rows never scroll.
    panel.resize(600, 250);
    // At 250 high the list bottom, 250 - 210 = 40, would sit above the top at 110, so the height
    // is held at 0.
    EXPECT_EQ(panel.listRect().height(), 0);
    panel.resize(600, 600);
    panel.setSubscribeModel(withRows(3));
    // Three rows take 96 px, less than the 280 px list, so the offset stays at 0.
    panel.scrollBy(500);
    EXPECT_EQ(panel.scrollOffset(), 0);
}

TEST_F(Fixture, TheShownPageKeepsEveryWheelTurn) {
    // A turn the page passed on would step the timebase of the device behind it.
    struct Case {
        int rows;
        int delta;
        bool taken;
        int offset;
    };
    // Turns are accepted with no rows and when they are too small to move, as with -60. A -240
    // turn is two notches, or 96 px. Only a zero delta is left unaccepted.
    const Case cases[] = {
        {0, -120, true, 0}, {0, 120, true, 0}, {20, -60, true, 0}, {20, -240, true, 96}, {20, 0, false, 0},
    };
    for (const auto& c : cases) {
        panel.setSubscribeModel(withRows(c.rows, 4000 + c.rows));
        // Each case starts scrolled to the top.
        panel.scrollBy(-100000);
        EXPECT_EQ(wheel(c.delta), c.taken) << c.rows << " " << c.delta;
        EXPECT_EQ(panel.scrollOffset(), c.offset) << c.rows << " " << c.delta;
    }
}

TEST_F(Fixture, SelectionFallsBackToTheFirstRow) {
    panel.setSubscribeModel(withRows(3));
    EXPECT_EQ(panel.selectedDeviceId(), 10);
    click(SubscribePanel::DeviceRow, 2);
    EXPECT_EQ(panel.selectedDeviceId(), 30);
    // The panel remembers the choice of 30 while the rows lack it and shows the first row
    // meanwhile. It returns to 30 once that row reappears.
    SubscribeModel m = withRows(2); // 30 left the account
    panel.setSubscribeModel(m);
    EXPECT_EQ(panel.selectedDeviceId(), 10);
    m.rows.push_back(SubscribeRow{30, QStringLiteral("back")}); // the choice is remembered
    panel.setSubscribeModel(m);
    EXPECT_EQ(panel.selectedDeviceId(), 30);
}

TEST_F(Fixture, SelectedRowAndPlanAreDrawnBlue) {
    // Row 0 is highlighted only because the first row is selected by default, since only plan 2 is
    // clicked.
    panel.setSubscribeModel(withRows(3));
    click(SubscribePanel::PlanButton, 2);
    const QImage img = test::render(panel);
    const auto* row0 = findItem(panel.items(), SubscribePanel::DeviceRow, 0);
    const auto* row1 = findItem(panel.items(), SubscribePanel::DeviceRow, 1);
    const auto* plan0 = findItem(panel.items(), SubscribePanel::PlanButton, 0);
    const auto* plan2 = findItem(panel.items(), SubscribePanel::PlanButton, 2);
    EXPECT_GT(test::countColour(img, row0->rect, page::Blue, 20), 40);
    EXPECT_EQ(test::countColour(img, row1->rect, page::Blue, 20), 0);
    EXPECT_GT(test::countColour(img, plan2->rect, page::Blue, 20), 40);
    EXPECT_EQ(test::countColour(img, plan0->rect, page::Blue, 20), 0);
}

} // namespace
} // namespace scope
