/*
 * Exercises MeasurementStore, the SQLite file that holds logged values and gaps. Rows read back
 * ordered by time, with ties kept in the order written. Ranges include their start and exclude
 * their end, and can be limited to one instrument. Adds are committed in batches of BatchSize, on
 * flush, or when the store is destroyed. committedRows checks this through its own read-only
 * connection, which sees only committed rows. The rest covers CSV export, plot series that break
 * at gaps and are thinned to their extremes, and open failures carrying SQLite's reason.
 */
#include "logging/MeasurementStore.h"

#include "support/ScratchDir.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace scope {
namespace {

// The unit follows from the name: frequencyHz gives Hz, dutyPercent gives %, and anything else mV.
// The instrument name is "Scope " plus the channel.
LoggedValue value(std::string id, std::string channel, std::string name, std::int64_t t, double v) {
    const std::string unit = name == "frequencyHz" ? "Hz" : name == "dutyPercent" ? "%" : "mV";
    return {std::move(id), "Scope " + channel, std::move(channel), std::move(name), unit, t, v};
}

// Rows another connection to the same file sees: what is committed, nothing pending.
long long committedRows(const std::string& path) {
    sqlite3* db = nullptr;
    // -1 means the file could not be opened or queried, which tells it apart from zero committed
    // rows.
    long long n = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM measurements", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        // sqlite3_finalize and sqlite3_close accept null, so both run even when opening or
        // preparing failed.
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
}

TEST(MeasurementStore, ValuesAndGapsReadBackInTimeOrderFromTheFile) {
    test::ScratchDir dir;
    const std::string path = dir.file("log.db");
    std::vector<LoggedValue> written = {
        value("A1", "CH1", "frequencyHz", 1000, 1000.5),
        value("B2", "CH2", "vppMv", 1000, 2400),
        value("A1", "CH1", "dutyPercent", 2000, 49.75),
    };
    {
        MeasurementStore store;
        std::string error;
        ASSERT_TRUE(store.open(path, &error)) << error;
        // Written out of time order: the log reads back by time, ties in the order written.
        ASSERT_TRUE(store.add(written[2]));
        ASSERT_TRUE(store.add(written[0]));
        ASSERT_TRUE(store.add(written[1]));
        // A gap carries only instrument and time; it has no channel, measurement or value.
        ASSERT_TRUE(store.addGap("B2", "Scope CH2", 3000));
    } // closing commits
    MeasurementStore store;
    ASSERT_TRUE(store.open(path));
    const auto all = store.range(0, 10000);
    ASSERT_EQ(all.size(), 4u);
    // written[0] and written[1] share time 1000 and come back in the order they were added.
    EXPECT_EQ(all[0], written[0]);
    EXPECT_EQ(all[1], written[1]);
    EXPECT_EQ(all[2], written[2]);
    EXPECT_EQ(all[3].instrumentId, "B2");
    EXPECT_FALSE(all[3].value.has_value());        // the gap
    EXPECT_EQ(store.range(1000, 2000).size(), 2u); // the end is exclusive
    // The third argument keeps only rows of that instrument id.
    const auto one = store.range(0, 10000, "A1");
    ASSERT_EQ(one.size(), 2u);
    EXPECT_EQ(one[1], written[2]);
}

TEST(MeasurementStore, WalModeAndBatchedCommits) {
    test::ScratchDir dir;
    const std::string path = dir.file("log.db");
    MeasurementStore store;
    ASSERT_TRUE(store.open(path));
    // A second connection reads the journal mode, proving that open set WAL on the file itself.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "wal");
    sqlite3_finalize(st);
    sqlite3_close(db);

    // BatchSize - 1 adds leave nothing committed. The next add commits the whole batch at once,
    // and one more waits until flush.
    for (int i = 0; i < MeasurementStore::BatchSize - 1; ++i)
        ASSERT_TRUE(store.add(value("A", "CH1", "meanMv", i, i)));
    EXPECT_EQ(committedRows(path), 0); // one short of a batch: nothing committed yet
    ASSERT_TRUE(store.add(value("A", "CH1", "meanMv", 9999, 1)));
    EXPECT_EQ(committedRows(path), MeasurementStore::BatchSize); // the full batch went in at once
    ASSERT_TRUE(store.add(value("A", "CH1", "meanMv", 10000, 2)));
    EXPECT_EQ(committedRows(path), MeasurementStore::BatchSize);
    ASSERT_TRUE(store.flush());
    EXPECT_EQ(committedRows(path), MeasurementStore::BatchSize + 1);
}

TEST(MeasurementStore, ExportsARangeAsCsvWithOutsideTextQuoted) {
    test::ScratchDir dir;
    MeasurementStore store;
    ASSERT_TRUE(store.open(dir.file("log.db")));
    // The name holds a quote and a comma, so the CSV line must quote the field and double the
    // inner quotes.
    LoggedValue odd = value("lan:127.0.0.2", "CH1", "vppMv", 1781672767089, 0.1);
    odd.instrumentName = "Bench \"A\", left"; // names come from instruments and users
    ASSERT_TRUE(store.add(odd));
    ASSERT_TRUE(store.add(value("A", "CH2", "frequencyHz", 1781672768000, 1e6 / 3)));
    ASSERT_TRUE(store.addGap("A", "Scope", 1781672769000));
    ASSERT_TRUE(store.add(value("A", "CH2", "frequencyHz", 1781672770000, 5)));
    ASSERT_TRUE(store.flush());
    const std::string csv = dir.file("out.csv");
    std::string error;
    // Lines end in CRLF. Times are printed as UTC with milliseconds, and 1e6/3 keeps enough digits
    // to read back. The gap row leaves channel, measurement, unit and value empty. The value at
    // the range end is left out because the end is exclusive.
    ASSERT_TRUE(store.exportCsv(csv, 1781672767000, 1781672770000, &error)) << error;
    EXPECT_EQ(test::readAll(csv),
              "utc,instrument_id,instrument_name,channel,measurement,unit,value\r\n"
              "2026-06-17T05:06:07.089Z,lan:127.0.0.2,\"Bench \"\"A\"\", left\",CH1,vppMv,mV,0.1\r\n"
              "2026-06-17T05:06:08.000Z,A,Scope CH2,CH2,frequencyHz,Hz,333333.3333333333\r\n"
              "2026-06-17T05:06:09.000Z,A,Scope,,,,\r\n");
    // Exporting into a folder that does not exist fails and fills in the error.
    EXPECT_FALSE(store.exportCsv(dir.file("no/such/folder/out.csv"), 0, 1, &error));
    EXPECT_FALSE(error.empty());
}

TEST(MeasurementStore, ASeriesForAPlotBreaksAtGapsAndKeepsItsPeaks) {
    test::ScratchDir dir;
    MeasurementStore store;
    ASSERT_TRUE(store.open(dir.file("series.db")));
    for (int t = 0; t < 20; ++t) {
        if (t == 10) {
            // A has a gap at t = 10 and no value there, so its series is split into two runs.
            ASSERT_TRUE(store.addGap("A", "Scope A", 10));
            continue;
        }
        ASSERT_TRUE(store.add(value("A", "CH1", "vppMv", t, 100 + t)));
        ASSERT_TRUE(store.add(value("A", "CH2", "vppMv", t, -1))); // other channel: not in the series
        ASSERT_TRUE(store.add(value("B", "CH1", "vppMv", t, -2))); // other instrument, never a gap for A
    }
    ASSERT_TRUE(store.addGap("B", "Scope B", 5));
    ASSERT_TRUE(store.addGap("C", "Scope C", 30)); // an instrument with no values has no series
    ASSERT_TRUE(store.flush());

    // There is one key per instrument, channel and measurement that has values; C has only a gap,
    // so it has none.
    const auto keys = store.seriesKeys();
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0], (LogSeriesKey{"A", "Scope CH1", "CH1", "vppMv", "mV"}));
    EXPECT_EQ(keys[1].channel, "CH2");
    EXPECT_EQ(keys[2].instrumentId, "B");

    auto s = store.series(keys[0], 0, 100);
    // values counts the 19 stored values, from t = 0 to 19 without 10, whatever the split into
    // runs.
    EXPECT_EQ(s.values, 19u);
    ASSERT_EQ(s.runs.size(), 2u);
    ASSERT_EQ(s.runs[0].size(), 10u);
    EXPECT_EQ(s.runs[0].back().utcMs, 9);
    EXPECT_EQ(s.runs[1].front().utcMs, 11);
    EXPECT_EQ(s.runs[1].front().value, 111);
    // A range inside one run; B's own gap cuts only B.
    s = store.series(keys[0], 12, 15);
    ASSERT_EQ(s.runs.size(), 1u);
    EXPECT_EQ(s.runs[0].size(), 3u);
    // B is split only by its own gap at t = 5, not by A's at 10, so it has two runs.
    EXPECT_EQ(store.series(keys[2], 0, 100).runs.size(), 2u);

    std::int64_t first = 0, last = 0;
    // The span covers values and gaps of all instruments, which is why C's gap at 30 is the end.
    ASSERT_TRUE(store.timeSpan(first, last));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 30);
}

