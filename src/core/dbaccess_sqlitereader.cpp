// The database access layer: SQLite queries read straight from the engine's statement.
#include "core/dbaccess.h"
#include "core/dbaccess_p.h"
#include "core/sqliteutil.h"

#include <QSqlDriver>
#include <QSqlError>

#include <sqlite3.h>

namespace pkq {

// Runs a query straight on the SQLite handle owned by the Qt driver. start() prepares the text,
// takes the first step and derives the field definitions from it; next() hands out that first row,
// then steps for the others, while statement() exposes the row the engine currently stands on.
// False from start() means the text was not taken on here, whereas a failed step throws.
struct DbSqliteReader::Impl {
    DbConnection *conn = nullptr;
    sqlite3 *db = nullptr;
    SqliteStmt stmt;
    QList<DbFieldDef> defs;
    bool rowPending = false; // the first row, stepped by start(), not handed out yet
    bool done = true;

    // A failed step as the Qt driver words it: the engine's message, the step's result code.
    [[noreturn]] void raise(int rc)
    {
        // Read before any further engine call, since sqlite3_errmsg() describes the most recent
        // one.
        const QString text = QString::fromUtf8(sqlite3_errmsg(db));
        done = true;
        throw conn->makeError(
            QSqlError(QStringLiteral("Unable to fetch row"), text, QSqlError::ConnectionError, QString::number(rc)));
    }
};

DbSqliteReader::DbSqliteReader(DbConnection *connection) : d(std::make_unique<Impl>()) { d->conn = connection; }

DbSqliteReader::~DbSqliteReader() = default;

const QList<DbFieldDef> &DbSqliteReader::fieldDefs() const { return d->defs; }
sqlite3_stmt *DbSqliteReader::statement() const { return d->stmt.get(); }

bool DbSqliteReader::start(const QString &sql)
{
    // State of an earlier query goes first, so a refusal below leaves no old columns or rows
    // behind.
    d->stmt.reset();
    d->defs.clear();
    d->done = true;
    d->rowPending = false;
    if (!d->conn)
        return false;
    d->conn->open();
    if (d->conn->backend() != QLatin1String("SQLITE"))
        return false;
    QSqlDatabase qdb = d->conn->database();
    // The type name is checked because constData() is untyped: the cast below is valid just for a
    // variant that holds a sqlite3*.
    const QVariant h = qdb.driver() ? qdb.driver()->handle() : QVariant();
    if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3*") != 0)
        return false;
    d->db = *static_cast<sqlite3 *const *>(h.constData());
    if (!d->db)
        return false;
    const QByteArray text = sql.toUtf8();
    const char *tail = nullptr;
    // Blank or comment-only text prepares with SQLITE_OK but yields no statement, hence the second
    // test.
    if (sqlitePrepare(d->db, text, d->stmt, &tail) != SQLITE_OK || !d->stmt) {
        d->stmt.reset();
        return false;
    }
    // One read-only statement with columns and no parameters (the driver refuses unbound ones);
    // anything else goes the other way.
    const QByteArray rest = tail ? QByteArray(tail).trimmed() : QByteArray();
    sqlite3_stmt *const st = d->stmt.get();
    if (!rest.isEmpty() || !sqlite3_stmt_readonly(st) || sqlite3_column_count(st) == 0
        || sqlite3_bind_parameter_count(st) > 0) {
        d->stmt.reset();
        return false;
    }
    // Stepped before the columns are described, because storage classes exist only once a row is
    // loaded.
    const int rc = sqlite3_step(st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        // Copied before the statement is released, as the text belongs to the engine and later
        // calls may overwrite it.
        const QString msg = QString::fromUtf8(sqlite3_errmsg(d->db));
        d->stmt.reset();
        throw d->conn->makeError(
            QSqlError(QStringLiteral("Unable to fetch row"), msg, QSqlError::ConnectionError, QString::number(rc)));
    }
    d->rowPending = rc == SQLITE_ROW;
    d->done = rc == SQLITE_DONE;
    // The driver types a column without a declared type by its first value.
    const int n = sqlite3_column_count(d->stmt.get());
    for (int i = 0; i < n; ++i) {
        DbFieldDef def;
        def.name = QString::fromUtf8(sqlite3_column_name(d->stmt.get(), i));
        // With no row, -1 matches none of the cases, so the type stays unknown, as it does for a
        // NULL first value.
        const int storage = d->rowPending ? sqlite3_column_type(d->stmt.get(), i) : -1;
        def.nativeType = storage;
        int metaType = QMetaType::UnknownType;
        switch (storage) {
        case SQLITE_INTEGER: metaType = QMetaType::Int; break;
        case SQLITE_FLOAT: metaType = QMetaType::Double; break;
        case SQLITE_BLOB: metaType = QMetaType::QByteArray; break;
        case SQLITE_TEXT: metaType = QMetaType::QString; break;
        default: break;
        }
        const char *decl = sqlite3_column_decltype(d->stmt.get(), i);
        sqliteFieldType(decl ? QString::fromUtf8(decl) : QString(), def, metaType);
        // A column that is still unresolved is treated as wide text, so ftUnknown is never passed
        // to mapFieldType().
        if (def.driverType == FieldType::ftUnknown)
            def.driverType = FieldType::ftWideString;
        def.dataType = d->conn->mapFieldType(def.driverType);
        d->defs << def;
    }
    return true;
}

bool DbSqliteReader::next()
{
    if (!d->stmt)
        return false;
    if (d->rowPending) {
        d->rowPending = false;
        return true;
    }
    // Stepping a finished statement again would make SQLite restart it and return the rows a
    // second time.
    if (d->done)
        return false;
    const int rc = sqlite3_step(d->stmt.get());
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE) {
        d->done = true;
        return false;
    }
    d->raise(rc);
}

} // namespace pkq
