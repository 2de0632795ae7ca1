#pragma once
// The result database: every result table of the result tabs is a real SQLite table
// "CRVN_VTAB" + n in one private database of the process, which is also the local SQL engine that
// answers statements over result tables.
//
// The database is a private temporary database (SQLite's "" file name): it lives in the page cache
// while results are small and spills to an anonymous temporary file once they grow, so a large
// result never has to fit in memory. Beside each table the column descriptions (field type, size,
// precision, scale) are kept in memory, together with the row count and the table's current order
// (set by an index definition).
//
// Values are stored so that they read back exactly: integers as INTEGER, floats as REAL, decimals
// as REAL only when the value reads back to the same digits (else as their exact text), dates as
// "yyyy-MM-dd", times as "hh:mm:ss[.zzz]", timestamps as "yyyy-MM-dd hh:mm:ss.zzz" (sortable text
// that SQLite's date functions understand), times and timestamps with "." and six digits instead
// when the value has microseconds (a source's fraction is cut there, never rounded), large objects
// as BLOB, Null as NULL.
#include "core/fieldtype.h"
#include "core/pkqerror.h"
#include "core/sqliteutil.h"
#include "maintenance/valueliterals.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <functional>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace pkq {

class DbQuery;
class DbCopyReader;
class DbSqliteReader;
struct DbFieldDef;

// One column of a result table.
struct ResultColumn {
    QString name;
    FieldType type = FieldType::ftWideMemo;
    int size = 0;
    int precision = 0;
    int scale = 0;
    bool operator==(const ResultColumn &o) const = default;
};

// The current order of a result table, set by an index definition.
struct ResultOrder {
    QString indexName; // as written in the definition
    QStringList columns;
    bool unique = false; // unique indexes sort ascending, the others descending
    bool isSet() const { return !columns.isEmpty(); }
};

// Raised when the result database itself fails (out of memory, temporary file full, ...).
class ResultStoreError : public PkqError {
public:
    using PkqError::PkqError;
};

// Called while rows are stored or copied: rows done so far; return false to stop.
using RowProgress = std::function<bool(qint64 rows)>;

class ResultReader;

class ResultDatabase {
public:
    // Slot of the staging table where a new result is gathered before it takes its position.
    static constexpr int kStaging = -1;
    // storeCopy() reads the stream on a thread of its own and hands its rows over in batches of
    // at most this many.
    static constexpr int kCopyBatchRows = 1000;

    ResultDatabase();
    ~ResultDatabase();
    ResultDatabase(const ResultDatabase &) = delete;
    ResultDatabase &operator=(const ResultDatabase &) = delete;

    sqlite3 *handle() const { return m_db; }

    // -- long work on the connection --
    // While rows are stored or a local SELECT runs, window events still run (the stop button, the
    // progress, repaints), some of them from inside SQLite's progress handler, where the engine
    // forbids any use of the connection. That work holds a BusyScope; whoever answers window
    // events (the grid) asks isBusy() first, answers from what it already has, and is told when
    // the work ends. Scopes nest; the database is idle again when the outermost one ends.
    class BusyScope {
    public:
        explicit BusyScope(const ResultDatabase &db);
        ~BusyScope();
        BusyScope(const BusyScope &) = delete;
        BusyScope &operator=(const BusyScope &) = delete;

    private:
        const ResultDatabase &m_db;
    };
    bool isBusy() const { return m_busyDepth > 0; }
    // Listeners told each time the database becomes idle again; addIdleListener returns the id
    // that removes it. A listener must not throw.
    int addIdleListener(std::function<void()> listener) const;
    void removeIdleListener(int id) const;
    // Runs a statement that may fail quietly (dropping a temporary table) now, or when the long
    // work ends when the database is busy.
    void execWhenIdle(const QString &sql) const;

    // "CRVN_VTAB" + n; the staging slot is "CRVN_VSTAGE".
    static QString tableName(int n);
    // n of a name "CRVN_VTAB" + n (any letter case, surrounding blanks and quotes ignored); -1 when
    // the name is not one of a result table.
    static int tableNumber(const QString &name);

    bool isOpen(int n) const { return m_tables.contains(n); }
    QList<int> openTables() const { return m_tables.keys(); }
    const QVector<ResultColumn> &columns(int n) const;
    qint64 rowCount(int n) const;
    ResultOrder order(int n) const;

    // -- storing (each replaces what the slot held) --
    // Streams the rows of an open source query into table n in one transaction. The source is
    // read forward from its current row; rows already passed are not read again. Raises the
    // source's DbError when reading fails, ResultStoreError when the result database does; in
    // both cases the slot is left closed.
    qint64 storeQuery(int n, DbQuery &source, const RowProgress &progress = {});
    // Whether every column of a copy stream has a stored form taken straight from its text.
    static bool canStoreCopy(const QList<DbFieldDef> &fields);
    // Streams the rows of a started copy stream into table n in one transaction, values stored
    // as storeQuery() stores the driver's values of the same query. Raises like storeQuery(); a
    // stop from progress cancels the rest of the stream.
    qint64 storeCopy(int n, DbCopyReader &source, const RowProgress &progress = {});
    // Streams the rows of a started SQLite reader into table n in one transaction, values stored
    // as storeQuery() stores the driver's values of the same query. Raises like storeQuery().
    qint64 storeSqlite(int n, DbSqliteReader &source, const RowProgress &progress = {});
    // The one-row status table: a string field "dsExecSQL" holding the text.
    void storeStatusRow(int n, const QString &text);
    // Runs a read-only statement of the local SQL engine into table n. Raises DbError (kind
    // SQLite) with the engine's text; "Esecuzione interrotta dall'Utente." when stop said so.
    qint64 storeLocalSelect(int n, const QString &sql, const std::function<bool()> &stop = {});

