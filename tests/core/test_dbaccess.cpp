// The access layer against real engines: SQLite files, PostgreSQL and MariaDB natively and through
// ODBC. Server cases are skipped when the test servers are not running.
#include "core/dbaccess.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace pkq;
using pkqtest::env;
using FT = FieldType;

namespace {

struct Backend {
    const char *name;
    // Parameter lines; empty when the engine is not available here.
    std::function<QStringList(const pkqtest::TempFolder &)> params;
    QString blobType;
    QString timestampType;
    QString textType;
    QString decimalValue;    // a NUMERIC(31,10) value as inserted
    QString decimalExpected; // its text as asString gives it (decimal separator ",")
    // Field types reported for id, d, dt, ts, vc, tx, bl (driver types, no rules).
    QList<FT> types;
};

QStringList pgParams()
{
    if (!pkqtest::pgAvailable())
        return {};
    return {QStringLiteral("DriverID=PG"),           "Server=" + env("PKQ_TEST_PG_HOST"),
            "Database=" + env("PKQ_TEST_PG_DB"),     "Port=" + env("PKQ_TEST_PG_PORT"),
            "User_Name=" + env("PKQ_TEST_PG_USER"),  "Password=" + env("PKQ_TEST_PG_PASSWORD"),
            QStringLiteral("ExtendedMetadata=True"), QStringLiteral("MonitorBy=Remote")};
}

QStringList myParams()
{
    if (!pkqtest::mariadbAvailable())
        return {};
    return {QStringLiteral("DriverID=MYSQL"),        "Server=" + env("PKQ_TEST_MY_HOST"),
            "Database=" + env("PKQ_TEST_MY_DB"),     "Port=" + env("PKQ_TEST_MY_PORT"),
            "User_Name=" + env("PKQ_TEST_MY_USER"),  "Password=" + env("PKQ_TEST_MY_PASSWORD"),
            QStringLiteral("ExtendedMetadata=True"), QStringLiteral("MonitorBy=Remote")};
}

QStringList odbcPgParams()
{
    if (!pkqtest::pgAvailable() || !pkqtest::odbcDriverAvailable(QStringLiteral("PostgreSQL Unicode")))
        return {};
    // The user and password come from their own lines and are added to the string.
    return {QStringLiteral("DriverID=MONGO"),
            "Database=Driver={PostgreSQL Unicode};Server=" + env("PKQ_TEST_PG_HOST")
                + ";Port=" + env("PKQ_TEST_PG_PORT") + ";Database=" + env("PKQ_TEST_PG_DB") + ";",
            "User_Name=" + env("PKQ_TEST_PG_USER"), "Password=" + env("PKQ_TEST_PG_PASSWORD")};
}

QStringList odbcMyParams()
{
    if (!pkqtest::mariadbAvailable() || !pkqtest::odbcDriverAvailable(QStringLiteral("MariaDB Unicode")))
        return {};
    return {QStringLiteral("DriverID=MONGO"),
            "Database=Driver={MariaDB Unicode};Server=" + env("PKQ_TEST_MY_HOST") + ";Port=" + env("PKQ_TEST_MY_PORT")
                + ";Database=" + env("PKQ_TEST_MY_DB") + ";",
            "User_Name=" + env("PKQ_TEST_MY_USER"), "Password=" + env("PKQ_TEST_MY_PASSWORD")};
}

const QString kBigDecimal = QStringLiteral("123456789012345678901.1234567890");
const QString kBigDecimalText = QStringLiteral("123456789012345678901,1234567890");

std::vector<Backend> backends()
{
    return {
        {"SQLITE",
         [](const pkqtest::TempFolder &t) {
             return QStringList{QStringLiteral("DriverID=SQLITE"), "Database=" + t.file("native.db"),
                                QStringLiteral("LockingMode=Normal")};
         },
         "BLOB",
         "TIMESTAMP",
         "TEXT",
         "12345.6789",
         "12345,6789",
         {FT::ftInteger, FT::ftFMTBcd, FT::ftDate, FT::ftTimeStamp, FT::ftWideString, FT::ftWideMemo, FT::ftBlob}},
        {"PG",
         [](const pkqtest::TempFolder &) { return pgParams(); },
         "BYTEA",
         "TIMESTAMP",
         "TEXT",
         kBigDecimal,
         kBigDecimalText,
         {FT::ftInteger, FT::ftFMTBcd, FT::ftDate, FT::ftTimeStamp, FT::ftWideString, FT::ftWideMemo, FT::ftBlob}},
        {"MYSQL",
         [](const pkqtest::TempFolder &) { return myParams(); },
         "LONGBLOB",
         "DATETIME(3)",
         "TEXT",
         kBigDecimal,
         kBigDecimalText,
         {FT::ftInteger, FT::ftFMTBcd, FT::ftDate, FT::ftTimeStamp, FT::ftWideString, FT::ftWideMemo, FT::ftBlob}},
        {"ODBC_PG",
         [](const pkqtest::TempFolder &) { return odbcPgParams(); },
         "BYTEA",
         "TIMESTAMP",
         "TEXT",
         kBigDecimal,
         kBigDecimalText,
         {FT::ftInteger, FT::ftFMTBcd, FT::ftDate, FT::ftTimeStamp, FT::ftWideString, FT::ftWideMemo, FT::ftBlob}},
        {"ODBC_MYSQL",
         [](const pkqtest::TempFolder &) { return odbcMyParams(); },
         "LONGBLOB",
         "DATETIME(3)",
         "TEXT",
         kBigDecimal,
         kBigDecimalText,
         {FT::ftInteger, FT::ftFMTBcd, FT::ftDate, FT::ftTimeStamp, FT::ftWideString, FT::ftWideMemo, FT::ftBlob}},
        {"ODBC_SQLITE",
         [](const pkqtest::TempFolder &t) {
             if (!pkqtest::odbcDriverAvailable(QStringLiteral("SQLite3")))
                 return QStringList{};
             return QStringList{QStringLiteral("DriverID=MONGO"),
                                "Database=Driver={SQLite3};Database=" + t.file("odbc.db") + ";"};
         },
         "BLOB",
         "TIMESTAMP",
         "TEXT",
         "12345.6789",
         "12345,6789",
         // The SQLite ODBC driver reports NUMERIC as a double and BLOB as a fixed binary.
         {FT::ftInteger, FT::ftFloat, FT::ftDate, FT::ftTimeStamp, FT::ftString, FT::ftMemo, FT::ftBytes}},
    };
}

QString uniqueTable(const char *prefix)
{
    static int n = 0;
    return QStringLiteral("%1_%2_%3").arg(QLatin1String(prefix)).arg(QCoreApplication::applicationPid()).arg(++n);
}

class DbAccessAcrossDrivers : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        const QStringList p = GetParam().params(tmp);
        if (p.isEmpty())
            GTEST_SKIP() << GetParam().name << " not available";
        cnn = std::make_unique<DbConnection>(p);
        cnn->open();
        table = uniqueTable("pkq_acc");
        const Backend &b = GetParam();
        cnn->execute(QStringLiteral(
                         "CREATE TABLE %1 (id INTEGER, d NUMERIC(31,10), dt DATE, ts %2, vc VARCHAR(40), tx %3, bl %4)")
                         .arg(table, b.timestampType, b.textType, b.blobType));
    }
    void TearDown() override
    {
        if (cnn && cnn->isOpen()) {
            try {
                cnn->rollback();
                cnn->execute(QStringLiteral("DROP TABLE ") + table);
            } catch (...) {
            }
        }
    }
    int count()
    {
        DbQuery q(cnn.get());
        q.open(QStringLiteral("SELECT COUNT(*) FROM ") + table);
        return int(q.field(0).asLargeInt());
    }

    pkqtest::TempFolder tmp;
    std::unique_ptr<DbConnection> cnn;
    QString table;
};

