/*
 * Keeps the process-wide state that commands share: the command name for messages, the --timeout
 * value and the stop state. deliver() is the one path for signals from the watcher and for
 * requestStop(). It records the first signal, then either ends the process with 128 + the signal
 * when no StopGuard lives, or calls the innermost guard's wake. Guards register their wakes in a
 * vector by slot index under the same mutex.
 */
#include "Cli.h"

#include "Language.h"
#include "ScopectlVersion.h"
#include "platform/Console.h"
#include "record/PlaybackChannel.h"
#include "support/Tr.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <mutex>
#include <vector>

namespace scopectl {

namespace {

std::string& nameSlot() {
    static std::string name;
    return name;
}

std::optional<std::chrono::milliseconds>& timeoutSlot() {
    static std::optional<std::chrono::milliseconds> limit;
    return limit;
}

// The stop state, shared by the watcher thread and the command.
struct StopState {
    std::mutex mutex;
    std::vector<std::function<void()>> wakes; // one per live guard, innermost last; empty when released
    std::atomic<int> signal{0};
};

StopState& stopState() {
    static StopState state;
    return state;
}

// Released guards that were not last leave null slots behind, so a non-empty vector alone does not
// prove a guard lives.
bool anyGuard(const StopState& s) {
    for (const auto& w : s.wakes)
        if (w)
            return true;
    return false;
}

void deliver(int sig) {
    StopState& s = stopState();
    std::unique_lock lock(s.mutex);
    int expected = 0;
    // Only the first signal is kept: after SIGINT (2), a later SIGTERM leaves stopSignal() at 2
    // and the exit at 130.
    s.signal.compare_exchange_strong(expected, sig);
    if (!anyGuard(s)) {
        lock.unlock();
        say(SCOPECTL_TR("interrupted"));
        scope::exitNow(128 + sig);
    }
    // The walk from the back reaches the innermost live guard, and only that one is woken. Its
    // wake runs with the mutex held, so it must not create or destroy a StopGuard.
    for (auto it = s.wakes.rbegin(); it != s.wakes.rend(); ++it)
        if (*it) {
            (*it)();
            break;
        }
}

} // namespace

const char* exitCodeHelp() {
    return "exit codes:\n"
           "  0  success\n"
           "  1  failure not covered below\n"
           "  2  usage: bad command line or malformed port name\n"
           "  3  not found: no such port, device, file, channel or firmware\n"
           "  4  busy: port or address in use, server asks to wait\n"
           "  5  no answer or timed out\n"
           "  6  refused or invalid: bad checksum, refused by the server, not a recording\n"
           "  7  fw-flash: image written, but the instrument did not report its version\n"
           "  128+n  interrupted by signal n (130 SIGINT, 143 SIGTERM, 129 SIGHUP, 141 SIGPIPE)\n";
}

std::string versionText() {
    return std::string(ScopeVersion) + " (git " + ScopeGitRevision + ")";
}

void setCommandName(std::string name) {
    nameSlot() = std::move(name);
}

const std::string& commandName() {
    return nameSlot();
}

void say(const std::string& text) {
    std::string line = "scopectl";
    if (!nameSlot().empty())
        line += " " + nameSlot();
    line += ": " + text;
    // A text that already ends in a newline does not get a second one.
    if (line.empty() || line.back() != '\n')
        line += '\n';
    scope::writeStream(scope::StandardStream::Error, line);
}

int fail(Exit e, const std::string& text) {
    say(text);
    return code(e);
}

bool cannotOpenError(const std::string& error) {
    return error == scope::CsvError::CannotOpen || error == cannotOpenText();
}

std::string cannotOpenText() {
    return scope::translateText("CsvError", scope::CsvError::CannotOpen);
}

bool writeData(std::string_view bytes) {
    const auto written = scope::writeStream(scope::StandardStream::Output, bytes);
    if (written == scope::StreamWrite::Ok)
        return true;
    // Only a closed reader becomes a stop. Through deliver(), this ends the process at once unless
    // a guard lives; any other write failure just returns false.
    if (written == scope::StreamWrite::Closed)
        requestStop(scope::StopSignal::BrokenPipe);
    return false;
}

int dataWriteFailure() {
    // Reached as interrupted only while a guard lives, since without one the closed pipe already
    // ended the process inside writeData().
    if (stopRequested()) {
        say(SCOPECTL_TR("interrupted: standard output was closed"));
        return interruptedExit();
    }
    return fail(Exit::Failure, SCOPECTL_TR("cannot write to standard output"));
}

void installStopSignals() {
    // A closed stdout pipe raises nothing: writeData() sees it and turns it into a stop.
    scope::watchStopRequests(deliver);
}

bool stopRequested() {
    return stopState().signal.load() != 0;
}

int stopSignal() {
    return stopState().signal.load();
}

int interruptedExit() {
    return 128 + stopSignal();
}

void requestStop(int sig) {
    deliver(sig);
}

StopGuard::StopGuard(std::function<void()> wake) {
    StopState& s = stopState();
    std::lock_guard lock(s.mutex);
    // Indices of live guards never shift, because the destructor removes only trailing null slots.
    slot_ = s.wakes.size();
    // An empty wake is stored as a no-op, because a null slot means released.
    s.wakes.push_back(wake ? std::move(wake) : [] {});
}

StopGuard::~StopGuard() {
    StopState& s = stopState();
    std::lock_guard lock(s.mutex);
    s.wakes[slot_] = nullptr;
    // Slots are trimmed only from the back. If an outer guard is released first, its null slot
    // stays until the inner one goes, and then both are popped.
    while (!s.wakes.empty() && !s.wakes.back())
        s.wakes.pop_back();
}

void setTimeout(std::optional<std::chrono::milliseconds> limit) {
    timeoutSlot() = limit;
}

std::optional<std::chrono::milliseconds> timeout() {
    return timeoutSlot();
}

std::chrono::milliseconds timeoutOr(std::chrono::milliseconds fallback) {
    return timeoutSlot().value_or(fallback);
}

bool parseSeconds(const std::string& text, std::chrono::milliseconds& out) {
    double v = 0;
    // The fixed format takes no exponent and no leading '+' or spaces, and the whole text must be
    // consumed.
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v) ||
        v <= 0 || v > 86400)
        return false;
    // Rounding up keeps every accepted value positive: "0.0004" is 0.4 ms, which becomes 1 ms; the
    // largest, 86400, becomes 86400000 ms.
    out = std::chrono::milliseconds(static_cast<long long>(std::ceil(v * 1000)));
    return true;
}

bool parseCount(const std::string& text, long& out, long min) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    // A leading '-' parses, so min is what rejects negative numbers; empty text fails in
    // from_chars.
    return r.ec == std::errc() && r.ptr == text.data() + text.size() && out >= min;
}

// For example, "CH2" leaves the digits "2" with base 1, giving index 1, and "0" gives index 0.
// "CH0" fails as below base, and a bare "CH" is too short to strip and fails as digits. index is
// untouched on failure.
bool parseChannel(const std::string& text, int& index) {
    std::string_view digits = text;
    int base = 0;
    if (digits.size() > 2 && (digits[0] == 'C' || digits[0] == 'c') &&
        (digits[1] == 'H' || digits[1] == 'h')) {
        digits.remove_prefix(2);
        base = 1;
    }
    int n = -1;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size() || n < base)
        return false;
    index = n - base;
    return true;
}

} // namespace scopectl
