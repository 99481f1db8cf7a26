#include "sim/FirmwareSimOptions.h"
#include "sim/SimCommand.h"

namespace scope::sim {

const std::vector<SimCommand>& simCommands() {
    // One line per command. The Windows build has the UDP servers of the instrument, the
    // rendezvous and the firmware server; no pseudo-terminal, and the account server still uses
    // the POSIX socket calls directly.
    static const std::vector<SimCommand> commands = {
#ifndef _WIN32
        serialCommand(), accountCommand(),
#endif
        lanCommand(),    rendezvousCommand(), firmwareServerCommand(),
    };
    return commands;
}

} // namespace scope::sim
