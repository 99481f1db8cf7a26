#include "model/Measure.h"

#include "model/Format.h"
#include "support/Tr.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace scope {

void PulseMeter::update(const std::vector<std::int16_t>& samples, double dt) {
    if (!(dt > 0) || samples.empty())
        return;
    lastEdge = 0;
    highLength = 0;
    lowLength = 0;
    phase = 0;
    // A frame starts anywhere in a half-period: the first state it shows is not an edge, and
    // only the stretch between two real edges is a whole half-period.
    bool edgeSeen = false;
    // The thresholds follow the extremes and the middle, which change far less often than once
    // a sample: worked out again only when one of them moves (the same arithmetic each time).
    double span = 0, centre = 0, upper = 0, lower = 0, swing = 0;
    const auto thresholds = [&] {
        span = high - low;
        centre = (high + low) * 0.5;
        const double reference = middle != 0 ? middle : centre;
        const double hysteresis = std::max(span * 0.1, 1.0);
        upper = reference + hysteresis;
        lower = reference - hysteresis;
        swing = 0.35 * span;
    };
    thresholds();
    // The raw codes whose sample changes nothing in the current state: inside the extremes and on
    // the side of the thresholds that neither starts the first state nor ends the current one
    // (the exact comparisons below decide everything else). Runs of them are skipped in one
    // tight loop; the range is worked out again after every sample that was looked at.
    int quietLow = 1, quietHigh = 0;
    const auto quietRange = [&] {
        double a = low, b = high; // in -code, where the thresholds live
        if (span >= 3) {
            if (phase >= 0)
                a = std::max(a, std::ceil(lower));
            if (phase <= 0)
                b = std::min(b, std::floor(upper));
        }
        quietLow = 1;
        quietHigh = 0;
        if (!(a <= b))
            return;
        quietLow = static_cast<int>(std::clamp(std::ceil(-b), -32768.0, 32768.0));
        quietHigh = static_cast<int>(std::clamp(std::floor(-a), -32769.0, 32767.0));
    };
    const int n = static_cast<int>(samples.size());
    const std::int16_t* data = samples.data();
    for (int i = 1; i < n; ++i) {
        quietRange();
        if (quietLow <= quietHigh) {
            const auto width = static_cast<unsigned>(quietHigh - quietLow);
            while (i < n && static_cast<unsigned>(data[i] - quietLow) <= width)
                ++i;
            if (i == n)
                break;
        }
        const double v = -static_cast<double>(data[i]);
        if (v > high || v < low) {
            high = std::max(high, v);
            low = std::min(low, v);
            thresholds();
        }
        if (span < 3)
            continue;
        const bool above = v > upper;
        const bool below = v < lower;
        if (!above && !below)
            continue;
        if (phase == 0) {
            lastEdge = i;
            phase = above ? 1 : -1;
            if (middle == 0) {
                middle = centre;
                thresholds();
            }
        } else if (phase == 1 && below && high - v >= swing) {
            phase = -1;
            highLength = edgeSeen ? i - lastEdge : 0;
            edgeSeen = true;
            lastEdge = i;
            middle = middle == 0 ? centre : (3 * middle + centre) * 0.25;
            thresholds();
            if (highLength > 0 && lowLength > 0) {
                sumHigh += highLength;
                sumLow += lowLength;
                if (++periods >= 4) {
                    const std::int64_t total = sumHigh + sumLow;
                    // Hundredths of a percent, truncated, as the instrument's own display does.
                    double d = static_cast<double>(sumHigh * 10000 / total) / 100;
                    double f = periods * 1000000.0 / (static_cast<double>(total) * dt);
                    sumHigh = 0;
                    sumLow = 0;
                    periods = 0;
                    valid = true;
                    if (smoothedDuty >= 0) {
                        d = 0.08 * d + 0.92 * smoothedDuty;
                        f = 0.08 * f + 0.92 * smoothedFrequency;
                    }
                    smoothedDuty = duty = d;
                    smoothedFrequency = frequency = f;
                }
            }
        } else if (phase == -1 && above && v - low >= swing) {
            phase = 1;
            lowLength = edgeSeen ? i - lastEdge : 0;
            edgeSeen = true;
            lastEdge = i;
        }
    }
}

LevelStats levelStats(const std::vector<std::int16_t>& samples, int mv) {
    LevelStats s;
    if (samples.empty() || mv <= 0)
        return s;
    int lo = samples[0], hi = samples[0];
    std::int64_t sum = 0;
    for (std::int16_t v : samples) {
        lo = std::min<int>(lo, v);
        hi = std::max<int>(hi, v);
        sum += v;
    }
    s.valid = true;
    s.peakToPeak = static_cast<double>(hi - lo) * mv / 50;
    s.average = -(static_cast<double>(sum) / static_cast<double>(samples.size())) * mv / 50;
    return s;
}

namespace {
int toMillivolts(int v, int mv) {
    if (mv < 1)
        return 0;
    return screenToMillivolts(v, mv);
}
} // namespace

std::vector<MeasureCard> cursorCards(const std::vector<ChannelModel>& channels, CursorMode mode, double timeA,
                                     double timeB, int rowA, int rowB, int mv, int channelIndex) {
    std::vector<MeasureCard> cards;
    if (mode == CursorMode::Off)
        return cards;
    cards.push_back({SCOPE_TR("Measure", "光标A"), {}, CursorAColor, false});
    cards.push_back({SCOPE_TR("Measure", "光标B"), {}, CursorBColor, false});
    if (mode == CursorMode::Voltage) {
        cards.push_back({"ΔV", {}, DeltaCardColor, false});
        if (channelIndex < 0 || channelIndex >= static_cast<int>(channels.size())) {
            for (auto& c : cards)
                c.lines = {"--"};
            return cards;
        }
        const ChannelModel& ch = channels[static_cast<std::size_t>(channelIndex)];
        cards[0].title = formatText(SCOPE_TR("Measure", "%1 光标A"), {ch.name});
        cards[1].title = formatText(SCOPE_TR("Measure", "%1 光标B"), {ch.name});
        cards[0].lines = {formatMillivolts(toMillivolts(rowA - ch.zeroPosition, mv))};
        cards[1].lines = {formatMillivolts(toMillivolts(rowB - ch.zeroPosition, mv))};
        cards[2].lines = {formatMillivolts(std::abs(toMillivolts(rowB - rowA, mv)))};
        return cards;
    }
    cards[0].lines = {formatTime(timeA)};
    cards[1].lines = {formatTime(timeB)};
    const double d = std::fabs(timeB - timeA);
    cards.push_back({"ΔT", {formatTime(d)}, DeltaCardColor, false});
    std::string inv = "--";
    if (d > 0) {
        const double f = 1000000.0 / d;
        inv = f >= 1000 ? formatG(f / 1000) + " kHz" : formatFixed(f, 0) + " Hz";
    }
    cards.push_back({"1/ΔT", {inv}, MeasureCardColor, false});
    return cards;
}

double cursorTimeUs(int position, int n, double t) {
    if (!(t > 0))
        return 0;
    return static_cast<double>(position) * n * t / 10000;
}

PulseMeter compositeFrequency(const ChannelModel& channel) {
    PulseMeter m;
    if (channel.sampleIntervalUs > 0 && !channel.samples.empty())
        m.update(channel.samples, channel.recordLength * channel.sampleIntervalUs /
                                      static_cast<double>(channel.samples.size()));
    return m;
}

} // namespace scope
