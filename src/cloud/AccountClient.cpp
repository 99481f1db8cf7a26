/*
 * Carries out account requests on the worker thread. Each request method fills an AccountCommand
 * and hands it to the background worker. run() keeps request starts apart, lets a newer pending
 * command replace the waiting one, then picks runLogin or runOther and publishes the result. Both
 * send one UDP datagram per try and wait in awaitReply, whose poll on wake_ stop() can cut short.
 * lastStart_, anyRequest_ and lastGood_ are touched only from the worker thread, so they need no
 * lock.
 */
#include "cloud/AccountClient.h"

#include "platform/ResolveSlot.h"
#include "platform/UdpSocket.h"

#include <algorithm>

namespace scope {

namespace {

using std::chrono::milliseconds;

// Rounds up, so 0.4 ms left gives a 1 ms wait instead of 0, which callers would treat as expired;
// a time already past clamps to 0.
int msUntil(std::chrono::steady_clock::time_point until) {
    const auto left = std::chrono::ceil<milliseconds>(until - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<milliseconds::rep>(0, left.count()));
}

} // namespace

AccountClient::AccountClient(DeploymentSettings::Account settings)
    : AccountClient(std::move(settings), Timing{}) {}

AccountClient::AccountClient(DeploymentSettings::Account settings, Timing timing)
    : endpoints_(std::move(settings.endpoints)), timing_(timing), token_(std::move(settings.token)) {}

AccountClient::~AccountClient() {
    stop();
}

void AccountClient::start(Notify notify) {
    if (worker_.isRunning())
        return;
    // Without the reset, every wait of the restarted worker would end at once as Raised.
    wake_.reset(); // raised by an earlier stop()
    worker_.start(std::move(notify), [this](AccountCommand& command) { run(command); });
}

void AccountClient::stop() {
    // Raised only once the quit flag is set: a runner cut short before it would send the request
    // again or announce a result.
    worker_.stop([this] { wake_.raise(); });
}

void AccountClient::submit(AccountCommand command) {
    worker_.submit(std::move(command));
}

void AccountClient::requestLogin(std::string_view account, const SecretText& password) {
    AccountCommand c;
    c.kind = AccountRequest::Login;
    c.account = std::string(account);
    c.password = password;
    submit(std::move(c));
}

void AccountClient::requestRecharge(std::string_view account, const SecretText& password, int amount,
                                    int channel, std::string_view transactionNumber) {
    AccountCommand c;
    c.kind = AccountRequest::Recharge;
    c.account = std::string(account);
    c.password = password;
    c.amount = amount;
    c.channel = channel;
    c.transactionNumber = std::string(transactionNumber);
    submit(std::move(c));
}

void AccountClient::requestRechargeStatus(std::string_view account, const SecretText& password) {
    AccountCommand c;
    c.kind = AccountRequest::RechargeStatus;
    c.account = std::string(account);
    c.password = password;
    submit(std::move(c));
}

void AccountClient::requestPurchase(std::string_view account, const SecretText& password, int deviceId,
                                    int plan) {
    AccountCommand c;
    c.kind = AccountRequest::Purchase;
    c.account = std::string(account);
    c.password = password;
    c.deviceId = deviceId;
    c.plan = plan;
    submit(std::move(c));
}

bool AccountClient::takeResult(AccountResult& out) {
    return worker_.take(out);
}

// The first request of the client's life runs at once; later ones wait for spacing after the last
// start. For example, with the last start at t=0 and a command arriving at t=1 s, it is sent at
// t=2.2 s unless a newer command replaced it meanwhile.
void AccountClient::run(AccountCommand& command) {
    if (anyRequest_) {
        // Keep 2.2 s between request starts; a newer command that arrives meanwhile takes the
        // place of this one, which is dropped unsent.
        const auto due = lastStart_ + timing_.spacing;
        while (Clock::now() < due) {
            // The predicate never holds, so this only sleeps until due or until the worker is
            // woken, such as by stop.
            worker_.waitUntil(due, [] { return false; });
            if (worker_.quitting())
                return;
            worker_.takePending(command);
        }
        // Catches a command that arrived just as the wait ran out, so the newest one is the one
        // sent.
        worker_.takePending(command);
    }
    // Set before the request runs, so spacing counts from starts, not from replies.
    lastStart_ = Clock::now();
    anyRequest_ = true;
    AccountResult result =
        command.kind == AccountRequest::Login ? runLogin(command, lastStart_) : runOther(command);
    // Dropped here when stopped or when a newer command is already waiting.
    worker_.publish(std::move(result), WorkerMessage::Account);
}

// One deadline covers the whole login. With 8 s and 3 s per endpoint, the first endpoint may wait
// until about t=3, the second until t=6, and a third only until t=8.
AccountResult AccountClient::runLogin(const AccountCommand& command, Clock::time_point start) {
    AccountResult result;
    result.kind = AccountRequest::Login;
    std::string request = buildAccountRequest(command, token_, {});
    const auto deadline = start + timing_.loginDeadline;
    const auto quitting = [this] { return worker_.quitting(); };

    for (const auto& endpoint : endpoints_) {
        if (Clock::now() >= deadline || quitting())
            break;
        std::string host;
        unsigned short port = 0;
        if (!splitEndpoint(endpoint, host, port))
            continue;
        // duration_cast truncates, so a remainder under 1 ms would hand the resolver a zero limit;
        // the loop stops instead.
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left < milliseconds(1))
            break;
        const std::string address =
            resolveIPv4(host, std::min<milliseconds>(left, timing_.resolveLimit), quitting);
        if (address.empty())
            continue;
        UdpSocket socket;
        if (!socket.open("0.0.0.0", 0) || !socket.sendTo(address, port, request))
            continue;
        const auto until = std::min(Clock::now() + timing_.loginWaitPerEndpoint, deadline);
        if (awaitReply(socket, address, port, AccountRequest::Login, until, result)) {
            // Later non-login requests go only to this endpoint.
            lastGood_ = endpoint;
            break;
        }
    }
    // The request carries the password, so it is cleared before the string is freed.
    wipeString(request);
    return result;
}

