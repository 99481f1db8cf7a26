#pragma once

// Lets a command thread wait for a session to reach some condition: every state or data
// callback wakes the waiter, which then re-tests the condition through the session's accessors.
// A stop signal wakes it too: waitUntil() then returns early and stopRequested() (Cli.h) is true.

#include "Cli.h"
#include "protocol/DeviceSession.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace scopectl {

class SessionWaiter {
public:
    explicit SessionWaiter(const std::shared_ptr<scope::DeviceSession>& session)
        : signal_(std::make_shared<Signal>()), stopGuard_([signal = signal_] { signal->bump(); }) {
        auto wake = [signal = signal_](scope::DeviceSession&) { signal->bump(); };
        session->setStateChanged(wake);
        session->setDataChanged(wake);
    }

    // Waits until cond() holds or the deadline passes; returns cond()'s last value.
    bool waitUntil(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& cond) {
        std::unique_lock lk(signal_->mutex);
        while (true) {
            const unsigned long long seen = signal_->generation;
            lk.unlock();
            if (cond())
                return true;
            if (stopRequested())
                return false;
            lk.lock();
            if (!signal_->cv.wait_until(lk, deadline, [&] { return signal_->generation != seen; }))
                break;
        }
        lk.unlock();
        return cond();
    }

private:
    struct Signal {
        std::mutex mutex;
        std::condition_variable cv;
        unsigned long long generation = 0;
        void bump() {
            {
                std::lock_guard lk(mutex);
                ++generation;
            }
            cv.notify_all();
        }
    };
    std::shared_ptr<Signal> signal_;
    StopGuard stopGuard_;
};

} // namespace scopectl