TEST_P(DbAccessAcrossDrivers, FieldTypesValuesAndNulls)
{
    const Backend &b = GetParam();
    cnn->execute(QStringLiteral("INSERT INTO %1 (id, d, dt, ts, vc, tx) VALUES (1, %2, '2024-12-31', "
                                "'2024-12-31 23:59:58.123', 'abc àè', 'long text')")
                     .arg(table, b.decimalValue));
    cnn->execute(QStringLiteral("INSERT INTO %1 (id) VALUES (2)").arg(table));

    DbQuery q(cnn.get());
    q.open(QStringLiteral("SELECT id, d, dt, ts, vc, tx, bl FROM %1 ORDER BY id").arg(table));
    ASSERT_EQ(q.fieldCount(), 7);
    const QStringList names{"id", "d", "dt", "ts", "vc", "tx", "bl"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(q.fieldDefs().at(i).name.toLower(), names.at(i));
        EXPECT_EQ(fieldTypeName(q.field(i).dataType()), fieldTypeName(b.types.at(i)))
            << "column " << names.at(i).toStdString();
    }
    if (q.field(1).dataType() == FT::ftFMTBcd) {
        EXPECT_EQ(q.field(1).precision(), 31);
        EXPECT_EQ(q.field(1).scale(), 10);
    }
    EXPECT_EQ(q.field(4).size(), 40);

    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.field(0).asLargeInt(), 1);
    EXPECT_EQ(q.field(1).asString(), b.decimalExpected);
    EXPECT_EQ(q.field(1).asVariant().toString().replace(',', '.'), QString(b.decimalExpected).replace(',', '.'));
    EXPECT_NEAR(q.field(1).asFloat(), QString(b.decimalValue).toDouble(), 1e-3);
    EXPECT_EQ(q.field(2).asString(), "31.12.2024");
    EXPECT_EQ(q.field(2).asVariant().toDate(), QDate(2024, 12, 31));
    EXPECT_EQ(q.field(3).asString(), "2024-12-31 23:59:58.123");
    EXPECT_EQ(q.field(3).asDateTime(), QDateTime(QDate(2024, 12, 31), QTime(23, 59, 58, 123)));
    EXPECT_EQ(q.field(4).asString(), QString::fromUtf8("abc àè"));
    EXPECT_EQ(q.field(5).asString(), "long text");
    EXPECT_TRUE(q.field(6).isNull());
    EXPECT_FALSE(q.field(1).isNull());

    q.next();
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.field(0).asLargeInt(), 2);
    for (int i = 1; i < 7; ++i) {
        EXPECT_TRUE(q.field(i).isNull()) << names.at(i).toStdString();
        EXPECT_EQ(q.field(i).asString(), QString());
        EXPECT_FALSE(q.field(i).asVariant().isValid());
    }
    q.next();
    EXPECT_TRUE(q.eof());
    EXPECT_EQ(q.recordCount(), 2);
    q.first();
    EXPECT_EQ(q.field(0).asLargeInt(), 1);
}

