/*
 * Records one channel of a device tab to a CSV file. `recordTargetOf` snapshots what the file
 * header needs from the session, and `startRecording` opens a `CsvRecorder` and stores it in the
 * tab state. `recordFrame` then appends the chosen channel of each frame, and `stopRecording`
 * closes the file. Every operation returns a notice to show, empty on success; a failed append
 * closes the recording itself and drops the recorder.
 */
#include "tabs/Recording.h"

#include "protocol/DeviceSession.h"
#include "support/Tr.h"

#include <algorithm>

namespace scope {

RecordTarget recordTargetOf(const DeviceSession* session) {
    RecordTarget t;
    if (!session)
        return t;
    // Ready means the session is in state `Ready`. Channel names and range indexes are collected
    // in step, one pair per shown channel.
    t.ready = session->state() == SessionState::Ready;
    t.deviceName = session->name();
    t.uniqueId = session->uniqueId();
    const int count = session->shownChannelCount();
    for (int i = 0; i < count; ++i) {
        t.channelNames.push_back(session->channelName(i));
        t.rangeIndexes.push_back(session->rangeIndexOf(i));
    }
    t.sampleIntervalUs = session->sampleIntervalUs();
    return t;
}

namespace {
std::string finishedNotice(const CsvRecorder& r, bool ok) {
    const std::string rows = std::to_string(r.rows());
    const std::string parts = std::to_string(r.parts());
    // A failed write means the file holds what was written before it; say so, never "saved".
    if (r.parts() > 1)
        return formatText(ok ? SCOPE_TR("Recording", "记录已保存: %1 (%2 点) 共 %3 段")
                             : SCOPE_TR("Recording", "记录写入失败，已停止: %1 (%2 点) 共 %3 段"),
                          {r.path(), rows, parts});
    return formatText(ok ? SCOPE_TR("Recording", "记录已保存: %1 (%2 点)")
                         : SCOPE_TR("Recording", "记录写入失败，已停止: %1 (%2 点)"),
                      {r.path(), rows});
}
} // namespace

std::string startRecording(DeviceTabState& tab, const RecordTarget& target, const std::string& recordDir,
                           std::uint64_t splitBytes) {
    if (!target.ready)
        return translateText("RecordNotice", RecordNotice::NotReady);
    const int count = static_cast<int>(target.channelNames.size());
    if (count <= 0)
        return translateText("RecordNotice", RecordNotice::NoChannels);
    // The channel is clamped for the header and column name only; `tab.recordChannel` itself is
    // unchanged, and `recordFrame` checks it against each snapshot.
    const auto c = static_cast<std::size_t>(std::clamp(tab.recordChannel, 0, count - 1));
    const std::string& name = target.channelNames[c];
    // A channel without a range index is written with a 1000 mV/div scale.
    const int mv = c < target.rangeIndexes.size() ? millivoltsForRange(target.rangeIndexes[c]) : 1000;
    const auto header = csvHeaderLines(target.deviceName, target.uniqueId, target.sampleIntervalUs, name, mv);
    const std::string path = timestampedName(recordDir, "scope_", ".csv");
    auto recorder = std::make_unique<CsvRecorder>();
    // The new file is opened before any current recording is touched, so a failure here leaves an
    // ongoing recording running.
    if (path.empty() || !recorder->open(path, header, {name + "_mV"}, target.sampleIntervalUs))
        return translateText("RecordNotice", RecordNotice::CannotCreate);
    recorder->splitEvery(splitBytes);
    // An existing recording is closed and replaced only once the new file is open; the result of
    // that close is not reported.
    if (tab.recorder)
        tab.recorder->close();
    tab.recorder = std::move(recorder);
    return {};
}

std::string stopRecording(DeviceTabState& tab) {
    if (!tab.recorder)
        return {};
    const bool ok = tab.recorder->close();
    // The notice is built before the reset because it reads the recorder's path, row count and
    // part count.
    std::string notice = finishedNotice(*tab.recorder, ok);
    tab.recorder.reset();
    return notice;
}

std::string recordFrame(DeviceTabState& tab, const std::vector<ChannelModel>& snapshot) {
    if (!tab.recorder || !tab.recorder->isOpen() || tab.recordChannel < 0 ||
        tab.recordChannel >= static_cast<int>(snapshot.size()))
        return {};
    const auto& ch = snapshot[static_cast<std::size_t>(tab.recordChannel)];
    // Each frame is written with its own mV/div, taken from the snapshot channel.
    if (tab.recorder->appendFrame(ch, ch.millivoltsPerDiv))
        return {};
    std::string notice = finishedNotice(*tab.recorder, false);
    tab.recorder.reset();
    return notice;
}

} // namespace scope
