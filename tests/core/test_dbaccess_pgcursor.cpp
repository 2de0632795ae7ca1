// PostgreSQL unidirectional queries read through a server-side cursor in batches: rows across
// batch boundaries, statements that must keep the plain way, transactions, errors and other
// work on the same session while a query is being read. Skipped when the server is not running.
#include "core/dbaccess.h"
#include "testsupport.h"

#include <QUuid>
#include <gtest/gtest.h>

#include <memory>

using namespace pkq;
using pkqtest::env;

namespace {

// Reads the environment at each call, so the fixture's session and the second one of
// otherSessionCount() reach the same database.
QStringList pgParams()
{
    return {QStringLiteral("DriverID=PG"),          "Server=" + env("PKQ_TEST_PG_HOST"),
            "Database=" + env("PKQ_TEST_PG_DB"),    "Port=" + env("PKQ_TEST_PG_PORT"),
            "User_Name=" + env("PKQ_TEST_PG_USER"), "Password=" + env("PKQ_TEST_PG_PASSWORD")};
}

// Gives a test its own session and its own two-column table. Both are made in SetUp(), so a
// skipped test has neither.
class PgCursor : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp() at once, but TearDown() still runs; cnn is then null,
        // which is why TearDown() tests it first.
        if (!pkqtest::pgAvailable())
            GTEST_SKIP() << "PostgreSQL not available";
        cnn = std::make_unique<DbConnection>(pgParams());
        cnn->open();
        // Id128 gives hexadecimal digits without braces or dashes, so the name needs no quoting in
        // SQL, and simultaneous runs don't meet on one table.
        table = QStringLiteral("pkq_cur_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        cnn->execute(QStringLiteral("CREATE TABLE %1 (id INTEGER, txt VARCHAR(20))").arg(table));
    }
    void TearDown() override
    {
        if (!cnn)
            return;
        // The rollback comes first because a test that stopped halfway may leave a failed
        // transaction, in which PostgreSQL would refuse the DROP. A cleanup error is swallowed so
        // that it doesn't hide the test's own result.
        try {
            cnn->rollback();
            cnn->execute(QStringLiteral("DROP TABLE IF EXISTS %1").arg(table));
        } catch (const DbError &) {
        }
    }
    // Values from a second session, so that only committed work is seen.
    qint64 otherSessionCount()
    {
        DbConnection other(pgParams());
        DbQuery q(&other);
        q.open(QStringLiteral("SELECT count(*) FROM %1").arg(table));
        return q.field(0).asLargeInt();
    }
    // Runs in the fixture's session, so it also sees uncommitted work and temporary tables. The
    // server lists in pg_cursors the cursors of the asking session, so a count of 0 means that
    // none was left open here.
    qint64 scalar(const QString &sql)
    {
        DbQuery q(cnn.get());
        q.open(sql);
        return q.field(0).asLargeInt();
    }
    std::unique_ptr<DbConnection> cnn;
    QString table;
};

// One statement and what reading it to the end must give; a null firstText skips the check of the
// first value.
struct ReadCase {
    const char *name;
    const char *sql;
    int rows;
    qint64 sum;            // of the first field over all rows
    const char *firstText; // text of the first field of the first row
};

