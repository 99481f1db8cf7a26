/*
 * Runs reads on a BackgroundWorker keyed by path: each job reads into a fresh channel, keeps it
 * only on success, and publishes a Result. On the owner's side busy_ and path_ hold the one load
 * still wanted, so take() and cancel() can drop results of superseded loads.
 */
#include "record/PlaybackLoader.h"

#include "support/Tr.h"

namespace scope {

PlaybackLoader::PlaybackLoader(ReadFunction read) : read_(read ? std::move(read) : ReadFunction(readCsv)) {}

PlaybackLoader::~PlaybackLoader() {
    stop();
}

void PlaybackLoader::start(std::function<void()> announce) {
    worker_.start([announce = std::move(announce)](int, long long) { announce(); },
                  [this](std::string& path) {
                      // An empty path is the cancel command and publishes nothing.
                      if (path.empty())
                          return;
                      Result result;
                      result.path = path;
                      auto channel = std::make_unique<PlaybackChannel>();
                      // A reader that fails without saying why still yields a message.
                      if (read_(*channel, path, &result.error))
                          result.channel = std::move(channel);
                      else if (result.error.empty())
                          result.error = SCOPE_TR("PlaybackLoader", "无法读取文件");
                      worker_.publish(std::move(result), 0);
                  });
}

void PlaybackLoader::stop() {
    worker_.stop();
}

void PlaybackLoader::load(const std::string& path) {
    busy_ = worker_.submit(path);
    path_ = busy_ ? path : std::string();
}

void PlaybackLoader::cancel() {
    if (!busy_)
        return;
    worker_.submit(std::string());
    busy_ = false;
    path_.clear();
    Result stale;
    worker_.take(stale); // a result that arrived but was not taken yet
}

bool PlaybackLoader::take(Result& out) {
    // A result for another path comes from a superseded load.
    if (!busy_ || !worker_.take(out) || out.path != path_)
        return false;
    busy_ = false;
    path_.clear();
    return true;
}

} // namespace scope
