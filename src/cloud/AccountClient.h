#pragma once

// The account server client: one worker thread for the window's life that sends one request at
// a time (a UDP datagram, AccountProtocol.h) and waits for its reply. Requests start at least
// 2.2 s apart; a request that waits for its turn is replaced by a newer one. The result is
// announced through Notify (WorkerMessage::Account, wParam 0) and taken with takeResult().
//
// Endpoints and the token come from the deployment settings. A login tries every endpoint in
// order within 8 s (3 s each); the other requests go to the endpoint that answered last, or to
// all of them in order while none has. The password is kept in memory only and wiped with the
// command that carried it.

#include "cloud/AccountProtocol.h"
#include "platform/Poller.h"
#include "support/BackgroundWorker.h"
#include "support/Deployment.h"
#include "support/Notify.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace scope {

class UdpSocket;

class AccountClient : public AccountRequester {
public:
    static constexpr auto Spacing = std::chrono::milliseconds(2200);
    static constexpr auto LoginDeadline = std::chrono::seconds(8);
    static constexpr auto LoginWaitPerEndpoint = std::chrono::seconds(3);
    static constexpr auto ReplyWait = std::chrono::seconds(5);
    static constexpr auto ResolveLimit = std::chrono::milliseconds(5000);

    // The client's waits; tests shorten them.
    struct Timing {
        std::chrono::milliseconds spacing = Spacing;
        std::chrono::milliseconds loginDeadline = LoginDeadline;
        std::chrono::milliseconds loginWaitPerEndpoint = LoginWaitPerEndpoint;
        std::chrono::milliseconds replyWait = ReplyWait;
        std::chrono::milliseconds resolveLimit = ResolveLimit;
    };

    explicit AccountClient(DeploymentSettings::Account settings);
    AccountClient(DeploymentSettings::Account settings, Timing timing);
    ~AccountClient() override;
    AccountClient(const AccountClient&) = delete;
    AccountClient& operator=(const AccountClient&) = delete;

    // Starts the worker unless it runs; results are announced through `notify`.
    void start(Notify notify);
    // Sets the quit flag, drops a pending command, cuts a running wait short and joins.
    void stop();

    // Each replaces a command that has not started yet; ignored while the worker does not run.
    void requestLogin(std::string_view account, const SecretText& password) override;
    void requestRecharge(std::string_view account, const SecretText& password, int amount, int channel,
                         std::string_view transactionNumber) override;
    void requestRechargeStatus(std::string_view account, const SecretText& password) override;
    void requestPurchase(std::string_view account, const SecretText& password, int deviceId,
                         int plan) override;

    // Moves a ready result out; false when none is ready.
    bool takeResult(AccountResult& out);

private:
    using Clock = std::chrono::steady_clock;

    void submit(AccountCommand command);
    void run(AccountCommand& command);
    AccountResult runLogin(const AccountCommand& command, Clock::time_point start);
    AccountResult runOther(const AccountCommand& command);
    // Receives until `until`, skipping datagrams that are not the reply; true with `out` filled.
    bool awaitReply(UdpSocket& socket, const std::string& address, unsigned short port, AccountRequest kind,
                    Clock::time_point until, AccountResult& out);

    const std::vector<std::string> endpoints_;
    const Timing timing_;
    const std::string token_;
    Poller wake_;
    // Worker thread only: spacing and the endpoint that answered last (kept for the client's life).
    Clock::time_point lastStart_{};
    bool anyRequest_ = false;
    std::string lastGood_;
    BackgroundWorker<AccountCommand, AccountResult> worker_; // last: stopped before the rest goes
};

} // namespace scope
