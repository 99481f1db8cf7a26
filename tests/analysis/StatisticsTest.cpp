/*
 * Checks that RunningStats, fed one value at a time, matches a two-pass mean and standard
 * deviation while skipping missing values. It also checks that MeasurementStats restarts when a
 * capture arrives under a different range, timebase or source, and that reset empties it.
 */
#include "analysis/Statistics.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numeric>
#include <random>

namespace scope {
namespace {

TEST(RunningStats, MatchesTwoPassStatisticsAndSkipsMissingValues) {
    // A large offset with a small spread: the naive sum-of-squares form loses it entirely.
    std::mt19937 rng(5);
    // A mean of 1e6 with sigma 0.5 gives a variance of 0.25 beside squares near 1e12, so the mean
    // is checked to 1e-9 and the deviation to 1e-6.
    std::normal_distribution<double> d(1e6, 0.5);
    std::vector<double> kept;
    RunningStats s;
    for (int i = 0; i < 1000; ++i) {
        // Every seventh index (3, 10, …, 997) is missing: 143 of the 1000, leaving 857 kept
        // values.
        if (i % 7 == 3) {
            s.add(std::nullopt);
            // A missing value clears last instead of leaving the previous value in place.
            EXPECT_FALSE(s.last.has_value());
            continue;
        }
        const double v = d(rng);
        kept.push_back(v);
        s.add(v);
        EXPECT_EQ(s.last, v);
    }
    const double mean = std::accumulate(kept.begin(), kept.end(), 0.0) / static_cast<double>(kept.size());
    double ss = 0;
    for (double v : kept)
        ss += (v - mean) * (v - mean);
    EXPECT_EQ(s.count, kept.size());
    EXPECT_NEAR(s.mean, mean, 1e-9);
    // Population deviation, divided by n rather than n - 1.
    EXPECT_NEAR(s.stddev(), std::sqrt(ss / static_cast<double>(kept.size())), 1e-6);
    EXPECT_EQ(s.min, *std::min_element(kept.begin(), kept.end()));
    EXPECT_EQ(s.max, *std::max_element(kept.begin(), kept.end()));

    RunningStats one;
    one.add(2.5);
    // One value gives a zero deviation, with min and max both equal to that value.
    EXPECT_EQ(one.stddev(), 0);
    EXPECT_EQ(one.min, 2.5);
    EXPECT_EQ(one.max, 2.5);
}

TEST(MeasurementStats, StartsOverWhenRangeTimebaseOrSourceChange) {
    MeasurementSet a;
    a[Quantity::Frequency] = 1000.0;
    MeasurementSet b;
    b[Quantity::Frequency] = 3000.0;
    // By the order of the changes below, the fields are range, timebase and source.
    const StatsContext base{6, 1.0, "CH1"};
    const std::vector<std::pair<std::string, StatsContext>> changes{
        {"range", {5, 1.0, "CH1"}}, {"timebase", {6, 2.0, "CH1"}}, {"source", {6, 1.0, "CH2"}}};
    for (const auto& [what, changed] : changes) {
        SCOPED_TRACE(what);
        MeasurementStats stats;
        stats.add(a, base);
        stats.add(b, base);
        // Same context: both captures count.
        EXPECT_EQ(stats[Quantity::Frequency].count, 2u);
        EXPECT_DOUBLE_EQ(stats[Quantity::Frequency].mean, 2000.0);
        // The new context discards both earlier captures, so only b's 3000 remains: count 1, min
        // 3000, one capture.
        stats.add(b, changed);
        EXPECT_EQ(stats[Quantity::Frequency].count, 1u);
        EXPECT_DOUBLE_EQ(stats[Quantity::Frequency].min, 3000.0);
        EXPECT_EQ(stats.captures(), 1u);
    }
    MeasurementStats stats;
    stats.add(a, base);
    stats.reset();
    EXPECT_EQ(stats[Quantity::Frequency].count, 0u);
    EXPECT_FALSE(stats[Quantity::Frequency].last.has_value());
}

} // namespace
} // namespace scope