TEST(MeasurementStore, ALongSeriesIsThinnedToItsExtremesInTimeOrder) {
    test::ScratchDir dir;
    MeasurementStore store;
    ASSERT_TRUE(store.open(dir.file("thin.db")));
    for (int t = 0; t < 5000; ++t)
        ASSERT_TRUE(store.add(value("A", "CH1", "meanMv", t, t == 2537 ? 900 : t == 4001 ? -900 : t % 7)));
    ASSERT_TRUE(store.flush());
    const LogSeriesKey key{"A", "Scope CH1", "CH1", "meanMv", "mV"};
    // The fourth argument caps the points returned. The 5000 values are thinned to at most 200,
    // yet the single peaks at 2537 and 4001 must survive in time order.
    const auto s = store.series(key, 0, 5000, 200);
    EXPECT_EQ(s.values, 5000u);
    ASSERT_EQ(s.runs.size(), 1u);
    const auto& run = s.runs[0];
    EXPECT_LE(run.size(), 200u);
    EXPECT_GE(run.size(), 100u);
    EXPECT_TRUE(std::is_sorted(run.begin(), run.end(),
                               [](const auto& a, const auto& b) { return a.utcMs < b.utcMs; }));
    const auto [lo, hi] = std::minmax_element(run.begin(), run.end(),
                                              [](const auto& a, const auto& b) { return a.value < b.value; });
    EXPECT_EQ(hi->value, 900);
    EXPECT_EQ(hi->utcMs, 2537);
    EXPECT_EQ(lo->value, -900);
    EXPECT_EQ(lo->utcMs, 4001);
    EXPECT_EQ(store.series(key, 0, 5000, 10000).runs[0].size(), 5000u); // short enough: untouched
}

TEST(MeasurementStore, OpenFailsWithSQLitesReason) {
    test::ScratchDir dir;
    MeasurementStore store;
    std::string error;
    EXPECT_FALSE(store.open(dir.file("missing/log.db"), &error));
    // The error text is SQLite's own message.
    EXPECT_NE(error.find("unable to open"), std::string::npos) << error;
    EXPECT_FALSE(store.isOpen());
    // A store whose open failed rejects adds.
    EXPECT_FALSE(store.add(value("A", "CH1", "meanMv", 0, 0)));
    // A file of 4096 'x' bytes exists but is refused as not a database.
    const std::string notDb = dir.write("text.db", std::string(4096, 'x'));
    EXPECT_FALSE(store.open(notDb, &error));
    EXPECT_NE(error.find("not a database"), std::string::npos) << error;
}

} // namespace
} // namespace scope
