#pragma once

#include "interop/Signal.h"
#include "support/Tr.h"

#include <string>
#include <string_view>
#include <vector>

namespace scope::interop {

// A sigrok session file (.sr), as libsigrok reads and writes it: a zip holding
//
//   version               "2"
//   metadata              INI text:  [device 1]  samplerate=<Hz>  total analog=<n>
//                                    analog<k>=<channel name>  (k from 1, after any logic probes)
//                                    interval_us=<exact interval> (ours; libsigrok skips it)
//   analog-1-<k>-<chunk>  float32 volts, little-endian, chunks numbered from 1
//
// Logic-only sessions have "capturefile" and "total probes" instead; analog channels are then
// numbered after the probes. The writer stores chunks of at most 4 MiB, as libsigrok does.
namespace SigrokError {
inline constexpr const char* NotSession =
    SCOPE_TR_NOOP("SigrokError", "不是 sigrok 会话文件（缺少 version 或 metadata）");
inline constexpr const char* BadVersion = SCOPE_TR_NOOP("SigrokError", "sigrok 会话文件版本不支持");
inline constexpr const char* BadMetadata = SCOPE_TR_NOOP("SigrokError", "sigrok 会话的 metadata 读不懂");
inline constexpr const char* NoAnalog = SCOPE_TR_NOOP("SigrokError", "sigrok 会话里没有模拟通道");
inline constexpr const char* NoSuchChannel = SCOPE_TR_NOOP("SigrokError", "文件里没有这个通道");
inline constexpr const char* BadChunkSize =
    SCOPE_TR_NOOP("SigrokError", "sigrok 数据块大小不对（不是 4 字节的整数倍）");
inline constexpr const char* NoData = SCOPE_TR_NOOP("SigrokError", "sigrok 会话里没有这个通道的数据");
} // namespace SigrokError

// Reads the channel'th analog channel (0-based) into out (one channel). Zip texts (ZipError)
// for a malformed archive.
bool readSigrokSession(std::string_view bytes, std::size_t channel, SignalSet& out, std::string* error);
// The names of its analog channels (the metadata's, else CH1, CH2, ...), from the metadata alone.
bool sigrokChannelNames(std::string_view bytes, std::vector<std::string>& names, std::string* error);
bool writeSigrokSession(const std::string& path, const SignalSet& set, std::string* error);

} // namespace scope::interop
