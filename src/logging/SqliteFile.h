#pragma once

// The SQLite file behind the measurement store and the MQTT spool.

#include <string>

struct sqlite3;

namespace scope {

// Opens the database at path for reading and writing, created when missing, for one thread at a
// time. A busy database is waited for up to 2 s. Journal in WAL mode, so a reader (an export, a
// plot) works while the logger writes; NORMAL sync, safe in WAL mode (a power cut loses at most
// the last commit, never the file). nullptr with `error` ("path: reason") when it fails.
sqlite3* openSqliteFile(const std::string& path, std::string& error);

// Runs the statements in sql; false with SQLite's message in `error`.
bool execSql(sqlite3* db, const char* sql, std::string& error);

} // namespace scope
