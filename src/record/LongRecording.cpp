/*
 * Plays a CSV recording too large to hold in memory by building, on a background thread, a min/max
 * summary of its samples at up to MaxLevels resolutions, a table of restart positions and, where a
 * file can be written, a file of the raw 16-bit points. open stats every part and parses the first
 * part's header at once. It then either loads a summary saved beside the first part or in the
 * cache folder, or starts build() on a thread that shares State through a shared pointer. The
 * builder appends samples in file order under the mutex, so total, checkpoints and levels only
 * grow while readers poll them. Shown windows come from the raw file when it exists, otherwise
 * from the CSV parsed again from the nearest checkpoint, and toChannelModel uses the summary
 * levels once a window is wider than RawWindowMax.
 */
#include "record/LongRecording.h"

#include "platform/File.h"
#include "platform/Process.h"
#include "record/CsvRecorder.h"
#include "record/CsvStream.h"
#include "record/PlaybackChannel.h"
#include "support/Tr.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

namespace scope {

namespace {

// Each read of this size adds one checkpoint, so a window parsed from the CSV starts at most about
// one chunk before its first point.
constexpr std::size_t ChunkBytes = 256 * 1024; // also the spacing of the position table
// Level l holds one min/max pair per BaseBlock·Fanout^l points, so sixteen levels cover any count
// a 64-bit total can reach at practical fanouts.
constexpr int MaxLevels = 16;
// Written first in every saved summary; loadCache rejects a file whose first eight bytes differ.
constexpr char Magic[8] = {'S', 'C', 'S', 'U', 'M', '0', '0', '1'};

// A part's identity at open time: saveCache stores size and mtime, loadCache compares them, and
// build checks the size again after reading.
struct Part {
    std::string path;
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;
};

// Where parsing may start again: sample index, part and byte position of a line start.
struct Checkpoint {
    // Samples before this line across all parts, so readPoints can binary-search checkpoints by
    // sample.
    std::uint64_t sample = 0;
    std::uint32_t part = 0;
    std::uint64_t byte = 0;
};

struct Level {
    std::vector<std::int16_t> lo, hi;
};

// Fails for anything that is not a regular file, so a directory or device named as a part stops
// open.
bool statPart(const std::string& path, Part& p) {
    FileInfo info;
    if (!pathInfo(path, info) || !info.regular)
        return false;
    p.path = path;
    p.size = info.size;
    p.mtimeNs = info.modifiedNs;
    return true;
}

// 64-bit FNV-1a of the path's bytes, used only to name the summary in the cache folder.
std::uint64_t fnv1a(const std::string& s) {
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : s)
        h = (h ^ c) * 1099511628211ULL;
    return h;
}

// "/a/b/rec.csv" gives "rec.csv"; a path without '/' is returned whole.
std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/a/b/rec.csv" gives "/a/b/.rec.csv.summary"; "rec.csv" gives ".rec.csv.summary" in the working
// folder.
std::string besideCachePath(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    return folder + "." + baseName(path) + ".summary";
}

// The points themselves beside a summary ("….summary" -> "….raw"): 16-bit screen units in
// order, so that a shown window is one read instead of parsing CSV rows again.
std::string rawPathOf(const std::string& summaryPath) {
    // Assumes summaryPath ends in ".summary", as both summary paths built here do.
    return summaryPath.substr(0, summaryPath.size() - std::string_view(".summary").size()) + ".raw";
}

// "/a/b/c" gives "/a/b" (no trailing slash); a bare name gives "", matching what startRaw and
// finishRaw compare.
std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The normalized absolute path is hashed so two spellings of the same file share one summary; when
// absolute() fails the path is hashed as given.
std::string folderCachePath(const std::string& cacheDir, const std::string& path) {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec).lexically_normal().string();
    char hex[17];
    // Sixteen zero-padded hex digits plus the terminator fill hex[17] exactly.
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a(ec ? path : absolute)));
    return cacheDir + "/" + hex + ".summary";
}

} // namespace

// Shared by the LongRecording and its builder thread; the fields under the mutex are the ones both
// sides touch while the build runs.
struct LongRecording::State {
    std::vector<Part> parts;
    CsvStreamParser header; // the first part's header, for parsing data rows again

    // Guards levels, checkpoints, total, finished and error, and the accumulators while take and
    // close run.
    mutable std::mutex mutex;
    // Signalled after each stretch is added and when the build ends; waitForPoints and
    // waitUntilComplete sleep on it.
    std::condition_variable done;
    // Always MaxLevels entries, so loadCache and toChannelModel can index any level without a size
    // check.
    std::vector<Level> levels = std::vector<Level>(MaxLevels);
    // Appended in sample order, never removed; readPoints relies on that order for upper_bound.
    std::vector<Checkpoint> checkpoints;
    std::uint64_t total = 0; // points summarized
    bool finished = false;
    std::string error;

    // The raw points (see rawPathOf) once complete; -1 when there are none: parse the CSV.
    File raw; // the points as 16-bit values, once finished
    // Builder only: where the raw points are written while the summary is built.
    std::string rawTemp;
    // Null when no temporary raw file opened or a write to it failed; then windows are parsed from
    // the CSV.
    std::FILE* rawOut = nullptr;

    BuildProgress progress; // builder only
    // Set by the destructor; build checks it between stretches and rounds, so a round already
    // handed to workers still finishes.
    std::atomic<bool> stop{false};
    // Read without the mutex by progress(), hence atomic.
    std::atomic<std::uint64_t> bytesDone{0};
    // Sum of the part sizes stated at open; the denominator of progress and the bound loadCache
    // checks against.
    std::uint64_t bytesTotal = 0;
    // Joinable from open until the destructor joins it, which also makes a second open fail.
    std::thread builder;

