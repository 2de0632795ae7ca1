// SQLite results read straight from the engine's statement: every value stored exactly as the
// driver's values of the same query are stored, whatever storage class meets whatever declared
// type; errors worded the same; the stop request.
#include "run_fixture.h"
#include "stored_values.h"

using namespace pkq;
using namespace pkqtest;

namespace {

class SqliteDirectTest : public RunFixture {
protected:
    void SetUp() override
    {
        src = sqliteConnection(tmp.file(QStringLiteral("src.db")));
        src->open();
    }

    NewResultTexts texts(const QString &sql) { return resultTexts(QStringLiteral("Diretta ["), sql); }

    // Every stored value of a tab as SQLite holds it: storage class and exact value.
    QStringList stored(int position) { return storedValues(tabs, position, true); }

    void expectSameBothWays(const QString &sql, int expectedRows)
    {
        SCOPED_TRACE(sql.toStdString());
        {
            DbSqliteReader r(src.get());
            ASSERT_TRUE(r.start(sql));
        }
        const int viaDriver = addRead(*src, sql);
        const int viaDirect = tabs.addQueryResult(*src, sql, texts(sql));
        EXPECT_EQ(tabs.db().columns(tabs.tableOf(viaDirect)), tabs.db().columns(tabs.tableOf(viaDriver)));
        const QStringList a = stored(viaDriver), b = stored(viaDirect);
        EXPECT_EQ(a.size(), expectedRows);
        for (int r = 0; r < a.size(); ++r)
            EXPECT_EQ(b.value(r).toStdString(), a.at(r).toStdString()) << "row " << r + 1;
        EXPECT_EQ(rowsOf(viaDirect), rowsOf(viaDriver));
    }

