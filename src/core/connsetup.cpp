/*
 * Turns the connection entries of a packed query into a live database session and keeps that
 * session for the runs that follow. ConnectionFields holds the entries, tmSetUpConnectionParams
 * renders them as parameter lines, and DatabaseConnection hands the lines to its DbConnection and
 * opens it. tmConnectDatabase first settles which database is meant, then reuses the open session
 * when driver, database and user all match; otherwise it resets, asks for credentials if required,
 * opens, and applies type rules and session statements. The idle timer and the lost-session
 * handlers act on the same connection, so the remembered driver, database and user must change
 * together with it.
 */
#include "core/connsetup.h"
#include "core/session.h"
#include "core/helpers.h"
#include "core/pkqerror.h"
#include "core/privatefiles.h"
#include "sqltext/stmthelpers.h"

#include <QDir>
#include <QFileInfo>

namespace pkq {

namespace {
const QString kCrLf = QStringLiteral("\r\n");

// A PkqError already carries its message as a QString, while the what() text of other exceptions
// is decoded from the local 8-bit encoding. An empty message gets a fixed text, so the dialog line
// after "Errore di connessione." is not left blank.
QString connectionErrorText(const std::exception &e)
{
    QString text;
    if (auto *pe = dynamic_cast<const PkqError *>(&e))
        text = pe->message();
    else
        text = QString::fromLocal8Bit(e.what());
    return text.isEmpty() ? QStringLiteral("Errore sconosciuto.") : text;
}
} // namespace

// ---- fields ---------------------------------------------------------------------------------

ConnectionFields ConnectionFields::fromPackedList(const QStringList &qmListParms)
{
    // Twelve entries are the minimum because the password sits at index 11; the at() calls below
    // rely on this check. Index 7 is not read here.
    if (qmListParms.size() < 12)
        throw PkqError(
            QStringLiteral("Errore in apertura connessione selezionata: parametri di connessione incompleti."));
    ConnectionFields f;
    f.cnnDriverId = qmListParms.at(0).toUpper();
    f.cnnProtocol = qmListParms.at(1);
    f.cnnDataBase = qmListParms.at(2);
    f.cnnAlias = qmListParms.at(3);
    f.cnnServer = qmListParms.at(4);
    f.cnnPort = qmListParms.at(5);
    f.cnnToken = qmListParms.at(6).toUpper();
    f.cnnOpSystem = qmListParms.at(8).toUpper();
    f.cnnFtpServer = qmListParms.at(9);
    f.cnnUser_Name = qmListParms.at(10).toUpper();
    f.cnnUser_Name_Orig = qmListParms.at(10);
    f.cnnPassword = qmListParms.at(11);
    // The schema is folded to lower case for PG and to upper case elsewhere, following the way
    // PostgreSQL folds unquoted names. The user " Sales" gives "sales" with PG and "SALES" with
    // ORA.
    f.cnnOwnerSchema = f.cnnDriverId == QLatin1String("PG") ? qmListParms.at(10).trimmed().toLower()
                                                            : qmListParms.at(10).trimmed().toUpper();
    return f;
}

CredentialsRequest ConnectionFields::credentialsRequest() const
{
    // Each list gets exactly one entry and selected is 0, so the lists stay parallel and the index
    // points at this connection. The user goes in as written, not in upper case.
    CredentialsRequest r;
    r.environments << QStringLiteral("[") + cnnDriverId + QStringLiteral("] - ") + cnnDataBase;
    r.opSystems << cnnOpSystem;
    r.users << cnnUser_Name_Orig;
    r.passwords << cnnPassword;
    r.tokens << cnnToken;
    r.ftpServers << cnnFtpServer;
    r.folders << QString();
    r.passwordOnly = false;
    r.selected = 0;
    return r;
}

// ---- parameters -----------------------------------------------------------------------------

QString tmSetUpConnectionParams(const QString &qmDriverId, const QString &qmServer, const QString &qmDataBase,
                                const QString &qmAlias, const QString &qmPort, const QString &qmProtocol,
                                const QString &qmUserNameOrig, const QString &qmPassword, const QString &qmOpSystem)
{
    Q_UNUSED(qmAlias); // the alias takes no part in the connection
    QStringList lines;
    lines << QStringLiteral("DriverID=") + qmDriverId;
    if (!qmServer.isEmpty())
        lines << QStringLiteral("Server=") + qmServer;
    if (!qmDataBase.isEmpty())
        lines << QStringLiteral("Database=") + qmDataBase;
    // A port already placed through a [Port] marker must not be sent a second time. With server
    // "db1:[Port]" and port 50000 no Port line is added, and the replacement below yields
    // "Server=db1:50000".
    if (!qmPort.isEmpty() && !lines.join(kCrLf).toUpper().contains(QStringLiteral("[PORT]")))
        lines << QStringLiteral("Port=") + qmPort;
    if (!qmProtocol.isEmpty())
        lines << QStringLiteral("Protocol=") + qmProtocol;
    lines << QStringLiteral("User_Name=") + qmUserNameOrig;
    // fromPackedList has put this entry in upper case, hence the comparison without regard to
    // case. The OSAuthent line later becomes Trusted_Connection=Yes in the ODBC connection string.
    if (qmOpSystem.compare(QLatin1String("SqlServerAuth"), Qt::CaseInsensitive) == 0)
        lines << QStringLiteral("OSAuthent=Yes");
    lines << QStringLiteral("Password=") + qmPassword;
    lines << QStringLiteral("ExtendedMetadata=True");
    lines << QStringLiteral("MonitorBy=Remote");
    // The value has an equals sign of its own. splitParamLine cuts at the first one, so
    // MARS_Connection=YES reaches the ODBC string whole.
    if (qmDriverId == QLatin1String("MSSQL"))
        lines << QStringLiteral("ODBCAdvanced=MARS_Connection=YES");
    if (qmDriverId == QLatin1String("SQLITE"))
        lines << QStringLiteral("LockingMode=Normal");
    QString text = lines.join(kCrLf);
    // The server is filled in before the port, so a [Port] marker that arrives inside the server
    // text is still resolved by the second replacement.
    text.replace(QStringLiteral("[Server]"), qmServer, Qt::CaseInsensitive);
    text.replace(QStringLiteral("[Port]"), qmPort, Qt::CaseInsensitive);
    return text;
}

QString tmSetUpConnectionParams(const ConnectionFields &f)
{
    return tmSetUpConnectionParams(f.cnnDriverId, f.cnnServer, f.cnnDataBase, f.cnnAlias, f.cnnPort, f.cnnProtocol,
                                   f.cnnUser_Name_Orig, f.cnnPassword, f.cnnOpSystem);
}

// ---- statements -----------------------------------------------------------------------------

bool tmExecCommandStmSQL(DbQuery &qmQry, const QString &qmUserName, const QString &qmDriverId, const QString &qmStmSQL,
                         bool qmNotBlock, QString &qmMsgEsito, const QString &qmGeneralSchema)
{
    try {
        // Placeholder resolution is inside the try block, so its errors are reported in the same
        // way as those of the execution.
        const QString sql = tmChangeTableName(qmUserName, qmStmSQL, qmDriverId, false, qmGeneralSchema);
        qmQry.close();
        qmQry.setSQL(sql);
        qmQry.execute();
        return true;
    } catch (const std::exception &e) {
        QString text;
        if (auto *pe = dynamic_cast<const PkqError *>(&e))
            text = pe->message();
        else
            text = QString::fromLocal8Bit(e.what());
        // The access layer replaces an empty text with its own "unknown" wording, so both forms
        // have to be tested before the generic statement message is used.
        if (text.isEmpty() || text == DbError::unknownErrorText())
            text = QStringLiteral("Errore generico statement SQL");
        qmMsgEsito = text;
        // The message is stored before this point, so the caller finds it in qmMsgEsito in both
        // modes. A bare throw keeps the original exception type, including the DbError details.
        if (!qmNotBlock)
            throw;
        return false;
    }
}

QStringList connectionSessionStatements(const QString &qmDriverId)
{
    // Order matters for Oracle: setting the territory also resets the default date and timestamp
    // formats, so the explicit formats must come after it.
    if (qmDriverId == QLatin1String("ORA"))
        return {QStringLiteral("ALTER SESSION SET NLS_LANGUAGE = 'AMERICAN' "),
                QStringLiteral("ALTER SESSION SET NLS_TERRITORY = 'AMERICA' "),
                QStringLiteral("ALTER SESSION SET NLS_DATE_FORMAT = 'DD.MM.YYYY' "),
                QStringLiteral("ALTER SESSION SET NLS_TIMESTAMP_FORMAT = 'YYYY-MM-DD HH24:MI:SSXFF' "),
                QStringLiteral("ALTER SESSION SET NLS_LENGTH_SEMANTICS = CHAR "),
                QStringLiteral("COMMIT WORK")};
    // With this style PostgreSQL writes dates in ISO form and reads ambiguous input day first, so
    // 03/04/2024 is 3 April.
    if (qmDriverId == QLatin1String("PG"))
        return {QStringLiteral("SET DATESTYLE = \"ISO, DMY\"")};
    return {};
}

// ---- the connection of the main window ------------------------------------------------------

DatabaseConnection::DatabaseConnection(QObject *parent) : QObject(parent), fdQryInfo(&fdCnn)
{
    // The timer repeats, and kIdleResetMs of 300000 makes it fire every five minutes until
    // keepTimerOff stops it. The initializer above passes the address of fdCnn to fdQryInfo, so
    // fdCnn has to stay declared before it.
    fdCnn_Keep.setInterval(kIdleResetMs);
    connect(&fdCnn_Keep, &QTimer::timeout, this, &DatabaseConnection::onKeepTimeout);
    fdCnn_Keep.start();
}

DatabaseConnection::~DatabaseConnection()
{
    fdCnn_Keep.stop();
    fdQryInfo.close();
    fdCnn.close();
}

void DatabaseConnection::keepTimerOff() { fdCnn_Keep.stop(); }
// Starting a QTimer again restarts its interval, so the connection gets a full five minutes
// counted from the end of the run.
void DatabaseConnection::keepTimerOn() { fdCnn_Keep.start(); }

void DatabaseConnection::resetConnection()
{
    // The query is closed before its connection, and the parameters go only after the close,
    // because the connection derives its backend and error kind from them. Clearing them also
    // drops the password from the connection's parameter list.
    fdQryInfo.close();
    fdCnn.close();
    fdCnn.clearParams();
    m_openDriver.clear();
    m_openDataBase.clear();
    m_openUser.clear();
}

void DatabaseConnection::onKeepTimeout()
{
    // Holds are counted, so the connection is left alone until the last of several overlapping
    // holds is gone. The timer keeps running meanwhile, and a later tick does the reset.
    if (m_idleResetHolds > 0)
        return;
    resetConnection();
    ui().setStatusText(StatusArea::Result, 0, QStringLiteral("[reset connessione]"));
    ui().setStatusText(StatusArea::Result, 1, QString());
    emit connectionReset();
}

int DatabaseConnection::tmConnectDatabase()
{
    sqlErrorMessage.clear();

    // No database connection wanted: only SQLite still gets one, on a work file when needed.
    if (locNoDBConnection && fields.cnnDriverId != QLatin1String("SQLITE"))
        return 0;
    if (fields.cnnDriverId == QLatin1String("SQLITE")) {
        // The file as named, placeholders expanded: the engine would take them literally.
        const QString path = tmEnvVarConversion(fields.cnnDataBase);
        // An empty name or ":memory:" names no file, so the existence check is skipped for it.
        // When no connection is wanted, an existing file is still used as it is, and only a
        // missing or empty name leads to a fresh work file.
        const bool memory = path.trimmed().isEmpty() || path.trimmed() == QLatin1String(":memory:");
        if (locNoDBConnection && (path.isEmpty() || !QFileInfo::exists(path))) {
            const QString folder = appPaths().baseFolder + QStringLiteral("DBWORK") + pathSeparator();
            QDir().mkpath(folder);
            QString digits = tmGetTimeStamp();
            digits.remove(QLatin1Char('-')).remove(QLatin1Char('.'));
            fields.cnnDataBase = folder + QStringLiteral("tempDB_") + digits.left(14) + QStringLiteral(".DB");
            createOwnerOnlyFile(fields.cnnDataBase);
        } else if (!memory) {
            // A packed query names a database that must exist: the engine would silently create
            // an empty one, and the query would then fail on missing tables or read nothing.
            if (!QFileInfo::exists(path))
                throw PkqError(QStringLiteral("Database SQLite [") + path + QStringLiteral("] inesistente."));
            fields.cnnDataBase = path;
        }
    }

    // Reuse the open connection to the same place with the same user
    if (fdCnn.isOpen() && m_openDriver == fields.cnnDriverId && m_openDataBase == fields.cnnDataBase
        && m_openUser == fields.cnnUser_Name_Orig) {
        return 0;
    }

    // Another place or user: the open connection goes first.
    resetConnection();

    // Credentials asked at every new connection
    if (fields.cnnToken == QLatin1String("SI")) {
        // The dialog comes after the reuse test, so a reused session does not ask again. On cancel
        // the previous connection has already been closed by the reset above.
        CredentialsRequest req = fields.credentialsRequest();
        if (!ui().askCredentials(req))
            return 1;
        fields.cnnPassword = req.password.trimmed();
        fields.cnnUser_Name_Orig = req.user.trimmed();
        fields.cnnUser_Name = fields.cnnUser_Name_Orig.toUpper();
        fields.cnnOwnerSchema = fields.cnnUser_Name_Orig.toUpper();
    }

    // Open the connection.
    QString params = tmSetUpConnectionParams(fields);
    if (!applicationName.isEmpty())
        params += kCrLf + QStringLiteral("ApplicationName=") + applicationName;
    fdCnn.setParamsText(params);
    // A session dropped by the server is always opened again and the failed statement repeated,
    // on a session that first gets its per-driver session settings back.
    fdCnn.setLostConnectionHandler([this](const DbError &) {
        // Sending the session settings is itself part of a reconnection. Accepting a retry there
        // would reconnect, send the settings and fail again in a loop, so the answer is false
        // while the flag is set.
        ++m_reconnectCount;
        return !m_applyingSessionSettings; // a loss while they are sent is not retried again
    });
    fdCnn.setReconnectedHandler([this] { applySessionSettings(); });
    try {
        fdCnn.open();
    } catch (const std::exception &e) {
        // The text is taken before the clean-up. The open markers are still empty from the reset,
        // so the next call cannot mistake this failed attempt for a reusable session.
        sqlErrorMessage = connectionErrorText(e);
        fdCnn.close();
        fdCnn.clearParams();
        throw PkqError(QStringLiteral("Errore di connessione.") + kCrLf + sqlErrorMessage);
    }
    ++m_logOnCount;
    tmRecordLastConnection(QDateTime::currentDateTime());
    // Recorded only after a successful open, and after the dialog, so m_openUser is the user who
    // really logged on and not necessarily the one in the packed entries.
    m_openDriver = fields.cnnDriverId;
    m_openDataBase = fields.cnnDataBase;
    m_openUser = fields.cnnUser_Name_Orig;

    // Rows come from the server in blocks of 2500.
    fdCnn.setFetchBlockSize(2500);

    // Forbidden tables of this user, only with masking active
    sqlListForbiddenTable.clear();
    if (fields.cnnFL_MSK_DAT_DIN == QLatin1String("Y") && forbiddenTablesLoader)
        sqlListForbiddenTable = forbiddenTablesLoader(fdCnn, fields);

    // Per-driver adaptation: field type rules and session statements
    applyTypeRules();
    applySessionSettings();
    return 0;
}

void DatabaseConnection::applyTypeRules()
{
    // DB2 returns early and so keeps the connection's own BCD precision and inline data size. The
    // other listed drivers go on to the two settings at the end.
    const QString &d = fields.cnnDriverId;
    if (d == QLatin1String("DB2")) {
        fdCnn.setTypeMapRules({{FieldType::ftTimeStamp, FieldType::ftWideString},
                               {FieldType::ftBytes, FieldType::ftMemo},
                               {FieldType::ftWideMemo, FieldType::ftWideString}});
        return;
    }
    if (d == QLatin1String("ORA")) {
        // The two empty rules have no effect: mapFieldType skips a rule whose isEmpty() is true.
        fdCnn.setTypeMapRules({{FieldType::ftTimeStamp, FieldType::ftWideString}, TypeMapRule{}, TypeMapRule{}});
    } else if (d == QLatin1String("PG")) {
        fdCnn.setTypeMapRules({});
        fdCnn.setDateTimeFormat(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    } else if (d == QLatin1String("SQLITE") || d == QLatin1String("MSSQL") || d == QLatin1String("TDATA")
               || d == QLatin1String("MYSQL") || d == QLatin1String("MONGO")) {
        fdCnn.setTypeMapRules(standardTypeMapRules());
    } else {
        return; // connection defaults
    }
    fdCnn.setMaxBcdPrecision(0);
    fdCnn.setInlineDataSize(2000);
}

void DatabaseConnection::applySessionSettings()
{
    // The flag tells the lost-connection handler not to retry. Each statement runs with qmNotBlock
    // set to true, so a failing one returns false instead of raising, and the loop goes on to the
    // line that clears the flag.
    m_applyingSessionSettings = true;
    // One by one, errors ignored: their text only goes to the outcome text.
    for (const QString &stmt : connectionSessionStatements(fields.cnnDriverId)) {
        QString outcome;
        tmExecCommandStmSQL(fdQryInfo, fields.cnnUser_Name, fields.cnnDriverId, stmt, true, outcome,
                            usrKinDDMskCenterDB2Alias);
    }
    m_applyingSessionSettings = false;
}

} // namespace pkq
