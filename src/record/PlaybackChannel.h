#pragma once

#include "model/ChannelModel.h"
#include "record/CsvStream.h"
#include "support/Tr.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scope {

class LongRecording;

// A loaded recording: every point in screen units and the window of it that is shown.
// Invariant after every operation: 0 <= offset <= max(0, size - window).
//
// A recording too long to hold (or a split set) is played through `longRecording` instead:
// samples stay empty, the shown window and every step are the long recording's, and window and
// offset mirror its own (saturated to int).
struct PlaybackChannel {
    static constexpr std::size_t MaxSamples = 2000000;

    std::string fileName;
    std::string columnName;
    double intervalUs = 0;
    int millivoltsPerDiv = 0;
    std::vector<std::int16_t> samples;
    int window = 600;
    int offset = 0;
    std::shared_ptr<LongRecording> longRecording;

    // Points that can be shown: every sample, or what a long recording has read so far.
    std::uint64_t length() const;
    ChannelModel toChannelModel() const;
    bool scrollBy(int points);
    void zoomIn();
    void zoomOut();
    double positionPercent() const;
    int scrollStep() const;
    int pageStep() const;

private:
    void zoomTo(int w);
};

// Reads a recording written by CsvRecorder, or any CSV of the same shape:
//
//   optional UTF-8 BOM; lines end at LF, one trailing CR is dropped; empty lines are skipped
//   "#..." lines: the first one containing "us/" gives the interval (the number before it),
//                 the first usable one containing "mV/div" gives the scale
//   the first other line once both are known is the column line: the channel name follows
//   its last comma ("_mV" dropped)
//   after it, data rows: the value is everything after the second comma (mV)
//
// A path that is not a regular file (a folder, a FIFO, a device) cannot be opened. On failure
// the error text says why (one of the user-facing texts below) and target is left
// in an unspecified state.
bool readCsv(PlaybackChannel& target, const std::string& path, std::string* error);
// The same on bytes already in memory; fileName is what the channel is labelled with.
bool readCsvBytes(PlaybackChannel& target, std::string_view data, const std::string& fileName,
                  std::string* error);

// Min/max reduction of source[first, first + length) into `buckets` ranges: each non-empty range
// contributes its smallest and largest value (one value when they are at the same position), in
// time order, so short spikes survive. Between buckets and 2 * buckets points.
std::vector<std::int16_t> decimateMinMax(const std::vector<std::int16_t>& source, std::size_t first,
                                         std::size_t length, std::size_t buckets);

namespace CsvError {
inline constexpr const char* CannotOpen = SCOPE_TR_NOOP("CsvError", "打不开这个文件");
inline constexpr const char* NoInterval = SCOPE_TR_NOOP("CsvError", "缺少采样行（没有 us/点）");
inline constexpr const char* NoScale = SCOPE_TR_NOOP("CsvError", "缺少档位行（没有 mV/div）");
inline constexpr const char* NoChannelColumn = SCOPE_TR_NOOP("CsvError", "列名行读不懂（缺少通道列）");
inline constexpr const char* EmptyChannelName = SCOPE_TR_NOOP("CsvError", "列名行里没有通道名");
inline constexpr const char* NoColumnLine = SCOPE_TR_NOOP("CsvError", "缺少列名行");
inline constexpr const char* NoData = SCOPE_TR_NOOP("CsvError", "缺少数据行");
inline constexpr const char* TooLarge = SCOPE_TR_NOOP("CsvError", "文件太大（超过 200 万点）");
inline constexpr const char* Changed = SCOPE_TR_NOOP("CsvError", "文件在读取时改变了");
inline constexpr const char* PartsDiffer = SCOPE_TR_NOOP("CsvError", "分段记录的通道或档位不一致");
} // namespace CsvError

} // namespace scope
