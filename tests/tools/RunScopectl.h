#pragma once

// Runs a real program (scopectl at SCOPECTL_PATH with runScopectl, any other by path with
// runProgram) with arguments and collects its exit code and both output streams. By default the program
// inherits the test's environment and standard input; RunOptions feeds it an input text, overrides
// environment variables, waits longer, or acts while it runs (sends a signal, closes its stdout pipe) once
// its output shows a condition.

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace scope::test {

struct RunResult {
    int exitCode = -1; // -1 when the program could not start, was killed or did not exit
    std::string out;
    std::string err;
};

// What RunOptions::then may do to the running program.
struct RunControl {
    pid_t pid = -1;
    bool closeStdout =
        false; // set it to close the reading end of stdout: the program's next write gets EPIPE
};

struct RunOptions {
    // Written to the program's standard input, which is then closed (keep it below a pipe's
    // capacity: it is written before the output is read). None: the test's own input.
    std::optional<std::string> input;
    // Variables set for the program only, replacing the test's values of the same names.
    std::vector<std::pair<std::string, std::string>> env;
    // The longest wait for more output; after it the program is killed and exitCode is -1.
    std::chrono::milliseconds timeout{30000};
    // Checked after every read (with the output so far) and every 20 ms; the first time it
    // holds, `then` runs once.
    std::function<bool(const std::string& out, const std::string& err)> when;
    std::function<void(RunControl&)> then;
    // Further conditions and actions, each acted on once and in order after when/then (checked
    // the same way, the next one only after the previous one has acted).
    struct Step {
        std::function<bool(const std::string& out, const std::string& err)> when;
        std::function<void(RunControl&)> then;
    };
    std::vector<Step> next;
};

// Sends sig to the program (for RunOptions::then).
inline std::function<void(RunControl&)> sendSignal(int sig) {
    return [sig](RunControl& c) { ::kill(c.pid, sig); };
}

namespace detail {

// The test's environment with `overrides` replacing (or added to) it, as NAME=value texts.
inline std::vector<std::string>
environmentWith(const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        bool replaced = false;
        for (const auto& [name, value] : overrides)
            replaced = replaced ||
                       (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=');
        if (!replaced)
            env.emplace_back(entry);
    }
    for (const auto& [name, value] : overrides)
        env.push_back(name + "=" + value);
    return env;
}

inline std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

} // namespace detail

inline RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                            const RunOptions& options = {}) {
    RunResult r;
    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    if (options.input && ::pipe2(inPipe, O_CLOEXEC) != 0)
        return r;
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1]})
            if (fd >= 0)
                ::close(fd);
        return r;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (options.input)
        posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    auto argv = detail::pointersTo(all);
    auto env = detail::environmentWith(options.env);
    auto envp = detail::pointersTo(env);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (options.input) {
        ::close(inPipe[0]);
        if (rc == 0) {
            // A program that refuses before it reads its input closes the pipe under the write:
            // that is its answer, not the test's death by SIGPIPE. The signal is held for this
            // write only and a pending one taken back, so the program keeps the default action.
            sigset_t pipeOnly, before;
            sigemptyset(&pipeOnly);
            sigaddset(&pipeOnly, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipeOnly, &before);
            const auto n = ::write(inPipe[1], options.input->data(), options.input->size());
            if (n < 0 && errno == EPIPE) {
                const timespec now{0, 0};
                while (sigtimedwait(&pipeOnly, nullptr, &now) < 0 && errno == EINTR) {
                }
            }
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
        }
        ::close(inPipe[1]);
    }
    if (rc != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return r;
    }
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open = 2;
    char buf[4096];
    std::vector<RunOptions::Step> steps;
    if (options.when)
        steps.push_back({options.when, options.then});
    steps.insert(steps.end(), options.next.begin(), options.next.end());
    std::size_t step = 0; // the next step whose condition is awaited
    auto lastOutput = std::chrono::steady_clock::now();
    while (open > 0) {
        // While a step is pending its condition is also checked every 20 ms: it may wait on
        // something other than the output (a file growing, an instrument streaming).
        const auto wait = step == steps.size() ? options.timeout : std::chrono::milliseconds(20);
        const int ready = ::poll(fds, 2, static_cast<int>(wait.count()));
        if (ready < 0)
            break;
        if (ready == 0 && std::chrono::steady_clock::now() - lastOutput >= options.timeout)
            break;
        if (ready > 0)
            lastOutput = std::chrono::steady_clock::now();
        for (int i = 0; i < 2 && ready > 0; ++i) {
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
        while (step < steps.size() && (!steps[step].when || steps[step].when(r.out, r.err))) {
            RunControl control{pid};
            if (steps[step].then)
                steps[step].then(control);
            ++step;
            if (control.closeStdout && fds[0].fd >= 0) {
                ::close(fds[0].fd);
                fds[0].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0)
            ::close(f.fd);
    if (open > 0) // silent for too long: a hung program fails the test instead of hanging it
        ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.exitCode = open == 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

#ifdef SCOPECTL_PATH
inline RunResult runScopectl(const std::vector<std::string>& args, const RunOptions& options = {}) {
    return runProgram(SCOPECTL_PATH, args, options);
}
#endif

} // namespace scope::test
