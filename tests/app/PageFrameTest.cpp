// The pages inside the main window: top bar buttons open them, one page at a time, in the
// waveform area; a login against the simulated account server reaches the top bar and the
// device list.
#include "app/MainFrame.h"
#include "app/SimFrame.h"
#include "sim/AccountServer.h"
#include "sim/Bootloader.h"
#include "sim/FirmwareServerSim.h"
#include "sim/SimFirmwareImage.h"
#include "support/PageTestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFile>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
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
        o.deployment.service.website = "https://service.scope.test/account?from=client";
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
    // Without a keyring the password stays in memory and the profile never holds it (the
    // keyring's answer comes after the login's result).
    EXPECT_TRUE(QTest::qWaitFor([&] { return frame->accountPages()->accountProfile().sessionOnly(); }, 5000));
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
                cloudRows += e.key.kind == DeviceKind::Cloud;
            return cloudRows == 2;
        },
        5000))
        << cloudRows;
}

TEST_F(PageFrame, PageButtonsLeadFromPageToPage) {
    auto& pages = *frame->accountPages();
    auto& login = pages.settingsPanel();
    auto& recharge = pages.rechargePanel();
    auto& plans = pages.subscribePanel();
    auto& fw = frame->firmwarePage()->panel();
    // The page the window records, and the only panel shown.
    const auto shown = [&](MainFrame::Page page, QWidget* panel) {
        EXPECT_EQ(frame->page(), page);
        for (QWidget* w : {static_cast<QWidget*>(&login), static_cast<QWidget*>(&recharge),
                           static_cast<QWidget*>(&plans), static_cast<QWidget*>(&fw)}) {
            EXPECT_EQ(w->isVisible(), w == panel) << w->objectName().toStdString();
        }
    };
    // Requests of one kind ("M") that reached the account server.
    const auto requests = [&](int m) {
        std::size_t n = 0;
        for (const auto& r : server->received())
            n += r.request.value("M", -1) == m;
        return n;
    };
    const auto press = [](QWidget& panel, const std::vector<page::PageItem>& items, int kind) {
        const auto* item = test::findItem(items, kind);
        ASSERT_NE(item, nullptr) << kind;
        test::clickAt(panel, item->rect.center());
    };

    frame->openLoginPage();
    QTest::keyClicks(&login.accountBox(), QStringLiteral("13800000000"));
    QTest::keyClicks(&login.passwordBox(), QStringLiteral("123456"));
    press(login, login.items(), int(SettingsPanel::Action::LogIn));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pages.state().loggedIn(); }, 20000));
    QTest::keyClicks(&login.accountBox(), QStringLiteral("99")); // typed, never used to log in

    press(login, login.items(), int(SettingsPanel::Action::OpenRecharge));
    shown(MainFrame::Page::Recharge, &recharge);
    EXPECT_EQ(recharge.model().account, QStringLiteral("13800000000"));
    EXPECT_EQ(recharge.model().balance, 5000);
    press(recharge, recharge.items(), int(RechargePanel::Action::OpenPlans));
    shown(MainFrame::Page::Plan, &plans);
    EXPECT_EQ(plans.model().rows.size(), 2u);
    const std::size_t statusRequests = requests(16);
    press(plans, plans.items(), int(SubscribePanel::Action::Back));
    shown(MainFrame::Page::Recharge, &recharge);
    // The reopened page asks for the latest recharge request again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return requests(16) > statusRequests; }, 10000));

    // "刷新余额" logs in again with the kept account.
    const std::size_t logins = requests(12);
    press(recharge, recharge.items(), int(RechargePanel::Action::RefreshBalance));
    EXPECT_EQ(pages.state().loginState(), LoginState::LoggingIn);
    EXPECT_EQ(frame->topBarView().loginState(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pages.state().loggedIn(); }, 20000));
    EXPECT_GT(requests(12), logins);

    // Back on the login page the stored account replaces the typing.
    press(recharge, recharge.items(), int(RechargePanel::Action::Back));
    shown(MainFrame::Page::Login, &login);
    EXPECT_EQ(login.accountText(), QStringLiteral("13800000000"));

    // The firmware page takes over from an account page, and its "关闭" ends it.
    frame->openFirmwarePage();
    shown(MainFrame::Page::Firmware, &fw);
    press(fw, fw.items(), int(FwUpdatePanel::Action::Close));
    shown(MainFrame::Page::None, nullptr);
    EXPECT_TRUE(frame->waveformView().isVisible());
}

