#pragma once

// The account server speaks one JSON object per UDP datagram, members in ascending name order:
//   request  {"I":0,"M":12,"PASSWD":123456,"TEL":"13800000000","TK":"<token>"}
//            (Recharge M 15 adds "AMT","CH","TNO","PT"; RechargeStatus is M 16; Purchase M 17
//            adds "DEV","PLAN")
//   reply    {"M":247,"P":39,...}   "P" names the request kind it answers (39/43/44/45);
//            "R":"PT" with "RT" seconds means "too frequent, wait"; otherwise "C" carries the
//            answer (login: the text of a JSON array of {"I":device id}, plus "BAL" in fen).
// Building and reading are pure functions here; AccountClient does the sending.

#include "support/SecretText.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scope {

enum class AccountRequest : int { Login = 0, Recharge = 1, RechargeStatus = 2, Purchase = 3 };

enum class AccountStatus : int { Ok = 0, Rejected = 1, Throttled = 2, NoReply = 3 };

// One command of the account client: the kind and every value any kind may need.
struct AccountCommand {
    AccountRequest kind = AccountRequest::Login;
    std::string account; // UTF-8, as typed
    SecretText password;
    int amount = 0;  // Recharge, fen
    int channel = 0; // Recharge, 1 or 2
    std::string transactionNumber;
    int deviceId = 0; // Purchase
    int plan = 0;     // Purchase, 1 ... 3
};

struct AccountResult {
    AccountRequest kind = AccountRequest::Login;
    AccountStatus status = AccountStatus::NoReply;
    int retrySeconds = 0; // Throttled: at least 1
    // Login only.
    int deviceCount = 0;
    std::vector<int> deviceIds; // ids above 0, in reply order
    int balance = -1;           // fen, -1 when the reply has none
    // Other kinds only.
    int valueNumber = -1;   // "C" when it is a number
    std::string valueText;  // "C" when it is a text
    bool unreached = false; // no endpoint answered

    bool operator==(const AccountResult&) const = default;
};

// What became of a recharge request.
enum class RechargeOutcome { Waiting, Credited, Refused, Expired };
// The outcome a status reply's "ST" code stands for: 1 credited, 2 refused, 3 expired, any
// other code still waiting.
RechargeOutcome rechargeOutcomeOf(int code);

// The latest recharge request as a status reply describes it.
struct LatestRecharge {
    bool present = false;
    int amount = 0; // fen
    int state = 0;  // "ST" as sent; outcome() says what it means
    std::string timeText;

    RechargeOutcome outcome() const { return rechargeOutcomeOf(state); }

    bool operator==(const LatestRecharge&) const = default;
};

namespace AccountCode {
enum : int {
    LoginRequest = 12,
    RechargeRequest = 15,
    RechargeStatusRequest = 16,
    PurchaseRequest = 17,
    Reply = 247,
    LoginReply = 39,
    RechargeReply = 43,
    RechargeStatusReply = 44,
    PurchaseReply = 45,
};
} // namespace AccountCode

// Where account requests go (AccountClient in the program).
class AccountRequester {
public:
    virtual ~AccountRequester() = default;
    virtual void requestLogin(std::string_view account, const SecretText& password) = 0;
    virtual void requestRecharge(std::string_view account, const SecretText& password, int amount,
                                 int channel, std::string_view transactionNumber) = 0;
    virtual void requestRechargeStatus(std::string_view account, const SecretText& password) = 0;
    virtual void requestPurchase(std::string_view account, const SecretText& password, int deviceId,
                                 int plan) = 0;
};

// Replies longer than this are not account replies.
inline constexpr std::size_t MaxAccountReply = 4095;

// The password as the server takes it: its value when it is 1 ... 10 decimal digits and at
// most 2147483647, otherwise 0.
int passwordNumber(std::string_view password);

// "%04d-%02d-%02d %02d:%02d" of the local time now (the "PT" of a recharge request).
std::string localMinuteText();

// The request datagram. `localTime` is the "PT" text (Recharge only). The returned text holds
// the password number: wipe it once it has been sent.
std::string buildAccountRequest(const AccountCommand& command, std::string_view token,
                                std::string_view localTime);

// "P" of the reply that answers a request kind.
int replyCodeFor(AccountRequest kind);

// The reply object when the datagram answers `kind` ("M" 247 as any number, "P" the kind's
// code); nullopt for anything else, which the receiver skips. The sender is checked by the caller.
std::optional<nlohmann::json> matchAccountReply(AccountRequest kind, std::string_view datagram);

// Reads a matched reply into a result of `kind`.
AccountResult interpretAccountReply(AccountRequest kind, const nlohmann::json& reply);

// Both steps: true and `out` filled when the datagram is a reply for `kind`.
bool readAccountReply(AccountRequest kind, std::string_view datagram, AccountResult& out);

// The "C" text of a RechargeStatus reply: {"AMT":fen,"CT":"checked at","PT":"paid at","ST":state}.
// Not present when the text is empty or not a JSON object; the time is "CT" when it is a
// non-empty text, else "PT" when it is a text.
LatestRecharge readRechargeStatus(std::string_view valueText);

} // namespace scope
