#pragma once

// Playback of a recording of any length. A file the reader can hold whole (at most
// PlaybackChannel::MaxSamples points) is read by the given read function exactly as before; a
// longer file, or the first part of a split set ("<name>-part2.csv" … beside it), is played
// through a LongRecording whose summary is built in the background.
#include "record/LongRecording.h"
#include "record/PlaybackChannel.h"

#include <functional>
#include <string>

namespace scope {

using RecordingRead =
    std::function<bool(PlaybackChannel& target, const std::string& path, std::string* error)>;

// An empty `read` means readCsv. cacheDir is where the summary goes when the recording's own
// folder is not writable. `progress` follows the summary's build (see LongRecording).
bool readRecordingOfAnyLength(PlaybackChannel& target, const std::string& path, const std::string& cacheDir,
                              const RecordingRead& read, std::string* error,
                              LongRecording::BuildProgress progress = {});

// What a long recording's summary is doing.
struct LongPlaybackStatus {
    bool longRecording = false; // false: an ordinary playback (nothing below applies)
    bool building = false;      // the summary is still being built
    double progress = 1.0;      // 0 … 1 of it
    bool failed = false;        // the build stopped on a bad file; error says why
    std::string error;
};
LongPlaybackStatus longPlaybackStatus(const PlaybackChannel& playback);

// The measurement bar's position text: "12.5%", and while the summary is built
// "12.5%（已读 45%）".
std::string playbackPositionText(const PlaybackChannel& playback);

} // namespace scope
