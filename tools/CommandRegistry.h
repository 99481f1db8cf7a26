#pragma once

// scopectl's commands. Each command lives in a file of its own and registers itself there with
// a file-scope RegisterCommand object; main() only looks commands up by name. To add one:
//
//     // tools/FooCommand.cpp   (and one line "tools/FooCommand.cpp" in tools/sources.cmake)
//     #include "CommandRegistry.h"
//     namespace {
//     int runFoo(const scopectl::CommandArgs& args) { ...; return 0; }
//     const scopectl::RegisterCommand registration{
//         {"foo", "foo PORT [--flag]", "one line saying what it does", &runFoo}};
//     } // namespace
//
// A command writes its result to stdout and, on failure, one line in plain words to stderr, and
// returns the process exit code (0 success, 1 failure, 2 bad usage). Options every command takes
// (--extra-port PATH) are handled by main() before the command runs.

#include <string>
#include <vector>

namespace scopectl {

// The words after the command name, global options removed.
using CommandArgs = std::vector<std::string>;

struct Command {
    std::string name;
    std::string usage;   // "probe PORT"
    std::string summary; // one line
    int (*run)(const CommandArgs& args) = nullptr;
};

class CommandRegistry {
public:
    static CommandRegistry& instance();
    void add(Command command);
    const Command* find(const std::string& name) const;
    // In name order.
    std::vector<Command> all() const;

private:
    std::vector<Command> commands_;
};

struct RegisterCommand {
    explicit RegisterCommand(Command command) { CommandRegistry::instance().add(std::move(command)); }
};

// Reads "--name VALUE" or "--name=VALUE" at args[i]; advances i past the value. False when
// args[i] is not that option; a missing value sets `missing`.
bool takeOption(const CommandArgs& args, std::size_t& i, const std::string& name, std::string& value,
                bool& missing);

} // namespace scopectl
