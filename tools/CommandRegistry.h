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
// A command writes its data to stdout and every message through say() (Cli.h), and returns an
// exit code of the classes in Cli.h (Exit). main() handles what every command shares before the
// command runs: --extra-port PATH, `COMMAND --help` (usage, summary and `help` on stdout, exit 0)
// and, for commands flagged WaitsOnPeer, --timeout SECONDS (read it with scopectl::timeout()).

#include "Cli.h"

#include <limits>
#include <string>
#include <vector>

namespace scopectl {

// The words after the command name, global options removed.
using CommandArgs = std::vector<std::string>;

enum CommandFlags : unsigned {
    NoFlags = 0,
    WaitsOnPeer = 1, // waits on an instrument or a server: main() takes --timeout SECONDS
};

struct Command {
    std::string name;
    std::string usage;   // "probe PORT"
    std::string summary; // one line
    int (*run)(const CommandArgs& args) = nullptr;
    std::string help; // one "  --option VALUE   what it does" line per option, for --help
    unsigned flags = NoFlags;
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

// --channel N|CHn and --frames K, as every command that reads frames of one channel takes them.
struct FrameOptions {
    int channel = -1; // -1 until given
    long frames = 0;  // the command's default until given
    bool framesGiven = false;
    long maxFrames = std::numeric_limits<long>::max();
};
// Takes args[i] when it is one of those options: true, i past it, and `why` set when its value is
// not valid. False when args[i] is something else.
bool takeFrameOption(const CommandArgs& args, std::size_t& i, FrameOptions& options, std::string& why);

} // namespace scopectl
