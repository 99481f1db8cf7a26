/*
 * Publishes logged values to an MQTT broker through libmosquitto on one background thread, with a
 * spool between the callers and the broker. publish turns values into topic and JSON pairs in
 * inbox_ under mutex_ and raises the wake poller. run moves them into the spool, connects
 * asynchronously with a growing backoff, and sends up to Window spooled messages at QoS 1. Each
 * message is removed from the spool once the broker acknowledges it. The library's callbacks only
 * set fields of Worker, which run reads after each loop call. status_, the counters and stopping_
 * are shared under mutex_, and changed_ wakes the callers of waitFirstOutcome, waitUntil and
 * drain.
 */
#include "logging/MqttPublisher.h"

#include "platform/Process.h"
#include "support/Tr.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <mosquitto.h>
#include <mutex>
#include <nlohmann/json.hpp>

namespace scope {

namespace {

using Clock = std::chrono::steady_clock;
// Messages sent and not yet acknowledged at any time: enough to keep a loopback or LAN link
// busy, few enough that a reconnect resends little.
constexpr int Window = 200;

std::string topicLevel(const std::string& text) {
    // Makes text fit a single topic level. An empty text becomes _, and /, +, # and NUL each
    // become _, so an id like a/b gives a_b and can add no level or wildcard.
    std::string out = text.empty() ? std::string("_") : text;
    for (char& c : out)
        if (c == '/' || c == '+' || c == '#' || c == '\0')
            c = '_';
    return out;
}

// The library's reason codes in plain words; MQTT 3.1.1 CONNACK codes for a refused connect.
std::string connackText(int rc) {
    // Codes 4 and 5 get their own text. Any other code is described by the library's own string.
    switch (rc) {
    case 4:
        return SCOPE_TR("MqttPublisher", "代理拒绝了用户名或密码");
    case 5: // what mosquitto answers to a wrong password too
        return SCOPE_TR("MqttPublisher", "代理拒绝了用户名或密码（未授权）");
    default:
        return formatText(SCOPE_TR("MqttPublisher", "代理拒绝了连接：%1"), {mosquitto_connack_string(rc)});
    }
}

} // namespace

// A value goes to prefix/instrument/channel/measurement with its value and unit. A gap goes to
// prefix/instrument/gap with gap set to true. ordered_json keeps timestamp as the first key of the
// payload.
MqttMessageText mqttMessage(const std::string& prefix, const LoggedValue& v) {
    nlohmann::ordered_json j;
    j["timestamp"] = v.utcMs;
    MqttMessageText m;
    if (v.value) {
        m.topic = prefix + "/" + topicLevel(v.instrumentId) + "/" + topicLevel(v.channel) + "/" +
                  topicLevel(v.measurement);
        j["value"] = *v.value;
        j["unit"] = v.unit;
    } else {
        m.topic = prefix + "/" + topicLevel(v.instrumentId) + "/gap";
        j["gap"] = true;
    }
    // The -1 indent gives compact JSON. The replace handler substitutes invalid UTF-8 in names or
    // units instead of throwing.
    m.payload = j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return m;
}

bool validMqttPrefix(const std::string& prefix, std::string& why) {
    // The rules are checked in order and why is set to the first one broken. The trailing slash is
    // refused because mqttMessage adds its own separator after the prefix.
    if (prefix.empty()) {
        why = SCOPE_TR("MqttPublisher", "主题前缀为空");
        return false;
    }
    if (prefix.find_first_of("+#") != std::string::npos || prefix.find('\0') != std::string::npos) {
        why = SCOPE_TR("MqttPublisher", "主题前缀不能含“+”或“#”");
        return false;
    }
    if (prefix.back() == '/') {
        why = SCOPE_TR("MqttPublisher", "主题前缀不能以“/”结尾");
        return false;
    }
    if (mosquitto_validate_utf8(prefix.c_str(), static_cast<int>(prefix.size())) != MOSQ_ERR_SUCCESS) {
        why = SCOPE_TR("MqttPublisher", "主题前缀不是 UTF-8");
        return false;
    }
    return true;
}

// What only the publishing thread touches.
struct MqttPublisher::Worker {
    mosquitto* mosq = nullptr;
    MqttSpool spool;
    bool socketOpen = false;              // TCP (and TLS) up, CONNACK maybe not yet
    bool connected = false;               // CONNACK accepted
    std::map<int, std::int64_t> inflight; // message id -> spool id
    // The spool id last handed to the library on this connection. It is passed to spool.next and
    // reset to 0 on connect and on drop, so unacknowledged messages are sent again.
    std::int64_t lastSentId = 0;
    // Spool ids acknowledged since run last removed them from the spool.
    std::vector<std::int64_t> acked;
    // backoff is 0 until the first drop. It then starts at minBackoff and doubles up to
    // maxBackoff; nextAttempt is the earliest time run may connect again.
    std::chrono::milliseconds backoff{0};
    Clock::time_point nextAttempt{};
    std::string libraryError; // the library's last error log line (TLS details)
    // The CONNACK code of a refused connect, or -1 when there is none; set by the connect
    // callback.
    int connackRefusal = -1;
    // Set by the disconnect callback, so run drops the connection even when every loop call
    // reported success.
    bool lostNow = false;

