// The firmware page flow against the simulated firmware server and a simulated instrument with
// its bootloader (reached over an in-memory link, so hundreds of blocks take little time).
#include "firmware/ui/FirmwarePage.h"

#include "firmware/UpdaterFixture.h"
#include "sim/FirmwareServerSim.h"
#include "sim/SimFirmwareImage.h"
#include "support/PageTestSupport.h"

#include <algorithm>
#include <deque>
#include <gtest/gtest.h>

namespace scope {
namespace {

using namespace std::chrono_literals;
using test::clickAt;
using test::findItem;
using Action = FwUpdatePanel::Action;

// The simulated server is built with this key and the client settings pass the same one, so client
// and server share one access key.
constexpr const char* Key = "0123456789abcdef0123456789abcdef";

// Builds a catalogue entry named "fw-<version>" whose image the simulator generates from the
// version, a size of 3000 by default, and a third value of version % 97 + 1 (58 for 1020400, since
// 1020400 = 97 × 10519 + 57).
sim::FirmwareServerSim::Entry entry(int version, std::size_t size = 3000) {
    sim::FirmwareServerSim::Entry e;
    e.name = "fw-" + std::to_string(version);
    e.version = version;
    e.image = sim::makeSimFirmwareImage(version, size, std::uint32_t(version % 97 + 1));
    return e;
}

// Fixture: one simulated server, one simulated instrument reached through a LoopLink, a live
// session, and a FirmwarePage shown in a 700×800 frame. Worker messages are only queued here;
// pumpUntil hands them to the page, so each test decides when the page sees them.
struct FirmwarePageTest : ::testing::Test {
    sim::FirmwareServerSim server{Key};
    std::shared_ptr<sim::Instrument> instrument;
    std::shared_ptr<test::LoopLink> link;
    std::shared_ptr<DeviceSession> session;
    std::unique_ptr<FirmwarePage> page;
    QWidget frame;
    // Every text passed to the confirm hook, in order; tests read it to tell whether a start was
    // questioned.
    std::vector<QString> questions;
    // What the confirm hook answers; false by default, so a downgrade or reflash is refused unless
    // a test sets it.
    bool answer = false;
    std::string logDir;

    std::mutex mutex;
    std::condition_variable cv;
    // Message ids queued by the start callback, oldest first; guarded by mutex and signalled
    // through cv.
    std::deque<int> messages;

