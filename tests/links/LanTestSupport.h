#pragma once

// Helpers for the LAN, rendezvous and relay tests: a deployment file with loopback values, a
// clock that can be moved forward, a counter to wait on, and a tiny UDP device that answers
// probes and the identity query (enough for routing and rendezvous; the full instrument lives
// in sim/).

#include "platform/Poller.h"
#include "platform/UdpSocket.h"
#include "protocol/MessageCodec.h"
#include "support/Deployment.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace scope::test {

// Writes a deployment file with loopback values into a fresh temporary folder and reads it back
// the way the program does. Ports 0: every socket takes a free port (ctest -j safe).
inline DeploymentSettings loopbackDeployment(const std::string& rendezvousEndpoints = {}) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("scope-lan-" + std::to_string(::getpid()) + "-" +
                      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "deployment.ini";
    {
        std::ofstream out(path);
        out << "[Rendezvous]\nEndpoints=" << rendezvousEndpoints
            << "\nPasswd=482913\nTokenPrefix=LoopbackTestPrefix0123\n"
            << "[Lan]\nBindAddress=127.0.0.1\nPorts=0,0,0\nDevicePort=1258\n";
    }
    DeploymentSettings settings;
    EXPECT_TRUE(readDeploymentFile(path.string(), settings));
    std::filesystem::remove_all(dir);
    return settings;
}

// A steady clock that tests move forward.
class FakeClock {
public:
    std::chrono::steady_clock::time_point now() const {
        return std::chrono::steady_clock::now() + std::chrono::nanoseconds(offset_.load());
    }
    // Runs onAdvance afterwards: a listener sleeping until its next due time is told to look again.
    void advance(std::chrono::nanoseconds by) {
        offset_ += by.count();
        if (onAdvance)
            onAdvance();
    }
    auto source() {
        return [this] { return now(); };
    }
    std::function<void()> onAdvance;

private:
    std::atomic<long long> offset_{0};
};

// Counts events from any thread; tests wait for a number of them.
class EventCounter {
public:
    void bump() {
        {
            std::lock_guard lock(mutex_);
            ++count_;
        }
        cv_.notify_all();
    }
    int count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }
    bool waitFor(int n, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return count_ >= n; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    int count_ = 0;
};

// A UDP device on its own loopback address: answers Probe with an announcement and the
// identity query with an identity report, records every datagram it got.
class ScriptedDevice {
public:
    ScriptedDevice(std::string address, int id, std::string name = "scripted")
        : id_(id), name_(std::move(name)) {
        EXPECT_TRUE(socket_.open(address, 0)) << address;
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedDevice() {
        wake_.raise();
        thread_.join();
    }
    std::string address() const { return socket_.localAddress(); }
    unsigned short port() const { return socket_.localPort(); }
    void setAnswerProbes(bool on) { answerProbes_ = on; }
    UdpSocket& socket() { return socket_; }

    std::vector<UdpDatagram> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    bool waitForDatagrams(std::size_t n, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return received_.size() >= n; });
    }
    std::string announcement() const { return dumpCompact(Json{{"I", id_}, {"M", 252}, {"N", name_}}); }
    std::string identity() const {
        return dumpCompact(
            Json{{"A", 1}, {"B", 1020300}, {"CHAMOUNT", 2}, {"I", id_}, {"M", 4}, {"N", name_}, {"P", 26}});
    }

private:
    void run() {
        UdpDatagram d;
        while (true) {
            Poller::Watch socket{socket_.handle()};
            if (wake_.wait(&socket, 1, -1) == Poller::Ready::Raised)
                return;
            while (socket_.tryReceive(d)) {
                {
                    std::lock_guard lock(mutex_);
                    received_.push_back(d);
                }
                cv_.notify_all();
                const auto m = parseMessage(d.bytes);
                if (!m || !m->is_object())
                    continue;
                const int kind = intOr(*m, "M", -1);
                if (kind == 251 && answerProbes_)
                    socket_.sendTo(d.address, d.port, announcement());
                else if (kind == 5 && intOr(*m, "P", -1) == 26)
                    socket_.sendTo(d.address, d.port, identity());
            }
        }
    }

    const int id_;
    const std::string name_;
    UdpSocket socket_;
    Poller wake_;
    std::atomic<bool> answerProbes_{true};
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<UdpDatagram> received_;
    std::thread thread_;
};

} // namespace scope::test