    // Builder-only accumulators: the block of each level being filled.
    struct Acc {
        // Running min and max of the block being filled at this level, valid only while n > 0.
        std::int16_t lo = 0, hi = 0;
        std::uint32_t n = 0;
    };
    // Index level accumulates toward levels[level]; add and close only reach indices below
    // MaxLevels.
    Acc acc[MaxLevels + 1];

    // Merges one min/max pair into the level's open block and closes the block once it holds
    // BaseBlock samples (level 0) or Fanout entries (higher levels).
    void add(int level, std::int16_t lo, std::int16_t hi) {
        Acc& a = acc[level];
        if (a.n == 0) {
            a.lo = lo;
            a.hi = hi;
        } else {
            a.lo = std::min(a.lo, lo);
            a.hi = std::max(a.hi, hi);
        }
        // Closing here can cascade: a full level 0 block feeds level 1, which may fill and feed
        // level 2, and so on.
        if (++a.n == (level == 0 ? BaseBlock : Fanout))
            close(level);
    }
    // Appends the accumulated block to its level (called with the mutex held).
    void close(int level) {
        Acc& a = acc[level];
        if (a.n == 0)
            return;
        // n is reset before the block is pushed upward, so a recursive add at the next level
        // starts from this level's clean state.
        const std::int16_t lo = a.lo, hi = a.hi;
        a.n = 0;
        levels[static_cast<std::size_t>(level)].lo.push_back(lo);
        levels[static_cast<std::size_t>(level)].hi.push_back(hi);
        // Each closed block becomes one input of the level above, so level l+1 entry k covers
        // entries k·Fanout to k·Fanout+Fanout−1 of level l.
        if (level + 1 < MaxLevels)
            add(level + 1, lo, hi);
    }
    // Finest first: closing a partial level 0 block feeds level 1 before level 1 is closed, so
    // every level ends with ceil(count below / Fanout) entries, the counts loadCache expects.
    void finishLevels() {
        for (int l = 0; l < MaxLevels; ++l)
            close(l);
    }

    // A temporary raw file still open here belongs to a build that never finished, so it is closed
    // and deleted.
    ~State() {
        if (rawOut)
            std::fclose(rawOut);
        if (!rawTemp.empty())
            std::remove(rawTemp.c_str());
    }

    // How the summary is built: worker threads (0: one per core, at most 4; 1: this thread
    // alone) and bytes read at a time (0: ChunkBytes). Both set before the builder starts.
    unsigned workers = 0;
    // Read by build only, so setBuildSplit must precede open.
    std::size_t chunkBytes = 0;
    unsigned workerCount() const;
    void take(std::vector<std::int16_t>& samples);

    void build();
    bool saveCache(const std::string& path) const;
    bool loadCache(const std::string& path);
    void startRaw(const std::vector<std::string>& summaryPaths);
    void writeRaw(const std::vector<std::int16_t>& samples);
    void finishRaw(const std::string& savedSummary);
    bool openRaw(const std::string& summaryPath);
};

// Opens the temporary raw file beside the first summary path that takes one.
void LongRecording::State::startRaw(const std::vector<std::string>& summaryPaths) {
    // Tried in the order given, beside first then the cache folder; empty paths stand for a folder
    // cache that is not configured.
    for (const auto& path : summaryPaths) {
        if (path.empty())
            continue;
        std::error_code ec;
        std::filesystem::create_directories(folderOf(path), ec);
        // The process id keeps two processes building the same recording from writing one
        // temporary file.
        const std::string temp = rawPathOf(path) + ".tmp" + std::to_string(processId());
        if ((rawOut = std::fopen(temp.c_str(), "wb")) != nullptr) {
            // A 1 MiB buffer keeps take's per-stretch writes from reaching the disk one small call
            // at a time.
            std::setvbuf(rawOut, nullptr, _IOFBF, 1 << 20);
            rawTemp = temp;
            return;
        }
    }
}

// Samples are written in the order take receives them, which is file order, so point i sits at
// byte 2·i.
void LongRecording::State::writeRaw(const std::vector<std::int16_t>& samples) {
    if (!rawOut || samples.empty())
        return;
    // After a short write rawOut is null but rawTemp remains, so finishRaw still deletes the
    // partial file.
    if (std::fwrite(samples.data(), sizeof(std::int16_t), samples.size(), rawOut) != samples.size()) {
        // A full disk costs speed, not the recording: windows are parsed from the CSV.
        std::fclose(rawOut);
        rawOut = nullptr;
    }
}

// Moves the raw points beside the summary just saved (empty: none saved), or drops them.
void LongRecording::State::finishRaw(const std::string& savedSummary) {
    // ok starts false when the file is already closed, which covers a write failure earlier in the
    // build.
    bool ok = rawOut != nullptr;
    if (rawOut)
        ok = std::fclose(rawOut) == 0 && ok;
    rawOut = nullptr;
    if (rawTemp.empty())
        return;
    // rawTemp is cleared first so the destructor never deletes a file that was renamed into place.
    const std::string temp = std::exchange(rawTemp, std::string());
    // The raw file is only renamed within its own folder, so it always sits beside the summary it
    // matches; otherwise it is discarded.
    if (!ok || savedSummary.empty() || folderOf(temp) != folderOf(savedSummary) ||
        std::rename(temp.c_str(), rawPathOf(savedSummary).c_str()) != 0) {
        std::remove(temp.c_str());
        return;
    }
    // Opens the renamed file so readPoints can use it for the rest of this session.
    openRaw(savedSummary);
}

// Used both after a build and after loading a cache, where the raw file may be missing or left
// over from other points.
bool LongRecording::State::openRaw(const std::string& summaryPath) {
    File file;
    FileInfo info;
    // Written with the summary it belongs to; a size that does not fit is not trusted.
    if (!file.open(rawPathOf(summaryPath), File::Mode::Read) || !file.info(info) || !info.regular ||
        info.size != total * sizeof(std::int16_t))
        return false;
    // Set only on success, so raw stays closed and readPoints parses the CSV when the size check
    // fails.
    raw = std::move(file);
    return true;
}

