// Flashing a device that is reachable only through the cloud relay: the simulated instrument
// with its bootloader on UDP, the simulated rendezvous server with the direct path dropped, a
// relay session on real loopback sockets, and FirmwareUpdater driving the whole exchange.

#include "UpdaterFixture.h"
#include "links/CloudTestSupport.h"
#include "sim/SimFirmwareImage.h"
#include "support/ScratchDir.h"

#include <gtest/gtest.h>

namespace scope {
namespace {

using namespace std::chrono_literals;
using State = FirmwareUpdater::State;

const int DeviceId = 20240177;
const int NewVersion = 1040200;

TEST(FirmwareUpdaterRelay, FlashesThroughTheRelayAndBindsAgainAfterTheRestart) {
    test::CloudWindow w;
    w.start();

    sim::InstrumentConfig config;
    config.uniqueId = DeviceId;
    config.name = "中转示波器";
    config.framesPerSecond = 0; // the bootloader exchange is what counts
    auto instrument = std::make_shared<sim::Instrument>(config);
    sim::BootloaderConfig bootConfig;
    bootConfig.restartSilence = 150ms;
    auto bootloader = std::make_shared<sim::Bootloader>(bootConfig);
    // The new firmware registers anew: the relay forwards again only after a fresh bind.
    bootloader->setRebootHook([server = w.server.get()] { server->requireRebind(DeviceId); });
    instrument->addExtension(bootloader);
    sim::UdpOptions udp;
    udp.address = "127.0.0.61";
    sim::UdpServer device(instrument, udp);
    std::string error;
    ASSERT_TRUE(device.start(&error)) << error;

    w.server->addDevice({DeviceId, device.address(), device.port(), device.address(), device.port()});
    w.server->setDropDirect(true);

    CloudStatus status;
    beginCloudAttempt(status, DeviceId);
    const auto r = w.attempt(DeviceId);
    ASSERT_EQ(r.mode, RendezvousResult::Relay) << r.message;
    const auto action = applyCloudResult(status, r);
    ASSERT_EQ(action.kind, CloudResultAction::OpenRelay);
    auto session = createRelaySession(w.listener, w.router, action.key, action.address, action.port,
                                      action.server, action.serverPort);
    ASSERT_TRUE(session->isRelay());
    session->start();
    ASSERT_TRUE(test::waitForSessionState(*session, SessionState::Ready));
    ASSERT_EQ(session->uniqueId(), DeviceId);
    EXPECT_EQ(session->board(), 1);
    EXPECT_NE(session->version(), NewVersion);

    const std::string made = test::makeScratchFolder("scope-relayflash-");
    ASSERT_FALSE(made.empty());
    const std::filesystem::path dir = made;
    FirmwareUpdater::Options options;
    options.logPath = (dir / "scope_fw.log").string();
    options.timing = test::UpdaterRig::quickTiming();
    auto updater = std::make_shared<FirmwareUpdater>(session, options);

    // The bind count when the updater sends the restart into normal mode: every bind after it
    // is one the relay saw because the link was told to bind again.
    test::ProgressLog progress;
    std::atomic<int> bindsBeforeRestart{-1};
    updater->setProgressCallback(
        [&, log = progress.callback()](State s, int percent, const std::string& text) {
            if (s == State::Finishing)
                bindsBeforeRestart = w.server->counters().binds;
            log(s, percent, text);
        });
    std::weak_ptr<FirmwareUpdater> weak = updater;
    session->setRawMessage([weak](const std::string& text) {
        if (auto u = weak.lock())
            u->pushMessage(text);
    });

    const auto image = sim::makeSimFirmwareImage(NewVersion, 36 * 60 + 25); // 37 blocks
    const int toDeviceBefore = w.server->counters().toDevice;
    ASSERT_TRUE(updater->start(image, NewVersion));
    const auto final = progress.waitFinal();
    EXPECT_EQ(final.state, State::Done) << final.text;
    EXPECT_EQ(final.text, "升级成功");
    EXPECT_EQ(final.percent, 100);
    ASSERT_TRUE(updater->waitFinished(2000));

    // The image went through the relay, whole, and the device came back with its version.
    EXPECT_EQ(bootloader->flash(), image);
    EXPECT_EQ(bootloader->badBlocks(), 0);
    EXPECT_GE(bootloader->blockWrites(), 37);
    EXPECT_EQ(bootloader->restarts(), 2);
    EXPECT_GE(w.server->counters().toDevice - toDeviceBefore, 37);
    EXPECT_EQ(session->version(), NewVersion);
    EXPECT_EQ(session->board(), 1);
    EXPECT_TRUE(session->isReady());
    EXPECT_TRUE(session->isRelay());
    ASSERT_GE(bindsBeforeRestart.load(), 1);
    EXPECT_GT(w.server->counters().binds, bindsBeforeRestart.load());
    // The device never sees the relay's envelope members.
    for (const auto& m : instrument->received())
        EXPECT_EQ(m.text.find("\"DA\""), std::string::npos) << m.text;

    session->setRawMessage({});
    updater.reset();
    session->close();
    session->waitClosed(500);
    w.router.removeSession(session.get());
    device.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// Both paths at once during a flash: the direct path opens while the image goes through the
// relay and the background probes reach the device in its bootloader; the update must not
// notice, and the session moves only afterwards.
TEST(FirmwareUpdaterRelay, FlashEndsWhileProbesReachTheDeviceDirectlyThenTheSessionMoves) {
    test::CloudWindow w;
    w.directSeconds = 3;
    RendezvousClient::Timing timing = test::CloudWindow::fastTiming();
    timing.probeWait = 150ms; // 6.75 s of probing: it goes on through the flash
    w.start(timing);

    sim::InstrumentConfig config;
    config.uniqueId = DeviceId + 1;
    config.framesPerSecond = 0;
    auto instrument = std::make_shared<sim::Instrument>(config);
    sim::BootloaderConfig bootConfig;
    bootConfig.restartSilence = 150ms;
    auto bootloader = std::make_shared<sim::Bootloader>(bootConfig);
    bootloader->setRebootHook([server = w.server.get()] { server->requireRebind(DeviceId + 1); });
    instrument->addExtension(bootloader);
    sim::UdpOptions udp;
    udp.address = "127.0.0.62";
    sim::UdpServer device(instrument, udp);
    std::string error;
    ASSERT_TRUE(device.start(&error)) << error;
    w.server->addDevice({DeviceId + 1, device.address(), device.port(), {}, 0});
    w.server->setDirectAfter(std::chrono::hours(1)); // opened by the test, mid-flash

    CloudStatus status;
    beginCloudAttempt(status, DeviceId + 1);
    const auto r = w.attempt(DeviceId + 1);
    ASSERT_EQ(r.mode, RendezvousResult::Relay) << r.message;
    const auto action = applyCloudResult(status, r);
    auto session = createRelaySession(w.listener, w.router, action.key, action.address, action.port,
                                      action.server, action.serverPort);
    session->start();
    ASSERT_TRUE(test::waitForSessionState(*session, SessionState::Ready));
    applyCloudRefresh(status, session->state());
    ASSERT_EQ(status.phase, CloudPhase::Relayed);

    const std::string made = test::makeScratchFolder("scope-relayflash-");
    ASSERT_FALSE(made.empty());
    const std::filesystem::path dir = made;
    FirmwareUpdater::Options options;
    options.logPath = (dir / "scope_fw.log").string();
    options.timing = test::UpdaterRig::quickTiming();
    auto updater = std::make_shared<FirmwareUpdater>(session, options);
    test::ProgressLog progress;
    std::atomic<bool> opened{false};
    updater->setProgressCallback(
        [&, log = progress.callback()](State s, int percent, const std::string& text) {
            if (s == State::EnteringBootloader && !opened.exchange(true))
                w.server->setDirectAfter(0ms);
            log(s, percent, text);
        });
    std::weak_ptr<FirmwareUpdater> weak = updater;
    session->setRawMessage([weak](const std::string& text) {
        if (auto u = weak.lock())
            u->pushMessage(text);
    });

    const auto image = sim::makeSimFirmwareImage(NewVersion, 300 * 60); // 300 blocks
    ASSERT_TRUE(updater->start(image, NewVersion));
    // The direct path opens as the device restarts into its bootloader. Our probes reach it
    // there from then on, each making the direct path the one it answers on until the relay
    // carries our next message; the update goes on undisturbed and nothing moves the session.
    const auto final = progress.waitFinal();
    EXPECT_EQ(final.state, State::Done) << final.text;
    EXPECT_EQ(final.text, "升级成功");
    ASSERT_TRUE(updater->waitFinished(2000));
    EXPECT_EQ(bootloader->flash(), image);
    EXPECT_EQ(bootloader->badBlocks(), 0);
    EXPECT_EQ(session->version(), NewVersion);
    EXPECT_GT(w.server->counters().natToDevice, 0); // probes did reach it directly
    EXPECT_TRUE(session->isRelay());

    // The device back in normal mode answers a probe: the direct path is found (perhaps during
    // the flash, when the window would have waited: decideCloudMove) and the session moves.
    ASSERT_TRUE(w.notes.waitFor(WorkerMessage::CloudResult, 2, 5000ms));
    DirectPathFound found;
    ASSERT_TRUE(w.client->takeResult(found));
    // Once it has ended, the session moves and still answers.
    ASSERT_EQ(decideCloudMove(status, found, session->isRelay(), updater->isRunning()), CloudMove::Move);
    ASSERT_TRUE(moveSessionToDirect(w.listener, w.router, session, found.address, found.port));
    EXPECT_FALSE(session->isRelay());
    const auto identity = makeQuery(ParamCode::Identity);
    ASSERT_TRUE(session->send(identity));
    ASSERT_TRUE(instrument->waitReceived(
        [&](const auto& got) { return !got.empty() && got.back().text == identity; }, 3000ms));
    EXPECT_TRUE(session->isReady());

    session->setRawMessage({});
    updater.reset();
    session->close();
    session->waitClosed(500);
    w.router.removeSession(session.get());
    device.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

} // namespace
} // namespace scope
