/*
 * Turns account commands into request datagrams and datagrams back into results, with no sending
 * or receiving of its own. A request is one JSON object: "M" is the request code of the command's
 * kind, followed by the account, the password as a number, the token and any members that kind
 * adds. A reply is read in two steps. matchAccountReply drops anything too long, not parsable or
 * not answering the kind by its "M" and "P" codes, and interpretAccountReply reads the matched
 * object into an AccountResult. Every number member goes through numberMember, so a missing or
 * oversized value becomes a clamped int or a fallback.
 */
#include "cloud/AccountProtocol.h"

#include "platform/Process.h"
#include "protocol/MessageCodec.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <ctime>

namespace scope {

namespace {

// A member read as an int: integers and floating-point numbers (truncated toward zero),
// clamped to the int range; nullopt when absent or of another type.
std::optional<int> numberMember(const Json& object, const char* key) {
    // The unsigned test comes first because nlohmann stores a non-negative JSON integer as
    // unsigned, and is_number_integer is true for both kinds. For example, 3000000000 gives
    // INT_MAX, -5 goes through the signed branch, 2.9 gives 2 and -2.9 gives -2.
    const auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        return v > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(v);
    }
    if (it->is_number_integer()) {
        const auto v = it->get<std::int64_t>();
        return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
    }
    if (it->is_number_float()) {
        const double v = it->get<double>();
        // The bounds are compared as doubles before the cast, because converting a double outside
        // the int range to int is undefined.
        if (v >= 2147483647.0)
            return INT_MAX;
        if (v <= -2147483648.0)
            return INT_MIN;
        return static_cast<int>(v);
    }
    return std::nullopt;
}

// Returns a pointer into `object`, valid only while that JSON value lives and is not changed. It
// is null when the key is missing or its value is not a string, so an empty string is still told
// apart from absence.
const std::string* textMember(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return nullptr;
    return it->get_ptr<const std::string*>();
}

int requestCodeFor(AccountRequest kind) {
    switch (kind) {
    case AccountRequest::Login:
        return AccountCode::LoginRequest;
    case AccountRequest::Recharge:
        return AccountCode::RechargeRequest;
    case AccountRequest::RechargeStatus:
        return AccountCode::RechargeStatusRequest;
    case AccountRequest::Purchase:
        return AccountCode::PurchaseRequest;
    }
    // Reached only by a value outside the enumerators, such as an int cast to AccountRequest; such
    // a command goes out with the login code.
    return AccountCode::LoginRequest;
}

} // namespace

// Ten digits fit in a long long (at most 9999999999), so the loop cannot overflow. For example,
// "0123" gives 123, "2147483648" is above INT_MAX and gives 0, and "12a" gives 0.
int passwordNumber(std::string_view password) {
    if (password.empty() || password.size() > 10)
        return 0;
    long long value = 0;
    for (const char c : password) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
    }
    return value > INT_MAX ? 0 : static_cast<int>(value);
}

std::string localMinuteText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // When localCalendarTime reports failure the text is empty, and a recharge request then
    // carries an empty "PT". The 40-byte buffer leaves room for years wider than four digits.
    if (!localCalendarTime(now, local))
        return {};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min);
    return text;
}

std::string buildAccountRequest(const AccountCommand& command, std::string_view token,
                                std::string_view localTime) {
    // Every kind gets the same five members. Only Recharge and Purchase add their own, so a Login
    // or RechargeStatus command never sends its amount, channel or device fields. The password
    // enters the document only as passwordNumber's result, so a non-numeric password is sent as 0.
    Json request = Json::object();
    request["M"] = requestCodeFor(command.kind);
    request["TEL"] = command.account;
    request["PASSWD"] = passwordNumber(command.password.reveal());
    request["I"] = 0;
    request["TK"] = std::string(token);
    switch (command.kind) {
    case AccountRequest::Login:
    case AccountRequest::RechargeStatus:
        break;
    case AccountRequest::Recharge:
        request["AMT"] = command.amount;
        request["CH"] = command.channel;
        request["TNO"] = command.transactionNumber;
        request["PT"] = std::string(localTime);
        break;
    case AccountRequest::Purchase:
        request["DEV"] = command.deviceId;
        request["PLAN"] = command.plan;
        break;
    }
    std::string text = dumpCompact(request);
    // The document held the password number; overwrite it before the document is freed.
    request["PASSWD"] = 0;
    return text;
}

