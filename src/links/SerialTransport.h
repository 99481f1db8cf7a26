#pragma once

#include "protocol/DeviceKey.h"
#include "protocol/TransportLink.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace scope {

// The USB virtual COM port of an instrument (or any tty: a pseudo-terminal, an adapter) as a
// TransportLink. Raw 115200 8N1, opened exclusively; a reader thread waits with poll() for up to
// the read time-out and hands every chunk to on-data. A failed read or a hang-up (the device was
// unplugged) closes the port and reports on-state(false) once.
class SerialTransport : public TransportLink {
public:
    // Why the last open failed.
    enum class OpenFailure { None, NoPortName, NotFound, Busy, NoPermission, NotATerminal, Other };

    static constexpr int DefaultReadTimeoutMs = 150;
    static constexpr int WriteTimeoutMs = 1000;
    static constexpr std::size_t ReadChunk = 4096;

    // portName: the fallback device path, used when the key's id does not resolve.
    explicit SerialTransport(std::string portName);
    ~SerialTransport() override;
    SerialTransport(const SerialTransport&) = delete;
    SerialTransport& operator=(const SerialTransport&) = delete;

    // Resolves the port again through portNameFor(key.id) at every open, so a device that came
    // back under another node is found by its instance id.
    bool open(const DeviceKey& key);
    // Closes the port and ends the reader. May be called from the link's own callbacks (the
    // reader thread); it then does not wait for that thread.
    void close();
    // 0 is ignored; otherwise the reader's wait from its next poll on.
    void setReadTimeout(unsigned long ms);
    int readTimeoutMs() const;

    bool write(std::string_view bytes) override;
    bool isOpen() const override;

    void setOnData(DataCallback cb);
    void setOnState(StateCallback cb);

    OpenFailure lastOpenFailure() const;
    // The device path used by the last successful or attempted open.
    std::string lastPortPath() const;

private:
    struct Port;
    struct Shared;
    static void readerMain(std::shared_ptr<Shared> shared, std::shared_ptr<Port> port);
    static void failPort(Shared& shared, const std::shared_ptr<Port>& port);

    const std::string portName_;
    // Everything the reader thread touches lives here and is co-owned by the reader, so the link
    // may be destroyed from inside its own callbacks.
    std::shared_ptr<Shared> shared_;
};

std::string describeOpenFailure(SerialTransport::OpenFailure failure);

} // namespace scope