namespace {

// One stretch of a part handed to a worker: the line carried into it (cut as the serial parser
// cuts it) and its own complete lines; the samples come back in order.
struct Piece {
    // The line that began in earlier stretches plus this stretch's bytes up to its first newline,
    // always ending in '\n' when non-empty.
    std::string carried;
    // Points into the read buffer, so it is valid only until that buffer is read into again in the
    // next round.
    std::string_view body;
    // Filled by one worker, emptied by take on the builder thread before the next round reuses the
    // piece.
    std::vector<std::int16_t> samples;
};

} // namespace

// hardware_concurrency may report 0; the clamp turns that into one thread.
unsigned LongRecording::State::workerCount() const {
    if (workers > 0)
        return workers;
    return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

// Adds the points of one stretch in order: raw file, levels, count (called with the mutex held).
void LongRecording::State::take(std::vector<std::int16_t>& samples) {
    // The raw file gets the points before the levels, both in the same order as the CSV rows.
    writeRaw(samples);
    // The finest level a block at a time: the rest of the open block, then whole blocks.
    Acc& a = acc[0];
    // Instead of add per sample, each step takes the min and max of up to BaseBlock − a.n samples
    // at once: with a.n three short of BaseBlock and ten samples, the first step takes three and
    // closes the block, the second opens a new block with seven.
    for (std::size_t at = 0; at < samples.size();) {
        const std::size_t n = std::min<std::size_t>(samples.size() - at, BaseBlock - a.n);
        const auto [lo, hi] = std::minmax_element(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                                  samples.begin() + static_cast<std::ptrdiff_t>(at + n));
        if (a.n == 0) {
            a.lo = *lo;
            a.hi = *hi;
        } else {
            a.lo = std::min(a.lo, *lo);
            a.hi = std::max(a.hi, *hi);
        }
        a.n += static_cast<std::uint32_t>(n);
        at += n;
        if (a.n == BaseBlock)
            close(0);
    }
    // total rises only after the stretch is in the levels, so a reader that sees total never finds
    // its points missing from the summary.
    total += samples.size();
    samples.clear();
}

// Parses every part in order, filling levels, checkpoints and the raw file; the first failing part
// sets error and ends the build.
void LongRecording::State::build() {
    const std::size_t chunk = chunkBytes ? chunkBytes : ChunkBytes;
    const unsigned threads = workerCount();
    // Stretches read ahead per round once the header is behind: a few per worker.
    const std::size_t round = threads > 1 ? 4 * threads : 1;
    // One buffer per stretch of a round, since Piece::body views them until the round's samples
    // are taken.
    std::vector<std::vector<char>> buffers(round, std::vector<char>(chunk));
    std::vector<char>& buffer = buffers.front();
    std::vector<std::int16_t> samples;
    std::vector<Piece> pieces(round);
    // Parts are read one after another, and samples continue counting across them, so a sample
    // index is global to the recording.
    for (std::uint32_t p = 0; p < parts.size() && !stop; ++p) {
        File file;
        // A part that vanished or stopped being a regular file since open ends the build with
        // CannotOpen.
        if (!openRegularFile(parts[p].path, file)) {
            std::lock_guard lock(mutex);
            error = translateText("CsvError", CsvError::CannotOpen);
            break;
        }
        // A fresh parser per part, because every part carries its own header, which is checked
        // against the first part's below.
        CsvStreamParser parser;
        std::uint64_t fileBytes = 0;
        bool ok = true;
        bool ended = false;
        // Only the closing parser of the parallel phase sets this; otherwise the error comes from
        // the serial parser.
        const char* failure = nullptr; // the reader's error past the header
        std::uint64_t lastRead = 0;    // where the last stretch read started
        // Lets the end-of-part check tell a part that yielded rows from one that yielded none.
        const std::uint64_t partFirst = total;
        {
            std::lock_guard lock(mutex);
            // A part's first checkpoint has byte 0, so readPoints starting there reads the header
            // again with a fresh parser.
            checkpoints.push_back({total, p, 0}); // byte 0: parse the part's header again
        }
        // The header and first rows one stretch at a time, until the rest can be split among
        // workers: the columns are known and the unfinished line lies within the last stretch.
        while (!stop) {
            // Serial phase: the parser's header state is needed before rows can be split among
            // workers.
            const long long n = file.read(buffer.data(), buffer.size());
            if (n <= 0) {
                // A read error (negative n) fails the part even if the parser would accept what
                // was read.
                ok = n == 0 && parser.finish(samples);
                ended = true;
                break;
            }
            {
                std::lock_guard lock(mutex);
                // The checkpoint records where the carried line starts, before this chunk is fed,
                // so parsing from it repeats no sample and skips none.
                if (parser.columnsKnown())
                    checkpoints.push_back({total + samples.size(), p, parser.bytesParsed()});
                // feed and take run under the lock so a reader never sees checkpoints and total
                // out of step.
                ok = parser.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), samples);
                take(samples);
                // lastRead is the file offset of the chunk now in buffer, which the break below
                // and the pending copy need.
                lastRead = fileBytes;
                fileBytes += static_cast<std::uint64_t>(n);
                bytesDone += static_cast<std::uint64_t>(n);
                done.notify_all();
            }
            if (!ok) {
                ended = true;
                break;
            }
            if (progress)
                progress(bytesDone.load(), bytesTotal);
            // Since fileBytes − n equals lastRead, this asks whether the unfinished line began
            // inside the chunk still in buffer; a line longer than a chunk keeps the serial phase
            // going.
            if (threads > 1 && parser.columnsKnown() &&
                parser.bytesParsed() >= fileBytes - static_cast<std::uint64_t>(n))
                break;
        }
        // Parallel phase: reached only with several threads, a known column line and the part not
        // yet at its end.
        if (!ended && !stop) {
            // From here on every line is parsed alone: the header is read and nothing a row holds
            // changes the parser's state. A line is cut after MaxLine bytes as the parser cuts it.
            std::uint64_t lineStart = parser.bytesParsed();
            // The unfinished line of the last stretch read.
            std::string pending(buffer.data() + (lineStart - lastRead),
                                std::min<std::uint64_t>(fileBytes - lineStart, CsvStreamParser::MaxLine));
            // Each round reads up to round stretches, parses them concurrently, then adds them in
            // order.
            while (!stop && !ended) {
                // starts and sizes line up with pieces[0..used), one per stretch read this round.
                std::vector<Checkpoint> starts;
                std::vector<std::uint64_t> sizes;
                std::size_t used = 0;
                // Reading stops early at the end of the file, so the last round may fill fewer
                // than round pieces.
                for (; used < round; ++used) {
                    std::vector<char>& b = buffers[used];
                    const long long n = file.read(b.data(), b.size());
                    if (n <= 0) {
                        ended = true;
                        ok = n == 0;
                        break;
                    }
                    const std::string_view text(b.data(), static_cast<std::size_t>(n));
                    Piece& piece = pieces[used];
                    piece.carried.clear();
                    piece.body = {};
                    // The stretch's checkpoint is where its carried line begins; its sample index
                    // is filled in only when it is taken.
                    starts.push_back({0, p, lineStart});
                    sizes.push_back(static_cast<std::uint64_t>(n));
                    const auto first = text.find('\n');
                    // A stretch with no newline is all inside one line: it only extends pending
                    // and yields an empty piece.
                    if (first == std::string_view::npos) {
                        // pending never grows past MaxLine, the same cut the serial parser makes
                        // to a long line.
                        pending.append(
                            text.data(),
                            std::min(text.size(), CsvStreamParser::MaxLine -
                                                      std::min(CsvStreamParser::MaxLine, pending.size())));
                        fileBytes += static_cast<std::uint64_t>(n);
                        continue;
                    }
                    // last may equal first, leaving a body of zero length.
                    const auto last = text.rfind('\n');
                    piece.carried = std::move(pending);
                    // The appended part is capped so carried stays within MaxLine; e.g. 1 MiB
                    // already pending appends nothing but the line end below.
                    piece.carried.append(
                        text.data(),
                        std::min(first + 1, CsvStreamParser::MaxLine -
                                                std::min(CsvStreamParser::MaxLine, piece.carried.size())));
                    // A cut line lost its newline, so one is added to make the worker parse it as
                    // a complete line.
                    if (piece.carried.back() != '\n')
                        piece.carried += '\n';
                    // Length last − first takes everything after the first newline through the
                    // last newline inclusive.
                    piece.body = text.substr(first + 1, last - first);
                    // The next stretch's checkpoint starts right after this stretch's last
                    // newline.
                    lineStart = fileBytes + last + 1;
                    fileBytes += static_cast<std::uint64_t>(n);
                    // The bytes after the last newline start the next carried line, cut to
                    // MaxLine.
                    pending.assign(text.data() + last + 1,
                                   std::min(text.size() - (last + 1), CsvStreamParser::MaxLine));
                }
                // Each worker parses every threads-th stretch; this thread takes the first share.
                auto work = [&](unsigned w) {
                    // dataRowsOf gives each worker a parser with the header's settings but no row
                    // state, so stretches can be parsed in any order.
                    CsvStreamParser rows = CsvStreamParser::dataRowsOf(parser);
                    // Worker w takes pieces w, w+threads, …: with 3 threads and 12 pieces, worker
                    // 1 parses pieces 1, 4, 7 and 10.
                    for (std::size_t i = w; i < used; i += threads) {
                        Piece& piece = pieces[i];
                        if (!piece.carried.empty())
                            rows.feed(piece.carried, piece.samples);
                        if (!piece.body.empty())
                            rows.feed(piece.body, piece.samples);
                    }
                };
                {
                    // Helpers are joined before any piece is taken, so every samples vector is
                    // complete when read below.
                    std::vector<std::thread> helpers;
                    // No helper is started for an index at or past used, since it would have no
                    // piece.
                    for (unsigned w = 1; w < threads && w < used; ++w)
                        helpers.emplace_back(work, w);
                    work(0);
                    for (auto& t : helpers)
                        t.join();
                }
                // Taken strictly in piece order, so the points keep file order whatever order the
                // workers finished in.
                for (std::size_t i = 0; i < used && !stop; ++i) {
                    {
                        std::lock_guard lock(mutex);
                        // total here is the global index of the piece's first sample, because
                        // every earlier piece has already been taken.
                        starts[i].sample = total;
                        checkpoints.push_back(starts[i]);
                        take(pieces[i].samples);
                        bytesDone += sizes[i];
                        done.notify_all();
                    }
                    if (progress)
                        progress(bytesDone.load(), bytesTotal);
                }
            }
            if (ok && !stop) {
                // The last line without its line end, and the checks of a whole part.
                CsvStreamParser rest = CsvStreamParser::dataRowsOf(parser);
                // pending holds the part's last line with no line end; finish parses it and makes
                // the whole-part checks.
                rest.feed(pending, samples);
                ok = rest.finish(samples) ||
                     (std::strcmp(rest.error(), CsvError::NoData) == 0 && total > partFirst);
                // rest has only seen the last line, so its NoData is accepted when earlier
                // stretches of this part already gave points.
                if (!ok)
                    failure = rest.error();
            }
        }
        // The lock below is held through the remaining checks and, on error, until the loop is
        // left.
        file.close();
        std::lock_guard lock(mutex);
        // Adds what the serial phase's finish returned; it is empty after the parallel phase.
        take(samples);
        if (!ok && !stop) {
            // With no parser error, a read error is reported as CannotOpen.
            if (!failure)
                failure = parser.error() ? parser.error() : CsvError::CannotOpen;
            error = translateText("CsvError", failure);
            break;
        }
        // Parts must agree with the first one: one channel, one interval, one scale.
        if (p > 0 &&
            (parser.millivoltsPerDiv() != header.millivoltsPerDiv() ||
             parser.intervalUs() != header.intervalUs() || parser.columnName() != header.columnName())) {
            // A part with another column, interval or scale would mix incompatible points into one
            // time axis.
            error = translateText("CsvError", CsvError::PartsDiffer);
            break;
        }
        // A part whose size changed while it was read is not what the table describes.
        Part now;
        // Both the size now and the bytes actually read must match the size stored at open, the
        // size saveCache records.
        if (!statPart(parts[p].path, now) || now.size != parts[p].size || fileBytes != parts[p].size) {
            error = translateText("CsvError", CsvError::Changed);
            break;
        }
    }
    // Partial blocks are closed even after an error or stop, so the levels cover every point
    // counted in total.
    std::lock_guard lock(mutex);
    // Called under the mutex, as close requires.
    finishLevels();
}