    void SetUp() override {
        // Port 0 lets the system choose a free port; server.endpoint() later gives the bound
        // address to the client settings.
        ASSERT_TRUE(server.start("127.0.0.1", 0));
        // Board 1's catalogue, newest first; with the instrument at 1020300 the three entries are
        // tagged upgrade, current and downgrade in the tests.
        server.setCatalogue(1, {entry(1020400), entry(1020300), entry(1020200)});
        sim::InstrumentConfig config;
        config.framesPerSecond = 0;
        config.board = 1;
        config.version = 1020300;
        instrument = std::make_shared<sim::Instrument>(config);
        // The bootloader extension is what lets the simulated instrument take a flashed image.
        instrument->addExtension(std::make_shared<sim::Bootloader>(sim::BootloaderConfig{}));
        link = std::make_shared<test::LoopLink>(instrument);
        session = test::LoopLink::makeSession(link);
        // Locals used only to wait for readiness; the callback captures them by reference.
        std::mutex m;
        std::condition_variable ready;
        session->setStateChanged([&](DeviceSession&) { ready.notify_all(); });
        session->start();
        {
            std::unique_lock lock(m);
            // The predicate is rechecked on every wake and at the 10 s limit, so readiness reached
            // before the wait begins still passes.
            ASSERT_TRUE(ready.wait_for(lock, 10s, [&] { return session->isReady(); }));
        }
        // The callback is detached before m and ready go out of scope; a later state change would
        // otherwise notify a destroyed object.
        session->setStateChanged({});

        // mkdtemp replaces the XXXXXX in place, so pattern holds the created directory's path
        // afterwards; it returns null on failure.
        char pattern[] = "/tmp/scope-fwpage-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        logDir = pattern;
        FirmwareServerClient::Settings settings;
        settings.defaultEndpoints = {server.endpoint()};
        settings.accessKey = Key;
        FirmwareUpdater::Options options;
        // The updater log lands in the temporary directory, which TearDown removes.
        options.logPath = logDir + "/scope_fw.log";
        options.timing = test::UpdaterRig::quickTiming();
        FirmwarePage::Hooks hooks;
        // Describes the connected device to the page; returns false once the session has been
        // reset, which the last test uses to see the no-device texts.
        hooks.currentDevice = [this](FirmwarePage::Device& d) {
            if (!session)
                return false;
            d.session = session;
            d.name = "Bench";
            d.id = "20240001";
            d.usb = false;
            d.address = "127.0.0.1";
            return true;
        };
        // Records each question and answers with `answer`; tests set it before pressing the main
        // button.
        hooks.confirm = [this](const QString& q) {
            questions.push_back(q);
            return answer;
        };
        page = std::make_unique<FirmwarePage>(&frame, settings, hooks, options);
        frame.resize(700, 800);
        frame.show();
        // The panel is laid out inside the frame's whole rectangle; the tests' clicks land on this
        // layout.
        page->place(frame.rect());
        // The callback only queues the message id and wakes waiters; the second argument is
        // ignored. The page's handlers run later, on the test thread, through pumpUntil.
        page->start([this](int message, long long) {
            std::lock_guard lock(mutex);
            messages.push_back(message);
            cv.notify_all();
        });
    }
    void TearDown() override {
        // The page is stopped and destroyed first, while the session it was given is still open.
        page->stop();
        page.reset();
        if (session) {
            session->close();
            session->waitClosed(500);
        }
        std::error_code ec;
        // The error_code overload keeps a removal failure from throwing during teardown.
        std::filesystem::remove_all(logDir, ec);
    }

    // Hands worker messages to the page, as the window does, until `done` holds.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
        // One deadline covers the whole pump, not each message; `done` is checked before every
        // wait, so an already-true condition returns at once without consuming messages.
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            std::unique_lock lock(mutex);
            // False only when the deadline passes with the queue still empty.
            if (!cv.wait_until(lock, until, [&] { return !messages.empty(); }))
                return false;
            const int message = messages.front();
            messages.pop_front();
            // The lock is released before the page handles the message, so the callback can keep
            // queueing meanwhile.
            lock.unlock();
            // Ids other than these three are taken off the queue and dropped.
            if (message == WorkerMessage::FirmwareProgress)
                page->onProgress();
            else if (message == WorkerMessage::FirmwareList)
                page->onListReady();
            else if (message == WorkerMessage::FirmwareDownload)
                page->onDownloadReady();
        }
        return true;
    }
    const FwUpdatePanelModel& model() { return page->panel().model(); }
    // Finds the panel item with this action and parameter, fails the test if there is none, and
    // clicks its centre with a real mouse click.
    void click(Action action, int param = -999) {
        const auto* item = findItem(page->panel().items(), int(action), param);
        ASSERT_NE(item, nullptr);
        clickAt(page->panel(), item->rect.center());
    }
    // Opening starts loading the list; the pump delivers the list message, after which the three
    // catalogue entries must be shown.
    void openWithList() {
        page->open();
        ASSERT_TRUE(page->panel().isVisible());
        EXPECT_TRUE(model().loading);
        ASSERT_TRUE(pumpUntil([&] { return !model().loading; }));
        ASSERT_EQ(model().versions.size(), 3u);
    }
    // Counts the server requests that carry a non-empty name; the refusal test expects none of
    // them.
    int downloadRequests() {
        int n = 0;
        for (const auto& r : server.requests())
            n += !r.name.empty();
        return n;
    }
};

