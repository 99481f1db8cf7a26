/*
 * Keeps outgoing MQTT messages in one SQLite table until they are removed: a batch is appended in
 * one transaction, read in id order starting after a cursor id, and deleted by id once sent.
 * open() prepares three statements that are reused for every call and counts the rows a previous
 * run left behind. append(), next() and remove() need a successful open() first and put their
 * failures into error_. close() finalizes the statements before closing the connection. size_
 * mirrors the row count in memory, and dropped_ counts the rows discarded for capacity since
 * open().
 */
#include "logging/MqttSpool.h"

#include "logging/SqliteFile.h"
#include "support/Tr.h"

#include <sqlite3.h>

namespace scope {

MqttSpool::~MqttSpool() {
    close();
}

void MqttSpool::close() {
    // Statements are finalized before the connection, because sqlite3_close refuses a connection
    // that still has live statements. Finalizing a null pointer does nothing, so close() can run
    // twice, from open() and from the destructor.
    for (sqlite3_stmt** st : {&insert_, &select_, &delete_}) {
        sqlite3_finalize(*st);
        *st = nullptr;
    }
    if (db_)
        sqlite3_close(db_);
    db_ = nullptr;
}

// Always returns false, so callers can write return fail(...). The text is "what: SQLite's
// message", or a fixed reason when there is no connection.
bool MqttSpool::fail(const char* what) {
    error_ = formatText(SCOPE_TR("MqttSpool", "%1：%2"),
                        {what, db_ ? std::string(sqlite3_errmsg(db_)) : SCOPE_TR("MqttSpool", "没有缓存")});
    return false;
}

bool MqttSpool::exec(const char* sql) {
    return execSql(db_, sql, error_);
}

bool MqttSpool::open(const std::string& path, std::int64_t capacity, std::string* error) {
    close();
    // A capacity below 1 becomes 1, so 0 or -5 keep one message.
    capacity_ = capacity < 1 ? 1 : capacity;
    dropped_ = 0;
    // On any failure the caller gets error_, and the half-opened connection is closed. That leaves
    // db_ null, so later append() or remove() calls fail at once.
    auto failed = [&] {
        if (error)
            *error = error_;
        close();
        return false;
    };
    db_ = openSqliteFile(path, error_);
    // IF NOT EXISTS keeps the rows a previous run left.
    if (!db_ || !exec("CREATE TABLE IF NOT EXISTS spool(id INTEGER PRIMARY KEY AUTOINCREMENT,"
                      " topic TEXT NOT NULL, payload TEXT NOT NULL);"))
        return failed();
    const struct {
        sqlite3_stmt** st;
        const char* sql;
    } statements[] = {
        {&insert_, "INSERT INTO spool(topic, payload) VALUES(?1, ?2)"},
        {&select_, "SELECT id, topic, payload FROM spool WHERE id > ?1 ORDER BY id LIMIT ?2"},
        {&delete_, "DELETE FROM spool WHERE id = ?1"},
    };
    for (const auto& s : statements)
        if (sqlite3_prepare_v2(db_, s.sql, -1, s.st, nullptr) != SQLITE_OK) {
            fail("prepare");
            return failed();
        }
    sqlite3_stmt* count = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT count(*) FROM spool", -1, &count, nullptr) != SQLITE_OK ||
        sqlite3_step(count) != SQLITE_ROW) {
        sqlite3_finalize(count);
        fail("count");
        return failed();
    }
    // size_ starts from the rows already in the file, not from zero.
    size_ = sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
    return true;
}

bool MqttSpool::append(const std::vector<Message>& messages) {
    if (!db_)
        return fail("append");
    if (messages.empty())
        return true;
    if (!exec("BEGIN"))
        return false;
    for (const auto& m : messages) {
        // The statement is reset before binding because it is reused for every message.
        // SQLITE_STATIC makes SQLite read the text in place without copying it; m stays alive
        // until the step.
        sqlite3_reset(insert_);
        sqlite3_bind_text(insert_, 1, m.topic.data(), static_cast<int>(m.topic.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert_, 2, m.payload.data(), static_cast<int>(m.payload.size()), SQLITE_STATIC);
        if (sqlite3_step(insert_) != SQLITE_DONE) {
            fail("insert");
            sqlite3_reset(insert_);
            exec("ROLLBACK");
            return false;
        }
    }
    sqlite3_reset(insert_);
    size_ += static_cast<std::int64_t>(messages.size());
    // Example: capacity 1000, 998 waiting, 5 appended. size_ becomes 1003 and excess is 3, so the
    // three lowest ids are deleted, size_ returns to 1000 and dropped_ grows by 3. The insert and
    // the drop commit together.
    if (size_ > capacity_) {
        // The oldest go first: recent values matter more once the broker is back.
        const std::int64_t excess = size_ - capacity_;
        sqlite3_stmt* drop = nullptr;
        if (sqlite3_prepare_v2(db_,
                               "DELETE FROM spool WHERE id IN (SELECT id FROM spool ORDER BY id LIMIT ?1)",
                               -1, &drop, nullptr) != SQLITE_OK) {
            fail("drop");
            exec("ROLLBACK");
            return false;
        }
        sqlite3_bind_int64(drop, 1, excess);
        const bool ok = sqlite3_step(drop) == SQLITE_DONE;
        sqlite3_finalize(drop);
        if (!ok) {
            fail("drop");
            exec("ROLLBACK");
            return false;
        }
        // sqlite3_changes gives the rows this DELETE really removed.
        const auto removed = static_cast<std::int64_t>(sqlite3_changes(db_));
        size_ -= removed;
        dropped_ += removed;
    }
    return exec("COMMIT");
}

std::vector<SpooledMessage> MqttSpool::next(std::int64_t afterId, int count) {
    std::vector<SpooledMessage> out;
    if (!db_ || count <= 0)
        return out;
    // afterId 0 starts at the oldest row, since AUTOINCREMENT ids start at 1. Passing the last id
    // returned pages forward without deleting anything.
    sqlite3_reset(select_);
    sqlite3_bind_int64(select_, 1, afterId);
    sqlite3_bind_int(select_, 2, count);
    while (sqlite3_step(select_) == SQLITE_ROW) {
        SpooledMessage m;
        m.id = sqlite3_column_int64(select_, 0);
        m.topic.assign(reinterpret_cast<const char*>(sqlite3_column_text(select_, 1)),
                       static_cast<std::size_t>(sqlite3_column_bytes(select_, 1)));
        m.payload.assign(reinterpret_cast<const char*>(sqlite3_column_text(select_, 2)),
                         static_cast<std::size_t>(sqlite3_column_bytes(select_, 2)));
        out.push_back(std::move(m));
    }
    // The reset after the loop ends the statement's read, so no read transaction stays open
    // between calls.
    sqlite3_reset(select_);
    return out;
}

bool MqttSpool::remove(const std::vector<std::int64_t>& ids) {
    if (!db_)
        return fail("remove");
    if (ids.empty())
        return true;
    if (!exec("BEGIN"))
        return false;
    for (const std::int64_t id : ids) {
        sqlite3_reset(delete_);
        sqlite3_bind_int64(delete_, 1, id);
        if (sqlite3_step(delete_) != SQLITE_DONE) {
            fail("delete");
            sqlite3_reset(delete_);
            exec("ROLLBACK");
            return false;
        }
        // An id that is already gone changes 0 rows, so size_ falls only for rows really deleted;
        // ids {7, 7} lower it by one.
        size_ -= sqlite3_changes(db_);
    }
    sqlite3_reset(delete_);
    return exec("COMMIT");
}

} // namespace scope
