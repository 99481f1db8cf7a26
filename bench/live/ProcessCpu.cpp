// The live-CPU benchmark's outside meter: CPU time of another process read from its CPU clock
// (clock_getcpuclockid), the clock the window and the bare window read for themselves. It counts
// nanoseconds of every thread of the process, those that ended too, so a program that spends a
// few milliseconds a second is measured as precisely as one that spends hundreds.
//   bench_process_cpu PID SETTLE SECONDS
// Waits SETTLE seconds, reads the clock, waits SECONDS, reads it again and prints
// "cpu_percent=P cpu_ms=M seconds=S": P in % of one core over the S seconds between the reads.
// Exits 1 when the process is gone before the second read.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sys/types.h>
#include <thread>
#include <time.h>

namespace {

std::optional<long long> cpuNanoseconds(pid_t pid) {
    clockid_t clock{};
    if (const int error = ::clock_getcpuclockid(pid, &clock); error != 0) {
        std::fprintf(stderr, "bench_process_cpu: no CPU clock for %d: %s\n", int(pid), std::strerror(error));
        return std::nullopt;
    }
    timespec t{};
    if (::clock_gettime(clock, &t) != 0) {
        std::fprintf(stderr, "bench_process_cpu: reading the CPU clock of %d: %s\n", int(pid),
                     std::strerror(errno));
        return std::nullopt;
    }
    return (long long)t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_process_cpu PID SETTLE SECONDS\n");
        return 2;
    }
    const pid_t pid = pid_t(std::atoi(argv[1]));
    const double settle = std::atof(argv[2]), seconds = std::atof(argv[3]);
    if (pid <= 0 || settle < 0 || seconds <= 0) {
        std::fprintf(stderr, "usage: bench_process_cpu PID SETTLE SECONDS\n");
        return 2;
    }
    using Clock = std::chrono::steady_clock;
    std::this_thread::sleep_for(std::chrono::duration<double>(settle));
    const auto a = cpuNanoseconds(pid);
    const auto t0 = Clock::now();
    if (!a)
        return 1;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto b = cpuNanoseconds(pid);
    const auto t1 = Clock::now();
    if (!b)
        return 1;
    const double elapsed = std::chrono::duration<double>(t1 - t0).count();
    const double cpuMs = double(*b - *a) * 1e-6;
    std::printf("cpu_percent=%.3f cpu_ms=%.1f seconds=%.2f\n", cpuMs / 10.0 / elapsed, cpuMs, elapsed);
    return 0;
}
