// Database connection set-up: parameter lines, connection fields, and real connections to SQLite,
// PostgreSQL and MariaDB (natively and through ODBC) with reuse, credentials, session settings,
// idle reset and the retry after a lost session.
#include "core/connsetup.h"
#include "core/helpers.h"
#include "core/pkqerror.h"
#include "core/session.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QUuid>
#include <gtest/gtest.h>

using namespace pkq;
using pkqtest::env;

namespace {

// The Id128 form has neither braces nor hyphens, so prefix and 12 hex digits can be used as they
// are in a table name, an application name or a file name. The random part keeps runs on the same
// server apart.
QString uniqueName(const char *prefix)
{
    return QString::fromLatin1(prefix) + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

// Builds the list in the order fromPackedList expects, where the position alone gives an entry its
// meaning. Entries 7, 12 and 15 stay empty. The token "NO" connects without a prompt, while "SI"
// in either case asks for credentials first.
QStringList packedList(const QString &driver, const QString &db, const QString &server, const QString &port,
                       const QString &user, const QString &password, const QString &token = QStringLiteral("NO"))
{
    QStringList l(16);
    l[0] = driver;
    l[1] = QStringLiteral("TCPIP");
    l[2] = db;
    l[3] = QStringLiteral("ALIAS");
    l[4] = server;
    l[5] = port;
    l[6] = token;
    l[8] = QStringLiteral("linux");
    l[9] = QStringLiteral("ftp.example");
    l[10] = user;
    l[11] = password;
    l[13] = QStringLiteral("31.12.2099");
    l[14] = QStringLiteral("*ALL");
    return l;
}

// The default argument is evaluated at each call, so the password comes from the environment at
// that moment. A test passes its own text to try a wrong or a changed password. The driver is
// given in lower case and fromPackedList raises it to "PG".
ConnectionFields pgFields(const QString &password = env("PKQ_TEST_PG_PASSWORD"))
{
    return ConnectionFields::fromPackedList(packedList(QStringLiteral("pg"), env("PKQ_TEST_PG_DB"),
                                                       env("PKQ_TEST_PG_HOST"), env("PKQ_TEST_PG_PORT"),
                                                       env("PKQ_TEST_PG_USER"), password));
}

// The same for the native MariaDB connection, which runs under the driver id MYSQL.
ConnectionFields myFields(const QString &password = env("PKQ_TEST_MY_PASSWORD"))
{
    return ConnectionFields::fromPackedList(packedList(QStringLiteral("MYSQL"), env("PKQ_TEST_MY_DB"),
                                                       env("PKQ_TEST_MY_HOST"), env("PKQ_TEST_MY_PORT"),
                                                       env("PKQ_TEST_MY_USER"), password));
}

// Gives the first column of the first row as text whatever its type, so numbers are compared as
// "42". The statement must return at least one row. The query object ends with the call and does
// not stay on the connection.
QString scalar(DbConnection &cnn, const QString &sql)
{
    DbQuery q(&cnn);
    q.open(sql);
    return q.field(0).asString();
}

// Runs the event loop while waiting, because a timer in this thread fires only when events are
// processed. It returns silently when the time is up, so the caller has to check the condition
// again. A condition that stays false makes it a plain wait of ms milliseconds.
void waitUntil(const std::function<bool()> &cond, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!cond() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

// ---- parameter lines ------------------------------------------------------------------------

TEST(ConnectionParams, LinesByDriver)
{
    // In the full PG row the alias leaves no trace in the lines. Empty server, port and protocol
    // are left out, but User_Name and Password are written even when empty. In the DB2 row the
    // markers are found in any case, [Port] and [PORT] both become 50000, and the separate Port
    // line is dropped because the port now stands in the database text.
    const struct {
        const char *name;
        QStringList in; // driver, server, database, alias, port, protocol, user, password, os
        QString expected;
    } cases[] = {
        {"full PG",
         {"PG", "db.host", "pkqdb", "AL", "5432", "TCPIP", "Rossi", "pw", "LINUX"},
         "DriverID=PG\r\nServer=db.host\r\nDatabase=pkqdb\r\nPort=5432\r\nProtocol=TCPIP\r\nUser_Name="
         "Rossi\r\nPassword=pw\r\n"
         "ExtendedMetadata=True\r\nMonitorBy=Remote"},
        {"SQLite, empty fields left out",
         {"SQLITE", "", "/data/x.db", "", "", "", "", "", ""},
         "DriverID=SQLITE\r\nDatabase=/data/"
         "x.db\r\nUser_Name=\r\nPassword=\r\nExtendedMetadata=True\r\nMonitorBy=Remote\r\n"
         "LockingMode=Normal"},
        {"markers completed, no separate port",
         {"DB2", "h1", "DRIVER={X};HOST=[server];PORT=[Port];X=[PORT]", "", "50000", "", "u", "p", "ZOS"},
         "DriverID=DB2\r\nServer=h1\r\nDatabase=DRIVER={X};HOST=h1;PORT=50000;X=50000\r\nUser_Name=u\r\nPassword=p\r\n"
         "ExtendedMetadata=True\r\nMonitorBy=Remote"},
        {"SQL Server authentication in lower case",
         {"MSSQL", "sql1", "DB", "", "", "", "", "", "sqlserverauth"},
         "DriverID=MSSQL\r\nServer=sql1\r\nDatabase=DB\r\nUser_Name=\r\nOSAuthent=Yes\r\nPassword=\r\nExtendedMetadata="
         "True\r\n"
         "MonitorBy=Remote\r\nODBCAdvanced=MARS_Connection=YES"},
    };
    for (const auto &c : cases) {
        const QStringList &a = c.in;
        // The whole text is compared, so the order of the lines counts, as does the CR LF between
        // them and its absence after the last one.
        EXPECT_EQ(tmSetUpConnectionParams(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]), c.expected) << c.name;
    }
}

TEST(ConnectionParams, FieldsFromThePackedList)
{
    // The driver and token in lower case and the blanks around the user are deliberate: the checks
    // below show which fields are raised to upper case, which are trimmed and which stay as
    // written.
    ConnectionFields f = ConnectionFields::fromPackedList(
        packedList(QStringLiteral("pg"), QStringLiteral("db"), QStringLiteral("srv"), QStringLiteral("1"),
                   QStringLiteral(" Rossi "), QStringLiteral("pw"), QStringLiteral("si")));
    EXPECT_EQ(f.cnnDriverId, QStringLiteral("PG"));
    EXPECT_EQ(f.cnnToken, QStringLiteral("SI"));
    EXPECT_EQ(f.cnnOpSystem, QStringLiteral("LINUX"));
    EXPECT_EQ(f.cnnUser_Name, QStringLiteral(" ROSSI "));
    EXPECT_EQ(f.cnnUser_Name_Orig, QStringLiteral(" Rossi "));
    // The schema is trimmed and follows the driver's habit: " Rossi " becomes "rossi" for PG,
    // while the DB2 case below turns "rossi" into "ROSSI". Both user name fields keep their
    // blanks.
    EXPECT_EQ(f.cnnOwnerSchema, QStringLiteral("rossi"));
    EXPECT_EQ(f.cnnAlias, QStringLiteral("ALIAS"));
    EXPECT_EQ(f.cnnFtpServer, QStringLiteral("ftp.example"));
    const CredentialsRequest r = f.credentialsRequest();
    // The request carries one entry per list: the environment as driver in brackets and database,
    // the user as written, and an empty folder.
    EXPECT_EQ(r.environments, QStringList{QStringLiteral("[PG] - db")});
    EXPECT_EQ(r.users, QStringList{QStringLiteral(" Rossi ")});
    EXPECT_EQ(r.folders, QStringList{QString()});
    f = ConnectionFields::fromPackedList(packedList(QStringLiteral("db2"), {}, {}, {}, QStringLiteral("rossi"), {}));
    EXPECT_EQ(f.cnnOwnerSchema, QStringLiteral("ROSSI"));
    // Eleven entries end at index 10, the user, so the password at index 11 is missing and the
    // list is refused.
    EXPECT_THROW(ConnectionFields::fromPackedList(QStringList(11)), PkqError);
}

// ---- SQLite ---------------------------------------------------------------------------------

class SqliteConnectionTest : public ::testing::Test {
protected:
    pkqtest::TempFolder tmp;
    ScriptedInteraction si;
    // scope holds a pointer to si. Members are built in order and destroyed in reverse, so si has
    // to be declared first to outlive it.
    UiScope scope{&si};
    QString savedBase;
    void SetUp() override
    {
        savedBase = appPaths().baseFolder;
        // Work files and the record of the last connection are created below the base folder.
        // Pointing it at the temporary folder keeps them out of the real one.
        appPaths().baseFolder = tmp.path();
    }
    void TearDown() override { appPaths().baseFolder = savedBase; }
    // An SQLite file in the test's folder, created empty when missing (packed queries name
    // databases that exist).
    QString newDatabase(const QString &name)
    {
        const QString path = tmp.file(name);
        // An existing file is left alone, so a second call with the same name gives the same
        // database with its content. SQLite takes a file of zero length as an empty database.
        if (!QFileInfo::exists(path))
            pkqtest::writeFile(path, QByteArray());
        return path;
    }
    ConnectionFields sqliteFields(const QString &path, const QString &token = QStringLiteral("NO"))
    {
        return ConnectionFields::fromPackedList(packedList(QStringLiteral("SQLITE"), path, {}, {}, {}, {}, token));
    }
};

TEST_F(SqliteConnectionTest, OpensReusesAndReopensForAnotherDatabase)
{
    DatabaseConnection c;
    c.fields = sqliteFields(newDatabase(QStringLiteral("a.db")));
    ASSERT_EQ(c.tmConnectDatabase(), 0);
    EXPECT_TRUE(c.fdCnn.isOpen());
    // These values are set by the connection itself and not by the test. The type map rules depend
    // on the driver: PostgreSQL gets none, as its own test checks.
    EXPECT_EQ(c.fdCnn.param(QStringLiteral("LockingMode")), QStringLiteral("Normal"));
    EXPECT_EQ(c.fdCnn.fetchBlockSize(), 2500);
    EXPECT_EQ(c.fdCnn.typeMapRules(), standardTypeMapRules());
    EXPECT_EQ(c.fdCnn.inlineDataSize(), 2000);
    c.fdCnn.execute(QStringLiteral("CREATE TABLE T (A INTEGER)"));

    // Each run brings a new set of fields. The same driver, file and user must find the open
    // connection, so the count of log-ons stays at 1.
    c.fields = sqliteFields(newDatabase(QStringLiteral("a.db")));
    ASSERT_EQ(c.tmConnectDatabase(), 0);
    EXPECT_EQ(c.logOnCount(), 1);

    c.fields = sqliteFields(newDatabase(QStringLiteral("b.db")));
    ASSERT_EQ(c.tmConnectDatabase(), 0);
    EXPECT_EQ(c.logOnCount(), 2);
    // The parameter must name the new file: a count of 2 alone would also fit a second log-on to
    // a.db.
    EXPECT_EQ(c.fdCnn.param(QStringLiteral("Database")), tmp.file(QStringLiteral("b.db")));
}

// The about box's "Data Ultima Connessione" comes from the last successful connection when the
// profile does not give it: a refused connection leaves the recorded date alone.
TEST_F(SqliteConnectionTest, SuccessfulConnectionRecordsItsDate)
{
    EXPECT_EQ(tmReadLastConnection(), QString());
    DatabaseConnection c;
    // The path comes straight from tmp.file, because newDatabase would create the file and the
    // connection would succeed.
    c.fields = sqliteFields(tmp.file(QStringLiteral("missing.db")));
    EXPECT_THROW(c.tmConnectDatabase(), PkqError);
    EXPECT_EQ(tmReadLastConnection(), QString());

    // The record holds whole seconds only. A connection made at 10:00:05.700 is stored as
    // 10:00:05, which lies before a start taken at 10:00:05.600. The second taken off allows for
    // that.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    c.fields = sqliteFields(newDatabase(QStringLiteral("a.db")));
    ASSERT_EQ(c.tmConnectDatabase(), 0);
    const QString recorded = tmReadLastConnection();
    const QDateTime when = QDateTime::fromString(recorded, QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    ASSERT_TRUE(when.isValid()) << recorded.toStdString();
    EXPECT_GE(when, before);
    EXPECT_LE(when, QDateTime::currentDateTime());
    EXPECT_TRUE(QFileInfo::exists(tmp.file(QStringLiteral("CRVN_UltimaConnessione.ini"))));
}

TEST_F(SqliteConnectionTest, NoConnectionDirective)
{
    DatabaseConnection c;
    c.locNoDBConnection = true;
    // For a server database the directive means success without a connection. The host "nowhere"
    // would give an error if a log-on were tried.
    c.fields = ConnectionFields::fromPackedList(
        packedList(QStringLiteral("PG"), QStringLiteral("x"), QStringLiteral("nowhere"), {}, {}, {}));
    EXPECT_EQ(c.tmConnectDatabase(), 0);
    EXPECT_FALSE(c.fdCnn.isOpen());

    // SQLite with a missing file: a new work file in DBWORK
    c.fields = sqliteFields(QStringLiteral("%userprofile%/surely-missing-%1.db").arg(uniqueName("x")));
    ASSERT_EQ(c.tmConnectDatabase(), 0);
    EXPECT_TRUE(c.fdCnn.isOpen());
    // The folder is escaped because a path may hold characters with a meaning in a pattern. It
    // ends with a separator, so DBWORK follows directly. The new path is written back to
    // c.fields.cnnDataBase, where the caller finds it.
    const QRegularExpression form(QStringLiteral("^") + QRegularExpression::escape(tmp.path())
                                  + QStringLiteral("DBWORK/tempDB_\\d{14}\\.DB$"));
    EXPECT_TRUE(form.match(c.fields.cnnDataBase).hasMatch()) << c.fields.cnnDataBase.toStdString();
    c.fdCnn.execute(QStringLiteral("CREATE TABLE W (A INTEGER)"));
    EXPECT_TRUE(QFile::exists(c.fields.cnnDataBase));

    // an existing file is used as written
    const QString existing = tmp.file(QStringLiteral("exists.db"));
    {
        // The inner block closes the file before the connection opens it.
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    c.fields = sqliteFields(existing);
    ASSERT_EQ(c.tmConnectDatabase(), 0);
    EXPECT_EQ(c.fields.cnnDataBase, existing);
    EXPECT_EQ(c.fdCnn.param(QStringLiteral("Database")), existing);

    // an existing file named through a placeholder is the file opened
    const QByteArray savedProfile = qgetenv("USERPROFILE");
    // The final separator is cut off because the name below brings its own: "/tmp/x/" becomes
    // "/tmp/x", and "/exists.db" completes it. The mixed case of %UserProfile% shows that
    // placeholders are matched in any case.
    qputenv("USERPROFILE", tmp.path().chopped(1).toLocal8Bit());
    c.fields = sqliteFields(QStringLiteral("%UserProfile%/exists.db"));
    // The result is kept and checked only after the variable is restored. An ASSERT here would
    // leave the function at once and keep the changed profile for later tests.
    const int r = c.tmConnectDatabase();
    // A null array means that the variable was not set, so it is removed again and not set to an
    // empty text.
    if (savedProfile.isNull())
        qunsetenv("USERPROFILE");
    else
        qputenv("USERPROFILE", savedProfile);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(c.fdCnn.param(QStringLiteral("Database")), existing);
    // The count comes from the work file and exists.db, one log-on each. The skipped PG connection
    // and the placeholder add none.
    EXPECT_EQ(c.logOnCount(), 2); // same file: the connection was reused
}

// A packed query that names an SQLite file that does not exist gets a clear error; the engine
// would otherwise create an empty database (in the current folder, for a placeholder it does not
// know). Placeholders name the file they stand for.
TEST_F(SqliteConnectionTest, MissingDatabaseFileIsAnErrorNotANewDatabase)
{
    const QString missing = tmp.file(QStringLiteral("manca.db"));
    // Both names stand for the same file, so the error must show the same full path: the
    // placeholder is replaced before the file is looked for.
    for (const QString &named : {missing, QStringLiteral("%userprofile%/manca.db")}) {
        SCOPED_TRACE(named.toStdString());
        const QByteArray savedProfile = qgetenv("USERPROFILE");
        qputenv("USERPROFILE", tmp.path().chopped(1).toLocal8Bit());
        DatabaseConnection c;
        c.fields = sqliteFields(named);
        try {
            c.tmConnectDatabase();
            // ADD_FAILURE lets the test go on, where FAIL would return before the environment
            // variable is restored.
            ADD_FAILURE() << "no error";
        } catch (const PkqError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Database SQLite [%1] inesistente.").arg(missing));
        }
        if (savedProfile.isNull())
            qunsetenv("USERPROFILE");
        else
            qputenv("USERPROFILE", savedProfile);
        EXPECT_FALSE(c.fdCnn.isOpen());
        EXPECT_FALSE(QFileInfo::exists(missing));
        // The path is relative to the current folder. An entry with this literal name would mean
        // that the placeholder was taken as part of a file name.
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("%userprofile%")));
    }
    // An in-memory database is still one.
    DatabaseConnection memory;
    // ":memory:" names no file, so the check for a missing file has to let it through.
    memory.fields = sqliteFields(QStringLiteral(":memory:"));
    EXPECT_EQ(memory.tmConnectDatabase(), 0);
}

TEST_F(SqliteConnectionTest, CredentialsAskedWhenTheTokenSaysSo)
{
    DatabaseConnection c;
    // cancelled: nothing opened
    si.credentialAnswers.push_back([](CredentialsRequest &) { return false; });
    c.fields = sqliteFields(newDatabase(QStringLiteral("t.db")), QStringLiteral("si"));
    // 1 reports that the user cancelled. It is a normal result and not an exception, so callers
    // must test it before they use the connection.
    EXPECT_EQ(c.tmConnectDatabase(), 1);
    EXPECT_FALSE(c.fdCnn.isOpen());

    // confirmed: trimmed user and password become the connection's
    si.credentialAnswers.push_back([](CredentialsRequest &r) {
        // "[SQLITE] - " is 11 characters long, so mid(11) is the path after it. The comparison
        // fixes the prefix and the single entry and leaves the path open.
        EXPECT_EQ(r.environments, QStringList{QStringLiteral("[SQLITE] - ") + r.environments.at(0).mid(11)});
        r.user = QStringLiteral("  verdi ");
        r.password = QStringLiteral(" pw ");
        return true;
    });
    c.fields = sqliteFields(newDatabase(QStringLiteral("t.db")), QStringLiteral("si"));
    ASSERT_EQ(c.tmConnectDatabase(), 0);
    // "  verdi " is trimmed to "verdi" and kept in that spelling for the log-on, as the User_Name
    // parameter shows. cnnUser_Name and the schema hold it in upper case.
    EXPECT_EQ(c.fields.cnnUser_Name_Orig, QStringLiteral("verdi"));
    EXPECT_EQ(c.fields.cnnUser_Name, QStringLiteral("VERDI"));
    EXPECT_EQ(c.fields.cnnOwnerSchema, QStringLiteral("VERDI"));
    EXPECT_EQ(c.fields.cnnPassword, QStringLiteral("pw"));
    EXPECT_EQ(c.fdCnn.param(QStringLiteral("User_Name")), QStringLiteral("verdi"));
    // One prompt for each of the two connections: the cancelled answer is not remembered, and the
    // second attempt asks again.
    EXPECT_EQ(si.eventsOf(QStringLiteral("credentials")).size(), 2);
}

TEST_F(SqliteConnectionTest, CommandStatements)
{
    DatabaseConnection c;
    c.fields = sqliteFields(newDatabase(QStringLiteral("c.db")));
    ASSERT_EQ(c.tmConnectDatabase(), 0);
    QString msg;
    // catalog placeholders are resolved for the driver
    EXPECT_TRUE(tmExecCommandStmSQL(c.fdQryInfo, QStringLiteral("ROSSI"), QStringLiteral("SQLITE"),
                                    QStringLiteral("CREATE TABLE #SYSDUMMY1 (A INTEGER)"), true, msg));
    // The table answers to the name without its leading #, so the placeholder was replaced before
    // the statement reached SQLite. The count is 0 because the table is new.
    EXPECT_EQ(scalar(c.fdCnn, QStringLiteral("SELECT COUNT(*) FROM SYSDUMMY1")), QStringLiteral("0"));
    // a failure: text kept, false, or raised when blocking
    EXPECT_FALSE(tmExecCommandStmSQL(c.fdQryInfo, QStringLiteral("ROSSI"), QStringLiteral("SQLITE"),
                                     QStringLiteral("INSERT INTO NOPE VALUES (1)"), true, msg));
    EXPECT_TRUE(msg.contains(QStringLiteral("NOPE"))) << msg.toStdString();
    // The same failing statement with the fifth argument false raises a PkqError. With true it
    // returns false and leaves the engine's text in msg.
    EXPECT_THROW(tmExecCommandStmSQL(c.fdQryInfo, QStringLiteral("ROSSI"), QStringLiteral("SQLITE"),
                                     QStringLiteral("INSERT INTO NOPE VALUES (1)"), false, msg),
                 PkqError);
}

TEST_F(SqliteConnectionTest, IdleResetClosesAndSaysSo)
{
    DatabaseConnection c;
    // The interval is in milliseconds: 300000 is five minutes. It is cut to 30 below so that the
    // test sees the reset without a long wait.
    EXPECT_EQ(c.fdCnn_Keep.interval(), 300000);
    c.fields = sqliteFields(newDatabase(QStringLiteral("i.db")));
    ASSERT_EQ(c.tmConnectDatabase(), 0);
    c.fdCnn_Keep.setInterval(30);

    // switched off while a run goes: nothing happens
    c.keepTimerOff();
    // The condition is never true, so the full 150 ms pass. That is five intervals of 30 ms, time
    // enough for a running timer to fire.
    waitUntil([] { return false; }, 150);
    EXPECT_TRUE(c.fdCnn.isOpen());

    c.keepTimerOn();
    // The wait ends as soon as the connection closes. 3000 ms is only the upper limit for a slow
    // machine.
    waitUntil([&] { return !c.fdCnn.isOpen(); }, 3000);
    EXPECT_FALSE(c.fdCnn.isOpen());
    // With the parameters gone as well, the next run has nothing to match and must log on again.
    EXPECT_TRUE(c.fdCnn.params().isEmpty());
    // The notice is shown first and then cleared by an empty text, so the order of the two entries
    // matters.
    EXPECT_EQ(si.resultPanels.at(0), QStringLiteral("[reset connessione]"));
    EXPECT_EQ(si.resultPanels.at(1), QString());
    // The interval is still 30 ms, so the timer is stopped before the next connection is opened.
    c.keepTimerOff();

    // the next run connects again
    c.fields = sqliteFields(newDatabase(QStringLiteral("i.db")));
    ASSERT_EQ(c.tmConnectDatabase(), 0);
    EXPECT_EQ(c.logOnCount(), 2);
}

// ---- PostgreSQL -----------------------------------------------------------------------------

class PgConnectionTest : public ::testing::Test {
protected:
    ScriptedInteraction si;
    UiScope scope{&si};
    void SetUp() override
    {
        // A skip in SetUp keeps the body of the test from running, so the tests need no check of
        // their own.
        if (!pkqtest::pgAvailable())
            GTEST_SKIP() << "PostgreSQL test server not configured";
    }
};

TEST_F(PgConnectionTest, SessionSettingsAndReuse)
{
    DatabaseConnection c;
    // Goes to the server as the session's application_name, which is read back below.
    c.applicationName = uniqueName("pkqcs_");
    c.fields = pgFields();
    ASSERT_EQ(c.tmConnectDatabase(), 0);
    EXPECT_EQ(scalar(c.fdCnn, QStringLiteral("SHOW DATESTYLE")), QStringLiteral("ISO, DMY"));
    // a date written day first is read day first, and comes back as text in the ISO form
    EXPECT_EQ(scalar(c.fdCnn, QStringLiteral("SELECT CAST(CAST('03/04/2024' AS DATE) AS VARCHAR)")),
              QStringLiteral("2024-04-03"));
    // The format matches the ISO form the session returns. Changing DATESTYLE without this format
    // would break the reading of dates and times.
    EXPECT_EQ(c.fdCnn.dateTimeFormat(), QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    EXPECT_TRUE(c.fdCnn.typeMapRules().isEmpty());
    EXPECT_EQ(scalar(c.fdCnn, QStringLiteral("SELECT current_setting('application_name')")), c.applicationName);

    // the second run with the same driver, database and user: no new log-on, whatever the password
    c.fields = pgFields(QStringLiteral("some other password"));
    ASSERT_EQ(c.tmConnectDatabase(), 0);
    EXPECT_EQ(c.logOnCount(), 1);
    EXPECT_EQ(scalar(c.fdCnn, QStringLiteral("SELECT 1")), QStringLiteral("1"));
}

TEST_F(PgConnectionTest, WrongPasswordGivesTheServersText)
{
    DatabaseConnection c;
    c.fields = pgFields(QStringLiteral("definitely-wrong"));
    try {
        c.tmConnectDatabase();
        FAIL() << "no error";
    } catch (const PkqError &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Errore di connessione.\r\n"))) << e.message().toStdString();
        // The message is a fixed first line followed by the server's own text, which also stays
        // available in sqlErrorMessage.
        EXPECT_EQ(e.message(), QStringLiteral("Errore di connessione.\r\n") + c.sqlErrorMessage);
        EXPECT_TRUE(c.sqlErrorMessage.contains(QStringLiteral("password"), Qt::CaseInsensitive))
            << c.sqlErrorMessage.toStdString();
    }
    EXPECT_FALSE(c.fdCnn.isOpen());
    // Only successful log-ons are counted.
    EXPECT_EQ(c.logOnCount(), 0);
}

TEST_F(PgConnectionTest, LostSessionIsOpenedAgainAndTheStatementRepeated)
{
    DatabaseConnection c;
    // The unique name lets the second connection pick out exactly this session on a server that
    // others may use too.
    c.applicationName = uniqueName("pkqlost_");
    c.fields = pgFields();
    ASSERT_EQ(c.tmConnectDatabase(), 0);
    const QString table = uniqueName("pkq_lost_").toLower();
    // An ordinary table is needed: a temporary one would disappear with the session that is about
    // to be ended, and the other connection could not see it.
    c.fdCnn.execute(QStringLiteral("CREATE TABLE %1 (A INTEGER)").arg(table));

    // a second connection ends the session
    DbConnection killer(QStringList{QStringLiteral("DriverID=PG"), QStringLiteral("Server=") + env("PKQ_TEST_PG_HOST"),
                                    QStringLiteral("Port=") + env("PKQ_TEST_PG_PORT"),
                                    QStringLiteral("Database=") + env("PKQ_TEST_PG_DB"),
                                    QStringLiteral("User_Name=") + env("PKQ_TEST_PG_USER"),
                                    QStringLiteral("Password=") + env("PKQ_TEST_PG_PASSWORD")});
    killer.open();
    // COUNT counts the rows for which the function returned a value, so 1 means that one session
    // matched. The ending of that session is not announced to c, which notices it at its next
    // statement.
    EXPECT_EQ(scalar(killer,
                     QStringLiteral(
                         "SELECT COUNT(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE application_name = '%1'")
                         .arg(c.applicationName)),
              QStringLiteral("1"));

    // the next statement reconnects and runs once more instead of failing
    EXPECT_EQ(c.fdCnn.execute(QStringLiteral("INSERT INTO %1 VALUES (7)").arg(table)), 1);
    EXPECT_EQ(c.reconnectCount(), 1);
    // 7 shows that the row went in once: a statement carried out twice would give 14. Reading
    // through the other connection also shows that the row is committed.
    EXPECT_EQ(scalar(killer, QStringLiteral("SELECT SUM(A) FROM %1").arg(table)), QStringLiteral("7"));

    // the new session got its settings back before the statement was repeated
    EXPECT_EQ(scalar(c.fdCnn, QStringLiteral("SHOW DATESTYLE")), QStringLiteral("ISO, DMY"));
    // and the next run reuses it
    c.fields = pgFields();
    ASSERT_EQ(c.tmConnectDatabase(), 0);
    // The reconnection is counted by reconnectCount alone. The count of log-ons stays at 1,
    // because the reopened session still matches the fields.
    EXPECT_EQ(c.logOnCount(), 1);
    killer.execute(QStringLiteral("DROP TABLE %1").arg(table));
}

TEST_F(PgConnectionTest, ThroughOdbcWithMarkers)
{
    DatabaseConnection c;
    // The DB2 driver id takes an ODBC connection text as its database. Here that text names the
    // PostgreSQL driver, so the path through ODBC is tested without a DB2 server.
    c.fields = ConnectionFields::fromPackedList(packedList(
        QStringLiteral("DB2"),
        QStringLiteral("DRIVER={PostgreSQL Unicode};SERVER=[Server];PORT=[Port];DATABASE=") + env("PKQ_TEST_PG_DB"),
        env("PKQ_TEST_PG_HOST"), env("PKQ_TEST_PG_PORT"), env("PKQ_TEST_PG_USER"), env("PKQ_TEST_PG_PASSWORD")));
    ASSERT_EQ(c.tmConnectDatabase(), 0);
    // The port was written into the database text in place of its marker, so it must not be passed
    // a second time as a parameter.
    EXPECT_TRUE(c.fdCnn.param(QStringLiteral("Port")).isEmpty());
    EXPECT_EQ(scalar(c.fdCnn, QStringLiteral("SELECT 40 + 2")), QStringLiteral("42"));
    // These fields carry the raw markers again, whereas the open connection was made with the
    // completed text. The comparison for reuse has to allow for that.
    c.fields = ConnectionFields::fromPackedList(packedList(
        QStringLiteral("DB2"),
        QStringLiteral("DRIVER={PostgreSQL Unicode};SERVER=[Server];PORT=[Port];DATABASE=") + env("PKQ_TEST_PG_DB"),
        env("PKQ_TEST_PG_HOST"), env("PKQ_TEST_PG_PORT"), env("PKQ_TEST_PG_USER"), env("PKQ_TEST_PG_PASSWORD")));
    ASSERT_EQ(c.tmConnectDatabase(), 0);
    EXPECT_EQ(c.logOnCount(), 1); // markers do not prevent the reuse
}

// ---- MariaDB --------------------------------------------------------------------------------

class MyConnectionTest : public ::testing::Test {
protected:
    ScriptedInteraction si;
    UiScope scope{&si};
    void SetUp() override
    {
        if (!pkqtest::mariadbAvailable())
            GTEST_SKIP() << "MariaDB test server not configured";
    }
};

TEST_F(MyConnectionTest, NativeAndOdbc)
{
    DatabaseConnection c;
    c.fields = myFields();
    ASSERT_EQ(c.tmConnectDatabase(), 0);
    EXPECT_EQ(scalar(c.fdCnn, QStringLiteral("SELECT 6 * 7")), QStringLiteral("42"));
    // MariaDB shares the standard rules with SQLite, unlike PostgreSQL.
    EXPECT_EQ(c.fdCnn.typeMapRules(), standardTypeMapRules());
    c.fields = myFields();
    ASSERT_EQ(c.tmConnectDatabase(), 0);
    EXPECT_EQ(c.logOnCount(), 1);

    // A separate object, so the open native connection cannot be reused by mistake. The MSSQL id
    // leads through ODBC, and the connection text names the MariaDB driver.
    DatabaseConnection o;
    o.fields = ConnectionFields::fromPackedList(packedList(
        QStringLiteral("MSSQL"),
        QStringLiteral("DRIVER={MariaDB Unicode};SERVER=[Server];PORT=[Port];DATABASE=") + env("PKQ_TEST_MY_DB"),
        env("PKQ_TEST_MY_HOST"), env("PKQ_TEST_MY_PORT"), env("PKQ_TEST_MY_USER"), env("PKQ_TEST_MY_PASSWORD")));
    ASSERT_EQ(o.tmConnectDatabase(), 0);
    EXPECT_EQ(scalar(o.fdCnn, QStringLiteral("SELECT 6 * 7")), QStringLiteral("42"));
}

TEST_F(MyConnectionTest, WrongPasswordGivesTheServersText)
{
    DatabaseConnection c;
    c.fields = myFields(QStringLiteral("definitely-wrong"));
    try {
        c.tmConnectDatabase();
        FAIL() << "no error";
    } catch (const PkqError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Errore di connessione.\r\n") + c.sqlErrorMessage);
        // Only the words of the refusal are checked, since the rest of the server's text names the
        // user and host.
        EXPECT_TRUE(c.sqlErrorMessage.contains(QStringLiteral("Access denied"), Qt::CaseInsensitive))
            << c.sqlErrorMessage.toStdString();
    }
    EXPECT_FALSE(c.fdCnn.isOpen());
}

TEST(ConnectionParams, CallService)
{
    // Runs the tool as a separate process with the arguments as a JSON object. Arguments that are
    // not given count as empty, so no Server or Protocol line appears, but the port given here has
    // its line even for SQLite.
    const auto r =
        pkqtest::runProgram(pkqtest::pkqtoolPath(),
                            {QStringLiteral("call"), QStringLiteral("tmSetUpConnectionParams"),
                             QStringLiteral("{\"qmDriverId\":\"SQLITE\",\"qmDataBase\":\"/x.db\",\"qmPort\":\"1\"}")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The line ends inside the result are escaped by JSON, and each backslash is doubled once more
    // for C++. trimmed removes the line end that the tool may print after the object.
    EXPECT_EQ(r.out.trimmed(),
              QStringLiteral("{\"result\":\"DriverID=SQLITE\\r\\nDatabase=/x.db\\r\\nPort=1\\r\\nUser_Name=\\r\\n"
                             "Password=\\r\\nExtendedMetadata=True\\r\\nMonitorBy=Remote\\r\\nLockingMode=Normal\"}"));
}
