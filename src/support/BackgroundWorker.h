#pragma once

#include "support/Notify.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>

namespace scope {

// The pattern shared by the server clients (firmware, account, rendezvous): one worker thread for
// the client's life, a single pending-command slot, results stored per kind and announced by a
// payload-free message.
//
//   - submit() makes a command the pending one; a newer submit replaces a command that has not
//     started yet (bursts of clicks collapse into the latest request).
//   - The worker takes the pending command and runs it outside the mutex through the runner given
//     to start(). The runner ends by calling publish(result, message).
//   - publish() stores the result only when stop() was not called and no newer command is
//     pending; otherwise the result is discarded, so the window only ever sees the outcome of the
//     latest request. A stored result replaces an unread one of the same kind; the message is
//     posted through the Notify callback (wParam 0) after the mutex is released.
//   - The UI thread calls take<Result>(out) on that message: it moves the result out, leaves a
//     default-constructed one behind and returns false when nothing is ready.
//   - stop() sets the quit flag, drops the pending command, wakes every wait and joins the worker
//     (a stop on the worker itself does not join). A runner that waits on something else (a
//     socket) is woken by the callback given to stop(), which runs once the flag is set, so the
//     woken runner always finds it set and cannot take the wake for anything but a stop. The destructor calls
//     stop(), but a client whose runner uses the client's own members must call stop() in its own destructor
//     first.
//
// Helpers for the runner: interrupted() (stop or a newer command pending), waitUntil() (a
// cancellable wait on the worker's condition variable), takePending() (swap in a newer command,
// for clients that space their requests), withLock()/wake() (fields the client shares with other
// threads, guarded by the worker's mutex), post() (progress messages with a payload).
//
// Each Results type must be distinct, default-constructible and movable.
template <typename Command, typename... Results> class BackgroundWorker {
public:
    using Runner = std::function<void(Command&)>;
    using Clock = std::chrono::steady_clock;

    BackgroundWorker() = default;
    ~BackgroundWorker() {
        stop();
        // Destroyed from inside the runner: nothing could join this thread any more.
        if (thread_.joinable())
            thread_.detach();
    }
    BackgroundWorker(const BackgroundWorker&) = delete;
    BackgroundWorker& operator=(const BackgroundWorker&) = delete;

    // Records where results are announced and starts the worker unless it already runs.
    // A failure to create the thread propagates as std::system_error.
    void start(Notify notify, Runner run) {
        std::thread earlier; // a worker ended by stop(), not joined yet
        {
            std::lock_guard lock(mutex_);
            if (running_)
                return;
            earlier = std::move(thread_);
        }
        if (earlier.joinable()) {
            if (earlier.get_id() == std::this_thread::get_id())
                earlier.detach();
            else
                earlier.join();
        }
        std::lock_guard lock(mutex_);
        if (running_)
            return;
        notify_ = std::move(notify);
        run_ = std::move(run);
        quit_ = false;
        pending_.reset();
        thread_ = std::thread([this] { loop(); });
        running_ = true;
    }

    bool isRunning() const {
        std::lock_guard lock(mutex_);
        return running_;
    }

    // Makes `command` the pending command, replacing one that has not started. Ignored (false)
    // when the worker does not run.
    bool submit(Command command) {
        {
            std::lock_guard lock(mutex_);
            if (!running_)
                return false;
            pending_.emplace(std::move(command));
        }
        cv_.notify_all();
        return true;
    }

    void stop(const std::function<void()>& wakeRunner = {}) {
        std::thread worker;
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
            running_ = false;
            pending_.reset();
            if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
                worker = std::move(thread_);
        }
        cv_.notify_all();
        if (wakeRunner)
            wakeRunner();
        if (worker.joinable())
            worker.join();
    }

    // UI side: moves a ready result of kind R into `out`.
    template <typename R> bool take(R& out) {
        std::lock_guard lock(mutex_);
        auto& slot = std::get<Slot<R>>(slots_);
        if (!slot.ready)
            return false;
        out = std::move(slot.value);
        slot.value = R{};
        slot.ready = false;
        return true;
    }

    // --- For the runner (worker thread) ---

    // Stores `result` and posts `message` unless stopped or superseded; true when stored.
    template <typename R> bool publish(R result, int message) {
        Notify notify;
        {
            std::lock_guard lock(mutex_);
            if (quit_ || pending_.has_value())
                return false;
            auto& slot = std::get<Slot<R>>(slots_);
            slot.value = std::move(result);
            slot.ready = true;
            notify = notify_;
        }
        if (notify)
            notify(message, 0);
        return true;
    }

    // Posts a message with a payload (progress), without storing anything.
    void post(int message, long long wParam) const {
        Notify notify;
        {
            std::lock_guard lock(mutex_);
            notify = notify_;
        }
        if (notify)
            notify(message, wParam);
    }

    bool quitting() const {
        std::lock_guard lock(mutex_);
        return quit_;
    }

    // Stop was called or a newer command waits: the running command should end soon.
    bool interrupted() const {
        std::lock_guard lock(mutex_);
        return quit_ || pending_.has_value();
    }

    // Waits until pred() holds (evaluated under the worker mutex), the command is interrupted or
    // the deadline passes. Returns the last value of pred().
    template <typename Pred> bool waitUntil(Clock::time_point deadline, Pred pred) {
        std::unique_lock lock(mutex_);
        cv_.wait_until(lock, deadline, [&] { return quit_ || pending_.has_value() || pred(); });
        return pred();
    }

    // Replaces `command` by a newer pending one, if any, and clears the slot.
    bool takePending(Command& command) {
        std::lock_guard lock(mutex_);
        if (!pending_.has_value() || quit_)
            return false;
        command = std::move(*pending_);
        pending_.reset();
        return true;
    }

    // Runs f under the worker mutex (fields the client shares between threads).
    template <typename F> decltype(auto) withLock(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)();
    }

    // Wakes a waitUntil after a shared field changed.
    void wake() { cv_.notify_all(); }

private:
    template <typename R> struct Slot {
        R value{};
        bool ready = false;
    };

    void loop() {
        for (;;) {
            std::optional<Command> command;
            Runner run;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [&] { return quit_ || pending_.has_value(); });
                if (quit_)
                    return;
                command.emplace(std::move(*pending_));
                pending_.reset();
                run = run_;
            }
            if (run)
                run(*command);
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    Notify notify_;
    Runner run_;
    std::optional<Command> pending_;
    bool quit_ = false;
    bool running_ = false;
    std::tuple<Slot<Results>...> slots_;
    std::thread thread_;
};

} // namespace scope