// An upgrade starts without a question, downloads and flashes 1020400, and the page then shows
// v1.2.4 as current.
TEST_F(FirmwarePageTest, UpgradeDownloadsFlashesAndShowsTheNewVersion) {
    openWithList();
    EXPECT_EQ(model().title, QStringLiteral("Bench · ID 20240001"));
    EXPECT_EQ(model().deviceLine, QStringLiteral("WiFi · 127.0.0.1"));
    // The instrument's 1020300 is shown as v1.2.3, as 1020400 later shows as v1.2.4.
    EXPECT_EQ(model().versionLine, QStringLiteral("当前版本 v1.2.3"));
    EXPECT_EQ(model().versions[0].tag, VersionTag::Upgrade);   // 可升级
    EXPECT_EQ(model().versions[1].tag, VersionTag::Current);   // 当前
    EXPECT_EQ(model().versions[2].tag, VersionTag::Downgrade); // 降级
    EXPECT_EQ(model().statusText, QStringLiteral("选择固件版本后开始升级"));

    click(Action::SelectVersion, 1020400);
    EXPECT_EQ(model().selectedVersion, 1020400);
    click(Action::MainButton);
    EXPECT_TRUE(questions.empty()); // an upgrade is not confirmed
    EXPECT_EQ(model().phase, UpdatePhase::Busy);
    EXPECT_EQ(model().statusText, QStringLiteral("正在下载固件…"));
    // The wait ends on Succeeded or any phase ordered after it; the next check then requires
    // Succeeded itself, printing the status text if not.
    ASSERT_TRUE(pumpUntil([&] { return model().phase >= UpdatePhase::Succeeded; }, 60s))
        << model().statusText.toStdString();
    EXPECT_EQ(model().phase, UpdatePhase::Succeeded) << model().statusText.toStdString();
    EXPECT_EQ(model().statusText, QStringLiteral("升级成功"));
    EXPECT_EQ(model().progress, 100);
    EXPECT_EQ(model().versionLine, QStringLiteral("当前版本 v1.2.4"));
    EXPECT_EQ(model().versions[0].tag, VersionTag::Current);
    EXPECT_FALSE(model().canStart); // until the page has been closed once
    click(Action::MainButton);      // "关闭"
    EXPECT_FALSE(page->shown());
    EXPECT_FALSE(page->panel().isVisible());
}

TEST_F(FirmwarePageTest, DowngradeAndReflashAskAndNoStartsNothing) {
    openWithList();
    // With the answer no, neither press starts a run: the phase stays Idle and the server sees no
    // download.
    answer = false;
    click(Action::SelectVersion, 1020200);
    click(Action::MainButton);
    ASSERT_EQ(questions.size(), 1u);
    // The question names both versions in the v1.2.x form.
    EXPECT_EQ(questions[0], QStringLiteral("从 v1.2.3 降到 v1.2.2，确定吗？"));
    click(Action::SelectVersion, 1020300);
    click(Action::MainButton);
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[1], QStringLiteral("重刷同一版本 v1.2.3，确定吗？"));
    EXPECT_EQ(model().phase, UpdatePhase::Idle);
    EXPECT_EQ(downloadRequests(), 0);
}

TEST_F(FirmwarePageTest, CancelWhileDownloadingShowsCancelled) {
    sim::FirmwareServerSim::Faults slow;
    // A 30 ms delay on each reply keeps the download running long enough for the second press to
    // cancel it.
    slow.replyDelayMs = 30;
    server.setFaults(slow);
    openWithList();
    click(Action::SelectVersion, 1020400);
    click(Action::MainButton);
    ASSERT_EQ(model().phase, UpdatePhase::Busy);
    // While busy, the main button is the cancel button.
    EXPECT_EQ(FwUpdatePanel::mainButtonLabel(model().phase), QStringLiteral("取消"));
    click(Action::MainButton);
    ASSERT_TRUE(pumpUntil([&] { return model().phase != UpdatePhase::Busy; }));
    EXPECT_EQ(model().statusText, QStringLiteral("已取消下载"));
    // A cancelled download is shown as an error status.
    EXPECT_TRUE(model().statusIsError);
    EXPECT_EQ(instrument->config().version, 1020300); // nothing was flashed
}

