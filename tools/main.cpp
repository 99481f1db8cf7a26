// scopectl: the headless command line of Scope (automation and black-box tests).
// scopectl [--extra-port PATH]... [--lang zh|en] COMMAND [ARGS]

#include "Cli.h"
#include "CommandRegistry.h"
#include "Language.h"
#include "links/UsbPorts.h"
#include "platform/Console.h"
#include "support/Deployment.h"

#include <algorithm>
#include <iostream>

namespace {

// Commands appear in the order the registry returns them. Exit codes are appended last.
void usage(std::ostream& out) {
    out << "usage: scopectl [--extra-port PATH]... [--lang zh|en] COMMAND [ARGS]\n"
           "       scopectl COMMAND --help | --help | --version\n"
           "  PORT is a device path, serial:PATH, lan:ADDRESS[:PORT] or cloud:DEVICE_ID\n"
           "  --extra-port PATH   treat PATH as an instrument too (repeatable)\n"
           "  --lang zh|en        language of the messages on stderr (else the locale's)\n"
           "  --timeout SECONDS   longest wait on the instrument or server (commands that wait)\n"
           "  --out -             standard output instead of a file\n"
           "  --channel N|CHn     N counts the shown channels from 0 (0 is CH1); CH1, CH2 name them\n"
           "Data goes to stdout; every message to stderr as \"scopectl COMMAND: …\".\n"
           "commands:\n";
    for (const scopectl::Command& c : scopectl::CommandRegistry::instance().all())
        out << "  " << c.usage << "\n      " << c.summary << '\n';
    out << scopectl::exitCodeHelp();
}

// Writes to stdout. The generic --timeout line is added only for commands that wait and whose own
// help doesn't mention it.
void commandHelp(const scopectl::Command& c) {
    std::string text = "usage: scopectl " + c.usage + "\n" + c.summary + "\n";
    if (!c.help.empty()) {
        text += c.help;
        if (text.back() != '\n')
            text += '\n';
    }
    text += "common options:\n";
    if ((c.flags & scopectl::WaitsOnPeer) && c.help.find("--timeout") == std::string::npos)
        text += "  --timeout SECONDS   longest wait on the instrument or server\n";
    text += "  --extra-port PATH   treat PATH as an instrument too (repeatable)\n";
    text += "  --lang zh|en        language of the messages on stderr (else the locale's)\n";
    text += scopectl::exitCodeHelp();
    scopectl::writeData(text);
}

} // namespace

int main(int argc, char** argv) {
    // Before any thread starts, so that every thread inherits the blocked signals.
    scopectl::installStopSignals();
    // The first install uses the locale, so a bad --lang is already reported in a language. A
    // valid --lang reinstalls it below.
    scopectl::installMessageLanguage();
    std::vector<std::string> words = scope::commandLineArguments(argc, argv);
    std::optional<scopectl::Language> language;
    if (!scopectl::takeLanguageOption(words, language))
        return scopectl::fail(scopectl::Exit::Usage, SCOPECTL_TR("--lang takes zh or en"));
    if (language)
        scopectl::installMessageLanguage(language);
    std::vector<std::string> deploymentProblems;
    // Deployment ports come first, and --extra-port values are appended after them. Problems are
    // held until the command name is set, so their messages carry it.
    std::vector<std::string> extraPorts = scope::loadDeployment(&deploymentProblems).serial.extraPorts;
    std::string command;
    scopectl::CommandArgs rest;
    // --extra-port is taken anywhere, even after the command. --help and --version count only
    // before a command word.
    for (std::size_t i = 0; i < words.size();) {
        std::string value;
        bool missing = false;
        if (scopectl::takeOption(words, i, "--extra-port", value, missing)) {
            if (missing || value.empty())
                return scopectl::fail(scopectl::Exit::Usage, SCOPECTL_TR("--extra-port needs a path"));
            extraPorts.push_back(value);
            continue;
        }
        // After a command word, --help is kept in rest and shows that command's help instead.
        if (command.empty() && (words[i] == "--help" || words[i] == "-h" || words[i] == "help")) {
            usage(std::cout);
            return 0;
        }
        if (command.empty() && (words[i] == "--version" || words[i] == "-V")) {
            scopectl::writeData("scopectl " + scopectl::versionText() + "\n");
            return 0;
        }
        if (command.empty())
            command = words[i];
        else
            rest.push_back(words[i]);
        ++i;
    }
    // Set before the command runs so its port enumeration includes them.
    scope::setExtraSerialPorts(extraPorts);
    if (command.empty()) {
        usage(std::cerr);
        // With no command, the usage goes to stderr and the exit is a usage error, unlike an
        // explicit --help.
        return scopectl::code(scopectl::Exit::Usage);
    }
    const scopectl::Command* c = scopectl::CommandRegistry::instance().find(command);
    // A registry entry without a run function is treated as unknown.
    if (!c || !c->run)
        return scopectl::fail(scopectl::Exit::Usage,
                              SCOPECTL_TR("unknown command \"%1\" (scopectl --help lists them)", {command}));
    scopectl::setCommandName(c->name);
    // --help or -h anywhere among the arguments wins, even next to invalid ones.
    if (std::any_of(rest.begin(), rest.end(),
                    [](const std::string& w) { return w == "--help" || w == "-h"; })) {
        commandHelp(*c);
        return 0;
    }
    // --timeout is removed only for commands that wait; other commands receive it unchanged among
    // their arguments.
    if (c->flags & scopectl::WaitsOnPeer) {
        scopectl::CommandArgs kept;
        for (std::size_t i = 0; i < rest.size();) {
            std::string value;
            bool missing = false;
            // Each occurrence calls setTimeout, so the last --timeout wins.
            if (scopectl::takeOption(rest, i, "--timeout", value, missing)) {
                std::chrono::milliseconds limit{};
                if (missing || !scopectl::parseSeconds(value, limit))
                    return scopectl::fail(scopectl::Exit::Usage,
                                          SCOPECTL_TR("--timeout needs a positive number of seconds"));
                scopectl::setTimeout(limit);
                continue;
            }
            kept.push_back(rest[i++]);
        }
        rest.swap(kept);
    }
    // A wrong deployment file is reported, not silently replaced by the shipped values.
    for (const std::string& problem : deploymentProblems)
        scopectl::say(SCOPECTL_TR("deployment: %1", {problem}));
    // The command receives its arguments with global options and any --timeout already removed.
    return c->run(rest);
}
