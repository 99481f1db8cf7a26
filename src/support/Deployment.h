#pragma once

#include <string>
#include <vector>

namespace scope {

// Deployment values: server endpoints, keys and tokens, the service site. Read from the file
// shipped beside the program, then from the file named by SCOPE_DEPLOYMENT (its values win).
// Endpoints are "host:port" texts.
struct DeploymentSettings {
    struct Rendezvous {
        std::vector<std::string> endpoints;
        std::string passwd;
        std::string tokenPrefix;
        // Probe rounds (seconds) on the direct path alone before the relay is asked for too;
        // 45 asks only after the whole direct phase.
        int directSeconds = 3;
    } rendezvous;
    struct Firmware {
        std::vector<std::string> endpoints;
        std::string accessKey;
    } firmware;
    struct Account {
        std::vector<std::string> endpoints;
        std::string token;
    } account;
    struct Service {
        std::string website;
        std::string contact;
        std::string paymentImages;
    } service;
    struct Lan {
        std::string bindAddress = "0.0.0.0";
        std::vector<int> ports{1258, 6992, 1263};
        int devicePort = 1258;
    } lan;
    struct Serial {
        std::vector<std::string> extraPorts;
    } serial;
};

// Reads one INI file over `into` (keys present in the file replace the values). False when the
// file cannot be read. Unknown sections and keys, lines that are none of section, key=value or
// comment, and malformed values change nothing and are added to `problems` (when given) as
// "path:line: what", so that a typing error never leaves the shipped value in force unnoticed.
bool readDeploymentFile(const std::string& path, DeploymentSettings& into,
                        std::vector<std::string>* problems = nullptr);
// The shipped file (deployment.ini beside the program at programPath, else ../share/scope/
// beside it, else the installed one), then $SCOPE_DEPLOYMENT. When $SCOPE_DEPLOYMENT names a
// file that cannot be read, no server endpoint is kept: the shipped ones are never reached in
// place of the file's own. What went wrong goes to `problems`. programPath is UTF-8; empty when
// the program's place is unknown.
DeploymentSettings loadDeploymentBeside(const std::string& programPath,
                                        std::vector<std::string>* problems = nullptr);
// The same, beside the running program. Defined by the platform layer, which knows where the
// program is (/proc/self/exe here, the module's file name on Windows).
DeploymentSettings loadDeployment(std::vector<std::string>* problems = nullptr);

// Splits "host:port"; false when the port is missing or not a number in 1 ... 65535.
bool splitEndpoint(const std::string& endpoint, std::string& host, unsigned short& port);

} // namespace scope
