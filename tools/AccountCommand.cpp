// scopectl account: the cloud account from the command line. Every run is a process of its own,
// so every subcommand logs in first (--tel, password from standard input) and then acts:
//
//   echo PASSWORD | scopectl account login --tel T
//   echo PASSWORD | scopectl account recharge-status --tel T
//   echo PASSWORD | scopectl account recharge --tel T --amount FEN --channel 1|2 [--tno TEXT]
//   echo PASSWORD | scopectl account purchase --tel T --device ID --plan 1|2|3
//
// The result is one JSON object on stdout. The server is the deployment's [Account] Endpoints
// (SCOPE_DEPLOYMENT), or the --server HOST:PORT options when given. The password is never taken
// from the command line and never printed.

#include "CommandRegistry.h"
#include "cloud/AccountClient.h"
#include "platform/Console.h"
#include "support/Deployment.h"
#include "support/SecretText.h"

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

namespace scopectl {

namespace {

using Json = nlohmann::ordered_json;
using scope::AccountRequest;
using scope::AccountResult;
using scope::AccountStatus;

constexpr const char* Usage =
    "account login|recharge-status|recharge|purchase --tel TEL [--server HOST:PORT]...\n"
    "        recharge: --amount FEN --channel 1|2 [--tno TEXT]\n"
    "        purchase: --device ID --plan 1|2|3\n"
    "        The password is read from standard input (one line). Each run logs in\n"
    "        first, then acts; a purchase logs in again to show the new balance.";

bool parseInt(const std::string& text, int& out) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// Turns terminal echo off while the password is typed; restores it on scope exit, and before
// the process ends on a stop signal (the read cannot be woken, so the watcher ends it).
class EchoOff {
public:
    EchoOff() {
        if (echo_.active())
            restoreOnStop_.emplace([this] {
                echo_.restoreEchoNow();
                scope::writeStream(scope::StandardStream::Error, "\n");
                say(SCOPECTL_TR("interrupted"));
                scope::exitNow(interruptedExit());
            });
    }
    ~EchoOff() {
        restoreOnStop_.reset();
        if (echo_.active()) {
            echo_.restoreEchoNow();
            std::cerr << '\n';
        }
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    scope::EchoOff echo_;
    std::optional<StopGuard> restoreOnStop_;
};

// One line from standard input, read straight from the descriptor so that no stdio buffer keeps
// a copy; the local buffer is wiped.
scope::SecretText readPassword() {
    if (scope::isTerminal(scope::StandardStream::Input))
        std::cerr << "scopectl account: " << SCOPECTL_TR("password: ") << std::flush;
    EchoOff echoOff;
    std::string line;
    line.reserve(128);
    char c = 0;
    while (line.size() < 120 && scope::readStandardInput(&c, 1) == 1 && c != '\n')
        line.push_back(c);
    c = 0;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    scope::SecretText password(line);
    scope::wipeString(line);
    return password;
}

const char* statusName(AccountStatus s) {
    switch (s) {
    case AccountStatus::Ok:
        return "ok";
    case AccountStatus::Rejected:
        return "rejected";
    case AccountStatus::Throttled:
        return "throttled";
    case AccountStatus::NoReply:
        return "no-reply";
    }
    return "no-reply";
}

// Results arrive through the client's notification; this waits for the next one.
class ResultWaiter {
public:
    scope::Notify notify() {
        return [this](int, long long) {
            std::lock_guard lock(mutex_);
            ++posted_;
            cv_.notify_all();
        };
    }
    bool next(scope::AccountClient& client, AccountResult& out, std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        const std::size_t want = ++taken_;
        if (!cv_.wait_for(lock, limit, [&] { return posted_ >= want; }))
            return false;
        lock.unlock();
        return client.takeResult(out);
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::size_t posted_ = 0;
    std::size_t taken_ = 0;
};

Json loginJson(const AccountResult& r) {
    Json j;
    j["status"] = statusName(r.status);
    if (r.status == AccountStatus::Throttled)
        j["retrySeconds"] = r.retrySeconds;
    if (r.status == AccountStatus::Ok) {
        j["deviceCount"] = r.deviceCount;
        j["devices"] = r.deviceIds;
        if (r.balance >= 0)
            j["balance"] = r.balance;
        else
            j["balance"] = nullptr;
    }
    return j;
}

// Fills status, retry and "unreached" of a non-login result; false when the server gave no answer.
bool otherJson(const AccountResult& r, Json& j) {
    j["status"] = statusName(r.status);
    if (r.status == AccountStatus::Throttled)
        j["retrySeconds"] = r.retrySeconds;
    if (r.unreached)
        j["unreached"] = true;
    return r.status == AccountStatus::Ok;
}

const char* rechargeOutcomeName(scope::RechargeOutcome outcome) {
    switch (outcome) {
    case scope::RechargeOutcome::Credited:
        return "credited";
    case scope::RechargeOutcome::Refused:
        return "refused";
    case scope::RechargeOutcome::Expired:
        return "expired";
    case scope::RechargeOutcome::Waiting:
        break;
    }
    return "waiting";
}

// Says why a request did not succeed and returns its exit class.
int explain(const AccountResult& r, const std::string& what) {
    if (r.status == AccountStatus::Rejected)
        return fail(Exit::Refused, SCOPECTL_TR("%1: wrong account or password", {what}));
    if (r.status == AccountStatus::Throttled)
        return fail(Exit::Busy, SCOPECTL_TR("%1: too frequent, the server asks to wait %2 s",
                                            {what, std::to_string(r.retrySeconds)}));
    if (r.status == AccountStatus::NoReply)
        return fail(Exit::NoAnswer, SCOPECTL_TR("%1: no answer from the account server", {what}));
    return code(Exit::Failure);
}

bool printJson(const Json& out) {
    return writeData(out.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
}

int runAccount(const CommandArgs& args) {
    if (args.empty())
        return fail(Exit::Usage, std::string("usage: scopectl ") + Usage);
    const std::string action = args[0];
    if (action != "login" && action != "recharge-status" && action != "recharge" && action != "purchase")
        return fail(
            Exit::Usage,
            SCOPECTL_TR("unknown subcommand \"%1\" (login, recharge-status, recharge, purchase)", {action}));

    std::string tel, amountText, channelText, tno, deviceText, planText;
    std::vector<std::string> servers;
    for (std::size_t i = 1; i < args.size();) {
        std::string value;
        bool missing = false;
        if (takeOption(args, i, "--tel", tel, missing) ||
            takeOption(args, i, "--amount", amountText, missing) ||
            takeOption(args, i, "--channel", channelText, missing) ||
            takeOption(args, i, "--tno", tno, missing) ||
            takeOption(args, i, "--device", deviceText, missing) ||
            takeOption(args, i, "--plan", planText, missing)) {
        } else if (takeOption(args, i, "--server", value, missing)) {
            servers.push_back(value);
        } else {
            return fail(
                Exit::Usage,
                args[i] == "--password" || args[i] == "--passwd"
                    ? SCOPECTL_TR("unknown option %1 (the password is read from standard input)", {args[i]})
                    : SCOPECTL_TR("unknown option %1", {args[i]}));
        }
        if (missing)
            return fail(Exit::Usage, SCOPECTL_TR("%1 needs a value", {args[i]}));
    }
    if (tel.empty())
        return fail(Exit::Usage, SCOPECTL_TR("--tel is required"));
    int amount = 0, channel = 0, device = 0, plan = 0;
    if (action == "recharge" && (!parseInt(amountText, amount) || amount <= 0 ||
                                 !parseInt(channelText, channel) || (channel != 1 && channel != 2)))
        return fail(Exit::Usage, SCOPECTL_TR("recharge needs --amount FEN (above 0) and --channel 1|2"));
    if (action == "purchase" &&
        (!parseInt(deviceText, device) || device <= 0 || !parseInt(planText, plan) || plan < 1 || plan > 3))
        return fail(Exit::Usage, SCOPECTL_TR("purchase needs --device ID (above 0) and --plan 1|2|3"));

    scope::DeploymentSettings::Account settings = scope::loadDeployment().account;
    if (!servers.empty())
        settings.endpoints = servers;
    for (const auto& endpoint : settings.endpoints) {
        std::string host;
        unsigned short port = 0;
        if (!scope::splitEndpoint(endpoint, host, port))
            return fail(Exit::Usage, SCOPECTL_TR("server \"%1\" is not HOST:PORT", {endpoint}));
    }
    if (settings.endpoints.empty() || settings.token.empty())
        return fail(Exit::Failure, SCOPECTL_TR("the deployment settings name no account server or token"));

    const scope::SecretText password = readPassword();
    // An empty line or a closed input is no password: asking the server would only report a
    // wrong password.
    if (password.empty())
        return fail(Exit::Usage, SCOPECTL_TR("no password given on standard input"));
    // Generous: a login ends within 8 s, the others within 10 s per endpoint plus resolution and
    // the 2.2 s spacing.
    const auto limit = std::chrono::duration_cast<std::chrono::seconds>(
        timeoutOr(std::chrono::seconds(30 + 20 * static_cast<long>(settings.endpoints.size()))));
    scope::AccountClient client(settings);
    ResultWaiter waiter;
    client.start(waiter.notify());

    AccountResult login;
    client.requestLogin(tel, password);
    if (!waiter.next(client, login, limit))
        return fail(Exit::NoAnswer, SCOPECTL_TR("no result from the account server in time"));
    Json out;
    out["command"] = action;
    if (action == "login") {
        const Json fields = loginJson(login);
        for (const auto& [key, value] : fields.items())
            out[key] = value;
        if (!printJson(out))
            return dataWriteFailure();
        return login.status == AccountStatus::Ok ? 0 : explain(login, "login");
    }
    out["login"] = loginJson(login);
    if (login.status != AccountStatus::Ok) {
        printJson(out);
        return explain(login, "login");
    }

    AccountResult result;
    if (action == "recharge")
        client.requestRecharge(tel, password, amount, channel, tno);
    else if (action == "recharge-status")
        client.requestRechargeStatus(tel, password);
    else
        client.requestPurchase(tel, password, device, plan);
    if (!waiter.next(client, result, limit))
        return fail(Exit::NoAnswer, SCOPECTL_TR("no result from the account server in time"));

    int exitCode = code(Exit::Failure);
    const bool answered = otherJson(result, out);
    if (action == "recharge") {
        out["value"] = result.valueNumber;
        const char* outcome = !answered                 ? (result.unreached ? "timed-out" : "failed")
                              : result.valueNumber == 1 ? "submitted"
                              : result.valueNumber == 2 ? "already-pending"
                                                        : "failed";
        out["outcome"] = outcome;
        // Answered but not taken: a request still pending is "busy", anything else "refused".
        exitCode = !answered                 ? code(Exit::Failure)
                   : result.valueNumber == 1 ? 0
                   : result.valueNumber == 2 ? code(Exit::Busy)
                                             : code(Exit::Refused);
    } else if (action == "recharge-status") {
        if (answered) {
            const auto latest = scope::readRechargeStatus(result.valueText);
            if (latest.present)
                out["latest"] = Json{{"amount", latest.amount},
                                     {"state", latest.state},
                                     {"stateText", rechargeOutcomeName(latest.outcome())},
                                     {"time", latest.timeText}};
            else
                out["latest"] = nullptr;
            exitCode = 0;
        }
    } else {
        out["value"] = result.valueNumber;
        const bool bought = answered && result.valueNumber == 1;
        out["outcome"] = bought ? "bought" : !answered && result.unreached ? "timed-out" : "failed";
        if (answered && !bought)
            exitCode = code(Exit::Refused);
        if (bought) {
            // As the window does: log in again to learn the new balance.
            AccountResult again;
            client.requestLogin(tel, password);
            if (waiter.next(client, again, limit) && again.status == AccountStatus::Ok && again.balance >= 0)
                out["balance"] = again.balance;
            exitCode = 0;
        }
    }
    if (!printJson(out))
        return dataWriteFailure();
    if (!answered)
        return explain(result, action);
    return exitCode;
}

const RegisterCommand registration{
    {"account", Usage,
     "cloud account: log in (devices, balance), latest recharge request, "
     "announce a recharge, buy a plan",
     &runAccount,
     "  --tel TEL           the account's phone number\n"
     "  --server HOST:PORT  the account server (repeatable; default: the deployment's)\n"
     "  --amount FEN        recharge amount in fen (1/100 yuan)\n"
     "  --channel 1|2       recharge payment channel\n"
     "  --tno TEXT          recharge transaction number\n"
     "  --device ID         purchase: the device id\n"
     "  --plan 1|2|3        purchase: the plan\n"
     "output: one JSON object: command, status (ok, rejected, throttled, no-reply),\n"
     "        and the subcommand's fields (devices, balance in fen, latest, outcome…)\n",
     WaitsOnPeer}};

} // namespace

} // namespace scopectl