    // Drops table n with its indexes and order (nothing when it is not open).
    void close(int n);
    void closeAll();
    // Renames table from as table to (ALTER TABLE ... RENAME); table to must be closed.
    void move(int from, int to);

    // -- indexes --
    // Creates the index on table n over the columns (ascending and unique, or descending) after
    // dropping an index of the same name of that table; it becomes the table's current order.
    void setIndex(int n, const QString &name, const QStringList &columns, bool unique);

    // -- reading --
    // The name that reaches table n's row id: "rowid", or "_rowid_" or "oid" when a result column
    // itself is called so.
    QString rowIdName(int n) const;
    // ORDER BY text used for table n: orderBy when given, else the current order, else insertion
    // order.
    QString orderClause(int n, const QString &orderBy = QString()) const;
    // Rows first .. first+count-1 (0-based) in that order, each value as valueOf() gives it.
    QVector<QVector<QVariant>> readRows(int n, qint64 first, qint64 count, const QString &orderBy = QString()) const;

    // The value as the rest of the system sees it, read by the stored-value codec
    // (stored::decode in storedvalue.h): integers qint64, floats double, decimals their exact text
    // with "." as separator, dates QDate, times QTime, timestamps QDateTime, large objects
    // QByteArray, texts QString (also a date, time or timestamp not in its stored form, such as
    // "0044-03-15 BC", "infinity", "24:00:00"), Null an invalid QVariant.
    static QVariant valueOf(sqlite3_stmt *stmt, int col, const ResultColumn &column);

    // Bytes held by the program's memory manager in use (heap blocks in use, including SQLite's).
    static qint64 memoryInUse();
    // "Memoria Utilizzata [" + megabytes with thousands separators + " MB]".
    static QString memoryInUseText();

    // Runs one statement on the result database (no rows). Raises DbError with the engine's text.
    void exec(const QString &sql) const;

private:
    friend class ResultReader;
    struct TableInfo {
        QVector<ResultColumn> columns;
        qint64 rows = 0;
        ResultOrder order;
        QString sqliteIndex; // real name of the index behind the order
    };
    void createTable(int n, const QVector<ResultColumn> &columns);
    // Stores rows into table n in one transaction, the table's columns from the field definitions:
    // bindRows(inserts, columns) binds the next rows' values to one of the insert statements (a
    // single row, or up to groupRows rows at once where the source can) and says which one and how
    // many rows it holds, none after the last row; stopSource() is called when progress stops the
    // storing and when it fails. Progress is asked after every row; a stop keeps exactly the rows
    // up to it. The result database's failures raise ResultStoreError, the source's pass through;
    // after a failure the slot is closed. The row binding is a template parameter: it runs once a
    // row.
    template <typename BindRows, typename StopSource>
    qint64 storeRows(int n, const QList<DbFieldDef> &fields, const RowProgress &progress, int groupRows,
                     BindRows &&bindRows, StopSource &&stopSource);
    [[noreturn]] void raiseEngineError(const QString &context = QString()) const;

    void becomeIdle() const;

    sqlite3 *m_db = nullptr;
    QMap<int, TableInfo> m_tables;
    int m_indexSeq = 0;
    // The busy state and what waits for its end change also under a const database (the grid
    // only reads it).
    mutable int m_busyDepth = 0;
    mutable int m_listenerSeq = 0;
    mutable QMap<int, std::function<void()>> m_idleListeners;
    mutable QStringList m_idleStatements;
};

// Reads the rows of a result table in order, one at a time.
class ResultReader {
public:
    // The rows of table n in the given order; or, when qmStatement is given, the rows that
    // statement selects from table n (all of its columns, as SELECT t.* of a view of the table).
    ResultReader(const ResultDatabase &db, int n, const QString &orderBy = QString(),
                 const QString &qmStatement = QString());
    ~ResultReader();
    ResultReader(const ResultReader &) = delete;
    ResultReader &operator=(const ResultReader &) = delete;

    bool next(); // moves to the next row; false at the end
    int columnCount() const { return int(m_columns.size()); }
    const QVector<ResultColumn> &columns() const { return m_columns; }
    QVariant value(int col) const;
    bool isNull(int col) const;
    // The current row as the value-literal services take it.
    FieldRow fieldRow() const;
    // The statement stepping the rows (null after the end), for readers that take the values
    // straight from it.
    sqlite3_stmt *statement() const { return m_stmt.get(); }

private:
    SqliteStmt m_stmt;
    QVector<ResultColumn> m_columns;
};

// The SQLite declared type used for a field type (it fixes the column's affinity).
QString resultColumnDeclType(FieldType type);

} // namespace pkq
