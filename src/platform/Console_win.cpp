/*
 * Implements the console functions with the Win32 console API. A single handler, registered by
 * watchStopRequests, turns console control events into the POSIX stop numbers. It passes them to
 * the function held in a function-local static slot. Standard streams map to GetStdHandle handles:
 * console handles are written as UTF-16 and anything else as raw bytes. EchoOff keeps the console
 * input mode in saved_[0]. Arguments are parsed again from the UTF-16 command line.
 */
#include "platform/Console.h"
#include "platform/WidePath.h"

#include <mutex>
#include <windows.h>
// CommandLineToArgvW; after windows.h.
#include <shellapi.h>

namespace scope {

namespace {

std::function<void(int)>& deliverSlot() {
    // Filled by watchStopRequests before the handler is registered. While it is empty, the handler
    // claims the event without calling anything.
    static std::function<void(int)> deliver;
    return deliver;
}

// Runs on a thread the system starts for the event. Returning TRUE for a close, log-off or
// shutdown would end the process right away: the deliver function decides when to end.
BOOL WINAPI onConsoleControl(DWORD event) {
    int signal = 0;
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        signal = StopSignal::Interrupt;
        break;
    case CTRL_CLOSE_EVENT:
        signal = StopSignal::HangUp;
        break;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        signal = StopSignal::Terminate;
        break;
    // Other events are left to the next registered handler.
    default:
        return FALSE;
    }
    // TRUE marks the event as handled, even when no deliver function is set.
    if (deliverSlot())
        deliverSlot()(signal);
    return TRUE;
}

HANDLE handleOf(StandardStream stream) {
    switch (stream) {
    case StandardStream::Input:
        return ::GetStdHandle(STD_INPUT_HANDLE);
    case StandardStream::Output:
        return ::GetStdHandle(STD_OUTPUT_HANDLE);
    case StandardStream::Error:
        break;
    }
    return ::GetStdHandle(STD_ERROR_HANDLE);
}

} // namespace

void watchStopRequests(std::function<void(int)> deliver) {
    deliverSlot() = std::move(deliver);
    ::SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

bool isTerminal(StandardStream stream) {
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console handle, so a pipe or a redirected file counts as
    // not a terminal.
    return ::GetConsoleMode(handleOf(stream), &mode) != 0;
}

StreamWrite writeStream(StandardStream stream, std::string_view bytes) {
    const HANDLE h = handleOf(stream);
    if (h == nullptr || h == INVALID_HANDLE_VALUE)
        return StreamWrite::Failed;
    DWORD mode = 0;
    if (::GetConsoleMode(h, &mode)) {
        // A console shows UTF-16; the bytes are UTF-8 whatever its code page is.
        const std::wstring wide = wideOfUtf8(bytes);
        DWORD put = 0;
        return ::WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &put, nullptr)
                   ? StreamWrite::Ok
                   : StreamWrite::Failed;
    }
    while (!bytes.empty()) {
        // WriteFile takes a DWORD count, so at most 1 GiB goes per call. A 3 GiB buffer takes at
        // least three calls, and each pass resumes after the bytes that call reported.
        const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
        DWORD put = 0;
        if (!::WriteFile(h, bytes.data(), chunk, &put, nullptr)) {
            const DWORD e = ::GetLastError();
            // Both codes mean the reading end of the pipe is gone, reported as Closed.
            return e == ERROR_NO_DATA || e == ERROR_BROKEN_PIPE ? StreamWrite::Closed : StreamWrite::Failed;
        }
        bytes.remove_prefix(put);
    }
    return StreamWrite::Ok;
}

long long readStandardInput(char* buffer, std::size_t n) {
    DWORD got = 0;
    const DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    // A pipe whose writer has closed reports ERROR_BROKEN_PIPE, which is read here as the end of
    // input (0).
    if (!::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, want, &got, nullptr))
        return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    return got;
}

EchoOff::EchoOff() {
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (!::GetConsoleMode(in, &mode))
        return;
    saved_[0] = mode;
    // Only echo input is cleared; the saved mode is later restored exactly.
    active_ = ::SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
}

EchoOff::~EchoOff() {
    restoreEchoNow();
}

void EchoOff::restoreEchoNow() {
    if (!active_)
        return;
    ::SetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), static_cast<DWORD>(saved_[0]));
    active_ = false;
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    // If the system cannot split its command line, the runtime's argv is used as on POSIX.
    if (!wide)
        return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::vector<std::string> out;
    // Index 0 is the program name and is skipped.
    for (int i = 1; i < count; ++i)
        out.push_back(utf8OfWide(wide[i]));
    ::LocalFree(wide);
    return out;
}

void exitNow(int code) {
    ::ExitProcess(static_cast<UINT>(code));
}

} // namespace scope
