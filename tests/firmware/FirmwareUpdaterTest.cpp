/*
 * Tests FirmwareUpdater, which flashes an image through a DeviceSession. It connects, reads the
 * board, switches to the bootloader when needed, erases, writes the image in acknowledged blocks
 * and sends a finish message. It then waits for the device to return and checks the version it
 * reports. UpdaterRig runs it against a simulated instrument and bootloader over a pseudo-terminal
 * or an in-memory loop, recording every progress report. ScriptedUpdater drives the device side by
 * hand through TestLink and pushMessage.
 */
#include "UpdaterFixture.h"
#include "sim/SimFirmwareImage.h"
#include "support/TestLink.h"

#include <gtest/gtest.h>

namespace scope {
namespace {

using namespace std::chrono_literals;
using State = FirmwareUpdater::State;
using test::UpdaterRig;

// versionText gives "1.3.0" for this code, since a fourth group of 0 is left off; the "target
// unknown" text below shows that form.
const int NewVersion = 1030000;

// intOr returns -1 for a missing or unusable member, so a message lacking any of the three never
// matches.
bool isRunStateRestart(const Json& m) {
    return intOr(m, "M", -1) == 6 && intOr(m, "P", -1) == 10 && intOr(m, "C", -1) == 10;
}
// The block index is the "P" member of the written message.
bool isBlockWrite(const Json& m, int index) {
    return intOr(m, "M", -1) == 245 && intOr(m, "P", -1) == index;
}

TEST(FirmwareUpdaterPty, FlashesTheImageAndTheDeviceComesBackWithTheNewVersion) {
    UpdaterRig rig(UpdaterRig::Wire::Pty);
    ASSERT_TRUE(rig.connect());
    const auto image = sim::makeSimFirmwareImage(NewVersion, 150); // blocks of 60, 60 and 30 bytes
    ASSERT_TRUE(rig.updater->start(image, NewVersion));
    EXPECT_TRUE(rig.updater->isRunning());
    const auto final = rig.progress.waitFinal();
    EXPECT_EQ(final.state, State::Done);
    EXPECT_EQ(final.text, "升级成功");
    EXPECT_EQ(final.percent, 100);
    ASSERT_TRUE(rig.updater->waitFinished(1000));
    EXPECT_FALSE(rig.updater->isRunning());
    EXPECT_EQ(rig.updater->state(), State::Done);
    EXPECT_EQ(rig.updater->message(), "升级成功");

    std::vector<std::tuple<State, int, std::string>> seen;
    for (const auto& r : rig.progress.reports())
        seen.emplace_back(r.state, r.percent, r.text);
    // The Writing percent is bytes written through the end of a block over the image size: after
    // an initial 0, 60/150 = 40, 120/150 = 80 and 150/150 = 100.
    const std::vector<std::tuple<State, int, std::string>> expected{
        {State::Preparing, 0, "准备升级…"},
        {State::Preparing, 0, "正在连接设备…"},
        {State::Preparing, 0, "正在读取板型…"},
        {State::EnteringBootloader, 0, "正在切换到 BootLoader…"},
        {State::Erasing, 0, "正在擦除 Flash…"},
        {State::Writing, 0, "正在写入固件…"},
        {State::Writing, 40, "正在写入固件…"},
        {State::Writing, 80, "正在写入固件…"},
        {State::Writing, 100, "正在写入固件…"},
        {State::Finishing, 100, "写入完成，正在收尾…"},
        {State::WaitingRestart, 100, "等待设备重启…"},
        {State::Done, 100, "升级成功"},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(rig.bootloader->flash(), image);
    EXPECT_EQ(rig.session->version(), NewVersion);
    // After the run the session reads board 1 and the new version back, and the restart message
    // went out exactly once.
    EXPECT_EQ(rig.session->board(), 1);
    EXPECT_EQ(rig.receivedCount(isRunStateRestart), 1);
}

TEST(FirmwareUpdaterPty, ADeviceAlreadyInItsBootloaderIsNotSwitched) {
    sim::InstrumentConfig config;
    // With board 6 the test expects the updater to go straight to erasing: no restart message and
    // no EnteringBootloader report.
    config.board = 6;
    UpdaterRig rig(UpdaterRig::Wire::Pty, config);
    ASSERT_TRUE(rig.connect());
    ASSERT_TRUE(rig.updater->start(sim::makeSimFirmwareImage(NewVersion, 60), NewVersion));
    EXPECT_EQ(rig.progress.waitFinal().text, "升级成功");
    EXPECT_EQ(rig.receivedCount(isRunStateRestart), 0);
    for (const auto& r : rig.progress.reports())
        EXPECT_NE(r.state, State::EnteringBootloader);
}

TEST(FirmwareUpdaterPty, ALostAcknowledgementSendsTheBlockAgain) {
    sim::BootloaderConfig boot;
    boot.dropAcks = 1; // block 0's first acknowledgement
    UpdaterRig rig(UpdaterRig::Wire::Pty, {}, boot);
    ASSERT_TRUE(rig.connect());
    ASSERT_TRUE(rig.updater->start(sim::makeSimFirmwareImage(NewVersion, 120), NewVersion));
    EXPECT_EQ(rig.progress.waitFinal().text, "升级成功");
    EXPECT_EQ(rig.receivedCount([](const Json& m) { return isBlockWrite(m, 0); }), 2);
    EXPECT_EQ(rig.receivedCount([](const Json& m) { return isBlockWrite(m, 1); }), 1);
    // Block 0 is sent twice and block 1 once. The log holds one batch line for blocks 0 to 1
    // counting that one resend, then the total line.
    const auto lines = rig.logLines();
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_TRUE(lines[0].starts_with("blocks=0-1 write_avg_us=")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" retries=1\r")) << lines[0];
}

TEST(FirmwareUpdaterPty, TenUnacknowledgedSendsFailTheBlock) {
    sim::BootloaderConfig boot;
    // Every acknowledgement of block 2 is dropped, so it is sent ten times (one send plus nine
    // retries) and the run fails without sending block 3. The log still gets a batch line for
    // blocks 0 to 2 and a total of three blocks.
    boot.dropAckOfBlock = 2;
    UpdaterRig rig(UpdaterRig::Wire::Pty, {}, boot);
    ASSERT_TRUE(rig.connect());
    ASSERT_TRUE(rig.updater->start(sim::makeSimFirmwareImage(NewVersion, 300), NewVersion));
    const auto final = rig.progress.waitFinal();
    EXPECT_EQ(final.state, State::Failed);
    EXPECT_EQ(final.text, "写入失败：第 2 块没等到确认");
    EXPECT_EQ(final.percent, 60); // block 2 ends at byte 180 of 300
    EXPECT_EQ(rig.receivedCount([](const Json& m) { return isBlockWrite(m, 2); }), 10);
    EXPECT_EQ(rig.receivedCount([](const Json& m) { return isBlockWrite(m, 3); }), 0);
    const auto lines = rig.logLines();
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_TRUE(lines[0].starts_with("blocks=0-2 ")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" retries=9\r")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("total blocks=3 ")) << lines[1];
}

TEST(FirmwareUpdaterPty, CancelDuringTheEraseWaitEndsAtOnce) {
    sim::BootloaderConfig boot;
    // The bootloader never answers the erase, so the updater stays in its erase wait.
    boot.ignoreErase = true;
    auto timing = UpdaterRig::quickTiming();
    timing.eraseWait = 20000ms; // what the device is given; the cancel must not wait for it
    UpdaterRig rig(UpdaterRig::Wire::Pty, {}, boot, timing);
    ASSERT_TRUE(rig.connect());
    ASSERT_TRUE(rig.updater->start(sim::makeSimFirmwareImage(NewVersion, 600), NewVersion));
    ASSERT_TRUE(rig.progress.waitFor(State::Erasing));
    // Waiting until the erase message has reached the instrument makes the cancel land inside that
    // wait, not before it.
    ASSERT_TRUE(rig.instrument->waitReceived(
        [](const auto& received) {
            for (const auto& r : received)
                if (r.text == R"({"M":246})")
                    return true;
            return false;
        },
        5s));
    const auto before = std::chrono::steady_clock::now();
    rig.updater->cancel();
    const auto final = rig.progress.waitFinal(5s);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_EQ(final.state, State::Cancelled);
    EXPECT_EQ(final.percent, 0);
    EXPECT_EQ(final.text, "已取消");
    EXPECT_TRUE(rig.logLines().empty()) << "nothing is logged before the write step";
}

TEST(FirmwareUpdaterPty, TheVersionReadBackDecidesTheOutcome) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> image;
        std::optional<int> versionAfterRestart;
        int target;
        State state;
        std::string text;
    };
    const std::vector<std::uint8_t> plain(90, 0x42); // not a simulator image: no version after restart
    const Case cases[] = {
        {"same version", sim::makeSimFirmwareImage(NewVersion, 90), std::nullopt, NewVersion, State::Done,
         "升级成功"},
        {"other version", sim::makeSimFirmwareImage(1020300, 90), 1020305, 1020300, State::Failed,
         "升级未生效：设备回读 v1.2.3.5，目标 v1.2.3"},
        {"target unknown", sim::makeSimFirmwareImage(NewVersion, 90), std::nullopt, -1, State::Done,
         "升级完成，目标版本未知，无法核对（设备回读 v1.3.0）"},
        {"device reports none", plain, std::nullopt, NewVersion, State::Done,
         "升级完成，设备未上报版本，无法确认"},
    };
    for (const auto& c : cases) {
        sim::BootloaderConfig boot;
        boot.versionAfterRestart = c.versionAfterRestart;
        // A new rig per case, so no device state carries over from the case before.
        UpdaterRig rig(UpdaterRig::Wire::Pty, {}, boot);
        ASSERT_TRUE(rig.connect()) << c.what;
        ASSERT_TRUE(rig.updater->start(c.image, c.target)) << c.what;
        const auto final = rig.progress.waitFinal();
        EXPECT_EQ(final.state, c.state) << c.what;
        EXPECT_EQ(final.percent, 100) << c.what;
        EXPECT_EQ(final.text, c.text) << c.what;
    }
}