// Binary cache: magic, part count, each part's size and mtime, total, checkpoints, levels.
bool LongRecording::State::saveCache(const std::string& path) const {
    // Written to a temporary file and renamed only when complete, so loadCache never sees a
    // half-written summary.
    const std::string temp = path + ".tmp" + std::to_string(processId());
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f)
        return false;
    bool ok = true;
    // After the first failed write, ok stays false and the remaining writes are skipped.
    auto put = [&](const void* p, std::size_t n) { ok = ok && std::fwrite(p, 1, n, f) == n; };
    auto put64 = [&](std::uint64_t v) { put(&v, sizeof v); };
    put(Magic, sizeof Magic);
    // Integers are written in native byte order, so a summary is read back only by a build with
    // the same layout.
    put64(parts.size());
    for (const auto& p : parts) {
        put64(p.size);
        put64(static_cast<std::uint64_t>(p.mtimeNs));
    }
    put64(total);
    put64(checkpoints.size());
    // Each checkpoint takes three 64-bit fields; part is widened from 32 bits.
    for (const auto& c : checkpoints) {
        put64(c.sample);
        put64(c.part);
        put64(c.byte);
    }
    // Each level's lo array is followed by its hi array of the same length, so one count serves
    // both.
    for (const auto& l : levels) {
        put64(l.lo.size());
        put(l.lo.data(), l.lo.size() * sizeof(std::int16_t));
        put(l.hi.data(), l.hi.size() * sizeof(std::int16_t));
    }
    // fclose can fail on flushing buffered data, so its result counts toward ok.
    ok = std::fclose(f) == 0 && ok;
    if (ok && std::rename(temp.c_str(), path.c_str()) == 0)
        return true;
    std::remove(temp.c_str());
    return false;
}

