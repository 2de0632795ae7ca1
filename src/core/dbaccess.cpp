// The database access layer: connections and errors.
#include "core/dbaccess.h"
#include "core/dbaccess_p.h"
#include "core/helpers.h"

#include <QAtomicInt>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

namespace pkq {

// ---- errors --------------------------------------------------------------------------------

namespace {
// Guarantees that every DbError has a readable text. Callers such as tmExecCommandStmSQL recognise
// the substitute by comparing with unknownErrorText().
QString nonEmptyText(const QString &text) { return text.isEmpty() ? DbError::unknownErrorText() : text; }
} // namespace

DbError::DbError(const QString &text, DbErrorKind kind, const QString &nativeCode, bool connectionLost)
    : PkqError(nonEmptyText(text)), m_kind(kind), m_nativeCode(nativeCode), m_connectionLost(connectionLost)
{
}

// Gives 0 when the code is not a plain integer: "1045" becomes 1045, while an SQLSTATE such as
// "57P01" or an empty code becomes 0. Code that must tell such cases apart needs the text form.
int DbError::nativeCodeNumber() const
{
    bool ok = false;
    const int n = m_nativeCode.toInt(&ok);
    return ok ? n : 0;
}

QString DbError::unknownErrorText() { return QStringLiteral("Errore sconosciuto."); }

QList<TypeMapRule> standardTypeMapRules()
{
    using FT = FieldType;
    // mapFieldType applies the first rule that matches and does not chain them, so ftWideMemo ends
    // as ftMemo even if another rule were to start from ftMemo.
    return {{FT::ftTimeStamp, FT::ftWideString},
            {FT::ftWideMemo, FT::ftMemo},
            {FT::ftUnknown, FT::ftUnknown},
            {FT::ftBoolean, FT::ftByte},
            {FT::ftCurrency, FT::ftBCD}};
}

// Cuts at the first equals sign, so "ODBCAdvanced=MARS_Connection=YES" gives the key ODBCAdvanced
// and the value MARS_Connection=YES. The key is trimmed but the value is not, because spaces can
// be part of a password. Without an equals sign the result is false and the outputs stay
// untouched; either pointer may be null.
bool splitParamLine(const QString &line, QString *key, QString *value)
{
    const int eq = line.indexOf(QLatin1Char('='));
    if (eq < 0)
        return false;
    if (key)
        *key = line.left(eq).trimmed();
    if (value)
        *value = line.mid(eq + 1);
    return true;
}

// ---- lost-session recognition ----------------------------------------------------------------

bool looksLikeLostConnection(const QString &backend, const QString &text, const QString &nativeCode)
{
    // SQLite works on a file inside the process, so there is no server session to lose.
    if (backend == QLatin1String("SQLITE"))
        return false;
    if (backend == QLatin1String("MYSQL")) {
        // Codes are tested before the message text, so a loss is recognised even when the server
        // words its messages in another language.
        static const QStringList codes = {QStringLiteral("2006"), QStringLiteral("2013"), QStringLiteral("2055"),
                                          QStringLiteral("1927"), QStringLiteral("4031")};
        if (codes.contains(nativeCode.trimmed()))
            return true;
    }
    if (backend == QLatin1String("PG")) {
        // The prefix takes the whole SQLSTATE class 08, connection exceptions, so 08006 and 08003
        // both match. The three 57P codes are listed singly because other codes of class 57, such
        // as a cancelled statement, leave the session usable.
        const QString code = nativeCode.trimmed();
        if (code.startsWith(QLatin1String("08")) || code == QLatin1String("57P01") || code == QLatin1String("57P02")
            || code == QLatin1String("57P03"))
            return true;
    }
    if (backend == QLatin1String("ODBC")) {
        const QString code = nativeCode.trimmed();
        if (code == QLatin1String("2006") || code == QLatin1String("2013"))
            return true;
    }
    // The fallback when no code matched. The pattern is searched anywhere in the text without
    // regard to case and compiled once, on first use.
    static const QRegularExpression lost(
        QStringLiteral("server closed the connection|terminating connection|no connection to the server|"
                       "connection to server was lost|could not (send|receive) data (to|from) server|"
                       "server has gone away|lost connection to (the )?(MySQL|MariaDB)? ?server|"
                       "connection was killed|communication link failure|\\b08S01\\b|\\b08003\\b|\\b08006\\b|"
                       "\\b08007\\b|connection (is|has been) closed|broken pipe"),
        QRegularExpression::CaseInsensitiveOption);
    return lost.match(text).hasMatch();
}

// ---- connection ----------------------------------------------------------------------------

namespace {
QAtomicInt g_connectionCounter;

// Example: the value a;b} contains a separator, so its brace is doubled and the whole is wrapped,
// giving {a;b}}}. A plain value such as SALES is returned unchanged unless braced is set. Leading
// or trailing spaces also lead to wrapping, since they would otherwise be lost.
QString odbcValue(const QString &value, bool braced = false)
{
    if (braced) {
        QString v = value;
        v.replace(QLatin1String("}"), QLatin1String("}}"));
        return QLatin1Char('{') + v + QLatin1Char('}');
    }
    // Values with separators or braces are wrapped in braces (a "}" inside is doubled), so that a
    // password or a name can never add keys of its own to the connection string.
    if (value.contains(QLatin1Char(';')) || value.contains(QLatin1Char('{')) || value.contains(QLatin1Char('}'))
        || value.contains(QLatin1Char('=')) || value != value.trimmed()) {
        QString v = value;
        v.replace(QLatin1String("}"), QLatin1String("}}"));
        return QLatin1Char('{') + v + QLatin1Char('}');
    }
    return value;
}

// Adds a separator only when the string lacks one, so it can continue a text the user wrote
// without a final semicolon. The Driver value is wrapped in braces whatever it contains, as is
// customary for driver names.
void appendOdbc(QString &cs, const QString &key, const QString &value)
{
    if (!cs.isEmpty() && !cs.endsWith(QLatin1Char(';')))
        cs += QLatin1Char(';');
    cs += key + QLatin1Char('=') + odbcValue(value, key == QLatin1String("Driver")) + QLatin1Char(';');
}

bool odbcHasKey(const QString &cs, const QStringList &keys)
{
    for (const QString &k : keys) {
        // The key must stand at the start or after a semicolon and be followed by an equals sign.
        // UID is therefore not found in "MYUID=x", and User does not match "User ID=x", which is
        // why callers list each spelling.
        const QRegularExpression re(QStringLiteral("(^|;)\\s*") + QRegularExpression::escape(k)
                                        + QStringLiteral("\\s*="),
                                    QRegularExpression::CaseInsensitiveOption);
        if (re.match(cs).hasMatch())
            return true;
    }
    return false;
}

QString pgOptionValue(const QString &v)
{
    QString s = v;
    // Backslashes are doubled first; in the other order the ones added before quotes would be
    // doubled too. The name O'Neil becomes 'O\'Neil', the quoting libpq expects for option values.
    s.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    s.replace(QLatin1String("'"), QLatin1String("\\'"));
    return QLatin1Char('\'') + s + QLatin1Char('\'');
}
} // namespace

DbConnection::DbConnection() : d(std::make_unique<Impl>())
{
    // Qt registers connections under a process-wide name, so each object needs its own or it would
    // replace another's connection. fetchAndAddRelaxed returns the old value, so the first name is
    // pkqdb_1.
    d->connName = QStringLiteral("pkqdb_%1").arg(g_connectionCounter.fetchAndAddRelaxed(1) + 1);
    d->decimalSeparator = zptFormatLocalSettings().decimalSeparator;
}

DbConnection::DbConnection(const QStringList &paramLines) : DbConnection() { setParams(paramLines); }

DbConnection::~DbConnection()
{
    // An exception leaving a destructor would end the program, so a failed close is dropped here
    // and the release below still goes on.
    try {
        close();
    } catch (...) {
    }
    // Queries may outlive their connection. Clearing their back pointer keeps them from reaching
    // into the destroyed object.
    for (DbQuery *q : std::as_const(d->queries))
        q->d->conn = nullptr;
    d->queries.clear();
    // Qt wants no QSqlDatabase copy left when a connection is removed, so the member is emptied
    // first. Its validity has to be read before that.
    const bool had = d->db.isValid();
    d->db = QSqlDatabase();
    if (had || QSqlDatabase::contains(d->connName))
        QSqlDatabase::removeDatabase(d->connName);
}

void DbConnection::setParams(const QStringList &paramLines)
{
    // Replaces the whole list and drops blank lines. Most entries are read when the connection
    // opens, but backend() and errorKind() look at the list on every call, so it should stay in
    // place while a session is open.
    d->params.clear();
    for (const QString &l : paramLines)
        if (!l.trimmed().isEmpty())
            d->params << l;
}

void DbConnection::setParamsText(const QString &text)
{
    // Accepts Windows, Unix and old Mac line ends, so both the CR LF text from
    // tmSetUpConnectionParams and hand-written text can be split.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
    setParams(text.split(lineBreak, Qt::SkipEmptyParts));
}

QStringList DbConnection::params() const { return d->params; }
QString DbConnection::paramsText() const { return d->params.join(QStringLiteral("\r\n")); }
void DbConnection::clearParams() { d->params.clear(); }

// The key is compared without regard to case and the first match wins. A missing key and an empty
// value both give an empty string, and the value keeps its spaces, so callers trim where spaces
// mean nothing.
QString DbConnection::param(const QString &key) const
{
    QString k, v;
    for (const QString &l : d->params)
        if (splitParamLine(l, &k, &v) && k.compare(key, Qt::CaseInsensitive) == 0)
            return v;
    return QString();
}

// Changes the first line with this key in place, so the order of the lines is kept, and appends a
// new line when there is none. The key takes the spelling given by the caller.
void DbConnection::setParam(const QString &key, const QString &value)
{
    QString k;
    for (QString &l : d->params)
        if (splitParamLine(l, &k, nullptr) && k.compare(key, Qt::CaseInsensitive) == 0) {
            l = key + QLatin1Char('=') + value;
            return;
        }
    d->params << key + QLatin1Char('=') + value;
}

QString DbConnection::driverId() const { return param(QStringLiteral("DriverID")).trimmed(); }

// Reduces the driver name to the access path used: three drivers have a Qt plugin of their own and
// the listed others go through ODBC. An empty result means an unknown driver, which open() turns
// into an error.
QString DbConnection::backend() const
{
    const QString id = driverId().toUpper();
    if (id == QLatin1String("SQLITE") || id == QLatin1String("PG") || id == QLatin1String("MYSQL"))
        return id;
    static const QStringList odbc = {QStringLiteral("DB2"),   QStringLiteral("ORA"),   QStringLiteral("MSSQL"),
                                     QStringLiteral("TDATA"), QStringLiteral("MSACC"), QStringLiteral("MONGO"),
                                     QStringLiteral("ODBC")};
    if (odbc.contains(id))
        return QStringLiteral("ODBC");
    return QString();
}

DbErrorKind DbConnection::errorKind() const
{
    const QString id = driverId().toUpper();
    if (id == QLatin1String("DB2"))
        return DbErrorKind::Db2;
    if (id == QLatin1String("ORA"))
        return DbErrorKind::Oracle;
    if (id == QLatin1String("SQLITE"))
        return DbErrorKind::SQLite;
    if (id == QLatin1String("MSACC"))
        return DbErrorKind::MSAccess;
    // Drivers without a kind of their own, such as PG, MYSQL and MSSQL, are reported as
    // access-layer errors.
    return DbErrorKind::AccessLayer;
}

// Builds the string from one of four forms, tested in this order: a Database value that is itself
// a connection string, a Teradata server, an Access file, or a data source name. Database SALES
// with server db1, user app and no password gives "DSN=SALES;Server=db1;UID=app". Backends other
// than ODBC get an empty string.
QString DbConnection::odbcConnectionString() const
{
    if (backend() != QLatin1String("ODBC"))
        return QString();
    const QString id = driverId().toUpper();
    const QString database = param(QStringLiteral("Database"));
    const QString server = param(QStringLiteral("Server"));
    const QString port = param(QStringLiteral("Port"));
    const QString user = param(QStringLiteral("User_Name"));
    const QString password = param(QStringLiteral("Password"));
    const bool osAuth =
        param(QStringLiteral("OSAuthent")).trimmed().compare(QLatin1String("Yes"), Qt::CaseInsensitive) == 0;
    QString cs;
    // An equals sign is the mark of a full connection string, so this test must precede the
    // driver-specific ones. The user and password are added only when no spelling of their key is
    // present, so what the text itself says takes precedence.
    if (database.contains(QLatin1Char('='))) {
        // A whole connection string: used as written, completed with the user when it lacks one.
        cs = database.trimmed();
        if (!user.isEmpty()
            && !odbcHasKey(cs, {QStringLiteral("UID"), QStringLiteral("User"), QStringLiteral("User ID"),
                                QStringLiteral("Username")}))
            appendOdbc(cs, QStringLiteral("UID"), user);
        if (!password.isEmpty() && !odbcHasKey(cs, {QStringLiteral("PWD"), QStringLiteral("Password")}))
            appendOdbc(cs, QStringLiteral("PWD"), password);
    } else if (id == QLatin1String("TDATA") && !server.isEmpty()) {
        // Reached only with a server name; a Teradata connection without one is treated as a data
        // source name in the last branch.
        appendOdbc(cs, QStringLiteral("Driver"), QStringLiteral("Teradata Database ODBC Driver 17.00"));
        appendOdbc(cs, QStringLiteral("DBCName"), server);
        if (!port.isEmpty())
            appendOdbc(cs, QStringLiteral("Port"), port);
        if (!database.isEmpty())
            appendOdbc(cs, QStringLiteral("Database"), database);
        if (!user.isEmpty())
            appendOdbc(cs, QStringLiteral("UID"), user);
        if (!password.isEmpty())
            appendOdbc(cs, QStringLiteral("PWD"), password);
    } else if (id == QLatin1String("MSACC")
               && (database.contains(QLatin1Char('/')) || database.contains(QLatin1Char('\\'))
                   || database.endsWith(QLatin1String(".mdb"), Qt::CaseInsensitive)
                   || database.endsWith(QLatin1String(".accdb"), Qt::CaseInsensitive))) {
        // A Database value with a slash, a backslash or an Access extension is a file. For
        // example, "sales.accdb" is opened through DBQ, whereas plain "sales" is looked up as a
        // data source name.
        appendOdbc(cs, QStringLiteral("Driver"), QStringLiteral("Microsoft Access Driver (*.mdb, *.accdb)"));
        appendOdbc(cs, QStringLiteral("DBQ"), database);
        if (!user.isEmpty())
            appendOdbc(cs, QStringLiteral("UID"), user);
        if (!password.isEmpty())
            appendOdbc(cs, QStringLiteral("PWD"), password);
    } else {
        // A data source name.
        appendOdbc(cs, QStringLiteral("DSN"), database);
        if (!server.isEmpty())
            appendOdbc(cs, QStringLiteral("Server"), server);
        if (!port.isEmpty())
            appendOdbc(cs, QStringLiteral("Port"), port);
        if (!user.isEmpty())
            appendOdbc(cs, QStringLiteral("UID"), user);
        if (!password.isEmpty())
            appendOdbc(cs, QStringLiteral("PWD"), password);
    }
    if (osAuth && !odbcHasKey(cs, {QStringLiteral("Trusted_Connection")}))
        appendOdbc(cs, QStringLiteral("Trusted_Connection"), QStringLiteral("Yes"));
    // Added without odbcValue because it is already key=value text; wrapping it in braces would
    // turn it into a single value. With MARS_Connection=YES the string simply ends in that pair.
    const QString advanced = param(QStringLiteral("ODBCAdvanced")).trimmed();
    if (!advanced.isEmpty()) {
        if (!cs.endsWith(QLatin1Char(';')))
            cs += QLatin1Char(';');
        cs += advanced;
    }
    // Some drivers (MariaDB Connector/ODBC through the wide-character calls) refuse a string that
    // ends with a separator.
    while (cs.endsWith(QLatin1Char(';')))
        cs.chop(1);
    return cs;
}

void DbConnection::setFetchBlockSize(int rows) { d->fetchBlockSize = rows; }
int DbConnection::fetchBlockSize() const { return d->fetchBlockSize; }
void DbConnection::setTypeMapRules(const QList<TypeMapRule> &rules) { d->rules = rules; }
QList<TypeMapRule> DbConnection::typeMapRules() const { return d->rules; }

// Rules are tried in list order and the first one with this source type decides. Empty rules are
// skipped, and a type without a rule is returned unchanged.
FieldType DbConnection::mapFieldType(FieldType driverType) const
{
    for (const TypeMapRule &r : d->rules)
        if (!r.isEmpty() && r.sourceType == driverType)
            return r.targetType;
    return driverType;
}

void DbConnection::setMaxBcdPrecision(int digits) { d->maxBcdPrecision = digits; }
int DbConnection::maxBcdPrecision() const { return d->maxBcdPrecision; }
void DbConnection::setInlineDataSize(int bytes) { d->inlineDataSize = bytes; }
int DbConnection::inlineDataSize() const { return d->inlineDataSize; }
void DbConnection::setDateFormat(const QString &format) { d->dateFormat = format; }
QString DbConnection::dateFormat() const { return d->dateFormat; }
void DbConnection::setTimeFormat(const QString &format) { d->timeFormat = format; }
QString DbConnection::timeFormat() const { return d->timeFormat; }
void DbConnection::setDateTimeFormat(const QString &format) { d->dateTimeFormat = format; }
QString DbConnection::dateTimeFormat() const { return d->dateTimeFormat; }
void DbConnection::setDecimalSeparator(QChar separator) { d->decimalSeparator = separator; }
QChar DbConnection::decimalSeparator() const { return d->decimalSeparator; }
void DbConnection::setRetryOnLostConnection(bool on) { d->retryOnLost = on; }
bool DbConnection::retryOnLostConnection() const { return d->retryOnLost; }
void DbConnection::setLostConnectionHandler(std::function<bool(const DbError &)> handler)
{
    // Once set, the handler's answer replaces the retryOnLost switch; wantsRetry reads the switch
    // only when there is no handler.
    d->lostHandler = std::move(handler);
}
void DbConnection::setReconnectedHandler(std::function<void()> handler) { d->reconnectedHandler = std::move(handler); }

QString DbConnection::connectionName() const { return d->connName; }
// The returned QSqlDatabase shares the connection with this object. A copy kept beyond the life of
// the DbConnection would still be in use when the destructor removes the connection.
QSqlDatabase DbConnection::database() const { return d->db; }

// Turns a Qt error into a DbError and, although const, records a lost session in the shared state.
// From then on isAlive() is false, and close() and rollback() no longer send a rollback to the
// server.
DbError DbConnection::makeError(const QSqlError &error) const
{
    QString text = error.databaseText();
    if (text.trimmed().isEmpty())
        text = error.driverText();
    const QString code = error.nativeErrorCode();
    // The driver text is searched too, even when the message shown is the database text, since the
    // sign of a dropped session may be in either.
    const bool lost = looksLikeLostConnection(backend(), text + QLatin1Char('\n') + error.driverText(), code);
    if (lost)
        d->lost = true;
    return DbError(text, errorKind(), code, lost);
}

void DbConnection::open()
{
    // Does nothing on an open handle, even if its session has been lost, because isOpen() does not
    // look at that mark. Recovering a lost session therefore goes through reconnect().
    if (isOpen())
        return;
    const QString be = backend();
    if (be.isEmpty())
        throw DbError(QStringLiteral("Driver [") + driverId() + QStringLiteral("] non supportato."),
                      DbErrorKind::AccessLayer);
    const QString qtDriver = be == QLatin1String("SQLITE")  ? QStringLiteral("QSQLITE")
                             : be == QLatin1String("PG")    ? QStringLiteral("QPSQL")
                             : be == QLatin1String("MYSQL") ? QStringLiteral("QMYSQL")
                                                            : QStringLiteral("QODBC");
    // The Qt handle is kept between openings and registered anew only when the driver changes. The
    // member is released before removeDatabase, as in the destructor.
    if (!d->db.isValid() || d->db.driverName() != qtDriver) {
        d->db = QSqlDatabase();
        if (QSqlDatabase::contains(d->connName))
            QSqlDatabase::removeDatabase(d->connName);
        d->db = QSqlDatabase::addDatabase(qtDriver, d->connName);
        if (!d->db.isValid())
            throw DbError(QStringLiteral("Driver [") + qtDriver + QStringLiteral("] non disponibile."), errorKind());
    }
    QSqlDatabase &db = d->db;
    const QString server = param(QStringLiteral("Server")).trimmed();
    const QString database = param(QStringLiteral("Database"));
    const QString portText = param(QStringLiteral("Port")).trimmed();
    const QString user = param(QStringLiteral("User_Name"));
    const QString password = param(QStringLiteral("Password"));
    const QString appName = param(QStringLiteral("ApplicationName"));
    // The handle may still hold the values of an earlier opening, so all are cleared before the
    // branches fill in what their backend needs. Port -1 is Qt's value for the driver's default.
    db.setHostName(QString());
    db.setPort(-1);
    db.setUserName(QString());
    db.setPassword(QString());
    db.setConnectOptions(QString());
    if (be == QLatin1String("SQLITE")) {
        const QString path = database.trimmed();
        // Without a path the database exists only in memory, and its content is gone once the
        // connection closes.
        db.setDatabaseName(path.isEmpty() ? QStringLiteral(":memory:") : path);
        // The timeout is in milliseconds: a statement that meets a lock held by another connection
        // waits up to 30 seconds before it fails as busy.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000"));
    } else if (be == QLatin1String("ODBC")) {
        // User and password travel inside the connection string here, so the separate Qt fields
        // stay empty.
        db.setDatabaseName(odbcConnectionString());
        db.setConnectOptions(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=30"));
    } else {
        db.setHostName(server);
        bool ok = false;
        const int port = portText.toInt(&ok);
        // A port that is empty or not a number leaves the -1 set above, so the driver's default
        // port is used.
        if (ok)
            db.setPort(port);
        db.setDatabaseName(database);
        db.setUserName(user);
        db.setPassword(password);
        if (be == QLatin1String("PG")) {
            QStringList opts{QStringLiteral("connect_timeout=30")};
            if (!appName.isEmpty())
                opts << QStringLiteral("application_name=") + pgOptionValue(appName);
            db.setConnectOptions(opts.join(QLatin1Char(';')));
        } else {
            db.setConnectOptions(QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=30"));
        }
    }
    if (!db.open()) {
        // The error has to be read before the handle is closed. It is thrown again with the lost
        // mark off, because a connection that could not be opened is not a dropped session and
        // must not start the retry path.
        const DbError e = makeError(db.lastError());
        db.close();
        throw DbError(e.message(), e.kind(), e.nativeCode(), false);
    }
    // These marks belong to one session, so a new one begins without a transaction, without the
    // lost mark, and with one byte per character until the server says otherwise.
    d->inTransaction = false;
    d->lost = false;
    d->charBytes = 1;
    if (be == QLatin1String("MYSQL")) {
        // MariaDB reports column lengths in bytes of the result character set.
        QSqlQuery cs(db);
        if (cs.exec(QStringLiteral("SELECT @@character_set_results")) && cs.next()) {
            // The utf8mb4 test must come before the plain utf8 one, which would match it too and
            // give 3. With utf8mb4 a reported length of 40 stands for 10 characters. If the
            // question fails or the answer is null, 1 remains.
            const QString name = cs.value(0).toString().toLower();
            d->charBytes = name.startsWith(QLatin1String("utf8mb4")) || name.startsWith(QLatin1String("utf16"))
                                   || name.startsWith(QLatin1String("utf32"))
                               ? 4
                           : name.startsWith(QLatin1String("utf8")) ? 3
                           : name == QLatin1String("ucs2")          ? 2
                                                                    : 1;
        }
    }
    if (be == QLatin1String("SQLITE")) {
        // SQLite opens files lazily: read the schema now so that a file that is not a database
        // fails here, and take the locking mode the parameters ask for.
        QSqlQuery probe(db);
        const bool exclusive =
            param(QStringLiteral("LockingMode")).trimmed().compare(QLatin1String("Exclusive"), Qt::CaseInsensitive)
            == 0;
        bool ok = probe.exec(exclusive ? QStringLiteral("PRAGMA locking_mode=EXCLUSIVE")
                                       : QStringLiteral("PRAGMA locking_mode=NORMAL"));
        if (ok) {
            probe.finish();
            ok = probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"));
        }
        if (!ok) {
            // The error is copied first, then the query is emptied so that it no longer holds a
            // statement on the connection when that is closed.
            const DbError e = makeError(probe.lastError());
            probe = QSqlQuery();
            db.close();
            throw e;
        }
    }
}

void DbConnection::close()
{
    // Queries are closed first because their results depend on the session. They stay registered,
    // so they can be used again after the connection is reopened.
    for (DbQuery *q : std::as_const(d->queries))
        q->close();
    if (!d->db.isValid())
        return;
    if (d->db.isOpen()) {
        // A rollback makes sense only while the server still has the session; a lost one took its
        // transaction with it.
        if (d->inTransaction && !d->lost)
            d->db.rollback();
        d->db.close();
    }
    d->inTransaction = false;
    d->lost = false;
}

bool DbConnection::isOpen() const { return d->db.isValid() && d->db.isOpen(); }
// A session marked lost still counts as open until close() runs, so use this test to learn whether
// statements can be expected to work.
bool DbConnection::isAlive() const { return isOpen() && !d->lost; }

void DbConnection::reconnect()
{
    // The close is essential: open() returns at once on a handle that still counts as open. The
    // handler runs only after a successful open, which is how DatabaseConnection restores its
    // session settings before the failed statement is repeated.
    close();
    open();
    if (d->reconnectedHandler)
        d->reconnectedHandler();
}

void DbConnection::startTransaction()
{
    // Opens the connection when needed. A call inside a running transaction simply joins it; there
    // is no nesting count, so the first commit or rollback ends it for everyone.
    open();
    if (d->inTransaction)
        return;
    d->settleCursorTransactions();
    if (!d->db.transaction())
        throw makeError(d->db.lastError());
    d->inTransaction = true;
}

void DbConnection::commit()
{
    if (!d->inTransaction)
        return;
    // If the commit fails, the transaction mark stays set, so the caller can still roll back.
    if (!d->db.commit())
        throw makeError(d->db.lastError());
    d->inTransaction = false;
    d->cursorsLeaveTransaction();
}

void DbConnection::rollback()
{
    if (!d->inTransaction)
        return;
    // Unlike in commit(), the mark is cleared before the driver is called, so even a failed
    // rollback leaves this object outside a transaction.
    d->inTransaction = false;
    d->forgetCursorsOfTransaction();
    if (d->lost || !isOpen())
        return; // the server has already dropped the work of a lost session
    if (!d->db.rollback())
        throw makeError(d->db.lastError());
}

bool DbConnection::inTransaction() const { return d->inTransaction; }

qint64 DbConnection::execute(const QString &sql)
{
    DbQuery q(this);
    q.setSQL(sql);
    // The count is stored only when execution succeeds. After an error, rowsAffected() still
    // returns the number from the previous successful call.
    d->lastRowsAffected = q.execute();
    return d->lastRowsAffected;
}

qint64 DbConnection::rowsAffected() const { return d->lastRowsAffected; }

bool DbConnection::Impl::wantsRetry(const DbError &e) const
{
    // Inside a transaction the answer is no: the server has discarded the earlier statements along
    // with the session, and repeating only the failed one would apply half of the work. The
    // handler is not even asked in that case.
    if (!e.isConnectionLost() || inTransaction)
        return false;
    if (lostHandler)
        return lostHandler(e);
    return retryOnLost;
}

} // namespace pkq
