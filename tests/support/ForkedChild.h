#pragma once

// Runs a function in a forked child process, for checks that would take the test process down
// with them (a crash, a resource limit). The child runs only the function and leaves with its
// return value; nothing else of the test runs there.

#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace scope::test {

struct ChildResult {
    bool exited = false; // ended by _exit rather than by a signal
    int code = -1;       // exit code when exited
    int signal = 0;      // the signal that ended it otherwise
};

inline ChildResult runInChild(const std::function<int()>& body) {
    ChildResult result;
    const pid_t pid = ::fork();
    if (pid < 0)
        return result;
    if (pid == 0)
        ::_exit(body());
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status)) {
        result.exited = true;
        result.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

} // namespace scope::test
