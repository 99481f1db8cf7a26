// scopectl lan-list [--seconds N]: listens for LAN announcements for N seconds (default 3) and
// prints the devices heard, one per line: key, name, address, online or offline.

#include "CommandRegistry.h"
#include "DeviceTarget.h"
#include "links/LanListener.h"
#include "support/Deployment.h"

#include <charconv>
#include <condition_variable>
#include <mutex>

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
                seconds > 3600)
                return fail(Exit::Usage,
                            SCOPECTL_TR("--seconds wants a whole number of seconds (0 ... 3600)"));
            continue;
        }
        return fail(Exit::Usage, SCOPECTL_TR("unknown argument %1", {args[i]}));
    }
    scope::LanListener listener(scope::loadDeployment().lan);
    if (!listener.start()) {
        Exit failure = Exit::Failure;
        const std::string why = lanListenFailure(listener, failure);
        return fail(failure, why);
    }
    // Devices announce themselves about once a second: this is a listening window, not a poll.
    // A stop signal ends it early; what was heard so far is still printed.
    std::mutex mutex;
    std::condition_variable cv;
    {
        const StopGuard stopGuard([&] {
            std::lock_guard lk(mutex);
            cv.notify_all();
        });
        std::unique_lock lk(mutex);
        cv.wait_for(lk, std::chrono::seconds(seconds), [] { return stopRequested(); });
    }
    listener.stop();
    const auto rows = listener.devices();
    std::string out;
    for (const auto& row : rows)
        out += row.key.id + '\t' + row.name + '\t' + row.address + '\t' +
               (row.online ? "online" : "offline") + '\n';
    if (rows.empty())
        say(SCOPECTL_TR("no LAN instruments heard"));
    // A signal arriving now (after the guard) ends the process at once: the list is complete.
    const bool written = writeData(out);
    if (stopRequested()) {
        say(rows.size() == 1 ? SCOPECTL_TR("interrupted; listed the 1 instrument heard so far")
                             : SCOPECTL_TR("interrupted; listed the %1 instruments heard so far",
                                           {std::to_string(rows.size())}));
        return interruptedExit();
    }
    return written ? 0 : code(Exit::Failure);
}

const RegisterCommand registration{
    {"lan-list", "lan-list [--seconds N]",
     "listen for LAN instruments for N seconds (default 3) and list them", &runLanList,
     "  --seconds N         listening window, 0 ... 3600 (default 3)\n"
     "output: one line per instrument heard: key, name, address, online|offline\n"
     "        (tab-separated); on a stop signal, the ones heard so far\n"}};

} // namespace

} // namespace scopectl
