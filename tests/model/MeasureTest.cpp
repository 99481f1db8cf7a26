/*
 * Checks the pulse meter, level statistics, cursor cards and composite frequency against
 * hand-worked signals. PulseMeter::update takes one frame of signed screen codes and a sample
 * interval in microseconds. It negates each code, finds edges with hysteresis, and reports duty
 * and frequency after every four whole periods, carrying partial sums and smoothed results from
 * frame to frame. A per-sample reference copy of that logic is fed the same frames and must leave
 * every meter field equal after each one. The other tests pin the text and colours of cursor cards
 * and the mV figures of levelStats.
 */
#include "model/Measure.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>

namespace scope {
namespace {

// halfPeriod samples at -100 (high), then halfPeriod at +100 (low), repeating.
std::vector<std::int16_t> square(int count, int halfPeriod) {
    std::vector<std::int16_t> s(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        s[static_cast<std::size_t>(i)] = (i / halfPeriod) % 2 == 0 ? -100 : 100;
    return s;
}

// Falling edges come at 10, 30, 50, 70 and 90. The one at 10 opens no period, so whole periods
// close at 30, 50, 70 and 90, and square(90) stops at index 89. The fourth period gives duty
// 40·10000/80 = 50 % and frequency 4·1e6/(80·1 µs) = 50 kHz, not blended because it is the first
// output.
TEST(PulseMeter, FourthWholePeriodGivesTheFirstOutput) {
    PulseMeter m;
    m.update(square(90, 10), 1.0); // the fourth period ends at sample 90
    EXPECT_FALSE(m.valid);
    PulseMeter n;
    n.update(square(91, 10), 1.0);
    ASSERT_TRUE(n.valid);
    EXPECT_DOUBLE_EQ(n.duty, 50.0);
    EXPECT_DOUBLE_EQ(n.frequency, 50000.0);
}

TEST(PulseMeter, LaterOutputsAreSmoothed) {
    PulseMeter m;
    m.update(square(91, 10), 1.0);
    ASSERT_TRUE(m.valid);
    m.update(square(46, 5), 1.0); // four 10-sample periods: 100 kHz
    // The second frame closes four 10-sample periods at 15, 25, 35 and 45, reading 4e6/40 = 100
    // kHz. The output keeps 8 % of that and 92 % of the earlier 50 kHz, which gives 54 kHz.
    EXPECT_DOUBLE_EQ(m.frequency, 0.08 * 100000 + 0.92 * 50000);
    EXPECT_NEAR(m.duty, 50.0, 1e-9);
    EXPECT_DOUBLE_EQ(m.smoothedFrequency, m.frequency);
}

TEST(PulseMeter, PeriodsCarryOverBetweenFrames) {
    PulseMeter m;
    m.update(square(51, 10), 1.0); // two periods
    EXPECT_FALSE(m.valid);
    m.update(square(51, 10), 1.0); // the first edge after a frame start opens no period; two more
    ASSERT_TRUE(m.valid);
    // Two periods from each frame add up to 80 samples, which gives 4e6/80 = 50 kHz, the same as
    // one unbroken frame.
    EXPECT_DOUBLE_EQ(m.frequency, 50000.0);
}

TEST(PulseMeter, UnequalDutyIsTruncatedToHundredths) {
    // 7 high, 14 low: 33.333... % -> 33.33
    std::vector<std::int16_t> s;
    for (int p = 0; p < 6; ++p) {
        s.insert(s.end(), 7, -100);
        s.insert(s.end(), 14, 100);
    }
    PulseMeter m;
    m.update(s, 2.0);
    ASSERT_TRUE(m.valid);
    // Periods close at samples 28, 49, 70 and 91, giving sumHigh 28 and sumLow 56. In integer
    // division 28·10000/84 is 3333, so the duty reads 33.33. At dt 2 µs the frequency is 4e6/168,
    // about 23.8 kHz.
    EXPECT_DOUBLE_EQ(m.duty, 33.33);
    EXPECT_DOUBLE_EQ(m.frequency, 4 * 1e6 / (84 * 2.0));
}

TEST(PulseMeter, NoOutputWithoutASwingOrATimeStep) {
    struct Case {
        const char* what;
        std::vector<std::int16_t> samples;
        double dt;
    };
    std::vector<std::int16_t> tiny;
    for (int i = 0; i < 600; ++i)
        tiny.push_back(static_cast<std::int16_t>(i % 20 < 10 ? 1 : -1)); // swing of 2 units
    // In the reference's terms, each case fails a different guard. Spans of 0 and 2 stay under the
    // 3-unit minimum swing, while dt 0 and an empty frame are turned away before any sample is
    // read.
    const Case cases[] = {
        {"constant", std::vector<std::int16_t>(600, -80), 1.0},
        {"swing under 3", tiny, 1.0},
        {"dt 0", square(600, 10), 0.0},
        {"empty", {}, 1.0},
    };
    for (const auto& c : cases) {
        PulseMeter m;
        m.update(c.samples, c.dt);
        EXPECT_FALSE(m.valid) << c.what;
    }
}

// A triggered instrument sends frames that all start at the same phase of the signal, so a
// meter that counts the partial half-period before the first edge of each frame reads the
// same error every frame instead of averaging it away.
TEST(PulseMeter, ReadsTheAnalyticFrequencyAndDutyOfTriggeredFrames) {
    enum class Shape { Sine, Pulse };
    struct Case {
        const char* what;
        Shape shape;
        double hz;
        double duty; // percent high, for pulses
        double sampleRate;
        double phase; // signal phase at the frame's first sample, in periods
    };
    const Case cases[] = {
        {"sine 1 kHz @ 200 kSa/s", Shape::Sine, 1000, 50, 200e3, 0.0},
        {"sine 1 kHz @ 200 kSa/s, phase 0.4", Shape::Sine, 1000, 50, 200e3, 0.4},
        {"sine 1 kHz @ 200 kSa/s, phase 0.7", Shape::Sine, 1000, 50, 200e3, 0.7},
        {"sine 1 kHz @ 100 kSa/s", Shape::Sine, 1000, 50, 100e3, 0.25},
        {"sine 5 kHz @ 1 MSa/s, phase 0.6", Shape::Sine, 5000, 50, 1e6, 0.6},
        {"square 1 kHz @ 200 kSa/s, phase 0.3", Shape::Pulse, 1000, 50, 200e3, 0.3},
        {"square 1 kHz @ 200 kSa/s, phase 0.8", Shape::Pulse, 1000, 50, 200e3, 0.8},
        {"square 2 kHz @ 500 kSa/s, phase 0.55", Shape::Pulse, 2000, 50, 500e3, 0.55},
        {"PWM 20 % 1 kHz @ 200 kSa/s, phase 0.5", Shape::Pulse, 1000, 20, 200e3, 0.5},
        {"PWM 75 % 1 kHz @ 200 kSa/s, phase 0.9", Shape::Pulse, 1000, 75, 200e3, 0.9},
        {"PWM 30 % 10 kHz @ 2 MSa/s, phase 0.35", Shape::Pulse, 10000, 30, 2e6, 0.35},
    };
    constexpr double Pi = 3.14159265358979323846;
    for (const auto& c : cases) {
        std::vector<std::int16_t> frame(600);
        for (std::size_t i = 0; i < frame.size(); ++i) {
            // cycle is the signal phase in periods at sample i, wrapped into [0, 1) on the next
            // line. For example, 1 kHz at 200 kSa/s advances 0.005 per sample, so one period spans
            // 200 samples.
            double cycle = c.phase + static_cast<double>(i) * c.hz / c.sampleRate;
            cycle -= std::floor(cycle);
            const double v = c.shape == Shape::Sine ? 120 * std::sin(2 * Pi * cycle)
                                                    : (cycle < c.duty / 100 ? 120.0 : -120.0);
            frame[i] = static_cast<std::int16_t>(std::lround(-v)); // screen units grow downward
        }
        // Ten seconds at 20 frames per second: the smoothing has settled.
        PulseMeter m;
        // The same 600 samples are fed 200 times, since every frame starts at one phase. dt = 1e6
        // / sampleRate is the sample interval in microseconds, 5 µs at 200 kSa/s.
        for (int k = 0; k < 200; ++k)
            m.update(frame, 1e6 / c.sampleRate);
        ASSERT_TRUE(m.valid) << c.what;
        // Edges fall on whole samples: one sample of a period is the resolution.
        const double samplesPerPeriod = c.sampleRate / c.hz;
        // At 1 kHz and 200 kSa/s, 200 samples per period allow ±5 Hz and ±0.5 % duty.
        EXPECT_NEAR(m.frequency, c.hz, c.hz * 1.0 / samplesPerPeriod) << c.what;
        EXPECT_NEAR(m.duty, c.duty, 100.0 / samplesPerPeriod) << c.what;
    }
}

// The meter as first written: every threshold worked out again for each sample. The meter
// keeps them between moves of the extremes and the middle and must decide exactly as this does.
void referenceUpdate(PulseMeter& m, const std::vector<std::int16_t>& samples, double dt) {
    // A non-positive or NaN dt, or an empty frame, leaves every field untouched, valid included.
    if (!(dt > 0) || samples.empty())
        return;
    // Edge tracking restarts with each frame. high, low, middle, the period sums, the count and
    // the smoothed values carry over from earlier calls.
    m.lastEdge = 0;
    m.highLength = 0;
    m.lowLength = 0;
    m.phase = 0;
    bool edgeSeen = false;
    // The scan starts at index 1, so sample 0 never counts. high and low only ever widen here.
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const double v = -static_cast<double>(samples[i]);
        m.high = std::max(m.high, v);
        m.low = std::min(m.low, v);
        const double span = m.high - m.low;
        if (span < 3)
            continue;
        const double centre = (m.high + m.low) * 0.5;
        // A middle of exactly 0 means none is set yet, and the centre of the extremes stands in
        // for it.
        const double reference = m.middle != 0 ? m.middle : centre;
        // For example, with high 100 and low -100 the span is 200, the centre 0 and the hysteresis
        // 20, so a sample is above only past 20 and below only under -20. A 5-unit span would give
        // 0.5, which is raised to 1.
        const double hysteresis = std::max(span * 0.1, 1.0);
        const bool above = v > reference + hysteresis;
        const bool below = v < reference - hysteresis;
        if (!above && !below)
            continue;
        const int at = static_cast<int>(i);
        // The first sample outside the band only sets the starting level and records no length.
        if (m.phase == 0) {
            m.lastEdge = at;
            m.phase = above ? 1 : -1;
            if (m.middle == 0)
                m.middle = centre;
        } else if (m.phase == 1 && below && m.high - v >= 0.35 * span) {
            m.phase = -1;
            // The first falling edge of a frame has no earlier edge to measure from, so its high
            // length is 0 and no period is summed.
            m.highLength = edgeSeen ? at - m.lastEdge : 0;
            edgeSeen = true;
            m.lastEdge = at;
            // Each falling edge moves the middle a quarter of the way toward the current centre;
            // for example, middle 8 and centre 0 give 6.
            m.middle = m.middle == 0 ? centre : (3 * m.middle + centre) * 0.25;
            if (m.highLength > 0 && m.lowLength > 0) {
                m.sumHigh += m.highLength;
                m.sumLow += m.lowLength;
                if (++m.periods >= 4) {
                    const std::int64_t total = m.sumHigh + m.sumLow;
                    // Integer division truncates the duty to hundredths of a percent before the
                    // division by 100.
                    double d = static_cast<double>(m.sumHigh * 10000 / total) / 100;
                    // dt is in microseconds, hence the 1e6. Four periods over 80 samples of 1 µs
                    // give 50 kHz.
                    double f = m.periods * 1000000.0 / (static_cast<double>(total) * dt);
                    m.sumHigh = 0;
                    m.sumLow = 0;
                    m.periods = 0;
                    m.valid = true;
                    // While smoothedDuty is negative the output is taken as it is. Otherwise it
                    // keeps 92 % of the previous smoothed value.
                    if (m.smoothedDuty >= 0) {
                        d = 0.08 * d + 0.92 * m.smoothedDuty;
                        f = 0.08 * f + 0.92 * m.smoothedFrequency;
                    }
                    m.smoothedDuty = m.duty = d;
                    m.smoothedFrequency = m.frequency = f;
                }
            }
        } else if (m.phase == -1 && above && v - m.low >= 0.35 * span) {
            m.phase = 1;
            // Rising edges only close the low length. Periods are counted and emitted on falling
            // edges alone.
            m.lowLength = edgeSeen ? at - m.lastEdge : 0;
            edgeSeen = true;
            m.lastEdge = at;
        }
    }
}

// Frames whose extremes grow, shrink back inside old ones, drift off centre, carry noise and
// come at odd lengths: every field of the meter matches the per-sample reference after each.
TEST(PulseMeter, DecidesEveryEdgeAsThePerSampleThresholdsDo) {
    enum class Shape { Sine, Pulse, Noise };
    struct Case {
        const char* what;
        Shape shape;
        double samplesPerPeriod;
        double duty;
        double startAmplitude, endAmplitude; // over the frames, in screen units
        double drift;                        // offset added per frame
        double noise;                        // peak noise in screen units
        int length;
    };
    const Case cases[] = {
        {"sine, amplitude growing", Shape::Sine, 37.3, 50, 4, 180, 0, 2, 600},
        {"sine, amplitude shrinking", Shape::Sine, 51.9, 50, 180, 10, 0, 1, 600},
        {"square with noise, drifting", Shape::Pulse, 64.5, 35, 90, 90, 1.5, 6, 600},
        {"PWM, short frames", Shape::Pulse, 23.1, 80, 20, 150, -0.7, 3, 97},
        {"noise only", Shape::Noise, 10, 50, 0, 0, 0, 40, 600},
        {"swing at the 3-unit edge", Shape::Sine, 29.0, 50, 1, 3, 0, 1, 600},
        {"square at the limits of the codes", Shape::Pulse, 40.7, 50, 32767, 32767, 0, 0, 600},
    };
    constexpr double Pi = 3.14159265358979323846;
    for (const auto& c : cases) {
        // The fixed seed makes the noise the same on every run, and both meters receive the very
        // same frame.
        std::mt19937 random(12345);
        std::uniform_real_distribution<double> noise(-c.noise, c.noise);
        PulseMeter meter, reference;
        // cycle runs on across frames, so each frame starts where the last one ended, at a phase
        // that changes from frame to frame.
        double cycle = 0.13;
        int decided = 0; // frames that ended with a reading, so the comparison saw real periods
        for (int k = 0; k < 120; ++k) {
            // The amplitude moves linearly from startAmplitude at frame 0 to endAmplitude at frame
            // 119.
            const double amplitude = c.startAmplitude + (c.endAmplitude - c.startAmplitude) * k / 119.0;
            std::vector<std::int16_t> frame(static_cast<std::size_t>(c.length));
            for (auto& sample : frame) {
                cycle += 1 / c.samplesPerPeriod;
                const double phase = cycle - std::floor(cycle);
                double v = c.drift * k + noise(random);
                if (c.shape == Shape::Sine)
                    v += amplitude * std::sin(2 * Pi * phase);
                else if (c.shape == Shape::Pulse)
                    v += phase < c.duty / 100 ? amplitude : -amplitude;
                // At amplitude 32767 with no drift or noise, the rounded values stay within the
                // int16 range.
                sample = static_cast<std::int16_t>(std::lround(v));
            }
            meter.update(frame, 0.5);
            referenceUpdate(reference, frame, 0.5);
            // Each ASSERT stops the case at the first frame where any field differs and names that
            // frame.
            ASSERT_EQ(meter.high, reference.high) << c.what << ", frame " << k;
            ASSERT_EQ(meter.low, reference.low) << c.what << ", frame " << k;
            ASSERT_EQ(meter.middle, reference.middle) << c.what << ", frame " << k;
            ASSERT_EQ(meter.lastEdge, reference.lastEdge) << c.what << ", frame " << k;
            ASSERT_EQ(meter.highLength, reference.highLength) << c.what << ", frame " << k;
            ASSERT_EQ(meter.lowLength, reference.lowLength) << c.what << ", frame " << k;
            ASSERT_EQ(meter.phase, reference.phase) << c.what << ", frame " << k;
            ASSERT_EQ(meter.sumHigh, reference.sumHigh) << c.what << ", frame " << k;
            ASSERT_EQ(meter.sumLow, reference.sumLow) << c.what << ", frame " << k;
            ASSERT_EQ(meter.periods, reference.periods) << c.what << ", frame " << k;
            ASSERT_EQ(meter.valid, reference.valid) << c.what << ", frame " << k;
            ASSERT_EQ(meter.duty, reference.duty) << c.what << ", frame " << k;
            ASSERT_EQ(meter.frequency, reference.frequency) << c.what << ", frame " << k;
            decided += meter.valid ? 1 : 0;
        }
        // Noise, and cases whose final amplitude is at most 3, may never produce a reading, so
        // only the other cases must have produced one.
        if (c.shape != Shape::Noise && c.endAmplitude > 3) {
            EXPECT_GT(decided, 0) << c.what << ": no reading, nothing was compared";
        }
    }
}

TEST(LevelStats, PeakToPeakAndAverage) {
    // The expectations amount to scale / 50 mV per code with the sign flipped. 100 codes at 1000
    // give 2000 mV, and codes -10 to -30 at 500 give +100 to +300 mV. An empty frame or a zero
    // scale gives no result.
    auto s = levelStats({-50, 50}, 1000);
    ASSERT_TRUE(s.valid);
    EXPECT_DOUBLE_EQ(s.peakToPeak, 2000);
    EXPECT_DOUBLE_EQ(s.average, 0);
    s = levelStats({-10, -20, -30}, 500); // +100, +200, +300 mV
    EXPECT_DOUBLE_EQ(s.peakToPeak, 200);
    EXPECT_DOUBLE_EQ(s.average, 200);
    EXPECT_FALSE(levelStats({}, 1000).valid);
    EXPECT_FALSE(levelStats({1, 2}, 0).valid);
}

std::vector<std::string> lines(const std::vector<MeasureCard>& cards) {
    std::vector<std::string> out;
    for (const auto& c : cards)
        out.push_back(c.title + "=" + (c.lines.empty() ? "" : c.lines[0]));
    return out;
}

TEST(CursorCards, VoltageCursorsReadAgainstTheChannelZeroLine) {
    ChannelModel ch;
    ch.name = "CH1";
    ch.zeroPosition = 200;
    // The cursors at 150 and 250 sit 50 units either side of zeroPosition 200. At 500 they read
    // +500 and -500 mV, so ΔV is 1.00 V.
    const auto cards = cursorCards({ch}, CursorMode::Voltage, 0, 0, 150, 250, 500, 0);
    EXPECT_EQ(lines(cards), (std::vector<std::string>{"CH1 光标A=500 mV", "CH1 光标B=-500 mV", "ΔV=1.00 V"}));
    EXPECT_EQ(cards[0].color, CursorAColor);
    EXPECT_EQ(cards[1].color, CursorBColor);
    EXPECT_FALSE(cards[2].measurement);

    // With the last argument 3 instead of 0, the cards lose the channel name and every value reads
    // "--". Mode Off gives no cards at all.
    EXPECT_EQ(lines(cursorCards({ch}, CursorMode::Voltage, 0, 0, 150, 250, 500, 3)),
              (std::vector<std::string>{"光标A=--", "光标B=--", "ΔV=--"}));
    EXPECT_TRUE(cursorCards({ch}, CursorMode::Off, 1, 2, 150, 250, 500, 0).empty());
}

TEST(CursorCards, TimeCursors) {
    // 3333/10000 of a 600-sample record at 1 µs is 199.98 µs, and 6666 gives 399.96 µs.
    const double a = cursorTimeUs(3333, 600, 1.0);
    const double b = cursorTimeUs(6666, 600, 1.0);
    EXPECT_DOUBLE_EQ(a, 199.98);
    EXPECT_DOUBLE_EQ(b, 399.96);
    // 1/ΔT = 1 / 199.98 µs, about 5000.5 Hz, is shown as 5.0005 kHz. A 2000 µs gap gives 500 Hz.
    EXPECT_EQ(
        lines(cursorCards({}, CursorMode::Time, a, b, 0, 0, 1000, -1)),
        (std::vector<std::string>{"光标A=199.98 µs", "光标B=399.96 µs", "ΔT=199.98 µs", "1/ΔT=5.0005 kHz"}));
    EXPECT_EQ(lines(cursorCards({}, CursorMode::Time, 0, 2000, 0, 0, 1000, -1))[3], "1/ΔT=500 Hz");

    // A zero interval puts both cursors at 0, and then every time card reads "--".
    const double z = cursorTimeUs(3333, 600, 0);
    EXPECT_EQ(z, 0);
    EXPECT_EQ(lines(cursorCards({}, CursorMode::Time, z, z, 0, 0, 1000, -1)),
              (std::vector<std::string>{"光标A=--", "光标B=--", "ΔT=--", "1/ΔT=--"}));
}

TEST(CompositeFrequency, OneFrameOfFourPeriods) {
    ChannelModel ch;
    ch.samples = square(600, 10);
    ch.recordLength = 600;
    ch.sampleIntervalUs = 2.0;
    // Periods of 20 samples at 2 µs last 40 µs, which gives 25 kHz. A zero interval gives no
    // result.
    const auto m = compositeFrequency(ch);
    ASSERT_TRUE(m.valid);
    EXPECT_NEAR(m.frequency, 25000.0, 1e-6); // one signal, so every output agrees
    ch.sampleIntervalUs = 0;
    EXPECT_FALSE(compositeFrequency(ch).valid);
}

} // namespace
} // namespace scope
