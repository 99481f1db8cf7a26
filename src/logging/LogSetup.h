#pragma once

// What the window's measurement log is set to: the user's choices as they stand in the chooser,
// kept in the profile between runs (section [MeasurementLog]) and turned into the logger's
// configuration. The MQTT password is never part of it: the window keeps it in the keyring.
#include "logging/MeasurementLogger.h"
#include "support/ProfileValues.h"
#include "support/SecretText.h"

#include <string>
#include <vector>

namespace scope {

struct LogSetup {
    std::vector<std::string> channels;     // "CH1", "CH2"; empty: every shown channel
    std::vector<std::string> measurements; // names as `scopectl measure` prints them
    double everySeconds = 1.0;
    bool sqlite = true; // into the SQLite file dbPath; SQLite, MQTT or both
    std::string dbPath;
    bool mqtt = false;
    std::string broker; // "host:port" (port 1883 when left out)
    std::string topic = "scope";
    std::string user;     // empty: no credentials
    std::string caFile;   // TLS when set
    std::string certFile; // an optional client certificate and its key (with caFile)
    std::string keyFile;

    // Reads / writes the [MeasurementLog] section (the password is not in it).
    static LogSetup load(const ProfileValues& profile);
    void save(ProfileValues& profile) const;
};

// The logger's configuration for `setup` with the MQTT password given; false with a text for the
// user naming what to change. spoolDir holds the MQTT spool when no SQLite file is written (it is
// beside the log otherwise).
bool logConfigOf(const LogSetup& setup, const SecretText& password, const std::string& spoolDir,
                 MeasurementLogConfig& out, std::string& why);

// "host:port" or "host"; false when the host is empty or the port is not 1 … 65535.
bool parseBroker(const std::string& text, std::string& host, int& port);

// Where the values wait while the broker is away: "<db>-mqtt-spool.db" beside the log.
std::string spoolPathOf(const std::string& dbPath);
// The same without a log: "mqtt-spool-<host>-<port>.db" in `folder`, one spool per broker.
std::string brokerSpoolPath(const std::string& folder, const std::string& host, int port);

} // namespace scope
