// The window's measurement-log choices: kept in the profile without the password, and turned
// into the logger's configuration only when they make sense.
#include "logging/LogSetup.h"

#include <gtest/gtest.h>
#include <map>

namespace scope {
namespace {

// Profile values in memory, as the window's INI profile holds them.
struct MemoryProfile : ProfileValues {
    // Every value sits in one flat map under the key "section/key", so a save followed by a load
    // on the same object sees exactly what was written.
    std::map<std::string, std::string> values;
    // A key never written reads back as an empty string, and LogSetup::load treats that as absent.
    // The fresh-profile checks below show the resulting defaults: one second, topic "scope", MQTT
    // off, SQLite on.
    std::string value(const char* section, const std::string& key) const override {
        const auto it = values.find(std::string(section) + "/" + key);
        return it == values.end() ? std::string() : it->second;
    }
    // Writing a key again replaces its value, so a second save over the same profile leaves only
    // the newest choices.
    void setValue(const char* section, const std::string& key, const std::string& value) override {
        values[std::string(section) + "/" + key] = value;
    }
    // Nothing to flush, since the map is already the whole store.
    void sync() override {}
};

// This setup passes every check in logConfigOf. Each case in EachWrongChoiceIsNamed changes one
// field of it, so the message it expects comes from that field alone. The user is set here, which
// is why an empty password alone is an error.
LogSetup valid() {
    LogSetup s;
    s.channels = {"CH2"};
    s.measurements = {"vppMv", "dutyPercent"};
    s.everySeconds = 0.5;
    s.dbPath = "/tmp/log.db";
    s.mqtt = true;
    s.broker = "broker.lan:8883";
    s.topic = "plant/line-3";
    s.user = "logger";
    s.caFile = "/etc/ca.crt";
    s.certFile = "/etc/client.crt";
    s.keyFile = "/etc/client.key";
    return s;
}

TEST(LogSetup, ProfileRoundTripKeepsEveryChoiceButNeverThePassword) {
    MemoryProfile profile;
    // save receives only the LogSetup; the password reaches the logger separately, through
    // logConfigOf.
    valid().save(profile);
    const LogSetup back = LogSetup::load(profile);
    EXPECT_EQ(back.channels, valid().channels);
    EXPECT_EQ(back.measurements, valid().measurements);
    EXPECT_DOUBLE_EQ(back.everySeconds, 0.5);
    EXPECT_EQ(back.dbPath, "/tmp/log.db");
    EXPECT_TRUE(back.mqtt);
    EXPECT_EQ(back.broker, "broker.lan:8883");
    EXPECT_EQ(back.topic, "plant/line-3");
    EXPECT_EQ(back.user, "logger");
    EXPECT_EQ(back.caFile, "/etc/ca.crt");
    EXPECT_EQ(back.certFile, "/etc/client.crt");
    EXPECT_EQ(back.keyFile, "/etc/client.key");
    EXPECT_TRUE(back.sqlite);
    // Every key save wrote lies under the MeasurementLog section, so nothing else in the profile
    // is touched.
    for (const auto& [key, value] : profile.values)
        EXPECT_EQ(key.rfind("MeasurementLog/", 0), 0u) << key;
    // An empty profile gives the defaults.
    const LogSetup fresh = LogSetup::load(MemoryProfile{});
    EXPECT_DOUBLE_EQ(fresh.everySeconds, 1.0);
    EXPECT_EQ(fresh.topic, "scope");
    EXPECT_FALSE(fresh.mqtt);
    EXPECT_TRUE(fresh.sqlite); // a profile from before the choice wrote SQLite
    // MQTT only is kept as such.
    LogSetup mqttOnly = valid();
    // Turning SQLite off must survive a round trip while the file name stays stored.
    mqttOnly.sqlite = false;
    mqttOnly.save(profile);
    EXPECT_FALSE(LogSetup::load(profile).sqlite);
    EXPECT_EQ(LogSetup::load(profile).dbPath, "/tmp/log.db"); // for when SQLite is chosen again
}

TEST(LogSetup, ValidChoicesMakeTheLoggersConfiguration) {
    MeasurementLogConfig config;
    std::string why;
    // logConfigOf fills config only when the choices are valid; otherwise it returns false and
    // puts the reason in why.
    ASSERT_TRUE(logConfigOf(valid(), SecretText("pw"), "/home/u/.config/Scope", config, why)) << why;
    EXPECT_EQ(config.dbPath, "/tmp/log.db");
    ASSERT_EQ(config.measurements.size(), 2u);
    EXPECT_STREQ(config.measurements[0].name, "vppMv");
    EXPECT_STREQ(config.measurements[1].unit, "%");
    EXPECT_EQ(config.channels, std::vector<std::string>{"CH2"});
    EXPECT_DOUBLE_EQ(config.everySeconds, 0.5);
    ASSERT_TRUE(config.mqtt);
    // The broker text is split at its colon into host and port, e.g. "broker.lan:8883" gives
    // "broker.lan" and 8883.
    EXPECT_EQ(config.mqtt->host, "broker.lan");
    EXPECT_EQ(config.mqtt->port, 8883);
    EXPECT_EQ(config.mqtt->topicPrefix, "plant/line-3");
    EXPECT_EQ(config.mqtt->password, "pw");
    EXPECT_EQ(config.mqtt->caFile, "/etc/ca.crt");
    EXPECT_EQ(config.mqtt->certFile, "/etc/client.crt");
    EXPECT_EQ(config.mqtt->keyFile, "/etc/client.key");
    // With SQLite chosen, the spool sits beside the log file and the folder argument is not used:
    // "/tmp/log.db" loses its extension and gains "-mqtt-spool.db".
    EXPECT_EQ(config.mqtt->spoolPath, "/tmp/log-mqtt-spool.db");

    LogSetup sqliteOnly = valid();
    sqliteOnly.mqtt = false;
    sqliteOnly.broker = "not a broker";
    // With MQTT off, neither the broker text nor an empty password is checked.
    ASSERT_TRUE(logConfigOf(sqliteOnly, {}, "/spool", config, why)) << why;
    EXPECT_FALSE(config.mqtt);
    EXPECT_EQ(config.dbPath, "/tmp/log.db");

    // MQTT only: no SQLite file (a file name left in the chooser is not used), and the spool
    // in the folder given, one per broker.
    LogSetup mqttOnly = valid();
    mqttOnly.sqlite = false;
    ASSERT_TRUE(logConfigOf(mqttOnly, SecretText("pw"), "/home/u/.config/Scope", config, why)) << why;
    EXPECT_TRUE(config.dbPath.empty());
    ASSERT_TRUE(config.mqtt);
    // Without a SQLite file, the spool goes into the given folder and is named after host and
    // port: "mqtt-spool-" + host + "-" + port + ".db".
    EXPECT_EQ(config.mqtt->spoolPath, "/home/u/.config/Scope/mqtt-spool-broker.lan-8883.db");
    mqttOnly.dbPath.clear();
    // The host holds colons and a percent sign. The port is taken after the last colon, and each
    // ':' and '%' in the host becomes '_' in the spool name.
    mqttOnly.broker = "fe80::1%eth0:1883";
    ASSERT_TRUE(logConfigOf(mqttOnly, SecretText("pw"), "/s", config, why)) << why;
    EXPECT_EQ(config.mqtt->spoolPath, "/s/mqtt-spool-fe80__1_eth0-1883.db");
}

TEST(LogSetup, EachWrongChoiceIsNamed) {
    struct Case {
        const char* what;
        // Plain function pointers suffice because none of these lambdas capture anything.
        void (*change)(LogSetup&);
        SecretText password;
        const char* why;
    };
    const Case cases[] = {
        {"no measurement", [](LogSetup& s) { s.measurements.clear(); }, SecretText("pw"), "请至少选一个测量"},
        {"unknown measurement",
         [](LogSetup& s) {
             s.measurements = {"vppMv", "loudness"};
         },
         SecretText("pw"), "不认识的测量"},
        {"too often", [](LogSetup& s) { s.everySeconds = 0.01; }, SecretText("pw"),
         "间隔应在 0.1 到 86400 秒之间"},
        {"too rarely", [](LogSetup& s) { s.everySeconds = 1e6; }, SecretText("pw"),
         "间隔应在 0.1 到 86400 秒之间"},
        {"no file", [](LogSetup& s) { s.dbPath.clear(); }, SecretText("pw"), "请选择记录文件"},
        {"no broker", [](LogSetup& s) { s.broker.clear(); }, SecretText("pw"), "MQTT 地址应为 主机:端口"},
        {"port 0", [](LogSetup& s) { s.broker = "h:0"; }, SecretText("pw"), "MQTT 地址应为 主机:端口"},
        {"port too big", [](LogSetup& s) { s.broker = "h:65536"; }, SecretText("pw"),
         "MQTT 地址应为 主机:端口"},
        {"port not a number", [](LogSetup& s) { s.broker = "h:mqtt"; }, SecretText("pw"),
         "MQTT 地址应为 主机:端口"},
        {"no host", [](LogSetup& s) { s.broker = ":1883"; }, SecretText("pw"), "MQTT 地址应为 主机:端口"},
        {"wildcard topic", [](LogSetup& s) { s.topic = "lab/+"; }, SecretText("pw"),
         "MQTT 主题前缀不能含 + # 或空层级"},
        {"user without password", [](LogSetup&) {}, SecretText(), "请输入 MQTT 密码"},
        {"neither SQLite nor MQTT",
         [](LogSetup& s) {
             s.sqlite = false;
             s.mqtt = false;
         },
         SecretText("pw"), "SQLite 文件和 MQTT 至少选一个"},
        {"certificate without key", [](LogSetup& s) { s.keyFile.clear(); }, SecretText("pw"),
         "客户端证书和私钥要一起填"},
        {"key without certificate", [](LogSetup& s) { s.certFile.clear(); }, SecretText("pw"),
         "客户端证书和私钥要一起填"},
        {"client certificate without TLS", [](LogSetup& s) { s.caFile.clear(); }, SecretText("pw"),
         "客户端证书要和 CA 证书（TLS）一起用"},
    };
    // Each case starts from a fresh valid(), so only its own change can make logConfigOf fail.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogSetup s = valid();
        c.change(s);
        MeasurementLogConfig config;
        std::string why;
        // The message must match exactly, not merely be contained.
        EXPECT_FALSE(logConfigOf(s, c.password, "/spool", config, why));
        EXPECT_EQ(why, c.why);
    }
    // Without a port the broker's default.
    std::string host;
    int port = 0;
    // A broker given without a colon gets port 1883, the standard MQTT port.
    ASSERT_TRUE(parseBroker("10.0.0.7", host, port));
    EXPECT_EQ(host, "10.0.0.7");
    EXPECT_EQ(port, 1883);
}

} // namespace
} // namespace scope
