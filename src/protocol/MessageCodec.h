#pragma once

// Device link messages are compact JSON objects, members in ascending name order, with no
// separator between them on a byte stream: {"C":1,"M":6,"P":10}{"M":253}...
// Builders produce exactly that form; readers never throw and fall back to -1 / empty.

#include <array>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scope {

namespace MessageClass {
enum : int {
    Report = 4,
    Query = 5,
    Set = 6,
    AddressReply = 8,
    ConnectRequest = 10,
    RelayAck = 248,
    RelayBind = 250,
    Probe = 251,
    Announce = 252,
    Heartbeat = 253,
};
} // namespace MessageClass

namespace ParamCode {
enum : int {
    SampleInterval = 4,
    ChannelRange = 5,
    RunState = 10,
    TimebaseStep = 12,
    RangeStep = 13,
    Coupling = 15,
    TriggerMode = 21,
    TriggerEdge = 22,
    TriggerLevel = 23,
    TriggerSource = 24,
    TriggerPosition = 25,
    Identity = 26,
    ChannelType = 27,
    UpperLimit = 28,
    LowerLimit = 29,
    RecordLength = 31,
    Calibration = 36,
};
} // namespace ParamCode

// Values of some parameters, as the instrument sends and takes them.
inline constexpr int RunStateRunning = 0; // ParamCode::RunState "C"
inline constexpr int RunStateStopped = 1;
inline constexpr int CouplingAc = 0; // ParamCode::Coupling "C"
inline constexpr int CouplingDc = 1;
inline constexpr int RangeStepDown = 1; // ParamCode::RangeStep "C"
inline constexpr int RangeStepUp = 2;
inline constexpr int ChannelTypeHidden = 6; // ParamCode::ChannelType "ChType": a channel not shown

// Trigger settings; their codes are the "C" of ParamCode::TriggerMode and ParamCode::TriggerEdge.
enum class TriggerMode { Auto = 0, Normal = 1, Single = 2 };
enum class TriggerEdge { Rising = 0, Falling = 1, Both = 2 };
int codeOf(TriggerMode mode);
int codeOf(TriggerEdge edge);
// The setting a code stands for; none for a code the instrument does not take.
std::optional<TriggerMode> triggerModeFromCode(int code);
std::optional<TriggerEdge> triggerEdgeFromCode(int code);

// Bootloader replies carry "M0" instead of "M".
namespace BootloaderReply {
enum : int {
    Finish = 244,
    Write = 245,
    Erase = 246,
};
} // namespace BootloaderReply

// Volts per division in millivolts, index 0 ... 14; index 6 is the default.
inline constexpr std::array<int, 15> RangeTable{10,   20,    50,    100,   200,    500,    1000,  2000,
                                                5000, 10000, 20000, 50000, 100000, 200000, 500000};
inline constexpr int DefaultRangeIndex = 6;

// RangeTable value of an index; 1000 mV when the index is outside 0 ... 14.
int millivoltsForRange(int index);
// Index of a RangeTable value, or -1.
int rangeIndexForMillivolts(int mv);

struct DeviceIdentity {
    int board = 0;
    int uniqueId = 0;
    int channelCount = 0;
    bool checkOnline = false;
    int version = -1;
};

using Json = nlohmann::json;

std::string makeQuery(int p, int s = -1);
std::string makeSet(int p, int c, int s = -1);
std::string makeBare(int m);
std::string makeSet(TriggerMode mode);
std::string makeSet(TriggerEdge edge);
// Compact serialisation of any object (nlohmann keeps object members sorted by name).
std::string dumpCompact(const Json& value);

std::optional<Json> parseMessage(std::string_view text);
int intOr(const Json& value, const char* key, int fallback);
// The member as UTF-8 when it is a non-empty string of valid UTF-8; empty otherwise.
std::string wideStringOf(const Json& value, const char* key);
bool parseIdentity(std::string_view text, DeviceIdentity& out);
bool parseIdentityValue(const Json& value, DeviceIdentity& out);

// True when the text is well-formed UTF-8.
bool isValidUtf8(std::string_view text);
// Length of a UTF-8 text in UTF-16 code units (the unit used when texts are cut to a size).
std::size_t utf16Length(std::string_view utf8);

// Cuts complete JSON objects out of a byte stream that may carry stray bytes and arrive in
// arbitrary pieces. Each "{" is a candidate start; the first of the first `candidates` of them
// whose object closes is taken, and everything before it is dropped. The scan of a candidate
// that is still open at the end of the buffer is kept and resumed when more bytes arrive, so
// a message that comes in many small reads is scanned once, not once per read. Used by one
// receiving thread at a time.
class FrameBuffer {
public:
    static constexpr std::size_t Limit = 65536;

    void append(const char* data, std::size_t length);
    bool extractNext(std::string& out, int candidates = 8);
    // Same as extractNext but returns a view into the buffer, valid until the next call on
    // this object. Saves a copy on the hot receive path.
    bool extractNextView(std::string_view& out, int candidates = 8);
    void clear();
    std::size_t size() const { return buffer_.size() - start_; }
    std::string_view contents() const { return std::string_view(buffer_).substr(start_); }

private:
    // Where the scan of one candidate stopped: it has not closed before `next`.
    struct OpenScan {
        std::size_t open = 0; // its "{"
        std::size_t next = 0; // the next byte to scan; past the end after an escaping backslash
        int depth = 0;
        bool inString = false;
    };

    static bool advance(OpenScan& scan, const char* base, std::size_t end);
    bool take(const OpenScan& scan, std::string_view& out);
    void compact();
    void forgetScans();

    std::string buffer_;
    std::size_t start_ = 0; // bytes before start_ are already consumed
    // The first candidates from start_, in order, all still open at the end of the buffer;
    // no other "{" lies between the last of them (or start_) and searchFrom_.
    std::vector<OpenScan> scans_;
    std::size_t searchFrom_ = 0;
};

} // namespace scope
