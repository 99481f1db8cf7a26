// One received text through the updater's acknowledgement matching. A text acknowledges at most
// one thing: an erase, or exactly one block index, and only when the members are integers.

#include "firmware/BootloaderReplies.h"
#include "protocol/MessageCodec.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "bootloader ack fuzz: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool erase = scope::bootloader::isEraseAck(text);
    const auto parsed = scope::parseMessage(text);
    int p = -1;
    if (parsed && parsed->is_object()) {
        const auto it = parsed->find("P");
        if (it != parsed->end() && it->is_number_integer())
            p = scope::intOr(*parsed, "P", -1);
    }
    int acknowledged = 0;
    for (const int index : {-1, 0, 1, 2, 59, 17476, p, p + 1})
        if (scope::bootloader::isBlockAck(text, index)) {
            if (index != p)
                fail("a block acknowledged under another index than its P");
            ++acknowledged;
        }
    if (erase && acknowledged > 0)
        fail("one text acknowledged an erase and a block");
    if (acknowledged > 0) {
        const auto m0 = parsed->find("M0");
        const auto c = parsed->find("C");
        if (m0 == parsed->end() || !m0->is_number_integer() || c == parsed->end() || !c->is_number_integer())
            fail("a block acknowledged without integer M0 and C");
    }
    return 0;
}
