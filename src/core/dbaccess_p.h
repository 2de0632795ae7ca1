#pragma once
// Inner state of the access layer's connections and queries (not for use outside the layer).
#include "core/dbaccess.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlField>
#include <QSqlQuery>

namespace pkq {

bool looksLikeLostConnection(const QString &backend, const QString &text, const QString &nativeCode);

// PostgreSQL: field type, size, precision and scale of a column from its type oid, the length and
// the precision the Qt driver gives.
void pgFieldType(const QSqlField &f, DbFieldDef &def);
// SQLite: field type, size, precision and scale from the declared type of a column; metaType (the
// Qt type of the first value) decides for a column without one.
void sqliteFieldType(const QString &declared, DbFieldDef &def, int metaType);
// PostgreSQL: state of the session's transaction as libpq sees it: 0 idle, 1 a command running,
// 2 inside a transaction, 3 inside a failed transaction, -1 unknown.
int pgTransactionState(const QSqlDatabase &db);
// True when the text is one plain query a cursor can carry (SELECT or WITH, a single statement,
// no INTO, INSERT, UPDATE, DELETE, MERGE); *body is the text without a closing semicolon.
bool isCursorQuery(const QString &sql, QString *body);

struct DbConnection::Impl {
    QString connName;
    QSqlDatabase db;
    QStringList params;
    int fetchBlockSize = 2500;
    QList<TypeMapRule> rules;
    int maxBcdPrecision = 0;
    int inlineDataSize = 2000;
    QString dateFormat = QStringLiteral("dd.MM.yyyy");
    QString timeFormat = QStringLiteral("hh:mm:ss");
    QString dateTimeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz");
    QChar decimalSeparator = QLatin1Char(',');
    bool retryOnLost = false;
    std::function<bool(const DbError &)> lostHandler;
    std::function<void()> reconnectedHandler;
    bool inTransaction = false;
    bool lost = false;
    qint64 lastRowsAffected = -1;
    int charBytes = 1; // MariaDB: bytes per character of the result character set
    QList<DbQuery *> queries;

    bool wantsRetry(const DbError &e) const;
    // PostgreSQL: before another statement, transaction command or close runs on the session,
    // commits the transactions this layer opened for the cursors of unidirectional queries (the
    // cursors are holdable, so they stay readable) so that other work is not tied to them.
    void settleCursorTransactions(const DbQuery *except = nullptr);
    // After the session's transaction ended by rollback: cursors declared inside it are gone.
    void forgetCursorsOfTransaction();
    // After the session's transaction was committed: its holdable cursors now stand outside it.
    void cursorsLeaveTransaction();
};

struct DbQuery::Impl {
    DbConnection *conn = nullptr;
    QString sql;
    bool unidirectional = false;
    std::unique_ptr<QSqlQuery> q;
    // preparation
    bool prepared = false;
    QString preparedText;
    QStringList paramNames;
    QVector<QVariant> paramValues;
    // result
    bool active = false;
    QList<DbFieldDef> defs;
    QVector<QVector<QVariant>> rows; // rows kept in memory; rows[0] is row number `base`
    int base = 0;
    int cur = -1; // absolute row number of the current row
    bool eof = true;
    bool serverDone = true;
    qint64 rowsAffected = -1;
    // PostgreSQL unidirectional reading through a server-side cursor, fetched in batches.
    QString cursor;            // cursor name; empty when the query reads the plain way
    bool cursorOwnTx = false;  // the layer opened the transaction that holds the cursor
    bool cursorInTx = false;   // declared inside the session's own transaction
    bool cursorFailed = false; // a fetch failed: the holding transaction is rolled back
    int batchRows = 0;         // rows of the current batch
    // PostgreSQL date and time columns, whose values are checked against the server's text.
    QVector<int> pgCalendarColumns;
    // Their values with digits below the millisecond, by row number * columns + column: the text
    // with the whole fraction (DbField::subMillisecondText). Only the current row's when
    // unidirectional.
    QHash<qint64, QString> pgSubMilliseconds;

    // Closes the cursor and ends the transaction the layer opened for it (never raises).
    void releaseCursor();
};

} // namespace pkq
