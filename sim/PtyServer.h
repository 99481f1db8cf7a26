#pragma once

// Serves an Instrument over a pseudo-terminal, as a USB virtual COM port would: the client
// opens the slave path (or a stable symlink to it) like any serial device. One thread reads
// what the client writes, feeds the instrument and sends its frames on time.
//
// "Unplugging" closes the master (and the slave the server holds), so the client's port fails
// the way a pulled USB cable makes it fail; plugging in again creates a fresh pseudo-terminal
// and re-points the symlink.

#include "sim/Instrument.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace scope::sim {

struct PtyOptions {
    std::string linkPath; // optional stable path: a symlink to the current slave
};

class PtyServer {
public:
    explicit PtyServer(std::shared_ptr<Instrument> instrument, PtyOptions options = {});
    ~PtyServer();
    PtyServer(const PtyServer&) = delete;
    PtyServer& operator=(const PtyServer&) = delete;

    // Creates the pseudo-terminal and starts serving; false with a reason when it cannot.
    bool start(std::string* error = nullptr);
    // Stops serving, closes the pseudo-terminal and removes the symlink. Safe from any thread,
    // idempotent.
    void stop();
    // Closes the master and removes the link: the client sees its port vanish.
    void unplug();
    // A new pseudo-terminal (new slave path) behind the same symlink; the instrument powers up.
    bool replug(std::string* error = nullptr);

    bool isPlugged() const;
    std::string slavePath() const;
    // The link path when one was given, else the slave path.
    std::string portPath() const;
    std::shared_ptr<Instrument> instrument() const { return instrument_; }
    // Bytes written to the client, garbage included.
    long long bytesWritten() const;

private:
    struct Wire;

    bool openPtyLocked(std::string* error);
    void serve(int master, int wakeFd);
    void stopThread();
    void closeDescriptors();

    const std::shared_ptr<Instrument> instrument_;
    const PtyOptions options_;
    const std::shared_ptr<Wire> wire_; // shared with the instrument's callbacks

    mutable std::mutex mutex_; // guards the descriptors, the path and the thread handle
    int master_ = -1;
    int slave_ = -1;
    int wakeFd_ = -1;
    std::string slavePath_;
    std::thread thread_;
    std::atomic<bool> running_{false};
};

} // namespace scope::sim
