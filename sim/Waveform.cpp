/*
 * Generates simulated waveforms and encodes them in the instrument's data format. waveLevelMv and
 * crossingPhase both build on halfSwing and centreMv, so a trigger phase always matches the
 * generated level. millivoltsToCode turns levels into 12-bit codes and packSamples12 packs them
 * two per three bytes. frameMessages cuts an interleaved frame into base64 "D" messages built by
 * dataMessage, ending with an empty one.
 */
#include "sim/Waveform.h"

#include "protocol/Base64.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace scope::sim {

std::optional<WaveShape> waveShapeFromName(std::string_view name) {
    if (name == "sine")
        return WaveShape::Sine;
    if (name == "square")
        return WaveShape::Square;
    if (name == "triangle")
        return WaveShape::Triangle;
    if (name == "dc")
        return WaveShape::Dc;
    return std::nullopt;
}

const char* waveShapeName(WaveShape shape) {
    switch (shape) {
    case WaveShape::Sine:
        return "sine";
    case WaveShape::Square:
        return "square";
    case WaveShape::Triangle:
        return "triangle";
    case WaveShape::Dc:
        return "dc";
    }
    // Reached only for a value outside the named shapes, which falls back to sine.
    return "sine";
}

namespace {

double halfSwing(const WaveConfig& w) {
    // DC has no swing, so its level is the centre alone.
    return w.shape == WaveShape::Dc ? 0.0 : w.peakToPeakMv / 2.0;
}

// Centre line of the wave as the input sees it. AC coupling removes the mean level, which for
// an asymmetric square is not the offset.
double centreMv(const WaveConfig& w, bool acCoupled) {
    if (!acCoupled)
        return w.offsetMv;
    if (w.shape == WaveShape::Square)
        return -halfSwing(w) * (2.0 * std::clamp(w.duty, 0.0, 1.0) - 1.0);
    return 0.0;
}

} // namespace

double waveLevelMv(const WaveConfig& w, double phase, bool acCoupled) {
    const double a = halfSwing(w);
    const double c = centreMv(w, acCoupled);
    // Wraps the phase into [0, 1): 1.25 becomes 0.25 and -0.25 becomes 0.75.
    phase -= std::floor(phase);
    switch (w.shape) {
    case WaveShape::Sine:
        return c + a * std::sin(2.0 * std::numbers::pi * phase);
    case WaveShape::Square:
        return phase < w.duty ? c + a : c - a;
    case WaveShape::Triangle:
        // Starts at the minimum c - a at phase 0, reaches c + a at 0.5 and falls back.
        return phase < 0.5 ? c - a + 4.0 * a * phase : c + a - 4.0 * a * (phase - 0.5);
    case WaveShape::Dc:
        return c;
    }
    return c;
}

std::optional<double> crossingPhase(const WaveConfig& w, double levelMv, bool rising, bool acCoupled) {
    const double a = halfSwing(w);
    const double c = centreMv(w, acCoupled);
    // A level exactly at or beyond either extreme, or a zero swing, gives no crossing.
    if (a <= 0.0 || levelMv <= c - a || levelMv >= c + a)
        return std::nullopt;
    switch (w.shape) {
    case WaveShape::Sine: {
        // asin puts p in [-0.25, 0.25]; e.g. level c - a/2 gives p = -1/12, so rising wraps to
        // 11/12 and falling is 7/12.
        const double p = std::asin((levelMv - c) / a) / (2.0 * std::numbers::pi);
        return rising ? p - std::floor(p) : 0.5 - p;
    }
    case WaveShape::Square:
        // Any level inside the swing is crossed at the edges: rising at phase 0, falling at the
        // duty.
        return rising ? 0.0 : std::clamp(w.duty, 0.0, 1.0);
    case WaveShape::Triangle: {
        // Fraction of the period into the rising half: level c gives 0.25 rising and 0.75 falling.
        const double p = (levelMv - (c - a)) / (4.0 * a);
        return rising ? p : 1.0 - p;
    }
    case WaveShape::Dc:
        break;
    }
    return std::nullopt;
}

std::uint16_t millivoltsToCode(double mv, int vacc, int zero) {
    // Example: 150 mV, vacc 50, zero 2048 gives 2048 + 300 = 2348; a vacc of 0 or less maps every
    // level to zero.
    const double code = zero + (vacc > 0 ? std::round(mv * 100.0 / vacc) : 0.0);
    return static_cast<std::uint16_t>(std::clamp(code, 0.0, 4095.0));
}

std::string packSamples12(const std::uint16_t* codes, std::size_t count) {
    std::string out;
    // Three bytes per pair, an odd count rounded up: 5 codes take 9 bytes.
    out.reserve((count + 1) / 2 * 3);
    for (std::size_t i = 0; i < count; i += 2) {
        const unsigned first = codes[i] & 0x0FFFu;
        const unsigned second = (i + 1 < count ? codes[i + 1] : codes[i]) & 0x0FFFu;
        out.push_back(static_cast<char>(first & 0xFFu));
        // Example: first 0xABC and second 0x123 give bytes 0xBC, 0x3A, 0x12.
        out.push_back(static_cast<char>((first >> 8) | ((second & 0x0Fu) << 4)));
        out.push_back(static_cast<char>(second >> 4));
    }
    return out;
}

std::string dataMessage(std::string_view base64) {
    std::string m;
    m.reserve(base64.size() + 8);
    m += "{\"D\":\"";
    m += base64;
    m += "\"}";
    return m;
}

std::vector<std::string> frameMessages(const std::vector<std::uint16_t>& interleaved, int channels,
                                       int pointsPerMessage) {
    std::vector<std::string> out;
    // Zero or negative counts are taken as 1; step counts codes, e.g. 2 channels x 100 points =
    // 200, a multiple of the channel count so each message starts at CH1.
    const std::size_t c = static_cast<std::size_t>(std::max(1, channels));
    const std::size_t step = c * static_cast<std::size_t>(std::max(1, pointsPerMessage));
    for (std::size_t at = 0; at < interleaved.size(); at += step) {
        // The last message holds whatever remains and may be shorter.
        const std::size_t n = std::min(step, interleaved.size() - at);
        const std::string packed = packSamples12(interleaved.data() + at, n);
        out.push_back(dataMessage(encodeBase64(packed.data(), packed.size())));
    }
    // Always appended, so an empty input yields just the closing message.
    out.push_back(dataMessage(""));
    return out;
}

} // namespace scope::sim
