#pragma once

// A real mosquitto broker for the tests, started on free loopback ports of its own, in a folder
// of the test's: a plain listener that wants a user name and password, a TLS listener whose
// certificates the test makes with the openssl tool, and a TLS listener that also wants a client
// certificate signed by the same authority ("client.crt" and "client.key" are one). Messages are kept across
// a restart (persistence), so a subscriber with a persistent session misses nothing while the broker is
// stopped. Also a subscriber that collects what arrives.

#include "support/ScratchDir.h"
#include "tools/RunScopectl.h"

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mosquitto.h>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace scope::test {

// A TCP port nothing listens on right now on 127.0.0.1.
inline int freeTcpPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

inline bool canConnect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Runs the openssl tool; false when it failed.
inline bool openssl(const std::vector<std::string>& args) {
    return runProgram("/usr/bin/openssl", args).exitCode == 0;
}

// A certificate authority in dir (NAME.key, NAME.crt) and a server certificate it signs for
// subjectAltName `san` (SERVER.key, SERVER.crt). EC keys: quick to make.
inline bool makeCa(const ScratchDir& dir, const std::string& name) {
    return openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", dir.file(name + ".key"), "-out", dir.file(name + ".crt"), "-days", "2",
                    "-subj", "/CN=" + name});
}
inline bool makeServerCert(const ScratchDir& dir, const std::string& ca, const std::string& server,
                           const std::string& san) {
    const std::string ext = dir.write(server + ".ext", "subjectAltName=" + san + "\n");
    return openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                    dir.file(server + ".key"), "-out", dir.file(server + ".csr"), "-subj",
                    "/CN=" + server}) &&
           openssl({"x509", "-req", "-in", dir.file(server + ".csr"), "-CA", dir.file(ca + ".crt"), "-CAkey",
                    dir.file(ca + ".key"), "-CAcreateserial", "-out", dir.file(server + ".crt"), "-days", "2",
                    "-extfile", ext});
}

class MosquittoBroker {
public:
    static constexpr const char* User = "logger";
    static constexpr const char* Password = "s3cret pass";

    // tls: also a TLS listener with a certificate for 127.0.0.1 signed by dir's "ca";
    // clientCerts: also the listener that wants client certificates (clientTlsPort()).
    explicit MosquittoBroker(bool tls = false, bool clientCerts = false)
        : port_(freeTcpPort()), tlsPort_(tls || clientCerts ? freeTcpPort() : -1),
          clientTlsPort_(clientCerts ? freeTcpPort() : -1) {
        ok_ = runProgram("/usr/bin/mosquitto_passwd", {"-c", "-b", dir_.file("passwd"), User, Password})
                  .exitCode == 0;
        if (tlsPort_ > 0)
            ok_ = ok_ && makeCa(dir_, "ca") && makeServerCert(dir_, "ca", "server", "IP:127.0.0.1");
        if (clientCerts)
            ok_ = ok_ && makeServerCert(dir_, "ca", "client", "DNS:client");
        std::string conf = "per_listener_settings false\nallow_anonymous false\npassword_file " +
                           dir_.file("passwd") + "\npersistence true\npersistence_location " + dir_.path() +
                           "/\nuser root\nlog_dest file " + dir_.file("broker.log") + "\nlistener " +
                           std::to_string(port_) + " 127.0.0.1\n";
        for (const int port : {tlsPort_, clientTlsPort_})
            if (port > 0)
                conf += "listener " + std::to_string(port) + " 127.0.0.1\ncafile " + dir_.file("ca.crt") +
                        "\ncertfile " + dir_.file("server.crt") + "\nkeyfile " + dir_.file("server.key") +
                        "\nrequire_certificate " + (port == clientTlsPort_ ? "true" : "false") + "\n";
        dir_.write("mosquitto.conf", conf);
        ok_ = ok_ && start();
    }
    ~MosquittoBroker() { stop(); }
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    bool ok() const { return ok_; }
    int port() const { return port_; }
    int tlsPort() const { return tlsPort_; }
    int clientTlsPort() const { return clientTlsPort_; }
    const ScratchDir& dir() const { return dir_; }
    std::string log() const { return readAll(dir_.file("broker.log")); }

