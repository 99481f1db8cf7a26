/*
 * Keeps the measurement log in one SQLite table. open creates the table and its time index and
 * prepares one insert statement that is reused for every row. add binds each value to that
 * statement inside a transaction, which stays open until BatchSize rows are pending or flush
 * commits them; close also commits before it releases the handles. The readers (range, seriesKeys,
 * series, timeSpan) each prepare and finalize their own statement. series splits one quantity at
 * the instrument's gap rows and thins long runs to min/max pairs, and exportCsv writes range's
 * rows as CSV with isoUtc times.
 */
#include "logging/MeasurementStore.h"

#include "logging/SqliteFile.h"
#include "platform/Process.h"
#include "support/Tr.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <sqlite3.h>

namespace scope {

namespace {

// value is the only nullable column: a NULL value marks a gap row, which seriesKeys and series
// pick out with value IS NULL. Both statements run in one exec call, and IF NOT EXISTS lets open
// run them again on an existing log.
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
    // A field with no comma, quote, CR or LF is returned unchanged. Otherwise every quote is
    // doubled and the whole field is wrapped in quotes, so 1,5 becomes "1,5" and a"b becomes
    // "a""b".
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
    // A NULL column gives a null pointer, which is read as an empty string. The length comes from
    // sqlite3_column_bytes, called after the text, so a text with embedded NUL bytes is kept
    // whole.
    const auto* p = sqlite3_column_text(st, column);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(st, column)))
             : std::string();
}

} // namespace

std::string isoUtc(std::int64_t utcMs) {
    // Integer division truncates toward zero, so a negative time is floored by subtracting 999
    // first. For -1 ms this gives seconds -1 and ms 999, one millisecond before the epoch, instead
    // of seconds 0 and ms -1. For -1000 ms it gives seconds -1 and ms 0.
    const std::time_t seconds = static_cast<std::time_t>(utcMs >= 0 ? utcMs / 1000 : (utcMs - 999) / 1000);
    const int ms = static_cast<int>(utcMs - static_cast<std::int64_t>(seconds) * 1000);
    std::tm t{};
    utcCalendarTime(seconds, t);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, ms);
    return buf;
}

MeasurementStore::~MeasurementStore() {
    close();
}

void MeasurementStore::close() {
    // Does nothing when no database is open. Otherwise the open batch is committed before the
    // statement is finalized and the connection closed, and both handles are nulled so a later
    // open or the destructor has nothing left to release.
    if (!db_)
        return;
    flush();
    sqlite3_finalize(insert_);
    insert_ = nullptr;
    sqlite3_close(db_);
    db_ = nullptr;
}

bool MeasurementStore::fail(const char* what) {
    // Always returns false, so callers can write return fail(...). The message pairs the step name
    // with SQLite's last error, or with a no-database text when db_ is null.
    error_ = formatText(
        SCOPE_TR("MeasurementStore", "%1：%2"),
        {what, db_ ? std::string(sqlite3_errmsg(db_)) : SCOPE_TR("MeasurementStore", "没有数据库")});
    return false;
}

bool MeasurementStore::exec(const char* sql) {
    return execSql(db_, sql, error_);
}

bool MeasurementStore::open(const std::string& path, std::string* error) {
    // Any earlier log is closed first, which commits its batch. On any later failure, failed
    // copies error_ to the caller and closes again, so a half-opened store ends with db_ null and
    // isOpen() false.
    close();
    auto failed = [&] {
        if (error)
            *error = error_;
        close();
        return false;
    };
    db_ = openSqliteFile(path, error_);
    if (!db_ || !exec(Schema))
        return failed();
    if (sqlite3_prepare_v2(
            db_,
            "INSERT INTO measurements(utc_ms, instrument_id, instrument_name, channel, measurement,"
            " unit, value) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
            -1, &insert_, nullptr) != SQLITE_OK) {
        fail("prepare");
        return failed();
    }
    // A fresh connection has no open transaction, so the count restarts at zero and the first add
    // issues BEGIN.
    pending_ = 0;
    return true;
}

