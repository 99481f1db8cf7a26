// scope-sim: simulated instruments and servers for the Scope client, run until SIGINT/SIGTERM
// (Ctrl-C on Windows).

#include "platform/Console.h"
#include "sim/FirmwareSimOptions.h"
#include "sim/InstrumentOptions.h"
#include "sim/SimCommand.h"
#include "support/Deployment.h"
#include "support/Tr.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// One catalogue row: the context and English source that englishText looks up, and the text it
// returns.
struct Entry {
    const char* context;
    const char* source;
    const char* translation;
};

// Sorted by context, then source (bytewise), by the generator.
constexpr Entry EnglishCatalogue[] = {
#include "SimCatalogue.inc"
};

// Binary search in strcmp order on (context, source), so the catalogue must be sorted the same
// way; lower_bound's int value is a dummy the comparator ignores, and anything short of an exact
// match gives an empty string.
std::string englishText(const char* context, const char* source) {
    const auto it = std::lower_bound(std::begin(EnglishCatalogue), std::end(EnglishCatalogue), 0,
                                     [&](const Entry& e, int) {
                                         const int c = std::strcmp(e.context, context);
                                         return c < 0 || (c == 0 && std::strcmp(e.source, source) < 0);
                                     });
    if (it == std::end(EnglishCatalogue) || std::strcmp(it->context, context) != 0 ||
        std::strcmp(it->source, source) != 0)
        return {};
    return it->translation;
}

// Lists each command's name, summary and own options, then the option help shared by the
// instrument-serving commands.
void printUsage(std::ostream& out) {
    out << "usage: scope-sim COMMAND [options] [-- COMMAND [options]] ...\n\ncommands:\n";
    for (const auto& c : scope::sim::simCommands())
        out << "  " << c.name << "  " << c.summary << "\n" << c.options;
    out << "\noptions of the commands that serve an instrument:\n"
        << scope::sim::InstrumentOptionsHelp << scope::sim::BootloaderOptionsHelp;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // No arguments is an error (usage on stderr, exit 2); an explicit help request prints to
    // stdout and exits 0.
    if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
        printUsage(args.empty() ? std::cerr : std::cout);
        return args.empty() ? 2 : 0;
    }

    // The deployment file's problems in English, like scope-sim's own messages; the translator is
    // removed again before any thread starts.
    std::vector<std::string> deploymentProblems;
    scope::installTextTranslator(&englishText);
    scope::loadDeployment(&deploymentProblems);
    scope::installTextTranslator(nullptr);
    // Deployment problems are only reported; startup goes on.
    for (const std::string& problem : deploymentProblems)
        std::cerr << "scope-sim: deployment: " << problem << '\n';

    // Before any service starts a thread: the stop requests reach the watcher alone.
    std::mutex stopMutex;
    std::condition_variable stopWanted;
    bool stopping = false;
    // The flag is set and signalled under the mutex, and the wait's predicate rechecks it, so a
    // request arriving before the wait still ends it.
    scope::watchStopRequests([&](int) {
        std::lock_guard lock(stopMutex);
        stopping = true;
        stopWanted.notify_all();
    });

    // Split at "--" into one argument list per command.
    std::vector<std::vector<std::string>> groups(1);
    for (auto& a : args) {
        if (a == "--")
            groups.emplace_back();
        else
            groups.back().push_back(std::move(a));
    }

    std::vector<std::unique_ptr<scope::sim::SimService>> services;
    // Services stop in the reverse of their start order.
    auto stopAll = [&] {
        for (auto it = services.rbegin(); it != services.rend(); ++it)
            (*it)->stop();
    };
    for (auto& group : groups) {
        if (group.empty())
            continue;
        const scope::sim::SimCommand* command = nullptr;
        // If names repeat, the last match wins.
        for (const auto& c : scope::sim::simCommands())
            if (group[0] == c.name)
                command = &c;
        if (!command) {
            std::cerr << "scope-sim: unknown command " << group[0] << "\n";
            // Services already started are stopped before exiting with 2 for an unknown command,
            // or with 1 below for a failed start.
            stopAll();
            return 2;
        }
        std::string error;
        auto service =
            command->start(std::vector<std::string>(group.begin() + 1, group.end()), std::cout, error);
        if (!service) {
            std::cerr << "scope-sim: " << error << "\n";
            stopAll();
            return 1;
        }
        services.push_back(std::move(service));
    }
    // Every group empty, e.g. only "--", counts as no command.
    if (services.empty()) {
        printUsage(std::cerr);
        return 2;
    }

    {
        std::unique_lock lock(stopMutex);
        // The main thread sleeps here until a stop request, then stops everything and exits 0.
        stopWanted.wait(lock, [&] { return stopping; });
    }
    stopAll();
    return 0;
}
