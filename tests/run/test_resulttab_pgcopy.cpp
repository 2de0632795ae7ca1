// PostgreSQL results read through the copy stream: every value stored exactly as the driver's
// values of the same query are stored, the fallback to the driver for what the stream does not
// carry, errors, the stop request and the session's own transaction.
#include "run_fixture.h"

#include <sqlite3.h>

using namespace pkq;
using namespace pkqtest;

namespace {

class PgCopyTest : public RunFixture {
protected:
    void SetUp() override
    {
        if (!pgAvailable())
            GTEST_SKIP() << "PostgreSQL test server not running";
        pg = pgConnection();
        pg->open();
    }

    NewResultTexts texts(const QString &sql)
    {
        NewResultTexts t;
        t.captionPrefix = QStringLiteral("Copy [");
        t.statement = sql;
        return t;
    }

    // True when the query would go through the copy stream.
    bool copyCarries(const QString &sql)
    {
        DbCopyReader r(pg.get());
        return r.describe(sql) && ResultDatabase::canStoreCopy(r.fieldDefs());
    }

    // Every stored value of a tab as SQLite holds it: storage class and exact value.
    QStringList stored(int position)
    {
        const int n = tabs.tableOf(position);
        QStringList exprs;
        for (const ResultColumn &c : tabs.db().columns(n)) {
            const QString q = QLatin1Char('"') + c.name + QLatin1Char('"');
            exprs << QStringLiteral("typeof(%1) || ':' || CASE typeof(%1) WHEN 'real' THEN printf('%!.17g', %1) "
                                    "WHEN 'blob' THEN hex(%1) ELSE quote(%1) END")
                         .arg(q);
        }
        const QByteArray sql = (QStringLiteral("SELECT ") + exprs.join(QStringLiteral(" || ' | ' || ")) + QStringLiteral(" FROM ")
                                + ResultDatabase::tableName(n) + QStringLiteral(" ORDER BY rowid"))
                                   .toUtf8();
        sqlite3_stmt *st = nullptr;
        QStringList out;
        EXPECT_EQ(sqlite3_prepare_v2(tabs.db().handle(), sql.constData(), -1, &st, nullptr), SQLITE_OK);
        while (st && sqlite3_step(st) == SQLITE_ROW)
            out << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        return out;
    }