TEST_F(FirmwarePageTest, CancelCountsEvenWhenTheDownloadHadAlreadyFinished) {
    openWithList();
    click(Action::SelectVersion, 1020400);
    click(Action::MainButton);
    // The whole image arrives, but its message is not handled before the user presses "取消".
    {
        // Waits on the queue directly, without pumping, so the download-finished message sits
        // unhandled while cancel is pressed.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, 30s, [&] {
            return std::find(messages.begin(), messages.end(), WorkerMessage::FirmwareDownload) !=
                   messages.end();
        }));
    }
    ASSERT_EQ(model().phase, UpdatePhase::Busy);
    click(Action::MainButton);
    // Pumping now delivers the stale download message after the cancel; the page must still end
    // Idle, not updating, with nothing flashed.
    ASSERT_TRUE(pumpUntil([&] { return model().phase != UpdatePhase::Busy; }));
    EXPECT_EQ(model().phase, UpdatePhase::Idle);
    EXPECT_EQ(model().statusText, QStringLiteral("已取消下载"));
    EXPECT_FALSE(page->updating());
    EXPECT_EQ(instrument->config().version, 1020300);
}

TEST_F(FirmwarePageTest, ClosingDuringFlashingKeepsTheUpdateUntilItEndsAndThePageClosesAgain) {
    openWithList();
    click(Action::SelectVersion, 1020400);
    click(Action::MainButton);
    // updating() turns true once the run is under way; closing the page at that point must not
    // stop it.
    ASSERT_TRUE(pumpUntil([&] { return page->updating(); }));
    page->close(); // another page opened
    EXPECT_FALSE(page->panel().isVisible());
    EXPECT_TRUE(page->updating());
    // Reopening shows the running update: still Busy, no start allowed, no Close item.
    page->open();
    EXPECT_EQ(model().phase, UpdatePhase::Busy);
    EXPECT_FALSE(model().canStart);
    EXPECT_EQ(FwUpdatePanel::mainButtonLabel(model().phase), QStringLiteral("取消"));
    EXPECT_EQ(findItem(page->panel().items(), int(Action::Close)), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return model().phase >= UpdatePhase::Succeeded; }, 60s));
    EXPECT_EQ(model().phase, UpdatePhase::Succeeded);
    EXPECT_FALSE(model().canStart); // the ended run stays on the page
    page->close();
    // Closing and reopening after the run reloads the list, which now shows the new version and
    // allows a new start.
    page->open();
    ASSERT_TRUE(pumpUntil([&] { return !model().loading; }));
    EXPECT_TRUE(model().canStart);
    EXPECT_EQ(model().phase, UpdatePhase::Idle);
    EXPECT_EQ(model().versionLine, QStringLiteral("当前版本 v1.2.4"));
}

// The session restarted on an instrument that sits in its bootloader.
void restartInBootloader(FirmwarePageTest& t) {
    // Sets the simulated instrument's board to 6, then replaces the session so the page sees that
    // board through a fresh connection. An ASSERT in here only leaves this helper, so callers wrap
    // it in ASSERT_NO_FATAL_FAILURE.
    t.instrument->setBoard(6);
    t.session->close();
    t.session->waitClosed(500);
    // The new session uses the same link, and so the same instrument.
    t.session = test::LoopLink::makeSession(t.link);
    std::mutex m;
    std::condition_variable ready;
    t.session->setStateChanged([&](DeviceSession&) { ready.notify_all(); });
    t.session->start();
    std::unique_lock lock(m);
    ASSERT_TRUE(ready.wait_for(lock, 10s, [&] { return t.session->isReady(); }));
    t.session->setStateChanged({});
}

