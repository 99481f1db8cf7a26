#pragma once

// The program's standard streams and the requests to stop it, for scopectl and the window:
// signals here, console control events on Windows (Ctrl-C, Ctrl-Break, closing the console,
// log-off, shutdown). Stop requests carry the POSIX signal numbers on both systems, so exit codes
// (128 + n) read the same everywhere.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace scope {

namespace StopSignal {
inline constexpr int HangUp = 1;      // SIGHUP; closing the console window
inline constexpr int Interrupt = 2;   // SIGINT; Ctrl-C, Ctrl-Break
inline constexpr int BrokenPipe = 13; // SIGPIPE: never delivered, writes report it
inline constexpr int Terminate = 15;  // SIGTERM; log-off, shutdown
} // namespace StopSignal

// Calls deliver(signal) on a watcher thread for every stop request. Here the stop signals are
// blocked in the calling thread, and so in every thread started after it: call it first thing in
// main(). A broken pipe raises nothing: writes fail with StreamWrite::Closed instead.
void watchStopRequests(std::function<void(int)> deliver);

enum class StandardStream { Input, Output, Error };

// True when the stream is an interactive terminal (a console on Windows).
bool isTerminal(StandardStream stream);

enum class StreamWrite { Ok, Closed, Failed };
// Writes all bytes, unchanged (binary), to standard output or error. Closed: the reader went
// away (a broken pipe).
StreamWrite writeStream(StandardStream stream, std::string_view bytes);

// Reads up to n bytes of standard input straight from the system (no library buffer keeps a
// copy); the count, 0 at the end, -1 on error.
long long readStandardInput(char* buffer, std::size_t n);

// Turns echo of the terminal on standard input off while it lives (when it is a terminal), and
// back on when it ends or when restoreEchoNow() is called (for a process ending on a stop
// request while the read waits).
class EchoOff {
public:
    EchoOff();
    ~EchoOff();
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    bool active() const { return active_; }
    void restoreEchoNow();

private:
    bool active_ = false;
    unsigned long long saved_[8] = {}; // the terminal's settings (termios; the console mode)
};

// The program's arguments after its name, UTF-8 (on Windows read again as UTF-16 from the
// system, whatever the code page).
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Ends the process at once with code, without running destructors or flushing streams.
[[noreturn]] void exitNow(int code);

} // namespace scope