    ~Worker() {
        if (mosq)
            mosquitto_destroy(mosq);
    }
};

MqttPublisher::MqttPublisher(MqttConfig config) : config_(std::move(config)) {}

MqttPublisher::~MqttPublisher() {
    stop();
}

bool MqttPublisher::start(std::string* error) {
    static std::once_flag once;
    // mosquitto_lib_init runs once per process, however many publishers start.
    std::call_once(once, [] { mosquitto_lib_init(); });
    // failed releases the worker and the poller, so the thread never starts on a partial setup and
    // stop finds nothing to join.
    auto failed = [&](const std::string& why) {
        if (error)
            *error = why;
        worker_.reset();
        wake_.reset();
        return false;
    };
    worker_ = std::make_unique<Worker>();
    std::string why;
    if (!worker_->spool.open(config_.spoolPath, config_.spoolCapacity, &why))
        return failed(
            formatText(SCOPE_TR("MqttPublisher", "无法打开 MQTT 缓存 %1：%2"), {config_.spoolPath, why}));
    wake_ = std::make_unique<Poller>();
    if (!wake_->ok())
        return failed(SCOPE_TR("MqttPublisher", "无法创建唤醒信号"));
    const std::string clientId =
        config_.clientId.empty() ? "scope-" + std::to_string(processId()) : config_.clientId;
    // worker_.get() becomes the obj argument of every callback set below.
    worker_->mosq = mosquitto_new(clientId.c_str(), true, worker_.get());
    if (!worker_->mosq)
        return failed(SCOPE_TR("MqttPublisher", "无法创建 MQTT 客户端"));
    mosquitto* m = worker_->mosq;
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // Our own window limits what is in flight; the library must not queue behind it.
    mosquitto_max_inflight_messages_set(m, 0);
    if (!config_.user.empty() &&
        mosquitto_username_pw_set(m, config_.user.c_str(), config_.password.c_str()) != MOSQ_ERR_SUCCESS)
        return failed(SCOPE_TR("MqttPublisher", "MQTT 用户名无效"));
    if (!config_.caFile.empty()) {
        // TLS is set up only when caFile is given. A certificate without a key, or a key without a
        // certificate, is rejected before the library sees either.
        if (config_.certFile.empty() != config_.keyFile.empty())
            return failed(SCOPE_TR("MqttPublisher", "客户端证书和密钥须同时给出"));
        const int rc = mosquitto_tls_set(
            m, config_.caFile.c_str(), nullptr, config_.certFile.empty() ? nullptr : config_.certFile.c_str(),
            config_.keyFile.empty() ? nullptr : config_.keyFile.c_str(), nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            return failed(formatText(
                SCOPE_TR("MqttPublisher", "无法使用 TLS 文件（%1）：%2"),
                {config_.caFile +
                     (config_.certFile.empty() ? "" : ", " + config_.certFile + ", " + config_.keyFile),
                 mosquitto_strerror(rc)}));
        // Peer verification on, host name checked (insecure stays off).
        mosquitto_tls_opts_set(m, 1, nullptr, nullptr);
        mosquitto_tls_insecure_set(m, false);
    }
    mosquitto_connect_callback_set(m, [](mosquitto*, void* obj, int rc) {
        auto* w = static_cast<Worker*>(obj);
        if (rc == 0) {
            w->connected = true;
        } else {
            w->connackRefusal = rc;
        }
    });
    mosquitto_disconnect_callback_set(
        m, [](mosquitto*, void* obj, int) { static_cast<Worker*>(obj)->lostNow = true; });
    // An acknowledgement whose message id is no longer in inflight, for example after a drop
    // cleared it, is ignored.
    mosquitto_publish_callback_set(m, [](mosquitto*, void* obj, int mid) {
        auto* w = static_cast<Worker*>(obj);
        if (const auto it = w->inflight.find(mid); it != w->inflight.end()) {
            w->acked.push_back(it->second);
            w->inflight.erase(it);
        }
    });
    mosquitto_log_callback_set(m, [](mosquitto*, void* obj, int level, const char* text) {
        if (level == MOSQ_LOG_ERR && text)
            static_cast<Worker*>(obj)->libraryError = text;
    });
    {
        std::lock_guard lk(mutex_);
        status_ = MqttStatus{};
        // waiting starts at whatever the opened spool already holds.
        status_.waiting = worker_->spool.size();
        stopping_ = false;
    }
    thread_ = std::thread([this] { run(); });
    return true;
}

void MqttPublisher::publish(const std::vector<LoggedValue>& values) {
    if (values.empty())
        return;
    {
        // Messages are formatted on the caller's thread. published_ counts the values handed in,
        // and drain waits until spooled_ catches up with it.
        std::lock_guard lk(mutex_);
        for (const auto& v : values) {
            auto text = mqttMessage(config_.topicPrefix, v);
            inbox_.push_back({std::move(text.topic), std::move(text.payload)});
        }
        published_ += static_cast<std::int64_t>(values.size());
    }
    // wake_ is null before start and after stop. In that case the values just wait in inbox_.
    if (wake_)
        wake_->raise();
}

MqttStatus MqttPublisher::status() const {
    std::lock_guard lk(mutex_);
    return status_;
}

MqttStatus MqttPublisher::waitFirstOutcome(Clock::time_point deadline) {
    std::unique_lock lk(mutex_);
    // Returns when the state leaves Connecting, when stopping, or at the deadline, giving the
    // status at that moment.
    changed_.wait_until(lk, deadline,
                        [&] { return status_.state != MqttLinkState::Connecting || stopping_; });
    return status_;
}

MqttStatus MqttPublisher::waitUntil(const std::function<bool(const MqttStatus&)>& done,
                                    Clock::time_point deadline) {
    std::unique_lock lk(mutex_);
    changed_.wait_until(lk, deadline, [&] { return done(status_) || stopping_; });
    return status_;
}

bool MqttPublisher::drain(Clock::time_point deadline) {
    std::unique_lock lk(mutex_);
    // True only when every value handed to publish has reached the spool and the spool is empty,
    // meaning all were acknowledged. False at the deadline.
    return changed_.wait_until(lk, deadline, [&] { return spooled_ == published_ && status_.waiting == 0; });
}

void MqttPublisher::stop() {
    // Does nothing when no thread runs. stopping_ is set under the lock before the raise, so run
    // sees it at the top of its next pass. The worker, and with it the client, is destroyed only
    // after join.
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lk(mutex_);
        stopping_ = true;
    }
    wake_->raise();
    thread_.join();
    worker_.reset();
    wake_.reset();
}

void MqttPublisher::run() {
    Worker& w = *worker_;
    mosquitto* m = w.mosq;
    std::string error; // the reason the link is not up, in plain words
    bool refused = false;

    auto dropConnection = [&] {
        if (w.socketOpen)
            mosquitto_disconnect(m);
        w.socketOpen = w.connected = false;
        // Unacknowledged messages go out again, oldest first, on the next connection.
        w.inflight.clear();
        w.lastSentId = 0;
        // For example, with minBackoff 1 s and maxBackoff 30 s, successive drops wait 1, 2, 4, 8,
        // 16, 30 and then 30 s. A successful CONNACK resets the backoff to 0.
        w.backoff = w.backoff.count() == 0 ? config_.minBackoff : std::min(w.backoff * 2, config_.maxBackoff);
        w.nextAttempt = Clock::now() + w.backoff;
    };
    // What went wrong in the TLS handshake. `ended`: the broker ended it after the library
    // took our side as done, which is how a broker that wants client certificates refuses a
    // missing or untrusted one under TLS 1.3.
    auto tlsFailure = [&](bool ended) {
        const std::string text =
            !ended ? formatText(SCOPE_TR("MqttPublisher",
                                         "与 %1 的 TLS 握手失败（代理的证书是否由 %2 签发、发给 %1？）"),
                                {config_.host, config_.caFile})
            : config_.certFile.empty()
                ? formatText(
                      SCOPE_TR("MqttPublisher",
                               "与 %1 的 TLS 握手失败（代理结束了握手：它是否要求客户端证书和私钥？）"),
                      {config_.host})
                : formatText(SCOPE_TR("MqttPublisher",
                                      "与 %1 的 TLS 握手失败（代理结束了握手：它是否信任客户端证书 %2？）"),
                             {config_.host, config_.certFile});
        // The library's last error line, when there is one, is appended to the hint.
        return w.libraryError.empty()
                   ? text
                   : formatText(SCOPE_TR("MqttPublisher", "%1：%2"), {text, w.libraryError});
    };
    // The broker ended the TLS session before its CONNACK: the library reports the alert it
    // sent as a failed TLS read or write (EPROTO), or, when the broker's reset came first, as a
    // lost connection. A broker that goes away between our connect and its CONNACK looks the
    // same; the next attempt then tells.
    auto tlsEnded = [&](int rc, int sysError) {
        return !w.connected && !config_.caFile.empty() &&
               (rc == MOSQ_ERR_CONN_LOST ||
                (rc == MOSQ_ERR_ERRNO && (sysError == EPROTO || sysError == ECONNRESET)));
    };
    auto publishStatus = [&](bool connectedNow) {
        std::lock_guard lk(mutex_);
        // Connected wins over Refused, and Refused wins over Away. When not connected and with no
        // error, the previous state stays. notify_all wakes every waiter to re-check its
        // condition.
        MqttLinkState state = status_.state;
        if (w.connected)
            state = MqttLinkState::Connected;
        else if (refused)
            state = MqttLinkState::Refused;
        else if (!error.empty())
            state = MqttLinkState::Away;
        status_.state = state;
        status_.error = w.connected ? std::string() : error;
        status_.waiting = w.spool.size();
        status_.dropped = w.spool.dropped();
        if (connectedNow)
            ++status_.connects;
        changed_.notify_all();
    };

    for (;;) {
        std::vector<MqttSpool::Message> incoming;
        bool stopping = false;
        {
            std::lock_guard lk(mutex_);
            // The swap takes all queued messages at once and leaves inbox_ empty. publish can then
            // refill it while the spool write runs outside the lock.
            incoming.swap(inbox_);
            stopping = stopping_;
        }
        // A stop request is handled before anything just taken from inbox_, so those messages are
        // not spooled.
        if (stopping)
            break;
        if (!incoming.empty()) {
            // A failed append only records the reason for the status.
            if (!w.spool.append(incoming))
                error = "MQTT spool: " + w.spool.error();
            // With the spool's size in the same step: drain() must never see them taken in and
            // not yet waiting.
            std::lock_guard lk(mutex_);
            spooled_ += static_cast<std::int64_t>(incoming.size());
            status_.waiting = w.spool.size();
        }

        bool connectedNow = false;
        // A new attempt is made only when no socket is open and the backoff has passed. The
        // per-attempt records are cleared first, so an old refusal or drop is not read again.
        if (!w.socketOpen && Clock::now() >= w.nextAttempt) {
            w.libraryError.clear();
            w.connackRefusal = -1;
            w.lostNow = false;
            // Non-blocking: a broker far away that does not answer must not hold up stop().
            const int rc =
                mosquitto_connect_async(m, config_.host.c_str(), config_.port, config_.keepAliveSeconds);
            // errno is read right away, before another call can change it.
            const int sysError = errno;
            if (rc == MOSQ_ERR_SUCCESS) {
                w.socketOpen = true;
            } else {
                const bool ended = tlsEnded(rc, sysError);
                // An immediate TLS error, or a TLS session the broker ended, counts as Refused
                // rather than Away.
                refused = rc == MOSQ_ERR_TLS || ended;
                error =
                    refused
                        ? tlsFailure(ended)
                        : formatText(SCOPE_TR("MqttPublisher", "无法连接 MQTT 代理 %1:%2：%3"),
                                     {config_.host, std::to_string(config_.port), mosquitto_strerror(rc)});
                dropConnection();
            }
        }

        if (w.connected) {
            // Window caps the messages awaiting acknowledgement. For example, with 150 in flight,
            // at most 50 more are taken from the spool.
            const int room = Window - static_cast<int>(w.inflight.size());
            for (auto& msg : w.spool.next(w.lastSentId, room)) {
                int mid = 0;
                // QoS 1 without the retain flag; the broker's acknowledgement reaches the publish
                // callback.
                const int rc =
                    mosquitto_publish(m, &mid, msg.topic.c_str(), static_cast<int>(msg.payload.size()),
                                      msg.payload.data(), 1, false);
                if (rc != MOSQ_ERR_SUCCESS)
                    break; // the connection went; the loop below notices
                // Recording mid after a successful publish lets the publish callback map the
                // acknowledgement back to the spool id.
                w.inflight[mid] = msg.id;
                w.lastSentId = msg.id;
            }
        }

        // Wait for the broker, a new value or the next reconnect.
        Poller::Watch broker;
        // With a socket, the wait lasts at most 1 s so loop_misc runs regularly. Without one, it
        // ends at the next attempt time, clamped to 0 to 1000 ms.
        int timeoutMs = 1000;
        if (w.socketOpen) {
            broker.socket = static_cast<SocketHandle>(mosquitto_socket(m));
            broker.write = mosquitto_want_write(m);
        } else {
            const auto until =
                std::chrono::duration_cast<std::chrono::milliseconds>(w.nextAttempt - Clock::now()).count();
            timeoutMs = static_cast<int>(std::clamp<long long>(until, 0, 1000));
        }
        // A socket of -1 is not watched, so the poller waits only for the wake signal or the
        // timeout.
        const bool watching = broker.socket >= 0;
        const auto ready = wake_->wait(&broker, watching ? 1 : 0, timeoutMs);
        if (ready == Poller::Ready::Raised)
            wake_->reset();
        if (w.socketOpen) {
            // wasConnected lets this pass notice a CONNACK that the connect callback reports
            // during the loop calls.
            const bool wasConnected = w.connected;
            int rc = MOSQ_ERR_SUCCESS;
            int sysError = 0; // errno of a MOSQ_ERR_ERRNO
            const auto step = [&](int result) {
                rc = result;
                if (rc == MOSQ_ERR_ERRNO)
                    sysError = errno;
            };
            // Read, write and misc run in that order and stop at the first error. step keeps the
            // errno of a MOSQ_ERR_ERRNO before later calls can change it.
            if (watching && broker.ready)
                step(mosquitto_loop_read(m, 1));
            if (rc == MOSQ_ERR_SUCCESS && mosquitto_want_write(m))
                step(mosquitto_loop_write(m, 1));
            if (rc == MOSQ_ERR_SUCCESS)
                step(mosquitto_loop_misc(m));
            const bool ended = tlsEnded(rc, sysError);
            // A fresh CONNACK clears the error and the backoff. Resetting lastSentId makes sending
            // start again from the spool's unacknowledged messages.
            if (w.connected && !wasConnected) {
                connectedNow = true;
                refused = false;
                error.clear();
                w.backoff = std::chrono::milliseconds(0);
                w.lastSentId = 0;
            }
            // A CONNACK refusal takes priority over any other outcome. Only codes 4 and 5 mark the
            // link Refused; any other code leaves it Away after the drop.
            if (w.connackRefusal > 0) {
                refused = w.connackRefusal == 4 || w.connackRefusal == 5;
                error = connackText(w.connackRefusal);
                dropConnection();
            } else if (rc != MOSQ_ERR_SUCCESS || w.lostNow) {
                if (rc == MOSQ_ERR_TLS || ended) {
                    refused = true;
                    error = tlsFailure(ended);
                } else if (!refused || w.connected) {
                    refused = false;
                    error = formatText(w.connected
                                           ? SCOPE_TR("MqttPublisher", "与 MQTT 代理 %1:%2 的连接断开：%3")
                                           : SCOPE_TR("MqttPublisher", "无法连接 MQTT 代理 %1:%2：%3"),
                                       {config_.host, std::to_string(config_.port), mosquitto_strerror(rc)});
                }
                dropConnection();
            }
        }
        if (!w.acked.empty()) {
            // Acknowledged messages leave the spool and are added to status_.acknowledged.
            if (!w.spool.remove(w.acked))
                error = "MQTT spool: " + w.spool.error();
            std::lock_guard lk(mutex_);
            status_.acknowledged += static_cast<std::int64_t>(w.acked.size());
            w.acked.clear();
        }
        // Status is published on every pass, so waiting and dropped follow the sends and
        // acknowledgements.
        publishStatus(connectedNow);
    }
    // An open socket gets a DISCONNECT, and one write pass sends it before the thread ends. stop
    // then destroys the client along with the worker.
    if (w.socketOpen) {
        mosquitto_disconnect(m);
        mosquitto_loop_write(m, 1);
    }
}

} // namespace scope
