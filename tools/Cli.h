#pragma once

// What every scopectl command shares, so that scripts see one behaviour:
//
// - Data only on stdout; every message on stderr as one line "scopectl COMMAND: text" (say()).
// - Exit codes by class (Exit), the same in every command and listed by `scopectl --help`.
// - SIGINT, SIGTERM, SIGHUP and SIGPIPE: main() blocks them in every thread before any starts and
//   a watcher thread takes them. A command that can end cleanly holds a StopGuard: the signal then
//   only sets stopRequested() and wakes the guard, and the command stops the instrument, finishes
//   its file on a whole row, prints what it has, says "interrupted" and returns
//   interruptedExit(). Without a guard the process ends at once with 128 + the signal. A closed
//   stdout pipe shows up as EPIPE on a write (the signal is blocked) and counts as SIGPIPE.
// - Options read the same everywhere: --timeout SECONDS (parsed by main() for the commands that
//   wait on an instrument or a server), --out - (standard output), --channel N|CHn.

#include "Language.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace scopectl {

enum class Exit : int {
    Ok = 0,
    Failure = 1,     // anything not covered below
    Usage = 2,       // bad command line, malformed port name
    NotFound = 3,    // no such port, device, file, channel or firmware
    Busy = 4,        // port or address in use, server asks to wait
    NoAnswer = 5,    // no answer, timed out
    Refused = 6,     // refused or invalid: bad checksum, refused by a server, not a recording
    Unconfirmed = 7, // fw-flash: written, but the instrument did not report its version
};

inline int code(Exit e) {
    return static_cast<int>(e);
}

// The exit-code table as `scopectl --help` prints it.
const char* exitCodeHelp();

// "0.1.0 (git 1a2b3c4)": the project version and the source revision it was built from.
std::string versionText();

// --- messages ---

// The command the messages are about; set by main() before the command runs.
void setCommandName(std::string name);
const std::string& commandName();
// Writes "scopectl COMMAND: text" as one line on stderr (one write, so lines never interleave).
void say(const std::string& text);
// say(text), then the code of e: `return fail(Exit::NotFound, "…");`
int fail(Exit e, const std::string& text);

// --- data on stdout ---

// Writes all of bytes to stdout; false when it failed. A reader that went away (EPIPE) counts as
// SIGPIPE: stopRequested() becomes true.
bool writeData(std::string_view bytes);
// The exit code after writeData() failed, said on stderr: interrupted (128 + SIGPIPE when the
// reader went away), else a failure.
int dataWriteFailure();

// --- signals ---

// Blocks the stop signals in the calling thread (and so in every thread started after it) and
// starts the watcher. Call first thing in main().
void installStopSignals();
// True once a stop signal (or a closed stdout pipe) arrived while a StopGuard was held.
bool stopRequested();
// The signal that stopped the command; 0 when none.
int stopSignal();
// 128 + stopSignal() (130 for SIGINT).
int interruptedExit();
// For the tests of the helpers and for fw-flash's deferred ending: as if sig had arrived.
void requestStop(int sig);

// While one lives, a stop signal calls wake (on the watcher thread) instead of ending the process.
// Guards nest; the innermost one is woken.
class StopGuard {
public:
    explicit StopGuard(std::function<void()> wake = {});
    ~StopGuard();
    StopGuard(const StopGuard&) = delete;
    StopGuard& operator=(const StopGuard&) = delete;

private:
    std::size_t slot_;
};

// --- options ---

// --timeout: the longest wait on an instrument or a server; none unless given.
void setTimeout(std::optional<std::chrono::milliseconds> limit);
std::optional<std::chrono::milliseconds> timeout();
// The given --timeout, else fallback.
std::chrono::milliseconds timeoutOr(std::chrono::milliseconds fallback);
// "2.5" -> 2500 ms; false unless a positive number of seconds (at most a day).
bool parseSeconds(const std::string& text, std::chrono::milliseconds& out);

// --channel: N counts the shown channels from 0; CHn (any case) names the channel, n from 1.
bool parseChannel(const std::string& text, int& index);
// A whole decimal number >= min (--frames, --average).
bool parseCount(const std::string& text, long& out, long min);
inline constexpr const char* ChannelHelp =
    "  --channel N|CHn     the shown channel: N counts from 0 (0 is CH1), or its name CH1, CH2…\n";

// A reader's error says the file could not be read (not that it is no recording), in either
// language: the reader gives the text translated, or its Chinese source.
bool cannotOpenError(const std::string& error);
// The reader's "cannot open" text in the chosen language.
std::string cannotOpenText();

// "-" as a file name means standard output.
inline bool isStdout(const std::string& path) {
    return path == "-";
}

} // namespace scopectl
