// The MQTT side of the measurement log against a real mosquitto broker on loopback ports of the
// test's own: the spool file, the message format, a broker that is away and comes back, and
// brokers that refuse us.
#include "logging/MqttPublisher.h"

#include "support/MosquittoBroker.h"

#include <gtest/gtest.h>

namespace scope {
namespace {

using Clock = std::chrono::steady_clock;

// Every value shares one instrument id, instrument name and vppMv measurement; only time, value
// and channel vary.
LoggedValue value(std::int64_t utcMs, double v, std::string channel = "CH1") {
    return {"305419896", "Bench", std::move(channel), "vppMv", "mV", utcMs, v};
}

// The topic is prefix/id/channel/measurement. The payload is JSON holding the timestamp in
// milliseconds, the value and the unit.
TEST(MqttMessage, TopicLevelsAndPayload) {
    struct Case {
        LoggedValue in;
        std::string topic;
        std::string payload;
    };
    const Case cases[] = {
        {value(1781672767089, 1234.5), "lab/305419896/CH1/vppMv",
         R"({"timestamp":1781672767089,"value":1234.5,"unit":"mV"})"},
        // An id or channel with level separators or wildcards stays one level.
        {{"127.0.0.5:1258/x", "N", "C+H#1", "dutyPercent", "%", 5, 30.0},
         "lab/127.0.0.5:1258_x/C_H_1/dutyPercent",
         R"({"timestamp":5,"value":30.0,"unit":"%"})"},
        {{"", "N", "CH1", "frequencyHz", "Hz", 0, 1e3},
         "lab/_/CH1/frequencyHz",
         R"({"timestamp":0,"value":1000.0,"unit":"Hz"})"},
        // A gap: no channel or value.
        {{"305419896", "Bench", "", "", "", 42, std::nullopt},
         "lab/305419896/gap",
         R"({"timestamp":42,"gap":true})"},
    };
    for (const auto& c : cases) {
        const auto m = mqttMessage("lab", c.in);
        EXPECT_EQ(m.topic, c.topic);
        EXPECT_EQ(m.payload, c.payload);
    }
    std::string why;
    EXPECT_TRUE(validMqttPrefix("plant/line-3", why));
    // A prefix is refused when it is empty, contains a wildcard, or ends in an empty level.
    for (const char* bad : {"", "lab/+", "lab/#", "lab/"})
        EXPECT_FALSE(validMqttPrefix(bad, why)) << bad;
}

TEST(MqttSpool, KeepsTheNewestInOrderAcrossAReopen) {
    test::ScratchDir dir;
    const std::string path = dir.file("spool.db");
    std::vector<std::int64_t> ids;
    {
        MqttSpool spool;
        // The second argument caps the spool at four messages.
        ASSERT_TRUE(spool.open(path, 4));
        std::vector<MqttSpool::Message> batch;
        for (int i = 0; i < 3; ++i)
            batch.push_back({"t", "m" + std::to_string(i)});
        ASSERT_TRUE(spool.append(batch));
        // Six messages go into a spool of four, so the two oldest are lost and dropped reports 2.
        ASSERT_TRUE(spool.append({{"t", "m3"}, {"t", "m4"}, {"t", "m5"}}));
        EXPECT_EQ(spool.size(), 4);
        EXPECT_EQ(spool.dropped(), 2);
        // Paging by id: the send window asks for what follows the last one sent.
        const auto first = spool.next(0, 2);
        ASSERT_EQ(first.size(), 2u);
        EXPECT_EQ(first[0].payload, "m2");
        const auto rest = spool.next(first[1].id, 10);
        ASSERT_EQ(rest.size(), 2u);
        EXPECT_EQ(rest[1].payload, "m5");
        // With the same id as both elements, exactly one message goes and the size drops from 4 to
        // 3.
        ASSERT_TRUE(spool.remove({first[0].id, first[0].id}));
        EXPECT_EQ(spool.size(), 3);
    }
    MqttSpool again;
    ASSERT_TRUE(again.open(path, 4));
    EXPECT_EQ(again.size(), 3);
    // After a reopen the messages are still there, but dropped starts again from zero.
    EXPECT_EQ(again.dropped(), 0);
    ASSERT_TRUE(again.append({{"t", "m6"}}));
    std::vector<std::string> payloads;
    for (const auto& m : again.next(0, 10))
        payloads.push_back(m.payload);
    EXPECT_EQ(payloads, (std::vector<std::string>{"m3", "m4", "m5", "m6"}));

    std::string error;
    MqttSpool bad;
    EXPECT_FALSE(bad.open(dir.file("no/such/folder/spool.db"), 4, &error));
    EXPECT_FALSE(error.empty());
}

// The short backoffs make reconnect attempts come quickly enough for the test deadlines.
MqttConfig brokerConfig(const test::MosquittoBroker& broker, const std::string& spool) {
    MqttConfig c;
    c.host = "127.0.0.1";
    c.port = broker.port();
    c.topicPrefix = "lab";
    c.user = test::MosquittoBroker::User;
    c.password = test::MosquittoBroker::Password;
    c.spoolPath = spool;
    c.minBackoff = std::chrono::milliseconds(50);
    c.maxBackoff = std::chrono::milliseconds(200);
    return c;
}

TEST(MqttPublisher, ValuesWaitWhileTheBrokerIsAwayAndTheOldestBeyondTheBoundAreDropped) {
    test::MosquittoBroker broker;
    ASSERT_TRUE(broker.ok()) << broker.log();
    test::MqttCollector collector(broker.port(), "lab/#");
    ASSERT_TRUE(collector.waitSubscribed());
    broker.stop(); // the collector's session and subscription survive in the broker's store

    auto config = brokerConfig(broker, broker.dir().file("spool.db"));
    // With room for five, the eight values below lose their three oldest, 0 to 2, while the broker
    // is down.
    config.spoolCapacity = 5;
    MqttPublisher publisher(config);
    std::string error;
    ASSERT_TRUE(publisher.start(&error)) << error;
    const auto first = publisher.waitFirstOutcome(Clock::now() + std::chrono::seconds(10));
    // The first connect attempt fails because the broker is stopped, so the first outcome is Away
    // and its error names the address tried.
    EXPECT_EQ(first.state, MqttLinkState::Away);
    EXPECT_NE(first.error.find("无法连接 MQTT 代理 127.0.0.1:"), std::string::npos) << first.error;

    std::vector<LoggedValue> values;
    for (int i = 0; i < 8; ++i)
        values.push_back(value(1000 + i, i));
    publisher.publish(values);
    // waitUntil returns the status once the predicate holds, or the last status at the deadline.
    auto status = publisher.waitUntil([](const MqttStatus& s) { return s.dropped == 3; },
                                      Clock::now() + std::chrono::seconds(10));
    EXPECT_EQ(status.dropped, 3);
    EXPECT_EQ(status.waiting, 5);
    EXPECT_EQ(status.state, MqttLinkState::Away);

    ASSERT_TRUE(broker.start()) << broker.log();
    // drain returns true once every waiting message has been acknowledged before the deadline.
    ASSERT_TRUE(publisher.drain(Clock::now() + std::chrono::seconds(20)));
    status = publisher.status();
    EXPECT_EQ(status.state, MqttLinkState::Connected);
    EXPECT_EQ(status.acknowledged, 5);
    // There is a single successful connection, made after the broker came back.
    EXPECT_EQ(status.connects, 1);
    const auto got = collector.waitFor(5);
    ASSERT_EQ(got.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        // The five delivered are values 3 to 7, in the order published.
        const auto expected = mqttMessage("lab", values[static_cast<std::size_t>(3 + i)]);
        EXPECT_EQ(got[static_cast<std::size_t>(i)].topic, expected.topic);
        EXPECT_EQ(got[static_cast<std::size_t>(i)].payload, expected.payload);
    }
    // A later value goes straight out behind them.
    publisher.publish({value(2000, 99)});
    ASSERT_TRUE(publisher.drain(Clock::now() + std::chrono::seconds(10)));
    const auto after = collector.waitFor(6);
    ASSERT_EQ(after.size(), 6u);
    EXPECT_EQ(after.back().payload, mqttMessage("lab", value(2000, 99)).payload);
}

TEST(MqttPublisher, RefusalsSayWhyAndSendNothing) {
    // Extra CA files are created in the broker's folder; other.crt is the CA the
    // untrusted-certificate case trusts.
    test::MosquittoBroker broker(true, true);
    ASSERT_TRUE(broker.ok()) << broker.log();
    const auto& dir = broker.dir();
    ASSERT_TRUE(test::makeCa(dir, "other"));
    struct Case {
        const char* what;
        // std::function is needed here because these lambdas capture broker and dir by reference.
        std::function<void(MqttConfig&)> change;
        std::string says;
    };
    const Case cases[] = {
        {"wrong password", [](MqttConfig& c) { c.password = "wrong"; }, "代理拒绝了用户名或密码"},
        {"no credentials", [](MqttConfig& c) { c.user.clear(); }, "代理拒绝了用户名或密码（未授权）"},
        {"untrusted certificate",
         [&](MqttConfig& c) {
             c.port = broker.tlsPort();
             c.caFile = dir.file("other.crt");
         },
         "certificate verify failed"},
        {"certificate for another host",
         [&](MqttConfig& c) {
             c.host = "localhost"; // the certificate names 127.0.0.1 only
             c.port = broker.tlsPort();
             c.caFile = dir.file("ca.crt");
         },
         "与 localhost 的 TLS 握手失败"},
        {"no client certificate where the broker wants one",
         [&](MqttConfig& c) {
             c.port = broker.clientTlsPort();
             c.caFile = dir.file("ca.crt");
         },
         "它是否要求客户端证书"},
    };
    // Numbering gives each case its own spool file, so nothing left over from one case is sent in
    // the next.
    int n = 0;
    for (const auto& c : cases) {
        auto config = brokerConfig(broker, dir.file("spool" + std::to_string(++n) + ".db"));
        c.change(config);
        MqttPublisher publisher(config);
        // start succeeds even for a setup the broker will refuse; the refusal arrives later
        // through waitFirstOutcome.
        ASSERT_TRUE(publisher.start()) << c.what;
        publisher.publish({value(1, 1)});
        const auto s = publisher.waitFirstOutcome(Clock::now() + std::chrono::seconds(10));
        EXPECT_EQ(s.state, MqttLinkState::Refused) << c.what << ": " << s.error;
        EXPECT_NE(s.error.find(c.says), std::string::npos) << c.what << ": " << s.error;
        // A refused connection must deliver nothing.
        EXPECT_EQ(s.acknowledged, 0) << c.what;
    }
    // The positive controls: the right CA and host name connect over TLS and deliver, and with
    // the client certificate also where the broker wants one.
    for (const bool clientCert : {false, true}) {
        // std::to_string of the bool gives "0" or "1", so each control gets its own spool file.
        auto config = brokerConfig(broker, dir.file("spool-ok" + std::to_string(clientCert) + ".db"));
        config.port = clientCert ? broker.clientTlsPort() : broker.tlsPort();
        config.caFile = dir.file("ca.crt");
        if (clientCert) {
            config.certFile = dir.file("client.crt");
            config.keyFile = dir.file("client.key");
        }
        MqttPublisher publisher(config);
        ASSERT_TRUE(publisher.start());
        publisher.publish({value(1, 1)});
        EXPECT_TRUE(publisher.drain(Clock::now() + std::chrono::seconds(10)))
            << clientCert << ": " << publisher.status().error;
        EXPECT_EQ(publisher.status().state, MqttLinkState::Connected) << clientCert;
    }
}

// A missing CA file makes start itself fail, before any connection, with an error naming the file.
TEST(MqttPublisher, BadTlsFilesFailAtStart) {
    test::ScratchDir dir;
    MqttConfig config;
    config.host = "127.0.0.1";
    config.spoolPath = dir.file("spool.db");
    config.caFile = dir.file("missing-ca.crt");
    MqttPublisher publisher(config);
    std::string error;
    EXPECT_FALSE(publisher.start(&error));
    EXPECT_NE(error.find("missing-ca.crt"), std::string::npos) << error;
}

} // namespace
} // namespace scope
