// The session's per-channel accumulator: a ring of raw codes committed in screen units.

#include "protocol/ChannelFrame.h"

#include <algorithm>
#include <deque>
#include <gtest/gtest.h>
#include <random>

using namespace scope;

TEST(ChannelFrame, CommitConvertsClampsAndTruncates) {
    struct Row {
        double zero, scale;
        std::int16_t code;
        std::int16_t want;
    } rows[] = {
        {2048, 0.5, 2148, -50}, {2048, 0.5, 1948, 50}, {0, 100.0, 4095, -32767}, {4095, 100.0, 0, 32767},
        {12.9, 1.0, 0, 12},     {0, 1.0, 13, -13},     {0, -12.9, 1, 12},        {0, 12.9, 1, -12},
    };
    // One code alone, and 19 of them (the wide path converts 8 at a time, the rest one by one).
    for (const auto& r : rows) {
        for (int count : {1, 19}) {
            ChannelFrame m;
            m.setRecordLength(19);
            m.setScale(r.scale, r.zero);
            for (int i = 0; i < count; ++i)
                m.appendRaw(r.code);
            m.commitFrame();
            for (int i = 19 - count; i < 19; ++i)
                EXPECT_EQ(m.accumulator.committed[static_cast<std::size_t>(i)], r.want)
                    << r.zero << " " << r.scale << " " << r.code << " at " << i;
        }
    }
}

TEST(ChannelFrame, ShortFrameIsRightAlignedOverThePreviousOne) {
    ChannelFrame m;
    m.setRecordLength(600);
    m.setScale(1.0, 0);
    for (int i = 0; i < 600; ++i)
        m.appendRaw(-1); // every committed value becomes 1
    m.commitFrame();
    m.resetAccumulation();
    for (int i = 0; i < 100; ++i)
        m.appendRaw(static_cast<std::int16_t>(-(i + 2)));
    m.commitFrame();
    const auto& c = m.accumulator.committed;
    EXPECT_EQ(c[0], 1);
    EXPECT_EQ(c[499], 1);
    EXPECT_EQ(c[500], 2);
    EXPECT_EQ(c[599], 101);
}

TEST(ChannelFrame, LongFrameKeepsTheNewestCodes) {
    ChannelFrame m;
    m.setRecordLength(600);
    m.setScale(1.0, 0);
    std::vector<std::int16_t> codes(700);
    for (int i = 0; i < 700; ++i)
        codes[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(-i);
    // Half through the single form, half through the strided bulk form: both keep one ring.
    for (int i = 0; i < 350; ++i)
        m.appendRaw(codes[static_cast<std::size_t>(i)]);
    m.appendRawStrided(codes.data() + 350, 350, 1);
    EXPECT_EQ(m.accumulator.pending, 601u);
    m.commitFrame();
    EXPECT_EQ(m.accumulator.committed.front(), 100);
    EXPECT_EQ(m.accumulator.committed.back(), 699);
}

// The bulk append and the commit work in runs around the ring; a plain model of the same rules
// (keep every appended code, convert the newest ones one by one) must agree on random sequences.
TEST(ChannelFrame, BulkAppendAndCommitMatchAPlainModelOnRandomSequences) {
    std::mt19937 rng(20261216);
    for (int round = 0; round < 200; ++round) {
        const int capacity = std::uniform_int_distribution<int>(1, 700)(rng);
        const double zero = std::uniform_int_distribution<int>(0, 4095)(rng);
        const double scale = std::uniform_real_distribution<double>(-40.0, 40.0)(rng);
        ChannelFrame m;
        m.setRecordLength(capacity);
        m.setScale(scale, zero);
        std::deque<std::int16_t> pending; // codes appended since the last reset, newest last
        std::vector<std::int16_t> want(static_cast<std::size_t>(capacity), 0);
        for (int op = 0; op < 12; ++op) {
            const std::size_t count = std::uniform_int_distribution<std::size_t>(0, 1500)(rng);
            const std::size_t stride = std::uniform_int_distribution<std::size_t>(1, 3)(rng);
            std::vector<std::int16_t> codes(count * stride + 1);
            for (auto& c : codes)
                c = static_cast<std::int16_t>(std::uniform_int_distribution<int>(0, 4095)(rng));
            m.appendRawStrided(codes.data(), count, stride);
            for (std::size_t k = 0; k < count; ++k)
                pending.push_back(codes[k * stride]);
            const int next = std::uniform_int_distribution<int>(0, 2)(rng);
            if (next >= 1) {
                m.commitFrame();
                const std::size_t n = std::min(pending.size(), static_cast<std::size_t>(capacity));
                for (std::size_t k = 0; k < n; ++k) {
                    double v = (zero - pending[pending.size() - n + k]) * scale;
                    if (v > 32767.0)
                        v = 32767.0;
                    else if (v < -32767.0)
                        v = -32767.0;
                    want[want.size() - n + k] = static_cast<std::int16_t>(v);
                }
                ASSERT_EQ(m.accumulator.committed, want) << "round " << round << " op " << op;
            }
            if (next == 2) {
                m.resetAccumulation();
                pending.clear();
            }
        }
    }
}

TEST(ChannelFrame, RecordLengthAndEmptyCases) {
    ChannelFrame m;
    m.appendRaw(5); // no ring yet: ignored
    m.commitFrame();
    EXPECT_TRUE(m.accumulator.committed.empty());
    m.setRecordLength(0);
    EXPECT_EQ(m.accumulator.capacity, 1);
    EXPECT_EQ(m.accumulator.raw.size(), 2u);
    m.appendRaw(1);
    m.setRecordLength(1); // same capacity: the ring stays
    EXPECT_EQ(m.accumulator.pending, 1u);
    m.setRecordLength(3);
    EXPECT_EQ(m.accumulator.pending, 0u);
    m.commitFrame(); // nothing pending: nothing changes
    EXPECT_EQ(m.accumulator.committed, std::vector<std::int16_t>(3, 0));
}
