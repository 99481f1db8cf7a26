// scopectl's LAN and cloud forms as a black box: the real program, with a deployment file of
// loopback values, against the simulated instrument on UDP and the simulated rendezvous server.

#include "platform/UdpSocket.h"
#include "sim/SimRendezvousServer.h"
#include "sim/UdpServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace scope;

namespace {

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs scopectl with SCOPE_DEPLOYMENT pointing at `deployment`, collecting both streams.
RunResult runScopectl(const std::vector<std::string>& args, const std::string& deployment) {
    RunResult r;
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
        return r;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("SCOPE_DEPLOYMENT="))
            env.emplace_back(*e);
    env.push_back("SCOPE_DEPLOYMENT=" + deployment);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> all{SCOPECTL_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, SCOPECTL_PATH, &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (rc != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return r;
    }
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open = 2;
    char buf[4096];
    while (open > 0 && ::poll(fds, 2, 60000) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0)
            ::close(f.fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A per-test folder with a deployment file.
struct Deployment {
    std::filesystem::path dir;
    std::string path;

    explicit Deployment(const std::string& text) {
        dir = std::filesystem::temp_directory_path() /
              ("scopectl-lan-" + std::to_string(::getpid()) + "-" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        std::filesystem::create_directories(dir);
        path = (dir / "deployment.ini").string();
        std::ofstream(path) << text;
    }
    ~Deployment() { std::filesystem::remove_all(dir); }
};

std::unique_ptr<sim::UdpServer> instrument(const std::string& address, int id, const std::string& name,
                                           const std::string& announceAddress = {}, unsigned short announcePort = 0) {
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
        UdpSocket probe[3];
        for (auto& p : probe) {
            ASSERT_TRUE(p.open(listenAddress, 0));
            ports.push_back(p.localPort());
        }
    }
    Deployment deployment("[Lan]\nBindAddress=" + listenAddress + "\nPorts=" + std::to_string(ports[0]) + "," +
                          std::to_string(ports[1]) + "," + std::to_string(ports[2]) + "\n");
    auto device = instrument("127.0.0.62", 5150, "列表示波器", listenAddress, ports[1]);

    const auto r = runScopectl({"lan-list", "--seconds", "1"}, deployment.path);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "5150@127.0.0.62\t列表示波器\t127.0.0.62\tonline\n");

    UdpSocket busy;
    ASSERT_TRUE(busy.open(listenAddress, ports[0]));
    const auto failed = runScopectl({"lan-list", "--seconds", "0"}, deployment.path);
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.err, "LAN 监听 " + std::to_string(ports[1]) + " 失败：端口 " + std::to_string(ports[0]) +
                              " 被占用（" + std::to_string(EADDRINUSE) + "）\n");

    EXPECT_EQ(runScopectl({"lan-list", "--seconds", "soon"}, deployment.path).exitCode, 2);
}

TEST(ScopectlLan, ProbesALanAddress) {
    Deployment deployment("[Lan]\nBindAddress=127.0.0.1\nPorts=0,0,0\n");
    auto device = instrument("127.0.0.63", 6160, "探测示波器");
    const auto r =
        runScopectl({"probe", "lan:127.0.0.63:" + std::to_string(device->port())}, deployment.path);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto json = lastJsonLine(r.out);
    ASSERT_TRUE(json.is_object()) << r.out;
    EXPECT_EQ(json["uniqueId"], 6160);
    EXPECT_EQ(json["name"], "探测示波器");
    EXPECT_EQ(json["channelCount"], 2);

    const auto bad = runScopectl({"probe", "lan:example.org"}, deployment.path);
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("dotted IPv4"), std::string::npos) << bad.err;
}

TEST(ScopectlLan, ProbesACloudDeviceDirectly) {
    sim::SimRendezvousServer::Config config;
    config.passwd = "482913";
    config.tokenPrefix = "LoopbackTestPrefix0123";
    sim::SimRendezvousServer server(config);
    ASSERT_TRUE(server.start());
    auto device = instrument("127.0.0.64", 7170, "云端探测");
    server.addDevice({7170, device->address(), device->port(), {}, 0});
    Deployment deployment("[Rendezvous]\nEndpoints=" + server.endpoint() +
                          "\nPasswd=482913\nTokenPrefix=LoopbackTestPrefix0123\n"
                          "[Lan]\nBindAddress=127.0.0.1\nPorts=0,0,0\n");

    const auto r = runScopectl({"probe", "cloud:7170"}, deployment.path);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("cloud: direct 127.0.0.64:" + std::to_string(device->port()) + "\n")) << r.out;
    const auto json = lastJsonLine(r.out);
    ASSERT_TRUE(json.is_object()) << r.out;
    EXPECT_EQ(json["uniqueId"], 7170);

    Deployment nowhere("[Rendezvous]\nEndpoints=nohost\n[Lan]\nBindAddress=127.0.0.1\nPorts=0,0,0\n");
    const auto failed = runScopectl({"probe", "cloud:7170"}, nowhere.path);
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_NE(failed.err.find("找不到服务器（nohost）"), std::string::npos) << failed.err;
    EXPECT_EQ(runScopectl({"probe", "cloud:x7"}, nowhere.path).exitCode, 1);
}
