#pragma once

#include "firmware/FirmwareTypes.h"
#include "support/BackgroundWorker.h"
#include "support/Notify.h"

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace scope {

class UdpSocket;

// Where the per-user endpoint override file lives: $XDG_CONFIG_HOME/Scope/fwserver.txt, else
// ~/.config/Scope/fwserver.txt; empty when neither variable gives an absolute folder.
std::string defaultFirmwareOverridePath();

// Fetches the firmware list of one board type and downloads checked images from the firmware
// server, one command at a time on its own worker (see BackgroundWorker for the pending-command
// rules). Results are announced with the list / download message (wParam 0) and taken with
// takeListResult / takeDownloadResult on the receiving thread.
//
// The endpoints tried for every command: the lines of the override file, then the default
// endpoints, with the endpoint that answered last moved to the front. A reply is taken only from
// the endpoint the request went to.
class FirmwareServerClient {
public:
    struct Settings {
        std::vector<std::string> defaultEndpoints; // "host:port", from the deployment settings
        std::string accessKey;                     // member "K" of every request
        std::string overrideFile;                  // path of fwserver.txt; empty: none
        std::chrono::milliseconds replyTimeout{1000};
        std::chrono::milliseconds resolveLimit{5000};
    };

    explicit FirmwareServerClient(Settings settings);
    ~FirmwareServerClient();
    FirmwareServerClient(const FirmwareServerClient&) = delete;
    FirmwareServerClient& operator=(const FirmwareServerClient&) = delete;

    void start(Notify notify, int listMessage = WorkerMessage::FirmwareList,
               int downloadMessage = WorkerMessage::FirmwareDownload);
    void requestList(int board);
    void requestDownload(const FirmwareEntry& entry);
    void cancelDownload();
    bool takeListResult(FirmwareListResult& out);
    bool takeDownloadResult(FirmwareDownloadResult& out);
    void stop();

    // The candidates a command made now would try, in order.
    std::vector<std::string> endpointCandidates() const;

private:
    struct Command {
        enum class Kind { List, Download } kind = Kind::List;
        int board = 0;
        FirmwareEntry entry;
    };
    class Connection;

    void run(Command& command);
    FirmwareListResult runList(int board);
    FirmwareDownloadResult runDownload(const FirmwareEntry& entry);
    std::vector<std::string> candidates(const std::string& lastGood) const;

    const Settings settings_;
    int listMessage_ = WorkerMessage::FirmwareList;
    int downloadMessage_ = WorkerMessage::FirmwareDownload;
    std::atomic<bool> cancel_{false};
    std::string lastGood_; // worker only
    BackgroundWorker<Command, FirmwareListResult, FirmwareDownloadResult> worker_;
};

} // namespace scope
