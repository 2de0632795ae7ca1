// Result tabs and result tables: storing rows from real sources, the 20-tab limit, deletion,
// reset, captions, exact read-back of every kind of value.
#include "run_fixture.h"

#include <QDate>
#include <QDateTime>
#include <sqlite3.h>

using namespace pkq;
using namespace pkqtest;

namespace {

// Each test starts with an empty source database in the fixture's temporary folder. src only
// supplies rows: a test fills it with plain SQL, passes it to addRead, then checks what tabs and
// its result tables kept.
class ResultTabsTest : public RunFixture {
protected:
    void SetUp() override
    {
        src = sqliteConnection(tmp.file(QStringLiteral("src.db")));
        src->open();
    }
    std::unique_ptr<DbConnection> src;
};

TEST_F(ResultTabsTest, TwentyOneResultsKeepTheLastTwentyEachWithItsOwnRows)
{
    // One result more than the limit. arg(i) replaces every %1 at once, so result 7 gives the rows
    // 7|riga 7 and 700|seconda 7: a tab paired with another result's table shows up in both rows.
    for (int i = 1; i <= 21; ++i)
        addRead(*src, QStringLiteral("SELECT %1 AS N, 'riga %1' AS T UNION ALL SELECT %1 * 100, 'seconda %1'").arg(i));
    ASSERT_EQ(tabs.count(), 20);
    // The two counters part here: one counts the results produced (21), the other is the position
    // of the last tab (20 tabs, so 19).
    EXPECT_EQ(tabs.counters().fdMemTotExe, 21);
    EXPECT_EQ(tabs.counters().fdMemIdxExe, 19);
    // The number in a caption comes from the running total, not from the position: result 1 has
    // left, so position 0 carries [002]. The two spaces at the end belong to the caption.
    EXPECT_EQ(tabs.tab(0).text, QStringLiteral("Test [002]  "));
    EXPECT_EQ(tabs.tab(19).text, QStringLiteral("Test [021]  "));
    for (int p = 0; p < 20; ++p) {
        // With result 1 gone, tab 0 holds result 2 and tab 19 holds result 21.
        const int i = p + 2;
        // Tables are renumbered together with the tabs, so the number in a CRVN_VTAB name stays
        // equal to the tab's position.
        EXPECT_EQ(tabs.tableOf(p), p);
        EXPECT_EQ(rowsOf(p), (QStringList{QStringLiteral("%1|riga %1").arg(i),
                                          QStringLiteral("%1|seconda %2").arg(i * 100).arg(i)}))
            << "tab " << p;
    }
    // The local SQL engine sees exactly the twenty tables, each with its tab's rows.
    EXPECT_EQ(tabs.tmRegisterResultTables(19).size(), 20);
    // Table 0, from row 0, one row: the value is 2, the first result still kept.
    EXPECT_EQ(tabs.db().readRows(0, 0, 1).at(0).at(0).toLongLong(), 2);
    // No table may stay open under the staging number once the last result has its tab.
    EXPECT_FALSE(tabs.db().isOpen(ResultDatabase::kStaging));
}

TEST_F(ResultTabsTest, DeletingOneOfSixMovesTheLaterTabsDownWithTheirRows)
{
    for (int i = 1; i <= 6; ++i)
        addRead(*src, QStringLiteral("SELECT %1 AS N").arg(i));
    // The tab to be deleted is the selected one, so the selection has to move as well as the
    // tables.
    tabs.selectTab(2);
    tabs.deleteTab(2);
    ASSERT_EQ(tabs.count(), 5);
    EXPECT_EQ(tabs.counters().fdMemIdxExe, 4);
    // The value of N expected at each position: result 3 is gone and results 4, 5 and 6 stand one
    // place lower.
    const QStringList expected{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("4"), QStringLiteral("5"),
                               QStringLiteral("6")};
    for (int p = 0; p < 5; ++p) {
        EXPECT_EQ(tabs.tableOf(p), p);
        EXPECT_EQ(rowsOf(p), QStringList{expected.at(p)});
    }
    // The highest table is closed after the move; left open, it would be a second copy of result 6
    // that no tab shows.
    EXPECT_FALSE(tabs.db().isOpen(5));
    // After the deletion the last tab is selected, not the one that moved into position 2.
    EXPECT_EQ(tabs.selected(), 4);
    // The amount of memory differs from run to run, so only the fixed start and end of the text
    // are compared.
    EXPECT_TRUE(script.resultPanels.at(2).startsWith(QStringLiteral("Memoria Utilizzata [")));
    EXPECT_TRUE(script.resultPanels.at(2).endsWith(QStringLiteral(" MB]")));

    // The new tab takes the first free position, 5, while its caption goes on from the total: six
    // results came before, so it is [007]. A deletion does not lower the total.
    const int p = addRead(*src, QStringLiteral("SELECT 7 AS N"));
    EXPECT_EQ(p, 5);
    EXPECT_EQ(tabs.tab(5).text, QStringLiteral("Test [007]  "));
    EXPECT_EQ(rowsOf(5), QStringList{QStringLiteral("7")});
    // The neighbour is read again because the new table takes a number that was in use before the
    // deletion.
    EXPECT_EQ(rowsOf(4), QStringList{QStringLiteral("6")});
}

TEST_F(ResultTabsTest, DeletingTheOnlyTabIsAFullReset)
{
    addRead(*src, QStringLiteral("SELECT 1 AS N"));
    // With other tabs left, a deletion keeps the total; with none left, the total returns to 0 too
    // and the next caption starts over.
    tabs.deleteTab(0);
    EXPECT_EQ(tabs.count(), 0);
    EXPECT_EQ(tabs.counters().fdMemTotExe, 0);
    // The position of the last tab is -1 when there is none, in step with count() - 1.
    EXPECT_EQ(tabs.counters().fdMemIdxExe, -1);
    EXPECT_FALSE(tabs.db().isOpen(0));
}

TEST_F(ResultTabsTest, ResetClosesEveryTableAndRestartsTheNumbering)
{
    for (int i = 1; i <= 3; ++i)
        addRead(*src, QStringLiteral("SELECT %1 AS N").arg(i));
    tabs.tmResetResults();
    EXPECT_EQ(tabs.count(), 0);
    EXPECT_EQ(tabs.selected(), -1);
    EXPECT_TRUE(tabs.db().openTables().isEmpty());
    // The first two panels are emptied by the reset, while the third goes on showing the memory in
    // use.
    EXPECT_EQ(script.resultPanels.at(0), QString());
    EXPECT_EQ(script.resultPanels.at(1), QString());
    EXPECT_TRUE(script.resultPanels.at(2).startsWith(QStringLiteral("Memoria Utilizzata [")));
    addRead(*src, QStringLiteral("SELECT 9 AS N"));
    // This is the fourth result of the test, yet its caption is [001], since the reset cleared the
    // total.
    EXPECT_EQ(tabs.tab(0).text, QStringLiteral("Test [001]  "));
    try {
        // The read just above added a tab, so a second reset is needed to reach the state without
        // tabs. There the statement text is refused with a PkqError rather than returned empty.
        tabs.tmResetResults();
        (void)tabs.executedStatementText();
        FAIL() << "no error without a tab";
    } catch (const PkqError &e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("Nessuna packed query eseguita, informazioni non disponibili al momento."));
    }
}