    // Starts it and waits until it accepts connections (on the same ports after a stop).
    bool start() {
        if (pid_ > 0)
            return true;
        const std::string program = "/usr/sbin/mosquitto";
        const std::string confPath = dir_.file("mosquitto.conf");
        std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>("-c"),
                                const_cast<char*>(confPath.c_str()), nullptr};
        pid_ = ::fork();
        if (pid_ == 0) {
            // Its log goes to broker.log; the warning about running as root stays out of the test's output.
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        if (pid_ < 0)
            return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (canConnect(port_) && (tlsPort_ < 0 || canConnect(tlsPort_)) &&
                (clientTlsPort_ < 0 || canConnect(clientTlsPort_)))
                return true;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // SIGTERM (it saves what it holds for persistent sessions) and waits until it ended.
    void stop() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    ScratchDir dir_;
    int port_;
    int tlsPort_;
    int clientTlsPort_;
    pid_t pid_ = -1;
    bool ok_ = false;
};

// A subscriber with a persistent session on the broker's plain listener: it takes every message
// under `filter` at QoS 1, and after a broker restart gets what was published meanwhile.
class MqttCollector {
public:
    struct Message {
        std::string topic;
        std::string payload;
    };

    MqttCollector(int port, const std::string& filter) : filter_(filter) {
        mosquitto_lib_init();
        static int serial = 0;
        const std::string id = "collector-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
        mosq_ = mosquitto_new(id.c_str(), false, this);
        mosquitto_username_pw_set(mosq_, MosquittoBroker::User, MosquittoBroker::Password);
        mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
        mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* self, int rc) {
            auto* c = static_cast<MqttCollector*>(self);
            if (rc == 0)
                mosquitto_subscribe(m, nullptr, c->filter_.c_str(), 1);
        });
        mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
            auto* c = static_cast<MqttCollector*>(self);
            {
                std::lock_guard lk(c->mutex_);
                c->subscribed_ = true;
            }
            c->cv_.notify_all();
        });
        mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
            auto* c = static_cast<MqttCollector*>(self);
            {
                std::lock_guard lk(c->mutex_);
                c->messages_.push_back({m->topic, std::string(static_cast<const char*>(m->payload),
                                                              static_cast<std::size_t>(m->payloadlen))});
            }
            c->cv_.notify_all();
        });
        mosquitto_connect_async(mosq_, "127.0.0.1", port, 30);
        mosquitto_loop_start(mosq_);
    }
    ~MqttCollector() {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, true);
        mosquitto_destroy(mosq_);
    }
    MqttCollector(const MqttCollector&) = delete;
    MqttCollector& operator=(const MqttCollector&) = delete;

    bool waitSubscribed(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lk(mutex_);
        return cv_.wait_for(lk, limit, [&] { return subscribed_; });
    }
    // Waits until at least n messages arrived; returns what arrived so far.
    std::vector<Message> waitFor(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lk(mutex_);
        cv_.wait_for(lk, limit, [&] { return messages_.size() >= n; });
        return messages_;
    }

    // Waits until at least n different messages (topic and payload) arrived; returns every
    // arrival so far, repeats included.
    std::vector<Message> waitForDistinct(std::size_t n,
                                         std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lk(mutex_);
        cv_.wait_for(lk, limit, [&] {
            std::set<std::pair<std::string, std::string>> distinct;
            for (const auto& m : messages_)
                distinct.insert({m.topic, m.payload});
            return distinct.size() >= n;
        });
        return messages_;
    }

private:
    std::string filter_;
    mosquitto* mosq_ = nullptr;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool subscribed_ = false;
    std::vector<Message> messages_;
};

} // namespace scope::test
