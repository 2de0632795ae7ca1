#include "core/sqliteutil.h"

#include <sqlite3.h>

namespace pkq {

namespace {
// The engine keeps statistics of its memory (the figures of sqlite3_memory_used, which nothing
// here reads) under a lock taken at every allocation and release: millions of them when a result
// of a million rows is stored. They are turned off before the engine's first use, which in every
// program comes after the start-up of this library.
[[maybe_unused]] const int kMemoryStatisticsOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
} // namespace

QString sqliteQuoted(const QString &name)
{
    QString q = name;
    q.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

void SqliteFinalizer::operator()(sqlite3_stmt *stmt) const { sqlite3_finalize(stmt); }

int sqlitePrepare(sqlite3 *db, const QByteArray &sql, SqliteStmt &out, const char **tail)
{
    sqlite3_stmt *stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &stmt, tail);
    out.reset(stmt);
    return rc;
}

} // namespace pkq
