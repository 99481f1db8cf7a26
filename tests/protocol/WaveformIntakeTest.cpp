// The waveform intake on its own: samples dealt to the shown channels, frames committed. No
// session, no threads.

#include "protocol/WaveformIntake.h"

#include <gtest/gtest.h>
#include <numeric>

using namespace scope;

namespace {

ChannelScale unitScale() {
    ChannelScale s;
    s.rangeIndex = 6;
    s.calibrated = true;
    s.scale = 1.0;
    s.zero = 0;
    return s;
}

} // namespace

TEST(WaveformIntake, SamplesAreDealtInTurnToCalibratedChannelsAndCommittedAtTheFrameEnd) {
    WaveformIntake intake;
    intake.rebuild(2, 4);
    ASSERT_EQ(intake.channelCount(), 2u);
    EXPECT_EQ(intake.channels()[1].name, "CH2");
    intake.setScale(0, unitScale());
    intake.setScale(1, unitScale());
    // Codes 1 ... 8 arrive in messages of 3 and 5: each message starts again at channel 0, which
    // takes 1, 3, then 4, 6, 8; the frame keeps its last four.
    std::vector<std::int16_t> codes(8);
    std::iota(codes.begin(), codes.end(), 1);
    intake.append(codes.data(), 3, 4);
    intake.append(codes.data() + 3, 5, 8);
    EXPECT_EQ(intake.statistics().lastPoints, 5);
    EXPECT_EQ(intake.statistics().lastDataLength, 8);
    EXPECT_EQ(intake.statistics().frames, 0);
    EXPECT_EQ(intake.channels()[0].accumulator.committed, (std::vector<std::int16_t>(4, 0)))
        << "nothing is committed before the frame ends";
    intake.endOfFrame();
    EXPECT_EQ(intake.statistics().frames, 1);
    EXPECT_EQ(intake.channels()[0].accumulator.committed, (std::vector<std::int16_t>{-3, -4, -6, -8}));
    // Channel 1 took 2, 5, 7: a short frame is right-aligned over the previous one.
    EXPECT_EQ(intake.channels()[1].accumulator.committed, (std::vector<std::int16_t>{0, -2, -5, -7}));
}

TEST(WaveformIntake, UncalibratedChannelsTakeNothingAndBadPayloadsAreCounted) {
    WaveformIntake intake;
    intake.rebuild(2, 2);
    intake.setScale(1, unitScale());
    const std::int16_t codes[] = {10, 20, 30, 40};
    intake.append(codes, 4, 8);
    intake.endOfFrame();
    EXPECT_EQ(intake.channels()[0].accumulator.committed, (std::vector<std::int16_t>{0, 0}));
    EXPECT_EQ(intake.channels()[1].accumulator.committed, (std::vector<std::int16_t>{-20, -40}));
    // Rebuilding forgets the calibration.
    intake.rebuild(2, 2);
    intake.append(codes, 4, 8);
    intake.endOfFrame();
    EXPECT_EQ(intake.channels()[1].accumulator.committed, (std::vector<std::int16_t>{0, 0}));
    intake.rejectFrame();
    EXPECT_EQ(intake.statistics().badFrames, 1);
    EXPECT_EQ(intake.statistics().frames, 2);
}

TEST(WaveformIntake, WithoutChannelsOnlyTheCountersMove) {
    WaveformIntake intake;
    const std::int16_t codes[] = {1, 2};
    intake.append(codes, 2, 4);
    intake.endOfFrame();
    EXPECT_EQ(intake.statistics().lastPoints, 2);
    EXPECT_EQ(intake.statistics().frames, 1);
    EXPECT_TRUE(intake.channels().empty());
}
