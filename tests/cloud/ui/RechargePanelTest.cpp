/*
 * Drives RechargePanel and PaymentCodes without a server. Each test builds a panel, sizes it and
 * gives it a RechargeModel, then reads back geometry, rendered pixels, the static status texts or
 * the actions its handler receives. Clicks go through clickAt at the centre of an item found by
 * kind, plus a parameter for chips, so they go through the panel's own hit testing. PaymentCodes
 * is checked both with its built-in samples and with a folder of images that replaces them.
 */
#include "cloud/ui/RechargePanel.h"

#include "support/PageTestSupport.h"
#include "support/ScratchDir.h"

#include <QFile>
#include <gtest/gtest.h>
#include <vector>

namespace scope {
namespace {

using test::clickAt;
using test::findItem;
using Action = RechargePanel::Action;

// A logged-in model with a balance of 1234 fen. Tests copy it and adjust it, because a panel with
// no model set behaves as logged out and leaves only Back enabled.
RechargeModel loggedIn() {
    RechargeModel m;
    m.loggedIn = true;
    m.balance = 1234;
    m.account = QStringLiteral("demo");
    return m;
}

TEST(RechargePanelLayout, PaymentCodeBoxHeightIsClamped) {
    struct Case {
        int height;
        int boxHeight;
    };
    // The cases fit a box height of window height minus 476, held to 120..320. For 700 that gives
    // 224, a width of 224 * 1170 / 1755 = 149 by integer division, and a left edge of 20 + (560 -
    // 149) / 2 = 225.
    const Case cases[] = {{400, 120}, {596, 120}, {700, 224}, {796, 320}, {1200, 320}};
    for (const auto& c : cases) {
        RechargePanel panel;
        panel.resize(600, c.height);
        panel.setRechargeModel(loggedIn());
        const QRect box = panel.codeBoxRect();
        SCOPED_TRACE(c.height);
        EXPECT_EQ(box.height(), c.boxHeight);
        EXPECT_EQ(box.width(), c.boxHeight * 1170 / 1755);
        EXPECT_EQ(box.left(), 20 + (560 - box.width()) / 2); // centred
        // The top does not depend on the window height: the stacked rows above the box always sum
        // to 208.
        EXPECT_EQ(box.top(), 20 + 28 + 10 + 20 + 10 + 16 + 6 + 28 + 10 + 16 + 6 + 28 + 10);
    }
    // Too low for everything: the box stays 120 high and the last button runs past the bottom.
    RechargePanel panel;
    // No model is set here. At 400 high the box stays at its 120 minimum and the refresh button is
    // pushed past the bottom edge.
    panel.show();
    panel.resize(600, 400);
    const auto* refresh = findItem(panel.items(), int(Action::RefreshBalance));
    ASSERT_NE(refresh, nullptr);
    EXPECT_GT(refresh->rect.bottom(), 400);
}

TEST(RechargePanelImages, ChipsChooseTheImage) {
    RechargePanel panel;
    panel.resize(600, 800);
    panel.setRechargeModel(loggedIn());
    // With no chip clicked the panel shows image 110. Picking channel 2 and amount 2 gives 116,
    // and switching back to channel 1 keeps amount 2 and gives 112.
    EXPECT_EQ(panel.shownImageId(), 110);
    clickAt(panel, findItem(panel.items(), RechargePanel::ChannelChip, 2)->rect.center()); // 微信
    clickAt(panel, findItem(panel.items(), RechargePanel::AmountChip, 2)->rect.center());  // ¥50
    EXPECT_EQ(panel.shownImageId(), 116);
    EXPECT_EQ(panel.selectedAmountFen(), 5000);
    EXPECT_EQ(panel.selectedChannel(), 2);
    clickAt(panel, findItem(panel.items(), RechargePanel::ChannelChip, 1)->rect.center()); // 支付宝
    EXPECT_EQ(panel.shownImageId(), 112);
    // The shipped samples decode.
    for (int id = 110; id <= 117; ++id)
        EXPECT_NE(PaymentCodes().image(id), nullptr) << id;
}

TEST(RechargePanelImages, FolderReplacesSamplesAndMissingOrBrokenShowTheNotice) {
    test::ScratchDir dir;
    QImage good(117, 175, QImage::Format_RGB32);
    good.fill(Qt::green);
    // Only 110 is a valid image. 111 exists but cannot decode, and no other ids are written to the
    // folder.
    ASSERT_TRUE(good.save(QString::fromStdString(dir.file("110.jpg")), "JPG"));
    {
        QFile broken(QString::fromStdString(dir.file("111.jpg")));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("not a jpeg at all");
    }
    // With a folder the samples are not used as a fallback: 112 is null here even though the
    // samples decode it, and so is 109.
    PaymentCodes codes(QString::fromStdString(dir.path()));
    ASSERT_NE(codes.image(110), nullptr);
    EXPECT_EQ(codes.image(110)->size(), QSize(117, 175));
    EXPECT_EQ(codes.image(111), nullptr);
    EXPECT_EQ(codes.image(112), nullptr); // not in the folder
    EXPECT_EQ(codes.image(109), nullptr);

    RechargePanel panel(QString::fromStdString(dir.path()));
    panel.resize(600, 800);
    QImage img = test::render(panel);
    // The inset of 8 keeps the box border out of the sample, so the count sees only the folder's
    // green image.
    EXPECT_GT(test::countColour(img, panel.codeBoxRect().adjusted(8, 8, -8, -8), qRgb(0, 255, 0), 40), 1000);
    // Amount chip 1 selects id 111, the broken file, so the box must show the error notice and no
    // image.
    clickAt(panel, findItem(panel.items(), RechargePanel::AmountChip, 1)->rect.center()); // 111: broken
    img = test::render(panel);
    EXPECT_EQ(test::countColour(img, panel.codeBoxRect(), qRgb(0, 255, 0), 40), 0);
    EXPECT_GT(test::countColour(img, panel.codeBoxRect(), page::Error, 40), 5); // "收款码图片缺失"
}

TEST(RechargePanelStatus, SubmitTexts) {
    struct Case {
        RechargeSubmit state;
        int retry;
        const char* text;
        QRgb colour;
    };
    // The two Throttled rows show that a positive retry is printed as given and anything else is
    // raised to 1.
    const Case cases[] = {
        {RechargeSubmit::Submitting, 0, "正在提交…", page::Secondary},
        {RechargeSubmit::Submitted, 0, "已提交，等待核对（工作日 24 小时内到账）", page::Blue},
        {RechargeSubmit::AlreadyPending, 0, "该金额已有一条待确认申请，请等核对", page::Error},
        {RechargeSubmit::Failed, 0, "提交失败，请稍后重试", page::Error},
        {RechargeSubmit::TimedOut, 0, "提交超时，请稍后重试或联系客服", page::Error},
        {RechargeSubmit::Throttled, 12, "操作太频繁，请 12 秒后重试", page::Error},
        {RechargeSubmit::Throttled, -3, "操作太频繁，请 1 秒后重试", page::Error},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RechargePanel::submitText(c.state, c.retry), QString::fromUtf8(c.text));
        EXPECT_EQ(RechargePanel::submitColour(c.state), c.colour) << c.text;
    }
    EXPECT_TRUE(RechargePanel::submitText(RechargeSubmit::Idle, 0).isEmpty());
}

TEST(RechargePanelStatus, LatestRequestLine) {
    RechargeModel m;
    EXPECT_TRUE(RechargePanel::latestText(m).isEmpty());
    m.latestPresent = true;
    m.latestAmount = 5000;
    m.latestTime = QStringLiteral("2026-12-01 10:20");
    // Outcome codes 0 to 4 go through rechargeOutcomeOf, and code 4 reads the same as code 0. 5000
    // fen prints as ¥50.00.
    const char* states[] = {"待确认", "已入账", "已驳回", "已过期", "待确认"};
    for (int s = 0; s <= 4; ++s) {
        m.latestOutcome = rechargeOutcomeOf(s);
        EXPECT_EQ(RechargePanel::latestText(m), QStringLiteral("最近一条：¥50.00 · ") +
                                                    QString::fromUtf8(states[s]) +
                                                    QStringLiteral(" · 2026-12-01 10:20"));
    }
}

TEST(RechargePanelButtons, EnabledRulesAndZoom) {
    RechargePanel panel;
    panel.resize(600, 800);
    panel.show();
    std::vector<Action> calls;
    panel.setActionHandler([&](Action a) { calls.push_back(a); });
    auto at = [&](Action a) { return findItem(panel.items(), int(a))->rect.center(); };

    // Logged out: only "返回".
    for (Action a : {Action::Submit, Action::RefreshBalance, Action::OpenPlans, Action::Back})
        clickAt(panel, at(a));
    // Clicks on disabled buttons never reach the handler, so with no model only Back is recorded.
    EXPECT_EQ(calls, std::vector<Action>{Action::Back});

    // Submitting: submit and refresh disabled, plans enabled.
    calls.clear();
    RechargeModel m = loggedIn();
    m.submitState = RechargeSubmit::Submitting;
    panel.setRechargeModel(m);
    for (Action a : {Action::Submit, Action::RefreshBalance, Action::OpenPlans})
        clickAt(panel, at(a));
    EXPECT_EQ(calls, std::vector<Action>{Action::OpenPlans});

    // Zoom: a click on the code hides the edit box; the next press only leaves the zoom.
    calls.clear();
    m.submitState = RechargeSubmit::Submitted;
    panel.setRechargeModel(m);
    // Zooming hides the transaction box. The corner check requires all 100 pixels of a 10 by 10
    // patch to be the zoom background.
    clickAt(panel, panel.codeBoxRect().center());
    EXPECT_TRUE(panel.zoomed());
    EXPECT_FALSE(panel.transactionBox().isVisible());
    const QImage zoomed = test::render(panel);
    EXPECT_EQ(test::countColour(zoomed, QRect(2, 2, 10, 10), page::ZoomBackground, 1), 100);
    // This first press lands on Submit's rect but is used up leaving the zoom. Only the second
    // press reaches the handler.
    clickAt(panel, at(Action::Submit));
    EXPECT_FALSE(panel.zoomed());
    EXPECT_TRUE(panel.transactionBox().isVisible());
    EXPECT_TRUE(calls.empty());
    clickAt(panel, at(Action::Submit));
    EXPECT_EQ(calls, std::vector<Action>{Action::Submit});
}

TEST(RechargePanelEdits, TransactionBoxKeepsSixtyFourCharacters) {
    RechargePanel panel;
    panel.resize(600, 800);
    panel.show();
    // 70 characters are typed and the box keeps the first 64. At a panel width of 600 the box is
    // 420 pixels wide.
    QTest::keyClicks(&panel.transactionBox(), QString(70, QLatin1Char('7')));
    EXPECT_EQ(panel.transactionText().size(), 64);
    EXPECT_EQ(panel.transactionBox().width(), 420);
}

} // namespace
} // namespace scope
