#include "logging/SqliteFile.h"

#include <sqlite3.h>

namespace scope {

sqlite3* openSqliteFile(const std::string& path, std::string& error) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        error = path + ": " + (db ? sqlite3_errmsg(db) : "no database");
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 2000);
    if (!execSql(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", error)) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

bool execSql(sqlite3* db, const char* sql, std::string& error) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    error = message ? message : "SQLite error";
    sqlite3_free(message);
    return false;
}

} // namespace scope
