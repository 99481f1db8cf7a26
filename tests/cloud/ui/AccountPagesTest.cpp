// The account pages driven as a user would, against the simulated account server.
#include "cloud/ui/AccountPages.h"

#include "app/Profile.h"
#include "sim/AccountServer.h"
#include "support/FakeSecretStore.h"
#include "support/PageTestSupport.h"
#include "support/ScratchDir.h"

#include <QFile>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace scope {
namespace {

using namespace std::chrono_literals;
using test::clickAt;
using test::findItem;

constexpr const char* Token = "00112233445566778899aabbccddeeff";

struct AccountPagesTest : ::testing::Test {
    test::ScratchDir dir;
    QString ini = QString::fromStdString(dir.file("profile.ini"));
    std::unique_ptr<sim::AccountServer> server;
    DeploymentSettings deployment;
    QWidget frame;
    test::FakeSecretStore* store = nullptr; // owned by the pages
    test::FakeSecretStore keptStore;        // what a keyring keeps between runs

    std::mutex mutex;
    std::condition_variable cv;
    int announced = 0;
    int taken = 0;
    std::vector<std::pair<int, int>> displays;
    int deviceRebuilds = 0;
    AccountPages::Page lastPage = AccountPages::Page::None;

    void SetUp() override {
        sim::AccountServer::Options options;
        options.token = Token;
        server = std::make_unique<sim::AccountServer>(options);
        ASSERT_TRUE(server->start());
        server->addAccount({"13800000000", 123456, {7, 0, 12}, 5000});
        deployment.account.endpoints = {server->endpoint()};
        deployment.account.token = Token;
        deployment.service.website = "http://127.0.0.1/";
        frame.resize(800, 700);
        frame.show();
    }

    std::unique_ptr<AccountPages> make(Profile& profile) {
        auto s = std::make_unique<test::FakeSecretStore>();
        s->entries = keptStore.entries;
        store = s.get();
        AccountPages::Hooks hooks;
        hooks.pageChanged = [this](AccountPages::Page p) { lastPage = p; };
        hooks.devicesChanged = [this] { ++deviceRebuilds; };
        hooks.loginDisplay = [this](int d, int c) { displays.emplace_back(d, c); };
        hooks.deviceName = [](int id) { return id == 7 ? std::string("Bench") : std::string(); };
        auto pages = std::make_unique<AccountPages>(&frame, profile, deployment, hooks, std::move(s));
        pages->place(frame.rect());
        return pages;
    }
    Notify notify() {
        return [this](int message, long long) {
            std::lock_guard lock(mutex);
            if (message == WorkerMessage::Account)
                ++announced;
            cv.notify_all();
        };
    }
    // Waits for the next account result and hands it to the pages.
    void nextResult(AccountPages& pages) {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return announced > taken; })) << "no account result";
        ++taken;
        lock.unlock();
        pages.onAccountResult();
    }
    static void click(QWidget& panel, const std::vector<page::PageItem>& items, int kind) {
        const auto* item = findItem(items, kind);
        ASSERT_NE(item, nullptr);
        clickAt(panel, item->rect.center());
    }
};

