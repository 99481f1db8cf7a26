// scopectl fw-list, fw-download and fw-flash as a black box, against the simulated firmware
// server (UDP on loopback) and the simulated instrument with its bootloader (pseudo-terminal).

#include "RunScopectl.h"
#include "firmware/FirmwareProtocol.h"
#include "sim/Bootloader.h"
#include "sim/FirmwareServerSim.h"
#include "sim/PtyServer.h"
#include "sim/SimFirmwareImage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace scope {
namespace {

using test::runScopectl;

const std::string Key = "00112233445566778899aabbccddeeff";
const int OldVersion = 1020300;
const int NewVersion = 1030000;

std::string lastLine(const std::string& text) {
    auto end = text.find_last_not_of('\n');
    if (end == std::string::npos)
        return {};
    const auto begin = text.rfind('\n', end);
    return text.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1) + 1);
}

class FirmwareCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/scopectl-fw-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        // This test's own settings: loopback endpoints, its own key, its own temp and config folders.
        std::ofstream(dir / "deployment.ini") << "[Firmware]\nEndpoints=127.0.0.1:9\nAccessKey=" << Key
                                              << "\n[Serial]\nExtraPorts=\n";
        ::setenv("SCOPE_DEPLOYMENT", (dir / "deployment.ini").c_str(), 1);
        ::setenv("TMPDIR", dir.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);

        newImage = sim::makeSimFirmwareImage(NewVersion, 2500, 7);
        sim::FirmwareServerSim::Entry a{"fw-1-new", NewVersion, newImage, {}, {}, false, false};
        sim::FirmwareServerSim::Entry b{"fw-1-old", OldVersion, sim::makeSimFirmwareImage(OldVersion, 100), {}, {},
                                        false, false};
        server.setCatalogue(1, {a, b});
        ASSERT_TRUE(server.start("127.0.0.1", 0));
    }
    void TearDown() override {
        if (pty)
            pty->stop();
        server.stop();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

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

    std::string writeImage(const std::vector<std::uint8_t>& bytes) {
        const auto path = (dir / "image.bin").string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    std::filesystem::path dir;
    sim::FirmwareServerSim server{Key};
    std::shared_ptr<sim::Instrument> instrument;
    std::unique_ptr<sim::PtyServer> pty;
    std::vector<std::uint8_t> newImage;
};

TEST_F(FirmwareCommandsTest, ListShowsVersionSizeMd5AndNameOrTheReason) {
    auto r = runScopectl({"fw-list", "--board", "1", "--server", server.endpoint()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "1.3.0\t2500\t" + fwproto::md5Hex(newImage.data(), newImage.size()) +
                         "\tfw-1-new\n1.2.3\t100\t" +
                         [] {
                             const auto old = sim::makeSimFirmwareImage(OldVersion, 100);
                             return fwproto::md5Hex(old.data(), old.size());
                         }() +
                         "\tfw-1-old\n");

    r = runScopectl({"fw-list", "--board=4", "--server=" + server.endpoint()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "该型号没有可升级固件\n");

    // Without --server: the deployment's endpoint, which nothing answers.
    r = runScopectl({"fw-list", "--board", "1"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "无法连接升级服务器（127.0.0.1:9）\n");

    // The user's fwserver.txt adds the simulated server in front of the deployment's.
    std::filesystem::create_directories(dir / "config/Scope");
    std::ofstream(dir / "config/Scope/fwserver.txt") << server.endpoint() << "\n";
    r = runScopectl({"fw-list", "--board", "1"});
    EXPECT_EQ(r.exitCode, 0) << r.err;

    for (const std::vector<std::string>& bad : {std::vector<std::string>{"fw-list"},
                                               {"fw-list", "--board", "x"},
                                               {"fw-list", "--board", "1", "--server", "nohostport"}})
        EXPECT_EQ(runScopectl(bad).exitCode, 2);
}

TEST_F(FirmwareCommandsTest, DownloadWritesTheCheckedImage) {
    const auto out = (dir / "got.bin").string();
    auto r = runScopectl({"fw-download", "fw-1-new", "--board", "1", "--out", out, "--server", server.endpoint()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::ifstream in(out, std::ios::binary);
    const std::vector<std::uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, newImage);

    r = runScopectl({"fw-download", "fw-9", "--board", "1", "--out", out, "--server", server.endpoint()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("fw-9"), std::string::npos) << r.err;

    sim::FirmwareServerSim::Faults f;
    f.corruptBlocks = 1;
    server.setFaults(f);
    const auto other = (dir / "bad.bin").string();
    r = runScopectl({"fw-download", "fw-1-new", "--board", "1", "--out", other, "--server", server.endpoint()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "MD5 校验失败，固件内容与列表不符\n");
    EXPECT_FALSE(std::filesystem::exists(other)) << "a failed download leaves no file";
}

TEST_F(FirmwareCommandsTest, FlashEndsInSuccessAndTheInstrumentReportsTheNewVersion) {
    const auto port = serveInstrument();
    const auto r = runScopectl({"fw-flash", port, "--image", writeImage(newImage), "--version", "1.3.0"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(lastLine(r.out), "升级成功") << r.out;
    EXPECT_NE(r.out.find("正在写入固件…"), std::string::npos);
    EXPECT_EQ(instrument->config().version, NewVersion);
    EXPECT_NE(instrument->config().board, sim::Bootloader::Board);
    // The run's timing lines went to scope_fw.log in the temporary folder.
    std::ifstream log(dir / "scope_fw.log");
    std::string line;
    ASSERT_TRUE(std::getline(log, line));
    EXPECT_TRUE(line.starts_with("blocks=0-41 ")) << line; // 2500 bytes: 42 blocks
}

TEST_F(FirmwareCommandsTest, FlashFailuresExitNonZeroWithTheFinalText) {
    sim::BootloaderConfig boot;
    boot.versionAfterRestart = OldVersion;
    const auto port = serveInstrument(boot);
    auto r = runScopectl({"fw-flash", port, "--image", writeImage(newImage), "--version", std::to_string(NewVersion)});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(lastLine(r.out), "升级未生效：设备回读 v1.2.3，目标 v1.3.0") << r.out;

    r = runScopectl({"fw-flash", port, "--image", writeImage({}), "--version", "-1"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(lastLine(r.out), "固件文件为空，未发送任何报文") << r.out;

    r = runScopectl({"fw-flash", port, "--image", (dir / "absent.bin").string(), "--version", "1"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(runScopectl({"fw-flash", port, "--image", writeImage(newImage)}).exitCode, 2);
    EXPECT_EQ(runScopectl({"fw-flash", port, "--image", writeImage(newImage), "--version", "1.x"}).exitCode, 2);
}

} // namespace
} // namespace scope
