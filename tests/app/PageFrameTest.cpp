// The pages inside the main window: top bar buttons open them, one page at a time, in the
// waveform area; a login against the simulated account server reaches the top bar and the
// device list.
#include "app/MainFrame.h"
#include "sim/AccountServer.h"
#include "support/PageTestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace scope {
namespace {

constexpr const char* Token = "00112233445566778899aabbccddeeff";

struct PageFrame : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<sim::AccountServer> server;
    std::unique_ptr<MainFrame> frame;

    void SetUp() override {
        // Keep the password away from the user's own keyring: no session bus, so no keyring.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/scope-test-bus");
        sim::AccountServer::Options so;
        so.token = Token;
        server = std::make_unique<sim::AccountServer>(so);
        ASSERT_TRUE(server->start());
        server->addAccount({"13800000000", 123456, {7, 0, 12}, 5000});
        MainFrame::Options o;
        o.profilePath = dir.filePath("profile.ini");
        o.recordDir = dir.filePath("records");
        o.deployment.lan.bindAddress = "127.0.0.1";
        o.deployment.lan.ports = {0, 0, 0};
        o.deployment.account.endpoints = {server->endpoint()};
        o.deployment.account.token = Token;
        frame = std::make_unique<MainFrame>(std::move(o));
        ASSERT_TRUE(frame->create());
        frame->resize(1200, 800);
        frame->show();
    }
};

TEST_F(PageFrame, PagesTakeTheWaveformAreaOneAtATime) {
    auto& fw = frame->firmwarePage()->panel();
    auto& login = frame->accountPages()->settingsPanel();
    frame->openFirmwarePage();
    EXPECT_EQ(frame->page(), MainFrame::Page::Firmware);
    EXPECT_TRUE(fw.isVisible());
    EXPECT_EQ(fw.geometry(), frame->frameLayout().waveform);
    EXPECT_EQ(fw.model().title, QStringLiteral("未连接设备"));
    EXPECT_EQ(fw.model().listMessage, QStringLiteral("设备未连接"));

    frame->openLoginPage(); // closes the firmware page first
    EXPECT_EQ(frame->page(), MainFrame::Page::Login);
    EXPECT_FALSE(fw.isVisible());
    EXPECT_TRUE(login.isVisible());
    EXPECT_EQ(login.geometry(), frame->frameLayout().waveform);

    const auto* close = test::findItem(login.items(), int(SettingsPanel::Action::Close));
    ASSERT_NE(close, nullptr);
    test::clickAt(login, close->rect.center());
    EXPECT_EQ(frame->page(), MainFrame::Page::None);
    EXPECT_FALSE(login.isVisible());
}

TEST_F(PageFrame, LoginShowsInTheTopBarAndTheDeviceList) {
    frame->openLoginPage();
    auto& login = frame->accountPages()->settingsPanel();
    QTest::keyClicks(&login.accountBox(), QStringLiteral("13800000000"));
    QTest::keyClicks(&login.passwordBox(), QStringLiteral("123456"));
    test::clickAt(login, test::findItem(login.items(), int(SettingsPanel::Action::LogIn))->rect.center());
    EXPECT_EQ(frame->topBarView().loginState(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->topBarView().loginState() == 2; }, 20000));
    EXPECT_EQ(frame->topBarView().cloudDevices(), 3);
    // Without a keyring the password stays in memory and the profile never holds it.
    EXPECT_TRUE(frame->accountPages()->accountProfile().sessionOnly());
    frame->profile().sync();
    QFile profile(dir.filePath("profile.ini"));
    ASSERT_TRUE(profile.open(QIODevice::ReadOnly));
    const QByteArray text = profile.readAll();
    EXPECT_TRUE(text.contains("13800000000"));
    EXPECT_FALSE(text.contains("123456"));
    int cloudRows = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            cloudRows = 0;
            for (const auto& e : frame->deviceList())
                cloudRows += e.key.kind == "cloud";
            return cloudRows == 2;
        },
        5000))
        << cloudRows;
}

} // namespace
} // namespace scope
