#pragma once

// The scope-sim program runs one or more simulators until it is interrupted:
//
//     scope-sim serial [options] [-- <command> [options]] ...
//
// Each command lives in a file of its own and is listed once in CommandTable.cpp. A command
// starts its simulator, prints one "<command>: <where>" line per endpoint on stdout (scripts
// parse these lines) and returns the running service; main stops every service on SIGINT or
// SIGTERM.

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace scope::sim {

class SimService {
public:
    virtual ~SimService() = default;
    virtual void stop() = 0;
};

struct SimCommand {
    const char* name;
    const char* summary;
    const char* options; // help text of the command's own options
    // Starts the simulator; on failure returns null and sets error (one line, plain words).
    std::unique_ptr<SimService> (*start)(const std::vector<std::string>& args, std::ostream& out,
                                         std::string& error);
};

// Every command of the program, in the order the help lists them.
const std::vector<SimCommand>& simCommands();

// Commands, one per file; each returns its table entry.
SimCommand serialCommand();
SimCommand accountCommand();
SimCommand lanCommand();
SimCommand rendezvousCommand();

} // namespace scope::sim
