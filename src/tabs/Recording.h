#pragma once

#include "support/Tr.h"
#include "tabs/DeviceTabState.h"

#include <cstdint>
#include <string>
#include <vector>

namespace scope {

class DeviceSession;

// What starting a recording needs to know of a tab's device.
struct RecordTarget {
    bool ready = false; // the tab has a session in state Ready
    std::string deviceName;
    long long uniqueId = 0;
    std::vector<std::string> channelNames; // shown channels
    std::vector<int> rangeIndexes;         // one per shown channel
    double sampleIntervalUs = 0;
};
// Read from a tab's session (null: the tab has none).
RecordTarget recordTargetOf(const DeviceSession* session);

namespace RecordNotice {
inline constexpr const char* NotReady = SCOPE_TR_NOOP("RecordNotice", "设备未就绪，请等连接完成");
inline constexpr const char* NoChannels = SCOPE_TR_NOOP("RecordNotice", "没有可用通道");
inline constexpr const char* CannotCreate = SCOPE_TR_NOOP("RecordNotice", "无法创建记录文件");
} // namespace RecordNotice

// Starts recording the tab's recordChannel into a new file in recordDir (split into parts of
// about splitBytes each when it is not 0). Returns the status notice to show; empty when the
// recording started.
std::string startRecording(DeviceTabState& tab, const RecordTarget& target, const std::string& recordDir,
                           std::uint64_t splitBytes = 0);
// Stops the tab's recording; the notice says where it was saved and how many points it holds
// (or that the last write failed). Empty when the tab was not recording.
std::string stopRecording(DeviceTabState& tab);
// Appends the record channel's frame from a snapshot. A failed write stops the recording and
// returns its notice; otherwise empty.
std::string recordFrame(DeviceTabState& tab, const std::vector<ChannelModel>& snapshot);

} // namespace scope
