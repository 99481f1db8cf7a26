#pragma once

// A serial port held exclusively: 115200 baud, 8N1, raw, no flow control, DTR and RTS off.
// A tty here (exclusive flag and advisory lock), a COM port through the Win32 API on Windows
// (opened without sharing, overlapped reads and writes).
//
// Thread use: one thread reads; another may write at the same time; wake() from any thread cuts
// a waiting read short. open and close must not race with the other calls.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace scope {

class SerialPort {
public:
    enum class OpenFailure { None, NotFound, Busy, NoPermission, NotASerialPort, Other };
    enum class Read { Data, TimedOut, Woken, Failed };

    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens and configures the port at path ("/dev/ttyACM0"; "COM5" or "\\.\COM12" on Windows).
    OpenFailure open(const std::string& path);
    bool isOpen() const { return handle_ != Closed; }
    // Lets the port go for the next user (clears the exclusive hold) and closes it.
    void close();

    // Waits up to timeoutMs for bytes and reads what is there, at most n (count in `got`).
    // Woken: wake() was called (its effect is used up). Failed: the port is gone (unplugged).
    Read read(char* buffer, std::size_t n, std::size_t& got, int timeoutMs);
    void wake();

    // Writes all bytes within timeoutMs. On a time-out what the driver still holds of them is
    // dropped rather than sent late; false then, and on a failed port.
    bool write(std::string_view bytes, int timeoutMs);

private:
    static constexpr std::intptr_t Closed = -1;
    std::intptr_t handle_ = Closed; // a descriptor here, a HANDLE on Windows
    std::intptr_t wake_ = Closed;   // eventfd here, a manual-reset event on Windows
    std::intptr_t readEvent_ = 0;   // Windows: the overlapped read's and write's events
    std::intptr_t writeEvent_ = 0;
};

} // namespace scope
