/*
 * Opens the logging code's SQLite files with the same settings each time and runs SQL text,
 * turning SQLite failures into an error string for the caller.
 */
#include "logging/SqliteFile.h"

#include "support/Tr.h"

#include <sqlite3.h>

namespace scope {

sqlite3* openSqliteFile(const std::string& path, std::string& error) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        error =
            formatText(SCOPE_TR("SqliteFile", "%1：%2"),
                       {path, db ? std::string(sqlite3_errmsg(db)) : SCOPE_TR("SqliteFile", "没有数据库")});
        // sqlite3_open_v2 can return a handle even when it fails, and closing it frees that
        // handle; closing a null pointer does nothing.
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
    // SQLite's message is copied into error before sqlite3_free releases it.
    error = message ? std::string(message) : SCOPE_TR("SqliteFile", "SQLite 出错");
    sqlite3_free(message);
    return false;
}

} // namespace scope
