#pragma once
// The database access layer: connections built from "Key=Value" parameter lines, queries with
// forward iteration and field access, typed fields, errors that carry the database's own text.
//
// Drivers: "SQLITE", "PG" and "MYSQL" go through Qt's native drivers (QSQLITE, QPSQL, QMYSQL);
// "DB2", "ORA", "MSSQL", "TData", "MSAcc" and "MONGO" go through QODBC.
//
// Statement text is always sent as written: nothing in it (":x", "&x", "!x", "?") is interpreted
// by this layer. Only DbQuery::prepare() followed by setParam*() binds parameters.
//
// All objects of this layer belong to the thread that created them.
#include "core/fieldtype.h"
#include "core/pkqerror.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <functional>
#include <memory>

class QSqlQuery;
struct sqlite3_stmt;

namespace pkq {

// ---- errors --------------------------------------------------------------------------------

// Who produced an error; callers use it only to pick the text they show.
enum class DbErrorKind {
    Db2,         // native error of a Db2 server
    Oracle,      // native error of an Oracle server
    SQLite,      // native error of the SQLite engine
    MSAccess,    // native error of the MS Access engine
    AccessLayer, // any other error of the access layer (PostgreSQL, MariaDB, ODBC, driver load, ...)
};

// A database failure. message() is the database's own text, unchanged; "Errore sconosciuto."
// when the database gave none.
class DbError : public PkqError {
public:
    DbError(const QString &text, DbErrorKind kind = DbErrorKind::AccessLayer, const QString &nativeCode = QString(),
            bool connectionLost = false);

    DbErrorKind kind() const noexcept { return m_kind; }
    // The driver's native error code as text: PostgreSQL SQLSTATE, MariaDB error number, ODBC
    // SQLSTATE/native code, SQLite result code. Empty when unknown.
    const QString &nativeCode() const noexcept { return m_nativeCode; }
    // The numeric form of nativeCode() when it is a number, else 0.
    int nativeCodeNumber() const;
    // True when the error means the session to the server is gone (PostgreSQL "server closed the
    // connection" / terminated session, MariaDB 2006/2013, ODBC SQLSTATE 08xxx).
    bool isConnectionLost() const noexcept { return m_connectionLost; }

    static QString unknownErrorText(); // "Errore sconosciuto."

private:
    DbErrorKind m_kind;
    QString m_nativeCode;
    bool m_connectionLost;
};

// ---- type mapping --------------------------------------------------------------------------

// One type-mapping rule: fields of sourceType are presented as targetType. A rule with both
// sides ftUnknown is an empty rule (kept in the list, matches nothing).
struct TypeMapRule {
    FieldType sourceType = FieldType::ftUnknown;
    FieldType targetType = FieldType::ftUnknown;
    bool isEmpty() const { return sourceType == FieldType::ftUnknown; }
    bool operator==(const TypeMapRule &o) const = default;
};

// The rule set used for "SQLITE", "MSSQL", "TData", "MYSQL", "MONGO" and the work databases:
// timestamp to wide string, wide memo to memo, one empty rule, boolean to byte, currency to BCD.
QList<TypeMapRule> standardTypeMapRules();

// ---- connection ----------------------------------------------------------------------------

// A connection. Parameters are "Key=Value" lines; keys compare without regard to letter case.
// Known keys: DriverID, Server, Database, Port, Protocol, User_Name, Password, OSAuthent,
// ExtendedMetadata, MonitorBy, ODBCAdvanced, LockingMode, ApplicationName (the PostgreSQL
// application_name of the session; ignored by the other drivers). ExtendedMetadata and MonitorBy
// are accepted and have no effect. Unknown keys are kept and ignored.
//
// For the ODBC drivers "Database" is either a DSN name or a whole ODBC connection string (it
// contains "="); for a DSN the connection string is composed from DSN, Server, Port, User_Name
// and Password; a whole string is used as written, with UID/PWD added when it lacks them and a
// user is given. "TData" without a connection string uses the driver
// "Teradata Database ODBC Driver 17.00". "ODBCAdvanced" is appended to the connection string.
//
// "SQLITE": Database is the file path (created by the engine when missing; empty or ":memory:"
// gives a private in-memory database). A busy timeout of 30 s lets several processes share a
// file; "LockingMode=Exclusive" takes an exclusive lock, anything else is normal locking.
class DbConnection {
public:
    DbConnection();
    explicit DbConnection(const QStringList &paramLines);
    ~DbConnection(); // closes and removes the Qt connection
    DbConnection(const DbConnection &) = delete;
    DbConnection &operator=(const DbConnection &) = delete;

