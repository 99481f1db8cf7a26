#pragma once

#include <string>

namespace scope {

// Display texts of measured and configured values. Every number is formatted independently of
// the user's locale: "." is the decimal point whatever the environment says.

// printf "%g" and "%.Nf" equivalents in the "C" locale.
std::string formatG(double v);
std::string formatFixed(double v, int decimals);

std::string formatVoltsPerDiv(int rangeIndex);
std::string formatSampleRate(double samplesPerSecond);
std::string formatTimePerDiv(double usPerDiv);
std::string formatDuty(double percent);
std::string formatFrequency(double hz);
std::string formatVoltage(double mv);
std::string formatTime(double us);
std::string formatMillivolts(int mv);

// 1000000 / interval when the interval is positive, else 0.
double sampleRateOf(double sampleIntervalUs);

} // namespace scope
