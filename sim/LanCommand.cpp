// scope-sim lan: an instrument on the LAN (UDP on a loopback address of its own). Prints
// "lan: <address>:<port>".

#include "sim/FirmwareSimOptions.h"
#include "sim/InstrumentOptions.h"
#include "sim/SimCommand.h"
#include "sim/UdpServer.h"
#include "support/Deployment.h"

namespace scope::sim {

namespace {

// Wraps a UdpServer as a SimService so the command framework can stop it. start forwards the
// server's error text.
class LanService : public SimService {
public:
    LanService(std::shared_ptr<Instrument> instrument, UdpOptions options)
        : server_(std::move(instrument), std::move(options)) {}
    bool start(std::string& error) { return server_.start(&error); }
    const UdpServer& server() const { return server_; }
    void stop() override { server_.stop(); }

private:
    UdpServer server_;
};

// The range check comes before the narrowing cast, so 70000 is rejected rather than wrapped.
// allowZero decides whether 0 passes.
bool portOf(const std::string& text, unsigned short& port, bool allowZero) {
    int v = 0;
    if (!parseIntText(text, v) || v < (allowZero ? 0 : 1) || v > 65535)
        return false;
    port = static_cast<unsigned short>(v);
    return true;
}

// Instrument options are taken first, then bootloader options are taken from what remains. Only
// LAN options may be left after that, and anything else is reported as unknown.
std::unique_ptr<SimService> startLan(const std::vector<std::string>& args, std::ostream& out,
                                     std::string& error) {
    InstrumentConfig config;
    std::vector<std::string> rest;
    if (!parseInstrumentOptions(args, config, rest, error))
        return nullptr;
    BootloaderConfig boot;
    if (!takeBootloaderOptions(rest, boot, error))
        return nullptr;
    // Defaults from the deployment file the client reads, so both sides agree on the ports.
    const DeploymentSettings deployment = loadDeployment();
    UdpOptions options;
    options.port = static_cast<unsigned short>(deployment.lan.devicePort);
    // The announcement target defaults to the second listener port of the deployment file. With
    // fewer than two ports, or a non-positive one, the UdpOptions default stands. --announce or
    // --no-announce override either case.
    if (deployment.lan.ports.size() > 1 && deployment.lan.ports[1] > 0) {
        options.announceAddress = "127.0.0.1";
        options.announcePort = static_cast<unsigned short>(deployment.lan.ports[1]);
    }
    // Each value option needs a following argument. A trailing "--port" has no value and falls
    // through to the unknown-option error.
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const std::string& option = rest[i];
        const bool hasValue = i + 1 < rest.size();
        if (option == "--address" && hasValue) {
            options.address = rest[++i];
        } else if (option == "--port" && hasValue) {
            if (!portOf(rest[++i], options.port, true)) {
                error = "lan: bad port " + rest[i];
                return nullptr;
            }
        } else if (option == "--announce" && hasValue) {
            std::string host;
            // splitEndpoint writes the port straight into options.announcePort; the host is stored
            // only when the split succeeds.
            if (!splitEndpoint(rest[++i], host, options.announcePort)) {
                error = "lan: --announce wants HOST:PORT, not " + rest[i];
                return nullptr;
            }
            options.announceAddress = host;
        } else if (option == "--no-announce") {
            options.announceAddress.clear();
        } else if (option == "--announce-every" && hasValue) {
            int ms = 0;
            // Intervals below 10 ms are rejected.
            if (!parseIntText(rest[++i], ms) || ms < 10) {
                error = "lan: bad interval " + rest[i];
                return nullptr;
            }
            options.announceEvery = std::chrono::milliseconds(ms);
        } else {
            error = "lan: unknown option " + option;
            return nullptr;
        }
    }
    auto instrument = std::make_shared<Instrument>(std::move(config));
    // The bootloader extension is added before the server starts, so it sees the first received
    // message.
    instrument->addExtension(std::make_shared<Bootloader>(boot)); // every instrument has one
    auto service = std::make_unique<LanService>(instrument, options);
    if (!service->start(error)) {
        error = "lan: " + error;
        return nullptr;
    }
    // Printed only after start succeeds, from the running server's address and port.
    out << "lan: " << service->server().address() << ":" << service->server().port() << std::endl;
    return service;
}

} // namespace

// Registers the command name, its one-line summary, the help text for its own options and startLan
// as the entry point.
SimCommand lanCommand() {
    return {"lan", "an instrument on the LAN (UDP on a loopback address of its own)",
            "  --address A              address to bind (default 127.0.0.2)\n"
            "  --port N                 device port (default: DevicePort of the deployment file)\n"
            "  --announce HOST:PORT     announce every second to this listener\n"
            "                           (default: 127.0.0.1 on the second listener port)\n"
            "  --no-announce            do not announce\n"
            "  --announce-every MS      announcement interval (default 1000)\n",
            &startLan};
}

} // namespace scope::sim
