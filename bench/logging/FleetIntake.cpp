// The same-run reference of bench/fleet_log_cpu.sh: the LAN instruments taken in by the library's
// intake alone, as `scopectl log` takes them (one listener and router, a session per instrument,
// started and auto-configured) but with no measurement and no log: every frame is committed and
// left there. After SETTLE seconds it measures its own CPU from /proc over SECONDS and prints
//   cpu_percent=… frames_per_s=…
//   bench_fleet_intake SETTLE SECONDS ADDRESS:PORT...
// The deployment file (SCOPE_DEPLOYMENT) gives the listener's address and ports.
#include "links/DatagramRouter.h"
#include "links/LanListener.h"
#include "live/ProcSample.h"
#include "protocol/DeviceSession.h"
#include "support/Deployment.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_fleet_intake SETTLE SECONDS ADDRESS:PORT...\n");
        return 2;
    }
    const int settle = std::atoi(argv[1]);
    const int seconds = std::atoi(argv[2]);
    const scope::DeploymentSettings deployment = scope::loadDeployment();
    auto listener = std::make_shared<scope::LanListener>(deployment.lan);
    scope::DatagramRouter router;
    listener->setInterceptor(
        [&router](const std::string& address, unsigned short port, std::string_view bytes) {
            return router.routeDatagram(address, port, bytes);
        });
    if (!listener->start()) {
        std::fprintf(stderr, "%s\n", listener->statusText().c_str());
        return 1;
    }
    std::vector<std::shared_ptr<scope::DeviceSession>> sessions;
    for (int i = 3; i < argc; ++i) {
        const std::string target = argv[i];
        const auto colon = target.find(':');
        if (colon == std::string::npos) {
            std::fprintf(stderr, "want ADDRESS:PORT, not %s\n", target.c_str());
            return 2;
        }
        const std::string address = target.substr(0, colon);
        const auto port = static_cast<unsigned short>(std::atoi(target.c_str() + colon + 1));
        auto session = scope::createLanSession(listener, scope::DeviceKey::wifi("", address), address, port);
        router.addLanSession(address, session);
        session->requestAutoConfigure();
        session->start();
        sessions.push_back(std::move(session));
    }
    const auto frames = [&] {
        long long n = 0;
        for (const auto& s : sessions)
            n += s->statistics().frames;
        return n;
    };
    std::this_thread::sleep_for(std::chrono::seconds(settle));
    const auto a = scope::bench::ProcSample::take();
    const long long f0 = frames();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto b = scope::bench::ProcSample::take();
    const long long f1 = frames();
    const double window = scope::bench::secondsBetween(a, b);
    std::printf("cpu_percent=%.2f frames_per_s=%.0f\n", 100 * (b.cpuSeconds - a.cpuSeconds) / window,
                double(f1 - f0) / window);
    for (auto& s : sessions)
        s->close();
    for (auto& s : sessions)
        s->waitClosed(1000);
    listener->stop();
    return 0;
}
