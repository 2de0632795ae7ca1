// PostgreSQL results read through the copy stream: every value stored exactly as the driver's
// values of the same query are stored, the fallback to the driver for what the stream does not
// carry, errors, the stop request and the session's own transaction.
#include "run_fixture.h"
#include "stored_values.h"

#include <functional>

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

    NewResultTexts texts(const QString &sql) { return resultTexts(QStringLiteral("Copy ["), sql); }

    // True when the query would go through the copy stream.
    bool copyCarries(const QString &sql)
    {
        DbCopyReader r(pg.get());
        return r.describe(sql) && ResultDatabase::canStoreCopy(r.fieldDefs());
    }

    // Adds the rows of a query read through a copy stream in the given form; the query must be one
    // the stream carries.
    int addCopy(const QString &sql, DbCopyReader::Format format)
    {
        DbCopyReader r(pg.get());
        EXPECT_TRUE(r.describe(sql) && ResultDatabase::canStoreCopy(r.fieldDefs())) << sql.toStdString();
        EXPECT_TRUE(r.start(format));
        EXPECT_EQ(r.format(), format) << sql.toStdString();
        return tabs.addCopyResult(r, texts(sql));
    }

    // Every stored value of a tab as SQLite holds it: storage class and exact value.
    QStringList stored(int position) { return storedValues(tabs, position); }

    // The ways a query's rows reach a result tab: the copy stream where it carries the query (the
    // driver where not), the same with row locks (always the driver), the driver through a
    // cursor, row by row with every row kept, and row by row from a prepared statement. The
    // queries given must read a column k and end with "ORDER BY k".
    struct Way {
        const char *name;
        std::function<int(const QString &)> add;
    };
    std::vector<Way> waysToRead()
    {
        const auto addPlain = [this](const QString &sql, bool prepared) {
            DbQuery q(pg.get());
            if (prepared) {
                q.setSQL(sql.left(sql.indexOf(QLatin1String(" ORDER"))) + QStringLiteral(" WHERE k > :k ORDER BY k"));
                q.prepare();
                q.setParam(0, 0);
                q.open();
            } else {
                q.open(sql);
            }
            return tabs.addReadResult(q, texts(sql));
        };
        // Either form of the copy stream where it carries the query, the driver where not.
        const auto viaCopy = [this](const QString &sql, DbCopyReader::Format format) {
            DbCopyReader r(pg.get());
            if (r.describe(sql) && ResultDatabase::canStoreCopy(r.fieldDefs()) && r.start(format))
                return tabs.addCopyResult(r, texts(sql));
            return tabs.addQueryResult(*pg, sql, texts(sql));
        };
        return {
            {"result tab (copy stream or driver)",
             [this](const QString &sql) { return tabs.addQueryResult(*pg, sql, texts(sql)); }},
            {"copy stream, text form",
             [viaCopy](const QString &sql) { return viaCopy(sql, DbCopyReader::Format::Text); }},
            {"copy stream, binary form",
             [viaCopy](const QString &sql) { return viaCopy(sql, DbCopyReader::Format::Binary); }},
            {"result tab, row locks",
             [this](const QString &sql) {
                 const QString locked = sql + QStringLiteral(" FOR SHARE");
                 return tabs.addQueryResult(*pg, locked, texts(locked));
             }},
            {"driver, cursor", [this](const QString &sql) { return addRead(*pg, sql); }},
            {"driver, row by row", [addPlain](const QString &sql) { return addPlain(sql, false); }},
            {"driver, prepared", [addPlain](const QString &sql) { return addPlain(sql, true); }},
        };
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
        "(1, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
        "NULL), "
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
        "(7, 8, 8, 8, 'x', 'x', 'x', 1, 1, 1, 1, 1, '2001-01-01', '2001-01-01 00:00:00.0005', NULL, NULL, NULL, NULL, "
        "NULL), "
        "(8, 8, 8, 8, 'x', 'x', 'x', 1, 1, 1, 1, 1, '2001-01-01', '2001-01-01 00:00:00.0015', NULL, NULL, NULL, NULL, "
        "NULL), "
        "(9, 8, 8, 8, 'x', 'x', 'x', 1, 1, 1, 1, 1, '2001-01-01', '2001-01-01 00:00:00.0025', NULL, NULL, NULL, NULL, "
        "NULL), "
        "(10, 8, 8, 8, 'x', 'x', 'x', 1, 1, 1, 1, 1, '2001-01-01', '2001-01-01 00:00:00.123499', NULL, NULL, NULL, "
        "NULL, NULL), "
        "(11, 8, 8, 8, 'x', 'x', 'x', 1, 1, 1, 1, 1, '2001-01-01', '2001-12-31 23:59:59.9995', NULL, NULL, NULL, NULL, "
        "NULL), "
        "(12, 8, 8, 8, 'x', 'x', 'x', 1, 1, 1, 1, 1, '2001-01-01', '2001-01-01 00:00:00.99949', NULL, NULL, NULL, "
        "NULL, NULL), "
        "(13, 8, 8, 8, 'x', 'x', 'x', 1, 1, 1, 1, 1, '2001-01-01', '2001-01-01 10:59:59.5', NULL, NULL, NULL, NULL, "
        "NULL)"));
    const QString sql = QStringLiteral("SELECT * FROM tricky ORDER BY k");
    ASSERT_TRUE(copyCarries(sql));
    {
        // every column has a binary form, so a result tab reads the binary stream
        DbCopyReader r(pg.get());
        ASSERT_TRUE(r.describe(sql));
        EXPECT_TRUE(r.canReadBinary());
    }
    const int viaDriver = addRead(*pg, sql);
    const QStringList a = stored(viaDriver);
    ASSERT_EQ(a.size(), 13);
    for (const DbCopyReader::Format format : {DbCopyReader::Format::Text, DbCopyReader::Format::Binary}) {
        SCOPED_TRACE(format == DbCopyReader::Format::Text ? "text stream" : "binary stream");
        const int viaCopy = addCopy(sql, format);
        ASSERT_NE(viaDriver, viaCopy);
        EXPECT_EQ(tabs.db().columns(tabs.tableOf(viaCopy)), tabs.db().columns(tabs.tableOf(viaDriver)));
        const QStringList b = stored(viaCopy);
        for (int r = 0; r < a.size(); ++r)
            EXPECT_EQ(b.value(r).toStdString(), a.at(r).toStdString()) << "row " << r + 1;
        // And what the rest of the system reads back.
        EXPECT_EQ(rowsOf(viaCopy), rowsOf(viaDriver));
    }

    // Some of those rows as they must be stored, worked out from the values inserted: decimals of
    // at most 15 digits as REAL, longer ones as their exact text; dates as they are; timestamps
    // with 3 digits, or 6 when there is a part below the millisecond, cut never rounded; Null
    // apart from the empty text; the copy stream's escapes undone. Both ways must give them, so
    // that the two being wrong alike fails too.
    const QString some = QStringLiteral("SELECT k, n, n2, d, ts, t, v FROM tricky WHERE k IN (1, 2, 3, 4, 7, 12) "
                                        "ORDER BY k");
    const QStringList expected = {
        QStringLiteral("integer:1 | null:NULL | null:NULL | null:NULL | null:NULL | null:NULL | null:NULL"),
        QStringLiteral("integer:2 | real:0.0 | real:0.0 | text:'2000-01-01' | text:'2000-01-01 00:00:00.000' | "
                       "text:'' | text:''"),
        QStringLiteral("integer:3 | text:'123456789012345678901.0123456789' | real:-12.300000000000001 | "
                       "text:'1899-12-31' | text:'1850-06-01 12:34:56.789123' | "
                       "text:'tab\there back\\slash\nnew\rcr \\N' | text:'\\N'"),
        QStringLiteral("integer:4 | real:-1.0e-10 | real:9999999999.9899998 | text:'0001-01-01' | "
                       "text:'2020-02-29 23:59:59.999900' | text:'\u00e0\u00e8\u00ec\u00f2\u00f9 \u20ac "
                       "\u65e5\u672c \u00df' | text:'\u00fcn\u00efc\u00f6d\u00e9'"),
        QStringLiteral("integer:7 | real:1.0 | real:1.0 | text:'2001-01-01' | text:'2001-01-01 00:00:00.000500' | "
                       "text:'x' | text:'x'"),
        QStringLiteral("integer:12 | real:1.0 | real:1.0 | text:'2001-01-01' | text:'2001-01-01 00:00:00.999490' | "
                       "text:'x' | text:'x'"),
    };
    ASSERT_TRUE(copyCarries(some));
    const int someViaDriver = addRead(*pg, some);
    const int someViaText = addCopy(some, DbCopyReader::Format::Text);
    const int someViaBinary = addCopy(some, DbCopyReader::Format::Binary);
    expectStoredLines(tabs,
                      {{"driver", someViaDriver}, {"text copy stream", someViaText}, {"binary copy stream", someViaBinary}},
                      expected);
}