// Loads a summary only when it matches every part's current size and mtime; any mismatch or short
// read returns false and leaves the state untouched.
bool LongRecording::State::loadCache(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    // Closes the file on each of the early returns below.
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    bool ok = true;
    // Same pattern as saveCache's put: the first short read makes every later read a no-op.
    auto get = [&](void* p, std::size_t n) { ok = ok && std::fread(p, 1, n, f) == n; };
    auto get64 = [&] {
        std::uint64_t v = 0;
        get(&v, sizeof v);
        return v;
    };
    char magic[sizeof Magic];
    get(magic, sizeof magic);
    // A different part count means a part was added or removed since the summary was saved.
    if (!ok || std::memcmp(magic, Magic, sizeof Magic) != 0 || get64() != parts.size())
        return false;
    // A changed size or mtime means the summary describes other data.
    for (const auto& p : parts)
        if (get64() != p.size || get64() != static_cast<std::uint64_t>(p.mtimeNs) || !ok)
            return false;
    const std::uint64_t points = get64();
    // Bounds checked before allocating: at most one checkpoint per KiB plus one per part plus one,
    // so 10 MiB in one part allows 10242.
    const std::uint64_t count = get64();
    // Nothing in the cache may claim more than the files can hold (a row takes 6 bytes or more).
    if (!ok || count > bytesTotal / 1024 + parts.size() + 1 || points > bytesTotal)
        return false;
    // Read into local vectors, so a failure midway leaves the live state as it was.
    std::vector<Checkpoint> cps(count);
    for (auto& c : cps) {
        c.sample = get64();
        c.part = static_cast<std::uint32_t>(get64());
        c.byte = get64();
        // Each checkpoint must name an existing part, a byte within it and a sample not past the
        // total.
        if (!ok || c.part >= parts.size() || c.byte > parts[c.part].size || c.sample > points)
            return false;
    }
    // Each level count must be what finishLevels produces for this many points, which also bounds
    // every allocation below.
    std::vector<Level> ls(MaxLevels);
    // Level 0 has ceil(points/BaseBlock) entries: points = 5·BaseBlock + 1 needs 6, and each
    // higher level ceil(previous/Fanout).
    std::uint64_t expect = (points + BaseBlock - 1) / BaseBlock;
    for (auto& l : ls) {
        const std::uint64_t n = get64();
        if (!ok || n != expect)
            return false;
        l.lo.resize(n);
        l.hi.resize(n);
        get(l.lo.data(), n * sizeof(std::int16_t));
        get(l.hi.data(), n * sizeof(std::int16_t));
        // Once the count reaches 1 it stays 1, and 0 stays 0, as with the builder's levels.
        expect = (expect + Fanout - 1) / Fanout;
    }
    if (!ok)
        return false;
    // The state is swapped in whole under the lock, with finished set, so a loaded summary looks
    // like a completed build.
    std::lock_guard lock(mutex);
    levels = std::move(ls);
    checkpoints = std::move(cps);
    total = points;
    finished = true;
    // Makes progress() report the whole file as read.
    bytesDone = bytesTotal;
    return true;
}

