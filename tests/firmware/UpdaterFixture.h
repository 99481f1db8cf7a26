#pragma once

// Runs FirmwareUpdater against the simulated instrument and its bootloader, either over a real
// pseudo-terminal (SerialTransport, paced like a USB port) or over an in-memory loop link (fast,
// unpaced) for the cases that need hundreds of blocks.

#include "firmware/FirmwareUpdater.h"
#include "links/UsbPorts.h"
#include "links/UsbProbe.h"
#include "protocol/DeviceSession.h"
#include "protocol/TransportLink.h"
#include "sim/Bootloader.h"
#include "sim/Instrument.h"
#include "sim/PtyServer.h"
#include "support/ScratchDir.h"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace scope::test {

using namespace std::chrono_literals;

// Every progress report of one updater, in order.
class ProgressLog {
public:
    struct Report {
        FirmwareUpdater::State state;
        int percent;
        std::string text;
    };

    FirmwareUpdater::ProgressCallback callback() {
        return [this](FirmwareUpdater::State state, int percent, const std::string& text) {
            std::lock_guard lock(mutex_);
            reports_.push_back({state, percent, text});
            cv_.notify_all();
        };
    }
    static bool isFinal(FirmwareUpdater::State s) {
        return s == FirmwareUpdater::State::Done || s == FirmwareUpdater::State::Failed ||
               s == FirmwareUpdater::State::Cancelled;
    }
    // Waits for a report in `state`; false after the limit.
    bool waitFor(FirmwareUpdater::State state, std::chrono::milliseconds limit = 20s) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] {
            for (const auto& r : reports_)
                if (r.state == state)
                    return true;
            return false;
        });
    }
    // Waits for the final report and returns it.
    Report waitFinal(std::chrono::milliseconds limit = 30s) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, limit, [&] { return !reports_.empty() && isFinal(reports_.back().state); });
        return reports_.empty() ? Report{FirmwareUpdater::State::Preparing, -1, "no report"}
                                : reports_.back();
    }
    std::vector<Report> reports() {
        std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Report> reports_;
};

// A link whose far end is the simulated instrument, called synchronously: what the session
// writes reaches the instrument at once and its replies come straight back.
class LoopLink : public TransportLink {
public:
    explicit LoopLink(std::shared_ptr<sim::Instrument> instrument) : instrument_(std::move(instrument)) {}
    bool write(std::string_view bytes) override {
        if (!open_)
            return false;
        instrument_->receiveBytes(bytes.data(), bytes.size());
        return true;
    }
    bool isOpen() const override { return open_.load(); }
    bool isLan() const override { return true; } // unpaced, like a LAN link

    static std::shared_ptr<DeviceSession> makeSession(const std::shared_ptr<LoopLink>& link) {
        auto session = DeviceSession::create({DeviceKind::Wifi, "20240001@127.0.0.1"}, link);
        std::weak_ptr<DeviceSession> weak = session;
        link->instrument_->setOutput([weak](std::string_view m) {
            if (auto s = weak.lock())
                s->onBytes(m.data(), m.size());
        });
        std::weak_ptr<LoopLink> weakLink = link;
        session->setOpenLink([weakLink] {
            auto l = weakLink.lock();
            return l && (l->open_ = true);
        });
        return session;
    }

private:
    std::shared_ptr<sim::Instrument> instrument_;
    std::atomic<bool> open_{false};
};

struct UpdaterRig {
    enum class Wire { Pty, Loop };

    std::shared_ptr<sim::Instrument> instrument;
    std::shared_ptr<sim::Bootloader> bootloader;
    std::unique_ptr<sim::PtyServer> pty;
    std::shared_ptr<LoopLink> loop;
    std::shared_ptr<DeviceSession> session;
    std::shared_ptr<FirmwareUpdater> updater;
    ProgressLog progress;
    std::filesystem::path dir;
    std::string logPath;

    UpdaterRig(Wire wire, sim::InstrumentConfig config = {}, sim::BootloaderConfig boot = {},
               FirmwareUpdater::Timing timing = quickTiming()) {
        const std::string made = test::makeScratchFolder("scope-updater-");
        EXPECT_FALSE(made.empty());
        dir = made;
        logPath = (dir / "scope_fw.log").string();

        config.framesPerSecond = 0; // no waveform traffic: the bootloader exchange is what counts
        instrument = std::make_shared<sim::Instrument>(config);
        bootloader = std::make_shared<sim::Bootloader>(boot);
        instrument->addExtension(bootloader);
        if (wire == Wire::Pty) {
            pty = std::make_unique<sim::PtyServer>(instrument);
            std::string error;
            EXPECT_TRUE(pty->start(&error)) << error;
            const auto path = pty->slavePath();
            session = createUsbSession({DeviceKind::Usb, extraPortEntry(path).instanceId}, path,
                                       [this](int, long long) { stateCv_.notify_all(); });
        } else {
            loop = std::make_shared<LoopLink>(instrument);
            session = LoopLink::makeSession(loop);
            session->setStateChanged([this](DeviceSession&) { stateCv_.notify_all(); });
        }
        FirmwareUpdater::Options options;
        options.logPath = logPath;
        options.timing = timing;
        updater = std::make_shared<FirmwareUpdater>(session, options);
        updater->setProgressCallback(progress.callback());
        // As the firmware page wires it: replies reach the updater while it lives.
        std::weak_ptr<FirmwareUpdater> weak = updater;
        session->setRawMessage([weak](const std::string& text) {
            if (auto u = weak.lock())
                u->pushMessage(text);
        });
        session->applyReadTimeout(5);
    }

    ~UpdaterRig() {
        if (updater) {
            updater->cancel();
            updater->waitFinished(5000);
        }
        updater.reset();
        if (session) {
            session->setRawMessage({});
            session->setStateChanged({}); // the closer thread may report after the rig is gone
            session->close();
            session->waitClosed(500);
        }
        session.reset();
        if (pty)
            pty->stop();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    static FirmwareUpdater::Timing quickTiming() {
        FirmwareUpdater::Timing t;
        t.connectLimit = 5s;
        t.connectPoll = 10ms;
        t.bootloaderLimit = 5s;
        t.bootloaderPoll = 50ms;
        t.eraseWait = 2s;
        t.ackWait = 300ms;
        t.restartLimit = 5s;
        t.restartPoll = 50ms;
        return t;
    }

    // Starts the session and waits for its handshake.
    bool connect() {
        session->start();
        std::unique_lock lock(stateMutex_);
        return stateCv_.wait_for(lock, 10s, [&] { return session->isReady(); });
    }

    std::vector<std::string> logLines() const {
        std::ifstream in(logPath, std::ios::binary);
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
        return lines;
    }

    // Messages the instrument received that match a predicate on the parsed object.
    int receivedCount(const std::function<bool(const Json&)>& match) const {
        int n = 0;
        for (const auto& r : instrument->received()) {
            const auto m = parseMessage(r.text);
            if (m && m->is_object() && match(*m))
                ++n;
        }
        return n;
    }

private:
    std::mutex stateMutex_;
    std::condition_variable stateCv_;
};

} // namespace scope::test
