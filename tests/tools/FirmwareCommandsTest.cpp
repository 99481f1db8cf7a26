// scopectl fw-list, fw-download and fw-flash as a black box, against the simulated firmware
// server (UDP on loopback) and the simulated instrument with its bootloader (pseudo-terminal).

#include "RunScopectl.h"
#include "firmware/FirmwareProtocol.h"
#include "sim/Bootloader.h"
#include "sim/FirmwareServerSim.h"
#include "sim/PtyServer.h"
#include "sim/SimFirmwareImage.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <signal.h>

namespace scope {
namespace {

using test::runScopectl;

// Written into the deployment file in SetUp and given to the simulated server, so the command and
// the server share one access key.
const std::string Key = "00112233445566778899aabbccddeeff";
// The command's output shows OldVersion as 1.2.3 and NewVersion as 1.3.0.
const int OldVersion = 1020300;
const int NewVersion = 1030000;

// Returns the last non-empty line, after trimming trailing newlines. For "a\nb\n\n", end lands on
// 'b' at index 2 and begin on the newline at 1, giving "b". Text that is empty or only newlines
// gives "". The tests use it to read the final message after the progress lines.
std::string lastLine(const std::string& text) {
    auto end = text.find_last_not_of('\n');
    if (end == std::string::npos)
        return {};
    const auto begin = text.rfind('\n', end);
    return text.substr(begin == std::string::npos ? 0 : begin + 1,
                       end - (begin == std::string::npos ? 0 : begin + 1) + 1);
}

class FirmwareCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/scopectl-fw-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        // This test's own settings: loopback endpoints, its own key, its own temp and config folders.
        std::ofstream(dir / "deployment.ini")
            << "[Firmware]\nEndpoints=127.0.0.1:9\nAccessKey=" << Key << "\n[Serial]\nExtraPorts=\n";
        ::setenv("SCOPE_DEPLOYMENT", (dir / "deployment.ini").c_str(), 1);
        ::setenv("TMPDIR", dir.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);

