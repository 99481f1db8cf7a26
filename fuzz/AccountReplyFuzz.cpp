// Account server replies: any datagram, read as the reply to each request kind, must be either
// skipped or turned into a consistent result, and the recharge status text read without harm.

#include "cloud/AccountProtocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// Reports which invariant broke and aborts, so the fuzzer records the input as a crash; it never
// returns.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "account reply fuzz: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view datagram(reinterpret_cast<const char*>(data), size);
    using scope::AccountRequest;
    using scope::AccountStatus;
    // The same bytes are read as the reply to each of the four request kinds in turn. A fresh
    // result for each kind keeps one reader's fields from carrying into the next check.
    for (const auto kind : {AccountRequest::Login, AccountRequest::Recharge, AccountRequest::RechargeStatus,
                            AccountRequest::Purchase}) {
        scope::AccountResult result;
        // A false return means the datagram was skipped for this kind, and nothing in the result
        // is checked.
        if (!scope::readAccountReply(kind, datagram, result))
            continue;
        // Any reply that is taken must be no longer than MaxAccountReply.
        if (size > scope::MaxAccountReply)
            fail("an oversized datagram was taken");
        if (result.kind != kind)
            fail("result of another kind");
        if (result.status == AccountStatus::NoReply || result.unreached)
            fail("a reply read as no reply");
        if (result.status == AccountStatus::Throttled && result.retrySeconds < 1)
            fail("throttled without a positive wait");
        if (kind == AccountRequest::Login) {
            // The id count is bounded by deviceCount only on an Ok login, but every id kept,
            // whatever the status, must be 1 or more.
            if (result.status == AccountStatus::Ok &&
                result.deviceIds.size() > static_cast<std::size_t>(result.deviceCount))
                fail("more ids than devices");
            for (const int id : result.deviceIds)
                if (id <= 0)
                    fail("a device id below 1");
        } else {
            if (result.status == AccountStatus::Rejected)
                fail("only a login can be rejected");
            // Text and number exclude each other: when text is present, valueNumber must stay at
            // -1.
            if (!result.valueText.empty() && result.valueNumber != -1)
                fail("\"C\" both text and number");
            const auto latest = scope::readRechargeStatus(result.valueText);
            // An absent recharge request must leave amount, state and time text at zero or empty.
            if (!latest.present && (latest.amount != 0 || latest.state != 0 || !latest.timeText.empty()))
                fail("an absent recharge request with values");
        }
    }
    (void)scope::readRechargeStatus(datagram);
    return 0;
}