TEST(FirmwareUpdaterPty, ADeviceThatStaysInItsBootloaderFailsTheRun) {
    sim::BootloaderConfig boot;
    // The bootloader never returns to normal mode. The 1 s restartLimit bounds the wait, after
    // which the run fails at 100%.
    boot.stuck = true;
    auto timing = UpdaterRig::quickTiming();
    timing.restartLimit = 1s;
    UpdaterRig rig(UpdaterRig::Wire::Pty, {}, boot, timing);
    ASSERT_TRUE(rig.connect());
    ASSERT_TRUE(rig.updater->start(sim::makeSimFirmwareImage(NewVersion, 60), NewVersion));
    const auto final = rig.progress.waitFinal();
    EXPECT_EQ(final.state, State::Failed);
    EXPECT_EQ(final.percent, 100);
    EXPECT_EQ(final.text, "设备没有回到正常工作模式，请重新上电确认");
}

TEST(FirmwareUpdaterLoop, FourHundredFiftyBlocksLogThreeBatchesAndATotal) {
    // 450 blocks of 60 bytes give one log line per 200 blocks: 0-199, 200-399, then the last 50 as
    // 400-449, followed by a total line.
    UpdaterRig rig(UpdaterRig::Wire::Loop);
    ASSERT_TRUE(rig.connect());
    const auto image = sim::makeSimFirmwareImage(NewVersion, 450 * 60);
    ASSERT_TRUE(rig.updater->start(image, NewVersion));
    EXPECT_EQ(rig.progress.waitFinal().text, "升级成功");
    EXPECT_EQ(rig.bootloader->flash(), image);
    const auto lines = rig.logLines();
    ASSERT_EQ(lines.size(), 4U);
    const char* prefixes[] = {"blocks=0-199 write_avg_us=", "blocks=200-399 write_avg_us=",
                              "blocks=400-449 write_avg_us=", "total blocks=450 write_avg_us="};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(lines[i].starts_with(prefixes[i])) << lines[i];
        EXPECT_TRUE(lines[i].ends_with("\r")) << "CR LF line ends";
        EXPECT_NE(lines[i].find(" ack_avg_us="), std::string::npos) << lines[i];
    }
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(lines[i].ends_with(" retries=0\r")) << lines[i];
    // Only the total line carries the elapsed time.
    EXPECT_NE(lines[3].find(" elapsed_ms="), std::string::npos);

    // A second run appends; the earlier lines stay.
    ASSERT_TRUE(rig.updater->waitFinished(1000));
    ASSERT_TRUE(rig.updater->start(sim::makeSimFirmwareImage(NewVersion, 60), NewVersion));
    rig.progress.waitFor(State::Preparing);
    ASSERT_TRUE(rig.updater->waitFinished(20000));
    EXPECT_EQ(rig.logLines().size(), 6U);
}