TEST_F(ResultTabsTest, TabListsOfReadsAndUpdates)
{
    // The blanks around the statement are there to be trimmed: the tab stores the text without
    // them. The condition is false for every row, which gives a read with columns and no rows.
    addRead(*src, QStringLiteral("  SELECT 1 AS N WHERE 1 = 0  "));
    const ResultTab &empty = tabs.tab(0);
    // This field tells the kinds of result apart: N for a read without rows, SELECT for a read
    // with rows, UPDATE for an update.
    EXPECT_EQ(empty.fdMemRecCnt, QStringLiteral("N"));
    EXPECT_EQ(empty.fdMemPan001, QStringLiteral("Esecuzione query singola"));
    EXPECT_EQ(empty.fdMemPan002, QStringLiteral("0"));
    EXPECT_EQ(empty.fdMemPan003, QStringLiteral("Query di lettura"));
    EXPECT_EQ(empty.fdMemSQLStm, QStringLiteral("SELECT 1 AS N WHERE 1 = 0"));
    EXPECT_EQ(empty.fdMemPkqPfm, QStringLiteral("test.pkq"));
    // The table keeps its column even without rows, so later statements can still name it.
    EXPECT_EQ(tabs.db().columns(0).size(), 1);

    NewResultTexts t;
    // The prefix ends in an open bracket because the number and the closing bracket are added to
    // it: "Agg [" becomes "Agg [002]  ".
    t.captionPrefix = QStringLiteral("Agg [");
    t.statement = QStringLiteral("UPDATE X SET A = 1");
    // Chooses the first panel's text: a stream of queries here, a single query for the read above.
    t.streamRun = true;
    tabs.addUpdateResult(1234567, t);
    const ResultTab &upd = tabs.tab(1);
    EXPECT_EQ(upd.fdMemRecCnt, QStringLiteral("UPDATE"));
    EXPECT_EQ(upd.fdMemPan001, QStringLiteral("Esecuzione stream di query"));
    EXPECT_EQ(upd.fdMemPan003, QStringLiteral("Statement di aggiornamento"));
    EXPECT_EQ(upd.text, QStringLiteral("Agg [002]  "));
    // The separator is taken from the settings in force, so the expected text follows the machine:
    // 1234567 becomes 1, 234 and 567 with that character between them.
    const QString sep = QString(regionalSettings().envThousandSeparator);
    EXPECT_EQ(upd.fdMemPan002, QStringLiteral("1") + sep + QStringLiteral("234") + sep + QStringLiteral("567"));
    // An update has no rows of its own, so its table gets one row with one column: a sentence
    // holding the same formatted count as the second panel.
    EXPECT_EQ(rowsOf(1), QStringList{QStringLiteral("Esecuzione aggiornamento numero record [") + upd.fdMemPan002
                                     + QStringLiteral("]")});
    EXPECT_EQ(tabs.db().columns(1).at(0).name, QStringLiteral("dsExecSQL"));
    // The selected tab's texts are on the status panels.
    EXPECT_EQ(script.resultPanels, (QStringList{upd.fdMemPan001, upd.fdMemPan002, upd.fdMemPan003}));
    // The text handed out ends with a line break that the stored statement does not have.
    EXPECT_EQ(tabs.executedStatementText(), QStringLiteral("UPDATE X SET A = 1\r\n"));
}