TEST_P(DbAccessAcrossDrivers, MegabyteBlobRoundTripWithBoundParameter)
{
    QByteArray blob(1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < blob.size(); ++i)
        blob[i] = char((i * 7 + i / 256) & 0xFF);
    DbQuery ins(cnn.get());
    ins.setSQL(QStringLiteral("INSERT INTO %1 (id, vc, bl) VALUES (:id, :vc, :bl)").arg(table));
    ins.prepare();
    ASSERT_EQ(ins.paramCount(), 3);
    ins.setParam(QStringLiteral("id"), 7);
    ins.setParam(QStringLiteral(":vc"), QStringLiteral("it's :x &y"));
    ins.setParam(QStringLiteral("bl"), blob);
    EXPECT_EQ(ins.execute(), 1);

    DbQuery q(cnn.get());
    q.open(QStringLiteral("SELECT bl, vc FROM %1 WHERE id = 7").arg(table));
    ASSERT_FALSE(q.eof());
    EXPECT_TRUE(isBlobType(q.field(0).dataType()));
    const QByteArray back = q.field(0).asBytes();
    EXPECT_EQ(back.size(), blob.size());
    EXPECT_TRUE(back == blob);
    EXPECT_EQ(q.field(1).asString(), "it's :x &y");
}

TEST_P(DbAccessAcrossDrivers, RowsAffectedAndTransactions)
{
    EXPECT_EQ(cnn->execute(QStringLiteral("INSERT INTO %1 (id) VALUES (1)").arg(table)), 1);
    EXPECT_EQ(cnn->execute(QStringLiteral("INSERT INTO %1 (id) VALUES (2)").arg(table)), 1);
    EXPECT_EQ(cnn->execute(QStringLiteral("INSERT INTO %1 (id) VALUES (3)").arg(table)), 1);
    DbQuery upd(cnn.get());
    EXPECT_EQ(upd.execute(QStringLiteral("UPDATE %1 SET vc = 'x' WHERE id >= 2").arg(table)), 2);
    EXPECT_EQ(upd.rowsAffected(), 2);

    cnn->startTransaction();
    EXPECT_TRUE(cnn->inTransaction());
    cnn->execute(QStringLiteral("DELETE FROM %1").arg(table));
    cnn->execute(QStringLiteral("INSERT INTO %1 (id) VALUES (9)").arg(table));
    EXPECT_EQ(count(), 1);
    cnn->rollback();
    EXPECT_FALSE(cnn->inTransaction());
    EXPECT_EQ(count(), 3);

    cnn->startTransaction();
    cnn->execute(QStringLiteral("DELETE FROM %1 WHERE id = 1").arg(table));
    cnn->commit();
    EXPECT_EQ(count(), 2);
}

