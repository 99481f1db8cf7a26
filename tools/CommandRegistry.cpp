/*
 * Holds the commands that files register during static initialisation; lookup is a linear scan,
 * and listing returns a sorted copy. Also parses the options a command loop meets at position i,
 * advancing i only when an option is taken.
 */
#include "CommandRegistry.h"

#include <algorithm>

namespace scopectl {

CommandRegistry& CommandRegistry::instance() {
    // A function-local static: commands register from other files' static initialisers.
    static CommandRegistry registry;
    return registry;
}

void CommandRegistry::add(Command command) {
    // Duplicate names are not rejected; find() returns the first one added.
    commands_.push_back(std::move(command));
}

const Command* CommandRegistry::find(const std::string& name) const {
    for (const Command& c : commands_)
        if (c.name == name)
            return &c;
    return nullptr;
}

std::vector<Command> CommandRegistry::all() const {
    std::vector<Command> out = commands_;
    std::sort(out.begin(), out.end(), [](const Command& a, const Command& b) { return a.name < b.name; });
    return out;
}

bool takeOption(const CommandArgs& args, std::size_t& i, const std::string& name, std::string& value,
                bool& missing) {
    // The caller must ensure i < args.size().
    const std::string& a = args[i];
    if (a == name) {
        // A missing value returns true without advancing i, so the caller must stop there rather
        // than loop again.
        if (i + 1 >= args.size()) {
            missing = true;
            return true;
        }
        value = args[i + 1];
        i += 2;
        return true;
    }
    // "--channel=" gives an empty value, while "--channelx" is not this option.
    if (a.size() > name.size() && a.compare(0, name.size(), name) == 0 && a[name.size()] == '=') {
        value = a.substr(name.size() + 1);
        ++i;
        return true;
    }
    return false;
}

bool takeFrameOption(const CommandArgs& args, std::size_t& i, FrameOptions& options, std::string& why) {
    std::string value;
    bool missing = false;
    if (takeOption(args, i, "--channel", value, missing)) {
        // The result is reported through why while still returning true, so callers must check
        // why.
        if (missing || !parseChannel(value, options.channel))
            why = SCOPECTL_TR("--channel needs N (counted from 0: 0 is CH1) or a name such as CH2");
        return true;
    }
    if (takeOption(args, i, "--frames", value, missing)) {
        if (missing || !parseCount(value, options.frames, 1) || options.frames > options.maxFrames)
            why = SCOPECTL_TR("--frames needs a positive number of frames");
        // This is set even when the value was refused, and options.frames may then hold the
        // parsed, refused number.
        options.framesGiven = true;
        return true;
    }
    return false;
}

} // namespace scopectl