// State lives in a shared pointer so the builder thread's lambda can keep it alive too.
LongRecording::LongRecording() : state_(std::make_shared<State>()) {}

// Only has effect before open starts the builder.
void LongRecording::setBuildSplit(unsigned workers, std::size_t chunkBytes) {
    state_->workers = workers;
    state_->chunkBytes = chunkBytes;
}

LongRecording::~LongRecording() {
    // The builder sees stop between stretches, so the join waits for at most one round of parsing.
    state_->stop = true;
    if (state_->builder.joinable())
        state_->builder.join();
}

// Always returns path first, then "-part2", "-part3" … per recordPartPath, stopping at the first
// number that is not a regular file.
std::vector<std::string> LongRecording::partsOf(const std::string& path) {
    std::vector<std::string> parts{path};
    for (int n = 2;; ++n) {
        std::string next = recordPartPath(path, n);
        FileInfo info;
        if (!pathInfo(next, info) || !info.regular)
            break;
        parts.push_back(std::move(next));
    }
    return parts;
}

bool LongRecording::open(const std::vector<std::string>& parts, const std::string& cacheDir,
                         std::string* error, BuildProgress progress) {
    auto fail = [&](const std::string& text) {
        if (error)
            *error = text;
        return false;
    };
    // Refuses a second open while a builder thread exists.
    if (parts.empty() || state_->builder.joinable())
        return fail(translateText("CsvError", CsvError::CannotOpen));
    State& s = *state_;
    // All parts are stated up front so bytesTotal is known before reading and loadCache can
    // compare sizes and mtimes.
    for (const auto& path : parts) {
        Part p;
        if (!statPart(path, p))
            return fail(translateText("CsvError", CsvError::CannotOpen));
        s.parts.push_back(p);
        s.bytesTotal += p.size;
    }
    // The header, synchronously: the first 64 KiB must hold it.
    File first;
    if (!openRegularFile(parts.front(), first))
        return fail(translateText("CsvError", CsvError::CannotOpen));
    // The header must lie in the first 64 KiB; a longer header is reported as the parser's error.
    std::vector<char> head(64 * 1024);
    const long long n = first.readAt(head.data(), head.size(), 0);
    first.close();
    // An empty first part has no interval line, hence NoInterval.
    if (n <= 0)
        return fail(translateText("CsvError", CsvError::NoInterval));
    std::vector<std::int16_t> ignored;
    // Only the header state matters here; the samples of the first rows are discarded.
    CsvStreamParser parser;
    if (!parser.feed(std::string_view(head.data(), static_cast<std::size_t>(n)), ignored))
        return fail(translateText("CsvError", parser.error()));
    if (!parser.columnsKnown()) {
        // A copy runs finish so the reported error names what the header lacks, leaving the parser
        // unchanged.
        CsvStreamParser check = parser;
        check.finish(ignored);
        return fail(translateText("CsvError", check.error() ? check.error() : CsvError::NoColumnLine));
    }
    // Saved so later parsers can start mid-part with the first part's settings through dataRowsOf.
    s.header = parser;
    fileName_ = baseName(parts.front());
    columnName_ = parser.columnName();
    intervalUs_ = parser.intervalUs();
    millivoltsPerDiv_ = parser.millivoltsPerDiv();

    const std::string beside = besideCachePath(parts.front());
    // An empty cacheDir turns the folder cache off for both loading and saving.
    const std::string inFolder = cacheDir.empty() ? std::string() : folderCachePath(cacheDir, parts.front());
    // The summary beside the recording is tried first, then the one in the cache folder.
    const bool besideLoaded = s.loadCache(beside);
    if (besideLoaded || (!inFolder.empty() && s.loadCache(inFolder))) {
        fromCache_ = true;
        // The raw file is looked for beside whichever summary was loaded; without it, windows are
        // parsed from the CSV.
        s.openRaw(besideLoaded ? beside : inFolder);
        // A matching summary with no points means a recording without data, reported as for a
        // build.
        if (s.total == 0)
            return fail(translateText("CsvError", CsvError::NoData));
        return true;
    }
    s.progress = std::move(progress);
    // The raw file goes beside the first summary location where it can be created, so finishRaw
    // can later rename it into place.
    s.startRaw({beside, inFolder});
    // The lambda holds its own shared pointer to State, keeping it alive for the thread even if
    // the LongRecording lets go.
    s.builder = std::thread([state = state_, beside, inFolder, cacheDir] {
        state->build();
        std::lock_guard lock(state->mutex);
        // Saved before it counts as complete, so that whoever waits for it finds the cache. An
        // older raw file goes first: it must never sit beside a summary of other points.
        std::string saved;
        // A failed or stopped build saves nothing, so an incomplete summary is never loaded later.
        if (state->error.empty() && !state->stop) {
            // A raw file left from another build is removed before the summary it would no longer
            // match is written.
            std::remove(rawPathOf(beside).c_str());
            if (state->saveCache(beside)) {
                saved = beside;
            } else if (!inFolder.empty()) {
                std::error_code ec;
                std::filesystem::create_directories(cacheDir, ec);
                std::remove(rawPathOf(inFolder).c_str());
                if (state->saveCache(inFolder))
                    saved = inFolder;
            }
        }
        // Runs under the lock, so openRaw sees the final total.
        state->finishRaw(saved);
        // Set only after saving, so waiters wake to a complete summary already on disk.
        state->finished = true;
        state->done.notify_all();
    });
    return true;
}

// Fraction of bytes parsed, 1.0 once complete and 0.0 when all parts are empty.
double LongRecording::progress() const {
    const State& s = *state_;
    if (complete())
        return 1.0;
    return s.bytesTotal ? static_cast<double>(s.bytesDone.load()) / static_cast<double>(s.bytesTotal) : 0.0;
}

