/*
 * Simulates the account server over UDP for tests. start binds a socket and runs run on a thread,
 * which parses each datagram, records it, and under the mutex lets answerLocked work out the reply
 * from the accounts, recharge requests and per-address throttle times. Queued scripts and the
 * silent and wrong-reply-first switches shape what is sent, and the sending happens after the lock
 * is dropped. Test code shares all that state with the thread through the one mutex. The
 * destructor's stop joins the thread before closing its sockets.
 */
#include "sim/AccountServer.h"

#include "protocol/MessageCodec.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace scope::sim {

namespace {

constexpr int ReplyClass = 247;

// Maps the "M" of each request kind answered to the "P" its reply carries, e.g. 12 gives 39. Any
// other kind gives -1, and answerLocked then sends nothing.
int requestReplyCode(int m) {
    switch (m) {
    case 12:
        return 39;
    case 15:
        return 43;
    case 16:
        return 44;
    case 17:
        return 45;
    default:
        return -1;
    }
}

// Opens a UDP socket bound to address:port. Port 0 lets the system pick one, which is read back
// into boundPort when it is given. Returns -1, with nothing left open, when the address does not
// parse or the bind fails.
int udpSocketOn(const std::string& address, unsigned short port, unsigned short* boundPort) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t length = sizeof sa;
    if (boundPort != nullptr && ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length) == 0)
        *boundPort = ntohs(sa.sin_port);
    return fd;
}

std::string replyText(int p, nlohmann::json members) {
    members["M"] = ReplyClass;
    members["P"] = p;
    return dumpCompact(members);
}

} // namespace

// Prices in fen: plans 1 and 2 cost 1000 and plan 3 costs 10000. Any other code gives -1, which a
// purchase request answers with "C" 3.
int AccountServer::planPrice(int plan) {
    switch (plan) {
    case 1:
    case 2:
        return 1000;
    case 3:
        return 10000;
    default:
        return -1;
    }
}

AccountServer::AccountServer(Options options) : options_(std::move(options)) {}

AccountServer::~AccountServer() {
    stop();
}

bool AccountServer::start() {
    if (thread_.joinable())
        return true;
    socket_ = udpSocketOn(options_.bindAddress, options_.port, &port_);
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    // stop closes whichever of the two did open, since it closes only descriptors that are not -1.
    if (socket_ < 0 || wake_ < 0) {
        stop();
        return false;
    }
    // The spoof socket is optional: without it spoofed answers are simply not sent.
    spoofSocket_ = udpSocketOn(options_.spoofAddress, 0, nullptr);
    thread_ = std::thread([this] { run(); });
    return true;
}

void AccountServer::stop() {
    if (thread_.joinable()) {
        // Writing to the eventfd makes it readable, which ends run's poll. The join comes before
        // the closes below, so the thread never polls a closed descriptor.
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(wake_, &one, sizeof one);
        thread_.join();
    }
    // Each descriptor goes back to -1, so a later stop, such as the destructor's after an explicit
    // one, closes nothing twice.
    for (int* fd : {&socket_, &spoofSocket_, &wake_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

std::string AccountServer::endpoint() const {
    return options_.bindAddress + ":" + std::to_string(port_);
}

void AccountServer::addAccount(SimAccount account) {
    std::lock_guard lock(mutex_);
    // The key is copied before the account is moved into the map. An account with the same tel
    // replaces the old one, balance included.
    const std::string tel = account.tel;
    accounts_[tel] = std::move(account);
}

std::optional<SimAccount> AccountServer::account(const std::string& tel) const {
    std::lock_guard lock(mutex_);
    const auto it = accounts_.find(tel);
    if (it == accounts_.end())
        return std::nullopt;
    return it->second;
}

std::vector<SimRecharge> AccountServer::recharges(const std::string& tel) const {
    std::lock_guard lock(mutex_);
    const auto it = recharges_.find(tel);
    return it == recharges_.end() ? std::vector<SimRecharge>{} : it->second;
}

bool AccountServer::markRecharge(const std::string& tel, std::size_t index, int state,
                                 const std::string& checkedAt) {
    std::lock_guard lock(mutex_);
    const auto it = recharges_.find(tel);
    if (it == recharges_.end() || index >= it->second.size())
        return false;
    auto& request = it->second[index];
    request.state = state;
    request.checkedAt = checkedAt;
    // Only state 1 credits the amount, and it does so on every such call. The state is recorded
    // even when no account has this tel.
    if (state == 1)
        if (auto a = accounts_.find(tel); a != accounts_.end())
            a->second.balance += request.amount;
    return true;
}

void AccountServer::setSilent(bool silent) {
    std::lock_guard lock(mutex_);
    silent_ = silent;
}

void AccountServer::setWrongReplyFirst(bool on) {
    std::lock_guard lock(mutex_);
    wrongFirst_ = on;
}

void AccountServer::queueScript(Script script) {
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(script));
}

std::vector<AccountServer::Received> AccountServer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

bool AccountServer::waitForRequests(std::size_t count, int timeoutMs) const {
    std::unique_lock lock(mutex_);
    return receivedCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return received_.size() >= count; });
}

