// The firmware server's replies as the client handles them. The input is cut at '\n': the first
// piece is read as an endpoint override file, every piece (the first too) as one reply, fed both
// to the list pager and to the block checker of a 1800-byte entry. Invariants: kept endpoints are
// well formed, kept entries have a name and a version, never more than 256 are kept, and a block
// never makes the image longer than the entry nor is appended when the reply is inconsistent.

#include "firmware/FirmwareProtocol.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "firmware replies fuzz: %s\n", what);
    std::abort();
}

void checkEndpoints(std::string_view file) {
    for (const auto& e : scope::fwproto::parseOverrideEndpoints(file)) {
        const auto colon = e.find(':');
        if (colon == std::string::npos || colon == 0)
            fail("an endpoint without host");
        const auto port = e.substr(colon + 1);
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
            fail("an endpoint without a decimal port");
        const long value = std::strtol(port.c_str(), nullptr, 10);
        if (value < 1 || value > 65535)
            fail("a port outside 1 ... 65535");
        if (e.front() == ' ' || e.front() == '\t' || e.back() == ' ' || e.back() == '\t')
            fail("an endpoint that was not trimmed");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto firstEnd = input.find('\n');
    checkEndpoints(input.substr(0, firstEnd));

    scope::fwproto::ListAccumulator list;
    long long offset = 0;
    bool listOpen = true;
    const scope::FirmwareEntry entry{"fw", 1, 1800, "0123456789abcdef0123456789abcdef"};
    std::vector<std::uint8_t> image;
    std::string_view rest = input;
    while (true) {
        const auto end = rest.find('\n');
        const auto piece = rest.substr(0, end);
        const auto reply = scope::parseMessage(piece);
        if (reply && reply->is_object()) {
            if (listOpen) {
                const auto step = list.addPage(*reply, offset);
                if (step == scope::fwproto::ListAccumulator::Step::NextPage)
                    offset = list.nextOffset();
                else
                    listOpen = false;
                if (list.entries().size() > scope::fwproto::MaxEntries)
                    fail("more than 256 entries kept");
                for (const auto& e : list.entries())
                    if (e.name.empty() || e.version < 0)
                        fail("an entry without name or version was kept");
            }
            if (static_cast<long long>(image.size()) < entry.size) {
                const auto before = image.size();
                int code = 0;
                const auto step =
                    scope::fwproto::acceptBlock(*reply, entry, static_cast<long long>(before), image, code);
                if (step == scope::fwproto::BlockStep::Appended) {
                    if (image.size() <= before || static_cast<long long>(image.size()) > entry.size)
                        fail("a block of no bytes or beyond the image was appended");
                } else if (image.size() != before) {
                    fail("a rejected block changed the image");
                }
            }
        }
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return 0;
}
