#pragma once

// Signal generation and the instrument's waveform wire format.
//
// A frame carries recordLength points of every shown channel, interleaved (CH1, CH2, CH1, ...).
// Samples are unsigned 12-bit codes packed two per three bytes: b0 = low 8 bits of the first,
// b1 = its high 4 bits | low 4 bits of the second << 4, b2 = high 8 bits of the second. Each
// {"D":"<base64>"} message starts again at CH1, and an empty {"D":""} closes the frame.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scope::sim {

enum class WaveShape { Sine, Square, Triangle, Dc };

// Parses "sine", "square", "triangle" or "dc".
std::optional<WaveShape> waveShapeFromName(std::string_view name);
const char* waveShapeName(WaveShape shape);

struct WaveConfig {
    WaveShape shape = WaveShape::Sine;
    double frequencyHz = 1000.0;
    double duty = 0.5; // square: fraction of a period spent high
    int peakToPeakMv = 2000;
    int offsetMv = 0;
};

// Level in millivolts at a phase (0 <= phase < 1, one period). AC coupling passes acCoupled,
// which removes the offset as the input capacitor would.
double waveLevelMv(const WaveConfig& wave, double phase, bool acCoupled);

// Phase within one period at which the wave crosses levelMv in the given direction, or nothing
// when the level lies outside the wave's swing (the trigger would never fire).
std::optional<double> crossingPhase(const WaveConfig& wave, double levelMv, bool rising, bool acCoupled);

// Raw 12-bit code for a level: zero + mV * 100 / vacc, rounded and limited to 0 ... 4095. The
// client turns it back with the same VAcc and Zero, so the two agree on the millivolts.
std::uint16_t millivoltsToCode(double mv, int vacc, int zero);

// Packs codes two per three bytes (an odd count is padded with a repeat of the last code).
std::string packSamples12(const std::uint16_t* codes, std::size_t count);

// The "D" messages of one frame: interleaved codes of `channels` channels, pointsPerMessage
// points per channel in each message, then the empty end-of-frame message.
std::vector<std::string> frameMessages(const std::vector<std::uint16_t>& interleaved, int channels,
                                       int pointsPerMessage);

std::string dataMessage(std::string_view base64);

} // namespace scope::sim
