// scope-sim rendezvous: the cloud rendezvous and relay server on loopback. Prints
// "rendezvous: <address>:<port>".

#include "platform/UdpSocket.h"
#include "sim/InstrumentOptions.h"
#include "sim/SimCommand.h"
#include "sim/SimRendezvousServer.h"
#include "support/Deployment.h"

namespace scope::sim {

namespace {

// Adapts SimRendezvousServer to SimService so main can stop it with the other simulators;
// startRendezvous configures the server through server() before starting it.
class RendezvousService : public SimService {
public:
    explicit RendezvousService(SimRendezvousServer::Config config) : server_(std::move(config)) {}
    SimRendezvousServer& server() { return server_; }
    void stop() override { server_.stop(); }

private:
    SimRendezvousServer server_;
};

// "ID=ADDR:PORT" or "ID=ADDR:PORT/LANADDR:LANPORT".
bool parseDevice(const std::string& text, SimRendezvousServer::Device& device) {
    const auto eq = text.find('=');
    if (eq == std::string::npos || !parseIntText(std::string_view(text).substr(0, eq), device.id))
        return false;
    std::string endpoints = text.substr(eq + 1);
    const auto slash = endpoints.find('/');
    if (slash != std::string::npos) {
        if (!splitEndpoint(endpoints.substr(slash + 1), device.lanAddress, device.lanPort))
            return false;
        endpoints.resize(slash);
    }
    std::uint32_t ignored = 0;
    // Only the public address must also pass parseIPv4; the LAN address is only split.
    return splitEndpoint(endpoints, device.address, device.port) && parseIPv4(device.address, ignored);
}

std::unique_ptr<SimService> startRendezvous(const std::vector<std::string>& args, std::ostream& out,
                                            std::string& error) {
    // Pass number, token prefix and (when it is a loopback address) the endpoint come from
    // the deployment file the client reads.
    const DeploymentSettings deployment = loadDeployment();
    SimRendezvousServer::Config config;
    config.passwd = deployment.rendezvous.passwd;
    config.tokenPrefix = deployment.rendezvous.tokenPrefix;
    for (const auto& e : deployment.rendezvous.endpoints) {
        std::string host;
        unsigned short port = 0;
        if (splitEndpoint(e, host, port) && host.starts_with("127.")) {
            config.bindAddress = host;
            config.port = port;
            break;
        }
    }
    std::vector<SimRendezvousServer::Device> devices;
    bool dropDirect = false, silent = false, refuseRelay = false;
    int directAfter = -1;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        // An option that needs a value but comes last fails hasValue and falls through to the
        // unknown-option error.
        const bool hasValue = i + 1 < args.size();
        if (option == "--listen" && hasValue) {
            if (!splitEndpoint(args[++i], config.bindAddress, config.port)) {
                error = "rendezvous: --listen wants ADDRESS:PORT, not " + args[i];
                return nullptr;
            }
        } else if (option == "--passwd" && hasValue) {
            config.passwd = args[++i];
        } else if (option == "--token-prefix" && hasValue) {
            config.tokenPrefix = args[++i];
        } else if (option == "--device" && hasValue) {
            SimRendezvousServer::Device device;
            if (!parseDevice(args[++i], device)) {
                error = "rendezvous: --device wants ID=ADDR:PORT[/LANADDR:LANPORT], not " + args[i];
                return nullptr;
            }
            devices.push_back(device);
        } else if (option == "--drop-direct") {
            dropDirect = true;
        } else if (option == "--direct-after" && hasValue) {
            if (!parseIntText(args[++i], directAfter) || directAfter < 0) {
                error = "rendezvous: --direct-after wants whole seconds, not " + args[i];
                return nullptr;
            }
        } else if (option == "--silent") {
            silent = true;
        } else if (option == "--refuse-relay") {
            refuseRelay = true;
        } else {
            error = "rendezvous: unknown option " + option;
            return nullptr;
        }
    }
    // Devices and switches are set before start(), so they are in place before any request can
    // arrive.
    auto service = std::make_unique<RendezvousService>(config);
    auto& server = service->server();
    for (const auto& d : devices)
        server.addDevice(d);
    server.setDropDirect(dropDirect);
    // -1 means the option was not given. Whole seconds become the server's milliseconds, and 0
    // opens the public endpoint right at the first relay acknowledgement.
    if (directAfter >= 0)
        server.setDirectAfter(std::chrono::seconds(directAfter));
    server.setSilent(silent);
    server.setRefuseRelay(refuseRelay);
    // The message names the address and port that were asked for; with port 0 it shows ":0" rather
    // than a chosen port.
    if (!server.start()) {
        error = "rendezvous: cannot bind " + config.bindAddress + ":" + std::to_string(config.port);
        return nullptr;
    }
    // endpoint() reports the port actually bound, so with port 0 scripts learn the real port from
    // this line.
    out << "rendezvous: " << server.endpoint() << std::endl;
    return service;
}

} // namespace

// The table entry: name, summary, help text for the options, and the start function.
SimCommand rendezvousCommand() {
    return {"rendezvous", "the cloud rendezvous and relay server",
            "  --listen ADDRESS:PORT    where to listen (default: the first loopback endpoint of\n"
            "                           the deployment file, else 127.0.0.1 on a free port)\n"
            "  --passwd N  --token-prefix TEXT   (default: the deployment file's values)\n"
            "  --device ID=ADDR:PORT[/LANADDR:LANPORT]   a device the server knows (repeatable)\n"
            "  --drop-direct            report an endpoint where nothing answers: relay only\n"
            "  --direct-after SECONDS   report that endpoint, but let it pass datagrams both ways\n"
            "                           from SECONDS after the first relay acknowledgement\n"
            "  --silent                 answer nothing\n"
            "  --refuse-relay           ignore relay requests\n",
            &startRendezvous};
}

} // namespace scope::sim