TEST_F(AccountPagesTest, LoginRechargePurchaseLogoutAndRestart) {
    {
        Profile profile(ini);
        auto pages = make(profile);
        pages->start(notify());
        EXPECT_EQ(pages->state().loginState(), LoginState::LoggedOut); // nothing stored yet

        pages->openLogin();
        EXPECT_EQ(lastPage, AccountPages::Page::Login);
        auto& login = pages->settingsPanel();
        ASSERT_TRUE(login.isVisible());
        QTest::keyClicks(&login.accountBox(), QStringLiteral("13800000000"));
        QTest::keyClicks(&login.passwordBox(), QStringLiteral("123456"));
        click(login, login.items(), int(SettingsPanel::Action::LogIn));
        EXPECT_EQ(displays.back(), std::make_pair(1, 0));
        nextResult(*pages);
        EXPECT_EQ(displays.back(), std::make_pair(2, 3)); // "已登录 · 3 台设备"
        EXPECT_EQ(pages->cloudDeviceIds(), (std::vector<int>{7, 12}));
        EXPECT_GE(deviceRebuilds, 1);
        EXPECT_EQ(pages->state().balance(), 5000);

        // Recharge: submit, then the reopened page shows the request as the latest one.
        click(login, login.items(), int(SettingsPanel::Action::OpenRecharge));
        EXPECT_EQ(lastPage, AccountPages::Page::Recharge);
        auto& recharge = pages->rechargePanel();
        ASSERT_TRUE(recharge.isVisible());
        nextResult(*pages); // the status of the latest request: none yet
        EXPECT_FALSE(recharge.model().latestPresent);
        QTest::keyClicks(&recharge.transactionBox(), QStringLiteral("  TX42 "));
        click(recharge, recharge.items(), int(RechargePanel::Action::Submit));
        EXPECT_EQ(recharge.model().submitState, RechargeSubmit::Submitting);
        nextResult(*pages);
        EXPECT_EQ(recharge.model().submitState, RechargeSubmit::Submitted);
        const auto recharges = server->recharges("13800000000");
        ASSERT_EQ(recharges.size(), 1u);
        EXPECT_EQ(recharges[0].amount, 1000);
        EXPECT_EQ(recharges[0].transactionNumber, "TX42");
        pages->openPlans();
        pages->openRecharge();
        nextResult(*pages);
        EXPECT_TRUE(recharge.model().latestPresent);
        EXPECT_TRUE(RechargePanel::latestText(recharge.model())
                        .startsWith(QStringLiteral("最近一条：¥10.00 · 待确认 · ")))
            << RechargePanel::latestText(recharge.model()).toStdString();

        // Purchase for the first device: the balance drops after the login that follows.
        click(recharge, recharge.items(), int(RechargePanel::Action::OpenPlans));
        auto& plans = pages->subscribePanel();
        ASSERT_TRUE(plans.isVisible());
        ASSERT_EQ(plans.model().rows.size(), 2u);
        EXPECT_EQ(plans.model().rows[0].label, QStringLiteral("Bench · ID 7"));
        EXPECT_EQ(plans.model().rows[1].label, QStringLiteral("(未命名) · ID 12"));
        click(plans, plans.items(), int(SubscribePanel::Action::Buy));
        EXPECT_EQ(plans.model().purchaseState, PurchaseState::Buying);
        nextResult(*pages);
        EXPECT_EQ(plans.model().purchaseState, PurchaseState::Bought);
        nextResult(*pages); // the login after the purchase
        EXPECT_EQ(plans.model().balance, 4000);
        EXPECT_EQ(server->account("13800000000")->balance, 4000);

        // Logout keeps the account for the next start.
        pages->openLogin();
        click(login, login.items(), int(SettingsPanel::Action::LogOut));
        EXPECT_EQ(pages->state().loginState(), LoginState::LoggedOut);
        EXPECT_EQ(displays.back(), std::make_pair(0, 0));
        EXPECT_TRUE(login.passwordText().isEmpty());
        EXPECT_EQ(login.accountText(), QStringLiteral("13800000000"));
        keptStore.entries = store->entries;
        pages->stop();
    }
    // The profile has the account and the balance, never the password.
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("13800000000"));
    EXPECT_FALSE(text.contains("123456"));

    // Restart: logs in again with the stored account.
    Profile profile(ini);
    auto pages = make(profile);
    displays.clear();
    announced = taken = 0;
    pages->start(notify());
    EXPECT_EQ(pages->state().loginState(), LoginState::LoggingIn);
    nextResult(*pages);
    EXPECT_EQ(pages->state().loginState(), LoginState::LoggedIn);
    EXPECT_EQ(displays.back(), std::make_pair(2, 3));
    EXPECT_EQ(pages->state().balance(), 4000);
}