bool MeasurementStore::add(const LoggedValue& v) {
    if (!db_)
        return fail("add");
    // The first row of a batch opens the transaction, and rows collect in it until pending_
    // reaches BatchSize. With BatchSize 500, the 500th add commits, and the 501st begins a new
    // transaction.
    if (pending_ == 0 && !exec("BEGIN"))
        return false;
    // Resetting before binding lets the statement prepared in open serve every row.
    // SQLITE_TRANSIENT makes SQLite copy each text, so v's strings need not outlive the call.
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
    // An empty optional is stored as NULL, which is what makes the row a gap.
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
    // A gap has only instrument and time set: channel, measurement and unit stay empty and there
    // is no value, so add stores it as a NULL-valued row.
    LoggedValue gap;
    gap.instrumentId = instrumentId;
    gap.instrumentName = instrumentName;
    gap.utcMs = utcMs;
    return add(gap);
}

bool MeasurementStore::flush() {
    // With nothing pending this returns true if a database is open and false if none is. pending_
    // is cleared before COMMIT, so the next add issues a new BEGIN whether or not this commit
    // succeeded.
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
    // ?3 = '' makes an empty instrumentId match every row. Ordering by id after utc_ms keeps rows
    // from the same millisecond in insert order, since id is the INTEGER PRIMARY KEY.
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
        // A gap row keeps value as an empty optional.
        if (sqlite3_column_type(st, 6) != SQLITE_NULL)
            v.value = sqlite3_column_double(st, 6);
        out.push_back(std::move(v));
    }
    sqlite3_finalize(st);
    return out;
}

std::vector<LogSeriesKey> MeasurementStore::seriesKeys() {
    std::vector<LogSeriesKey> out;
    sqlite3_stmt* st = nullptr;
    // Only rows with a value are counted, so gaps never form a key. max() picks a single name and
    // unit per group when one instrument id was logged under more than one of them.
    if (!db_ ||
        sqlite3_prepare_v2(db_,
                           "SELECT instrument_id, max(instrument_name), channel, measurement, max(unit)"
                           " FROM measurements WHERE value IS NOT NULL"
                           " GROUP BY instrument_id, channel, measurement"
                           " ORDER BY instrument_id, channel, measurement",
                           -1, &st, nullptr) != SQLITE_OK) {
        fail("series");
        return out;
    }
    while (sqlite3_step(st) == SQLITE_ROW)
        out.push_back({text(st, 0), text(st, 1), text(st, 2), text(st, 3), text(st, 4)});
    sqlite3_finalize(st);
    return out;
}

namespace {

// The lowest and highest value of each of maxPoints / 2 equal stretches, in time order.
std::vector<LogSeries::Point> thin(const std::vector<LogSeries::Point>& run, std::size_t maxPoints) {
    // A run no longer than maxPoints is returned as it is. So is any run when maxPoints is below
    // 2, because that would leave zero buckets.
    if (run.size() <= maxPoints || maxPoints < 2)
        return run;
    const std::size_t buckets = maxPoints / 2;
    std::vector<LogSeries::Point> out;
    out.reserve(2 * buckets);
    for (std::size_t b = 0; b < buckets; ++b) {
        // Bucket b covers indices [size*b/buckets, size*(b+1)/buckets). Multiplying before
        // dividing makes the buckets cover every index exactly once. For example, 5000 points with
        // maxPoints 2000 gives 1000 buckets of 5 points each.
        const std::size_t s0 = run.size() * b / buckets, s1 = run.size() * (b + 1) / buckets;
        if (s0 >= s1)
            continue;
        // minmax_element returns the first minimum and the last maximum. lo == hi only for a
        // one-point bucket, which adds one point. Otherwise the two points are pushed in the order
        // they occur, so the output stays in time order.
        const auto [lo, hi] = std::minmax_element(
            run.begin() + static_cast<std::ptrdiff_t>(s0), run.begin() + static_cast<std::ptrdiff_t>(s1),
            [](const auto& a, const auto& c) { return a.value < c.value; });
        if (lo == hi) {
            out.push_back(*lo);
        } else if (lo < hi) {
            out.push_back(*lo);
            out.push_back(*hi);
        } else {
            out.push_back(*hi);
            out.push_back(*lo);
        }
    }
    return out;
}

} // namespace

