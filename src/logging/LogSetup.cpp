/*
 * Converts between the measurement-log settings kept in the profile and the logger's
 * configuration. load and save map each LogSetup field to one key of the MeasurementLog section,
 * and load keeps the struct defaults for an invalid interval or an empty topic. logConfigOf checks
 * the choices in a fixed order and returns the translated text of the first failing rule. On
 * success it fills MeasurementLogConfig, using parseBroker for the address and spoolPathOf or
 * brokerSpoolPath to place the MQTT spool.
 */
#include "logging/LogSetup.h"

#include "support/Tr.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <sstream>

namespace scope {

namespace {

constexpr const char* Section = "MeasurementLog";

// Joins with a bare comma, the form split reads back.
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& s : items)
        out += (out.empty() ? "" : ",") + s;
    return out;
}

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    // Empty items are dropped, so "" gives an empty list and "CH1,,CH2" gives CH1, CH2.
    while (std::getline(in, item, ','))
        if (!item.empty())
            out.push_back(item);
    return out;
}

// Always returns false, so a check can end with `return failed(...)`; the text is translated in
// the LogSetup context.
bool failed(std::string& why, const char* text) {
    why = translateText("LogSetup", text);
    return false;
}

} // namespace

LogSetup LogSetup::load(const ProfileValues& profile) {
    LogSetup s;
    s.channels = split(profile.value(Section, "Channels"));
    s.measurements = split(profile.value(Section, "Measurements"));
    const std::string every = profile.value(Section, "EverySeconds");
    // If parsing fails or the value is not positive, the default 1.0 stays. Text after the number
    // is not checked, so "2s" reads as 2.
    double v = 0;
    if (!every.empty() && std::from_chars(every.data(), every.data() + every.size(), v).ec == std::errc() &&
        v > 0)
        s.everySeconds = v;
    // The defaults are opposite: SQLite stays on unless saved as "0" (a missing key included),
    // while MQTT is on only when saved as "1".
    s.sqlite = profile.value(Section, "Sqlite") != "0";
    s.dbPath = profile.value(Section, "Database");
    s.mqtt = profile.value(Section, "Mqtt") == "1";
    s.broker = profile.value(Section, "Broker");
    const std::string topic = profile.value(Section, "Topic");
    if (!topic.empty())
        s.topic = topic;
    s.user = profile.value(Section, "User");
    s.caFile = profile.value(Section, "CaFile");
    s.certFile = profile.value(Section, "CertFile");
    s.keyFile = profile.value(Section, "KeyFile");
    return s;
}

void LogSetup::save(ProfileValues& profile) const {
    profile.setValue(Section, "Channels", joined(channels));
    profile.setValue(Section, "Measurements", joined(measurements));
    std::ostringstream every;
    // Default stream formatting keeps six significant digits, so 1234567 is written as
    // "1.23457e+06", which from_chars in load still reads.
    every << everySeconds;
    profile.setValue(Section, "EverySeconds", every.str());
    profile.setValue(Section, "Sqlite", sqlite ? "1" : "0");
    profile.setValue(Section, "Database", dbPath);
    profile.setValue(Section, "Mqtt", mqtt ? "1" : "0");
    profile.setValue(Section, "Broker", broker);
    profile.setValue(Section, "Topic", topic);
    profile.setValue(Section, "User", user);
    profile.setValue(Section, "CaFile", caFile);
    profile.setValue(Section, "CertFile", certFile);
    profile.setValue(Section, "KeyFile", keyFile);
    profile.sync();
}

bool parseBroker(const std::string& text, std::string& host, int& port) {
    // The last colon splits host from port: "broker.local:8883" gives port 8883. With no colon,
    // substr keeps the whole text as the host and the port stays 1883.
    const auto colon = text.rfind(':');
    host = text.substr(0, colon);
    port = 1883;
    if (colon != std::string::npos) {
        const std::string p = text.substr(colon + 1);
        const auto r = std::from_chars(p.data(), p.data() + p.size(), port);
        // The port must be all digits and in range, so "h:", "h:88x" and "h:0" are all rejected.
        if (p.empty() || r.ec != std::errc() || r.ptr != p.data() + p.size() || port < 1 || port > 65535)
            return false;
    }
    return !host.empty() && host.find_first_of(" /") == std::string::npos;
}