TEST_F(ResultTabsTest, AFailingSourceAddsNoTabAndLeavesNoTable)
{
    // A good tab comes first, so that the failure below has something it could damage.
    addRead(*src, QStringLiteral("SELECT 1 AS N"));
    src->execute(QStringLiteral("CREATE TABLE T (A INTEGER)"));
    for (int i = 0; i < 3; ++i)
        src->execute(QStringLiteral("INSERT INTO T VALUES (%1)").arg(i));
    // abs() of the smallest integer overflows while the rows are read, after the first ones.
    src->execute(QStringLiteral("INSERT INTO T VALUES (-9223372036854775808)"));
    EXPECT_THROW(addRead(*src, QStringLiteral("SELECT abs(A) AS B FROM T")), DbError);
    EXPECT_EQ(tabs.count(), 1);
    // The failed read is not counted, so it leaves no gap in the caption numbers.
    EXPECT_EQ(tabs.counters().fdMemTotExe, 1);
    EXPECT_FALSE(tabs.db().isOpen(ResultDatabase::kStaging));
    EXPECT_EQ(rowsOf(0), QStringList{QStringLiteral("1")});
}

// The engine keeps no statistics of its memory (a lock at every allocation otherwise): the setting
// is made before the engine's first use, here after a source was read into a tab.
TEST_F(ResultTabsTest, TheEngineKeepsNoMemoryStatistics)
{
    // The read makes sure the engine is running, which the next check depends on.
    addRead(*src, QStringLiteral("SELECT 1 AS N"));
    // SQLite refuses this option once it is initialized and answers SQLITE_MISUSE without applying
    // it. The call therefore proves that the engine has started and does not switch the statistics
    // on.
    EXPECT_EQ(sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 1), SQLITE_MISUSE) << "the engine started before";
    // With the statistics off SQLite reports 0 bytes in use, although a result table is open at
    // this point.
    EXPECT_EQ(sqlite3_memory_used(), 0);
}

