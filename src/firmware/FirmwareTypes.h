#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace scope {

// A firmware version code: major * 1000000 + minor * 10000 + patch * 100 + build; negative when
// unknown.
// Display text: "major.minor.patch", then ".build" when build > 1; empty for a negative code.
std::string versionText(int code);

// One image offered by the firmware server.
struct FirmwareEntry {
    std::string name;   // the server's identifier, sent back when downloading (UTF-8 as received)
    int version = -1;   // never negative in a kept entry
    long long size = 0; // bytes; 0 when the server gave none
    std::string md5;    // 32 hex digits; empty when the server gave none
};

// What kind of failure an error text reports, so that callers need not read the text (it is
// in the user's language).
enum class FirmwareFailure {
    Other,
    Unreachable, // no server answered
    Refused,     // the server or its data failed a check (entry, MD5, size, server error code)
};

struct FirmwareListResult {
    bool complete = false;
    bool none = false; // the server has no firmware for the board type
    std::string error; // empty unless the request failed
    FirmwareFailure failure = FirmwareFailure::Other;
    std::vector<FirmwareEntry> entries;
};

struct FirmwareDownloadResult {
    bool ok = false;
    bool cancelled = false;
    std::string error; // empty on success and on cancellation
    FirmwareFailure failure = FirmwareFailure::Other;
    std::vector<std::uint8_t> image;
};

} // namespace scope
