#pragma once

// The firmware server's wire format: one compact JSON object per UDP datagram each way.
//
//   list page   -> {"A":board,"K":key,"M":32,"O":offset}
//               <- {"E":code} or
//               {"F":[{"B":version,"MD5":"..","N":"name","S":size},...],"O":offset,"T":total}
//   image block -> {"F":name,"K":key,"L":900,"M":33,"O":offset}
//               <- {"E":code} or {"D":"<base64>","MD5":"..","O":offset,"S":size}
//
// Numbers in replies may be integers or floating point (truncated); members of other types count
// as absent. "E" 2 on a list means "no firmware for this board". Everything here is pure: no I/O,
// so the reply handling can be tested and fuzzed on bytes alone.

#include "firmware/FirmwareTypes.h"
#include "protocol/MessageCodec.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scope::fwproto {

inline constexpr int ListMessage = 32;
inline constexpr int BlockMessage = 33;
inline constexpr int BlockLength = 900;
inline constexpr int NoFirmwareCode = 2;
inline constexpr std::size_t MaxEntries = 256;
inline constexpr int MaxPages = 40;
inline constexpr long long MaxImageSize = 1048576;
inline constexpr std::size_t OverrideReadLimit = 2047;
inline constexpr std::size_t ReplyLimit = 2047;

// Endpoint lines of the override file (at most its first 2047 bytes are looked at): lines cut at
// CR and LF, trimmed of spaces and tabs; a line is kept when it has a ':' after at least one
// character and 1 ... 5 digits after the first ':' with a value in 1 ... 65535.
std::vector<std::string> parseOverrideEndpoints(std::string_view bytes);

// Override lines in file order, then each default not already present, then the last good
// endpoint (when present) moved to the front.
std::vector<std::string> endpointCandidates(const std::vector<std::string>& overrides,
                                            const std::vector<std::string>& defaults,
                                            const std::string& lastGood);

std::string makeListRequest(int board, long long offset, const std::string& accessKey);
std::string makeBlockRequest(const std::string& name, long long offset, const std::string& accessKey);

// A number member truncated to an integer; nullopt when absent, not a number, or out of the
// 32-bit range (a wrapped value must not pass a comparison by accident).
std::optional<int> numberMember(const Json& object, const char* key);

// Collects the pages of one list.
class ListAccumulator {
public:
    enum class Step {
        NextPage, // ask for nextOffset()
        Complete, // the total was reached
        None,     // "E" 2: no firmware for this board
        Failed,   // another "E", "F" missing or not an array, an empty page before the total
    };

    Step addPage(const Json& reply, long long requestedOffset);
    long long nextOffset() const { return nextOffset_; }
    const std::vector<FirmwareEntry>& entries() const { return entries_; }
    std::vector<FirmwareEntry> takeEntries() { return std::move(entries_); }

private:
    std::vector<FirmwareEntry> entries_;
    long long nextOffset_ = 0;
};

// Checks one block reply against the entry and the requested offset, appending a consistent
// block to `image`.
enum class BlockStep { Appended, ServerError, Inconsistent };
BlockStep acceptBlock(const Json& reply, const FirmwareEntry& entry, long long offset,
                      std::vector<std::uint8_t>& image, int& serverError);

// True when two MD5 texts are equal ignoring letter case.
bool sameMd5(std::string_view a, std::string_view b);
// MD5 of the bytes as 32 lowercase hex digits; empty when the digest cannot be computed.
std::string md5Hex(const std::uint8_t* data, std::size_t length);

} // namespace scope::fwproto