// ---- captions --------------------------------------------------------------------------------

struct CaptionCase {
    const char *statement;
    const char *caption;
    // The statement as it must be left after the call.
    const char *rest;
};

class TabCaptionTest : public ::testing::TestWithParam<CaptionCase> {};

TEST_P(TabCaptionTest, CutsTheNamedStepLine)
{
    // Not const, because tmTabCaption works on its argument in place: it returns the title and
    // cuts the marked line out of the statement.
    QString stmt = QString::fromUtf8(GetParam().statement);
    EXPECT_EQ(tmTabCaption(stmt, QStringLiteral("Voce catalogo")), QString::fromUtf8(GetParam().caption));
    EXPECT_EQ(stmt, QString::fromUtf8(GetParam().rest));
}

// Without a marker the given name is the caption and the statement stays whole. With one, its line
// goes together with the line break that ends it, \r\n or \n alike. When the marked line is the
// last, the break before it stays, as in "SELECT 3\r\n".
INSTANTIATE_TEST_SUITE_P(Cases, TabCaptionTest,
                         ::testing::Values(CaptionCase{"SELECT 1", "Voce catalogo", "SELECT 1"},
                                           CaptionCase{"[NAMEDSTEP]  Clienti attivi \r\nSELECT * FROM C",
                                                       "Clienti attivi", "SELECT * FROM C"},
                                           CaptionCase{"[NAMEDSTEP]Titolo\nSELECT 2", "Titolo", "SELECT 2"},
                                           CaptionCase{"SELECT 3\r\n[NAMEDSTEP] Fine", "Fine", "SELECT 3\r\n"},
                                           CaptionCase{"-- a\r\n[NAMEDSTEP] Nel mezzo\r\nSELECT 4", "Nel mezzo",
                                                       "-- a\r\nSELECT 4"}));

// ---- values read back exactly ----------------------------------------------------------------

