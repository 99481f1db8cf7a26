#pragma once

// Loads a recording on a worker thread, so a large file never holds up the window.
//
//   - load(path) starts reading; a load still under way is superseded: its result is dropped
//     (the read itself runs to its end on the worker and is thrown away).
//   - cancel() drops the load under way the same way.
//   - When a read ends and was not superseded, `announce` runs on the worker thread; the owner
//     then takes the result on its own thread with take().
//   - stop() (also the destructor) waits for a read under way to end.
//
// The read function is a parameter: the CSV reader today, any reader of the same contract
// later.
#include "record/PlaybackChannel.h"
#include "support/BackgroundWorker.h"

#include <functional>
#include <memory>
#include <string>

namespace scope {

class PlaybackLoader {
public:
    using ReadFunction =
        std::function<bool(PlaybackChannel& target, const std::string& path, std::string* error)>;

    struct Result {
        std::string path;
        std::unique_ptr<PlaybackChannel> channel; // null when the read failed
        std::string error;
    };

    // An empty read function means readCsv.
    explicit PlaybackLoader(ReadFunction read = {});
    ~PlaybackLoader();
    PlaybackLoader(const PlaybackLoader&) = delete;
    PlaybackLoader& operator=(const PlaybackLoader&) = delete;

    void start(std::function<void()> announce);
    void stop();

    void load(const std::string& path);
    void cancel();
    // True from load() until its result was taken or it was cancelled.
    bool busy() const { return busy_; }
    const std::string& loadingPath() const { return path_; }
    // The result of the latest load; false when none is ready.
    bool take(Result& out);

private:
    ReadFunction read_;
    // An empty path is the "cancel" command: it supersedes the load under way and reads nothing.
    BackgroundWorker<std::string, Result> worker_;
    bool busy_ = false;
    std::string path_;
};

} // namespace scope
