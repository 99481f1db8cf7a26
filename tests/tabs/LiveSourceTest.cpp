// The analysis path end to end on a live device: the simulated instrument on a pseudo-terminal,
// a real session over the serial link, and the tab-side code fed from its snapshots as the
// window feeds it (meters, level statistics, math and XY channels, a recording).

#include "links/UsbProbe.h"
#include "sim/PtyServer.h"
#include "support/ScratchDir.h"
#include "tabs/Recording.h"
#include "tabs/TabMeasure.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <unistd.h>

namespace scope {
namespace {

using namespace std::chrono_literals;

class LiveDevice : public ::testing::Test {
protected:
    void SetUp() override {
        sim::InstrumentConfig cfg;
        cfg.channels.resize(2);
        cfg.channels[0].wave = {sim::WaveShape::Square, 1000.0, 0.25, 2000, 0};
        cfg.channels[1].wave = {sim::WaveShape::Sine, 500.0, 0.5, 1000, 0};
        cfg.channels[1].rangeIndex = 5; // 500 mV/div
        cfg.framesPerSecond = 40;
        server_ = std::make_unique<sim::PtyServer>(std::make_shared<sim::Instrument>(cfg));
        std::string error;
        ASSERT_TRUE(server_->start(&error)) << error;
        session_ =
            createUsbSession({DeviceKind::Usb, "USB\\VID_0483&PID_5740\\LIVE" + std::to_string(::getpid())},
                             server_->portPath(), nullptr);
        session_->setDataChanged([this](DeviceSession&) {
            std::lock_guard lk(mutex_);
            ++data_;
            cv_.notify_all();
        });
        session_->setStateChanged([this](DeviceSession&) { cv_.notify_all(); });
        session_->requestAutoConfigure();
        session_->start();
    }
    void TearDown() override {
        if (session_) {
            session_->close();
            session_->waitClosed(500);
        }
        server_.reset();
    }
    // Waits for n more frames with every setting known.
    bool waitFrames(int n) {
        std::unique_lock lk(mutex_);
        const int target = session_->statistics().frames + n;
        return cv_.wait_for(lk, 10s, [&] {
            return session_->statistics().frames >= target && session_->rangesKnown() &&
                   session_->sampleIntervalUs() > 0;
        });
    }

    std::unique_ptr<sim::PtyServer> server_;
    std::shared_ptr<DeviceSession> session_;
    std::mutex mutex_;
    std::condition_variable cv_;
    int data_ = 0;
};

TEST_F(LiveDevice, MetersMathXyAndRecordingFromRealFrames) {
    ASSERT_TRUE(waitFrames(2));
    DeviceTabState tab;
    tab.measureFrequency = true;
    tab.measureVpp = true;
    MeasureCaches caches;
    for (int f = 0; f < 3; ++f) {
        ASSERT_TRUE(waitFrames(1));
        measureTabFrame(tab, 1, true, toChannelModels(session_->channelsSnapshot()),
                        session_->sampleIntervalUs(), caches);
    }
    ASSERT_EQ(tab.meters.size(), 2u);
    ASSERT_TRUE(tab.meters[0].valid);
    EXPECT_NEAR(tab.meters[0].frequency, 1000.0, 20.0);
    EXPECT_NEAR(tab.meters[0].duty, 25.0, 2.0);
    ASSERT_TRUE(tab.lastStats.valid);
    EXPECT_NEAR(tab.lastStats.peakToPeak, 2000.0, 100.0);

    // Synthesized channels resolve the tab's channels through its session.
    CompositeDevice comp;
    comp.resolver = makeSourceResolver(
        [this](int id) { return id == 1 ? session_ : std::shared_ptr<DeviceSession>(); }, comp);
    comp.addMath({MathOp::Subtract, {1, 0}, {1, 0}});
    comp.addMath({MathOp::Add, {1, 0}, {7, 0}}); // tab 7 does not exist: B counts as 0
    comp.addXy({1, 0}, {1, 1});
    comp.appendXy(1);
    const auto diff = comp.channelModel(0);
    ASSERT_EQ(diff.samples.size(), 600u);
    EXPECT_TRUE(std::all_of(diff.samples.begin(), diff.samples.end(), [](std::int16_t v) { return v == 0; }));
    EXPECT_EQ(diff.millivoltsPerDiv, 1000);
    EXPECT_GT(comp.channelModel(1).samples.size(), 0u);
    const auto xy = comp.channelModel(2);
    EXPECT_EQ(xy.samples.size(), 600u);
    EXPECT_EQ(xy.yMillivoltsPerDiv, 500);
    ChannelModel out;
    EXPECT_FALSE(resolveSource(
        {1, 2}, &out, [this](int) { return session_; }, comp)); // no third channel

    // A recording of the second channel through the session's own description.
    test::ScratchDir dir;
    tab.recordChannel = 1;
    ASSERT_EQ(startRecording(tab, recordTargetOf(session_.get()), dir.path()), "");
    for (int f = 0; f < 2; ++f) {
        ASSERT_TRUE(waitFrames(1));
        EXPECT_EQ(recordFrame(tab, toChannelModels(session_->channelsSnapshot())), "");
    }
    const std::string path = tab.recorder->path();
    EXPECT_EQ(stopRecording(tab), "记录已保存: " + path + " (1200 点)");
    std::string error;
    ASSERT_TRUE(comp.loadPlayback(path, &error)) << error;
    EXPECT_EQ(comp.channelName(0), "CH2");
    EXPECT_EQ(comp.playback->millivoltsPerDiv, 500);
    EXPECT_DOUBLE_EQ(comp.playback->intervalUs, session_->sampleIntervalUs());
    EXPECT_EQ(comp.playback->samples.size(), 1200u);

    EXPECT_EQ(startRecording(tab, recordTargetOf(nullptr), dir.path()), "设备未就绪，请等连接完成");
}

} // namespace
} // namespace scope
