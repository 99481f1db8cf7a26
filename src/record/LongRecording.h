#pragma once

#include "model/ChannelModel.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace scope {

// A recording of any length (one CSV, or the parts "<name>.csv", "<name>-part2.csv", … of a split
// recording, each a complete recording) played back without loading it. One streaming pass builds
// a min/max summary pyramid and a table of byte positions; a shown window is then read either
// raw from the file (short windows) or from the summary level whose blocks are at most one
// bucket wide, so every zoom or scroll step costs the same whatever the file's size. Memory is
// the summary (about 1/16 of a sample per point) plus the shown window.
//
// The summary is built on a thread of its own; the recording can be shown and scrolled over the
// part already read. Once complete it is kept in a cache file beside the recording
// (".<name>.summary"), or in cacheDir when that folder is not writable, and used again while
// every part keeps its size and modification time.
class LongRecording {
public:
    static constexpr std::uint32_t BaseBlock = 64;       // points per entry of the finest level
    static constexpr std::uint32_t Fanout = 4;           // entries of one level per entry of the next
    static constexpr std::uint64_t RawWindowMax = 65536; // longer windows are shown from the summary
    static constexpr int Buckets = 600;

    // Told on the builder's thread each time another stretch of the files is summarized (bytes
    // read so far, bytes in all); the points of that stretch can be shown by then. The builder
    // waits while it runs, as it would on a slow disk, and holds no lock meanwhile: the window
    // keeps showing and scrolling the part read.
    using BuildProgress = std::function<void(std::uint64_t bytesRead, std::uint64_t bytesTotal)>;

    LongRecording();
    ~LongRecording(); // stops the builder
    LongRecording(const LongRecording&) = delete;
    LongRecording& operator=(const LongRecording&) = delete;

    // Reads the header of the first part and starts the summary (or loads it from the cache).
    // False with the reader's error text when the header is unusable or a part cannot be opened.
    bool open(const std::vector<std::string>& parts, const std::string& cacheDir, std::string* error,
              BuildProgress progress = {});

    // How the summary is built, set before open(): worker threads (0: one per core, at most 4;
    // 1: the builder's thread alone) and bytes read at a time (0: 256 KiB; the position table
    // follows this spacing). The summary is the same whatever the workers.
    void setBuildSplit(unsigned workers, std::size_t chunkBytes = 0);

    // 0 … 1 of the bytes summarized; complete() once every part is read.
    double progress() const;
    bool complete() const;
    // Waits until the builder has finished; false (with its error) when it failed.
    bool waitUntilComplete(std::string* error = nullptr);
    // Waits until at least `points` can be shown (or the builder has finished); the points then
    // available.
    std::uint64_t waitForPoints(std::uint64_t points);
    bool loadedFromCache() const { return fromCache_; }
    // Points that can be shown now (every point once complete).
    std::uint64_t availablePoints() const;

    const std::string& fileName() const { return fileName_; }
    const std::string& columnName() const { return columnName_; }
    double intervalUs() const { return intervalUs_; }
    int millivoltsPerDiv() const { return millivoltsPerDiv_; }

    // The shown window, as PlaybackChannel's: 0 <= offset <= max(0, available - window).
    std::uint64_t window = 600;
    std::uint64_t offset = 0;
    bool scrollBy(long long points);
    void zoomIn();
    void zoomOut();
    double positionPercent() const;
    long long scrollStep() const;
    long long pageStep() const;

    // The shown window as a channel (at most 2 × Buckets points). fromSummary says whether it
    // came from the summary rather than the raw points (measurements on it are then approximate).
    ChannelModel toChannelModel(bool* fromSummary = nullptr) const;
    // Raw points [first, first + count) in screen units, read from the file(s).
    std::vector<std::int16_t> readPoints(std::uint64_t first, std::uint64_t count) const;

    // The parts of a split recording that path starts: path itself, then "<stem>-part2<ext>",
    // "-part3" … while they exist.
    static std::vector<std::string> partsOf(const std::string& path);

private:
    struct State;
    std::shared_ptr<State> state_;
    bool fromCache_ = false;
    std::string fileName_;
    std::string columnName_;
    double intervalUs_ = 0;
    int millivoltsPerDiv_ = 0;

    void zoomTo(std::uint64_t w);
    // Makes raw_ hold [first, first + count) (as far as available); index of first in raw_.
    std::size_t cacheRaw(std::uint64_t first, std::uint64_t count) const;

    // Raw points around the last shown window, so that scroll and zoom steps near it read
    // nothing again. Used by the thread that shows the window only.
    mutable std::uint64_t rawFirst_ = 0;
    mutable std::vector<std::int16_t> raw_;
};

// The user's cache folder for Scope: $XDG_CACHE_HOME/Scope, else $HOME/.cache/Scope.
std::string defaultCacheDir();

} // namespace scope
