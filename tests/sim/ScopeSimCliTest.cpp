// The scope-sim program as scripts use it: the first stdout line names the port, the port
// answers, SIGTERM ends it cleanly; a bad option fails with one line on stderr.

#include "support/ScratchDir.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

// posix_spawn passes this environment to the child, including SCOPE_DEPLOYMENT and LC_ALL as the
// last test sets them.
extern char** environ;

namespace {

// A pid of -1 means the spawn failed. out and err are the parent's read ends of the child's stdout
// and stderr.
struct Child {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
};

Child spawnSim(const std::vector<std::string>& args) {
    Child c;
    int outPipe[2], errPipe[2];
    // If a pipe cannot be made, the Child comes back with pid -1, which the tests reject.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
        return c;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipes were made with O_CLOEXEC, so only these dup2 copies (which do not carry the flag)
    // stay open in the child across exec.
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    std::vector<char*> argv;
    std::string program = SCOPE_SIM_PROGRAM;
    argv.push_back(program.data());
    // argv needs non-const char pointers, and this copy keeps the strings alive until posix_spawn
    // has used them.
    std::vector<std::string> copy = args;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&c.pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        c.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // The parent has closed its write ends, so reads reach end of stream once the child exits.
    c.out = outPipe[0];
    c.err = errPipe[0];
    return c;
}

// Reads one line (without the newline), or what came before the time or the stream ran out.
std::string readLine(int fd, std::chrono::milliseconds limit) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                .count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            return line;
        char ch;
        // Reading one byte at a time leaves everything after the newline in the pipe for the next
        // call. The deployment test depends on this to read three lines in turn. End of stream or
        // a read error returns the partial line.
        if (::read(fd, &ch, 1) != 1 || ch == '\n')
            return line;
        line.push_back(ch);
    }
}

int waitExit(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    // A child killed by a signal reports 128 plus the signal number, so one killed by SIGTERM
    // gives 143. The test's expected 0 therefore means the program handled the signal and exited
    // normally. -1 means waitpid failed.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

TEST(ScopeSimProgram, PrintsThePortServesItAndEndsOnSigterm) {
    const auto dir = std::filesystem::temp_directory_path() / ("scope-sim-cli-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto link = dir / "ttySIM";
    Child c = spawnSim({"serial", "--link", link.string(), "--name", "命令行", "--unique-id", "31337"});
    ASSERT_GT(c.pid, 0);
    const std::string line = readLine(c.out, std::chrono::seconds(5));
    ASSERT_TRUE(line.starts_with("serial: /dev/pts/")) << line;
    // Drops the eight characters of "serial: ", leaving the pseudo-terminal path.
    const std::string slave = line.substr(8);
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), slave);

    const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    const std::string query = R"({"M":5,"P":26})";
    ASSERT_EQ(::write(fd, query.data(), query.size()), static_cast<ssize_t>(query.size()));
    std::string reply;
    pollfd p{fd, POLLIN, 0};
    // Reads until a closing brace arrives or the port stays silent for 2 s.
    while (reply.find('}') == std::string::npos && ::poll(&p, 1, 2000) > 0) {
        char buf[512];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        reply.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    EXPECT_NE(reply.find(R"("I":31337)"), std::string::npos) << reply;
    // The name given on the command line comes back unchanged in UTF-8.
    EXPECT_NE(reply.find(R"("N":"命令行")"), std::string::npos) << reply;

    ::kill(c.pid, SIGTERM);
    EXPECT_EQ(waitExit(c.pid), 0);
    // On a normal shutdown the program removes its link.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    ::close(c.out);
    ::close(c.err);
    std::filesystem::remove_all(dir);
}

TEST(ScopeSimProgram, BadArgumentsFailWithOneLineOnStderr) {
    const std::vector<std::vector<std::string>> rows = {
        {"serial", "--fps", "fast"},
        {"serial", "--bogus"},
        {"nosuchcommand"},
    };
    for (const auto& args : rows) {
        Child c = spawnSim(args);
        ASSERT_GT(c.pid, 0);
        const int code = waitExit(c.pid);
        EXPECT_TRUE(code == 1 || code == 2) << args.back() << " exit " << code;
        // The child has already exited, so these reads end at end of stream rather than waiting
        // out the timeout.
        EXPECT_EQ(readLine(c.out, std::chrono::milliseconds(100)), "");
        const std::string err = readLine(c.err, std::chrono::milliseconds(100));
        EXPECT_TRUE(err.starts_with("scope-sim: ")) << err;
        ::close(c.out);
        ::close(c.err);
    }
}

// The deployment file's problems come out in English, whatever the locale, before the command's
// own failure.
TEST(ScopeSimProgram, DeploymentProblemsAreReportedInEnglish) {
    scope::test::ScratchDir dir;
    const std::string ini =
        dir.write("deployment.ini", "[Account]\nEndpoint=127.0.0.1:7\n[Lan]\nPorts=1,2\n");
    const char* saved = std::getenv("SCOPE_DEPLOYMENT");
    // The value is copied because the pointer getenv returned may no longer be valid after setenv.
    const std::string before = saved ? saved : "";
    ::setenv("SCOPE_DEPLOYMENT", ini.c_str(), 1);
    for (const char* locale : {"C.UTF-8", "zh_CN.UTF-8"}) {
        SCOPED_TRACE(locale);
        ::setenv("LC_ALL", locale, 1);
        Child c = spawnSim({"nosuchcommand"});
        ASSERT_GT(c.pid, 0);
        EXPECT_EQ(waitExit(c.pid), 2);
        EXPECT_EQ(readLine(c.err, std::chrono::milliseconds(2000)),
                  "scope-sim: deployment: " + ini + ":2: unknown key Endpoint in [Account]");
        EXPECT_EQ(readLine(c.err, std::chrono::milliseconds(2000)),
                  "scope-sim: deployment: " + ini +
                      ":4: malformed [Lan] Ports \"1,2\" (three ports 0 ... 65535 expected)");
        // The third line is the command's own failure, reported after the deployment problems.
        EXPECT_TRUE(
            readLine(c.err, std::chrono::milliseconds(2000)).starts_with("scope-sim: ")); // the command's
        ::close(c.out);
        ::close(c.err);
    }
    ::unsetenv("LC_ALL");
    // Restoring SCOPE_DEPLOYMENT keeps the scratch file from reaching later tests in this process.
    if (saved)
        ::setenv("SCOPE_DEPLOYMENT", before.c_str(), 1);
    else
        ::unsetenv("SCOPE_DEPLOYMENT");
}