TEST_F(PgCursor, StatementsGiveAllTheirRowsReadForward)
{
    // The order matters: the INSERT leaves ids 41 and 1, the WITH deletes 41, and FOR UPDATE then
    // finds the single id 1. With the 10000-row batch named by the second case, 25001 rows need
    // three batches, the last of 5001. "on" counts as 0 in the sum, and of two statements the
    // first one's result is expected.
    const ReadCase cases[] = {
        {"across several batches", "SELECT g, 'r' || g FROM generate_series(1, 25001) g ORDER BY g", 25001,
         25001LL * 25002 / 2, "1"},
        {"exactly one batch", "SELECT g FROM generate_series(1, 10000) g ORDER BY g", 10000, 10000LL * 10001 / 2, "1"},
        {"no rows", "SELECT g FROM generate_series(1, 0) g", 0, 0, nullptr},
        {"WITH, comments, closing semicolon",
         "/* a; b */ -- c;\n WITH t AS (SELECT g FROM generate_series(1, 3) g) SELECT g FROM t ORDER BY g;  ", 3, 6,
         "1"},
        {"quotes holding keywords",
         "SELECT 7 AS v, 'INSERT INTO x; DELETE' AS t, $q$ UPDATE ; $q$ AS u, E'\\' INTO' AS w", 1, 7, "7"},
        {"opening parenthesis", "(SELECT 5) UNION ALL (SELECT 6)", 2, 11, "5"},
        {"SHOW keeps the plain way", "SHOW standard_conforming_strings", 1, 0, "on"},
        {"EXPLAIN keeps the plain way", "EXPLAIN SELECT 1", 1, 0, nullptr},
        {"DML with RETURNING", "INSERT INTO @T (id) VALUES (41), (1) RETURNING id", 2, 42, nullptr},
        {"data-modifying WITH", "WITH x AS (DELETE FROM @T WHERE id = 41 RETURNING id) SELECT id FROM x", 1, 41, "41"},
        {"SELECT ... INTO", "SELECT 3 AS n INTO TEMP pkq_cursor_into", 0, 0, nullptr},
        {"FOR UPDATE", "SELECT id FROM @T FOR UPDATE", 1, 1, "1"},
        {"two statements keep the plain way", "SELECT 1; SELECT 2", 1, 1, "1"},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        DbQuery q(cnn.get());
        q.setUnidirectional(true);
        q.open(QString::fromUtf8(c.sql).replace(QStringLiteral("@T"), table));
        if (c.firstText) {
            EXPECT_EQ(q.field(0).asString(), QString::fromUtf8(c.firstText));
        }
        int rows = 0;
        qint64 sum = 0;
        // isActive() is asked before eof(), so a statement without a result set, such as SELECT
        // ... INTO, can end the loop with zero rows.
        for (; q.isActive() && !q.eof(); q.next(), ++rows)
            sum += q.field(0).asLargeInt();
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(sum, c.sum);
        // Closing comes before the checks because an ordinary PostgreSQL cursor lives inside a
        // transaction. Both must be gone by now, or they would carry over into the next case.
        q.close();
        EXPECT_FALSE(cnn->inTransaction());
        EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM pg_cursors")), 0);
    }
    // SELECT ... INTO really made its table.
    EXPECT_EQ(scalar(QStringLiteral("SELECT n FROM pkq_cursor_into")), 3);
}

TEST_F(PgCursor, ClosingEarlyEndsCursorAndTransaction)
{
    {
        // There is no explicit close: leaving the block destroys q with most of the 50000 rows
        // unread, and that alone must end the cursor.
        DbQuery q(cnn.get());
        q.setUnidirectional(true);
        q.open(QStringLiteral("SELECT g FROM generate_series(1, 50000) g"));
        q.next();
        EXPECT_EQ(q.field(0).asLargeInt(), 2);
    }
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM pg_cursors")), 0);
    // Outside a transaction now: this statement commits by itself.
    cnn->execute(QStringLiteral("INSERT INTO %1 (id) VALUES (1)").arg(table));
    // The second session would count 0 here if the reader's transaction were still open around the
    // INSERT.
    EXPECT_EQ(otherSessionCount(), 1);
}

