#pragma once

// A simulated firmware server on UDP (loopback in tests): a catalogue per board type served in
// pages by "O"/"T", image blocks with "O", "S", "MD5", "D", "E" 2 for a board without firmware,
// and the access key "K" checked on every request. Faults on request: silence, "E" codes, late
// replies echoing an earlier offset, blocks that do not match the list.

#include "platform/Poller.h"
#include "platform/UdpSocket.h"
#include "protocol/MessageCodec.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace scope::sim {

class FirmwareServerSim {
public:
    struct Entry {
        std::string name;
        int version = 0;
        std::vector<std::uint8_t> image;
        // How the entry is listed: by default its real size and MD5.
        std::optional<long long> listedSize;
        std::optional<std::string> listedMd5;
        bool omitSize = false;
        bool omitMd5 = false;
    };

    // What to do to replies; counters count down as faults are served.
    struct Faults {
        int ignoreRequests = 0;        // the next N requests get no reply
        bool ignoreAll = false;        // no request gets a reply
        int ignoreBlocksFrom = -1;     // block requests at this offset or beyond get no reply
        int ignoreListFrom = -1;       // list requests at this offset or beyond get no reply
        std::optional<int> listError;  // list requests get {"E":code}
        std::optional<int> blockError; // block requests get {"E":code}
        int staleBlocks = 0;           // the next N block requests past offset 0 get the reply to offset 0
        int wrongSizeBlocks = 0;       // the next N blocks carry a size that differs from the list
        int corruptBlocks = 0;   // the next N blocks past offset 0 carry altered bytes (valid otherwise)
        int oversizedBlocks = 0; // the next N blocks carry more bytes than remain
        bool omitTotal = false;  // list pages without "T"
        std::optional<int> totalOverride;
        int emptyPageAt = -1; // the page at this offset comes back empty
        int replyDelayMs = 0; // every reply is sent this much later (a slow server)
    };

    // One received request, for tests to inspect.
    struct Request {
        int m = -1;
        int board = -1;
        long long offset = -1;
        std::string name;
        std::string key;
    };

    explicit FirmwareServerSim(std::string accessKey);
    ~FirmwareServerSim();
    FirmwareServerSim(const FirmwareServerSim&) = delete;
    FirmwareServerSim& operator=(const FirmwareServerSim&) = delete;

    // Binds address:port (port 0: a free port) and starts answering. False when it cannot bind.
    bool start(const std::string& address = "127.0.0.1", unsigned short port = 0);
    void stop();
    unsigned short port() const { return port_; }
    std::string endpoint() const;

    void setCatalogue(int board, std::vector<Entry> entries);
    void setPageSize(int entriesPerPage);
    void setFaults(const Faults& faults);
    std::vector<Request> requests() const;
    void clearRequests();
    // Waits until at least `count` requests have arrived; false after `timeoutMs`.
    bool waitForRequests(std::size_t count, int timeoutMs) const;

    // The reply to one request, or nullopt for none (also used by the fuzz target and tests).
    std::optional<std::string> answer(std::string_view request);

private:
    Json listPage(int board, long long offset);
    Json block(const Entry& entry, long long offset, long long length);
    std::string md5Of(const Entry& entry) const;
    void loop();

    const std::string accessKey_;
    mutable std::mutex mutex_;
    mutable std::condition_variable requestsCv_;
    std::map<int, std::vector<Entry>> catalogue_;
    std::map<std::string, std::string> md5_; // by image name: hashing 1 MiB per block would dominate
    int pageSize_ = 8;
    Faults faults_;
    std::vector<Request> requests_;

    UdpSocket socket_;
    std::unique_ptr<Poller> wake_; // raised to end the receive loop
    unsigned short port_ = 0;
    std::thread thread_;
};

} // namespace scope::sim