AccountResult AccountClient::runOther(const AccountCommand& command) {
    AccountResult result;
    result.kind = command.kind;
    std::string request = buildAccountRequest(command, token_, localMinuteText());
    // While no endpoint has answered, every one is tried in order.
    const std::vector<std::string> targets = lastGood_.empty() ? endpoints_ : std::vector{lastGood_};
    // A purchase is never repeated: a lost reply must not buy twice.
    const int sends = command.kind == AccountRequest::Purchase ? 1 : 2;
    const auto quitting = [this] { return worker_.quitting(); };

    bool answered = false;
    for (const auto& endpoint : targets) {
        if (answered || quitting())
            break;
        std::string host;
        unsigned short port = 0;
        if (!splitEndpoint(endpoint, host, port))
            continue;
        const std::string address = resolveIPv4(host, timing_.resolveLimit, quitting);
        if (address.empty())
            continue;
        UdpSocket socket;
        if (!socket.open("0.0.0.0", 0))
            continue;
        // Each endpoint gets up to `sends` tries of replyWait each. With two endpoints and no
        // replies, a recharge can take about 4 × 5 s. A failed send moves on to the next endpoint.
        for (int i = 0; i < sends && !quitting(); ++i) {
            if (!socket.sendTo(address, port, request))
                break;
            if (awaitReply(socket, address, port, command.kind, Clock::now() + timing_.replyWait, result)) {
                lastGood_ = endpoint;
                answered = true;
                break;
            }
        }
    }
    // Set only when no endpoint gave a readable reply; otherwise awaitReply has filled the result.
    if (!answered)
        result.unreached = true;
    wipeString(request);
    return result;
}

bool AccountClient::awaitReply(UdpSocket& socket, const std::string& address, unsigned short port,
                               AccountRequest kind, Clock::time_point until, AccountResult& out) {
    UdpDatagram datagram;
    while (true) {
        const int left = msUntil(until);
        if (left <= 0)
            return false;
        // Raised comes from stop() through wake_ and ends the wait at once, as does a poll error.
        switch (wake_.waitReadable(socket.handle(), left)) {
        case Poller::Ready::Readable:
            break;
        case Poller::Ready::TimedOut:
            continue; // re-checks the time left
        case Poller::Ready::Raised:
        case Poller::Ready::Error:
            return false;
        }
        // The socket is not connected, so the sender is checked here: only the endpoint the
        // request went to may answer it. Other datagrams are skipped and the wait goes on.
        while (socket.tryReceive(datagram, MaxAccountReply)) {
            if (datagram.truncated || datagram.address != address || datagram.port != port)
                continue;
            // A datagram from the right sender that is not a reply of this kind is skipped like
            // any other.
            if (readAccountReply(kind, datagram.bytes, out))
                return true;
        }
    }
}

} // namespace scope