TEST_F(PgCursor, OwnTransactionIsRespected)
{
    struct Case {
        const char *name;
        bool commit;
        qint64 expected;
    };
    // The expected value is the row count that another session sees once the owner has ended the
    // transaction.
    const Case cases[] = {{"rolled back", false, 0}, {"committed", true, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Runs outside a transaction and so takes effect at once; a row committed by an earlier
        // case would otherwise spoil the counts.
        cnn->execute(QStringLiteral("DELETE FROM %1").arg(table));
        cnn->startTransaction();
        cnn->execute(QStringLiteral("INSERT INTO %1 (id) VALUES (1)").arg(table));
        {
            DbQuery q(cnn.get());
            q.setUnidirectional(true);
            q.open(QStringLiteral("SELECT g FROM generate_series(1, 30000) g"));
            EXPECT_EQ(q.field(0).asLargeInt(), 1);
        } // closed early, inside the transaction
        // Closing the query must neither commit nor roll back. A commit would show as 1 in the
        // other session here; a rollback would make the committed case end with 0 instead of 1.
        EXPECT_TRUE(cnn->inTransaction());
        EXPECT_EQ(otherSessionCount(), 0);
        if (c.commit)
            cnn->commit();
        else
            cnn->rollback();
        EXPECT_EQ(otherSessionCount(), c.expected);
    }
    // A transaction begun by statement text is left to its owner as well.
    cnn->execute(QStringLiteral("DELETE FROM %1").arg(table));
    // Sent as plain text, not through startTransaction(), so the reader has to respect a
    // transaction that no method call announced. This time the query is read to its end, not
    // closed early.
    cnn->execute(QStringLiteral("BEGIN"));
    cnn->execute(QStringLiteral("INSERT INTO %1 (id) VALUES (1)").arg(table));
    {
        DbQuery q(cnn.get());
        q.setUnidirectional(true);
        q.open(QStringLiteral("SELECT g FROM generate_series(1, 20) g"));
        while (!q.eof())
            q.next();
    }
    EXPECT_EQ(otherSessionCount(), 0);
    cnn->execute(QStringLiteral("ROLLBACK"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM %1").arg(table)), 0);
}

TEST_F(PgCursor, OtherWorkWhileReadingCommitsByItself)
{
    DbQuery q(cnn.get());
    q.setUnidirectional(true);
    // At 10000 rows a batch, 25000 rows leave later batches still to be fetched when the other
    // statements run.
    q.open(QStringLiteral("SELECT g FROM generate_series(1, 25000) g ORDER BY g"));
    EXPECT_EQ(q.field(0).asLargeInt(), 1);
    cnn->execute(QStringLiteral("INSERT INTO %1 (id) VALUES (1)").arg(table));
    // If the INSERT had joined the transaction that serves the reading, the second session would
    // still see 0.
    EXPECT_EQ(otherSessionCount(), 1);
    // A transaction started meanwhile is the caller's alone.
    cnn->startTransaction();
    cnn->execute(QStringLiteral("INSERT INTO %1 (id) VALUES (2)").arg(table));
    cnn->rollback();
    // Id 2 went with the rollback while id 1 stays, so the two pieces of work didn't share a
    // transaction.
    EXPECT_EQ(otherSessionCount(), 1);
    // Both start at 1 because row 1, with value 1, was read above; the loop therefore begins with
    // next().
    int rows = 1;
    qint64 sum = 1;
    for (q.next(); !q.eof(); q.next(), ++rows)
        sum += q.field(0).asLargeInt();
    // Count and sum together show that the work in between made the reader neither lose nor repeat
    // a row.
    EXPECT_EQ(rows, 25000);
    EXPECT_EQ(sum, 25000LL * 25001 / 2);
    q.close();
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM pg_cursors")), 0);
}

TEST_F(PgCursor, ErrorsKeepTheServerText)
{
    struct Case {
        const char *name;
        const char *sql;
        const char *text;
    };
    // The divisor is 0 at g = 5 in the first batch and at g = 15000 in a later one. The latter
    // error can come out of next() after thousands of good rows, so the try block covers the loop
    // as well as open().
    const Case cases[] = {
        {"missing table", "SELECT * FROM pkq_no_such_table_abc", "pkq_no_such_table_abc"},
        {"syntax", "SELECT FROM WHERE", "syntax"},
        {"in the first batch", "SELECT 1 / (g - 5) FROM generate_series(1, 10) g", "division by zero"},
        {"in a later batch", "SELECT 1 / (g - 15000) FROM generate_series(1, 20000) g", "division by zero"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DbQuery q(cnn.get());
        q.setUnidirectional(true);
        try {
            q.open(QString::fromUtf8(c.sql));
            while (!q.eof())
                q.next();
            // ADD_FAILURE doesn't leave the function, so the checks after the try block still run.
            ADD_FAILURE() << "no error";
        } catch (const DbError &e) {
            EXPECT_TRUE(e.message().contains(QLatin1String(c.text))) << e.message().toStdString();
            EXPECT_FALSE(e.isConnectionLost());
        }
        // After an error PostgreSQL rejects further statements until the transaction is rolled
        // back; without that the INSERT below would fail.
        q.close();
        EXPECT_FALSE(cnn->inTransaction());
        // The session is usable and outside any transaction.
        cnn->execute(QStringLiteral("INSERT INTO %1 (id) VALUES (1)").arg(table));
        EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM pg_cursors")), 0);
    }
    // One committed row for each of the four cases.
    EXPECT_EQ(otherSessionCount(), 4);
}

} // namespace
