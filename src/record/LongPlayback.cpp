#include "record/LongPlayback.h"

#include "model/Format.h"
#include "record/CsvStream.h"
#include "record/LongRecording.h"
#include "support/Tr.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace scope {

namespace {

// An estimate of the points in the CSV file at `path`, read only until it is past `limit`: the
// lines, less one per '#' (every header or comment line has one) and the column line. Two
// memchr counts per read, far cheaper than reading the values; a file too small to hold
// more than `limit` points ("0,0,0" and a line end each) is not read at all. Blank lines and
// lines without a value are counted although the reader finds no point in them.
std::uint64_t countOf(const char* p, const char* end, char c) {
    std::uint64_t n = 0;
    while ((p = static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(end - p))))) {
        ++n;
        ++p;
    }
    return n;
}

std::uint64_t estimatedPoints(const std::string& path, std::uint64_t limit) {
    File file;
    std::uint64_t size = 0;
    if (!openRegularFile(path, file, &size) || (size + 1) / 6 <= limit)
        return 0;
    std::vector<char> buffer(1 << 20);
    std::uint64_t lines = 0, hashes = 0;
    bool endsOpen = false;
    for (;;) {
        const long long n = file.read(buffer.data(), buffer.size());
        if (n <= 0)
            break;
        const char* end = buffer.data() + n;
        lines += countOf(buffer.data(), end, '\n');
        hashes += countOf(buffer.data(), end, '#');
        endsOpen = *(end - 1) != '\n';
        if (lines > limit + hashes + 1 + 1) // already past it
            break;
    }
    lines += endsOpen ? 1 : 0;
    return lines > hashes + 1 ? lines - hashes - 1 : 0;
}

// The recording as a LongRecording, its summary built in the background.
bool openLong(PlaybackChannel& target, const std::vector<std::string>& parts, const std::string& cacheDir,
              std::string* error, LongRecording::BuildProgress progress) {
    auto recording = std::make_shared<LongRecording>();
    if (!recording->open(parts, cacheDir, error, std::move(progress)))
        return false;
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

} // namespace

bool readRecordingOfAnyLength(PlaybackChannel& target, const std::string& path, const std::string& cacheDir,
                              const RecordingRead& read, std::string* error,
                              LongRecording::BuildProgress progress) {
    const std::vector<std::string> parts = LongRecording::partsOf(path);
    std::string why;
    if (parts.size() == 1) {
        // More points than the plain reader holds: straight to the long reader, without reading
        // the first two million values only to drop them. Whatever the long reader does not open
        // takes the plain path, as every shorter file does.
        if (estimatedPoints(path, PlaybackChannel::MaxSamples) > PlaybackChannel::MaxSamples &&
            openLong(target, parts, cacheDir, nullptr, progress))
            return true;
        if (read ? read(target, path, &why) : readCsv(target, path, &why))
            return true;
        // Only a file too long to hold goes on to the long reader; every other error stands.
        if (why != translateText("CsvError", CsvError::TooLarge)) {
            if (error)
                *error = why;
            return false;
        }
    }
    std::string longWhy;
    if (!openLong(target, parts, cacheDir, &longWhy, std::move(progress))) {
        // Too long, and not a CSV recording the long reader plays (another format): the first
        // refusal says more.
        if (error)
            *error = why.empty() ? longWhy : why;
        return false;
    }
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