    // -- parameters (take effect at the next open) --
    void setParams(const QStringList &paramLines);
    void setParamsText(const QString &text); // lines separated by CR LF or LF
    QStringList params() const;
    QString paramsText() const; // the lines joined by CR LF
    void clearParams();
    QString param(const QString &key) const;                 // value of the first line with that key, else empty
    void setParam(const QString &key, const QString &value); // replaces or appends the line
    QString driverId() const;                                // param("DriverID")

    // The ODBC connection string the parameters give (empty for the native drivers).
    QString odbcConnectionString() const;

    // -- options --
    // Rows fetched per block (accepted and recorded; the drivers fetch as they see fit). Default 2500.
    void setFetchBlockSize(int rows);
    int fetchBlockSize() const;
    // Type-mapping rules applied to every field type this connection reports (first matching
    // rule wins). Replaces the previous rules; an empty list restores the driver's own types.
    void setTypeMapRules(const QList<TypeMapRule> &rules);
    QList<TypeMapRule> typeMapRules() const;
    FieldType mapFieldType(FieldType driverType) const;
    // Recorded settings that go with a rule reset: maximum BCD precision (0 = none) and the inline
    // data size of large objects.
    void setMaxBcdPrecision(int digits);
    int maxBcdPrecision() const;
    void setInlineDataSize(int bytes);
    int inlineDataSize() const;
    // Display formats of DbField::asString() (Qt date-time format syntax) and its decimal
    // separator. Defaults: "dd.MM.yyyy", "hh:mm:ss", "yyyy-MM-dd hh:mm:ss.zzz", and the decimal
    // separator of the fixed format settings (",").
    void setDateFormat(const QString &format);
    QString dateFormat() const;
    void setTimeFormat(const QString &format);
    QString timeFormat() const;
    void setDateTimeFormat(const QString &format);
    QString dateTimeFormat() const;
    void setDecimalSeparator(QChar separator);
    QChar decimalSeparator() const;

    // Lost connections: when set, a statement that fails because the session is gone (outside a
    // transaction) makes the connection reconnect and run that statement once more.
    void setRetryOnLostConnection(bool on);
    bool retryOnLostConnection() const;
    // Optional hook asked before such a retry (instead of the flag above): return true to
    // reconnect and repeat, false to let the error through. Receives the error.
    void setLostConnectionHandler(std::function<bool(const DbError &)> handler);
    // Called after reconnect() has opened a new session (before the failed statement is
    // repeated), so that the session can be given its settings again.
    void setReconnectedHandler(std::function<void()> handler);

    // -- life --
    // Opens with the current parameters (no login prompt). Raises DbError with the driver's text.
    void open();
    void close(); // also rolls back an open transaction; closes the queries' cursors first
    bool isOpen() const;
    // Closes and opens again with the same parameters (a lost transaction is gone).
    void reconnect();

    // -- transactions (outside one every statement commits by itself) --
    void startTransaction();
    void commit();
    void rollback();
    bool inTransaction() const;

    // Runs one statement as written; returns the rows affected (-1 when the driver does not know).
    qint64 execute(const QString &sql);
    qint64 rowsAffected() const; // of the last execute on this connection

    // -- for other parts of the access layer --
    QString connectionName() const; // unique Qt connection name
    QSqlDatabase database() const;  // the Qt connection (invalid before the first open)
    // "SQLITE", "PG", "MYSQL" or "ODBC": the way the driver id is reached.
    QString backend() const;
    DbErrorKind errorKind() const; // kind of the errors of this connection's engine
    // Builds a DbError from a Qt error of this connection (text unchanged, lost-session test).
    DbError makeError(const class QSqlError &error) const;
    // True when the connection is usable (open and not known to be lost).
    bool isAlive() const;

