#pragma once
// Pieces shared by the code that talks to SQLite directly: the quoting of a name and the guard
// that finalizes a prepared statement when it goes out of scope (also when an exception passes).
#include <QByteArray>
#include <QString>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace pkq {

// A name as an SQLite quoted identifier: in double quotes, inner double quotes doubled.
QString sqliteQuoted(const QString &name);

struct SqliteFinalizer {
    void operator()(sqlite3_stmt *stmt) const;
};
// A prepared statement, finalized when the owner lets it go.
using SqliteStmt = std::unique_ptr<sqlite3_stmt, SqliteFinalizer>;

// Prepares the first statement of sql into out (which then owns it, also when preparing fails
// half way); the engine's result code. tail, when given, receives where the rest of the text starts.
int sqlitePrepare(sqlite3 *db, const QByteArray &sql, SqliteStmt &out, const char **tail = nullptr);

} // namespace pkq