TEST(FirmwareUpdaterLoop, SixtyOneBytesAreTwoBlocksReportedAt98And100) {
    // 61 bytes make blocks of 60 and 1. 60/61 is 98.36, truncated to 98, then the last block
    // brings 100.
    UpdaterRig rig(UpdaterRig::Wire::Loop);
    ASSERT_TRUE(rig.connect());
    const auto image = sim::makeSimFirmwareImage(NewVersion, 61);
    ASSERT_TRUE(rig.updater->start(image, NewVersion));
    EXPECT_EQ(rig.progress.waitFinal().text, "升级成功");
    std::vector<int> writing;
    for (const auto& r : rig.progress.reports())
        if (r.state == State::Writing)
            writing.push_back(r.percent);
    EXPECT_EQ(writing, (std::vector<int>{0, 98, 100}));
    EXPECT_EQ(rig.bootloader->flash(), image);
}

// The device side is scripted here: the session runs over the in-memory TestLink.
class ScriptedUpdater : public ::testing::Test {
protected:
    // An empty logPath turns the log off. The erase wait drops to 100 ms, so the ten erase
    // attempts in the inbox test finish quickly.
    void SetUp() override {
        session = test::TestLink::makeSession(link);
        FirmwareUpdater::Options options;
        options.logPath.clear();
        options.timing = UpdaterRig::quickTiming();
        options.timing.eraseWait = 100ms;
        updater = std::make_shared<FirmwareUpdater>(session, options);
        updater->setProgressCallback(progress.callback());
    }
    // The updater goes first, so it stops before the session it uses is closed.
    void TearDown() override {
        updater.reset();
        session->close();
        session->waitClosed(500);
    }
    void handshake(int board) {
        // Feeds the device's identity reply, with the board in "A" and the version in "B"; 1020300
        // is used here.
        link->feed(R"({"A":)" + std::to_string(board) + R"(,"B":1020300,"CHAMOUNT":2,"I":5,"M":4,"P":26})");
    }
    // Waits until a written message satisfies the test (the writer is paced, so writes lag sends).
    bool waitForWrite(const std::function<bool(const std::vector<std::string>&)>& test) {
        // Polls the written texts against a 3 s deadline, waiting up to 100 ms for one more write
        // each round. A predicate that is already true returns at once.
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        while (!test(link->writtenTexts())) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            link->waitForWrites(link->writtenTexts().size() + 1, 100ms);
        }
        return true;
    }
    // The substring match on "M":24 also matches "M":244, 245 and 246, so messages of all those
    // codes count.
    std::vector<std::string> bootloaderWrites() const {
        std::vector<std::string> out;
        for (const auto& t : link->writtenTexts())
            if (t.find(R"("M":24)") != std::string::npos)
                out.push_back(t);
        return out;
    }

    std::shared_ptr<test::TestLink> link = std::make_shared<test::TestLink>();
    std::shared_ptr<DeviceSession> session;
    std::shared_ptr<FirmwareUpdater> updater;
    test::ProgressLog progress;
};

