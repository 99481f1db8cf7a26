#pragma once

// Command-line options that describe a simulated instrument, shared by every scope-sim command
// that serves one (serial now, LAN later). Per-channel options take either a value for every
// channel or CH=value for channel CH (counted from 1): --wave square --freq 2=5000.

#include "sim/Instrument.h"

#include <string>
#include <string_view>
#include <vector>

namespace scope::sim {

extern const char* const InstrumentOptionsHelp;

// Applies the instrument options found in args to config and returns the others, in order, in
// rest (with their values), for the command to parse. False with a one-line error on a bad
// value.
bool parseInstrumentOptions(const std::vector<std::string>& args, InstrumentConfig& config,
                            std::vector<std::string>& rest, std::string& error);

// Locale-independent whole-text number parsing.
bool parseIntText(std::string_view text, int& out);
bool parseDoubleText(std::string_view text, double& out);

} // namespace scope::sim
