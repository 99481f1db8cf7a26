#pragma once

// Finds a path to a cloud device through the rendezvous server (UDP, JSON messages in name
// order):
//   client → server  ConnectRequest {"I":id,"LNETADDR":local,"LNETPORT":port,"M":10,
//                                    "PASSWD":n,"S":1|0,"TK":md5hex(prefix + id)}
//   server → client  AddressReply   {"M":8,"NETADDR":…,"NETPORT":…[,"LNETADDR":…,"LNETPORT":…]}
//   server → client  RelayAck       {"M":248,"SA":public address}
//   client → device  Probe {"M":251};  device → client  Announce {"I":id,"M":252}
// One attempt: ask the servers for the device's address (11 tries), then probe its public and
// LAN endpoints once a round for 45 rounds. After `directSeconds` rounds without an answer the
// server that answered is asked to relay (11 tries) while the probing goes on; the attempt
// opens on whichever path answers first. When that was the relay, the probing continues
// silently until its 45 rounds are over, and a direct answer then is reported as a
// DirectPathFound, for the window to move the session. With directSeconds 45 the relay is asked
// only after the last round, as the device and server were first built for.
// Progress and the results reach the window through Notify (CloudProgress, CloudResult); the
// window reads them with takeResult.

#include "platform/NetworkAdapters.h"
#include "support/BackgroundWorker.h"
#include "support/Deployment.h"
#include "support/Notify.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace scope {

struct RendezvousResult {
    enum Mode : int { Direct = 0, Relay = 1, Failed = 2 };
    int mode = Failed;
    int deviceId = 0;
    std::string address;
    unsigned short port = 0;
    std::string server;
    unsigned short serverPort = 0; // the answering server's port (the relay's address)
    std::string message;
    bool relayUnanswered = false; // failed because the relay never answered (the device is offline)
};

// The direct path confirmed after the attempt had opened on the relay.
struct DirectPathFound {
    int deviceId = 0;
    std::string address;
    unsigned short port = 0;
};

class RendezvousClient {
public:
    using SendFunction =
        std::function<bool(const std::string& address, unsigned short port, std::string_view message)>;
    using AdapterSource = std::function<std::vector<NetworkAdapter>()>;

    // How long each step waits. The counts (11 server tries, 45 probe rounds, 11 relay tries)
    // are fixed; the defaults are the durations the device and server are built for.
    struct Timing {
        std::chrono::milliseconds addressWait{5000};
        std::chrono::milliseconds probeWait{1000};
        std::chrono::milliseconds relayWait{5000};
        std::chrono::milliseconds resolveLimit{5000};
    };

    struct Config {
        std::vector<std::string> endpoints; // "host:port", tried in order
        std::string passwd;                 // decimal digits, sent as a JSON integer
        std::string tokenPrefix;
        unsigned short localPort = 1258; // "LNETPORT": the port our requests leave from
        Timing timing;
        AdapterSource adapters; // empty: this machine's adapters
        // Probe rounds before the relay is asked for too ([Rendezvous] DirectSeconds), 1 ... 45.
        int directSeconds = 3;
    };

    static constexpr int AddressTries = 11;
    static constexpr int ProbeRounds = 45;
    static constexpr int RelayTries = 11;

    explicit RendezvousClient(Config config);
    ~RendezvousClient();
    RendezvousClient(const RendezvousClient&) = delete;
    RendezvousClient& operator=(const RendezvousClient&) = delete;

    // Starts the worker unless it runs. Progress posts (CloudProgress, code): −k while asking
    // the server (k = try 1 … 11), n = 45 … 1 for each probe round, 0 when the relay is asked
    // for (probe rounds may follow it). Nothing is posted after the result.
    void start(Notify notify);
    // Starts an attempt for the device; a running one ends at its next check (its result is
    // dropped). Ignored when the worker does not run.
    void connect(int deviceId, SendFunction send);
    // Ends the running attempt with "已取消".
    void cancel();
    void stop();
    bool takeResult(RendezvousResult& out);
    bool takeResult(DirectPathFound& out);

    // Called by the datagram router for every datagram; true when it answered the running
    // attempt.
    bool inspectDatagram(const std::string& address, std::string_view bytes);

private:
    struct Server {
        std::string address;
        unsigned short port = 0;
    };
    struct Command {
        int deviceId = 0;
        SendFunction send;
    };

    void runCommand(Command& command);
    // Publishes the result itself (and, after a relay result, perhaps a DirectPathFound).
    void runAttempt(int deviceId, const SendFunction& send);
    // Stop, cancel or a newer request: the running attempt ends with "已取消".
    bool interrupted();
    // Waits until `flag` is set, the time passes or the attempt is interrupted; returns the flag.
    bool waitFor(const bool& flag, std::chrono::milliseconds limit);
    std::vector<NetworkAdapter> adapters() const;
    const Server* serverAtLocked(const std::string& address) const;

    const Config config_;
    // The fields below are shared with the listener thread (inspectDatagram) and guarded by
    // the worker's mutex (worker_.withLock).
    bool active_ = false;
    bool cancelled_ = false;
    bool directConfirmed_ = false;
    bool addressReceived_ = false;
    bool relayAcknowledged_ = false;
    int expectedId_ = 0;
    std::vector<Server> servers_;
    std::string answeringServer_;
    unsigned short answeringPort_ = 0;
    std::string publicAddress_;
    unsigned short publicPort_ = 0;
    std::string lanAddress_;
    unsigned short lanPort_ = 0;
    bool viaLan_ = false;
    BackgroundWorker<Command, RendezvousResult, DirectPathFound>
        worker_; // last: stopped before the fields go
};

// The ConnectRequest for a device: "S" 1 asks for its address, 0 for the relay.
std::string makeConnectRequest(int deviceId, const std::string& localAddress, unsigned short localPort,
                               const std::string& passwd, const std::string& tokenPrefix, int service);
// 32 lowercase hex characters: MD5 of the prefix followed by the device id in decimal.
std::string rendezvousToken(const std::string& tokenPrefix, int deviceId);

} // namespace scope