TEST_F(ScriptedUpdater, RefusedImagesReportFailedAndSendNothing) {
    session->start();
    handshake(6);
    const struct {
        std::size_t size;
        bool accepted;
        const char* text;
    } cases[] = {
        {0, false, "固件文件为空，未发送任何报文"},
        {1048577, false, "固件超过 1 MB，可能选错了文件，未发送任何报文"},
    };
    // A refused start returns false, sets state Failed at 0% with the reason, and starts no run. 0
    // bytes and 1 MiB + 1 are refused, while exactly 1 MiB is taken further down.
    for (const auto& c : cases) {
        EXPECT_EQ(updater->start(std::vector<std::uint8_t>(c.size, 1), 1), c.accepted);
        EXPECT_FALSE(updater->isRunning());
        EXPECT_EQ(updater->state(), State::Failed);
        EXPECT_EQ(updater->progress(), 0);
        EXPECT_EQ(updater->message(), c.text);
    }
    EXPECT_TRUE(bootloaderWrites().empty());
    // Exactly 1 MiB is accepted.
    EXPECT_TRUE(updater->start(std::vector<std::uint8_t>(1048576, 1), 1));
    updater->cancel();
    EXPECT_TRUE(updater->waitFinished(5000));
}

TEST_F(ScriptedUpdater, StartWhileRunningIsRefusedAndLeavesTheRunAlone) {
    session->start(); // never answered: the updater waits in its connect step
    ASSERT_TRUE(updater->start(std::vector<std::uint8_t>(120, 1), 1));
    ASSERT_TRUE(progress.waitFor(State::Preparing));
    const auto before = progress.reports().size();
    // The second start is refused while running, even with an empty image that would be refused
    // anyway. The running check therefore comes before the image check.
    EXPECT_FALSE(updater->start(std::vector<std::uint8_t>(60, 2), 2));
    EXPECT_FALSE(updater->start({}, 2)) << "refused before the image is looked at";
    EXPECT_TRUE(updater->isRunning());
    // The running connect step may report on its own; a refused start adds no report of its
    // own, so nothing after `before` leaves the connect step or reports a failure.
    const auto reports = progress.reports();
    for (std::size_t i = before; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].state, State::Preparing) << i;
        EXPECT_NE(reports[i].state, State::Failed) << i;
    }
    // The run is still going 50 ms later; only the cancel ends the connect wait.
    EXPECT_FALSE(updater->waitFinished(50));
    updater->cancel();
    const auto final = progress.waitFinal();
    EXPECT_EQ(final.state, State::Cancelled);
    EXPECT_EQ(final.text, "已取消");
    EXPECT_TRUE(updater->waitFinished(1000));
}

