#include "sim/FirmwareSimOptions.h"
#include "sim/SimCommand.h"

namespace scope::sim {

const std::vector<SimCommand>& simCommands() {
    // One line per command.
    static const std::vector<SimCommand> commands = {
        serialCommand(), accountCommand(), lanCommand(), rendezvousCommand(), firmwareServerCommand(),
    };
    return commands;
}

} // namespace scope::sim
