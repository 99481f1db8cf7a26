#include "platform/SerialPort.h"
#include "platform/WidePath.h"

#include <chrono>
#include <windows.h>

namespace scope {

namespace {

HANDLE h(std::intptr_t v) {
    return reinterpret_cast<HANDLE>(v);
}

SerialPort::OpenFailure failureOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_UNIT:
        return SerialPort::OpenFailure::NotFound;
    // A COM port is opened without sharing: a port that another program holds answers "access
    // denied", like one that this user may not open; Windows does not tell the two apart.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
        return SerialPort::OpenFailure::Busy;
    default:
        return SerialPort::OpenFailure::Other;
    }
}

// "COM5" -> "\\.\COM5" (needed from COM10 on, harmless below); other paths stay as they are.
std::wstring devicePath(const std::string& path) {
    std::string full = path;
    if (path.size() > 3 && (path[0] == 'C' || path[0] == 'c') && (path[1] == 'O' || path[1] == 'o') &&
        (path[2] == 'M' || path[2] == 'm'))
        full = "\\\\.\\" + path;
    return wideOfUtf8(full);
}

// Raw 115200 8N1 without flow control, DTR and RTS off. A read waits for its first byte as long
// as the caller lets it (the caller's wait on the overlapped event bounds it and cancels the read)
// and then ends once the line has been quiet for ReadQuietMs or the buffer is full.
//
// Not the "return at once with what is there, else wait up to N ms" form (interval and multiplier
// MAXDWORD): wine's COM ports over a pseudo-terminal treat that as a plain total time-out and keep
// a read pending for all of N ms with the bytes already there.
constexpr DWORD ReadQuietMs = 2;

bool configureLine(HANDLE port) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(port, &dcb))
        return false;
    dcb.BaudRate = CBR_115200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fAbortOnError = FALSE;
    if (!::SetCommState(port, &dcb))
        return false;
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = ReadQuietMs;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 0;
    return ::SetCommTimeouts(port, &timeouts) != 0;
}

} // namespace

SerialPort::~SerialPort() {
    close();
}

SerialPort::OpenFailure SerialPort::open(const std::string& path) {
    close();
    const HANDLE port = ::CreateFileW(devicePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE)
        return failureOf(::GetLastError());
    if (::GetFileType(port) != FILE_TYPE_CHAR) {
        ::CloseHandle(port);
        return OpenFailure::NotASerialPort;
    }
    DCB probe{};
    probe.DCBlength = sizeof probe;
    if (!::GetCommState(port, &probe)) {
        ::CloseHandle(port);
        return OpenFailure::NotASerialPort;
    }
    if (!configureLine(port)) {
        ::CloseHandle(port);
        return OpenFailure::Other;
    }
    ::EscapeCommFunction(port, CLRDTR);
    ::EscapeCommFunction(port, CLRRTS);
    ::PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
    const HANDLE wake = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE readDone = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE writeDone = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!wake || !readDone || !writeDone) {
        for (HANDLE e : {wake, readDone, writeDone})
            if (e)
                ::CloseHandle(e);
        ::CloseHandle(port);
        return OpenFailure::Other;
    }
    handle_ = reinterpret_cast<std::intptr_t>(port);
    wake_ = reinterpret_cast<std::intptr_t>(wake);
    readEvent_ = reinterpret_cast<std::intptr_t>(readDone);
    writeEvent_ = reinterpret_cast<std::intptr_t>(writeDone);
    return OpenFailure::None;
}

void SerialPort::close() {
    if (handle_ != Closed) {
        ::CancelIoEx(h(handle_), nullptr);
        ::CloseHandle(h(handle_));
    }
    if (wake_ != Closed)
        ::CloseHandle(h(wake_));
    for (std::intptr_t* e : {&readEvent_, &writeEvent_}) {
        if (*e)
            ::CloseHandle(h(*e));
        *e = 0;
    }
    handle_ = Closed;
    wake_ = Closed;
}

void SerialPort::wake() {
    if (wake_ != Closed)
        ::SetEvent(h(wake_));
}

SerialPort::Read SerialPort::read(char* buffer, std::size_t n, std::size_t& got, int timeoutMs) {
    got = 0;
    if (handle_ == Closed)
        return Read::Failed;
    OVERLAPPED ov{};
    ov.hEvent = h(readEvent_);
    ::ResetEvent(ov.hEvent);
    DWORD count = 0;
    const DWORD want = n > 65536 ? 65536 : static_cast<DWORD>(n);
    if (!::ReadFile(h(handle_), buffer, want, &count, &ov)) {
        if (::GetLastError() != ERROR_IO_PENDING)
            return Read::Failed;
        const HANDLE waits[2] = {ov.hEvent, h(wake_)};
        const DWORD r = ::WaitForMultipleObjects(2, waits, FALSE,
                                                 timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
        const bool woken = r == WAIT_OBJECT_0 + 1;
        if (woken)
            ::ResetEvent(h(wake_));
        if (r != WAIT_OBJECT_0) {
            // Cancelled, then collected: bytes that arrived meanwhile are not lost.
            ::CancelIoEx(h(handle_), &ov);
        }
        // A cancelled read still reports the bytes it had taken in (count is set whatever the
        // outcome); they are the caller's, or they would be lost between two reads.
        if (!::GetOverlappedResult(h(handle_), &ov, &count, TRUE) &&
            ::GetLastError() != ERROR_OPERATION_ABORTED)
            return Read::Failed;
        if (count == 0)
            return woken ? Read::Woken : Read::TimedOut;
    }
    if (count == 0)
        return Read::TimedOut;
    got = count;
    return Read::Data;
}

bool SerialPort::write(std::string_view bytes, int timeoutMs) {
    if (handle_ == Closed)
        return false;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t done = 0;
    while (done < bytes.size()) {
        OVERLAPPED ov{};
        ov.hEvent = h(writeEvent_);
        ::ResetEvent(ov.hEvent);
        const DWORD chunk = bytes.size() - done > 65536 ? 65536 : static_cast<DWORD>(bytes.size() - done);
        DWORD put = 0;
        if (!::WriteFile(h(handle_), bytes.data() + done, chunk, &put, &ov)) {
            if (::GetLastError() != ERROR_IO_PENDING)
                return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            const DWORD r =
                ::WaitForSingleObject(ov.hEvent, left.count() > 0 ? static_cast<DWORD>(left.count()) : 0);
            if (r != WAIT_OBJECT_0) {
                // Drop what the driver still holds of this message rather than send it late.
                ::CancelIoEx(h(handle_), &ov);
                ::GetOverlappedResult(h(handle_), &ov, &put, TRUE);
                ::PurgeComm(h(handle_), PURGE_TXABORT | PURGE_TXCLEAR);
                return false;
            }
            if (!::GetOverlappedResult(h(handle_), &ov, &put, FALSE))
                return false;
        }
        done += put;
        if (put == 0 && Clock::now() >= deadline) {
            ::PurgeComm(h(handle_), PURGE_TXABORT | PURGE_TXCLEAR);
            return false;
        }
    }
    return true;
}

} // namespace scope
