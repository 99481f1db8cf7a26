#pragma once

// A recording read that waits at a gate the test opens: a recording on a very slow disk. Its
// function() is a PlaybackLoader read; the counters move under `mutex` and wake `cv`.

#include "record/PlaybackLoader.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace scope::test {

struct GatedRead {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    int started = 0;
    int ended = 0;

    PlaybackLoader::ReadFunction function() {
        return [this](PlaybackChannel& target, const std::string& path, std::string* error) {
            std::unique_lock lock(mutex);
            ++started;
            cv.notify_all();
            cv.wait(lock, [&] { return open; });
            lock.unlock();
            const bool ok = readCsv(target, path, error);
            lock.lock();
            ++ended;
            cv.notify_all();
            return ok;
        };
    }
    // Waits until `counter` (one of this gate's, or another guarded by its mutex) reaches n.
    bool waitFor(const int& counter, int n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return counter >= n; });
    }
    int count(const int& counter) {
        std::lock_guard lock(mutex);
        return counter;
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
    // Declared after the window: opens the gate before the window waits for its loader.
    struct OpenAtEnd {
        GatedRead& gate;
        ~OpenAtEnd() { gate.release(); }
    };
};

} // namespace scope::test