bool LongRecording::complete() const {
    std::lock_guard lock(state_->mutex);
    return state_->finished;
}

// Blocks until the build ends; a build that found no points is reported as NoData.
bool LongRecording::waitUntilComplete(std::string* error) {
    std::unique_lock lock(state_->mutex);
    state_->done.wait(lock, [&] { return state_->finished; });
    std::string e = state_->error;
    if (e.empty() && state_->total == 0)
        e = translateText("CsvError", CsvError::NoData);
    if (error)
        *error = e;
    return e.empty();
}

// Returns early once total reaches points; after the build ends it may return fewer than asked.
std::uint64_t LongRecording::waitForPoints(std::uint64_t points) {
    std::unique_lock lock(state_->mutex);
    state_->done.wait(lock, [&] { return state_->finished || state_->total >= points; });
    return state_->total;
}

std::uint64_t LongRecording::availablePoints() const {
    std::lock_guard lock(state_->mutex);
    return state_->total;
}

// --- the shown window ---

long long LongRecording::scrollStep() const {
    // Window 1000 scrolls by 20 points; a window under 50 still scrolls by 1.
    return std::max<long long>(static_cast<long long>(window / 50), 1);
}
long long LongRecording::pageStep() const {
    // Window 1000 pages by 83 points.
    return std::max<long long>(static_cast<long long>(window / 12), 1);
}

// Returns whether the offset moved.
bool LongRecording::scrollBy(long long d) {
    const std::uint64_t n = availablePoints();
    // When every available point fits in the window there is nothing to scroll.
    if (n <= window) {
        offset = 0;
        return false;
    }
    const auto span = static_cast<long long>(n - window);
    const std::uint64_t old = offset;
    // Clamped to [0, n − window]: n 10000, window 1000, offset 8950 and d 100 give 9000.
    offset = static_cast<std::uint64_t>(std::clamp(static_cast<long long>(offset) + d, 0LL, span));
    return offset != old;
}

// Keeps the window's centre in place: offset 1000 and window 400 centre on 1200, so zooming to 200
// gives offset 1100, then clamped to [0, n − w].
void LongRecording::zoomTo(std::uint64_t w) {
    const std::uint64_t n = availablePoints();
    // With no points yet the window falls back to a single point at the start.
    if (n == 0) {
        window = 1;
        offset = 0;
        return;
    }
    // The width is kept between 1 and the available points.
    w = std::max<std::uint64_t>(std::min(w, n), 1);
    const long long o = static_cast<long long>(offset + window / 2) - static_cast<long long>(w / 2);
    offset = o < 0 ? 0 : std::min(static_cast<std::uint64_t>(o), n - w);
    window = w;
}

// Halves the window but never below 50 points.
void LongRecording::zoomIn() {
    zoomTo(std::max<std::uint64_t>(window / 2, 50));
}
// Doubles the window, with 50 as the floor; zoomTo caps it at the available points.
void LongRecording::zoomOut() {
    zoomTo(std::max<std::uint64_t>(2 * window, 50));
}

double LongRecording::positionPercent() const {
    const std::uint64_t n = availablePoints();
    // Offset as a share of the scroll span: offset 4500, n 10000, window 1000 give 50%; with
    // nothing to scroll it is 100.
    return n > window ? static_cast<double>(offset) * 100.0 / static_cast<double>(n - window) : 100.0;
}

// Returns up to count points from first, fewer when the points run out or a part fails to open or
// parse.
std::vector<std::int16_t> LongRecording::readPoints(std::uint64_t first, std::uint64_t count) const {
    std::vector<std::int16_t> out;
    const State& s = *state_;
    Checkpoint from;
    const File* raw = nullptr;
    {
        std::lock_guard lock(s.mutex);
        // count is cut to what is available: first 900 of 1000 points with count 500 gives 100.
        count = first < s.total ? std::min(count, s.total - first) : 0;
        if (count == 0 || s.checkpoints.empty())
            return out;
        // The raw file is used only after the build has finished, since its data is not complete
        // before then.
        raw = s.finished && s.raw.isOpen() ? &s.raw : nullptr;
    }
    if (raw) {
        out.resize(static_cast<std::size_t>(count));
        auto* bytes = reinterpret_cast<char*>(out.data());
        const std::size_t want = out.size() * sizeof(std::int16_t);
        std::size_t got = 0;
        while (got < want) {
            // readAt may return fewer bytes than asked, so the loop continues at the byte reached.
            const long long n = raw->readAt(bytes + got, want - got, first * sizeof(std::int16_t) + got);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        if (got == want)
            return out;
        out.clear(); // the raw file went away under us: parse the CSV instead
    }
    {
        std::lock_guard lock(s.mutex);
        // Finds the last checkpoint whose sample is not past first; checkpoints are sorted by
        // sample, as build appends them in order.
        auto it = std::upper_bound(s.checkpoints.begin(), s.checkpoints.end(), first,
                                   [](std::uint64_t v, const Checkpoint& c) { return v < c.sample; });
        // front has sample 0, so it is the start when nothing earlier matches.
        from = it == s.checkpoints.begin() ? s.checkpoints.front() : *std::prev(it);
    }
    out.reserve(static_cast<std::size_t>(count));
    std::vector<char> buffer(64 * 1024);
    std::vector<std::int16_t> got;
    std::uint64_t at = from.sample;
    // Continues into the following parts when the window runs past the end of the checkpoint's
    // part.
    for (std::uint32_t p = from.part; p < s.parts.size() && out.size() < count; ++p) {
        File file;
        if (!openRegularFile(s.parts[p].path, file))
            break;
        // A checkpoint at byte 0 and every later part start at a header, so they need a fresh
        // parser rather than one built from the header's state.
        const bool midPart = p == from.part && from.byte > 0;
        CsvStreamParser parser = midPart ? CsvStreamParser::dataRowsOf(s.header) : CsvStreamParser();
        std::uint64_t pos = midPart ? from.byte : 0;
        bool more = true;
        // A false feed ends this part, so a bad row stops the read early rather than skipping
        // points.
        while (more && out.size() < count) {
            const long long n = file.readAt(buffer.data(), buffer.size(), pos);
            // At the part's end, finish parses a last line without a line end.
            if (n <= 0) {
                parser.finish(got);
                more = false;
            } else {
                pos += static_cast<std::uint64_t>(n);
                more = parser.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), got);
            }
            // Points before first are counted through at and dropped; e.g. a checkpoint at sample
            // 5000 for first 5200 drops 200 points.
            for (const std::int16_t v : got) {
                if (at >= first && out.size() < count)
                    out.push_back(v);
                ++at;
            }
            got.clear();
        }
    }
    return out;
}

