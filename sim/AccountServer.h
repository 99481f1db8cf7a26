#pragma once

// A simulated account server on UDP (loopback in tests and the demo). It keeps accounts with
// passwords, cloud device ids, balances and recharge requests, and answers the four account
// requests the way the client expects. Tests can make it throttle, stay silent, send a reply for
// another request first, or answer from another address.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace scope::sim {

struct SimAccount {
    std::string tel;
    int password = 0; // the number the client sends as "PASSWD"
    std::vector<int> devices;
    int balance = 0; // fen
};

struct SimRecharge {
    int amount = 0;
    int channel = 0;
    std::string transactionNumber;
    std::string paidAt;    // "PT" of the request
    int state = 0;         // 0 waiting, 1 credited, 2 refused, 3 expired
    std::string checkedAt; // "CT", set when staff checked it
};

class AccountServer {
public:
    struct Options {
        std::string bindAddress = "127.0.0.1";
        unsigned short port = 0; // 0: any free port (read it back with port())
        std::string token;       // the "TK" every request must carry
        // Requests from one address closer than this are answered "R":"PT"; 0 never throttles.
        int throttleIntervalMs = 0;
        int throttleRetrySeconds = 5; // "RT" of that answer; below 0: the member is left out
        // Address of the second socket used for answers that come "from elsewhere".
        std::string spoofAddress = "127.0.0.2";
    };

    // The plan prices in fen, by plan code 1 ... 3.
    static int planPrice(int plan);

    // What to do with one coming request, instead of the usual: send the `before` datagrams
    // first (from the spoof socket's other address when `spoof`), then the usual answer when
    // `answer` is set.
    struct Script {
        std::vector<std::string> before;
        bool answer = true;
        bool spoof = false;
    };

    struct Received {
        std::string bytes; // the datagram as it came
        nlohmann::json request;
        std::string fromAddress;
        unsigned short fromPort = 0;
        std::chrono::steady_clock::time_point at;
    };

    explicit AccountServer(Options options);
    ~AccountServer();
    AccountServer(const AccountServer&) = delete;
    AccountServer& operator=(const AccountServer&) = delete;

    // Binds and starts answering; false when the socket cannot be set up.
    bool start();
    void stop();
    unsigned short port() const { return port_; }
    // "address:port" of the server, as a client endpoint text.
    std::string endpoint() const;

    void addAccount(SimAccount account);
    std::optional<SimAccount> account(const std::string& tel) const;
    std::vector<SimRecharge> recharges(const std::string& tel) const;
    // Staff checked a recharge request (index in order of arrival): state and check time.
    bool markRecharge(const std::string& tel, std::size_t index, int state, const std::string& checkedAt);

    // Receive and record but never answer.
    void setSilent(bool silent);
    // Precede every answer by a reply with the "P" of another request kind.
    void setWrongReplyFirst(bool on);
    // Scripts are used one per request, in order, before the usual behaviour resumes.
    void queueScript(Script script);

    // Every request datagram that parsed as a JSON object, in order of arrival.
    std::vector<Received> received() const;
    // Waits until at least `count` requests arrived; false after `timeoutMs`.
    bool waitForRequests(std::size_t count, int timeoutMs) const;

private:
    void run();
    // The answer to one request (empty: no answer), under the mutex.
    std::string answerLocked(const nlohmann::json& request, const std::string& from);
    void sendFrom(int socket, const std::string& datagram, const void* to, unsigned toLength);

    Options options_;
    int socket_ = -1;
    int spoofSocket_ = -1;
    int wake_ = -1; // eventfd that ends the receive loop
    unsigned short port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable receivedCv_;
    std::map<std::string, SimAccount> accounts_;
    std::map<std::string, std::vector<SimRecharge>> recharges_;
    std::map<std::string, std::chrono::steady_clock::time_point> lastAccepted_;
    std::vector<Received> received_;
    std::deque<Script> scripts_;
    bool silent_ = false;
    bool wrongFirst_ = false;
};

} // namespace scope::sim