TEST_F(PageFrame, RejectedLoginShowsInTheTopBarAndStoresNothing) {
    frame->openLoginPage();
    auto& login = frame->accountPages()->settingsPanel();
    QTest::keyClicks(&login.accountBox(), QStringLiteral("13800000000"));
    QTest::keyClicks(&login.passwordBox(), QStringLiteral("654321"));
    test::clickAt(login, test::findItem(login.items(), int(SettingsPanel::Action::LogIn))->rect.center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->topBarView().loginState() == 3; }, 20000));
    EXPECT_EQ(frame->accountPages()->state().loginState(), LoginState::Rejected);
    EXPECT_EQ(frame->topBarView().cloudDevices(), 0);
    EXPECT_TRUE(login.buttonEnabled(SettingsPanel::Action::LogIn)); // the user may try again
    EXPECT_FALSE(login.buttonEnabled(SettingsPanel::Action::OpenRecharge));
    for (const auto& e : frame->deviceList()) {
        EXPECT_NE(e.key.kind, DeviceKind::Cloud);
    }
    // Only a successful login stores the account.
    frame->profile().sync();
    QFile profile(dir.filePath("profile.ini"));
    if (profile.open(QIODevice::ReadOnly)) {
        EXPECT_FALSE(profile.readAll().contains("13800000000"));
    }
}

// Takes the URLs the window asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl& url) { urls << url; }
};

