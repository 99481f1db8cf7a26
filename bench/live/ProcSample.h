#pragma once

// CPU time of this process and context switches of its main thread, from /proc: the live-CPU
// benchmark's programs sample these twice, after settling and at the end of the window.
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace scope::bench {

struct ProcSample {
    double cpuSeconds = 0;            // user + system of the whole process
    long long mainThreadSwitches = 0; // voluntary: each is a wake-up of the thread
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();

    static ProcSample take() {
        ProcSample s;
        std::ifstream stat("/proc/self/stat");
        std::string line;
        std::getline(stat, line);
        // Fields after the command name, which may hold spaces: ") S ppid ...", utime is 14th.
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14)
                utime = std::stoull(field);
            if (i == 15)
                stime = std::stoull(field);
        }
        s.cpuSeconds = double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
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
