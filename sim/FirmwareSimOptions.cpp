// scope-sim firmware-server: the firmware server on UDP. Prints "firmware-server: <address:port>".
// Also the bootloader options of the commands that serve an instrument.

#include "sim/FirmwareSimOptions.h"

#include "firmware/FirmwareProtocol.h"
#include "sim/FirmwareServerSim.h"
#include "sim/InstrumentOptions.h"
#include "sim/SimFirmwareImage.h"
#include "support/Deployment.h"

#include <fstream>
#include <iterator>
#include <ostream>

namespace scope::sim {

// Help lines for the six options that takeBootloaderOptions below takes out of the arguments.
const char* const BootloaderOptionsHelp =
    "  --boot-drop-acks N       lose the next N block acknowledgements of the bootloader\n"
    "  --boot-drop-block I      lose every acknowledgement of block I\n"
    "  --boot-ignore-erase      never acknowledge an erase\n"
    "  --boot-version CODE      report CODE after flashing instead of the image's version\n"
    "  --boot-stuck             never leave the bootloader after flashing\n"
    "  --boot-restart-ms MS     how long a restart stays silent (default 300)\n";

namespace {

// Reads "--name VALUE" or "--name=VALUE" at args[i]; erases it from args when taken.
bool takeValue(std::vector<std::string>& args, std::size_t i, const std::string& name, std::string& value,
               bool& missing) {
    // `a` refers into args, so each branch reads it before erasing; the erase would leave the
    // reference dangling.
    const std::string& a = args[i];
    if (a == name) {
        // When the name is the last argument there is no value, so missing is set and only the
        // name is erased. For example, args {"--port"} gives true with missing true, and the
        // caller reports the error.
        missing = i + 1 >= args.size();
        if (!missing)
            value = args[i + 1];
        // The end of the erase is clamped to args.size(), so a name with no value removes only
        // itself.
        args.erase(args.begin() + static_cast<long>(i),
                   args.begin() + static_cast<long>(std::min(i + 2, args.size())));
        return true;
    }
    // The "=" is part of the prefix, so "--portx" does not match "--port". "--key=" yields an
    // empty value with missing false.
    if (a.starts_with(name + "=")) {
        value = a.substr(name.size() + 1);
        missing = false;
        args.erase(args.begin() + static_cast<long>(i));
        return true;
    }
    return false;
}

// Only an exact match is taken; "--boot-stuck=1" is not a flag and stays in args.
bool takeFlag(std::vector<std::string>& args, std::size_t i, const std::string& name) {
    if (args[i] != name)
        return false;
    args.erase(args.begin() + static_cast<long>(i));
    return true;
}

} // namespace

bool takeBootloaderOptions(std::vector<std::string>& args, BootloaderConfig& config, std::string& error) {
    // i advances only when nothing was taken, because taking erases args[i] and the next argument
    // slides into place. Options not recognised here stay in their original order, and a repeated
    // option keeps its last value.
    for (std::size_t i = 0; i < args.size();) {
        std::string value;
        bool missing = false;
        int number = 0;
        // The same error text covers a missing value, text that does not parse, and a number below
        // min. Only --boot-version accepts -1.
        auto numberOf = [&](const char* name, int min) {
            // missing is checked first, so a name with no value never reaches parseIntText.
            if (missing || !parseIntText(value, number) || number < min) {
                error = std::string(name) + " needs a number";
                return false;
            }
            return true;
        };
        if (takeValue(args, i, "--boot-drop-acks", value, missing)) {
            if (!numberOf("--boot-drop-acks", 0))
                return false;
            config.dropAcks = number;
        } else if (takeValue(args, i, "--boot-drop-block", value, missing)) {
            if (!numberOf("--boot-drop-block", 0))
                return false;
            config.dropAckOfBlock = number;
        } else if (takeValue(args, i, "--boot-version", value, missing)) {
            if (!numberOf("--boot-version", -1))
                return false;
            config.versionAfterRestart = number;
        } else if (takeValue(args, i, "--boot-restart-ms", value, missing)) {
            if (!numberOf("--boot-restart-ms", 0))
                return false;
            config.restartSilence = std::chrono::milliseconds(number);
        } else if (takeFlag(args, i, "--boot-ignore-erase")) {
            config.ignoreErase = true;
        } else if (takeFlag(args, i, "--boot-stuck")) {
            config.stuck = true;
        } else {
            ++i;
        }
    }
    return true;
}

namespace {

// Owns the server so that the SimService stop() ends it.
class FirmwareServerService : public SimService {
public:
    explicit FirmwareServerService(std::string key) : server_(std::move(key)) {}
    FirmwareServerSim& server() { return server_; }
    void stop() override { server_.stop(); }

private:
    FirmwareServerSim server_;
};

// "BOARD:VERSION:FILE" or, with generate, "BOARD:VERSION:SIZE" (a simulator image).
bool parseImage(const std::string& text, bool generate, int& board, FirmwareServerSim::Entry& entry,
                std::string& error) {
    // The text is split at the first two colons only, so the rest may itself contain colons. For
    // example, "3:12:fw.bin" gives board 3, version 12 and rest "fw.bin"; "3:12" fails because b
    // is npos.
    const auto a = text.find(':');
    const auto b = a == std::string::npos ? a : text.find(':', a + 1);
    int version = 0;
    if (b == std::string::npos || !parseIntText(text.substr(0, a), board) ||
        !parseIntText(text.substr(a + 1, b - a - 1), version) || board < 0 || version < 0) {
        error = "firmware-server: an image is BOARD:VERSION:" + std::string(generate ? "SIZE" : "FILE");
        return false;
    }
    const std::string rest = text.substr(b + 1);
    entry.version = version;
    if (generate) {
        int size = 0;
        // A generated image must be 8 to 1048576 bytes. A file image gets no size check, and an
        // empty file gives an empty image.
        if (!parseIntText(rest, size) || size < 8 || size > 1048576) {
            error = "firmware-server: a generated image is 8 ... 1048576 bytes";
            return false;
        }
        entry.image = makeSimFirmwareImage(version, static_cast<std::size_t>(size),
                                           static_cast<std::uint32_t>(version));
    } else {
        std::ifstream in(rest, std::ios::binary);
        if (!in) {
            error = "firmware-server: cannot read " + rest;
            return false;
        }
        entry.image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The name comes only from board and version, so two images with the same board and version
    // share a name.
    entry.name = "fw-" + std::to_string(board) + "-" + std::to_string(version);
    return true;
}

std::unique_ptr<SimService> startFirmwareServer(const std::vector<std::string>& args, std::ostream& out,
                                                std::string& error) {
    std::string address = "127.0.0.1";
    int port = 0;
    int pageSize = 8;
    // The default key comes from the deployment; --key replaces it.
    std::string key = loadDeployment().firmware.accessKey;
    std::map<int, std::vector<FirmwareServerSim::Entry>> catalogue;
    // The copy is needed because takeValue erases what it takes and args is const.
    std::vector<std::string> rest = args;
    for (std::size_t i = 0; i < rest.size();) {
        std::string value;
        bool missing = false;
        const bool image = takeValue(rest, i, "--image", value, missing);
        // --sim-image is tried only when --image was not taken, so at most one of the two flags is
        // true.
        const bool simImage = !image && takeValue(rest, i, "--sim-image", value, missing);
        if (image || simImage) {
            int board = 0;
            FirmwareServerSim::Entry entry;
            if (missing || !parseImage(value, simImage, board, entry, error))
                return nullptr;
            // Entries for each board are kept in command-line order, and --image may repeat for
            // the same board.
            catalogue[board].push_back(std::move(entry));
        } else if (takeValue(rest, i, "--address", value, missing)) {
            address = value;
        } else if (takeValue(rest, i, "--port", value, missing)) {
            if (missing || !parseIntText(value, port) || port < 0 || port > 65535) {
                error = "firmware-server: --port needs 0 ... 65535";
                return nullptr;
            }
        } else if (takeValue(rest, i, "--page-size", value, missing)) {
            if (missing || !parseIntText(value, pageSize) || pageSize < 1) {
                error = "firmware-server: --page-size needs a positive number";
                return nullptr;
            }
        } else if (takeValue(rest, i, "--key", value, missing)) {
            key = value;
        } else {
            // Unlike takeBootloaderOptions, any argument left over is an error here.
            error = "firmware-server: unknown option " + rest[i];
            return nullptr;
        }
    }
    // The catalogue and page size are set before start(), so the very first request already sees
    // them.
    auto service = std::make_unique<FirmwareServerService>(key);
    for (auto& [board, entries] : catalogue)
        service->server().setCatalogue(board, std::move(entries));
    service->server().setPageSize(pageSize);
    // The cast is exact because --port was checked to be 0 to 65535.
    if (!service->server().start(address, static_cast<unsigned short>(port))) {
        error = "firmware-server: cannot bind " + address + ":" + std::to_string(port);
        return nullptr;
    }
    // endpoint() is read after start(), so with port 0 it reports the port actually bound.
    // std::endl flushes so a reader of the pipe gets the line at once.
    out << "firmware-server: " << service->server().endpoint() << std::endl; // scripts wait for this line
    return service;
}

} // namespace

// Returns the command's name, one-line summary, option help and the function that starts it.
SimCommand firmwareServerCommand() {
    return {"firmware-server", "the firmware server on UDP (list and image blocks)",
            "  --address A              bind address (default 127.0.0.1)\n"
            "  --port N                 UDP port (default: a free one)\n"
            "  --key K                  access key expected in \"K\" (default: the deployment's)\n"
            "  --image B:V:FILE         offer FILE as version code V for board type B (repeatable)\n"
            "  --sim-image B:V:SIZE     offer a generated simulator image of SIZE bytes\n"
            "  --page-size N            list entries per reply page (default 8)\n",
            &startFirmwareServer};
}

} // namespace scope::sim
