#pragma once
// Database connection set-up: the connection fields of a packed query, the access-layer
// parameters built from them, and the connection of the main window with its credentials
// dialog, per-driver session settings, idle reset and lost-connection retry.
#include "core/dbaccess.h"
#include "core/interaction.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

namespace pkq {

// The connection fields of the main window, filled from the entries of a packed file.
struct ConnectionFields {
    QString cnnDriverId;                             // entry 0, upper case
    QString cnnProtocol;                             // entry 1
    QString cnnDataBase;                             // entry 2
    QString cnnAlias;                                // entry 3 (kept, not used to connect)
    QString cnnServer;                               // entry 4
    QString cnnPort;                                 // entry 5
    QString cnnToken;                                // entry 6, upper case ("SI": credentials at every new connection)
    QString cnnOpSystem;                             // entry 8, upper case
    QString cnnFtpServer;                            // entry 9
    QString cnnUser_Name;                            // entry 10, upper case (SQL text, catalog qualifiers)
    QString cnnUser_Name_Orig;                       // entry 10 as written (given to the database)
    QString cnnPassword;                             // entry 11
    QString cnnOwnerSchema;                          // entry 10 trimmed, upper case; lower case for "PG"
    QString cnnFL_MSK_DAT_DIN = QStringLiteral("N"); // masking active for this run ("Y"/"N")

    // From the entry list of tmPackedOpenConnection (positions 10 and 11 already in clear).
    // Raises PkqError when the list is too short to hold the password entry.
    static ConnectionFields fromPackedList(const QStringList &qmListParms);

    // The single-entry environment lists that pre-fill the credentials dialog:
    // tmDesAmbLav ("[" + driver + "] - " + database), tmOpSystem, tmListUsr, tmListPwd, tmToken,
    // tmFtpServer and an empty tmFolder.
    CredentialsRequest credentialsRequest() const;
};

// Access-layer parameter lines for a connection, joined by CR LF.
QString tmSetUpConnectionParams(const QString &qmDriverId, const QString &qmServer, const QString &qmDataBase,
                                const QString &qmAlias, const QString &qmPort, const QString &qmProtocol,
                                const QString &qmUserNameOrig, const QString &qmPassword, const QString &qmOpSystem);
QString tmSetUpConnectionParams(const ConnectionFields &fields);

// Resolves catalog placeholders (qmGeneralSchema: the general-tables schema setting
// usrKinDDMskCenterDB2Alias), closes the query, sets its text and executes it. True on
// success; on failure the error text goes to qmMsgEsito ("Errore generico statement SQL" when it
// has none) and false is returned, or the error is raised again when qmNotBlock is false.
bool tmExecCommandStmSQL(DbQuery &qmQry, const QString &qmUserName, const QString &qmDriverId, const QString &qmStmSQL,
                         bool qmNotBlock, QString &qmMsgEsito, const QString &qmGeneralSchema = QString());

// The session statements sent after connecting, by driver (Oracle language, territory, date and
// timestamp formats and length semantics; PostgreSQL's date style "ISO, DMY").
QStringList connectionSessionStatements(const QString &qmDriverId);

// The connection of the main window: fdCnn with its information query, the connection fields of
// the current packed query, and the idle timer fdCnn_Keep.
class DatabaseConnection : public QObject {
    Q_OBJECT
public:
    static constexpr int kIdleResetMs = 300000;

    explicit DatabaseConnection(QObject *parent = nullptr);
    ~DatabaseConnection() override;

    // The fields of the current packed query (set at the start of each run).
    ConnectionFields fields;
    // The statement carries the no-database-connection directive.
    bool locNoDBConnection = false;
    // Profile level of the user (forbidden-table rules).
    QString usrKinLivAbi;
    // General-tables schema setting (catalog placeholders of the system's SQL templates).
    QString usrKinDDMskCenterDB2Alias;
    // Forbidden tables of this user for the run (loaded only when masking is active).
    QStringList sqlListForbiddenTable;
    // The SQL error text of the last connection attempt.
    QString sqlErrorMessage;
    // Value of the session's application name where the driver supports one (PostgreSQL
    // application_name); empty sends none.
    QString applicationName = QStringLiteral("CorvinaPkQ");

    // Loader of the forbidden tables when masking is active: receives this connection and the
    // fields, returns the list. Until the masking subsystem installs one, nothing is loaded.
    std::function<QStringList(DbConnection &, const ConnectionFields &)> forbiddenTablesLoader;

    // 0: the run may go on (connected, reused, or no connection wanted); 1: credentials cancelled.
    // Raises PkqError "Errore di connessione.\r\n" + the database's text on failure.
    int tmConnectDatabase();

    // Closes the connection and clears its parameters.
    void resetConnection();

    DbConnection fdCnn;
    DbQuery fdQryInfo; // information query (session statements)
    QTimer fdCnn_Keep; // idle reset

    // The list runner switches the idle timer off while a run goes and on when it ends.
    void keepTimerOff();
    void keepTimerOn();
    // While one is held, the idle timer leaves the connection alone (live editing of a table
    // goes on with the connection of the run that showed it, however long the user takes).
    class IdleResetHold {
    public:
        explicit IdleResetHold(DatabaseConnection &c) : m_conn(c) { ++c.m_idleResetHolds; }
        ~IdleResetHold() { --m_conn.m_idleResetHolds; }
        IdleResetHold(const IdleResetHold &) = delete;
        IdleResetHold &operator=(const IdleResetHold &) = delete;

    private:
        DatabaseConnection &m_conn;
    };

    // Number of times the connection was actually opened (log-ons), for diagnostics.
    int logOnCount() const { return m_logOnCount; }
    // Number of sessions opened again after the server dropped one.
    int reconnectCount() const { return m_reconnectCount; }

signals:
    void connectionReset();

private:
    void onKeepTimeout();
    void applyTypeRules();
    void applySessionSettings();
    int m_logOnCount = 0;
    int m_reconnectCount = 0;
    int m_idleResetHolds = 0;
    bool m_applyingSessionSettings = false;
    // What the open connection was opened for (the fields may carry markers the parameters
    // no longer show).
    QString m_openDriver, m_openDataBase, m_openUser;
};

} // namespace pkq