TEST_F(PageFrame, ServiceLinkOpensTheDeployedSite) {
    UrlCatcher catcher;
    for (const char* scheme : {"https", "http", "file"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
    frame->openLoginPage();
    auto& login = frame->accountPages()->settingsPanel();
    const QRect link = login.linkRect();
    ASSERT_FALSE(link.isEmpty());
    const QPoint above(link.center().x(), link.top() - 12), below(link.center().x(), link.bottom() + 20);
    const auto moveTo = [&](QPoint pos) {
        QMouseEvent e(QEvent::MouseMove, QPointF(pos), login.mapToGlobal(QPointF(pos)), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&login, &e);
    };
    moveTo(link.center());
    EXPECT_EQ(login.cursor().shape(), Qt::PointingHandCursor);
    moveTo(above);
    EXPECT_EQ(login.cursor().shape(), Qt::ArrowCursor);

    test::clickAt(login, link.center());
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls[0], QUrl(QStringLiteral("https://service.scope.test/account?from=client")));
    // What counts is where the button comes up.
    QTest::mousePress(&login, Qt::LeftButton, Qt::NoModifier, above);
    QTest::mouseRelease(&login, Qt::LeftButton, Qt::NoModifier, link.center());
    EXPECT_EQ(catcher.urls.size(), 2);
    QTest::mousePress(&login, Qt::LeftButton, Qt::NoModifier, link.center());
    QTest::mouseRelease(&login, Qt::LeftButton, Qt::NoModifier, below);
    EXPECT_EQ(catcher.urls.size(), 2);
    for (const char* scheme : {"https", "http", "file"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

TEST_F(PageFrame, ServiceLinkWithoutABrowserShowsTheAddressToCopy) {
    // No browser anywhere: an empty PATH and no BROWSER, so the system's opener fails.
    QTemporaryDir emptyBin;
    qputenv("PATH", emptyBin.path().toLocal8Bit());
    qunsetenv("BROWSER");
    QGuiApplication::clipboard()->clear();
    frame->openLoginPage();
    auto& login = frame->accountPages()->settingsPanel();
    ASSERT_FALSE(login.linkRect().isEmpty());
    EXPECT_EQ(login.statusLine(), QStringLiteral("未登录"));

    test::clickAt(login, login.linkRect().center());
    const QString site = QStringLiteral("https://service.scope.test/account?from=client");
    EXPECT_EQ(login.statusLine(), QStringLiteral("无法打开浏览器，网址已复制：") + site);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), site);

    // With a handler the link opens and the line goes back to the login state.
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    test::clickAt(login, login.linkRect().center());
    EXPECT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(login.statusLine(), QStringLiteral("未登录"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

// Answers every real message box the window shows with `answer` and keeps its text and whether
// "No" was its default.
struct BoxAnswerer {
    QMessageBox::StandardButton answer = QMessageBox::No;
    QStringList texts;
    bool noWasDefault = true;
    QTimer timer;

    BoxAnswerer() {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->button(answer))
                return;
            texts << box->text();
            noWasDefault = noWasDefault && box->defaultButton() == box->button(QMessageBox::No);
            box->button(answer)->click();
        });
        timer.start();
    }
};

// The firmware page in the window, on a simulated USB instrument with its bootloader and the
// simulated firmware server: the real top bar button, the real confirmation box, the real
// updater with its default timing.
struct FirmwareFrame : ::testing::Test {
    static constexpr const char* Key = "0123456789abcdef0123456789abcdef";
    QTemporaryDir home;
    sim::FirmwareServerSim server{Key};
    std::unique_ptr<DeviceFrame> f;
    int tab = -1;

    static sim::FirmwareServerSim::Entry entry(int version) {
        sim::FirmwareServerSim::Entry e;
        e.name = "fw-" + std::to_string(version);
        e.version = version;
        e.image = sim::makeSimFirmwareImage(version, 2400, std::uint32_t(version % 89 + 1));
        return e;
    }

    void SetUp() override {
        // The firmware log and any server override file stay in this test's folder.
        qputenv("TMPDIR", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/scope-test-bus");
        ASSERT_TRUE(server.start("127.0.0.1", 0));
        server.setCatalogue(1, {entry(1020400), entry(1020300), entry(1020200)});
        auto config = instrumentNamed("Bench", 4242);
        config.board = 1;
        config.version = 1020300;
        f = std::make_unique<DeviceFrame>(
            std::vector<sim::InstrumentConfig>{config, instrumentNamed("Other", 77)},
            [this](MainFrame::Options& o) {
                o.deployment.firmware.endpoints = {server.endpoint()};
                o.deployment.firmware.accessKey = Key;
            });
        f->ports[0]->instrument->addExtension(std::make_shared<sim::Bootloader>());
        tab = f->openFirst();
        ASSERT_GT(tab, 0);
    }
    void TearDown() override {
        f.reset();
        qunsetenv("TMPDIR");
        qunsetenv("XDG_CONFIG_HOME");
    }

    FwUpdatePanel& panel() { return f->frame->firmwarePage()->panel(); }
    const FwUpdatePanelModel& model() { return panel().model(); }
    // The top bar's firmware button (the fourth of five at the right).
    void clickFirmwareButton() {
        auto* bar = f->frame->findChild<TopBarView*>();
        ASSERT_NE(bar, nullptr);
        test::clickAt(*bar, QPoint(bar->width() - 12 - 36 - 16, 24));
    }
    void click(FwUpdatePanel::Action action, int param = -999) {
        const auto* item = test::findItem(panel().items(), int(action), param);
        ASSERT_NE(item, nullptr) << int(action) << " " << param;
        test::clickAt(panel(), item->rect.center());
    }
    void openWithList() {
        clickFirmwareButton();
        ASSERT_EQ(f->frame->page(), MainFrame::Page::Firmware);
        ASSERT_TRUE(panel().isVisible());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model().loading && !model().versions.empty(); }, 10000))
            << model().listMessage.toStdString();
    }
    int downloads() {
        int n = 0;
        for (const auto& r : server.requests())
            n += !r.name.empty();
        return n;
    }
    int downloadsOf(const std::string& name) {
        int n = 0;
        for (const auto& r : server.requests())
            n += r.name == name;
        return n;
    }
};

