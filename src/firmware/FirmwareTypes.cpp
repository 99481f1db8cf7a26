/*
 * Formats firmware version codes as dotted text for display.
 */
#include "firmware/FirmwareTypes.h"

#include <charconv>

namespace scope {

std::string versionText(int code) {
    if (code < 0)
        return {};
    std::string out;
    auto add = [&out](int v) {
        char buf[16];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        out.append(buf, r.ptr);
    };
    add(code / 1000000);
    out += '.';
    add((code / 10000) % 100);
    out += '.';
    add((code / 100) % 100);
    if (const int build = code % 100; build > 1) {
        out += '.';
        add(build);
    }
    return out;
}

} // namespace scope
