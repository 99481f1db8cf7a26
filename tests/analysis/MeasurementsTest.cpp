#include "analysis/Measurements.h"

#include "Signals.h"
#include "support/ScratchDir.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>

namespace scope {
namespace {

using test::clipped;
using test::pulseTrain;
using test::sineWave;
using test::trapezoid;
using test::triangleWave;
using test::withNoise;
using Q = Quantity;

// Every record below is sampled at 1 us, so a time tolerance in samples is one in us.
constexpr double Dt = 1.0;

struct Expect {
    Q quantity;
    std::optional<double> value; // base units; none: the record does not define it
    double tolerance = 0;
};

struct Case {
    std::string name;
    std::vector<double> volts;
    std::vector<Expect> expect;
};

Expect is(Q q, double v, double tol) {
    return {q, v, tol};
}
Expect none(Q q) {
    return {q, std::nullopt, 0};
}

std::vector<Case> knownAnswers() {
    std::vector<Case> cases;
    const double us = 1e-6;
    // A sampled sine peaks within A (1 - cos(pi / samples per period)) of its amplitude; a mid
    // crossing interpolated on a sine is off by far less than 0.01 sample, the 10/90 % ones by
    // about 0.01 sample at 100 samples per period.
    {
        const double peakTol = 1 - std::cos(std::numbers::pi / 100);
        const double rise = 2 * std::asin(0.8) / (2 * std::numbers::pi) * 100 * us;
        cases.push_back(
            {"sine 1 V, 20 whole periods",
             sineWave(2000, 100, 1.0),
             {is(Q::Frequency, 10000, 0.1), is(Q::Period, 100 * us, 0.001 * us), is(Q::Min, -1, peakTol),
              is(Q::Max, 1, peakTol), is(Q::PeakToPeak, 2, 2 * peakTol), is(Q::Mean, 0, 1e-9),
              is(Q::Rms, 1 / std::sqrt(2.0), 1e-9), is(Q::AcRms, 1 / std::sqrt(2.0), 1e-9),
              // No flat level: top and base fall back to the extremes.
              is(Q::Top, 1, peakTol), is(Q::Base, -1, peakTol), is(Q::Amplitude, 2, 2 * peakTol),
              is(Q::Duty, 50, 0.01), is(Q::PositiveWidth, 50 * us, 0.01 * us),
              is(Q::NegativeWidth, 50 * us, 0.01 * us), is(Q::Rise, rise, 0.05 * us),
              is(Q::Fall, rise, 0.05 * us), is(Q::Overshoot, 0, 1e-9), is(Q::Undershoot, 0, 1e-9)}});
    }
    {
        // Offset and a start 0.3 rad into the period; 20.37 periods, the partial ones at both ends
        // leave the period alone.
        const double peakTol = 1 - std::cos(std::numbers::pi / 100);
        cases.push_back(
            {"sine 0.5 V on 1.2 V, partial periods at both ends",
             sineWave(2037, 100, 0.5, 1.2, 0.3),
             {is(Q::Frequency, 10000, 0.1), is(Q::Max, 1.7, 0.5 * peakTol), is(Q::Min, 0.7, 0.5 * peakTol),
              is(Q::Top, 1.7, 0.5 * peakTol), is(Q::Base, 0.7, 0.5 * peakTol), is(Q::Duty, 50, 0.01),
              is(Q::AcRms, 0.5 / std::sqrt(2.0), 0.005)}});
    }
    // Steps between two samples: mid crossings sit half-way, exactly; 10 % and 90 % are crossed
    // 0.1 and 0.9 of the way, so an ideal step reads 0.8 sample of rise time.
    cases.push_back(
        {"square 0 / 3.3 V, 40 % duty, starting mid-pulse",
         pulseTrain(2000, 50, 20, 0.0, 3.3, 7),
         {is(Q::Frequency, 20000, 1e-6), is(Q::Period, 50 * us, 1e-12), is(Q::Duty, 40, 1e-9),
          is(Q::PositiveWidth, 20 * us, 1e-12), is(Q::NegativeWidth, 30 * us, 1e-12), is(Q::Top, 3.3, 1e-12),
          is(Q::Base, 0, 1e-12), is(Q::Amplitude, 3.3, 1e-12), is(Q::Mean, 0.4 * 3.3, 1e-9),
          is(Q::Rms, std::sqrt(0.4) * 3.3, 1e-9), is(Q::AcRms, 3.3 * std::sqrt(0.4 * 0.6), 1e-9),
          is(Q::Rise, 0.8 * us, 1e-12), is(Q::Fall, 0.8 * us, 1e-12), is(Q::Overshoot, 0, 1e-12),
          is(Q::Undershoot, 0, 1e-12)}});
    for (int duty : {10, 25, 75, 90}) {
        // 10.37 periods of PWM between -1 V and 2 V.
        cases.push_back(
            {"PWM " + std::to_string(duty) + " %",
             pulseTrain(1037, 100, static_cast<std::size_t>(duty), -1.0, 2.0, 13),
             {is(Q::Frequency, 10000, 1e-6), is(Q::Duty, duty, 1e-9), is(Q::PositiveWidth, duty * us, 1e-12),
              is(Q::NegativeWidth, (100 - duty) * us, 1e-12), is(Q::Top, 2, 1e-12), is(Q::Base, -1, 1e-12)}});
    }
    // Linear 10-sample ramps: 10 % to 90 % is 8 samples.
    cases.push_back({"trapezoid with 8 us rise and fall",
                     trapezoid(1625, 30, 10, 30, 0.5, 2.5),
                     {is(Q::Rise, 8 * us, 1e-12), is(Q::Fall, 8 * us, 1e-12), is(Q::Frequency, 12500, 1e-6),
                      is(Q::Duty, 50, 1e-9), is(Q::PositiveWidth, 40 * us, 1e-12), is(Q::Top, 2.5, 1e-12),
                      is(Q::Base, 0.5, 1e-12), is(Q::Overshoot, 0, 1e-12)}});
    {
        // Noise of sigma 10 mV: the levels are the histogram modes, to within half a sigma; an
        // edge may move by a sample, the period by one sample over the 19 whole periods.
        const double sigma = 0.01;
        cases.push_back(
            {"square 0.2 / 1.2 V with noise",
             withNoise(pulseTrain(2000, 100, 50, 0.2, 1.2), sigma, 7),
             {is(Q::Top, 1.2, sigma / 2), is(Q::Base, 0.2, sigma / 2), is(Q::Amplitude, 1.0, sigma),
              is(Q::Mean, 0.7, 3 * sigma / std::sqrt(2000.0)),
              is(Q::AcRms, std::sqrt(0.25 + sigma * sigma), 0.002), is(Q::Period, 100 * us, us / 19),
              is(Q::Duty, 50, 1.0), is(Q::Rise, 0.8 * us, 0.1 * us)}});
    }
    {
        // 1 V pulses with a 2-sample spike to 1.25 V after each rise and a 2-sample dip to -0.1 V
        // after each fall: the flat levels stay the modes.
        auto v = pulseTrain(2000, 100, 50, 0.0, 1.0);
        for (std::size_t i = 0; i < v.size(); i += 100) {
            v[i] = v[i + 1] = 1.25;
            v[i + 50] = v[i + 51] = -0.1;
        }
        cases.push_back({"pulses with overshoot and undershoot",
                         v,
                         {is(Q::Top, 1, 1e-12), is(Q::Base, 0, 1e-12), is(Q::Overshoot, 25, 1e-9),
                          is(Q::Undershoot, 10, 1e-9), is(Q::Frequency, 10000, 1e-6)}});
    }
    // A triangle has no flat level either; its ramps take 100 samples, 10-90 % is 80.
    cases.push_back({"triangle -1 / 1 V",
                     triangleWave(2000, 200, -1.0, 1.0),
                     {is(Q::Top, 1, 1e-12), is(Q::Base, -1, 1e-12), is(Q::Rise, 80 * us, 1e-9),
                      is(Q::Fall, 80 * us, 1e-9), is(Q::Frequency, 5000, 1e-6), is(Q::Duty, 50, 1e-9),
                      is(Q::Rms, 1 / std::sqrt(3.0), 1e-4)}});
    cases.push_back({"sine of 2 V clipped at the 1 V rails",
                     clipped(sineWave(2000, 100, 2.0), -1, 1),
                     {is(Q::Top, 1, 1e-12), is(Q::Base, -1, 1e-12), is(Q::Max, 1, 1e-12),
                      is(Q::Min, -1, 1e-12), is(Q::Amplitude, 2, 1e-12), is(Q::Overshoot, 0, 1e-12),
                      is(Q::Frequency, 10000, 0.1), is(Q::Duty, 50, 0.01)}});
    {
        std::vector<Expect> dc{is(Q::Min, 0.75, 0),      is(Q::Max, 0.75, 0),     is(Q::PeakToPeak, 0, 0),
                               is(Q::Mean, 0.75, 1e-12), is(Q::Rms, 0.75, 1e-12), is(Q::AcRms, 0, 1e-12),
                               is(Q::Top, 0.75, 0),      is(Q::Base, 0.75, 0),    is(Q::Amplitude, 0, 0)};
        for (Q q : {Q::Frequency, Q::Period, Q::Duty, Q::PositiveWidth, Q::NegativeWidth, Q::Rise, Q::Fall,
                    Q::Overshoot, Q::Undershoot})
            dc.push_back(none(q));
        cases.push_back({"DC", std::vector<double>(600, 0.75), dc});
        cases.push_back({"a single sample", std::vector<double>(1, 0.75), dc});
    }
    // 1.5 periods: one fall and one rise only, so no period, and of the widths only the negative.
    cases.push_back({"one and a half sine periods",
                     sineWave(150, 100, 1.0),
                     {none(Q::Frequency), none(Q::Period), none(Q::Duty), none(Q::PositiveWidth),
                      is(Q::NegativeWidth, 50 * us, 0.01 * us)}});
    return cases;
}

TEST(Measurements, KnownAnswersPerSignalAndQuantity) {
    for (const Case& c : knownAnswers()) {
        const MeasurementSet set = measure(c.volts, Dt);
        for (const Expect& e : c.expect) {
            SCOPED_TRACE(c.name + ": " + std::string(quantityKey(e.quantity)));
            const auto& got = set[e.quantity];
            if (!e.value) {
                EXPECT_FALSE(got.has_value()) << "value " << got.value_or(0);
                continue;
            }
            ASSERT_TRUE(got.has_value());
            EXPECT_NEAR(*got, *e.value, e.tolerance);
        }
    }
}

TEST(Measurements, ScreenUnitsReadAsVoltsWithTheAxisPointingDown) {
    // -50 units is one division above zero: +1 V at 1000 mV/div.
    const std::vector<std::int16_t> s{-50, -50, 50, 50, -50, -50, 50, 50, -50, -50};
    const MeasurementSet set = measureScreen(s, 1000, 2.0);
    ASSERT_TRUE(set[Q::Max] && set[Q::Min] && set[Q::Period]);
    EXPECT_DOUBLE_EQ(*set[Q::Max], 1.0);
    EXPECT_DOUBLE_EQ(*set[Q::Min], -1.0);
    EXPECT_DOUBLE_EQ(*set[Q::Period], 8e-6);
    EXPECT_FALSE(measureScreen(s, 0, 2.0)[Q::Max].has_value());
    // Without a time base there are levels but no times.
    const MeasurementSet untimed = measureScreen(s, 1000, 0);
    EXPECT_TRUE(untimed[Q::Amplitude].has_value());
    EXPECT_FALSE(untimed[Q::Period].has_value());
    EXPECT_FALSE(untimed[Q::Rise].has_value());
}

TEST(Measurements, ResultsAreFiniteOnAnyInput) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double big = std::numeric_limits<double>::max();
    const std::vector<std::pair<std::string, std::vector<double>>> inputs{
        {"empty", {}},
        {"NaN inside", {0, 1, nan, 0, 1}},
        {"infinity", {0, inf, 0}},
        {"range overflows", {-big, big, -big, big}},
        {"denormals", {0, 4e-320, 0, 4e-320, 0, 4e-320}},
        {"rails", pulseTrain(64, 2, 1, -big / 4, big / 4)},
    };
    for (const auto& [name, v] : inputs) {
        SCOPED_TRACE(name);
        const MeasurementSet set = measure(v, 1.0);
        for (const auto& value : set.values)
            EXPECT_TRUE(!value || std::isfinite(*value));
    }
    // The control: a denormal square is still a square.
    EXPECT_TRUE(measure(inputs[4].second, 1.0)[Q::Frequency].has_value());
}

TEST(Measurements, KeysAndUnitsOfTheNamedResults) {
    const auto named = measureNamed(pulseTrain(1000, 100, 30, 0.0, 2.0), 0.5);
    ASSERT_EQ(named.size(), QuantityCount);
    auto find = [&](const std::string& key) {
        for (const auto& nv : named)
            if (nv.name == key)
                return nv.value;
        ADD_FAILURE() << key;
        return std::optional<double>{};
    };
    EXPECT_NEAR(find("frequencyHz").value(), 20000, 1e-6);
    EXPECT_NEAR(find("periodUs").value(), 50, 1e-9);
    EXPECT_NEAR(find("dutyPercent").value(), 30, 1e-9);
    EXPECT_NEAR(find("vppMv").value(), 2000, 1e-9);
    EXPECT_NEAR(find("positiveWidthUs").value(), 15, 1e-9);
    // The names scripts read from scopectl measure and the Python module, in this order.
    std::vector<std::string> keys;
    for (Quantity q : allQuantities()) {
        keys.emplace_back(quantityKey(q));
        EXPECT_EQ(quantityFromKey(quantityKey(q)), q);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"frequencyHz", "periodUs", "dutyPercent", "vppMv", "minMv",
                                              "maxMv", "meanMv", "rmsMv", "acRmsMv", "topMv", "baseMv",
                                              "amplitudeMv", "riseUs", "fallUs", "positiveWidthUs",
                                              "negativeWidthUs", "overshootPercent", "undershootPercent"}));
    EXPECT_FALSE(quantityFromKey("vpp").has_value());
}

