#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace scope {

// One logged value: a measurement of one channel of one instrument at a UTC time. A row without
// a value is a gap: the instrument was offline from that time until its next value (channel and
// measurement are then empty).
struct LoggedValue {
    std::string instrumentId;
    std::string instrumentName;
    std::string channel;
    std::string measurement; // a name `scopectl measure` prints: frequencyHz, dutyPercent, …
    std::string unit;        // Hz, %, mV
    std::int64_t utcMs = 0;  // milliseconds since 1970-01-01 UTC
    std::optional<double> value;

    bool operator==(const LoggedValue&) const = default;
};

// One logged quantity: a measurement of one channel of one instrument.
struct LogSeriesKey {
    std::string instrumentId;
    std::string instrumentName;
    std::string channel;
    std::string measurement;
    std::string unit;

    bool operator==(const LogSeriesKey&) const = default;
};

// A series over time for a plot: runs of (utcMs, value) in time order, a new run after every gap
// of the instrument (no line is drawn across an outage).
struct LogSeries {
    struct Point {
        std::int64_t utcMs = 0;
        double value = 0;
    };
    std::vector<std::vector<Point>> runs;
    std::size_t values = 0; // in the range, before thinning
};

// The measurement log in one SQLite file, in WAL mode so that readers (an export, a plot)
// never block the writer. Values are committed in batches of BatchSize (or by flush()):
//
//   measurements(id INTEGER PRIMARY KEY, utc_ms INTEGER, instrument_id TEXT, instrument_name
//                TEXT, channel TEXT, measurement TEXT, unit TEXT, value REAL NULL)
//   index measurements_time on utc_ms
//
// Every text reaches SQLite as a bound parameter, never inside the statement.
class MeasurementStore {
public:
    static constexpr int BatchSize = 500;

    MeasurementStore() = default;
    ~MeasurementStore(); // commits what is pending
    MeasurementStore(const MeasurementStore&) = delete;
    MeasurementStore& operator=(const MeasurementStore&) = delete;

    // Opens (creating) the file and its schema. False with SQLite's message otherwise.
    bool open(const std::string& path, std::string* error = nullptr);
    bool isOpen() const { return db_ != nullptr; }

    // Adds a value; commits when a batch is full. False when the write failed (error()).
    bool add(const LoggedValue& v);
    // Marks an instrument offline from utcMs.
    bool addGap(const std::string& instrumentId, const std::string& instrumentName, std::int64_t utcMs);
    // Commits the pending values.
    bool flush();
    const std::string& error() const { return error_; }

    // Committed values with fromMs <= time < toMs, in time order (ties in the order written);
    // empty instrumentId: every instrument.
    std::vector<LoggedValue> range(std::int64_t fromMs, std::int64_t toMs,
                                   const std::string& instrumentId = {});
    // Every quantity the log holds values of, ordered by instrument id, channel and measurement.
    std::vector<LogSeriesKey> seriesKeys();
    // The committed values of `key` with fromMs <= time < toMs, split at the instrument's gaps.
    // A run of more than maxPoints is thinned to the lowest and highest value of each of
    // maxPoints / 2 equal stretches, in time order, so a plot keeps every peak.
    LogSeries series(const LogSeriesKey& key, std::int64_t fromMs, std::int64_t toMs,
                     std::size_t maxPoints = 2000);
    // The times of the first and the last committed row; false when the log is empty.
    bool timeSpan(std::int64_t& firstMs, std::int64_t& lastMs);
    // The same as CSV ("utc,instrument_id,instrument_name,channel,measurement,unit,value", the
    // time as ISO 8601 UTC, an empty value for a gap). False with the reason.
    bool exportCsv(const std::string& path, std::int64_t fromMs, std::int64_t toMs,
                   std::string* error = nullptr);

private:
    bool fail(const char* what);
    bool exec(const char* sql);
    void close();

    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    int pending_ = 0;
    std::string error_;
};

// "2026-12-17T05:06:07.089Z"
std::string isoUtc(std::int64_t utcMs);

} // namespace scope
