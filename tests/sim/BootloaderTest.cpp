// The simulated bootloader on its own and over UDP: what the updater relies on.

#include "sim/Bootloader.h"

#include "firmware/BootloaderReplies.h"
#include "platform/UdpSocket.h"
#include "sim/SimFirmwareImage.h"
#include "sim/UdpServer.h"

#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace scope::sim {
namespace {

using namespace std::chrono_literals;

// Wires a simulated instrument of the given board to a Bootloader extension and collects
// everything it emits. out is read and written only under mutex. framesPerSecond 0 keeps frames
// out of the captured replies.
struct Rig {
    std::shared_ptr<Instrument> instrument;
    std::shared_ptr<Bootloader> bootloader;
    std::mutex mutex;
    std::vector<std::string> out;

    explicit Rig(BootloaderConfig boot = {}, int board = 1) {
        InstrumentConfig config;
        config.board = board;
        config.version = 1020300;
        config.framesPerSecond = 0;
        instrument = std::make_shared<Instrument>(config);
        bootloader = std::make_shared<Bootloader>(boot);
        instrument->addExtension(bootloader);
        instrument->setOutput([this](std::string_view m) {
            std::lock_guard lock(mutex);
            out.emplace_back(m);
        });
    }
    // Clears earlier replies, delivers one message and returns a copy of what was emitted
    // meanwhile, so each call sees only its own replies.
    std::vector<std::string> send(const std::string& text) {
        {
            std::lock_guard lock(mutex);
            out.clear();
        }
        instrument->receiveMessage(text);
        std::lock_guard lock(mutex);
        return out;
    }
    // Builds a block-write message for the bytes at the given block index and returns the last
    // reply, or an empty string if nothing came back.
    std::string write(const std::vector<std::uint8_t>& bytes, int index) {
        const auto replies = send(bootloader::blockWriteMessage(bytes.data(), bytes.size(), index));
        return replies.empty() ? std::string() : replies.back();
    }
};

TEST(SimBootloader, RestartsSilentlyIntoBoard6ThenBackWithTheImagesVersion) {
    BootloaderConfig boot;
    boot.restartSilence = 50ms;
    Rig rig(boot);
    const std::string identity = R"({"M":5,"P":26})";
    // C 10 on P 10 switches the instrument to board 6 without a reply. Identity queries go
    // unanswered until restartSilence has passed.
    EXPECT_TRUE(rig.send(R"({"C":10,"M":6,"P":10})").empty());
    EXPECT_TRUE(rig.send(identity).empty()) << "silent while restarting";
    std::this_thread::sleep_for(60ms); // the simulated restart runs on the message clock
    auto replies = rig.send(identity);
    ASSERT_EQ(replies.size(), 1U);
    EXPECT_NE(replies[0].find(R"("A":6)"), std::string::npos) << replies[0];

    EXPECT_EQ(rig.send(R"({"M":246})"), (std::vector<std::string>{R"({"M0":246})"}));
    // The image goes in as block 0 of 60 bytes and block 1 with the rest. flash() can equal the
    // image only if block 1 lands right after block 0. A repeated block 0 is accepted again, while
    // a jump to block 2 is refused with C 1.
    const auto image = makeSimFirmwareImage(1030005, 100);
    const std::vector<std::uint8_t> first(image.begin(), image.begin() + 60),
        second(image.begin() + 60, image.end());
    EXPECT_EQ(rig.write(first, 0), R"({"C":0,"M0":245,"P":0})");
    EXPECT_EQ(rig.write(first, 0), R"({"C":0,"M0":245,"P":0})") << "a repeat after a lost acknowledgement";
    EXPECT_EQ(rig.write(second, 2), R"({"C":1,"M0":245,"P":2})") << "out of order";
    EXPECT_EQ(rig.write(second, 1), R"({"C":0,"M0":245,"P":1})");
    EXPECT_EQ(rig.bootloader->flash(), image);

    // M 244 leaves the bootloader. After another silent restart, the identity reports board 1 from
    // the Rig's config and, in B, the version built into the written image. Both restarts are
    // counted.
    EXPECT_TRUE(rig.send(R"({"M":244})").empty());
    std::this_thread::sleep_for(60ms);
    replies = rig.send(identity);
    ASSERT_EQ(replies.size(), 1U);
    EXPECT_NE(replies[0].find(R"("A":1)"), std::string::npos) << replies[0];
    EXPECT_NE(replies[0].find(R"("B":1030005)"), std::string::npos) << replies[0];
    EXPECT_EQ(rig.bootloader->restarts(), 2);
}

// Each refusal is C 1 at the block's index and each one is counted: not yet erased, wrong
// checksum, undecodable data, and 61 bytes, one more than the 60 accepted afterwards. That makes
// badBlocks 4.
TEST(SimBootloader, RejectsBadBlocks) {
    Rig rig({}, Bootloader::Board);
    const std::vector<std::uint8_t> block(60, 3);
    EXPECT_EQ(rig.write(block, 0), R"({"C":1,"M0":245,"P":0})") << "not erased yet";
    rig.send(R"({"M":246})");
    EXPECT_EQ(rig.send(R"({"C":"AwMD","CK":8,"M":245,"P":0})").back(), R"({"C":1,"M0":245,"P":0})")
        << "checksum 9 expected";
    EXPECT_EQ(rig.send(R"({"C":"AwM","CK":6,"M":245,"P":0})").back(), R"({"C":1,"M0":245,"P":0})")
        << "bad base64";
    EXPECT_EQ(rig.write(std::vector<std::uint8_t>(61, 1), 0), R"({"C":1,"M0":245,"P":0})") << "too long";
    EXPECT_EQ(rig.write(block, 0), R"({"C":0,"M0":245,"P":0})");
    EXPECT_EQ(rig.bootloader->badBlocks(), 4);
    EXPECT_TRUE(rig.send(R"({"C":1,"M":6,"P":10})").empty()) << "the bootloader knows nothing else";
}

TEST(SimBootloader, AnswersOverUdp) {
    Rig rig({}, Bootloader::Board);
    UdpOptions options;
    options.address = "127.0.0.1";
    UdpServer server(rig.instrument, options);
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    UdpSocket client;
    ASSERT_TRUE(client.open("127.0.0.1", 0));
    // The server picks its own port and the client an ephemeral one. Other datagrams are skipped
    // until the erase acknowledgement arrives. A 2000 ms receive timeout ends the wait with ack
    // still empty.
    ASSERT_TRUE(client.sendTo("127.0.0.1", server.port(), R"({"M":246})"));
    UdpDatagram reply;
    std::string ack;
    while (client.receive(reply, 2000) == UdpSocket::Receive::Datagram)
        if (bootloader::isEraseAck(reply.bytes)) {
            ack = reply.bytes;
            break;
        }
    EXPECT_EQ(ack, R"({"M0":246})");
    server.stop();
}

} // namespace
} // namespace scope::sim