// The same records through an independent numpy computation of the same definitions.
TEST(Measurements, AgreeWithNumpyOnTheSameSamples) {
    test::ScratchDir dir;
    const std::vector<std::pair<std::string, std::vector<double>>> records{
        {"noisy sine with offset", withNoise(sineWave(3000, 137.3, 0.8, 0.25, 1.1), 0.02, 1)},
        {"noisy trapezoid", withNoise(trapezoid(2500, 40, 13, 25, -0.3, 1.9), 0.01, 2)},
        {"PWM partial periods", pulseTrain(2211, 90, 17, 0.1, 4.9, 33)},
        {"triangle", triangleWave(1999, 250, -2, 2)},
        {"clipped noisy sine", clipped(withNoise(sineWave(2400, 80, 1.5), 0.05, 3), -1, 1.2)},
        {"fast edges with noise", withNoise(trapezoid(3000, 60, 3, 60, 0, 3.3), 0.004, 4)},
        {"DC", std::vector<double>(300, -0.4)},
    };
    const std::vector<std::pair<std::string, Q>> names{{"frequency", Q::Frequency},
                                                       {"period", Q::Period},
                                                       {"duty", Q::Duty},
                                                       {"pp", Q::PeakToPeak},
                                                       {"min", Q::Min},
                                                       {"max", Q::Max},
                                                       {"mean", Q::Mean},
                                                       {"rms", Q::Rms},
                                                       {"acrms", Q::AcRms},
                                                       {"top", Q::Top},
                                                       {"base", Q::Base},
                                                       {"amplitude", Q::Amplitude},
                                                       {"rise", Q::Rise},
                                                       {"fall", Q::Fall},
                                                       {"pwidth", Q::PositiveWidth},
                                                       {"nwidth", Q::NegativeWidth},
                                                       {"overshoot", Q::Overshoot},
                                                       {"undershoot", Q::Undershoot}};
    const double intervalUs = 0.4;
    for (const auto& [name, volts] : records) {
        SCOPED_TRACE(name);
        const std::string file = dir.file("samples.txt");
        {
            std::ofstream out(file);
            char line[40];
            for (double v : volts) {
                std::snprintf(line, sizeof line, "%.17g\n", v);
                out << line;
            }
        }
        const std::string command = std::string("'") + PYTHON3 + "' '" + MEASURE_REFERENCE_SCRIPT + "' '" +
                                    file + "' " + std::to_string(intervalUs);
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[4096];
        while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, got);
        ASSERT_EQ(::pclose(pipe), 0) << output;
        const auto reference = nlohmann::json::parse(output, nullptr, false);
        ASSERT_TRUE(reference.is_object()) << output;

        const MeasurementSet set = measure(volts, intervalUs);
        int defined = 0;
        for (const auto& [key, q] : names) {
            SCOPED_TRACE(key);
            const auto& ref = reference.at(key);
            if (ref.is_null()) {
                EXPECT_FALSE(set[q].has_value());
                continue;
            }
            ASSERT_TRUE(set[q].has_value());
            const double want = ref.get<double>();
            EXPECT_NEAR(*set[q], want, 1e-9 * std::max(1.0, std::abs(want)));
            ++defined;
        }
        // Every periodic record defines the whole set; the DC one only its levels.
        EXPECT_EQ(defined, name == "DC" ? 9 : static_cast<int>(QuantityCount));
    }
}

} // namespace
} // namespace scope