    struct Impl; // inner state, defined inside the layer

private:
    friend class DbQuery;
    friend class DbField;
    friend class DbCopyReader;
    friend class DbSqliteReader;
    std::unique_ptr<Impl> d;
};

// ---- fields --------------------------------------------------------------------------------

// Description of one column of a result.
struct DbFieldDef {
    QString name;
    FieldType dataType = FieldType::ftUnknown;   // after the connection's type-mapping rules
    FieldType driverType = FieldType::ftUnknown; // as the driver reported it
    int size = 0;                                // characters of strings, bytes of byte strings, 0 when unknown
    int precision = 0;                           // digits of decimals
    int scale = 0;                               // decimals of decimals
    int nativeType = -1;                         // driver type code: PostgreSQL oid, MariaDB field type, ODBC SQL type
    QString nativeTypeName;                      // declared type name where the driver gives one (SQLite)
};

class DbQuery;

// A field of the current row of an open query. Valid while the query stays on that row.
class DbField {
public:
    DbField() = default;
    const QString &name() const;
    FieldType dataType() const;
    const DbFieldDef &def() const;
    int size() const { return def().size; }
    int precision() const { return def().precision; }
    int scale() const { return def().scale; }
    int index() const { return m_index; }
    bool isValid() const { return m_query != nullptr; }

    bool isNull() const;
    // Text of the value: integers as digits; decimals with their exact digits and the
    // connection's decimal separator; floats with up to 15 significant digits; dates, times and
    // timestamps in the connection's formats; a field mapped to a string type gives the value's
    // text as the driver returns it (timestamps "yyyy-MM-dd hh:mm:ss.zzz"); byte strings their
    // bytes as Latin-1; Null gives an empty text.
    QString asString() const;
    double asFloat() const;       // Null gives 0
    qint64 asLargeInt() const;    // Null gives 0
    QVariant asVariant() const;   // Null gives an invalid/null QVariant; decimals as exact text
    QByteArray asBytes() const;   // large objects and byte strings; text as UTF-8
    QDateTime asDateTime() const; // invalid when not a date-time
    // A PostgreSQL time or timestamp with digits below the millisecond, which the value holds cut
    // to the millisecond: "hh:mm:ss.ffffff" or "yyyy-MM-dd hh:mm:ss.ffffff" in the value's own date
    // and time. Empty for every other value.
    QString subMillisecondText() const;

private:
    friend class DbQuery;
    DbField(const DbQuery *q, int index) : m_query(q), m_index(index) {}
    const DbQuery *m_query = nullptr;
    int m_index = -1;
};

// ---- query ---------------------------------------------------------------------------------

// A statement on a connection. open() gives rows, execute() runs a command. Rows are read
// forward from the server; those read are kept so that first() and recordCount() work, unless
// the query is unidirectional (only the current row is kept).
class DbQuery {
public:
    explicit DbQuery(DbConnection *connection = nullptr);
    ~DbQuery();
    DbQuery(const DbQuery &) = delete;
    DbQuery &operator=(const DbQuery &) = delete;

    void setConnection(DbConnection *connection); // closes the query
    DbConnection *connection() const;

    void setSQL(const QString &sql); // closes the query and drops a preparation
    const QString &sql() const;
    void clearSQL();

    void setUnidirectional(bool on); // before open()
    bool unidirectional() const;

    // Opens the connection when closed. open() runs the text and positions on the first row.
    void open();
    void open(const QString &sql);
    // Runs the text as a command; returns the rows affected (-1 when unknown).
    qint64 execute();
    qint64 execute(const QString &sql);
    qint64 rowsAffected() const;

    // -- parameters: only after prepare() --
    // Prepares the text: every ":name" and "?" outside quotes and comments becomes one positional
    // parameter (a name met twice gives two parameters). Values default to Null.
    void prepare();
    bool isPrepared() const;
    int paramCount() const;
    QString paramName(int index) const; // without ":"; empty for "?"
    void setParam(int index, const QVariant &value);
    void setParam(const QString &name, const QVariant &value); // every parameter with that name
    void clearParams();

    void close();          // closes the cursor; keeps text and preparation
    bool isActive() const; // open with a result set

    // -- rows --
    int recordCount(); // reads every remaining row first
    void fetchAll();
    void first();
    void next();
    bool eof() const;
    int recNo() const; // 0-based index of the current row, -1 when none

    // -- fields --
    int fieldCount() const;
    const QList<DbFieldDef> &fieldDefs() const;
    int fieldIndex(const QString &name) const; // case-insensitive; -1 when missing
    DbField field(int index) const;
    DbField fieldByName(const QString &name) const; // raises DbError when missing
    QVariant value(int index) const;                // raw value of the current row