TEST_F(ResultTabsTest, SqliteValuesReadBackExactly)
{
    src->execute(QStringLiteral(
        "CREATE TABLE V (I BIGINT, F DOUBLE, D NUMERIC(12,2), T VARCHAR(20), DT DATE, TS TIMESTAMP, B BLOB)"));
    // 9007199254740993 is 2^53 + 1, which a double would turn into 9007199254740992. The blob
    // begins with a zero byte, which would end it early if it were handled as a C string.
    src->execute(QStringLiteral("INSERT INTO V VALUES (9007199254740993, 0.1, '12.50', 'àé''x', '2024-02-29', "
                                "'2024-12-31 23:59:58.123', x'00FF10')"));
    src->execute(QStringLiteral("INSERT INTO V VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL)"));
    addRead(*src, QStringLiteral("SELECT * FROM V"));
    const auto &cols = tabs.db().columns(0);
    ASSERT_EQ(cols.size(), 7);
    // Types, scale and size come from the declared column types: BIGINT gives a large integer,
    // NUMERIC(12,2) a decimal with scale 2, VARCHAR(20) a size of 20.
    EXPECT_EQ(cols.at(0).type, FieldType::ftLargeint);
    EXPECT_EQ(cols.at(2).type, FieldType::ftFMTBcd);
    EXPECT_EQ(cols.at(2).scale, 2);
    EXPECT_EQ(cols.at(3).size, 20);
    const auto rows = tabs.db().readRows(0, 0, 10);
    ASSERT_EQ(rows.size(), 2);
    const auto &r = rows.at(0);
    EXPECT_EQ(r.at(0).toLongLong(), 9007199254740993LL);
    EXPECT_EQ(r.at(1).toDouble(), 0.1);
    // SQLite's NUMERIC affinity stores '12.50' as the number 12.5, so the last zero comes back
    // through the column's scale.
    EXPECT_EQ(r.at(2).toString(), QStringLiteral("12.50"));
    EXPECT_EQ(r.at(3).toString(), QStringLiteral("àé'x"));
    EXPECT_EQ(r.at(4).toDate(), QDate(2024, 2, 29));
    EXPECT_EQ(r.at(5).toDateTime(), QDateTime(QDate(2024, 12, 31), QTime(23, 59, 58, 123)));
    EXPECT_EQ(r.at(6).toByteArray(), QByteArray::fromHex("00FF10"));
    // Null reads back as an invalid QVariant in all seven columns, distinct from 0 and from an
    // empty text.
    for (const QVariant &v : rows.at(1))
        EXPECT_FALSE(v.isValid());
}

TEST_F(ResultTabsTest, PostgresValuesReadBackExactly)
{
    if (!pgAvailable())
        GTEST_SKIP() << "PostgreSQL test server not running";
    auto pg = pgConnection();
    // The casts fix each column's type and scale. The bigint lies above 2^53 and the column big
    // has 22 digits, so neither survives a trip through a double; -0.001 checks that the sign is
    // kept when the whole part is 0.
    addRead(*pg,
            QStringLiteral(
                "SELECT 42::int AS i, 12345678901234567::bigint AS b, 1.50::numeric(10,2) AS d2, "
                "123456789012345678.1234::numeric(30,4) AS big, -0.001::numeric(8,3) AS neg, 'ciao'::varchar(10) AS s, "
                "DATE '2023-01-02' AS dt, TIMESTAMP '2023-01-02 03:04:05.678' AS ts, '\\xdeadbeef'::bytea AS bl, "
                "NULL::numeric(5,1) AS nul"));
    const auto &cols = tabs.db().columns(0);
    ASSERT_EQ(cols.size(), 10);
    EXPECT_EQ(cols.at(2).scale, 2);
    EXPECT_EQ(cols.at(5).size, 10);
    const auto r = tabs.db().readRows(0, 0, 1).at(0);
    EXPECT_EQ(r.at(0).toLongLong(), 42);
    EXPECT_EQ(r.at(1).toLongLong(), 12345678901234567LL);
    EXPECT_EQ(r.at(2).toString(), QStringLiteral("1.50"));
    EXPECT_EQ(r.at(3).toString(), QStringLiteral("123456789012345678.1234"));
    EXPECT_EQ(r.at(4).toString(), QStringLiteral("-0.001"));
    EXPECT_EQ(r.at(5).toString(), QStringLiteral("ciao"));
    EXPECT_EQ(r.at(6).toDate(), QDate(2023, 1, 2));
    EXPECT_EQ(r.at(7).toDateTime(), QDateTime(QDate(2023, 1, 2), QTime(3, 4, 5, 678)));
    EXPECT_EQ(r.at(8).toByteArray(), QByteArray::fromHex("deadbeef"));
    EXPECT_FALSE(r.at(9).isValid());
    // Decimals that fit a double are numbers for the local SQL engine, the others exact texts.
    sqlite3_stmt *st = nullptr;
    // The table is read through the engine's own handle, because typeof shows how a value is
    // stored, which readRows does not reveal.
    ASSERT_EQ(sqlite3_prepare_v2(tabs.db().handle(), "SELECT typeof(d2), typeof(big), d2 > 1 FROM CRVN_VTAB0", -1, &st,
                                 nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)), "real");
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(st, 1)), "text");
    EXPECT_EQ(sqlite3_column_int(st, 2), 1);
    sqlite3_finalize(st);
}

