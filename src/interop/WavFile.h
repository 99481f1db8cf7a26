#pragma once

#include "interop/Signal.h"
#include "support/Tr.h"

#include <string>
#include <string_view>
#include <vector>

namespace scope::interop {

// RIFF/WAVE as written and read here (all numbers little-endian):
//
//   "RIFF" <size> "WAVE"
//   "fmt " 18: format 3 (IEEE float), channels, rate, bytes/s, block align, 32 bits, 0
//   "fact" 4: frames
//   "LIST" "INFO" "ICMT" "interval_us=<exact interval>"  "INAM" <channel names, comma-separated>
//   "data" <frames * channels * 4>: float32 volts, channels interleaved
//
// The rate is 1,000,000 / interval rounded; the comment keeps the exact interval, which the
// reader prefers. The reader takes PCM 8 (unsigned), 16, 24 and 32 bits and float32, also in
// the extensible form; PCM reads as full scale = 1 V. Chunks are walked by their stated sizes;
// one that runs past the file is refused, as are frames split by the end of the data chunk.
namespace WavError {
inline constexpr const char* NotWav = SCOPE_TR_NOOP("WavError", "不是 WAV 文件（缺少 RIFF/WAVE 头）");
inline constexpr const char* BadChunkSize = SCOPE_TR_NOOP("WavError", "WAV 块大小不对");
inline constexpr const char* NoFormat = SCOPE_TR_NOOP("WavError", "WAV 缺少 fmt 块");
inline constexpr const char* Unsupported =
    SCOPE_TR_NOOP("WavError", "WAV 采样格式不支持（只读 PCM 8/16/24/32 位和 float32）");
inline constexpr const char* NoData = SCOPE_TR_NOOP("WavError", "WAV 缺少 data 块");
inline constexpr const char* NoSuchChannel = SCOPE_TR_NOOP("WavError", "文件里没有这个通道");
} // namespace WavError

bool looksLikeWav(std::string_view bytes);
// Reads the channel'th channel (0-based) into out (one channel).
bool readWav(std::string_view bytes, std::size_t channel, SignalSet& out, std::string* error);
// The names of every channel (INAM's, else CH1, CH2, ...), from the chunks alone.
bool wavChannelNames(std::string_view bytes, std::vector<std::string>& names, std::string* error);
bool writeWav(const std::string& path, const SignalSet& set, std::string* error);

} // namespace scope::interop
