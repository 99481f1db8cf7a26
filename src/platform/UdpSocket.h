#pragma once

// A small IPv4 UDP socket owned by one object (closed by the destructor), non-blocking, with a
// receive that waits for a datagram. Addresses are dotted IPv4 texts ("127.0.0.1").
//
// Thread use: one thread receives; any number of threads may call sendTo at the same time (a
// datagram send needs no lock). open/close must not race with the other calls.

#include "platform/SocketHandle.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace scope {

// One received datagram and where it came from.
struct UdpDatagram {
    std::string bytes;
    std::string address; // sender, dotted IPv4
    unsigned short port = 0;
    bool truncated = false; // the datagram was longer than the receive limit; bytes holds the start
};

// Parses a dotted IPv4 address ("a.b.c.d", each part 0 ... 255, nothing else). The result is in
// host byte order. False for anything else, host names included.
bool parseIPv4(std::string_view text, std::uint32_t& hostOrder);
// The dotted form of a host-order address.
std::string formatIPv4(std::uint32_t hostOrder);

// Datagrams read by one call of UdpSocket::tryReceiveBatch, in buffers kept from call to call.
class UdpBatch {
public:
    // Room for `slots` datagrams of at most `maxBytes` each.
    explicit UdpBatch(std::size_t slots = 32, std::size_t maxBytes = 65536);
    ~UdpBatch();
    UdpBatch(const UdpBatch&) = delete;
    UdpBatch& operator=(const UdpBatch&) = delete;

    std::size_t capacity() const { return slots_.size(); }
    // Datagrams read by the last call, in the order they came.
    std::size_t size() const { return count_; }
    std::string_view bytes(std::size_t i) const { return {slots_[i].buffer.data(), slots_[i].length}; }
    const std::string& address(std::size_t i) const { return slots_[i].address; }
    unsigned short port(std::size_t i) const { return slots_[i].port; }
    // Longer than maxBytes; bytes() holds the start.
    bool truncated(std::size_t i) const { return slots_[i].truncated; }

private:
    friend class UdpSocket;
    struct Slot {
        std::string buffer;
        std::size_t length = 0;
        std::uint32_t rawAddress = 0; // network order, as received; address is its dotted form
        std::string address;
        unsigned short port = 0;
        bool truncated = false;
    };
    struct Native; // the system call's headers, made once
    std::vector<Slot> slots_;
    std::unique_ptr<Native> native_;
    std::size_t count_ = 0;
};

class UdpSocket {
public:
    enum class Receive { Datagram, TimedOut, Error };

    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    UdpSocket(UdpSocket&& other) noexcept;
    UdpSocket& operator=(UdpSocket&& other) noexcept;

    // Creates the socket, non-blocking and close-on-exec, and binds it to address:port
    // (port 0 = a free port chosen by the system; localPort() reads it back). `broadcast`
    // also allows sending to broadcast addresses. On failure the socket stays closed and
    // lastError() holds errno. An open socket is closed first.
    bool open(const std::string& address, unsigned short port, bool broadcast = false);
    void close();
    bool isOpen() const { return handle_ != InvalidSocket; }
    // The system's handle, for callers that wait on several sockets at once (Poller);
    // InvalidSocket when closed.
    SocketHandle handle() const { return handle_; }
    unsigned short localPort() const { return localPort_; }
    std::string localAddress() const { return formatIPv4(localAddress_); }

    // Sends the bytes as one datagram. False when the socket is closed, the address is not
    // dotted IPv4, or the send failed (lastError() then holds errno).
    bool sendTo(const std::string& address, unsigned short port, std::string_view bytes);

    // Waits up to timeoutMs (0: do not wait, negative: without limit) for a datagram and reads
    // one of at most maxBytes. Error covers a closed socket and failed calls (lastError()).
    Receive receive(UdpDatagram& out, int timeoutMs, std::size_t maxBytes = 65536);
    // Reads one waiting datagram without waiting; false when none is waiting or on error.
    bool tryReceive(UdpDatagram& out, std::size_t maxBytes = 65536);
    // Reads as many waiting datagrams as the batch holds, in one system call where the system
    // has one for it, without waiting; the number read (0 when none is waiting or on error).
    std::size_t tryReceiveBatch(UdpBatch& batch);

    // errno of the last failed call on this socket (0 when none failed); Winsock errors are
    // reported as their errno counterparts.
    int lastError() const { return lastError_.load(std::memory_order_relaxed); }

private:
    // The system calls, one source per system (UdpSocket_posix.cpp, UdpSocket_win.cpp). Those
    // that can fail give 0 or the errno value of the failure.
    static constexpr int NothingWaiting = -1; // a read found no datagram
    // A socket bound to host:port (host order): sets handle_, localPort_ and localAddress_.
    int openHandle(std::uint32_t host, unsigned short port, bool broadcast);
    static void closeHandle(SocketHandle handle);
    int sendDatagram(std::uint32_t host, unsigned short port, std::string_view bytes, std::size_t& sent);
    // Reads one waiting datagram into buffer (room for maxBytes); `length` is what the buffer
    // holds. NothingWaiting when none waits; the outputs are set only when one was read.
    int receiveDatagram(char* buffer, std::size_t maxBytes, std::size_t& length, bool& truncated,
                        std::uint32_t& fromHost, unsigned short& fromPort);
    int waitReadable(int timeoutMs, bool& readable);

    // tryReceive's read: 0, NothingWaiting or the errno value (kept in lastError_).
    int receiveOne(UdpDatagram& out, std::size_t maxBytes);

    SocketHandle handle_ = InvalidSocket;
    unsigned short localPort_ = 0;
    std::uint32_t localAddress_ = 0;
    std::atomic<int> lastError_{0};
};

} // namespace scope