// The binary form is read only where it carries the values the text carries: floats only while the
// session prints every digit of them, never xml. With floats printed rounded the text form is
// read, and the rounded values are stored as the driver stores them.
TEST_F(PgCopyTest, BinaryFormOnlyWhereItCarriesTheSameValues)
{
    struct Case {
        const char *setting;
        const char *sql;
        bool binary;
    };
    const Case cases[] = {
        {"SET extra_float_digits = 1", "SELECT 1.1::float8 AS f, 2.2::float4 AS r, 1 AS n", true},
        {"SET extra_float_digits = 0", "SELECT 1.1::float8 AS f, 1 AS n", false},
        {"SET extra_float_digits = -3", "SELECT 2.2::float4 AS r", false},
        {"SET extra_float_digits = 0", "SELECT 1.5::numeric AS d, DATE '2020-01-01' AS day, 'x'::text AS t", true},
        {"SET extra_float_digits = 1", "SELECT '<a/>'::xml AS x, 1 AS n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " / " + c.sql);
        pg->execute(QString::fromLatin1(c.setting));
        DbCopyReader r(pg.get());
        ASSERT_TRUE(r.describe(QString::fromLatin1(c.sql)));
        EXPECT_EQ(r.canReadBinary(), c.binary);
        // asked for the binary form where it is not read, the stream comes in text
        ASSERT_TRUE(r.start(DbCopyReader::Format::Binary));
        EXPECT_EQ(r.format(), c.binary ? DbCopyReader::Format::Binary : DbCopyReader::Format::Text);
        r.cancel();
    }
    pg->execute(QStringLiteral("SET extra_float_digits = 0"));
    const QString sql = QStringLiteral("SELECT g AS k, g / 3.0::float8 AS f, (g / 7.0)::float4 AS r "
                                       "FROM generate_series(1, 50) g ORDER BY k");
    ASSERT_TRUE(copyCarries(sql));
    const int viaDriver = addRead(*pg, sql);
    const int viaCopy = tabs.addQueryResult(*pg, sql, texts(sql));
    EXPECT_EQ(stored(viaCopy), stored(viaDriver));
    // fifteen and six digits, as the session prints them
    EXPECT_EQ(stored(viaCopy).value(0).toStdString(), "integer:1 | real:0.33333333333333298 | real:0.14285700000000001");
}

// Decimals of every size and scale, around the 15 digits a REAL keeps, and timestamps of every
// era and fraction, in runs of rows that share their day: the binary stream stores each value as
// the text stream and the driver do.
TEST_F(PgCopyTest, DecimalsAndTimestampsOfEveryShapeAreStoredAlikeEveryWay)
{
    const QString sql = QStringLiteral(
        "SELECT g AS k, "
        "((g::numeric * 1234567890123456789) % (10::numeric ^ (g % 18 + 1)))::numeric(18,0) AS n0, "
        "(CASE WHEN g % 2 = 0 THEN -1 ELSE 1 END * ((g::numeric * 9876543210987654321) % (10::numeric ^ (g % 15 + 1))) "
        " / 100)::numeric(15,2) AS n2, "
        "(((g::numeric * 1000000007000000063) % (10::numeric ^ (g % 20 + 1))) / 1000000)::numeric(20,6) AS n6, "
        "(CASE WHEN g % 3 = 0 THEN -1 ELSE 1 END * ((g::numeric * 998244353998244353) % (10::numeric ^ (g % 29 + 1))) "
        " / (10::numeric ^ 15))::numeric(30,15) AS n15, "
        "((g % 1000) / 10000.0)::numeric(5,5) AS n5, "
        "g / 7.0 AS free, "
        "TIMESTAMP '2020-01-01' + (g / 40) * INTERVAL '1 day' + (g * 7919 % 86400000000) * INTERVAL '1 microsecond' "
        " AS ts, "
        "TIMESTAMP '0001-01-01' + g * INTERVAL '36 days 1 hour 0.001 second' AS old, "
        "DATE '9990-01-01' + g * 3 AS d "
        "FROM generate_series(1, 20000) g ORDER BY k");
    ASSERT_TRUE(copyCarries(sql));
    const int viaDriver = addRead(*pg, sql);
    const int viaText = addCopy(sql, DbCopyReader::Format::Text);
    const int viaBinary = addCopy(sql, DbCopyReader::Format::Binary);
    const QStringList a = stored(viaDriver), b = stored(viaText), c = stored(viaBinary);
    ASSERT_EQ(a.size(), 20000);
    int differences = 0;
    for (int r = 0; r < a.size() && differences < 10; ++r) {
        if (b.value(r) != a.at(r) || c.value(r) != a.at(r)) {
            ++differences;
            ADD_FAILURE() << "row " << r + 1 << "\n driver " << a.at(r).toStdString() << "\n text   "
                          << b.value(r).toStdString() << "\n binary " << c.value(r).toStdString();
        }
    }
    // Both kinds of stored decimal occur, and years past 9999 keep the server's text.
    const QString all = c.join(QLatin1Char('\n'));
    EXPECT_TRUE(all.contains(QLatin1String("| real:-")) && all.contains(QLatin1String("| text:'-")));
    EXPECT_TRUE(all.contains(QLatin1String("text:'10000-")));
}

// Values the driver path cannot hold in its date types keep the server's text.
TEST_F(PgCopyTest, DatesOutsideTheCalendarKeepTheirText)
{
    const QString sql = QStringLiteral("SELECT 'infinity'::timestamp AS ts, DATE '0044-03-15 BC' AS d, "
                                       "TIMESTAMP '2024-05-06 07:08:09' AS plain");
    ASSERT_TRUE(copyCarries(sql));
    const int pos = tabs.addQueryResult(*pg, sql, texts(sql));
    EXPECT_EQ(stored(pos),
              QStringList{QStringLiteral("text:'infinity' | text:'0044-03-15 BC' | text:'2024-05-06 07:08:09.000'")});
}

// Dates, timestamps and times the driver's calendar types cannot hold (infinity, the era before
// the common one, years past 9999, 24:00:00) keep the server's text whichever way the rows are
// read: the copy stream, the driver through a cursor, the driver row by row; plain values beside
// them keep their calendar form.
TEST_F(PgCopyTest, DatesOutsideTheCalendarKeepTheirTextEveryWay)
{
    pg->execute(QStringLiteral("SET TimeZone = 'UTC'"));
    pg->execute(QStringLiteral("CREATE TEMP TABLE cal (k int, d date, ts timestamp, tz timestamptz, t time)"));
    pg->execute(
        QStringLiteral("INSERT INTO cal VALUES "
                       "(1, 'infinity', 'infinity', 'infinity', '24:00:00'), "
                       "(2, '-infinity', '-infinity', '-infinity', NULL), "
                       "(3, '0044-03-15 BC', '0044-03-15 12:34:56.5 BC', '0044-03-15 12:34:56.5+00 BC', NULL), "
                       "(4, '0001-01-01 BC', '4713-01-01 00:00:00 BC', '0001-12-31 23:59:59+00 BC', NULL), "
                       "(5, '10000-01-01', '10000-01-01 00:00:00', '10000-01-01 00:00:00+00', NULL), "
                       "(6, '5874897-12-31', '294276-12-31 23:59:59.999999', '294276-12-31 23:59:59.999999+00', NULL), "
                       "(7, '2024-05-06', '2024-05-06 07:08:09.25', '2024-05-06 07:08:09+00', '07:08:09'), "
                       "(8, '9999-12-31', '0001-01-01 00:00:00', NULL, NULL)"));
    const QStringList dateAndStamp = {
        QStringLiteral("integer:1 | text:'infinity' | text:'infinity'"),
        QStringLiteral("integer:2 | text:'-infinity' | text:'-infinity'"),
        QStringLiteral("integer:3 | text:'0044-03-15 BC' | text:'0044-03-15 12:34:56.5 BC'"),
        QStringLiteral("integer:4 | text:'0001-01-01 BC' | text:'4713-01-01 00:00:00 BC'"),
        QStringLiteral("integer:5 | text:'10000-01-01' | text:'10000-01-01 00:00:00'"),
        QStringLiteral("integer:6 | text:'5874897-12-31' | text:'294276-12-31 23:59:59.999999'"),
        QStringLiteral("integer:7 | text:'2024-05-06' | text:'2024-05-06 07:08:09.250'"),
        QStringLiteral("integer:8 | text:'9999-12-31' | text:'0001-01-01 00:00:00.000'"),
    };
    const QStringList zoneAndTime = {
        QStringLiteral("integer:1 | text:'infinity' | text:'24:00:00'"),
        QStringLiteral("integer:2 | text:'-infinity' | null:NULL"),
        QStringLiteral("integer:3 | text:'0044-03-15 12:34:56.5+00 BC' | null:NULL"),
        QStringLiteral("integer:4 | text:'0001-12-31 23:59:59+00 BC' | null:NULL"),
        QStringLiteral("integer:5 | text:'10000-01-01 00:00:00+00' | null:NULL"),
        QStringLiteral("integer:6 | text:'294276-12-31 23:59:59.999999+00' | null:NULL"),
        QStringLiteral("integer:7 | text:'2024-05-06 07:08:09.000' | text:'07:08:09'"),
        QStringLiteral("integer:8 | null:NULL | null:NULL"),
    };
    const QString ds = QStringLiteral("SELECT k, d, ts FROM cal ORDER BY k");
    const QString zt = QStringLiteral("SELECT k, tz, t FROM cal ORDER BY k");
    ASSERT_TRUE(copyCarries(ds));
    ASSERT_FALSE(copyCarries(zt));
    const auto lines = [](const QStringList &l) { return l.join(QLatin1Char('\n')).toStdString(); };
    for (const Way &w : waysToRead()) {
        SCOPED_TRACE(w.name);
        const int a = w.add(ds), b = w.add(zt);
        EXPECT_EQ(lines(stored(a)), lines(dateAndStamp));
        EXPECT_EQ(lines(stored(b)), lines(zoneAndTime));
        // and so the tab reads them back
        EXPECT_EQ(rowsOf(a).value(2), QStringLiteral("3|0044-03-15 BC|0044-03-15 12:34:56.5 BC"));
        EXPECT_EQ(rowsOf(b).value(0), QStringLiteral("1|infinity|24:00:00"));
    }
    // What the rest of the system reads back of those values through a query is their text too.
    DbQuery q(pg.get());
    q.open(QStringLiteral("SELECT d, ts, tz FROM cal WHERE k = 3"));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(q.field(i).asDateTime().isValid());
        EXPECT_TRUE(q.field(i).asString().endsWith(QLatin1String(" BC")));
    }
}

