#pragma once

#include "model/ChannelModel.h"
#include "record/PlaybackChannel.h"
#include "support/Tr.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace scope::interop {

// One channel as other tools see it: volts at a fixed interval.
struct Signal {
    std::string name;
    std::vector<float> volts;
    int millivoltsPerDiv = 0; // the scale it was shown at; 0 when it has none
};

// What an export writes and an import yields: one or more channels sampled together.
struct SignalSet {
    double intervalUs = 0;
    std::vector<Signal> channels;
};

namespace ExportError {
inline constexpr const char* NoSamples = SCOPE_TR_NOOP("ExportError", "没有可导出的数据");
inline constexpr const char* BadInterval = SCOPE_TR_NOOP("ExportError", "采样间隔无效");
inline constexpr const char* Uneven = SCOPE_TR_NOOP("ExportError", "各通道点数不同，无法一起导出");
inline constexpr const char* TooLarge = SCOPE_TR_NOOP("ExportError", "数据太多，这种格式装不下");
inline constexpr const char* CannotCreate = SCOPE_TR_NOOP("ExportError", "无法创建导出文件");
inline constexpr const char* WriteFailed = SCOPE_TR_NOOP("ExportError", "导出文件写入失败");
inline constexpr const char* OneChannel = SCOPE_TR_NOOP("ExportError", "CSV 只能导出一个通道");
} // namespace ExportError

// Volts of a channel's shown samples (screen units at its scale).
Signal signalOf(const ChannelModel& channel);
// Volts of a whole loaded recording.
Signal signalOf(const PlaybackChannel& recording);
// Volts of samples in screen units at a scale.
Signal signalOf(const std::string& name, std::span<const std::int16_t> samples, int millivoltsPerDiv);

// A recording for the player: the scale (whole mV per division) is the smallest that keeps the
// signal within ±4 divisions, so it fills the screen's height. False (with CsvError::NoData or
// TooLarge) when the signal is empty or longer than the player holds.
bool toPlayback(const Signal& signal, double intervalUs, const std::string& fileName, PlaybackChannel& out,
                std::string* error);

// The exact interval as written into files ("0.5", "1", "0.1"): the shortest text that reads
// back as the same double.
std::string intervalText(double intervalUs);

} // namespace scope::interop