LogSeries MeasurementStore::series(const LogSeriesKey& key, std::int64_t fromMs, std::int64_t toMs,
                                   std::size_t maxPoints) {
    LogSeries out;
    sqlite3_stmt* st = nullptr;
    // The instrument's gap rows (no value) cut the series into runs.
    const char* sql = "SELECT utc_ms, value FROM measurements WHERE instrument_id = ?1 AND utc_ms >= ?2"
                      " AND utc_ms < ?3 AND ((channel = ?4 AND measurement = ?5) OR value IS NULL)"
                      " ORDER BY utc_ms, id";
    // With no database or a failed prepare, the series is empty and error() gives the reason.
    if (!db_ || sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) {
        fail("series");
        return out;
    }
    sqlite3_bind_text(st, 1, key.instrumentId.c_str(), static_cast<int>(key.instrumentId.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 2, fromMs);
    sqlite3_bind_int64(st, 3, toMs);
    sqlite3_bind_text(st, 4, key.channel.c_str(), static_cast<int>(key.channel.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 5, key.measurement.c_str(), static_cast<int>(key.measurement.size()),
                      SQLITE_TRANSIENT);
    std::vector<LogSeries::Point> run;
    // endRun thins each run on its own, so maxPoints limits every run separately, not the whole
    // series. An empty run is skipped, so consecutive gaps add no empty runs.
    auto endRun = [&] {
        if (!run.empty())
            out.runs.push_back(thin(run, maxPoints));
        run.clear();
    };
    while (sqlite3_step(st) == SQLITE_ROW) {
        // A NULL value is one of this instrument's gap rows; the query admits those whatever their
        // channel. Such a row ends the current run and adds no point.
        if (sqlite3_column_type(st, 1) == SQLITE_NULL) {
            endRun();
            continue;
        }
        run.push_back({sqlite3_column_int64(st, 0), sqlite3_column_double(st, 1)});
        // values counts points before thinning, which is why it can be larger than the points in
        // runs.
        ++out.values;
    }
    endRun();
    sqlite3_finalize(st);
    return out;
}

bool MeasurementStore::timeSpan(std::int64_t& firstMs, std::int64_t& lastMs) {
    sqlite3_stmt* st = nullptr;
    if (!db_ || sqlite3_prepare_v2(db_, "SELECT min(utc_ms), max(utc_ms) FROM measurements", -1, &st,
                                   nullptr) != SQLITE_OK)
        return fail("span");
    // On an empty table min() still yields one row, holding NULL, so the log reports false and
    // firstMs and lastMs are left untouched.
    const bool ok = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL;
    if (ok) {
        firstMs = sqlite3_column_int64(st, 0);
        lastMs = sqlite3_column_int64(st, 1);
    }
    sqlite3_finalize(st);
    return ok;
}

bool MeasurementStore::exportCsv(const std::string& path, std::int64_t fromMs, std::int64_t toMs,
                                 std::string* error) {
    // Every row in the range, gaps included, is read before the file is opened. The text is then
    // built into one string and written with a single fwrite.
    const auto rows = range(fromMs, toMs);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        if (error)
            *error = formatText(SCOPE_TR("MeasurementStore", "无法创建 %1"), {path});
        return false;
    }
    std::string out = "utc,instrument_id,instrument_name,channel,measurement,unit,value\r\n";
    for (const auto& r : rows) {
        out += isoUtc(r.utcMs) + ',' + csvField(r.instrumentId) + ',' + csvField(r.instrumentName) + ',' +
               csvField(r.channel) + ',' + csvField(r.measurement) + ',' + csvField(r.unit) + ',';
        // A gap leaves the value field empty after the last comma.
        if (r.value) {
            char buf[64];
            // Shortest text that reads back as the same double, "." whatever the locale.
            const auto res = std::to_chars(buf, buf + sizeof buf, *r.value);
            out.append(buf, res.ptr);
        }
        out += "\r\n";
    }
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // fclose runs whether or not the write was complete, so the handle is released on both paths.
    // A failed close also counts as a failure.
    if (std::fclose(f) != 0 || !ok) {
        if (error)
            *error = formatText(SCOPE_TR("MeasurementStore", "无法写入 %1"), {path});
        return false;
    }
    return true;
}

} // namespace scope
