/*
 * Implements the console functions with POSIX calls. Stop signals are blocked in the caller and
 * inherited by later threads, then collected by one detached thread through sigwait. Standard
 * streams map to descriptors 0, 1 and 2. EchoOff copies the whole termios into its own array, so
 * the header never names termios. Writes and reads retry calls interrupted by a signal.
 */
#include "platform/Console.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace scope {

namespace {

// The header's StopSignal numbers are delivered unchanged, so they must equal this system's signal
// numbers.
static_assert(StopSignal::HangUp == SIGHUP && StopSignal::Interrupt == SIGINT &&
              StopSignal::BrokenPipe == SIGPIPE && StopSignal::Terminate == SIGTERM);
// EchoOff copies a whole termios into saved_ with memcpy, so the array must be at least that
// large.
static_assert(sizeof(termios) <= sizeof(unsigned long long) * 8);

sigset_t stopSet() {
    sigset_t set;
    sigemptyset(&set);
    // SIGPIPE is blocked along with the others, so a write to a closed pipe fails with EPIPE
    // rather than ending the process.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&set, s);
    return set;
}

int fdOf(StandardStream stream) {
    switch (stream) {
    case StandardStream::Input:
        return STDIN_FILENO;
    case StandardStream::Output:
        return STDOUT_FILENO;
    case StandardStream::Error:
        break;
    }
    return STDERR_FILENO;
}

} // namespace

void watchStopRequests(std::function<void(int)> deliver) {
    const sigset_t set = stopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // SIGPIPE is raised in the thread that wrote, so the watcher never sees it: writes return
    // EPIPE instead.
    std::thread([deliver = std::move(deliver)] {
        sigset_t wait = stopSet();
        // SIGPIPE stays blocked but is not waited for. A failed sigwait simply loops and waits
        // again.
        sigdelset(&wait, SIGPIPE);
        while (true) {
            int sig = 0;
            if (sigwait(&wait, &sig) == 0)
                deliver(sig);
        }
    }).detach();
}

bool isTerminal(StandardStream stream) {
    return ::isatty(fdOf(stream)) == 1;
}

StreamWrite writeStream(StandardStream stream, std::string_view bytes) {
    const int fd = fdOf(stream);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // EPIPE means the reader closed its end, which the header reports as Closed.
            return errno == EPIPE ? StreamWrite::Closed : StreamWrite::Failed;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return StreamWrite::Ok;
}

long long readStandardInput(char* buffer, std::size_t n) {
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, n);
        if (got < 0 && errno == EINTR)
            continue;
        return got;
    }
}

EchoOff::EchoOff() {
    termios saved{};
    if (::isatty(STDIN_FILENO) == 0 || ::tcgetattr(STDIN_FILENO, &saved) != 0)
        return;
    std::memcpy(saved_, &saved, sizeof saved);
    termios quiet = saved;
    // Only ECHO is cleared. TCSAFLUSH drops unread input, and active_ becomes true only when the
    // change took.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
}

EchoOff::~EchoOff() {
    restoreEchoNow();
}

void EchoOff::restoreEchoNow() {
    if (!active_)
        return;
    termios saved{};
    std::memcpy(&saved, saved_, sizeof saved);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    active_ = false;
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    // An argc of 0 gives an empty list instead of starting past the end.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void exitNow(int code) {
    ::_exit(code);
}

} // namespace scope