// Keeps raw_ as a window of points around the request, re-reading only when [first, first+count)
// leaves it, and returns the index of first within raw_.
std::size_t LongRecording::cacheRaw(std::uint64_t first, std::uint64_t count) const {
    // rawFirst_ and raw_ are mutable members, so this const method can refill them.
    if (first < rawFirst_ || first + count > rawFirst_ + raw_.size()) {
        // A window's width on either side: the next steps of a scroll or zoom stay inside.
        const std::uint64_t margin = std::max<std::uint64_t>(count, 4096);
        // first 10000 and count 2000 give a margin of 4096, so points from 5904 are read, 10192 of
        // them; near the start the left margin is cut at 0.
        rawFirst_ = first - std::min(first, margin);
        raw_ = readPoints(rawFirst_, first - rawFirst_ + count + margin);
    }
    // Clipped to raw_.size(), since raw_ can be short when points ran out or a read failed.
    return static_cast<std::size_t>(std::min<std::uint64_t>(first - rawFirst_, raw_.size()));
}

// Builds the shown window: exact points for a small window, min/max pairs for a wide one, and
// *fromSummary set only when the levels were used.
ChannelModel LongRecording::toChannelModel(bool* fromSummary) const {
    ChannelModel m;
    m.name = columnName_;
    // recordLength is an int, so a window wider than INT32_MAX is reported as INT32_MAX.
    m.recordLength = static_cast<int>(std::min<std::uint64_t>(window, INT32_MAX));
    m.sampleIntervalUs = intervalUs_;
    m.millivoltsPerDiv = millivoltsPerDiv_;
    if (fromSummary)
        *fromSummary = false;
    const State& s = *state_;
    // While the summary is built the window may reach past the available points, so it is cut to
    // them.
    const std::uint64_t n = availablePoints();
    const std::uint64_t first = std::min(offset, n);
    const std::uint64_t count = std::min(window, n - first);
    if (count == 0)
        return m;
    // The test is on count, while the choice between exact and decimated points below is on
    // window.
    if (count <= RawWindowMax) {
        const std::size_t at = cacheRaw(first, count);
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), raw_.size() - at);
        // Up to 1200 points are shown as they are; beyond that they are reduced to min/max pairs
        // in Buckets buckets.
        if (window <= 1200)
            m.samples.assign(raw_.begin() + static_cast<std::ptrdiff_t>(at),
                             raw_.begin() + static_cast<std::ptrdiff_t>(at + n));
        else
            m.samples = decimateMinMax(raw_, at, n, Buckets);
        return m;
    }
    // The coarsest level whose blocks still give every bucket at least one entry.
    std::lock_guard lock(s.mutex);
    // Held while levels are read, since the builder appends to them at the same time.
    int level = 0;
    std::uint64_t block = BaseBlock;
    // Climbs while the next level's blocks, Buckets of them side by side, still fit in count, so
    // each bucket gets at least one entry.
    while (level + 1 < MaxLevels && block * Fanout * Buckets <= count) {
        block *= Fanout;
        ++level;
    }
    const Level& l = s.levels[static_cast<std::size_t>(level)];
    // Entries e0 to e1 cover the window, the last one rounded up and clipped to what the level
    // holds so far.
    const std::uint64_t e0 = first / block;
    const std::uint64_t e1 = std::min<std::uint64_t>((first + count + block - 1) / block, l.lo.size());
    m.samples.reserve(2 * Buckets);
    for (int b = 0; b < Buckets; ++b) {
        // Entries are split evenly: with 1000 entries and B buckets, bucket b covers e0 + 1000·b/B
        // up to e0 + 1000·(b+1)/B.
        const std::uint64_t s0 = e0 + (e1 - e0) * static_cast<std::uint64_t>(b) / Buckets;
        const std::uint64_t s1 = e0 + (e1 - e0) * static_cast<std::uint64_t>(b + 1) / Buckets;
        // A bucket with no entry is skipped, giving fewer samples.
        if (s0 >= s1)
            continue;
        const auto lo = *std::min_element(l.lo.begin() + static_cast<std::ptrdiff_t>(s0),
                                          l.lo.begin() + static_cast<std::ptrdiff_t>(s1));
        const auto hi = *std::max_element(l.hi.begin() + static_cast<std::ptrdiff_t>(s0),
                                          l.hi.begin() + static_cast<std::ptrdiff_t>(s1));
        m.samples.push_back(lo);
        // A flat bucket contributes one value instead of two equal ones.
        if (hi != lo)
            m.samples.push_back(hi);
    }
    if (fromSummary)
        *fromSummary = true;
    return m;
}

// The cache folder under XDG_CACHE_HOME when set and non-empty, else under HOME/.cache.
std::string defaultCacheDir() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && *cache)
        return std::string(cache) + "/Scope";
    const char* home = std::getenv("HOME");
    if (home && *home)
        return std::string(home) + "/.cache/Scope";
    // Empty when neither variable is set, which makes open skip the folder cache.
    return {};
}

} // namespace scope