    std::unique_ptr<DbConnection> pg;
};

// A table of awkward values, read both ways: columns and stored values must agree.
TEST_F(PgCopyTest, TrickyValuesAreStoredAsTheDriverPathStoresThem)
{
    pg->execute(QStringLiteral(
        "CREATE TEMP TABLE tricky (k int, i int, b bigint, s smallint, t text, v varchar(20), c char(5), "
        "n numeric(31,10), n2 numeric(12,2), nu numeric, f8 float8, f4 float4, d date, ts timestamp, "
        "by bytea, bo boolean, j json, nm name, o oid)"));
    pg->execute(QStringLiteral(
        "INSERT INTO tricky VALUES "
        "(1, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL), "
        "(2, 0, 0, 0, '', '', '', 0, 0, 0, 0, 0, '2000-01-01', '2000-01-01 00:00:00', ''::bytea, false, '{}', '', 0), "
        "(3, -2147483648, -9223372036854775808, -32768, E'tab\\there back\\\\slash\\nnew\\rcr \\\\N', E'\\\\N', 'ab', "
        " 123456789012345678901.0123456789, -12.30, 0.1, 1.7976931348623157e308, 1.1, '1899-12-31', "
        " '1850-06-01 12:34:56.789123', '\\x00ff5c0a09'::bytea, true, '{\"a\": \"b\\tc\"}', 'nome', 4294967295), "
        "(4, 2147483647, 9223372036854775807, 32767, 'àèìòù € 日本 ß', 'ünïcödé', 'xyzzy', "
        " -0.0000000001, 9999999999.99, 'NaN', 'NaN', 'Infinity', '0001-01-01', '2020-02-29 23:59:59.9999', "
        " E'\\\\x5c4e'::bytea, NULL, '[1,2]', 'x', 1), "
        "(5, -1, -1, -1, E'\\\\', ' ', '     ', 1.5, -0.01, 123456789012345678, '-Infinity', -3.4e38, '9999-12-31', "
        " '1900-01-01 00:00:00.5', E'\\\\x'::bytea, true, 'null', 'y', 2), "
        "(6, 7, 7, 7, E'\\x01\\x1f', 'a\tb', 'c', 0.0000000001, 0.10, -0.000, 5e-324, 1e-45, '1970-01-01', "
        " '1999-12-31 23:59:59.001', decode('5c5c78', 'hex'), false, '\"\\u00e8\"', 'z', 3), "
        "(7, 8, 8, 8, 'x', 'x', 'x', 1, 1, 1, 1, 1, '2001-01-01', '2001-01-01 00:00:00.0005', NULL, NULL, NULL, NULL, NULL), "
        "(8, 8, 8, 8, 'x', 'x', 'x', 1, 1, 1, 1, 1, '2001-01-01', '2001-01-01 00:00:00.0015', NULL, NULL, NULL, NULL, NULL), "
        "(9, 8, 8, 8, 'x', 'x', 'x', 1, 1, 1, 1, 1, '2001-01-01', '2001-01-01 00:00:00.0025', NULL, NULL, NULL, NULL, NULL), "
        "(10, 8, 8, 8, 'x', 'x', 'x', 1, 1, 1, 1, 1, '2001-01-01', '2001-01-01 00:00:00.123499', NULL, NULL, NULL, NULL, NULL), "
        "(11, 8, 8, 8, 'x', 'x', 'x', 1, 1, 1, 1, 1, '2001-01-01', '2001-12-31 23:59:59.9995', NULL, NULL, NULL, NULL, NULL), "
        "(12, 8, 8, 8, 'x', 'x', 'x', 1, 1, 1, 1, 1, '2001-01-01', '2001-01-01 00:00:00.99949', NULL, NULL, NULL, NULL, NULL), "
        "(13, 8, 8, 8, 'x', 'x', 'x', 1, 1, 1, 1, 1, '2001-01-01', '2001-01-01 10:59:59.5', NULL, NULL, NULL, NULL, NULL)"));
    const QString sql = QStringLiteral("SELECT * FROM tricky ORDER BY k");
    ASSERT_TRUE(copyCarries(sql));
    const int viaDriver = addRead(*pg, sql);
    const int viaCopy = tabs.addQueryResult(*pg, sql, texts(sql));
    ASSERT_NE(viaDriver, viaCopy);
    EXPECT_EQ(tabs.db().columns(tabs.tableOf(viaCopy)), tabs.db().columns(tabs.tableOf(viaDriver)));
    const QStringList a = stored(viaDriver), b = stored(viaCopy);
    ASSERT_EQ(a.size(), 13);
    for (int r = 0; r < a.size(); ++r)
        EXPECT_EQ(b.value(r).toStdString(), a.at(r).toStdString()) << "row " << r + 1;
    // And what the rest of the system reads back.
    EXPECT_EQ(rowsOf(viaCopy), rowsOf(viaDriver));
}

// Values the driver path cannot hold in its date types keep the server's text.
TEST_F(PgCopyTest, DatesOutsideTheCalendarKeepTheirText)
{
    const QString sql = QStringLiteral("SELECT 'infinity'::timestamp AS ts, DATE '0044-03-15 BC' AS d, "
                                       "TIMESTAMP '2024-05-06 07:08:09' AS plain");
    ASSERT_TRUE(copyCarries(sql));
    const int pos = tabs.addQueryResult(*pg, sql, texts(sql));
    EXPECT_EQ(stored(pos), QStringList{QStringLiteral(
                               "text:'infinity' | text:'0044-03-15 BC' | text:'2024-05-06 07:08:09.000'")});
}

// What the stream does not carry goes through the driver, with the same rows.
TEST_F(PgCopyTest, OtherStatementsAndTypesGoThroughTheDriver)
{
    struct Case {
        const char *sql;
        bool copied;
    };
    const Case cases[] = {
        {"SELECT g AS n FROM generate_series(1, 3) g", true},
        {"WITH x AS (SELECT 2 AS n) SELECT n FROM x", true},
        {"SELECT g AS n FROM generate_series(1, 3) g FOR SHARE", false},  // row locks
        {"SELECT now()::time AS t, 1 AS n", false},                       // a type read through the driver
        {"SELECT '8 days'::interval AS iv", false},
        {"VALUES (1)", false},
        {"SELECT 1 AS n; SELECT 2 AS n", false},
    };
    for (const Case &c : cases) {
        const QString sql = QString::fromLatin1(c.sql);
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(copyCarries(sql), c.copied);
    }
    // a session whose dates are not written the ISO way
    pg->execute(QStringLiteral("SET DateStyle = 'German'"));
    EXPECT_FALSE(copyCarries(QStringLiteral("SELECT DATE '2020-01-05' AS d")));
    pg->execute(QStringLiteral("SET DateStyle = 'ISO, DMY'"));
    EXPECT_TRUE(copyCarries(QStringLiteral("SELECT DATE '2020-01-05' AS d")));
    pg->execute(QStringLiteral("CREATE TEMP TABLE lockme AS SELECT g AS n FROM generate_series(1, 3) g"));
    const QString locked = QStringLiteral("SELECT n FROM lockme ORDER BY n FOR SHARE");
    const int pos = tabs.addQueryResult(*pg, locked, texts(locked));
    EXPECT_EQ(rowsOf(pos), (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
    const QString iv = QStringLiteral("SELECT '8 days'::interval AS iv");
    EXPECT_EQ(rowsOf(tabs.addQueryResult(*pg, iv, texts(iv))), rowsOf(addRead(*pg, iv)));
}

// A statement's error reads the same both ways, adds no tab and leaves the session usable.
TEST_F(PgCopyTest, ErrorsMatchTheDriverPath)
{
    const QString cases[] = {
        QStringLiteral("SELECT * FROM pkq_no_such_table"),
        QStringLiteral("SELECT 10 / (g - 3000) AS q FROM generate_series(1, 5000) g"),  // fails midway
        QStringLiteral("SELECT 'x'::int AS n"),
    };
    for (const QString &sql : cases) {
        SCOPED_TRACE(sql.toStdString());
        QString viaDriver, viaCopy;
        try {
            addRead(*pg, sql);
        } catch (const DbError &e) {
            viaDriver = e.message();
        }
        try {
            tabs.addQueryResult(*pg, sql, texts(sql));
        } catch (const DbError &e) {
            viaCopy = e.message();
        }
        // The message and its SQLSTATE; the position line shows the text each way sent.
        const auto essential = [](const QString &m) {
            const QStringList lines = m.split(QLatin1Char('\n'));
            return (lines.first() + QLatin1Char(' ') + lines.last()).toStdString();
        };
        EXPECT_FALSE(viaDriver.isEmpty());
        EXPECT_EQ(essential(viaCopy), essential(viaDriver));
        EXPECT_EQ(tabs.count(), 0);
        EXPECT_FALSE(tabs.db().isOpen(ResultDatabase::kStaging));
        EXPECT_EQ(rowsOf(tabs.addQueryResult(*pg, QStringLiteral("SELECT 1 AS n"), texts(QString()))),
                  QStringList{QStringLiteral("1")});
        tabs.tmResetResults();
    }
}

// The stream sees the session's uncommitted work; stops and errors inside the transaction leave it
// open and usable; the progress counts every row.
TEST_F(PgCopyTest, SessionTransactionStopAndProgress)
{
    const QString table = uniqueName(QStringLiteral("pkq_copy_tx_"));
    pg->execute(QStringLiteral("CREATE TABLE ") + table + QStringLiteral(" (n int)"));
    pg->startTransaction();
    pg->execute(QStringLiteral("INSERT INTO ") + table + QStringLiteral(" SELECT g FROM generate_series(1, 50000) g"));
    const QString sql = QStringLiteral("SELECT n FROM ") + table + QStringLiteral(" ORDER BY n");
    ASSERT_TRUE(copyCarries(sql));
    qint64 seen = 0;
    int pos = tabs.addQueryResult(*pg, sql, texts(sql), [&](qint64 rows) {
        seen = rows;
        return true;
    });
    EXPECT_EQ(seen, 50000);
    EXPECT_EQ(tabs.db().rowCount(tabs.tableOf(pos)), 50000);
    // stopped after 10 rows
    pos = tabs.addQueryResult(*pg, sql, texts(sql), [](qint64 rows) { return rows < 10; });
    EXPECT_EQ(rowsOf(pos).size(), 10);
    EXPECT_EQ(rowsOf(pos).last(), QStringLiteral("10"));
    // an error inside the transaction
    EXPECT_THROW(tabs.addQueryResult(*pg, QStringLiteral("SELECT 1 / (n - 40000) FROM ") + table, texts(sql)), DbError);
    EXPECT_TRUE(pg->inTransaction());
    pg->execute(QStringLiteral("INSERT INTO ") + table + QStringLiteral(" VALUES (0)"));
    pos = tabs.addQueryResult(*pg, QStringLiteral("SELECT count(*) AS c FROM ") + table, texts(sql));
    EXPECT_EQ(rowsOf(pos), QStringList{QStringLiteral("50001")});
    pg->rollback();
    pos = tabs.addQueryResult(*pg, QStringLiteral("SELECT count(*) AS c FROM ") + table, texts(sql));
    EXPECT_EQ(rowsOf(pos), QStringList{QStringLiteral("0")});
    // outside a transaction a stop leaves the session idle
    pos = tabs.addQueryResult(*pg, QStringLiteral("SELECT g FROM generate_series(1, 200000) g"), texts(sql),
                              [](qint64 rows) { return rows < 5; });
    EXPECT_EQ(rowsOf(pos).size(), 5);
    EXPECT_FALSE(pg->inTransaction());
    pg->execute(QStringLiteral("DROP TABLE ") + table);
}

} // namespace