TEST_F(ResultTabsTest, MariadbRowsStreamIntoATab)
{
    if (!mariadbAvailable())
        GTEST_SKIP() << "MariaDB test server not running";
    auto my = mariadbConnection();
    // The second row mixes values and Nulls in the same columns, so a Null must not take over the
    // value of the row before.
    addRead(*my, QStringLiteral("SELECT 7 AS i, CAST(2.25 AS DECIMAL(6,2)) AS d, 'testo' AS s, DATE '2022-06-30' AS dt "
                                "UNION ALL SELECT 8, NULL, 'altro', NULL"));
    EXPECT_EQ(rowsOf(0),
              (QStringList{QStringLiteral("7|2.25|testo|2022-06-30"), QStringLiteral("8|<null>|altro|<null>")}));
    EXPECT_EQ(tabs.tab(0).fdMemRecCnt, QStringLiteral("SELECT"));
}

// Dates the driver cannot hold (zero dates, a zero month or day) reach the driver's values without
// their text: they are stored as Null, never as invented fields. Times, which the driver hands
// over as text, keep it past 24 hours and below zero.
TEST_F(ResultTabsTest, MariadbDatesTheDriverCannotHoldAreNull)
{
    if (!mariadbAvailable())
        GTEST_SKIP() << "MariaDB test server not running";
    auto my = mariadbConnection();
    // Set before the read, since modes such as NO_ZERO_DATE influence what the server does with
    // zero dates.
    my->execute(QStringLiteral("SET SESSION sql_mode = ''"));
    addRead(*my,
            QStringLiteral("SELECT CAST('0000-00-00' AS DATE) AS d, CAST('0000-00-00 00:00:00' AS DATETIME) AS ts, "
                           "CAST('838:59:59' AS TIME) AS t "
                           "UNION ALL SELECT CAST('2020-00-05' AS DATE), CAST('2020-02-00 10:00:00' AS DATETIME), "
                           "CAST('-01:00:00' AS TIME) "
                           "UNION ALL SELECT DATE '2022-06-30', TIMESTAMP '2022-06-30 10:11:12', TIME '10:11:12'"));
    // Row 3 is the control: ordinary values keep their date and time form with milliseconds, while
    // the times outside a day in rows 1 and 2 keep the server's text.
    EXPECT_EQ(rowsOf(0).join(QLatin1Char('\n')).toStdString(),
              "<null>|<null>|838:59:59\n<null>|<null>|-01:00:00\n2022-06-30|2022-06-30T10:11:12.000|10:11:12.000");
}

TEST(ResultDatabaseNames, TableNumbers)
{
    EXPECT_EQ(ResultDatabase::tableNumber(QStringLiteral("CRVN_VTAB0")), 0);
    // Letter case, blanks around the name and a final semicolon do not matter.
    EXPECT_EQ(ResultDatabase::tableNumber(QStringLiteral(" crvn_vtab19;")), 19);
    // Twenty tabs mean tables 0 to 19, so 20 is no table. A leading zero is refused too, which
    // leaves one spelling for each number.
    EXPECT_EQ(ResultDatabase::tableNumber(QStringLiteral("CRVN_VTAB20")), -1);
    EXPECT_EQ(ResultDatabase::tableNumber(QStringLiteral("CRVN_VTAB01")), -1);
    EXPECT_EQ(ResultDatabase::tableNumber(QStringLiteral("CLIENTI")), -1);
}

} // namespace