TEST_F(ScriptedUpdater, ASessionThatNeverOpensFailsTheConnectStep) {
    // The session is never started, so the connect step waits out connectLimit (200 ms) and fails.
    // A separate updater is built because the fixture's one uses the fixture timing.
    auto timing = UpdaterRig::quickTiming();
    timing.connectLimit = 200ms;
    FirmwareUpdater::Options options;
    options.logPath.clear();
    options.timing = timing;
    auto u = std::make_shared<FirmwareUpdater>(session, options);
    u->setProgressCallback(progress.callback());
    ASSERT_TRUE(u->start(std::vector<std::uint8_t>(60, 1), 1));
    const auto final = progress.waitFinal();
    EXPECT_EQ(final.state, State::Failed);
    EXPECT_EQ(final.text, "设备未连接：会话没有打开");
}

// The inbox keeps the 64 newest texts: an erase acknowledgement followed by 63 others survives
// until the erase is awaited, followed by 64 others it is gone.
TEST_F(ScriptedUpdater, TheInboxDropsTheOldestBeyond64) {
    // Each pass rebuilds the fixture by hand, so the second pass starts with a fresh link and an
    // empty inbox.
    for (const int junk : {63, 64}) {
        TearDown();
        link = std::make_shared<test::TestLink>();
        SetUp();
        test::ProgressLog log;
        updater->setProgressCallback(log.callback());
        session->start();
        // The session's first write shows it is running before the updater starts.
        ASSERT_TRUE(link->waitForWrites(1, 2000ms));
        ASSERT_TRUE(updater->start(std::vector<std::uint8_t>(60, 1), 1)); // waits for the session
        // Messages pushed before the erase is even sent stay in the inbox and are read when the
        // erase is awaited.
        updater->pushMessage(R"({"M0":246})");
        for (int i = 0; i < junk; ++i)
            updater->pushMessage(R"({"M0":245,"P":99,"C":0})");
        // The empty text takes no inbox place. With 63 junk texts the acknowledgement is the
        // oldest of exactly 64 and would otherwise be pushed out.
        updater->pushMessage(""); // ignored
        handshake(6);
        if (junk == 63) {
            EXPECT_TRUE(log.waitFor(State::Writing)) << "the erase acknowledgement was kept";
        } else {
            // With 64 junk texts the acknowledgement is the 65th newest and is dropped, so all ten
            // erase attempts go unanswered.
            const auto final = log.waitFinal();
            EXPECT_EQ(final.state, State::Failed);
            EXPECT_EQ(final.text, "擦除失败：10 次都没等到应答");
            int erases = 0;
            for (const auto& t : link->writtenTexts())
                erases += t == R"({"M":246})";
            EXPECT_EQ(erases, 10);
        }
        updater->cancel();
        updater->waitFinished(5000);
    }
}