TEST_F(FirmwarePageTest, UpdateFromTheBootloaderEndsOnTheListOfTheReportedBoard) {
    // Flashed with board 0's image, the instrument comes back as board 1 (the simulator's
    // normal board) with the new version.
    server.setCatalogue(0, {entry(1020400)});
    // Stops the test here if the restarted session never became ready.
    ASSERT_NO_FATAL_FAILURE(restartInBootloader(*this));
    page->open();
    ASSERT_TRUE(model().bootloader);
    // In the bootloader the page asks for a board; choosing board 0 loads board 0's one-entry
    // list.
    click(Action::SelectBoard, 0);
    ASSERT_TRUE(pumpUntil([&] { return !model().loading; }));
    ASSERT_EQ(model().versions.size(), 1u);
    // Any confirmation asked for this flash is answered yes.
    answer = true;
    click(Action::SelectVersion, 1020400);
    click(Action::MainButton);
    ASSERT_TRUE(pumpUntil([&] { return model().phase >= UpdatePhase::Succeeded; }, 60s))
        << model().statusText.toStdString();
    ASSERT_EQ(model().phase, UpdatePhase::Succeeded) << model().statusText.toStdString();
    // After success the page reloads the list for the board the instrument now reports, so a
    // second loading phase is pumped.
    ASSERT_TRUE(pumpUntil([&] { return !model().loading; }));
    EXPECT_FALSE(model().bootloader);
    EXPECT_EQ(model().statusText, QStringLiteral("升级成功"));
    EXPECT_EQ(model().versionLine, QStringLiteral("当前版本 v1.2.4"));
    ASSERT_EQ(model().versions.size(), 3u); // board 1's list
    EXPECT_EQ(model().versions[0].tag, VersionTag::Current);
}

TEST_F(FirmwarePageTest, PageReopenedWhileFlashingLeavesTheBoardChoiceWhenTheUpdateEnds) {
    openWithList();
    click(Action::SelectVersion, 1020400);
    click(Action::MainButton);
    // Reopened while the instrument is in its bootloader: the page offers the board choice.
    ASSERT_TRUE(pumpUntil([&] { return page->updating() && session->board() == 6; }, 30s));
    page->close();
    page->open();
    EXPECT_TRUE(model().bootloader);
    ASSERT_TRUE(pumpUntil([&] { return model().phase >= UpdatePhase::Succeeded; }, 60s))
        << model().statusText.toStdString();
    ASSERT_EQ(model().phase, UpdatePhase::Succeeded) << model().statusText.toStdString();
    ASSERT_TRUE(pumpUntil([&] { return !model().loading; }));
    EXPECT_FALSE(model().bootloader);
    ASSERT_EQ(model().versions.size(), 3u);
    EXPECT_EQ(model().versions[0].tag, VersionTag::Current);
    // Once the update ends, no board button is laid out; findItem gives null for a missing item.
    EXPECT_FALSE(test::findItem(page->panel().items(), int(Action::SelectBoard), 0));
}

TEST_F(FirmwarePageTest, BootloaderBoardChoiceAndNoDevice) {
    // The same restart as restartInBootloader, done inline.
    instrument->setBoard(6);
    session->close();
    session->waitClosed(500);
    session = test::LoopLink::makeSession(link);
    std::mutex m;
    std::condition_variable ready;
    session->setStateChanged([&](DeviceSession&) { ready.notify_all(); });
    session->start();
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(ready.wait_for(lock, 10s, [&] { return session->isReady(); }));
    }
    session->setStateChanged({});
    server.setCatalogue(0, {entry(1010000)});
    page->open();
    EXPECT_TRUE(model().bootloader);
    click(Action::SelectBoard, 0); // "MEL480B"
    ASSERT_TRUE(pumpUntil([&] { return !model().loading; }));
    ASSERT_EQ(model().versions.size(), 1u);
    EXPECT_EQ(model().versions[0].version, 1010000);
    page->close();

    // Without a device the list says so.
    session->close();
    session->waitClosed(500);
    // With the session reset the currentDevice hook returns false, so opening shows the no-device
    // title and list message.
    session.reset();
    page->open();
    EXPECT_EQ(model().title, QStringLiteral("未连接设备"));
    EXPECT_EQ(model().listMessage, QStringLiteral("设备未连接"));
}

} // namespace
} // namespace scope
