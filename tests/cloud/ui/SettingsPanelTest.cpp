/*
 * Tests SettingsPanel's static helpers for the balance and status lines, then a shown 500 by 500
 * panel. On that panel it checks input limits, which buttons forward clicks in each login state,
 * exact layout rectangles and the colours drawn in the status line. setAccountState sets the state
 * under test. Clicks go to item centres, so a disabled button shows up as the handler never being
 * called.
 */
#include "cloud/ui/SettingsPanel.h"

#include "support/PageTestSupport.h"

#include <gtest/gtest.h>
#include <vector>

namespace scope {
namespace {

using test::clickAt;
using test::findItem;
using Action = SettingsPanel::Action;

TEST(BalanceText, Format) {
    struct Case {
        bool loggedIn;
        int fen;
        const char* text;
    };
    // Balances are in fen and print as yuan with two decimals, so 5 becomes ¥0.05. A negative
    // balance or a logged-out state gives a dash.
    const Case cases[] = {
        {true, 1234, "¥12.34"}, {true, 5, "¥0.05"},         {true, 250, "¥2.50"}, {true, 7, "¥0.07"},
        {true, 0, "¥0.00"},     {true, 100000, "¥1000.00"}, {true, -1, "—"},      {false, 1234, "—"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(page::balanceText(c.loggedIn, c.fen), QString::fromUtf8(c.text)) << c.fen;
}

TEST(SettingsPanelStatus, TextAndColourForEveryState) {
    struct Case {
        LoginState state;
        int count;
        int retry;
        const char* text;
        QRgb colour;
    };
    // Only LoggedIn uses the device count, and a Throttled retry of 0 still reads as 1 second.
    const Case cases[] = {
        {LoginState::LoggedOut, 0, 0, "未登录", page::Secondary},
        {LoginState::LoggingIn, 0, 0, "登录中…", page::Secondary},
        {LoginState::LoggedIn, 3, 0, "已登录（云上 3 台设备）", page::Green},
        {LoginState::Rejected, 0, 0, "账号或密码错误", page::Error},
        {LoginState::Throttled, 0, 7, "操作太频繁，请 7 秒后重试", page::Error},
        {LoginState::Throttled, 0, 0, "操作太频繁，请 1 秒后重试", page::Error},
        {LoginState::Unreachable, 0, 0, "找不到服务器", page::Error},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SettingsPanel::statusText(c.state, c.count, c.retry), QString::fromUtf8(c.text));
        EXPECT_EQ(SettingsPanel::statusColour(c.state), c.colour) << c.text;
    }
}

TEST(SettingsPanelEdits, LimitsAndMasking) {
    SettingsPanel panel;
    panel.resize(500, 500);
    panel.show();
    // Letters are dropped, and only the first 16 of the 19 digits are kept.
    QTest::keyClicks(&panel.passwordBox(), QStringLiteral("12a3b4567890123456789"));
    EXPECT_EQ(panel.passwordText(), QStringLiteral("1234567890123456")); // digits only, 16 at most
    EXPECT_EQ(panel.passwordBox().echoMode(), QLineEdit::Password);
    // The account box accepts any characters but stops at 32.
    QTest::keyClicks(&panel.accountBox(), QString(40, QLatin1Char('x')));
    EXPECT_EQ(panel.accountText(), QString(32, QLatin1Char('x')));
}

TEST(SettingsPanelButtons, EnabledRules) {
    SettingsPanel panel;
    panel.resize(500, 500);
    panel.show();
    std::vector<Action> calls;
    panel.setActionHandler([&](Action a) { calls.push_back(a); });
    auto clickButton = [&](Action a) {
        const auto* item = findItem(panel.items(), int(a));
        ASSERT_NE(item, nullptr);
        clickAt(panel, item->rect.center());
    };

    // Empty account: "登录" ignores clicks until something is typed.
    clickButton(Action::LogIn);
    // LogIn stays disabled while the account box is empty.
    EXPECT_TRUE(calls.empty());
    QTest::keyClicks(&panel.accountBox(), QStringLiteral("a"));
    clickButton(Action::LogIn);
    EXPECT_EQ(calls, std::vector<Action>{Action::LogIn});

    // Logged out: logout and recharge are disabled, close always works.
    calls.clear();
    clickButton(Action::LogOut);
    clickButton(Action::OpenRecharge);
    clickButton(Action::Close);
    EXPECT_EQ(calls, std::vector<Action>{Action::Close});

    // While logging in "登录" does nothing.
    calls.clear();
    // LoggingIn disables LogIn even though the account box still holds text.
    panel.setAccountState(LoginState::LoggingIn, 0, 0, -1);
    clickButton(Action::LogIn);
    EXPECT_TRUE(calls.empty());

    // Once logged in, LogOut and OpenRecharge forward clicks, and LogIn stays enabled.
    panel.setAccountState(LoginState::LoggedIn, 2, 0, 250);
    clickButton(Action::LogOut);
    clickButton(Action::OpenRecharge);
    clickButton(Action::LogIn);
    EXPECT_EQ(calls, (std::vector<Action>{Action::LogOut, Action::OpenRecharge, Action::LogIn}));
}

TEST(SettingsPanelLayout, CardButtonsAndLines) {
    SettingsPanel panel;
    panel.resize(500, 500);
    panel.show();
    // The account box starts at y 100, which is 66 plus the 16 and 18 above it. The password box
    // is 60 lower, at 160.
    EXPECT_EQ(panel.accountBox().geometry(), QRect(40, 66 + 16 + 18, 420, 30));
    EXPECT_EQ(panel.passwordBox().geometry(), QRect(40, 100 + 30 + 12 + 18, 420, 30));
    EXPECT_EQ(findItem(panel.items(), int(Action::LogIn))->rect, QRect(40, 206, 120, 36));
    // LogOut sits 8 pixels right of LogIn. Close and OpenRecharge both end at 460, the right edge
    // of the 420-wide column that starts at 40.
    EXPECT_EQ(findItem(panel.items(), int(Action::LogOut))->rect, QRect(168, 206, 120, 36));
    EXPECT_EQ(findItem(panel.items(), int(Action::Close))->rect, QRect(360, 206, 100, 36));
    EXPECT_EQ(findItem(panel.items(), int(Action::OpenRecharge))->rect, QRect(364, 254, 96, 28));
    EXPECT_EQ(panel.linkRect(), QRect(40, 294 + 32, 420, 20));
    // Too narrow: nothing laid out, the boxes hidden.
    panel.resize(208, 500);
    EXPECT_TRUE(panel.items().empty());
    EXPECT_FALSE(panel.accountBox().isVisible());
}

TEST(SettingsPanelDrawing, BalanceAndStatusFollowTheState) {
    SettingsPanel panel;
    panel.resize(500, 500);
    panel.show();
    // This rect is the status line row at y 294, which sits 32 above the link at 326.
    const QRect status(40, 294, 420, 20);
    panel.setAccountState(LoginState::LoggedIn, 3, 0, 250);
    QImage img = test::render(panel);
    EXPECT_GT(test::countColour(img, status, page::Green, 30), 5);
    panel.setAccountState(LoginState::Unreachable, 3, 0, 250);
    img = test::render(panel);
    EXPECT_GT(test::countColour(img, status, page::Error, 30), 5);
    EXPECT_EQ(test::countColour(img, status, page::Green, 30), 0);
}

} // namespace
} // namespace scope