// Times and timestamps keep their microseconds in the result table whichever way the rows are
// read, and what the rest of the system reads of them is cut to the millisecond, never rounded
// (rounding 23:59:59.999999 would carry into the next day, month or year).
TEST_F(PgCopyTest, MicrosecondsAreKeptAndCutNeverRounded)
{
    pg->execute(QStringLiteral("SET TimeZone = 'UTC'"));
    pg->execute(QStringLiteral("CREATE TEMP TABLE micro (k int, ts timestamp, tz timestamptz, t time)"));
    pg->execute(QStringLiteral("INSERT INTO micro VALUES "
                               "(1, '2024-02-29 23:59:59.999999', '2024-02-29 23:59:59.999999+00', '23:59:59.999999'), "
                               "(2, '1999-12-31 23:59:59.9995', '1999-12-31 23:59:59.9995+00', '12:00:00.0005'), "
                               "(3, '0044-03-15 23:59:59.999999 BC', '2000-01-01 00:00:00.123+00', '00:00:00.000001'), "
                               "(4, '2001-01-01 00:00:00.25', '2001-01-01 00:00:00+00', '10:11:12.5')"));
    const QStringList stamps = {
        QStringLiteral("integer:1 | text:'2024-02-29 23:59:59.999999'"),
        QStringLiteral("integer:2 | text:'1999-12-31 23:59:59.999500'"),
        QStringLiteral("integer:3 | text:'0044-03-15 23:59:59.999999 BC'"),
        QStringLiteral("integer:4 | text:'2001-01-01 00:00:00.250'"),
    };
    const QStringList zoneAndTime = {
        QStringLiteral("integer:1 | text:'2024-02-29 23:59:59.999999' | text:'23:59:59.999999'"),
        QStringLiteral("integer:2 | text:'1999-12-31 23:59:59.999500' | text:'12:00:00.000500'"),
        QStringLiteral("integer:3 | text:'2000-01-01 00:00:00.123' | text:'00:00:00.000001'"),
        QStringLiteral("integer:4 | text:'2001-01-01 00:00:00.000' | text:'10:11:12.500'"),
    };
    const QString ds = QStringLiteral("SELECT k, ts FROM micro ORDER BY k");
    const QString zt = QStringLiteral("SELECT k, tz, t FROM micro ORDER BY k");
    ASSERT_TRUE(copyCarries(ds));
    ASSERT_FALSE(copyCarries(zt));
    const auto lines = [](const QStringList &l) { return l.join(QLatin1Char('\n')).toStdString(); };
    const auto at = [](int y, int mo, int d, int h, int mi, int s, int ms) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
    };
    for (const Way &w : waysToRead()) {
        SCOPED_TRACE(w.name);
        const int a = w.add(ds), b = w.add(zt);
        EXPECT_EQ(lines(stored(a)), lines(stamps));
        EXPECT_EQ(lines(stored(b)), lines(zoneAndTime));
        // What the grid, its filter and the export read: the millisecond, cut.
        const auto rowsA = tabs.db().readRows(tabs.tableOf(a), 0, 10);
        const auto rowsB = tabs.db().readRows(tabs.tableOf(b), 0, 10);
        ASSERT_EQ(rowsA.size(), 4);
        ASSERT_EQ(rowsB.size(), 4);
        EXPECT_EQ(rowsA[0][1].toDateTime(), at(2024, 2, 29, 23, 59, 59, 999));
        EXPECT_EQ(rowsA[1][1].toDateTime(), at(1999, 12, 31, 23, 59, 59, 999));
        EXPECT_EQ(rowsA[2][1].toString(), QStringLiteral("0044-03-15 23:59:59.999999 BC"));
        EXPECT_EQ(rowsB[0][1].toDateTime(), at(2024, 2, 29, 23, 59, 59, 999));
        EXPECT_EQ(rowsB[1][1].toDateTime(), at(1999, 12, 31, 23, 59, 59, 999));
        EXPECT_EQ(rowsB[0][2].toTime(), QTime(23, 59, 59, 999));
        EXPECT_EQ(rowsB[1][2].toTime(), QTime(12, 0, 0, 0));
        EXPECT_EQ(rowsB[3][2].toTime(), QTime(10, 11, 12, 500));
    }
    // The driver's values themselves are cut too, and keep the whole fraction beside them.
    DbQuery q(pg.get());
    q.open(QStringLiteral("SELECT ts, tz, t FROM micro WHERE k = 1"));
    EXPECT_EQ(q.field(0).asDateTime(), at(2024, 2, 29, 23, 59, 59, 999));
    EXPECT_EQ(q.field(0).asString(), QStringLiteral("2024-02-29 23:59:59.999"));
    EXPECT_EQ(q.field(0).subMillisecondText(), QStringLiteral("2024-02-29 23:59:59.999999"));
    EXPECT_EQ(q.field(2).subMillisecondText(), QStringLiteral("23:59:59.999999"));
    q.open(QStringLiteral("SELECT ts FROM micro WHERE k = 4"));
    EXPECT_TRUE(q.field(0).subMillisecondText().isEmpty());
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
        {"SELECT g AS n FROM generate_series(1, 3) g FOR SHARE", false}, // row locks
        {"SELECT now()::time AS t, 1 AS n", false},                      // a type read through the driver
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
    // Failing midway, also at the first row of a batch of the copy stream, at its last and at the
    // one after.
    const auto failingAt = [](int row) {
        return QStringLiteral("SELECT g, 10 / (g - %1) AS q FROM generate_series(1, %2) g").arg(row).arg(row + 2000);
    };
    const int batch = ResultDatabase::kCopyBatchRows;
    const QString cases[] = {
        QStringLiteral("SELECT * FROM pkq_no_such_table"),
        QStringLiteral("SELECT 10 / (g - 3000) AS q FROM generate_series(1, 5000) g"),
        failingAt(batch),
        failingAt(batch + 1),
        failingAt(2 * batch),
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

// The stream is read on a thread of its own and handed over in batches: rows around and across
// the hand-overs, byte strings large enough to end a batch early, stops right at the edges
// (failures there: ErrorsMatchTheDriverPath). The copy stores what the driver stores, and a stop
// exactly the rows before it.
TEST_F(PgCopyTest, RowsAcrossHandOversAreStoredAsTheDriverStoresThem)
{
    const int batch = ResultDatabase::kCopyBatchRows;
    // Every kind of value, changing from row to row; a 600 kB byte string every 700 rows.
    const QString generated = QStringLiteral(
        "SELECT g AS k, CASE WHEN g % 7 = 0 THEN NULL ELSE g * 37 - 5000 END AS i, "
        "CASE WHEN g % 5 = 0 THEN E'tab\\there\\\\' || g ELSE 'r' || g END AS t, "
        "(g * 1.25 - 800)::numeric(12,2) AS n, (g * 3.3)::numeric(30,10) AS big, g / 7.0::float8 AS f, "
        "DATE '2020-01-01' + g AS d, TIMESTAMP '2020-01-01' + g * INTERVAL '1.000123 second' AS ts, "
        "CASE WHEN g % 700 = 0 THEN decode(repeat('5c0a', 300000), 'hex') "
        "ELSE decode(lpad(to_hex(g), 8, '0'), 'hex') END AS by, g % 2 = 0 AS bo "
        "FROM generate_series(1, %1) g ORDER BY g");
    for (const int rows : {batch - 1, batch, batch + 1, 2 * batch + 1}) {
        SCOPED_TRACE(rows);
        const QString sql = generated.arg(rows);
        ASSERT_TRUE(copyCarries(sql));
        const int viaDriver = addRead(*pg, sql);
        const int viaCopy = tabs.addQueryResult(*pg, sql, texts(sql));
        const QStringList a = stored(viaDriver), b = stored(viaCopy);
        ASSERT_EQ(a.size(), rows);
        ASSERT_EQ(b.size(), rows);
        for (int r = 0; r < rows; ++r)
            ASSERT_EQ(b.at(r).toStdString(), a.at(r).toStdString()) << "row " << r + 1;
        tabs.tmResetResults();
    }

    // Stopped right before, at and after a hand-over: exactly the rows up to the stop.
    const QString sql = generated.arg(3 * batch);
    const QStringList all = stored(addRead(*pg, sql));
    tabs.tmResetResults();
    for (const int stop : {1, batch - 1, batch, batch + 1, 2 * batch}) {
        SCOPED_TRACE(stop);
        const int pos = tabs.addQueryResult(*pg, sql, texts(sql), [stop](qint64 rows) { return rows < stop; });
        EXPECT_EQ(stored(pos), all.mid(0, stop));
        EXPECT_EQ(tabs.addQueryResult(*pg, QStringLiteral("SELECT 1 AS n"), texts(QString())), pos + 1);
        tabs.tmResetResults();
    }
}

// Rows are inserted several at a time; the wider the row, the fewer rows go in one statement, down
// to one row for the widest. Rows of every width are stored in order, as the driver stores them,
// and a stop keeps exactly the rows up to it.
TEST_F(PgCopyTest, WideRowsAreStoredInOrderWhateverTheirWidth)
{
    const int batch = ResultDatabase::kCopyBatchRows;
    const struct {
        int columns;
        int rows;
        int stop;
    } cases[] = {{3, batch + 7, 17}, {150, batch + 7, batch - 3}, {1100, 45, 7}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.columns);
        QStringList cols{QStringLiteral("g AS k")};
        for (int i = 1; i < c.columns; ++i)
            cols << (i % 3 == 0 ? QStringLiteral("'v%1_' || g AS c%1")
                     : i % 3 == 1 ? QStringLiteral("(g * %1 + 0.5)::numeric(12,2) AS c%1")
                                  : QStringLiteral("CASE WHEN g % %1 = 0 THEN NULL ELSE g + %1 END AS c%1"))
                        .arg(i);
        const QString sql = QStringLiteral("SELECT ") + cols.join(QStringLiteral(", "))
                            + QStringLiteral(" FROM generate_series(1, %1) g ORDER BY g").arg(c.rows);
        ASSERT_TRUE(copyCarries(sql));
        const QStringList viaDriver = stored(addRead(*pg, sql));
        const QStringList viaCopy = stored(tabs.addQueryResult(*pg, sql, texts(sql)));
        ASSERT_EQ(viaDriver.size(), c.rows);
        ASSERT_EQ(viaCopy.size(), c.rows);
        for (int r = 0; r < c.rows; ++r)
            ASSERT_EQ(viaCopy.at(r).toStdString(), viaDriver.at(r).toStdString()) << "row " << r + 1;
        const int stop = c.stop;
        const int pos = tabs.addQueryResult(*pg, sql, texts(sql), [stop](qint64 rows) { return rows < stop; });
        EXPECT_EQ(stored(pos), viaDriver.mid(0, stop));
        tabs.tmResetResults();
    }
}

// A stop while the server is still working on the rows after it ends the statement on the
// server instead of waiting for it: here the server would sleep for an hour.
TEST_F(PgCopyTest, StopDoesNotWaitForTheServer)
{
    const QString sql = QStringLiteral(
        "SELECT g, repeat('x', 200) AS filler, CASE WHEN g = 3000 THEN pg_sleep(3600)::text END AS s "
        "FROM generate_series(1, 4000) g");
    ASSERT_TRUE(copyCarries(sql));
    const int pos = tabs.addQueryResult(*pg, sql, texts(sql), [](qint64 rows) { return rows < 1500; });
    EXPECT_EQ(tabs.db().rowCount(tabs.tableOf(pos)), 1500);
    EXPECT_FALSE(pg->inTransaction());
    EXPECT_EQ(rowsOf(tabs.addQueryResult(*pg, QStringLiteral("SELECT 2 AS n"), texts(QString()))),
              QStringList{QStringLiteral("2")});
}

} // namespace
