// Start-up of the application to its first painted window, against a minimal Qt 6 window built
// the same way (bench_minimal_window), in the same run. Each iteration starts the program, which
// quits right after its first paint, and waits for it. Needs a display: run under Xvfb,
//   xvfb-run -a build/bench/bench_startup
// The application runs with a deployment file of loopback endpoints and a temporary profile.

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Sandbox {
    fs::path dir;
    Sandbox() {
        char pattern[] = "/tmp/scope-startup-XXXXXX";
        dir = mkdtemp(pattern);
        std::ofstream(dir / "deployment.ini") << "[Rendezvous]\nEndpoints=127.0.0.1:9\n"
                                                 "[Firmware]\nEndpoints=127.0.0.1:9\n"
                                                 "[Account]\nEndpoints=127.0.0.1:9\n"
                                                 "[Lan]\nBindAddress=127.0.0.1\nPorts=0,0,0\nDevicePort=9\n"
                                                 "[Serial]\nExtraPorts=\n";
        setenv("SCOPE_DEPLOYMENT", (dir / "deployment.ini").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        setenv("XDG_DOCUMENTS_DIR", (dir / "docs").c_str(), 1);
    }
    ~Sandbox() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

bool runOnce(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void startup(benchmark::State& state, const std::vector<std::string>& argv) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    static Sandbox sandbox;
    for (auto _ : state) {
        if (!runOnce(argv)) {
            state.SkipWithError("the program failed");
            return;
        }
    }
}

void BM_StartupMinimalQtWindow(benchmark::State& state) {
    startup(state, {SCOPE_MINIMAL_WINDOW});
}
void BM_StartupScope(benchmark::State& state) {
    startup(state, {SCOPE_APP, "--quit-after-first-paint"});
}

BENCHMARK(BM_StartupMinimalQtWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_StartupScope)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

} // namespace
