// The sigrok session reader (zip, metadata, chunks) on arbitrary bytes: it must never crash,
// allocate beyond the stated sizes it accepted, or return more than the player holds.

#include "interop/SigrokSession.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {
void check(bool ok) {
    if (!ok)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (std::size_t channel : {0, 1}) {
        scope::interop::SignalSet set;
        std::string error;
        if (!scope::interop::readSigrokSession(bytes, channel, set, &error)) {
            check(!error.empty());
            continue;
        }
        check(set.channels.size() == 1 && set.intervalUs > 0);
        const auto& v = set.channels[0].volts;
        check(!v.empty() && v.size() <= scope::PlaybackChannel::MaxSamples);
    }
    return 0;
}