TEST_F(FirmwareFrame, UpgradeThroughTheWindowAfterADeclinedDowngrade) {
    openWithList();
    EXPECT_EQ(model().title, QStringLiteral("Bench · ID 4242"));
    EXPECT_EQ(model().deviceLine, QStringLiteral("USB"));
    EXPECT_EQ(model().versionLine, QStringLiteral("当前版本 v1.2.3"));
    ASSERT_EQ(model().versions.size(), 3u);
    EXPECT_EQ(model().versions[0].tag, VersionTag::Upgrade);
    EXPECT_EQ(model().versions[1].tag, VersionTag::Current);
    EXPECT_EQ(model().versions[2].tag, VersionTag::Downgrade);

    // While the page is open the device management refuses to open or close devices.
    const std::size_t tabs = f->frame->tabs().size();
    f->frame->connectDevice(f->ports[1]->key);
    EXPECT_EQ(f->frame->noticeText(), "请先关闭升级页");
    f->frame->showNotice("");
    f->frame->toggleConnection();
    EXPECT_EQ(f->frame->noticeText(), "请先关闭升级页");
    EXPECT_EQ(f->frame->tabs().size(), tabs);
    EXPECT_EQ(f->frame->activeId(), tab);
    f->frame->showNotice("");
    f->frame->handlePanelAction(LeftPanel::Action::ToggleRecording, -1);
    EXPECT_EQ(f->frame->noticeText(), "请先关闭升级页");
    EXPECT_EQ(f->frame->findTab(tab)->state.recorder, nullptr);

    // A downgrade asks in a real Yes/No box whose default is No; "No" starts nothing.
    BoxAnswerer boxes;
    click(FwUpdatePanel::Action::SelectVersion, 1020200);
    click(FwUpdatePanel::Action::MainButton);
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_EQ(boxes.texts[0], QStringLiteral("从 v1.2.3 降到 v1.2.2，确定吗？"));
    EXPECT_TRUE(boxes.noWasDefault);
    EXPECT_EQ(model().phase, UpdatePhase::Idle);
    EXPECT_EQ(model().statusText, QStringLiteral("选择固件版本后开始升级"));

    // An upgrade starts without a question, downloads, flashes and ends with the new version.
    click(FwUpdatePanel::Action::SelectVersion, 1020400);
    click(FwUpdatePanel::Action::MainButton);
    EXPECT_EQ(boxes.texts.size(), 1);
    EXPECT_EQ(model().phase, UpdatePhase::Busy);
    EXPECT_EQ(model().statusText, QStringLiteral("正在下载固件…"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model().phase >= UpdatePhase::Succeeded; }, 90000))
        << model().statusText.toStdString();
    EXPECT_EQ(model().phase, UpdatePhase::Succeeded) << model().statusText.toStdString();
    EXPECT_EQ(model().statusText, QStringLiteral("升级成功"));
    EXPECT_EQ(model().progress, 100);
    EXPECT_EQ(model().versionLine, QStringLiteral("当前版本 v1.2.4"));
    // The upgrade's image was fetched and nothing of the declined downgrade's.
    EXPECT_GT(downloadsOf("fw-1020400"), 0);
    EXPECT_EQ(downloadsOf("fw-1020200"), 0);
    EXPECT_EQ(model().versions[0].tag, VersionTag::Current);
    EXPECT_EQ(model().versions[1].tag, VersionTag::Downgrade);
    EXPECT_FALSE(model().canStart);
    EXPECT_EQ(f->ports[0]->instrument->config().version, 1020400);
    // The tab's session came back with the new version.
    DeviceTab* t = f->frame->findTab(tab);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(f->ready(tab));
    EXPECT_EQ(t->session->version(), 1020400);

    // "关闭" ends the page; the window shows the waveform again.
    click(FwUpdatePanel::Action::MainButton);
    EXPECT_EQ(f->frame->page(), MainFrame::Page::None);
    EXPECT_FALSE(panel().isVisible());
}

TEST_F(FirmwareFrame, YesStartsTheReflashDownloadAndCancelStopsIt) {
    sim::FirmwareServerSim::Faults slow;
    slow.replyDelayMs = 40;
    server.setFaults(slow);
    openWithList();
    BoxAnswerer boxes;
    boxes.answer = QMessageBox::Yes;
    click(FwUpdatePanel::Action::SelectVersion, 1020300);
    click(FwUpdatePanel::Action::MainButton);
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_EQ(boxes.texts[0], QStringLiteral("重刷同一版本 v1.2.3，确定吗？"));
    EXPECT_EQ(model().phase, UpdatePhase::Busy);
    EXPECT_EQ(model().statusText, QStringLiteral("正在下载固件…"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return downloads() > 0; }, 5000));
    click(FwUpdatePanel::Action::MainButton); // "取消"
    ASSERT_TRUE(QTest::qWaitFor([&] { return model().phase != UpdatePhase::Busy; }, 20000));
    EXPECT_EQ(model().statusText, QStringLiteral("已取消下载"));
    EXPECT_TRUE(model().statusIsError);
    EXPECT_EQ(f->ports[0]->instrument->config().version, 1020300);
}

} // namespace
} // namespace scope

#include "PageFrameTest.moc"
