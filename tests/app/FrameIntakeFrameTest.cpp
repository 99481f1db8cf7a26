// Frames at the simulator's top rate through the window: however they are batched into wake-ups,
// every frame reaches the per-frame work (the frame counter, the recorder, the meters and the
// level-limit check) once and in order.
#include "app/SimFrame.h"

#include <QFileInfo>
#include <QTimer>
#include <fstream>
#include <string>
#include <vector>

namespace scope {
namespace {

// The channel's frames in a recording, as the recorder wrote them (n,t_us,value rows).
std::vector<std::vector<std::string>> recordedFrames(const std::string& path, int points) {
    std::ifstream in(path);
    std::string line;
    std::vector<std::string> values;
    bool header = true;
    while (std::getline(in, line)) {
        if (header) {
            header = line.rfind("n,", 0) != 0;
            continue;
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        values.push_back(line.substr(line.rfind(',') + 1));
    }
    std::vector<std::vector<std::string>> frames;
    for (std::size_t i = 0; i + std::size_t(points) <= values.size(); i += std::size_t(points))
        frames.emplace_back(values.begin() + std::ptrdiff_t(i), values.begin() + std::ptrdiff_t(i + points));
    return frames;
}

TEST(FrameIntakeFrame, EveryFrameAtTheTopRateIsCountedMeasuredCheckedAndRecordedOnceInOrder) {
    constexpr int Frames = 1500;
    sim::InstrumentConfig config = instrumentNamed("Fast", 77);
    config.framesPerSecond = 1000;
    config.faults.disconnectAfterFrames = Frames;
    // Never crossing the 0 mV trigger level, the capture free-runs: every frame starts at another
    // phase, so a frame recorded twice shows as two equal neighbours.
    for (auto& ch : config.channels) {
        ch.wave.frequencyHz = 37;
        ch.wave.peakToPeakMv = 1000;
        ch.wave.offsetMv = 2000;
    }
    DeviceFrame f({config});
    // The 1 s timer hands each second's count on to framesPerSecond: add them up as it goes.
    QTimer* refresh = f.frame->findChild<QTimer*>(QStringLiteral("refreshTimer"));
    ASSERT_NE(refresh, nullptr);
    long long counted = 0;
    QObject::connect(refresh, &QTimer::timeout, f.frame.get(), [&] {
        for (const auto& t : f.frame->tabs())
            counted += t->framesPerSecond;
    });
    const int id = f.openFirst();
    ASSERT_GT(id, 0);
    DeviceTab* tab = f.frame->findTab(id);
    const auto session = tab->session;

    // Settings reports also hand the last frame on again (the channel list may have changed):
    // the recording starts once the configuration is answered and frames stream.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return session->calibrationKnown() && session->rangesKnown() &&
                   session->statistics().frames >= 200;
        },
        10000));
    // The upper limit on at its default, 2000 mV at 1000 mV/div, inside the signal's 1500 ... 2500
    // mV: from the next frame on, every frame is checked against it as well.
    f.frame->handlePanelAction(LeftPanel::Action::UpperLimitToggle, -1);
    ASSERT_TRUE(tab->state.limit.upperOn);
    const long long measuredBeforeLimit = tab->state.tally.measured;
    const long long sequenceBeforeLimit = tab->state.tally.lastSequence;
    f.frame->handlePanelAction(LeftPanel::Action::ToggleRecording, -1);
    ASSERT_NE(tab->state.recorder, nullptr) << f.frame->noticeText();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->statistics().frames >= Frames * 3 / 4; }, 10000));
    f.frame->handlePanelAction(LeftPanel::Action::ToggleRecording, -1);
    const std::string notice = f.frame->noticeText();
    ASSERT_EQ(notice.rfind("记录已保存: ", 0), 0u) << notice;
    const std::string path = notice.substr(std::string("记录已保存: ").size(), notice.rfind(" (") - 17);

    // The instrument hangs up after its last frame; the window takes in what is still waiting.
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->state() == SessionState::Disconnected; }, 10000));
    // What the session committed: under load a few frames may be cut short on the link, and
    // the one cut by the hang-up may be missing. The window must count exactly these.
    const long long sent = session->statistics().frames;
    ASSERT_GE(sent, Frames * 9 / 10);
    // The count alone may reach `sent` early (the channel list's announcements count too): wait
    // until the last committed frame itself went through the intake.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return counted + tab->frameCounter >= sent && tab->state.tally.lastSequence >= sent; }, 3000))
        << counted + tab->frameCounter << " of " << sent << ", last frame taken "
        << tab->state.tally.lastSequence;
    // The exceeded flag followed the frames: it ends as the last frame has it.
    ASSERT_GT(sequenceBeforeLimit, 0);
    const ChannelModel last = session->channelsSnapshot().at(0);
    EXPECT_EQ(tab->state.limit.upperExceeded, evaluateLimits(last, tab->state.limit).upperExceeded);
    // Nothing more comes once the repaint timer found the inbox empty and went to sleep; a few
    // more counts than frames: the channel list announced itself before they began. An exceeded
    // limit line blinks and keeps the timer going: switched off, it lets the timer sleep.
    f.frame->handlePanelAction(LeftPanel::Action::UpperLimitToggle, -1);
    ASSERT_FALSE(tab->state.limit.upperOn);
    auto* repaint = f.frame->findChild<QTimer*>(QStringLiteral("repaintTimer"));
    ASSERT_NE(repaint, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !repaint->isActive(); }, 3000));
    EXPECT_LE(counted + tab->frameCounter, sent + 4);

    // The meters and the limit check took every frame the session committed, in its order, and
    // the limit check only those after the limit was switched on (the few extra counts are the
    // channel list's announcements, which hand the last frame on again).
    const auto& tally = tab->state.tally;
    EXPECT_EQ(tally.lastSequence, sent);
    EXPECT_EQ(tally.outOfOrder, 0);
    EXPECT_GE(tally.measured, sent);
    EXPECT_LE(tally.measured, sent + 4);
    EXPECT_GE(tally.limitChecked, sent - sequenceBeforeLimit);
    EXPECT_EQ(tally.limitChecked, tally.measured - measuredBeforeLimit);

    const auto frames = recordedFrames(path, session->channelsSnapshot().at(0).recordLength);
    ASSERT_GE(frames.size(), 200u) << path;
    int repeated = 0;
    for (std::size_t i = 1; i < frames.size(); ++i)
        repeated += frames[i] == frames[i - 1] ? 1 : 0;
    EXPECT_EQ(repeated, 0) << "of " << frames.size() << " frames";
}

} // namespace
} // namespace scope