TEST_P(DbAccessAcrossDrivers, StatementTextIsSentAsWritten)
{
    DbQuery q(cnn.get());
    // (A "?" inside a comment is counted as a marker by the SQLite ODBC driver itself.)
    q.open(QStringLiteral("SELECT ':x' AS a, '&y' AS b, '!z' AS c, '?' AS d, ':x::y' AS e /* :p &q !r */"));
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.field(0).asString(), ":x");
    EXPECT_EQ(q.field(1).asString(), "&y");
    EXPECT_EQ(q.field(2).asString(), "!z");
    EXPECT_EQ(q.field(3).asString(), "?");
    EXPECT_EQ(q.field(4).asString(), ":x::y");

    cnn->execute(QStringLiteral("INSERT INTO %1 (id, vc) VALUES (5, 'a :x &y !z ? b')").arg(table));
    q.open(QStringLiteral("SELECT vc FROM %1 WHERE id = 5").arg(table));
    EXPECT_EQ(q.field(0).asString(), "a :x &y !z ? b");
}

TEST_P(DbAccessAcrossDrivers, DatabaseErrorTextReachesTheCaller)
{
    DbQuery q(cnn.get());
    try {
        q.open(QStringLiteral("SELECT * FROM no_such_table_pkq_xyz"));
        FAIL() << "no error";
    } catch (const DbError &e) {
        EXPECT_TRUE(e.message().contains(QLatin1String("no_such_table_pkq_xyz"))) << e.message().toStdString();
        EXPECT_FALSE(e.message().startsWith(QLatin1String("Unable to"))) << e.message().toStdString();
        EXPECT_FALSE(e.isConnectionLost());
        EXPECT_EQ(e.kind(), QString(GetParam().name) == "SQLITE" ? DbErrorKind::SQLite : DbErrorKind::AccessLayer);
    }
    // The connection stays usable after an error.
    q.open(QStringLiteral("SELECT 1"));
    EXPECT_EQ(q.field(0).asLargeInt(), 1);
}

TEST_P(DbAccessAcrossDrivers, UnidirectionalQueryKeepsOnlyTheCurrentRow)
{
    for (int i = 1; i <= 5; ++i)
        cnn->execute(QStringLiteral("INSERT INTO %1 (id) VALUES (%2)").arg(table).arg(i));
    DbQuery q(cnn.get());
    q.setUnidirectional(true);
    q.open(QStringLiteral("SELECT id FROM %1 ORDER BY id").arg(table));
    qint64 sum = 0;
    int rows = 0;
    for (; !q.eof(); q.next(), ++rows)
        sum += q.field(0).asLargeInt();
    EXPECT_EQ(rows, 5);
    EXPECT_EQ(sum, 15);
    EXPECT_THROW(q.first(), DbError);
}

