#include "record/LongPlayback.h"

#include "model/Format.h"
#include "record/LongRecording.h"
#include "support/Tr.h"

#include <cmath>

namespace scope {

bool readRecordingOfAnyLength(PlaybackChannel& target, const std::string& path, const std::string& cacheDir,
                              const RecordingRead& read, std::string* error,
                              LongRecording::BuildProgress progress) {
    const std::vector<std::string> parts = LongRecording::partsOf(path);
    std::string why;
    if (parts.size() == 1) {
        if (read ? read(target, path, &why) : readCsv(target, path, &why))
            return true;
        // Only a file too long to hold goes on to the long reader; every other error stands.
        if (why != translateText("CsvError", CsvError::TooLarge)) {
            if (error)
                *error = why;
            return false;
        }
    }
    auto recording = std::make_shared<LongRecording>();
    std::string longWhy;
    if (!recording->open(parts, cacheDir, &longWhy, std::move(progress))) {
        // Too long, and not a CSV recording the long reader plays (another format): the first
        // refusal says more.
        if (error)
            *error = why.empty() ? longWhy : why;
        return false;
    }
    target = PlaybackChannel{};
    target.fileName = recording->fileName();
    target.columnName = recording->columnName();
    target.intervalUs = recording->intervalUs();
    target.millivoltsPerDiv = recording->millivoltsPerDiv();
    target.window = static_cast<int>(recording->window);
    target.offset = 0;
    target.longRecording = std::move(recording);
    return true;
}

LongPlaybackStatus longPlaybackStatus(const PlaybackChannel& playback) {
    LongPlaybackStatus st;
    if (!playback.longRecording)
        return st;
    st.longRecording = true;
    LongRecording& r = *playback.longRecording;
    st.building = !r.complete();
    st.progress = r.progress();
    if (!st.building)
        st.failed = !r.waitUntilComplete(&st.error); // complete: returns at once
    return st;
}

std::string playbackPositionText(const PlaybackChannel& playback) {
    std::string text = formatFixed(playback.positionPercent(), 1) + "%";
    const LongPlaybackStatus st = longPlaybackStatus(playback);
    if (st.building)
        text = formatText(SCOPE_TR("LongPlayback", "%1（已读 %2%）"),
                          {text, std::to_string(static_cast<int>(std::floor(st.progress * 100.0)))});
    return text;
}

} // namespace scope
