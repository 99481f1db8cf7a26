// scopectl: the headless command line of Scope (automation and black-box tests).
// scopectl [--extra-port PATH]... COMMAND [ARGS]

#include "CommandRegistry.h"
#include "links/UsbPorts.h"
#include "support/Deployment.h"

#include <iostream>

namespace {

void usage(std::ostream& out) {
    out << "usage: scopectl [--extra-port PATH]... COMMAND [ARGS]\n"
           "  PORT is a device path, serial:PATH, lan:ADDRESS[:PORT] or cloud:DEVICE_ID\n"
           "  --extra-port PATH   treat PATH as an instrument too (repeatable)\n"
           "commands:\n";
    for (const scopectl::Command& c : scopectl::CommandRegistry::instance().all())
        out << "  " << c.usage << "\n      " << c.summary << '\n';
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    std::vector<std::string> extraPorts = scope::loadDeployment().serial.extraPorts;
    std::string command;
    scopectl::CommandArgs rest;
    for (std::size_t i = 0; i < words.size();) {
        std::string value;
        bool missing = false;
        if (scopectl::takeOption(words, i, "--extra-port", value, missing)) {
            if (missing || value.empty()) {
                std::cerr << "--extra-port needs a path\n";
                return 2;
            }
            extraPorts.push_back(value);
            continue;
        }
        if (command.empty() && (words[i] == "--help" || words[i] == "-h" || words[i] == "help")) {
            usage(std::cout);
            return 0;
        }
        if (command.empty())
            command = words[i];
        else
            rest.push_back(words[i]);
        ++i;
    }
    scope::setExtraSerialPorts(extraPorts);
    if (command.empty()) {
        usage(std::cerr);
        return 2;
    }
    const scopectl::Command* c = scopectl::CommandRegistry::instance().find(command);
    if (!c || !c->run) {
        std::cerr << "unknown command \"" << command << "\" (scopectl --help lists them)\n";
        return 2;
    }
    return c->run(rest);
}