    struct Impl; // inner state, defined inside the layer

private:
    friend class DbField;
    friend class DbConnection;
    std::unique_ptr<Impl> d;
};

// ---- whole results as text rows ------------------------------------------------------------

// One value of a text row: its bytes (UTF-8 text, or the database's text form of the value);
// data is null for a Null.
struct DbTextValue {
    const char *data = nullptr;
    int size = 0;
    bool isNull() const { return data == nullptr; }
};

// Reads every row of a PostgreSQL query in one stream (COPY (query) TO STDOUT), for callers that
// take the whole result at once. In text form the values arrive in the server's output form
// (dates "yyyy-mm-dd", timestamps "yyyy-mm-dd hh:mm:ss[.ffffff]", booleans "t"/"f", byte strings
// decoded to their bytes), with every escape of the stream already undone; in binary form as
// Format tells (pgbinary.h turns them into the same texts).
//
// describe() and start() answer false when the statement must be read another way (another
// driver, not one plain query, the server refuses the copy); the session is then as it was. The
// session's own transaction is respected: inside it the copy runs after a savepoint, so that a
// refusal or a stop leaves the transaction usable. While the stream is open the session runs
// nothing else: read it to the end, or cancel() it.
class DbCopyReader {
public:
    explicit DbCopyReader(DbConnection *connection);
    ~DbCopyReader(); // cancels an unfinished stream (never raises)
    DbCopyReader(const DbCopyReader &) = delete;
    DbCopyReader &operator=(const DbCopyReader &) = delete;

    // Parses and describes the query on the server (nothing runs yet). False when it cannot be
    // copied, the statement has an error or the session is lost: the other way then answers.
    bool describe(const QString &sql);
    // The columns as DbQuery::fieldDefs() gives them for the same query.
    const QList<DbFieldDef> &fieldDefs() const;
    // The form the values travel in. Text: the server's texts (the escapes undone, byte strings
    // decoded). Binary: the server's binary form of each value (integers and floats in network
    // byte order, dates and timestamps as day and microsecond counts from 2000-01-01, numerics
    // as base-10000 digits; texts and byte strings as they are, json without its version byte),
    // cheaper for the server to write and for us to read.
    enum class Format { Text, Binary };
    // True when every column of the described query has a binary form this layer knows and that
    // carries the same value as its text: floats only when the session prints them exactly
    // (server 12 or later, extra_float_digits above 0), no xml.
    bool canReadBinary() const;
    // Starts the stream in the given form. False when the server refuses the copy (the statement
    // then runs another way with its own answer); raises DbError for the statement's own error.
    bool start(Format format = Format::Text);
    Format format() const;
    // Moves to the next row; false at the end. Raises DbError when the statement fails midway.
    bool next();
    // The values of the current row in the stream's form, fieldDefs().size() of them (Null:
    // data is null); valid until the next call.
    const DbTextValue *values() const;
    // Stops an unfinished stream on the server; the session is usable afterwards.
    void cancel();
    // Asks the server to end the running stream, from any thread, while another one may be
    // waiting in next() (which then ends with the server's error); once per stream, and
    // cancel() asks no more. The session is the caller's once that next() has returned.
    void interrupt();

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

// Reads a SQLite query straight from the engine: its own statement on the connection's database
// handle (same session: transaction, temporary tables, attached databases), for callers that take
// every row at once and read the values from the statement themselves.
class DbSqliteReader {
public:
    explicit DbSqliteReader(DbConnection *connection);
    ~DbSqliteReader();
    DbSqliteReader(const DbSqliteReader &) = delete;
    DbSqliteReader &operator=(const DbSqliteReader &) = delete;

    // Prepares the text and steps to its first row. False, with nothing run, when the connection
    // is not SQLite or the text is not one read-only statement that prepares (the other way then
    // answers). Raises DbError, as DbQuery::open() words it, when the first step fails.
    bool start(const QString &sql);
    // The columns as DbQuery::fieldDefs() gives them for the same query.
    const QList<DbFieldDef> &fieldDefs() const;
    // Moves to the next row (the first call to the first row); false at the end. Raises DbError
    // as DbQuery words a failed fetch.
    bool next();
    // The statement, on the current row after next() answered true.
    sqlite3_stmt *statement() const;

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

// The date-time a text gives when DbField reads it (ISO forms with a blank or "T", fractions,
// the Db2 form, a plain date); invalid when none fits.
QDateTime dbDateTimeFromText(const QString &text);
// The time of an ISO time text ("hh:mm[:ss[.zzz]]"); invalid when none fits, and for the end of
// the day "24:00:00", which has no time of its own.
QTime dbTimeFromText(const QString &text);

// Splits "Key=Value" into key and value (value may contain "="); false when there is no "=".
bool splitParamLine(const QString &line, QString *key, QString *value);

} // namespace pkq