INSTANTIATE_TEST_SUITE_P(Drivers, DbAccessAcrossDrivers, ::testing::ValuesIn(backends()),
                         [](const ::testing::TestParamInfo<Backend> &i) { return std::string(i.param.name); });

// ---- type-mapping rules --------------------------------------------------------------------

TEST(DbAccessTypeRules, StandardRulesTurnTimestampsIntoStringsAndWideMemosIntoMemos)
{
    pkqtest::TempFolder tmp;
    DbConnection cnn({QStringLiteral("DriverID=SQLITE"), "Database=" + tmp.file("r.db")});
    cnn.setTypeMapRules(standardTypeMapRules());
    cnn.execute(QStringLiteral("CREATE TABLE t (ts TIMESTAMP, tx TEXT, b BOOLEAN, m MONEY, i INTEGER)"));
    cnn.execute(QStringLiteral("INSERT INTO t VALUES ('2024-01-02 03:04:05.678', 'x', 1, 12.5, 3)"));
    DbQuery q(&cnn);
    q.open(QStringLiteral("SELECT * FROM t"));
    EXPECT_EQ(q.field(0).dataType(), FT::ftWideString);
    EXPECT_EQ(q.fieldDefs().at(0).driverType, FT::ftTimeStamp);
    EXPECT_EQ(q.field(0).asString(), "2024-01-02 03:04:05.678");
    EXPECT_EQ(q.field(1).dataType(), FT::ftMemo);
    EXPECT_EQ(q.field(2).dataType(), FT::ftByte);
    EXPECT_EQ(q.field(2).asString(), "1");
    EXPECT_EQ(q.field(3).dataType(), FT::ftBCD);
    EXPECT_EQ(q.field(3).asString(), "12,5");
    EXPECT_EQ(q.field(4).dataType(), FT::ftInteger);
    EXPECT_EQ(standardTypeMapRules().size(), 5);
    EXPECT_TRUE(standardTypeMapRules().at(2).isEmpty());
}

// ---- prepared statements: which texts are parameters ---------------------------------------

