// scopectl list: the attached instruments, one per line: port, instance id, name.

#include "CommandRegistry.h"
#include "links/UsbPorts.h"

#include <iostream>

namespace scopectl {

namespace {

int runList(const CommandArgs& args) {
    if (!args.empty()) {
        std::cerr << "list takes no arguments\n";
        return 2;
    }
    const auto ports = scope::enumerateUsbPorts();
    for (const scope::UsbPortEntry& e : ports)
        std::cout << e.portName << '\t' << e.instanceId << '\t' << e.friendlyName << '\n';
    if (ports.empty())
        std::cerr << "no instruments found\n";
    return 0;
}

const RegisterCommand registration{
    {"list", "list", "list the attached USB instruments and the extra serial ports", &runList}};

} // namespace

} // namespace scopectl
