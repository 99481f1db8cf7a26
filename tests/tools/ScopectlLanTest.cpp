// scopectl's LAN and cloud forms as a black box: the real program, with a deployment file of
// loopback values, against the simulated instrument on UDP and the simulated rendezvous server.

#include "RunScopectl.h"
#include "platform/UdpSocket.h"
#include "sim/SimRendezvousServer.h"
#include "sim/UdpServer.h"
#include "support/LoopbackRendezvous.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

using namespace scope;

namespace {

// Runs scopectl with SCOPE_DEPLOYMENT pointing at `deployment`.
test::RunResult runWithDeployment(const std::vector<std::string>& args, const std::string& deployment) {
    test::RunOptions options;
    options.env = {{"SCOPE_DEPLOYMENT", deployment}};
    // Sixty seconds is an upper bound on each run; the tests below check tighter timings
    // themselves.
    options.timeout = std::chrono::seconds(60);
    return test::runScopectl(args, options);
}

// A per-test folder with a deployment file.
struct Deployment {
    std::filesystem::path dir;
    std::string path;

    // The folder name joins the process id with a steady_clock count, so several Deployments in
    // one test, as in ProbesACloudDeviceDirectly, get separate folders.
    explicit Deployment(const std::string& text) {
        dir = std::filesystem::temp_directory_path() /
              ("scopectl-lan-" + std::to_string(::getpid()) + "-" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        std::filesystem::create_directories(dir);
        path = (dir / "deployment.ini").string();
        std::ofstream(path) << text;
    }
    // Removes the folder, and the deployment file with it, when the object goes out of scope.
    ~Deployment() { std::filesystem::remove_all(dir); }
};

// Starts a simulated instrument on UDP at address with the given id and name. When an announce
// address and port are given, it announces itself there every 200 ms. A failed start is recorded
// as a test failure, but the server is still returned.
std::unique_ptr<sim::UdpServer> instrument(const std::string& address, int id, const std::string& name,
                                           const std::string& announceAddress = {},
                                           unsigned short announcePort = 0) {
    sim::InstrumentConfig config;
    config.uniqueId = id;
    config.name = name;
    sim::UdpOptions options;
    options.address = address;
    options.announceAddress = announceAddress;
    options.announcePort = announcePort;
    options.announceEvery = std::chrono::milliseconds(200);
    auto server = std::make_unique<sim::UdpServer>(std::make_shared<sim::Instrument>(config), options);
    std::string error;
    EXPECT_TRUE(server->start(&error)) << error;
    return server;
}

// Strips trailing newlines, then parses only the text after the last remaining newline, or the
// whole text if there is none. Output that is not JSON gives a discarded value, which is_object
// rejects.
nlohmann::json lastJsonLine(const std::string& out) {
    auto text = std::string_view(out);
    while (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    const auto nl = text.rfind('\n');
    return nlohmann::json::parse(nl == std::string_view::npos ? text : text.substr(nl + 1), nullptr, false);
}

} // namespace

TEST(ScopectlLan, ListsAnnouncedInstrumentsAndNamesABusyPort) {
    // The listener's address is used by no other test; its ports are free ones read back.
    const std::string listenAddress = "127.0.0.61";
    std::vector<unsigned short> ports;
    {
        // Binding to port 0 lets the system pick three ports, which are read back. The sockets
        // live only in this block, before the ports go into the deployment file.
        UdpSocket probe[3];
        for (auto& p : probe) {
            ASSERT_TRUE(p.open(listenAddress, 0));
            ports.push_back(p.localPort());
        }
    }
    Deployment deployment("[Lan]\nBindAddress=" + listenAddress + "\nPorts=" + std::to_string(ports[0]) +
                          "," + std::to_string(ports[1]) + "," + std::to_string(ports[2]) + "\n");
    // The instrument announces only to the second of the three listen ports, and lan-list must
    // still find it.
    auto device = instrument("127.0.0.62", 5150, "列表示波器", listenAddress, ports[1]);

    const auto r = runWithDeployment({"lan-list", "--seconds", "1"}, deployment.path);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Each instrument is one tab-separated line: id@address, name, address and status.
    EXPECT_EQ(r.out, "5150@127.0.0.62\t列表示波器\t127.0.0.62\tonline\n");

    UdpSocket busy;
    // Holding the first port makes the listener fail with exit 4, and the message names only that
    // port and EADDRINUSE.
    ASSERT_TRUE(busy.open(listenAddress, ports[0]));
    const auto failed = runWithDeployment({"lan-list", "--seconds", "0"}, deployment.path);
    EXPECT_EQ(failed.exitCode, 4);
    // Only the port that failed is named.
    EXPECT_EQ(failed.err, "scopectl lan-list: LAN 监听失败：端口 " + std::to_string(ports[0]) + " 被占用（" +
                              std::to_string(EADDRINUSE) + "）\n");

    // A --seconds value that is not a number is a usage error.
    EXPECT_EQ(runWithDeployment({"lan-list", "--seconds", "soon"}, deployment.path).exitCode, 2);
}

TEST(ScopectlLan, ProbesALanAddress) {
    // Ports of 0 avoid fixed numbers for the listener.
    Deployment deployment("[Lan]\nBindAddress=127.0.0.1\nPorts=0,0,0\n");
    auto device = instrument("127.0.0.63", 6160, "探测示波器");
    const auto r =
        runWithDeployment({"probe", "lan:127.0.0.63:" + std::to_string(device->port())}, deployment.path);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto json = lastJsonLine(r.out);
    ASSERT_TRUE(json.is_object()) << r.out;
    EXPECT_EQ(json["uniqueId"], 6160);
    EXPECT_EQ(json["name"], "探测示波器");
    EXPECT_EQ(json["channelCount"], 2);

    // Malformed port names are usage errors.
    for (const std::string spec : {"lan:example.org", "lan:999.1.1.1", "lan:127.0.0.63:70000"}) {
        // A host name, an octet above 255 and a port above 65535 must each fail as a usage error,
        // with the command's prefix on stderr.
        const auto bad = runWithDeployment({"probe", spec}, deployment.path);
        EXPECT_EQ(bad.exitCode, 2) << spec;
        EXPECT_TRUE(bad.err.starts_with("scopectl probe: ")) << bad.err;
    }

    // Nothing answers at this address: no answer within --timeout.
    const auto silent = runWithDeployment(
        {"probe", "lan:127.0.0.65:" + std::to_string(device->port()), "--timeout", "1"}, deployment.path);
    EXPECT_EQ(silent.exitCode, 5) << silent.err;
    EXPECT_TRUE(silent.out.empty());
}

TEST(ScopectlLan, ProbesACloudDeviceDirectly) {
    // The rendezvous server runs on loopback with the values given by test::loopbackRendezvous.
    sim::SimRendezvousServer server(test::loopbackRendezvous());
    ASSERT_TRUE(server.start());
    auto device = instrument("127.0.0.64", 7170, "云端探测");
    // Registers device 7170 with the instrument's real UDP address and port, which the server can
    // then give out for a direct path.
    server.addDevice({7170, device->address(), device->port(), {}, 0});
    Deployment deployment("[Rendezvous]\nEndpoints=" + server.endpoint() +
                          "\nPasswd=482913\nTokenPrefix=LoopbackTestPrefix0123\n"
                          "[Lan]\nBindAddress=127.0.0.1\nPorts=0,0,0\n");

    const auto r = runWithDeployment({"probe", "cloud:7170"}, deployment.path);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The path taken is a message; stdout is the JSON alone, so `| jq` works.
    EXPECT_NE(
        r.err.find("scopectl probe: 云端：设备直连 127.0.0.64:" + std::to_string(device->port()) + "\n"),
        std::string::npos)
        << r.err;
    // stdout must parse as JSON in full, not just its last line.
    const auto json = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(json.is_object()) << r.out;
    EXPECT_EQ(json["uniqueId"], 7170);

    // A device the server does not know: --timeout ends the wait long before the server gives up.
    const auto started = std::chrono::steady_clock::now();
    const auto unknown = runWithDeployment({"probe", "cloud:99999", "--timeout", "1"}, deployment.path);
    EXPECT_EQ(unknown.exitCode, 5) << unknown.err;
    EXPECT_TRUE(unknown.out.empty()) << unknown.out;
    // The one-second --timeout must end the wait well inside this 20-second bound.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));

    // With an endpoint of nohost, the probe fails with exit 5 and names that host; an id that is
    // not a number is still a usage error, exit 2.
    Deployment nowhere("[Rendezvous]\nEndpoints=nohost\n[Lan]\nBindAddress=127.0.0.1\nPorts=0,0,0\n");
    const auto failed = runWithDeployment({"probe", "cloud:7170"}, nowhere.path);
    EXPECT_EQ(failed.exitCode, 5);
    EXPECT_NE(failed.err.find("找不到服务器（nohost）"), std::string::npos) << failed.err;
    EXPECT_EQ(runWithDeployment({"probe", "cloud:x7"}, nowhere.path).exitCode, 2);
}

TEST(ScopectlLan, ProbesACloudDeviceThroughTheRelayInSecondsWhenTheDirectPathIsDead) {
    sim::SimRendezvousServer server(test::loopbackRendezvous());
    ASSERT_TRUE(server.start());
    // With direct traffic dropped, the probe can succeed only through the relay.
    server.setDropDirect(true);
    auto device = instrument("127.0.0.65", 7171, "中转探测");
    server.addDevice({7171, device->address(), device->port(), {}, 0});
    // No DirectSeconds: the default of 3 s, with the real probe and relay timings.
    Deployment deployment("[Rendezvous]\nEndpoints=" + server.endpoint() +
                          "\nPasswd=482913\nTokenPrefix=LoopbackTestPrefix0123\n"
                          "[Lan]\nBindAddress=127.0.0.1\nPorts=0,0,0\n");

    const auto t0 = std::chrono::steady_clock::now();
    const auto r = runWithDeployment({"probe", "cloud:7171"}, deployment.path);
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto json = lastJsonLine(r.out);
    ASSERT_TRUE(json.is_object()) << r.out;
    EXPECT_EQ(json["uniqueId"], 7171);
    EXPECT_EQ(json["name"], "中转探测");
    // The relay message is looked for in both streams together.
    EXPECT_NE((r.out + r.err).find("云端：经 " + server.endpoint() + " 服务中转"), std::string::npos)
        << r.out << r.err;
    // Three probe rounds of a second, then the relay while probing goes on; the first
    // sequence took 45 s.
    EXPECT_NE(r.err.find("设备直连 1/45\n"), std::string::npos) << r.err;
    const auto relayAsked = r.err.find("服务中转\n");
    ASSERT_NE(relayAsked, std::string::npos) << r.err;
    // The relay request must come first, and a later direct round, 4 of 45, must follow it, so
    // probing went on while the relay was used.
    EXPECT_NE(r.err.find("服务中转，同时设备直连 4/45\n", relayAsked), std::string::npos) << r.err;
    // Three direct rounds of about a second each set the lower bound; the upper bound keeps the
    // relay well short of the full probe sequence.
    EXPECT_GE(took, std::chrono::seconds(3));
    EXPECT_LT(took, std::chrono::seconds(15));
    // The server must have acknowledged exactly one relay.
    EXPECT_EQ(server.counters().relayAcks, 1);
}