std::string spoolPathOf(const std::string& dbPath) {
    std::string base = dbPath;
    // Only the first matching extension is stripped, and only if something precedes it: "log.db"
    // gives "log-mqtt-spool.db", while ".db" gives ".db-mqtt-spool.db".
    for (const char* ext : {".db", ".sqlite"})
        if (base.ends_with(ext) && base.size() > std::string_view(ext).size()) {
            base.resize(base.size() - std::string_view(ext).size());
            break;
        }
    return base + "-mqtt-spool.db";
}

std::string brokerSpoolPath(const std::string& folder, const std::string& host, int port) {
    std::string name = "mqtt-spool-" + host + "-" + std::to_string(port) + ".db";
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-')
            c = '_';
    return folder.empty() ? name : folder + "/" + name;
}

bool logConfigOf(const LogSetup& setup, const SecretText& password, const std::string& spoolDir,
                 MeasurementLogConfig& out, std::string& why) {
    // out is reset first; on a later failure it may still hold the measurements
    // parseLogMeasurements filled in.
    out = MeasurementLogConfig{};
    if (setup.measurements.empty())
        return failed(why, SCOPE_TR_NOOP("LogSetup", "请至少选一个测量"));
    std::string names, bad;
    // The names are rejoined for parseLogMeasurements, which drops repeats and rejects the first
    // unknown name.
    for (const auto& m : setup.measurements)
        names += (names.empty() ? "" : ",") + m;
    if (!parseLogMeasurements(names, out.measurements, bad))
        return failed(why, SCOPE_TR_NOOP("LogSetup", "不认识的测量"));
    // isfinite is needed because NaN fails both comparisons and would pass the range test.
    if (!std::isfinite(setup.everySeconds) || setup.everySeconds < 0.1 || setup.everySeconds > 86400)
        return failed(why, SCOPE_TR_NOOP("LogSetup", "间隔应在 0.1 到 86400 秒之间"));
    if (!setup.sqlite && !setup.mqtt)
        return failed(why, SCOPE_TR_NOOP("LogSetup", "SQLite 文件和 MQTT 至少选一个"));
    if (setup.sqlite && setup.dbPath.empty())
        return failed(why, SCOPE_TR_NOOP("LogSetup", "请选择记录文件"));
    out.channels = setup.channels;
    out.everySeconds = setup.everySeconds;
    // When SQLite is off dbPath stays empty, which MeasurementLogger::start reads as no SQLite
    // store.
    if (setup.sqlite)
        out.dbPath = setup.dbPath;
    // Without MQTT the broker fields are not checked, so a bad saved broker text does not block a
    // SQLite-only log.
    if (!setup.mqtt)
        return true;
    MqttConfig mqtt;
    if (!parseBroker(setup.broker, mqtt.host, mqtt.port))
        return failed(why, SCOPE_TR_NOOP("LogSetup", "MQTT 地址应为 主机:端口"));
    std::string prefixWhy;
    if (!validMqttPrefix(setup.topic, prefixWhy))
        return failed(why, SCOPE_TR_NOOP("LogSetup", "MQTT 主题前缀不能含 + # 或空层级"));
    // A user name requires a password; a password without a user name passes through unchecked.
    if (!setup.user.empty() && password.empty())
        return failed(why, SCOPE_TR_NOOP("LogSetup", "请输入 MQTT 密码"));
    // The certificate and key must be set together, and a client certificate also needs caFile.
    if (setup.certFile.empty() != setup.keyFile.empty())
        return failed(why, SCOPE_TR_NOOP("LogSetup", "客户端证书和私钥要一起填"));
    if (!setup.certFile.empty() && setup.caFile.empty())
        return failed(why, SCOPE_TR_NOOP("LogSetup", "客户端证书要和 CA 证书（TLS）一起用"));
    mqtt.topicPrefix = setup.topic;
    mqtt.user = setup.user;
    mqtt.password = std::string(password.reveal());
    mqtt.caFile = setup.caFile;
    mqtt.certFile = setup.certFile;
    mqtt.keyFile = setup.keyFile;
    // With an SQLite file the spool sits beside it; otherwise each host and port gets its own file
    // in spoolDir.
    mqtt.spoolPath =
        setup.sqlite ? spoolPathOf(setup.dbPath) : brokerSpoolPath(spoolDir, mqtt.host, mqtt.port);
    out.mqtt = std::move(mqtt);
    return true;
}

} // namespace scope