    std::unique_ptr<DbConnection> src;
};

// Each declared type meets each storage class, plus texts in the forms the types take.
TEST_F(SqliteDirectTest, EveryStorageClassInEveryDeclaredType)
{
    src->execute(QStringLiteral("CREATE TABLE T (K INTEGER, I INTEGER, BO BOOLEAN, F DOUBLE, N NUMERIC(12,2), NX "
                                "DECIMAL(31,10), D DATE, TM TIME, "
                                "TS TIMESTAMP, B BLOB, V VARCHAR(20), X TEXT, U)"));
    // One column per declared type; each row puts one kind of value in all of them (the types'
    // affinities turn some of them into other storage classes, as they would in any database).
    const char *values[] = {
        "NULL",
        "0",
        "-9223372036854775808",
        "9223372036854775807",
        "3.0",
        "3.5",
        "-0.01",
        "10.1",
        "14.29",
        "1e20",
        "1.7976931348623157e308",
        "0.1 + 0.2",
        "'12'",
        "' 12 '",
        "'+5'",
        "'abc'",
        "''",
        "'true'",
        "'FALSE'",
        "'14.2857142857143'",
        "'1,5'",
        "'2020-01-05'",
        "'2020-01-05 10:11:12'",
        "'2020-01-05T10:11:12.5'",
        "'2020-01-05 10:11:12.123456'",
        "'05.01.2020'",
        "'2020-13-45'",
        "'10:11:12'",
        "'10:11:12.250'",
        "'2019-12-31-23.59.59.999999'",
        "x'C3A8'",
        "x''",
        "CAST('10:00:00' AS BLOB)",
        "CAST('42' AS BLOB)",
        "CAST(x'FF41' AS TEXT)",
        "'àèìòù € 日本'",
        "'tab\there'",
        "20200105",
        "'  '",
    };
    int k = 0;
    for (const char *v : values) {
        const QString val = QString::fromUtf8(v);
        src->execute(QStringLiteral("INSERT INTO T VALUES (%1, %2, %2, %2, %2, %2, %2, %2, %2, %2, %2, %2, %2)")
                         .arg(++k)
                         .arg(val));
    }
    expectSameBothWays(QStringLiteral("SELECT * FROM T ORDER BY K"), k);
}

// A few rows as they must be stored, worked out from the values inserted: decimals of at most
// 15 digits as REAL (SQLite has already made a 31-digit one a REAL of 17), dates as they are,
// timestamps with 3 digits or 6 when there is a part below the millisecond (cut, never rounded),
// Null apart from the empty text, texts beyond ASCII. Both ways must give them, so that the two
// being wrong alike fails too.
TEST_F(SqliteDirectTest, TheseRowsAreStoredAsWorkedOutByHand)
{
    src->execute(QStringLiteral(
        "CREATE TABLE L (K INTEGER, N DECIMAL(31,10), N2 NUMERIC(12,2), D DATE, TS TIMESTAMP, V VARCHAR(20))"));
    src->execute(QStringLiteral(
        "INSERT INTO L VALUES "
        "(1, 12.5, 1234.5, '2024-02-29', '2024-02-29 23:59:59.999999', 'citt\u00e0 \u20ac'), "
        "(2, NULL, NULL, NULL, NULL, NULL), "
        "(3, '', '', '', '', ''), "
        "(4, -0.0000000001, -12.3, '0001-01-01', '2001-01-01 00:00:00.0005', '\u65e5\u672c'), "
        "(5, '123456789012345678901.0123456789', 9999999999.99, '9999-12-31', '2020-01-05 10:11:12', 'x'), "
        "(6, 1.5, 0.1, '2020-01-05', '2020-01-05 10:11:12.12', ' ')"));
    const QString sql = QStringLiteral("SELECT * FROM L ORDER BY K");
    {
        DbSqliteReader r(src.get());
        ASSERT_TRUE(r.start(sql));
    }
    const QStringList expected = {
        QStringLiteral("integer:1 | real:12.5 | real:1234.5 | text:'2024-02-29' | text:'2024-02-29 23:59:59.999999' | "
                       "text:'citt\u00e0 \u20ac'"),
        QStringLiteral("integer:2 | null:NULL | null:NULL | null:NULL | null:NULL | null:NULL"),
        QStringLiteral("integer:3 | text:'' | text:'' | text:'' | text:'' | text:''"),
        QStringLiteral("integer:4 | real:-1.0e-10 | real:-12.300000000000001 | text:'0001-01-01' | "
                       "text:'2001-01-01 00:00:00.000500' | text:'\u65e5\u672c'"),
        QStringLiteral("integer:5 | real:1.2345678901234568e+20 | real:9999999999.9899998 | text:'9999-12-31' | "
                       "text:'2020-01-05 10:11:12.000' | text:'x'"),
        QStringLiteral("integer:6 | real:1.5 | real:0.10000000000000001 | text:'2020-01-05' | "
                       "text:'2020-01-05 10:11:12.120' | text:' '"),
    };
    const int viaDriver = addRead(*src, sql);
    const int viaDirect = tabs.addQueryResult(*src, sql, texts(sql));
    expectStoredLines(tabs, {{"driver", viaDriver}, {"direct", viaDirect}}, expected);
}

// Columns without a declared type take their type from the first row's value.
TEST_F(SqliteDirectTest, ExpressionColumnsAndEmptyResults)
{
    src->execute(QStringLiteral("CREATE TABLE E (K INTEGER, A, B)"));
    src->execute(QStringLiteral("INSERT INTO E VALUES (1, NULL, 2.5), (2, 7, 'x'), (3, 'testo', x'00')"));
    expectSameBothWays(
        QStringLiteral("SELECT K, A, B, K + 1 AS P, K * 1.5 AS Q, 'n' || K AS R, NULL AS Z FROM E ORDER BY K"), 3);
    expectSameBothWays(QStringLiteral("SELECT K, A, K * 2 AS P FROM E WHERE K > 10"), 0);
    expectSameBothWays(QStringLiteral("SELECT COUNT(*) AS C, MAX(B) AS M, GROUP_CONCAT(A) AS G FROM E"), 1);
}

// Failures read the same both ways and add no tab; what the engine reads another way still works.
TEST_F(SqliteDirectTest, ErrorsStopAndOtherStatements)
{
    src->execute(QStringLiteral("CREATE TABLE T (A INTEGER)"));
    for (int i = 0; i < 3; ++i)
        src->execute(QStringLiteral("INSERT INTO T VALUES (%1)").arg(i));
    src->execute(QStringLiteral("INSERT INTO T VALUES (-9223372036854775808)"));
    const QString cases[] = {
        QStringLiteral("SELECT abs(A) AS B FROM T"),             // fails after the first rows
        QStringLiteral("SELECT abs(A) AS B FROM T WHERE A < 0"), // fails on the first row
        QStringLiteral("SELECT * FROM NO_SUCH_TABLE"),           // does not prepare: the driver answers
    };
    for (const QString &sql : cases) {
        SCOPED_TRACE(sql.toStdString());
        QString viaDriver, viaDirect;
        try {
            addRead(*src, sql);
        } catch (const DbError &e) {
            viaDriver = e.message();
        }
        try {
            tabs.addQueryResult(*src, sql, texts(sql));
        } catch (const DbError &e) {
            viaDirect = e.message();
        }
        EXPECT_FALSE(viaDriver.isEmpty());
        EXPECT_EQ(viaDirect, viaDriver);
        EXPECT_EQ(tabs.count(), 0);
        EXPECT_FALSE(tabs.db().isOpen(ResultDatabase::kStaging));
    }
    // not read directly: no columns, not read-only, two statements, parameters
    for (const char *sql : {"CREATE TABLE Z (A)", "DELETE FROM T WHERE A = 99", "SELECT 1; SELECT 2", "SELECT ? AS P",
                            "SELECT A FROM T WHERE A = :V"}) {
        DbSqliteReader r(src.get());
        EXPECT_FALSE(r.start(QString::fromLatin1(sql))) << sql;
    }
    // stop after 2 rows
    src->execute(QStringLiteral("DELETE FROM T WHERE A < 0"));
    const int pos = tabs.addQueryResult(*src, QStringLiteral("SELECT A FROM T ORDER BY A"), texts(QString()),
                                        [](qint64 rows) { return rows < 2; });
    EXPECT_EQ(rowsOf(pos), (QStringList{QStringLiteral("0"), QStringLiteral("1")}));
    // the session's own transaction is seen
    src->startTransaction();
    src->execute(QStringLiteral("INSERT INTO T VALUES (50)"));
    EXPECT_EQ(rowsOf(tabs.addQueryResult(*src, QStringLiteral("SELECT MAX(A) AS M FROM T"), texts(QString()))),
              QStringList{QStringLiteral("50")});
    src->rollback();
    EXPECT_EQ(rowsOf(tabs.addQueryResult(*src, QStringLiteral("SELECT MAX(A) AS M FROM T"), texts(QString()))),
              QStringList{QStringLiteral("2")});
}

} // namespace
