// The measurement log's SQLite store against a bare batched SQLite insert of the same rows in
// the same run (target: the store ≥ 0.5× the bare insert's values per second). Both write a
// fresh file in WAL mode with synchronous=NORMAL and commit every 500 rows.

#include "logging/MeasurementStore.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <sqlite3.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Rows in each run: with 500-row commits this makes 400 transactions.
constexpr int Rows = 200000;

// The 64 instrument ids repeat in a cycle and the channels alternate CH1 and CH2. Times rise by 1
// ms a row, and the values cycle from 1000 to 1976 every 977 rows.
std::vector<scope::LoggedValue> rows() {
    std::vector<scope::LoggedValue> v;
    v.reserve(Rows);
    for (int i = 0; i < Rows; ++i)
        v.push_back({"instrument-" + std::to_string(i % 64), "Bench", i % 2 ? "CH2" : "CH1", "vppMv", "mV",
                     1781672767000 + i, 1000.0 + i % 977});
    return v;
}

// SQLite in WAL mode keeps a -wal and a -shm file beside the database, and all three are deleted.
// A file that does not exist is not an error.
void removeDb(const std::string& p) {
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(p + suffix);
}

// The process id in the name keeps parallel runs apart. Removing any earlier files first makes
// each iteration start from an empty database.
std::string freshPath(const char* name) {
    const auto p =
        std::filesystem::temp_directory_path() / (std::string(name) + std::to_string(::getpid()) + ".db");
    removeDb(p.string());
    return p.string();
}

// The store is closed at the end of the inner scope while timing is on, so its close is measured
// just as the reference's sqlite3_close is. Only the deletion of the files runs untimed.
void BM_MeasurementStore(benchmark::State& state) {
    const auto values = rows();
    for (auto _ : state) {
        const std::string path = freshPath("scope-bench-store-");
        {
            scope::MeasurementStore store;
            store.open(path);
            for (const auto& v : values)
                store.add(v);
            store.flush();
        }
        state.PauseTiming();
        removeDb(path);
        state.ResumeTiming();
    }
    // With iterations times Rows as items, the report gives rows per second, the figure the 0.5×
    // target compares.
    state.SetItemsProcessed(state.iterations() * Rows);
}
BENCHMARK(BM_MeasurementStore)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The reference: the same schema, one prepared statement, bound values, 500 rows per commit.
void BM_BareSqliteInsert(benchmark::State& state) {
    const auto values = rows();
    for (auto _ : state) {
        const std::string path = freshPath("scope-bench-bare-");
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(
            db,
            "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
            "CREATE TABLE measurements(id INTEGER PRIMARY KEY, utc_ms INTEGER NOT NULL, instrument_id TEXT "
            "NOT NULL, instrument_name TEXT NOT NULL, channel TEXT NOT NULL, measurement TEXT NOT NULL, unit "
            "TEXT NOT NULL, value REAL); CREATE INDEX measurements_time ON measurements(utc_ms);",
            nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(
            db,
            "INSERT INTO measurements(utc_ms, instrument_id, instrument_name, channel, measurement, "
            "unit, value) VALUES(?,?,?,?,?,?,?)",
            -1, &st, nullptr);
        int pending = 0;
        for (const auto& v : values) {
            if (pending == 0)
                sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
            // Resetting the one prepared statement lets it be rebound and run again for each row,
            // with no new parse per row.
            sqlite3_reset(st);
            sqlite3_bind_int64(st, 1, v.utcMs);
            // SQLITE_STATIC makes SQLite use the strings in place. They belong to values, which
            // outlives each step.
            sqlite3_bind_text(st, 2, v.instrumentId.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 3, v.instrumentName.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 4, v.channel.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 5, v.measurement.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 6, v.unit.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_double(st, 7, *v.value);
            sqlite3_step(st);
            // The batch size is taken from the store, so both sides commit at the same interval.
            if (++pending == scope::MeasurementStore::BatchSize) {
                sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
                pending = 0;
            }
        }
        // This commits the last partial batch when Rows is not a multiple of the batch size.
        if (pending)
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_finalize(st);
        sqlite3_close(db);
        state.PauseTiming();
        removeDb(path);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * Rows);
}
BENCHMARK(BM_BareSqliteInsert)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