void AccountServer::sendFrom(int socket, const std::string& datagram, const void* to, unsigned toLength) {
    if (socket < 0)
        return;
    ::sendto(socket, datagram.data(), datagram.size(), 0, static_cast<const sockaddr*>(to), toLength);
}

void AccountServer::run() {
    std::array<char, 65536> buffer{};
    while (true) {
        std::array<pollfd, 2> fds{{{socket_, POLLIN, 0}, {wake_, POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), -1) < 0)
            continue; // EINTR
        if (fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const auto n = ::recvfrom(socket_, buffer.data(), buffer.size(), 0,
                                  reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n <= 0)
            continue;
        auto request = parseMessage(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        if (!request || !request->is_object())
            continue;
        char address[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);

        std::vector<std::string> before;
        std::vector<std::string> answers;
        bool spoof = false;
        {
            std::lock_guard lock(mutex_);
            // Each request is recorded before any answer is decided, so silent, unanswered and
            // throttled requests all appear in received().
            received_.push_back({std::string(buffer.data(), static_cast<std::size_t>(n)), *request, address,
                                 ntohs(from.sin_port), std::chrono::steady_clock::now()});
            receivedCv_.notify_all();
            Script script;
            // Every recorded request consumes a script, whether or not it gets an answer. With
            // none queued, the default Script sends nothing first and answers normally.
            if (!scripts_.empty()) {
                script = std::move(scripts_.front());
                scripts_.pop_front();
            }
            before = std::move(script.before);
            spoof = script.spoof;
            // answerLocked runs even when the server is silent or the script says not to answer,
            // so throttle times, recharges and purchases still take effect though nothing is sent.
            std::string answer = answerLocked(*request, address);
            if (!answer.empty() && !silent_ && script.answer) {
                if (wrongFirst_) {
                    // The same answer first, but marked as the reply to another kind of request.
                    auto wrong = parseMessage(answer);
                    (*wrong)["P"] = intOr(*request, "M", -1) == 12 ? 43 : 39;
                    // The copy gets the "P" that answers another kind: 43, the reply code of M 15,
                    // for an M 12 request, and 39, that of M 12, for any other.
                    answers.push_back(dumpCompact(*wrong));
                }
                answers.push_back(std::move(answer));
            }
        }
        // The script's datagrams go out before any answer, even when the server is silent or the
        // request gets no answer. Answers always leave from the main socket.
        for (const auto& datagram : before)
            sendFrom(spoof ? spoofSocket_ : socket_, datagram, &from, fromLength);
        for (const auto& datagram : answers)
            sendFrom(socket_, datagram, &from, fromLength);
    }
}

std::string AccountServer::answerLocked(const nlohmann::json& request, const std::string& from) {
    // A request without the right token is not answered at all, as a server behind a token does.
    const auto tk = request.find("TK");
    // A missing, non-string or different token gets no answer before the throttle is consulted, so
    // such requests never count as accepted.
    if (tk == request.end() || !tk->is_string() || *tk != options_.token)
        return {};
    const int m = intOr(request, "M", -1);
    const int p = requestReplyCode(m);
    if (p < 0)
        return {};

    const auto now = std::chrono::steady_clock::now();
    // The interval runs from this address's last accepted request, because throttled requests do
    // not update lastAccepted_. E.g. with 1000 ms, requests at 0, 400 and 1100 ms are answered,
    // throttled, then answered.
    if (options_.throttleIntervalMs > 0) {
        const auto last = lastAccepted_.find(from);
        if (last != lastAccepted_.end() &&
            now - last->second < std::chrono::milliseconds(options_.throttleIntervalMs)) {
            nlohmann::json members{{"R", "PT"}};
            if (options_.throttleRetrySeconds >= 0)
                members["RT"] = options_.throttleRetrySeconds;
            return replyText(p, std::move(members));
        }
    }
    lastAccepted_[from] = now;

    const std::string tel = wideStringOf(request, "TEL");
    const int password = intOr(request, "PASSWD", -1);
    const auto found = accounts_.find(tel);
    const bool known = found != accounts_.end() && found->second.password == password;

    switch (m) {
    case 12: {
        if (!known)
            return replyText(p, nlohmann::json::object()); // no "C": wrong account or password
        // The device list is sent as JSON text inside "C": devices 5 and 7 give
        // "C":"[{\"I\":5},{\"I\":7}]".
        auto devices = nlohmann::json::array();
        for (const int id : found->second.devices)
            devices.push_back({{"I", id}});
        return replyText(p, {{"BAL", found->second.balance}, {"C", dumpCompact(devices)}});
    }
    case 15: {
        const int amount = intOr(request, "AMT", -1);
        const int channel = intOr(request, "CH", -1);
        if (!known || amount <= 0 || (channel != 1 && channel != 2))
            return replyText(p, {{"C", 0}});
        auto& list = recharges_[tel];
        // A waiting request (state 0) with the same amount counts as a duplicate. It is answered
        // "C" 2 and nothing is stored.
        for (const auto& r : list)
            if (r.state == 0 && r.amount == amount)
                return replyText(p, {{"C", 2}});
        SimRecharge r;
        r.amount = amount;
        r.channel = channel;
        if (const auto t = request.find("TNO"); t != request.end() && t->is_string())
            r.transactionNumber = t->get<std::string>();
        if (const auto t = request.find("PT"); t != request.end() && t->is_string())
            r.paidAt = t->get<std::string>();
        list.push_back(std::move(r));
        return replyText(p, {{"C", 1}});
    }
    case 16: {
        const auto it = recharges_.find(tel);
        // Only the latest request is reported. "C" is an empty string when there is none or the
        // account is not known.
        if (!known || it == recharges_.end() || it->second.empty())
            return replyText(p, {{"C", ""}});
        const auto& r = it->second.back();
        const nlohmann::json record{
            {"AMT", r.amount}, {"CT", r.checkedAt}, {"PT", r.paidAt}, {"ST", r.state}};
        return replyText(p, {{"C", dumpCompact(record)}});
    }
    case 17: {
        if (!known)
            return replyText(p, {{"C", 0}});
        const int device = intOr(request, "DEV", -1);
        const int price = planPrice(intOr(request, "PLAN", -1));
        const auto& devices = found->second.devices;
        // An unknown plan, a missing or non-positive device, or a device not on this account gives
        // "C" 3, and this is checked before the balance.
        if (price < 0 || device <= 0 || std::find(devices.begin(), devices.end(), device) == devices.end())
            return replyText(p, {{"C", 3}});
        // E.g. with balance 1500, plan 3 (10000) answers "C" 0 and changes nothing, while plan 1
        // (1000) leaves 500 and answers "C" 1.
        if (found->second.balance < price)
            return replyText(p, {{"C", 0}}); // balance too low
        found->second.balance -= price;
        return replyText(p, {{"C", 1}});
    }
    default:
        return {};
    }
}

} // namespace scope::sim
