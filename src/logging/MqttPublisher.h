#pragma once

#include "logging/MeasurementStore.h"
#include "logging/MqttSpool.h"
#include "platform/Poller.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace scope {

// Where and how the measurement log publishes.
struct MqttConfig {
    std::string host;
    int port = 1883;
    std::string topicPrefix = "scope";
    // TLS when caFile is set: the broker's certificate must chain to it and name the host.
    std::string caFile;
    std::string certFile; // optional client certificate and its key
    std::string keyFile;
    std::string user; // empty: no credentials
    std::string password;
    std::string clientId; // empty: made from the process id
    std::string spoolPath;
    std::int64_t spoolCapacity = 1000000; // messages
    // Between reconnects: doubled after every failed attempt up to the maximum.
    std::chrono::milliseconds minBackoff{500};
    std::chrono::milliseconds maxBackoff{30000};
    int keepAliveSeconds = 30;
};

// A logged value as MQTT carries it (QoS 1, one message per value):
//
//   topic   PREFIX/<instrument id>/<channel>/<measurement>    e.g. scope/305419896/CH1/vppMv
//   payload {"timestamp":1781672767089,"value":1234.5,"unit":"mV"}   (ms since 1970 UTC)
//
// and a gap (the instrument went offline at that time) as PREFIX/<instrument id>/gap with
// {"timestamp":…,"gap":true}. Topic levels never hold "/", "+", "#" or NUL: such characters of
// an id or a name become "_".
struct MqttMessageText {
    std::string topic;
    std::string payload;
};
MqttMessageText mqttMessage(const std::string& prefix, const LoggedValue& v);
// A prefix is one or more topic levels without wildcards; false with the reason otherwise.
bool validMqttPrefix(const std::string& prefix, std::string& why);

enum class MqttLinkState {
    Connecting, // no outcome of the first attempt yet
    Connected,
    Away,    // the broker could not be reached or went away; retrying with backoff
    Refused, // the broker or its certificate refused us; retrying will not help without a change
};

struct MqttStatus {
    MqttLinkState state = MqttLinkState::Connecting;
    std::string error;             // plain words for the last failure; empty while connected
    std::int64_t waiting = 0;      // messages in the spool, not yet acknowledged by the broker
    std::int64_t dropped = 0;      // oldest messages dropped because the spool was full
    std::int64_t acknowledged = 0; // since start
    int connects = 0;              // successful connections since start
};

// Publishes logged values to a broker through libmosquitto on a thread of its own. Every value
// goes to the on-disk spool first and leaves it only when the broker acknowledged it, so values
// are sent in order, survive the broker going away and a restart of the logger, and the
// connection is taken up again with backoff. publish() never blocks on the network.
class MqttPublisher {
public:
    explicit MqttPublisher(MqttConfig config);
    ~MqttPublisher(); // stop()
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Opens the spool and starts connecting. False with the reason when the spool or the
    // client cannot be made (a bad TLS file among them).
    bool start(std::string* error = nullptr);
    void publish(const std::vector<LoggedValue>& values);

    // Waits until the first connection attempt has an outcome (not Connecting) or the deadline.
    MqttStatus waitFirstOutcome(std::chrono::steady_clock::time_point deadline);
    // Waits until the status satisfies `done` or the deadline; the status then.
    MqttStatus waitUntil(const std::function<bool(const MqttStatus&)>& done,
                         std::chrono::steady_clock::time_point deadline);
    // Waits until every value published so far was acknowledged, or the deadline; true when so.
    bool drain(std::chrono::steady_clock::time_point deadline);
    MqttStatus status() const;
    // Disconnects and ends the thread; what was not acknowledged stays in the spool.
    void stop();

private:
    struct Worker;
    void run();

    MqttConfig config_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<MqttSpool::Message> inbox_;
    std::int64_t published_ = 0; // handed to publish() (guarded by mutex_)
    std::int64_t spooled_ = 0;   // of those, taken into the spool by the thread
    bool stopping_ = false;
    MqttStatus status_;
    std::unique_ptr<Poller> wake_; // between start() and stop()
    std::unique_ptr<Worker> worker_;
    std::thread thread_;
};

} // namespace scope
