#pragma once

// Command-line options of the firmware simulators in scope-sim: the bootloader of a served
// instrument (faults) and the firmware server command.

#include "sim/Bootloader.h"
#include "sim/SimCommand.h"

#include <string>
#include <vector>

namespace scope::sim {

extern const char* const BootloaderOptionsHelp;

// Takes the bootloader options out of `args` (the others stay, in order). False with a one-line
// error on a bad value.
bool takeBootloaderOptions(std::vector<std::string>& args, BootloaderConfig& config, std::string& error);

SimCommand firmwareServerCommand();

} // namespace scope::sim
