#pragma once

// CPU time of this process (its CPU clock) and context switches of its main thread (from
// /proc): the live-CPU benchmark's programs sample these twice, after settling and at the end of
// the window.
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <time.h>
#include <unistd.h>

namespace scope::bench {

struct ProcSample {
    double cpuSeconds = 0;            // user + system of the whole process
    long long mainThreadSwitches = 0; // voluntary: each is a wake-up of the thread
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();

    static ProcSample take() {
        ProcSample s;
        // The process's CPU clock counts nanoseconds of every thread, those that ended too;
        // /proc's user and system times come in whole clock ticks (10 ms), too coarse for an idle
        // process over a window of seconds.
        timespec cpu{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
        s.cpuSeconds = double(cpu.tv_sec) + double(cpu.tv_nsec) * 1e-9;
        std::string line;
        std::ifstream status("/proc/self/task/" + std::to_string(::getpid()) + "/status");
        while (std::getline(status, line)) {
            if (line.starts_with("voluntary_ctxt_switches:") ||
                line.starts_with("nonvoluntary_ctxt_switches:"))
                s.mainThreadSwitches += std::stoll(line.substr(line.find(':') + 1));
        }
        return s;
    }
};

inline double secondsBetween(const ProcSample& a, const ProcSample& b) {
    return std::chrono::duration<double>(b.at - a.at).count();
}

} // namespace scope::bench
