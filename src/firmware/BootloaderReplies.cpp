/*
 * Recognises bootloader acknowledgements in JSON replies and builds the block write message. Both
 * checks read integers through integerMember, so a member that is missing, not an integer, or
 * outside int range means the reply does not acknowledge.
 */
#include "firmware/BootloaderReplies.h"

#include "protocol/Base64.h"
#include "protocol/MessageCodec.h"

#include <limits>

namespace scope::bootloader {

namespace {

bool integerMember(const Json& object, const char* key, long long& out) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        return false;
    // Large positive numbers are held as unsigned and need their own bound: 3000000000 is
    // rejected, while -5 is accepted by the signed branch.
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
            return false;
        out = static_cast<long long>(v);
        return true;
    }
    const auto v = it->get<std::int64_t>();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return false;
    out = v;
    return true;
}

} // namespace

bool isEraseAck(std::string_view text) {
    const auto reply = parseMessage(text);
    long long m0 = 0;
    // Only M0 is examined; any other members are ignored.
    return reply && reply->is_object() && integerMember(*reply, "M0", m0) && m0 == EraseMessage;
}

bool isBlockAck(std::string_view text, int index) {
    const auto reply = parseMessage(text);
    if (!reply || !reply->is_object())
        return false;
    long long m0 = 0, p = 0, c = 0;
    // Block i counts only when P equals i and C is zero.
    return integerMember(*reply, "M0", m0) && m0 == WriteMessage && integerMember(*reply, "P", p) &&
           p == index && integerMember(*reply, "C", c) && c == 0;
}

std::string blockWriteMessage(const std::uint8_t* data, std::size_t length, int index) {
    unsigned checksum = 0;
    // The sum is kept in an unsigned and wraps past its maximum; a 4096-byte block sums to at most
    // 1044480.
    for (std::size_t i = 0; i < length; ++i)
        checksum += data[i];
    Json message = Json::object();
    message["M"] = WriteMessage;
    message["P"] = index;
    message["C"] = encodeBase64(data, length);
    message["CK"] = checksum;
    return dumpCompact(message);
}

} // namespace scope::bootloader
