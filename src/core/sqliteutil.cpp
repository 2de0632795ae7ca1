#include "core/sqliteutil.h"

#include <sqlite3.h>

namespace pkq {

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
