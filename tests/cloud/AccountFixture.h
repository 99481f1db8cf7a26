#pragma once

// Account client tests: simulated account servers on loopback (ports chosen by the system) and a
// client whose results are awaited through its Notify callback.

#include "cloud/AccountClient.h"
#include "sim/AccountServer.h"
#include "support/Notify.h"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace scope::test {

inline constexpr const char* AccountToken = "00112233445566778899aabbccddeeff";

// Counts the announcements of a client (message 7, wParam 0).
class Announcements {
public:
    Notify notify() {
        return [this](int message, long long wParam) {
            std::lock_guard lock(mutex_);
            messages_.push_back(message);
            wParams_.push_back(wParam);
            cv_.notify_all();
        };
    }
    // Waits until `count` announcements have arrived.
    bool waitFor(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return messages_.size() >= count; });
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return messages_.size();
    }
    bool allAccountMessages() {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < messages_.size(); ++i)
            if (messages_[i] != WorkerMessage::Account || wParams_[i] != 0)
                return false;
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<int> messages_;
    std::vector<long long> wParams_;
};

inline std::unique_ptr<sim::AccountServer> startServer(sim::AccountServer::Options options = {}) {
    if (options.token.empty())
        options.token = AccountToken;
    auto server = std::make_unique<sim::AccountServer>(options);
    EXPECT_TRUE(server->start());
    server->addAccount({"13800000000", 123456, {7, 0, 12}, 5000});
    return server;
}

inline DeploymentSettings::Account accountSettings(std::vector<std::string> endpoints) {
    DeploymentSettings::Account a;
    a.endpoints = std::move(endpoints);
    a.token = AccountToken;
    return a;
}

// The client's waits shortened for its behaviour tests, in the same proportions as the real
// ones (a login: 3 s per endpoint within 8 s). One test runs on the real timings end to end.
inline AccountClient::Timing fastAccountTiming() {
    AccountClient::Timing t;
    t.spacing = std::chrono::milliseconds(220);
    t.loginDeadline = std::chrono::milliseconds(800);
    t.loginWaitPerEndpoint = std::chrono::milliseconds(300);
    t.replyWait = std::chrono::milliseconds(500);
    return t;
}

// Waits for the next announcement and takes its result.
inline AccountResult nextResult(AccountClient& client, Announcements& seen, std::size_t number,
                                std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    AccountResult result;
    EXPECT_TRUE(seen.waitFor(number, limit)) << "no result " << number;
    EXPECT_TRUE(client.takeResult(result));
    return result;
}

} // namespace scope::test
