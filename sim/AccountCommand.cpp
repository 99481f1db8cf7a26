// scope-sim account: the simulated account server on UDP. Prints "account: <address>:<port>".

#include "sim/AccountServer.h"
#include "sim/SimCommand.h"
#include "support/Deployment.h"

#include <charconv>
#include <string_view>

namespace scope::sim {

namespace {

// Adapts AccountServer to SimService so the sim framework can stop it; server() exposes the server
// for setup before start.
class AccountService : public SimService {
public:
    explicit AccountService(AccountServer::Options options) : server_(std::move(options)) {}
    AccountServer& server() { return server_; }
    void stop() override { server_.stop(); }

private:
    AccountServer server_;
};

// The whole text must be a decimal int: from_chars takes a leading '-', so "-5" passes, while "",
// "+5", " 5", "5x" and values beyond int range fail.
bool parseNumber(std::string_view text, int& out) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// TEL:PASSWORD:BALANCE[:ID,ID,...]
bool parseAccount(std::string_view text, SimAccount& out) {
    // a and b are the first two colons; a colon at the start (empty TEL) or fewer than two colons
    // refuse. "13800000000:123456:5000:7,12" gives tel 13800000000, password 123456, balance 5000
    // and devices 7 and 12.
    const auto a = text.find(':');
    const auto b = a == std::string_view::npos ? a : text.find(':', a + 1);
    if (a == 0 || b == std::string_view::npos)
        return false;
    // Without a third colon, c is npos and the balance substring runs to the end of the text.
    const auto c = text.find(':', b + 1);
    out.tel = std::string(text.substr(0, a));
    if (!parseNumber(text.substr(a + 1, b - a - 1), out.password) ||
        !parseNumber(text.substr(b + 1, c == std::string_view::npos ? c : c - b - 1), out.balance))
        return false;
    // devices is cleared only once the three numbers have parsed; on any failure out may hold
    // partial fields, and startAccount discards it.
    out.devices.clear();
    if (c == std::string_view::npos)
        return true;
    std::string_view ids = text.substr(c + 1);
    // An empty element such as "7,,12" refuses, but a trailing comma ("7,") and an empty list
    // after the third colon are accepted.
    while (!ids.empty()) {
        const auto comma = ids.find(',');
        int id = 0;
        if (!parseNumber(ids.substr(0, comma), id))
            return false;
        out.devices.push_back(id);
        ids = comma == std::string_view::npos ? std::string_view() : ids.substr(comma + 1);
    }
    return true;
}

// Options are read left to right and a repeated one overwrites the earlier value. A missing value
// or an out-of-range number falls through to the final else: "--port 70000" yields "unknown or
// incomplete option --port".
std::unique_ptr<SimService> startAccount(const std::vector<std::string>& args, std::ostream& out,
                                         std::string& error) {
    AccountServer::Options options;
    options.token = loadDeployment().account.token; // what the client of the same deployment sends
    std::vector<SimAccount> accounts;
    bool silent = false;
    bool wrongFirst = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        int n = 0;
        if (a == "--bind" && hasValue) {
            options.bindAddress = args[++i];
        } else if (a == "--port" && hasValue && parseNumber(args[i + 1], n) && n >= 0 && n < 65536) {
            options.port = static_cast<unsigned short>(n);
            ++i;
        } else if (a == "--token" && hasValue) {
            options.token = args[++i];
        } else if (a == "--account" && hasValue) {
            SimAccount account;
            if (!parseAccount(args[++i], account)) {
                error = "account: --account wants TEL:PASSWORD:BALANCE[:ID,ID,...]";
                return nullptr;
            }
            accounts.push_back(std::move(account));
        } else if (a == "--throttle-ms" && hasValue && parseNumber(args[i + 1], n) && n >= 0) {
            options.throttleIntervalMs = n;
            ++i;
        } else if (a == "--throttle-rt" && hasValue && parseNumber(args[i + 1], n)) {
            options.throttleRetrySeconds = n;
            ++i;
        } else if (a == "--silent") {
            silent = true;
        } else if (a == "--wrong-p") {
            wrongFirst = true;
        } else {
            error = "account: unknown or incomplete option " + a;
            return nullptr;
        }
    }
    // Checked after the arguments so that --token can make up for a deployment without one.
    if (options.token.empty()) {
        error = "account: no token (deployment [Account] Token or --token)";
        return nullptr;
    }
    if (accounts.empty())
        accounts.push_back({"13800000000", 123456, {7, 12}, 5000});

    auto service = std::make_unique<AccountService>(options);
    for (auto& account : accounts)
        service->server().addAccount(std::move(account));
    service->server().setSilent(silent);
    service->server().setWrongReplyFirst(wrongFirst);
    // start failing is reported as a bind failure; the service is destroyed when nullptr is
    // returned.
    if (!service->server().start()) {
        error = "account: cannot bind " + options.bindAddress + ":" + std::to_string(options.port);
        return nullptr;
    }
    out << "account: " << service->server().endpoint() << std::endl; // flushed: scripts wait for it
    return service;
}

} // namespace

// Name, one-line summary, option help and start function; the help's defaults mirror the fallback
// account and settings in startAccount.
SimCommand accountCommand() {
    return {"account", "the account server (login, recharge, recharge status, plan purchase) on UDP",
            "  --bind ADDRESS           address to listen on (127.0.0.1)\n"
            "  --port N                 UDP port (0: a free one, printed)\n"
            "  --token HEX              the \"TK\" requests must carry (deployment [Account] Token)\n"
            "  --account TEL:PASSWORD:BALANCE[:ID,ID,...]\n"
            "                           a simulated account (repeatable; balance in fen); without\n"
            "                           one: 13800000000, password 123456, 5000 fen, devices 7 and 12\n"
            "  --throttle-ms N          answer \"too frequent\" to requests closer than N ms\n"
            "  --throttle-rt N          seconds named in that answer (5; below 0: left out)\n"
            "  --silent                 never answer\n"
            "  --wrong-p                precede every answer by one for another request kind\n",
            &startAccount};
}

} // namespace scope::sim