        // The new image is 2500 bytes, which the flash log reports as 42 blocks.
        newImage = sim::makeSimFirmwareImage(NewVersion, 2500, 7);
        sim::FirmwareServerSim::Entry a{"fw-1-new", NewVersion, newImage, {}, {}, false, false};
        sim::FirmwareServerSim::Entry b{
            "fw-1-old", OldVersion, sim::makeSimFirmwareImage(OldVersion, 100), {}, {}, false, false};
        // Board 1 lists the new entry before the old one, and fw-list prints them in that order.
        server.setCatalogue(1, {a, b});
        // Port 0 lets the system choose a free port; endpoint() then reports the one actually
        // bound.
        ASSERT_TRUE(server.start("127.0.0.1", 0));
    }
    // The pseudo-terminal is stopped before the server, and the folder is removed with the
    // error_code overload so a failure there does not throw.
    void TearDown() override {
        if (pty)
            pty->stop();
        server.stop();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // Starts an instrument at the old version with no frames and a bootloader, behind a
    // pseudo-terminal, and returns its path for fw-flash. EXPECT is used instead of ASSERT because
    // ASSERT can only return from a void function.
    std::string serveInstrument(sim::BootloaderConfig boot = {}) {
        sim::InstrumentConfig config;
        config.version = OldVersion;
        config.framesPerSecond = 0;
        instrument = std::make_shared<sim::Instrument>(config);
        instrument->addExtension(std::make_shared<sim::Bootloader>(boot));
        pty = std::make_unique<sim::PtyServer>(instrument);
        std::string error;
        EXPECT_TRUE(pty->start(&error)) << error;
        return pty->slavePath();
    }

    // Every call overwrites the same image.bin, so a returned path holds only the latest bytes;
    // each run must finish before the next write.
    std::string writeImage(const std::vector<std::uint8_t>& bytes) {
        const auto path = (dir / "image.bin").string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    std::filesystem::path dir;
    sim::FirmwareServerSim server{Key};
    std::shared_ptr<sim::Instrument> instrument;
    std::unique_ptr<sim::PtyServer> pty;
    std::vector<std::uint8_t> newImage;
};

// Each entry prints tab-separated version, size, MD5 and name. An unknown board exits 0 with empty
// stdout, an unreachable server exits 5, and usage errors exit 2: a missing board, a non-numeric
// board, or a server without a port.
TEST_F(FirmwareCommandsTest, ListShowsVersionSizeMd5AndNameOrTheReason) {
    auto r = runScopectl({"fw-list", "--board", "1", "--server", server.endpoint()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(
        r.out, "1.3.0\t2500\t" + fwproto::md5Hex(newImage.data(), newImage.size()) +
                   "\tfw-1-new\n1.2.3\t100\t" +
                   [] {
                       const auto old = sim::makeSimFirmwareImage(OldVersion, 100);
                       return fwproto::md5Hex(old.data(), old.size());
                   }() +
                   "\tfw-1-old\n");

    // An empty list is empty stdout; the reason is a message.
    r = runScopectl({"fw-list", "--board=4", "--server=" + server.endpoint()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "scopectl fw-list: 型号 4：该型号没有可升级固件\n");

    // Without --server: the deployment's endpoint, which nothing answers.
    r = runScopectl({"fw-list", "--board", "1"});
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_EQ(r.err, "scopectl fw-list: 无法连接升级服务器（127.0.0.1:9）\n");

    // The user's fwserver.txt adds the simulated server in front of the deployment's.
    std::filesystem::create_directories(dir / "config/Scope");
    // XDG_CONFIG_HOME points into the test folder, so this is the fwserver.txt the command reads.
    std::ofstream(dir / "config/Scope/fwserver.txt") << server.endpoint() << "\n";
    r = runScopectl({"fw-list", "--board", "1"});
    EXPECT_EQ(r.exitCode, 0) << r.err;

    for (const std::vector<std::string>& bad : {std::vector<std::string>{"fw-list"},
                                                {"fw-list", "--board", "x"},
                                                {"fw-list", "--board", "1", "--server", "nohostport"}})
        EXPECT_EQ(runScopectl(bad).exitCode, 2);
}

// A good download writes exactly the listed bytes and prints nothing. An unknown name exits 3 and
// names itself. A corrupted block fails the MD5 check with exit 6, and no file is left behind.
TEST_F(FirmwareCommandsTest, DownloadWritesTheCheckedImage) {
    const auto out = (dir / "got.bin").string();
    auto r =
        runScopectl({"fw-download", "fw-1-new", "--board", "1", "--out", out, "--server", server.endpoint()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::ifstream in(out, std::ios::binary);
    const std::vector<std::uint8_t> got((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
    EXPECT_EQ(got, newImage);

    EXPECT_TRUE(r.out.empty()) << r.out;

    // --out - is standard output, never a file named "-".
    r = runScopectl({"fw-download", "fw-1-new", "--board", "1", "--out", "-", "--server", server.endpoint()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, std::string(newImage.begin(), newImage.end()));
    EXPECT_FALSE(std::filesystem::exists("-"));

    r = runScopectl({"fw-download", "fw-9", "--board", "1", "--out", out, "--server", server.endpoint()});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find("fw-9"), std::string::npos) << r.err;

    // From here on the server corrupts one block of every download it serves.
    sim::FirmwareServerSim::Faults f;
    f.corruptBlocks = 1;
    server.setFaults(f);
    const auto other = (dir / "bad.bin").string();
    r = runScopectl(
        {"fw-download", "fw-1-new", "--board", "1", "--out", other, "--server", server.endpoint()});
    EXPECT_EQ(r.exitCode, 6);
    EXPECT_EQ(r.err, "scopectl fw-download: MD5 校验失败，固件内容与列表不符\n");
    EXPECT_FALSE(std::filesystem::exists(other)) << "a failed download leaves no file";
}

// Under an English locale the progress and failures are English; the outcome on stdout and the
// exit codes stay what scripts read.
TEST_F(FirmwareCommandsTest, EnglishMessagesKeepTheDataAndTheExitCodes) {
    // Only stderr changes with the locale. The flash outcome printed on stdout at the end is the
    // same text as in the default locale.
    test::RunOptions english;
    english.env = {{"LC_ALL", "C.UTF-8"}};
    sim::FirmwareServerSim::Faults f;
    f.corruptBlocks = 1;
    server.setFaults(f);
    const auto other = (dir / "bad.bin").string();
    auto r = runScopectl(
        {"fw-download", "fw-1-new", "--board", "1", "--out", other, "--server", server.endpoint()}, english);
    EXPECT_EQ(r.exitCode, 6);
    EXPECT_EQ(r.err, "scopectl fw-download: MD5 check failed, firmware does not match the list\n");
    r = runScopectl({"fw-list", "--board", "1", "--server", "127.0.0.1:9"}, english);
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_EQ(r.err, "scopectl fw-list: Cannot reach the firmware server (127.0.0.1:9)\n");

    const auto port = serveInstrument();
    const auto image = writeImage(newImage);
    const auto md5 = fwproto::md5Hex(newImage.data(), newImage.size());
    r = runScopectl({"fw-flash", port, "--image", image, "--version", "1.3.0", "--md5", md5}, english);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "升级成功\n");
    EXPECT_NE(r.err.find("Writing firmware…"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("正在写入固件"), std::string::npos) << r.err;
}

// After a good flash the instrument holds the new version and reports a board other than the
// bootloader's. The first line of the timing log names the block range written.
TEST_F(FirmwareCommandsTest, FlashEndsInSuccessAndTheInstrumentReportsTheNewVersion) {
    const auto port = serveInstrument();
    const auto image = writeImage(newImage);
    const auto md5 = fwproto::md5Hex(newImage.data(), newImage.size());
    const auto r = runScopectl({"fw-flash", port, "--image", image, "--version", "1.3.0", "--md5", md5});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The outcome is the data; the progress lines are messages.
    EXPECT_EQ(r.out, "升级成功\n");
    EXPECT_NE(r.err.find("scopectl fw-flash: [##"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("正在写入固件…"), std::string::npos);
    EXPECT_EQ(instrument->config().version, NewVersion);
    EXPECT_NE(instrument->config().board, sim::Bootloader::Board);
    // The run's timing lines went to scope_fw.log in the temporary folder.
    std::ifstream log(dir / "scope_fw.log");
    std::string line;
    ASSERT_TRUE(std::getline(log, line));
    EXPECT_TRUE(line.starts_with("blocks=0-41 ")) << line; // 2500 bytes: 42 blocks
}

TEST_F(FirmwareCommandsTest, FlashChecksTheImageAgainstTheServersListWithoutMd5) {
    // The deployment's firmware server is the simulated one, as an installed program would use.
    std::ofstream(dir / "deployment.ini", std::ios::trunc)
        << "[Firmware]\nEndpoints=" << server.endpoint() << "\nAccessKey=" << Key
        << "\n[Serial]\nExtraPorts=\n";
    // The bootloader is kept here, unlike in serveInstrument, so its erase count can be read after
    // each run.
    auto boot = std::make_shared<sim::Bootloader>();
    sim::InstrumentConfig config;
    config.version = OldVersion;
    config.framesPerSecond = 0;
    instrument = std::make_shared<sim::Instrument>(config);
    instrument->addExtension(boot);
    pty = std::make_unique<sim::PtyServer>(instrument);
    ASSERT_TRUE(pty->start());
    const auto port = pty->slavePath();

    // Refused before the instrument is touched: a cut image, a version the server does not
    // list, an MD5 that does not match.
    const std::vector<std::uint8_t> cut(newImage.begin(), newImage.begin() + 2000);
    struct Case {
        std::vector<std::uint8_t> image;
        std::vector<std::string> extra;
        int exitCode;
        std::string says;
    } cases[] = {
        {cut, {"--version", "1.3.0"}, 6, "与列表中的固件"},
        {newImage, {"--version", "1.4.0"}, 3, "升级服务器没有型号 1 的版本 1.4.0"},
        {newImage, {"--version", "1.3.0", "--md5", fwproto::md5Hex(cut.data(), cut.size())}, 6, "未升级"},
        {newImage, {"--version", "-1"}, 2, "--md5"},
    };
    // Every refused case must exit with its code, print nothing on stdout, and leave the flash
    // unerased and the version unchanged.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> args{"fw-flash", port, "--image", writeImage(c.image)};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto r = runScopectl(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(boot->erases(), 0);
        EXPECT_EQ(instrument->config().version, OldVersion);
    }

    // The listed image itself goes through.
    const auto r = runScopectl({"fw-flash", port, "--image", writeImage(newImage), "--version", "1.3.0"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(boot->erases(), 1);
    EXPECT_EQ(instrument->config().version, NewVersion);
}

// A restart that still reads the old version exits 1. An empty image exits 1 before any packet is
// sent. A missing image file exits 3. No --version, a malformed version and a short MD5 each exit
// 2. The integer form of NewVersion is accepted and shown as v1.3.0.
TEST_F(FirmwareCommandsTest, FlashFailuresExitNonZeroWithTheFinalText) {
    sim::BootloaderConfig boot;
    boot.versionAfterRestart = OldVersion;
    const auto port = serveInstrument(boot);
    const auto md5 = fwproto::md5Hex(newImage.data(), newImage.size());
    auto r = runScopectl({"fw-flash", port, "--image", writeImage(newImage), "--version",
                          std::to_string(NewVersion), "--md5", md5});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(lastLine(r.err), "scopectl fw-flash: 升级未生效：设备回读 v1.2.3，目标 v1.3.0") << r.err;

    r = runScopectl({"fw-flash", port, "--image", writeImage({}), "--version", "-1", "--md5",
                     "D41D8CD98F00B204E9800998ECF8427E"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(lastLine(r.err), "scopectl fw-flash: 固件文件为空，未发送任何报文") << r.err;

    r = runScopectl(
        {"fw-flash", port, "--image", (dir / "absent.bin").string(), "--version", "1", "--md5", md5});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(runScopectl({"fw-flash", port, "--image", writeImage(newImage)}).exitCode, 2);
    EXPECT_EQ(runScopectl({"fw-flash", port, "--image", writeImage(newImage), "--version", "1.x"}).exitCode,
              2);
    EXPECT_EQ(runScopectl(
                  {"fw-flash", port, "--image", writeImage(newImage), "--version", "1.3.0", "--md5", "12ab"})
                  .exitCode,
              2);
}

TEST_F(FirmwareCommandsTest, FlashWithoutAReportedVersionHasItsOwnExitCode) {
    sim::BootloaderConfig boot;
    // -1 makes the restarted instrument report no version, which fw-flash exits with 7.
    boot.versionAfterRestart = -1;
    const auto port = serveInstrument(boot);
    const auto r = runScopectl({"fw-flash", port, "--image", writeImage(newImage), "--version", "1.3.0",
                                "--md5", fwproto::md5Hex(newImage.data(), newImage.size())});
    EXPECT_EQ(r.exitCode, 7) << r.err;
    EXPECT_EQ(lastLine(r.err), "scopectl fw-flash: 升级完成，设备未上报版本，无法确认") << r.err;
}

// A signal or a closed pipe during the write never leaves a half-written flash: the write runs
// to its end, then the command exits 128 + the signal. The bootloader holds a middle block's
// acknowledgement until the command has taken the signal, so the signal surely arrives during
// the write however slowly either side runs.
TEST_F(FirmwareCommandsTest, SignalsDuringTheWriteAreHeldUntilTheLastBlock) {
    // Exit codes are 128 plus the signal: SIGINT 2 gives 130, SIGTERM 15 gives 143, and a closed
    // pipe counts as SIGPIPE 13, giving 141.
    struct Case {
        const char* name;
        int sig; // 0: the stdout pipe is closed instead
        int exitCode;
    } cases[] = {{"SIGINT", SIGINT, 130}, {"SIGTERM", SIGTERM, 143}, {"closed pipe", 0, 141}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::BootloaderConfig held;
        // Block 20 of the 42 is held, so the interruption lands in the middle of the write.
        held.holdAckOfBlock = 20; // of 42
        auto boot = std::make_shared<sim::Bootloader>(held);
        sim::InstrumentConfig config;
        config.version = OldVersion;
        config.framesPerSecond = 0;
        instrument = std::make_shared<sim::Instrument>(config);
        instrument->addExtension(boot);
        // The previous row's pseudo-terminal is stopped before a new instrument replaces it.
        if (pty)
            pty->stop();
        pty = std::make_unique<sim::PtyServer>(instrument);
        ASSERT_TRUE(pty->start());

        test::RunOptions options;
        bool writing = false;
        // Fires once stderr shows the Chinese form of "Writing firmware…" while the
        // acknowledgement is held. It records that in writing, so the check below proves the
        // interruption came during the write.
        options.when = [&](const std::string&, const std::string& err) {
            writing = err.find("正在写入固件…") != std::string::npos && boot->ackHeld();
            return writing;
        };
        // Sends the row's signal to the command's process or, for the pipe row, closes its stdout.
        options.then = [&](test::RunControl& control) {
            if (c.sig)
                ::kill(control.pid, c.sig);
            else
                control.closeStdout = true;
        };
        // The write goes on once the command has said it took the signal (at once for the pipe,
        // which it only notices at its last output).
        options.next.push_back({[&](const std::string&, const std::string& err) {
                                    return !c.sig || err.find("先完成写入") != std::string::npos;
                                },
                                [&](test::RunControl&) { boot->releaseHeldAck(); }});
        const auto r =
            runScopectl({"fw-flash", pty->slavePath(), "--image", writeImage(newImage), "--version", "1.3.0",
                         "--md5", fwproto::md5Hex(newImage.data(), newImage.size())},
                        options);
        ASSERT_TRUE(writing) << r.err;
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        // Erased once and written whole.
        EXPECT_EQ(boot->erases(), 1);
        // The whole image is in flash after one erase, so the interruption did not cut the write
        // short.
        EXPECT_EQ(boot->flash(), newImage);
        // The texts announcing that the write will finish first, and that the command was
        // interrupted, are checked only for real signals.
        if (c.sig) {
            EXPECT_NE(r.err.find("先完成写入"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("已中断"), std::string::npos) << r.err;
        }
    }
}

} // namespace
} // namespace scope