// Only {"M0":245,"P":i,"C":0} with integer members acknowledges block i.
TEST_F(ScriptedUpdater, NearMissAcknowledgementsAreDiscarded) {
    session->start();
    handshake(6);
    // With target -1 the version read back is reported but not compared.
    ASSERT_TRUE(updater->start(std::vector<std::uint8_t>(60, 7), -1));
    ASSERT_TRUE(progress.waitFor(State::Erasing));
    ASSERT_TRUE(link->waitForWrites(3, 2000ms)); // identity query, heartbeat or erase
    updater->pushMessage(R"({"M0":246})");
    ASSERT_TRUE(progress.waitFor(State::Writing));
    // Each differs from the valid acknowledgement in one way: wrong C, wrong P, a float member, a
    // text member, a missing C, text that is not JSON, or P = 2^32, which must not wrap to 0.
    for (const char* nearMiss :
         {R"({"C":1,"M0":245,"P":0})", R"({"C":0,"M0":245,"P":1})", R"({"C":0,"M0":245,"P":0.0})",
          R"({"C":0,"M0":245.0,"P":0})", R"({"C":"0","M0":245,"P":0})", R"({"M0":245,"P":0})", "not json",
          R"({"C":0,"M0":245,"P":4294967296})"})
        updater->pushMessage(nearMiss);
    // None of them counts, so block 0 goes out again after the acknowledgement wait.
    const auto sendsOfBlock0 = [](const std::vector<std::string>& written) {
        int n = 0;
        for (const auto& t : written)
            n += t.find(R"("M":245,"P":0})") != std::string::npos;
        return n;
    };
    // Block 0 is written a second time once the acknowledgement wait passes without a valid reply.
    EXPECT_TRUE(waitForWrite([&](const auto& w) { return sendsOfBlock0(w) == 2; }));
    updater->pushMessage(R"({"C":0,"M0":245,"P":0})");
    ASSERT_TRUE(progress.waitFor(State::WaitingRestart));
    // The finish message goes out; the device "restarts" with a new version.
    EXPECT_TRUE(
        waitForWrite([](const auto& w) { return std::find(w.begin(), w.end(), R"({"M":244})") != w.end(); }));
    // The valid acknowledgement stops any further resend of block 0.
    EXPECT_EQ(sendsOfBlock0(link->writtenTexts()), 2) << "acknowledged: not sent again";
    link->feed(R"({"A":1,"B":1030002,"CHAMOUNT":2,"I":5,"M":4,"P":26})");
    const auto final = progress.waitFinal();
    EXPECT_EQ(final.state, State::Done);
    EXPECT_EQ(final.text, "升级完成，目标版本未知，无法核对（设备回读 v1.3.0.2）");
}

TEST_F(ScriptedUpdater, BlockMessageCarriesBase64AndByteSum) {
    session->start();
    handshake(6);
    // The first byte is 1 and the other 59 are 255, so the byte sum "CK" is 1 + 59 × 255 = 15046.
    // "C" holds the base64 of all 60 bytes, and members appear in key order.
    std::vector<std::uint8_t> image(60, 255);
    image[0] = 1;
    ASSERT_TRUE(updater->start(image, 1));
    ASSERT_TRUE(progress.waitFor(State::Erasing));
    updater->pushMessage(R"({"M0":246})");
    ASSERT_TRUE(progress.waitFor(State::Writing));
    const std::string expected =
        R"({"C":"Af//////////////////////////////////////////////////////////////////////////////","CK":15046,"M":245,"P":0})";
    EXPECT_TRUE(
        waitForWrite([&](const auto& w) { return std::find(w.begin(), w.end(), expected) != w.end(); }));
    // The one block covers all 60 bytes, so progress already stands at 100, and the cancel keeps
    // it.
    updater->cancel();
    EXPECT_TRUE(updater->waitFinished(2000));
    EXPECT_EQ(updater->state(), State::Cancelled);
    EXPECT_EQ(updater->progress(), 100) << "the percentage reached is kept";
}

} // namespace
} // namespace scope