TEST(DbAccessPrepare, ParametersAreFoundOutsideQuotesAndComments)
{
    struct Case {
        const char *sql;
        QStringList names;
    } cases[] = {
        {"SELECT :a, ? , :a", {"a", "", "a"}}, {"SELECT ':b', \"c:d\", '?' -- :e ?\n, :f", {"f"}},
        {"SELECT 1 /* :g ? */ + :h", {"h"}},   {"SELECT x::text, :i FROM t", {"i"}},
        {"SELECT 'it''s :j', :k", {"k"}},      {"SELECT 1", {}},
    };
    pkqtest::TempFolder tmp;
    DbConnection cnn({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=:memory:")});
    for (const Case &c : cases) {
        DbQuery q(&cnn);
        q.setSQL(QString::fromUtf8(c.sql));
        q.prepare();
        ASSERT_EQ(q.paramCount(), c.names.size()) << c.sql;
        for (int i = 0; i < c.names.size(); ++i)
            EXPECT_EQ(q.paramName(i), c.names.at(i)) << c.sql;
    }
}

TEST(DbAccessPrepare, RepeatedNamesAreSeparatePositionalParameters)
{
    DbConnection cnn({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=:memory:")});
    DbQuery q(&cnn);
    q.setSQL(QStringLiteral("SELECT :BLOBFIELD, :BLOBFIELD, ':BLOBFIELD'"));
    q.prepare();
    q.setParam(0, QStringLiteral("first"));
    q.setParam(1, QStringLiteral("second"));
    q.open();
    EXPECT_EQ(q.field(0).asString(), "first");
    EXPECT_EQ(q.field(1).asString(), "second");
    EXPECT_EQ(q.field(2).asString(), ":BLOBFIELD");
    // By name every occurrence is set.
    q.setParam(QStringLiteral("BLOBFIELD"), QStringLiteral("both"));
    q.open();
    EXPECT_EQ(q.field(0).asString(), "both");
    EXPECT_EQ(q.field(1).asString(), "both");
    EXPECT_THROW(q.setParam(QStringLiteral("nothere"), 1), DbError);
    EXPECT_THROW(q.setParam(5, 1), DbError);
}

// ---- parameters and the ODBC connection string ---------------------------------------------

TEST(DbAccessParams, OdbcConnectionStringFromTheParameterLines)
{
    struct Case {
        QStringList params;
        QString expected;
    } cases[] = {
        {{"DriverID=DB2", "Server=host1", "Database=DSNPROD", "Port=50000", "User_Name=u1", "Password=p1"},
         "DSN=DSNPROD;Server=host1;Port=50000;UID=u1;PWD=p1"},
        // A password cannot add keys of its own.
        {{"DriverID=ORA", "Database=ORCL", "User_Name=u", "Password=a;DSN=other"}, "DSN=ORCL;UID=u;PWD={a;DSN=other}"},
        {{"DriverID=MSSQL", "Database=Driver={ODBC Driver 18};Server=s;", "User_Name=u", "Password=p", "OSAuthent=Yes",
          "ODBCAdvanced=MARS_Connection=YES"},
         "Driver={ODBC Driver 18};Server=s;UID=u;PWD=p;Trusted_Connection=Yes;MARS_Connection=YES"},
        // A string that names its user keeps it.
        {{"DriverID=MONGO", "Database=Driver={X};UID=inner;PWD=ip", "User_Name=outer", "Password=op"},
         "Driver={X};UID=inner;PWD=ip"},
        {{"DriverID=TData", "Server=tdhost", "Database=DBX", "User_Name=u", "Password=p"},
         "Driver={Teradata Database ODBC Driver 17.00};DBCName=tdhost;Database=DBX;UID=u;PWD=p"},
        {{"DriverID=PG", "Database=x"}, ""},
    };
    for (const Case &c : cases) {
        DbConnection cnn(c.params);
        EXPECT_EQ(cnn.odbcConnectionString(), c.expected) << c.params.join('|').toStdString();
    }
}

TEST(DbAccessParams, LinesAreReadAndReplacedByKeyIgnoringCase)
{
    DbConnection cnn;
    cnn.setParamsText(QStringLiteral("DriverID=SQLITE\r\nDatabase=a=b.db\r\n\r\nLockingMode=Normal"));
    EXPECT_EQ(cnn.params().size(), 3);
    EXPECT_EQ(cnn.param(QStringLiteral("database")), "a=b.db");
    EXPECT_EQ(cnn.driverId(), "SQLITE");
    cnn.setParam(QStringLiteral("DATABASE"), QStringLiteral("c.db"));
    EXPECT_EQ(cnn.paramsText(), "DriverID=SQLITE\r\nDATABASE=c.db\r\nLockingMode=Normal");
    EXPECT_EQ(cnn.param(QStringLiteral("Server")), QString());
}

TEST(DbAccessParams, UnknownDriverAndConnectionNames)
{
    DbConnection a({QStringLiteral("DriverID=XYZ")});
    EXPECT_THROW(a.open(), DbError);
    DbConnection b, c;
    EXPECT_NE(b.connectionName(), c.connectionName());
    QString name;
    {
        DbConnection d({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=:memory:")});
        d.open();
        name = d.connectionName();
        EXPECT_TRUE(QSqlDatabase::contains(name));
    }
    EXPECT_FALSE(QSqlDatabase::contains(name));
}

// ---- errors ----------------------------------------------------------------------------------

TEST(DbAccessErrors, EmptyTextBecomesUnknownError)
{
    EXPECT_EQ(DbError(QString()).message(), "Errore sconosciuto.");
    const DbError e(QStringLiteral("boom"), DbErrorKind::Db2, QStringLiteral("-204"), false);
    EXPECT_EQ(e.message(), "boom");
    EXPECT_EQ(e.nativeCodeNumber(), -204);
    EXPECT_EQ(e.kind(), DbErrorKind::Db2);
}

TEST(DbAccessErrors, ErrorKindFollowsTheDriver)
{
    struct Case {
        const char *driver;
        DbErrorKind kind;
    } cases[] = {{"DB2", DbErrorKind::Db2},        {"ORA", DbErrorKind::Oracle},
                 {"SQLITE", DbErrorKind::SQLite},  {"MSAcc", DbErrorKind::MSAccess},
                 {"PG", DbErrorKind::AccessLayer}, {"MYSQL", DbErrorKind::AccessLayer}};
    for (const Case &c : cases)
        EXPECT_EQ(DbConnection({QStringLiteral("DriverID=") + c.driver}).errorKind(), c.kind) << c.driver;
}

TEST(DbAccessErrors, SqliteFileThatIsNotADatabaseFailsOnOpen)
{
    pkqtest::TempFolder tmp;
    QFile f(tmp.file("bad.db"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'Z'));
    f.close();
    DbConnection cnn({QStringLiteral("DriverID=SQLITE"), "Database=" + tmp.file("bad.db")});
    try {
        cnn.open();
        FAIL() << "opened a file that is not a database";
    } catch (const DbError &e) {
        EXPECT_EQ(e.kind(), DbErrorKind::SQLite);
        EXPECT_TRUE(e.message().contains(QLatin1String("not a database"))) << e.message().toStdString();
    }
    EXPECT_FALSE(cnn.isOpen());
}

TEST(DbAccessErrors, WrongPasswordGivesTheServerText)
{
    QStringList p = pgParams();
    if (p.isEmpty())
        GTEST_SKIP();
    p.replaceInStrings(QRegularExpression(QStringLiteral("^Password=.*")), QStringLiteral("Password=wrong"));
    DbConnection cnn(p);
    try {
        cnn.open();
        FAIL();
    } catch (const DbError &e) {
        EXPECT_TRUE(e.message().contains(QLatin1String("password authentication failed"))) << e.message().toStdString();
    }
}

// ---- SQLite sharing between writers --------------------------------------------------------

TEST(DbAccessSqlite, SecondWriterWaitsInsteadOfFailingWithDatabaseLocked)
{
    pkqtest::TempFolder tmp;
    const QStringList params{QStringLiteral("DriverID=SQLITE"), "Database=" + tmp.file("shared.db"),
                             QStringLiteral("LockingMode=Normal")};
    DbConnection a(params);
    a.execute(QStringLiteral("CREATE TABLE t (v INTEGER)"));
    a.startTransaction();
    a.execute(QStringLiteral("INSERT INTO t VALUES (1)"));

    std::string failure;
    std::thread writer([&] {
        try {
            DbConnection b(params);
            b.execute(QStringLiteral("INSERT INTO t VALUES (2)"));
        } catch (const std::exception &e) {
            failure = e.what();
        }
    });
    QThread::msleep(1500); // the writer is now waiting for the lock
    a.commit();
    writer.join();
    EXPECT_EQ(failure, "");
    DbQuery q(&a);
    q.open(QStringLiteral("SELECT COUNT(*) FROM t"));
    EXPECT_EQ(q.field(0).asLargeInt(), 2);
}

// ---- lost connections ------------------------------------------------------------------------

struct LostCase {
    const char *name;
    std::function<QStringList()> params;
    QString idQuery;  // the session id as seen by the server
    QString killStmt; // %1 = id
};

std::vector<LostCase> lostCases()
{
    return {
        {"PG",
         [] {
             QStringList p = pgParams();
             if (!p.isEmpty())
                 p << QStringLiteral("ApplicationName=pkq_lost_test");
             return p;
         },
         QString(),
         QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = '%1'")},
        {"MYSQL", [] { return myParams(); }, QStringLiteral("SELECT CONNECTION_ID()"),
         QStringLiteral("KILL CONNECTION %1")},
        {"ODBC_PG", [] { return odbcPgParams(); }, QStringLiteral("SELECT pg_backend_pid()"),
         QStringLiteral("SELECT pg_terminate_backend(%1)")},
        {"ODBC_MYSQL", [] { return odbcMyParams(); }, QStringLiteral("SELECT CONNECTION_ID()"),
         QStringLiteral("KILL CONNECTION %1")},
    };
}

class DbAccessLostConnection : public ::testing::TestWithParam<LostCase> {
protected:
    void SetUp() override
    {
        if (GetParam().params().isEmpty())
            GTEST_SKIP() << GetParam().name << " not available";
    }
    // Opens victim, then ends its session from a second connection.
    void killSession(DbConnection &victim, const QString &appName)
    {
        QString id = appName;
        if (!GetParam().idQuery.isEmpty()) {
            DbQuery q(&victim);
            q.open(GetParam().idQuery);
            id = q.field(0).asString();
        }
        DbConnection killer(GetParam().params());
        killer.execute(GetParam().killStmt.arg(id));
        QThread::msleep(300);
    }
};

TEST_P(DbAccessLostConnection, ErrorIsRecognisedAndReconnectWorks)
{
    QStringList p = GetParam().params();
    const QString app = QStringLiteral("pkq_lost_a_%1").arg(QCoreApplication::applicationPid());
    p.replaceInStrings(QStringLiteral("pkq_lost_test"), app);
    DbConnection victim(p);
    victim.open();
    killSession(victim, app);
    DbQuery q(&victim);
    try {
        q.open(QStringLiteral("SELECT 1"));
        FAIL() << "the killed session still answered";
    } catch (const DbError &e) {
        EXPECT_TRUE(e.isConnectionLost()) << e.message().toStdString() << " [" << e.nativeCode().toStdString() << "]";
    }
    EXPECT_FALSE(victim.isAlive());
    victim.reconnect();
    q.open(QStringLiteral("SELECT 1"));
    EXPECT_EQ(q.field(0).asLargeInt(), 1);
}

TEST_P(DbAccessLostConnection, RetryOptionRepeatsTheStatementOnce)
{
    QStringList p = GetParam().params();
    const QString app = QStringLiteral("pkq_lost_b_%1").arg(QCoreApplication::applicationPid());
    p.replaceInStrings(QStringLiteral("pkq_lost_test"), app);
    DbConnection victim(p);
    victim.setRetryOnLostConnection(true);
    victim.open();
    killSession(victim, app);
    DbQuery q(&victim);
    q.open(QStringLiteral("SELECT 42"));
    EXPECT_EQ(q.field(0).asLargeInt(), 42);

    // The hook decides when it is set.
    int asked = 0;
    victim.setLostConnectionHandler([&](const DbError &) {
        ++asked;
        return false;
    });
    killSession(victim, app);
    EXPECT_THROW(q.open(QStringLiteral("SELECT 43")), DbError);
    EXPECT_EQ(asked, 1);
}

TEST_P(DbAccessLostConnection, NoRetryInsideATransaction)
{
    QStringList p = GetParam().params();
    const QString app = QStringLiteral("pkq_lost_c_%1").arg(QCoreApplication::applicationPid());
    p.replaceInStrings(QStringLiteral("pkq_lost_test"), app);
    DbConnection victim(p);
    victim.setRetryOnLostConnection(true);
    victim.open();
    victim.startTransaction();
    killSession(victim, app);
    try {
        victim.execute(QStringLiteral("SELECT 1"));
        FAIL() << "a statement of a lost transaction was repeated on a new session";
    } catch (const DbError &e) {
        EXPECT_TRUE(e.isConnectionLost());
    }
    EXPECT_NO_THROW(victim.rollback());
    EXPECT_FALSE(victim.inTransaction());
}

INSTANTIATE_TEST_SUITE_P(Servers, DbAccessLostConnection, ::testing::ValuesIn(lostCases()),
                         [](const ::testing::TestParamInfo<LostCase> &i) { return std::string(i.param.name); });

} // namespace
