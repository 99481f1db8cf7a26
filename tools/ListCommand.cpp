// scopectl list: the attached instruments, one per line: port, instance id, name.

#include "CommandRegistry.h"
#include "links/UsbPorts.h"

namespace scopectl {

namespace {

// Builds all lines into one buffer for a single writeData call. When nothing is attached, the
// buffer stays empty and the notice goes through say, not into the data.
int runList(const CommandArgs& args) {
    if (!args.empty())
        return fail(Exit::Usage, SCOPECTL_TR("list takes no arguments"));
    const auto ports = scope::enumerateUsbPorts();
    std::string out;
    for (const scope::UsbPortEntry& e : ports)
        out += e.portName + '\t' + e.instanceId + '\t' + e.friendlyName + '\n';
    if (ports.empty())
        say(SCOPECTL_TR("no instruments found"));
    // A failed write of the data gives dataWriteFailure's exit code in place of 0.
    if (!writeData(out))
        return dataWriteFailure();
    return 0;
}

const RegisterCommand registration{
    {"list", "list", "list the attached USB instruments and the extra serial ports", &runList,
     "output: one line per instrument: port, instance id, name (tab-separated); nothing when none\n"}};

} // namespace

} // namespace scopectl
