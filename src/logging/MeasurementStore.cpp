#include "logging/MeasurementStore.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <sqlite3.h>

namespace scope {

namespace {

constexpr const char* Schema = "CREATE TABLE IF NOT EXISTS measurements("
                               " id INTEGER PRIMARY KEY,"
                               " utc_ms INTEGER NOT NULL,"
                               " instrument_id TEXT NOT NULL,"
                               " instrument_name TEXT NOT NULL,"
                               " channel TEXT NOT NULL,"
                               " measurement TEXT NOT NULL,"
                               " unit TEXT NOT NULL,"
                               " value REAL);"
                               "CREATE INDEX IF NOT EXISTS measurements_time ON measurements(utc_ms);";

// A CSV field, quoted when it holds a separator, a quote or a line end.
std::string csvField(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos)
        return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + '"';
}

std::string text(sqlite3_stmt* st, int column) {
    const auto* p = sqlite3_column_text(st, column);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(st, column)))
             : std::string();
}

} // namespace

std::string isoUtc(std::int64_t utcMs) {
    const std::time_t seconds = static_cast<std::time_t>(utcMs >= 0 ? utcMs / 1000 : (utcMs - 999) / 1000);
    const int ms = static_cast<int>(utcMs - static_cast<std::int64_t>(seconds) * 1000);
    std::tm t{};
    ::gmtime_r(&seconds, &t);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, ms);
    return buf;
}

MeasurementStore::~MeasurementStore() {
    close();
}

void MeasurementStore::close() {
    if (!db_)
        return;
    flush();
    sqlite3_finalize(insert_);
    insert_ = nullptr;
    sqlite3_close(db_);
    db_ = nullptr;
}

bool MeasurementStore::fail(const char* what) {
    error_ = std::string(what) + ": " + (db_ ? sqlite3_errmsg(db_) : "no database");
    return false;
}

bool MeasurementStore::exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    error_ = message ? message : "SQLite error";
    sqlite3_free(message);
    return false;
}

bool MeasurementStore::open(const std::string& path, std::string* error) {
    close();
    auto failed = [&] {
        if (error)
            *error = error_;
        close();
        return false;
    };
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        fail(path.c_str());
        return failed();
    }
    sqlite3_busy_timeout(db_, 2000);
    // WAL: an export or a plot reads while the logger writes. NORMAL sync is safe in WAL mode
    // (a power cut loses at most the last commit, never the file).
    if (!exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;") || !exec(Schema))
        return failed();
    if (sqlite3_prepare_v2(
            db_,
            "INSERT INTO measurements(utc_ms, instrument_id, instrument_name, channel, measurement,"
            " unit, value) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
            -1, &insert_, nullptr) != SQLITE_OK) {
        fail("prepare");
        return failed();
    }
    pending_ = 0;
    return true;
}

bool MeasurementStore::add(const LoggedValue& v) {
    if (!db_)
        return fail("add");
    if (pending_ == 0 && !exec("BEGIN"))
        return false;
    sqlite3_reset(insert_);
    sqlite3_bind_int64(insert_, 1, v.utcMs);
    sqlite3_bind_text(insert_, 2, v.instrumentId.c_str(), static_cast<int>(v.instrumentId.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_text(insert_, 3, v.instrumentName.c_str(), static_cast<int>(v.instrumentName.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_text(insert_, 4, v.channel.c_str(), static_cast<int>(v.channel.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert_, 5, v.measurement.c_str(), static_cast<int>(v.measurement.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_text(insert_, 6, v.unit.c_str(), static_cast<int>(v.unit.size()), SQLITE_TRANSIENT);
    if (v.value)
        sqlite3_bind_double(insert_, 7, *v.value);
    else
        sqlite3_bind_null(insert_, 7);
    if (sqlite3_step(insert_) != SQLITE_DONE)
        return fail("insert");
    if (++pending_ >= BatchSize)
        return flush();
    return true;
}

bool MeasurementStore::addGap(const std::string& instrumentId, const std::string& instrumentName,
                              std::int64_t utcMs) {
    LoggedValue gap;
    gap.instrumentId = instrumentId;
    gap.instrumentName = instrumentName;
    gap.utcMs = utcMs;
    return add(gap);
}

bool MeasurementStore::flush() {
    if (!db_ || pending_ == 0)
        return db_ != nullptr;
    pending_ = 0;
    return exec("COMMIT");
}

std::vector<LoggedValue> MeasurementStore::range(std::int64_t fromMs, std::int64_t toMs,
                                                 const std::string& instrumentId) {
    std::vector<LoggedValue> out;
    if (!db_)
        return out;
    sqlite3_stmt* st = nullptr;
    const char* sql =
        "SELECT utc_ms, instrument_id, instrument_name, channel, measurement, unit, value"
        " FROM measurements WHERE utc_ms >= ?1 AND utc_ms < ?2 AND (?3 = '' OR instrument_id = ?3)"
        " ORDER BY utc_ms, id";
    if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) {
        fail("select");
        return out;
    }
    sqlite3_bind_int64(st, 1, fromMs);
    sqlite3_bind_int64(st, 2, toMs);
    sqlite3_bind_text(st, 3, instrumentId.c_str(), static_cast<int>(instrumentId.size()), SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW) {
        LoggedValue v;
        v.utcMs = sqlite3_column_int64(st, 0);
        v.instrumentId = text(st, 1);
        v.instrumentName = text(st, 2);
        v.channel = text(st, 3);
        v.measurement = text(st, 4);
        v.unit = text(st, 5);
        if (sqlite3_column_type(st, 6) != SQLITE_NULL)
            v.value = sqlite3_column_double(st, 6);
        out.push_back(std::move(v));
    }
    sqlite3_finalize(st);
    return out;
}

bool MeasurementStore::exportCsv(const std::string& path, std::int64_t fromMs, std::int64_t toMs,
                                 std::string* error) {
    const auto rows = range(fromMs, toMs);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        if (error)
            *error = "cannot create " + path;
        return false;
    }
    std::string out = "utc,instrument_id,instrument_name,channel,measurement,unit,value\r\n";
    for (const auto& r : rows) {
        out += isoUtc(r.utcMs) + ',' + csvField(r.instrumentId) + ',' + csvField(r.instrumentName) + ',' +
               csvField(r.channel) + ',' + csvField(r.measurement) + ',' + csvField(r.unit) + ',';
        if (r.value) {
            char buf[64];
            // Shortest text that reads back as the same double, "." whatever the locale.
            const auto res = std::to_chars(buf, buf + sizeof buf, *r.value);
            out.append(buf, res.ptr);
        }
        out += "\r\n";
    }
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    if (std::fclose(f) != 0 || !ok) {
        if (error)
            *error = "cannot write " + path;
        return false;
    }
    return true;
}

} // namespace scope
