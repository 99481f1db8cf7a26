#pragma once

// An in-memory TransportLink for tests: records every write, lets the test feed bytes to the
// session as the device would, and can be told to refuse opening or writing.

#include "protocol/DeviceSession.h"
#include "protocol/TransportLink.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace scope::test {

class TestLink : public TransportLink {
public:
    using Clock = std::chrono::steady_clock;
    struct Written {
        std::string bytes;
        Clock::time_point at;
    };

    bool write(std::string_view bytes) override {
        std::unique_lock lk(mutex_);
        cv_.wait(lk, [&] { return !holdWrites_; }); // a stalled link blocks its writer
        if (!open_ || failWrites_)
            return false;
        written_.push_back({std::string(bytes), Clock::now()});
        cv_.notify_all();
        return true;
    }
    bool isOpen() const override { return open_.load(); }
    bool isLan() const override { return lan_; }

    bool open() {
        if (refuseOpen_)
            return false;
        open_ = true;
        return true;
    }
    void close() {
        if (open_.exchange(false)) {
            if (auto s = session_.lock())
                s->onLinkState(false);
        }
    }
    void setLan(bool lan) { lan_ = lan; }
    void setRefuseOpen(bool refuse) { refuseOpen_ = refuse; }
    // While held, write() blocks (as a stalled serial port does) until released.
    void setHoldWrites(bool hold) {
        {
            std::lock_guard lk(mutex_);
            holdWrites_ = hold;
        }
        cv_.notify_all();
    }
    void setFailWrites(bool fail) {
        std::lock_guard lk(mutex_);
        failWrites_ = fail;
    }

    // Device side: bytes as if they arrived from the instrument.
    void feed(std::string_view bytes) {
        if (auto s = session_.lock())
            s->onBytes(bytes.data(), bytes.size());
    }

    std::vector<Written> written() const {
        std::lock_guard lk(mutex_);
        return written_;
    }
    std::vector<std::string> writtenTexts() const {
        std::lock_guard lk(mutex_);
        std::vector<std::string> out;
        for (const auto& w : written_)
            out.push_back(w.bytes);
        return out;
    }
    void clearWritten() {
        std::lock_guard lk(mutex_);
        written_.clear();
    }
    // Waits until at least n messages were written; false on time-out.
    bool waitForWrites(std::size_t n, std::chrono::milliseconds timeout) {
        std::unique_lock lk(mutex_);
        return cv_.wait_for(lk, timeout, [&] { return written_.size() >= n; });
    }

    // Wires a session to this link as the link factories do (hooks and weak callbacks).
    static std::shared_ptr<DeviceSession>
    makeSession(const std::shared_ptr<TestLink>& link, DeviceKey key = {DeviceKind::Usb, "TEST"},
                DeviceSession::Timing timing = DeviceSession::Timing{}) {
        auto session = DeviceSession::create(std::move(key), link, timing);
        link->session_ = session;
        std::weak_ptr<TestLink> weakLink = link;
        session->setOpenLink([weakLink] {
            auto l = weakLink.lock();
            return l && l->open();
        });
        session->setCloseLink([weakLink] {
            if (auto l = weakLink.lock())
                l->close();
        });
        return session;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Written> written_;
    std::atomic<bool> open_{false};
    std::atomic<bool> lan_{false};
    std::atomic<bool> refuseOpen_{false};
    bool failWrites_ = false;
    bool holdWrites_ = false;
    std::weak_ptr<DeviceSession> session_;
};

} // namespace scope::test