// A keyring prompt nobody answers: the login's result shows at once and the page takes input
// while the write is pending; the re-login after a purchase starts no second prompt; a declined
// prompt keeps the password for this run and is not asked again.
TEST_F(AccountPagesTest, LoginShowsAtOnceWhileTheKeyringPromptIsUnanswered) {
    Profile profile(ini);
    auto pages = make(profile);
    store->holdWrites = true;
    pages->start(notify());
    pages->openLogin();
    auto& login = pages->settingsPanel();
    QTest::keyClicks(&login.accountBox(), QStringLiteral("13800000000"));
    QTest::keyClicks(&login.passwordBox(), QStringLiteral("123456"));
    click(login, login.items(), int(SettingsPanel::Action::LogIn));
    nextResult(*pages);
    EXPECT_EQ(pages->state().loginState(), LoginState::LoggedIn);
    EXPECT_EQ(displays.back(), std::make_pair(2, 3));
    ASSERT_EQ(store->heldWrites.size(), 1u); // the prompt is up
    EXPECT_EQ(store->heldWrites[0].second.reveal(), "123456");
    // The page still takes typing.
    QTest::keyClicks(&login.accountBox(), QStringLiteral("9"));
    EXPECT_EQ(login.accountText(), QStringLiteral("138000000009"));
    QTest::keyClick(&login.accountBox(), Qt::Key_Backspace);

    // The purchase's re-login leaves the plan page usable and asks nothing more meanwhile.
    pages->openPlans();
    auto& plans = pages->subscribePanel();
    ASSERT_TRUE(plans.isVisible());
    click(plans, plans.items(), int(SubscribePanel::Action::Buy));
    nextResult(*pages);
    EXPECT_EQ(plans.model().purchaseState, PurchaseState::Bought);
    nextResult(*pages); // the login after the purchase
    EXPECT_EQ(plans.model().balance, 4000);
    EXPECT_EQ(store->writes, 1);

    // Declined: the notice, the password for this run, and no new prompt at later logins.
    store->releaseWrites(SecretStore::Result::Unavailable);
    EXPECT_TRUE(pages->accountProfile().sessionOnly());
    const int writes = store->writes;
    pages->openLogin();
    click(login, login.items(), int(SettingsPanel::Action::LogIn));
    nextResult(*pages);
    EXPECT_EQ(pages->state().loginState(), LoginState::LoggedIn);
    EXPECT_EQ(store->writes, writes);
    pages->closePages();
    pages->openLogin();
    EXPECT_EQ(login.passwordText(), QStringLiteral("123456"));
    pages->stop();
}

TEST_F(AccountPagesTest, WithoutKeyringTheLoginPageSaysSo) {
    Profile profile(ini);
    auto pages = make(profile);
    store->available = false;
    pages->start(notify());
    pages->openLogin();
    auto& login = pages->settingsPanel();
    QTest::keyClicks(&login.accountBox(), QStringLiteral("13800000000"));
    QTest::keyClicks(&login.passwordBox(), QStringLiteral("123456"));
    click(login, login.items(), int(SettingsPanel::Action::LogIn));
    nextResult(*pages);
    EXPECT_EQ(pages->state().loginState(), LoginState::LoggedIn);
    EXPECT_TRUE(pages->accountProfile().sessionOnly());
    // The notice line under the card.
    const QImage img = test::render(login);
    const QRect notice(40, 66 + 296 + 13, 400, 18);
    EXPECT_GT(test::countColour(img, notice, page::Secondary, 30), 5);
    // The session still has the password: the page reopened shows it.
    pages->closePages();
    pages->openLogin();
    EXPECT_EQ(login.passwordText(), QStringLiteral("123456"));
    pages->stop();
}

} // namespace
} // namespace scope
