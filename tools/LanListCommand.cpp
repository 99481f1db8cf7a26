// scopectl lan-list [--seconds N]: listens for LAN announcements for N seconds (default 3) and
// prints the devices heard, one per line: key, name, address, online or offline.

#include "CommandRegistry.h"
#include "links/LanListener.h"
#include "support/Deployment.h"

#include <charconv>
#include <iostream>
#include <thread>

namespace scopectl {

namespace {

int runLanList(const CommandArgs& args) {
    int seconds = 3;
    for (std::size_t i = 0; i < args.size();) {
        std::string value;
        bool missing = false;
        if (takeOption(args, i, "--seconds", value, missing)) {
            const auto r = std::from_chars(value.data(), value.data() + value.size(), seconds);
            if (missing || r.ec != std::errc() || r.ptr != value.data() + value.size() || seconds < 0 ||
                seconds > 3600) {
                std::cerr << "--seconds wants a whole number of seconds (0 ... 3600)\n";
                return 2;
            }
            continue;
        }
        std::cerr << "lan-list: unknown argument " << args[i] << '\n';
        return 2;
    }
    scope::LanListener listener(scope::loadDeployment().lan);
    if (!listener.start()) {
        std::cerr << listener.statusText() << '\n';
        return 1;
    }
    // Devices announce themselves about once a second: this is a listening window, not a poll.
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    listener.stop();
    const auto rows = listener.devices();
    for (const auto& row : rows)
        std::cout << row.key.id << '\t' << row.name << '\t' << row.address << '\t'
                  << (row.online ? "online" : "offline") << '\n';
    if (rows.empty())
        std::cerr << "no LAN instruments heard\n";
    return 0;
}

const RegisterCommand registration{{"lan-list", "lan-list [--seconds N]",
                                    "listen for LAN instruments for N seconds (default 3) and list them",
                                    &runLanList}};

} // namespace

} // namespace scopectl
