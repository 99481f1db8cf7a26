#include "record/LongPlayback.h"

#include "model/Format.h"
#include "record/CsvStream.h"
#include "record/LongRecording.h"
#include "support/Tr.h"

#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

namespace scope {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Whether a line after the header block is one the plain reader surely takes as a point: its
// third field starts with a number ("12", "-3.5", ".5", "+0x1F"). Values in other spellings are
// not counted, so the count never exceeds the reader's.
bool surePoint(std::string_view s) {
    const auto c1 = s.find(',');
    if (c1 == std::string_view::npos)
        return false;
    const auto c2 = s.find(',', c1 + 1);
    if (c2 == std::string_view::npos)
        return false;
    std::size_t i = c2 + 1;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    if (i < s.size() && s[i] == '.')
        ++i;
    return i < s.size() && isDigit(s[i]);
}

// At least how many points the plain reader would find in the CSV file at `path`, counted up to
// just past `limit` from the line ends and the third fields alone, without reading a value. A
// file too small to hold more than `limit` points ("0,0,0" and a line end each) is not read.
std::uint64_t pointsAtLeast(const std::string& path, std::uint64_t limit) {
    constexpr std::size_t ShortLine = 4096; // a longer line is not counted
    File file;
    std::uint64_t size = 0;
    if (!openRegularFile(path, file, &size) || (size + 1) / 6 <= limit)
        return 0;
    bool first = true, interval = false, scale = false, columns = false;
    std::uint64_t count = 0;
    auto take = [&](std::string_view s) {
        if (first && s.size() >= 3 && s.substr(0, 3) == "\xEF\xBB\xBF")
            s.remove_prefix(3);
        first = false;
        if (!s.empty() && s.back() == '\r')
            s.remove_suffix(1);
        if (s.empty())
            return;
        if (s.front() == '#') {
            interval = interval || s.find("us/") != std::string_view::npos;
            scale = scale || s.find("mV/div") != std::string_view::npos;
            return;
        }
        if (!columns) {
            columns = interval && scale; // this line names the columns
            return;
        }
        if (surePoint(s))
            ++count;
    };
    std::vector<char> buffer(1 << 20);
    std::string carry;
    bool carryTooLong = false;
    while (count <= limit) {
        const long long n = file.read(buffer.data(), buffer.size());
        if (n <= 0)
            break;
        const char* p = buffer.data();
        const char* const end = p + n;
        while (p < end && count <= limit) {
            const auto* nl =
                static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            const std::string_view piece(p, static_cast<std::size_t>((nl ? nl : end) - p));
            if (!nl) { // the line goes on in the next read
                carryTooLong = carryTooLong || carry.size() + piece.size() > ShortLine;
                if (!carryTooLong)
                    carry.append(piece);
                break;
            }
            if (carry.empty() && !carryTooLong) {
                take(piece);
            } else {
                if (!carryTooLong && carry.size() + piece.size() <= ShortLine) {
                    carry.append(piece);
                    take(carry);
                } else {
                    first = false;
                }
                carry.clear();
                carryTooLong = false;
            }
            p = nl + 1;
        }
    }
    if (!carry.empty() && !carryTooLong && count <= limit)
        take(carry);
    return count;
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
        // Surely more points than the plain reader holds: straight to the long reader, without
        // reading the first two million values only to drop them. Whatever the long reader does
        // not open takes the plain path, as every shorter file does.
        if (pointsAtLeast(path, PlaybackChannel::MaxSamples) > PlaybackChannel::MaxSamples &&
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