int replyCodeFor(AccountRequest kind) {
    switch (kind) {
    case AccountRequest::Login:
        return AccountCode::LoginReply;
    case AccountRequest::Recharge:
        return AccountCode::RechargeReply;
    case AccountRequest::RechargeStatus:
        return AccountCode::RechargeStatusReply;
    case AccountRequest::Purchase:
        return AccountCode::PurchaseReply;
    }
    return -1;
}

std::optional<Json> matchAccountReply(AccountRequest kind, std::string_view datagram) {
    // The size is checked before parsing, so an oversized datagram is never parsed. A missing or
    // non-numeric "M" or "P" reads as -1, which no code equals. "M" given as 247.0 still matches,
    // because numberMember truncates floats.
    if (datagram.size() > MaxAccountReply)
        return std::nullopt;
    auto reply = parseMessage(datagram);
    if (!reply || !reply->is_object())
        return std::nullopt;
    if (numberMember(*reply, "M").value_or(-1) != AccountCode::Reply)
        return std::nullopt;
    if (numberMember(*reply, "P").value_or(-1) != replyCodeFor(kind))
        return std::nullopt;
    return reply;
}

AccountResult interpretAccountReply(AccountRequest kind, const Json& reply) {
    AccountResult result;
    result.kind = kind;
    // A non-object gives the default result, whose status is NoReply.
    if (!reply.is_object())
        return result;
    // A throttle reply wins over any "C". The wait is at least one second, and five when "RT" is
    // missing; for example, "RT":0 gives 1.
    if (const auto* r = textMember(reply, "R"); r != nullptr && *r == "PT") {
        result.status = AccountStatus::Throttled;
        result.retrySeconds = std::max(1, numberMember(reply, "RT").value_or(5));
        return result;
    }
    const auto* c = textMember(reply, "C");
    // For a login, a missing or non-text "C" means refused. A "C" whose text is not a JSON array
    // still counts as Ok, with no devices.
    if (kind == AccountRequest::Login) {
        if (c == nullptr) {
            result.status = AccountStatus::Rejected;
            return result;
        }
        result.status = AccountStatus::Ok;
        // Parsed without exceptions, so malformed text yields a discarded value that is not an
        // array. deviceCount counts every element, while deviceIds keeps only objects whose "I" is
        // above 0. For example, [{"I":7},{"I":0},5] gives count 3 and ids {7}.
        const Json devices = Json::parse(c->begin(), c->end(), nullptr, false, false);
        if (devices.is_array()) {
            result.deviceCount = static_cast<int>(std::min<std::size_t>(devices.size(), INT_MAX));
            for (const auto& device : devices) {
                const int id = device.is_object() ? numberMember(device, "I").value_or(0) : 0;
                if (id > 0)
                    result.deviceIds.push_back(id);
            }
        }
        result.balance = numberMember(reply, "BAL").value_or(-1);
        return result;
    }
    // Every other kind is Ok unless throttled. A text "C" fills valueText; otherwise valueNumber
    // holds its number, or -1 when it is absent or of another type.
    result.status = AccountStatus::Ok;
    if (c != nullptr)
        result.valueText = *c;
    else
        result.valueNumber = numberMember(reply, "C").value_or(-1);
    return result;
}

bool readAccountReply(AccountRequest kind, std::string_view datagram, AccountResult& out) {
    // `out` is left untouched when the datagram does not match.
    const auto reply = matchAccountReply(kind, datagram);
    if (!reply)
        return false;
    out = interpretAccountReply(kind, *reply);
    return true;
}

RechargeOutcome rechargeOutcomeOf(int code) {
    switch (code) {
    case 1:
        return RechargeOutcome::Credited;
    case 2:
        return RechargeOutcome::Refused;
    case 3:
        return RechargeOutcome::Expired;
    default:
        return RechargeOutcome::Waiting;
    }
}

LatestRecharge readRechargeStatus(std::string_view valueText) {
    LatestRecharge latest;
    if (valueText.empty())
        return latest;
    const Json record = Json::parse(valueText.begin(), valueText.end(), nullptr, false, false);
    if (!record.is_object())
        return latest;
    // A missing "AMT" or "ST" reads as 0, and "ST" 0 maps to Waiting. An empty "CT" falls back to
    // "PT"; when neither is a text, timeText stays empty.
    latest.present = true;
    latest.amount = numberMember(record, "AMT").value_or(0);
    latest.state = numberMember(record, "ST").value_or(0);
    if (const auto* ct = textMember(record, "CT"); ct != nullptr && !ct->empty())
        latest.timeText = *ct;
    else if (const auto* pt = textMember(record, "PT"); pt != nullptr)
        latest.timeText = *pt;
    return latest;
}

} // namespace scope
