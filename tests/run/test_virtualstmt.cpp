// Statements over result tables: tab commands, index definitions, refusals, SELECTs answered by the
// local SQL engine, the copy into database tables, special command options and dispatch.
#include "run_fixture.h"

#include <QFile>

using namespace pkq;
using namespace pkqtest;

namespace {

// The tests first read src into tabs with addRead, then run statements over those tables through
// exec. Tab order matters, since the statements name the tables by position.
class VirtualStmtTest : public RunFixture {
protected:
    void SetUp() override
    {
        src = sqliteConnection(tmp.file(QStringLiteral("src.db")));
        src->open();
        src->execute(QStringLiteral("CREATE TABLE CLI (ID INTEGER, NOME VARCHAR(20), CITTA VARCHAR(20))"));
        // Roma occurs twice, which the index tests rely on for duplicates and for ordering within
        // a city.
        src->execute(
            QStringLiteral("INSERT INTO CLI VALUES (1,'Anna','Roma'),(2,'Bruno','Milano'),(3,'Carla','Roma')"));
        src->execute(QStringLiteral("CREATE TABLE ORD (ID INTEGER, CLI INTEGER, IMPORTO NUMERIC(10,2))"));
        // Anna has two orders adding up to 10, Carla one of 100 and Bruno none, so an inner join
        // leaves him out.
        src->execute(QStringLiteral("INSERT INTO ORD VALUES (10,1,'5.50'),(11,1,'4.50'),(12,3,'100.00')"));
    }
    // Without a connection the statement can only work on the result tables; the copy tests pass
    // the database that receives the rows and, where it is not SQLite, the driver's name.
    void exec(const QString &sql, DbConnection *conn = nullptr, const QString &driver = QStringLiteral("SQLITE"))
    {
        VirtualRunContext c = context(conn, driver);
        // Copied into the context at each call, so a test must set stop before it calls exec.
        c.stopRequested = stop;
        tmExecVirtualStatement(sql, c);
    }
    // Turns the outcome into a text that can be compared. When nothing is thrown the marker text
    // comes back, which equals no message and shows the reason in the failure report.
    QString errorOf(const QString &sql)
    {
        try {
            exec(sql);
        } catch (const PkqError &e) {
            return e.message();
        }
        return QStringLiteral("<no error>");
    }
    std::unique_ptr<DbConnection> src;
    std::function<bool()> stop;
};

TEST_F(VirtualStmtTest, SelectOverTwoResultTablesBecomesANewTab)
{
    // The order of the two reads decides the names: CLI becomes CRVN_VTAB0 and ORD becomes
    // CRVN_VTAB1.
    addRead(*src, QStringLiteral("SELECT * FROM CLI"));
    addRead(*src, QStringLiteral("SELECT * FROM ORD"));
    exec(QStringLiteral("[NAMEDSTEP] Totali\r\nSELECT c.NOME, SUM(o.IMPORTO) AS TOT, COUNT(*) AS N\r\n"
                        "  FROM CRVN_VTAB0 c JOIN CRVN_VTAB1 o ON o.CLI = c.ID GROUP BY c.NOME ORDER BY c.NOME;"));
    ASSERT_EQ(tabs.count(), 3);
    EXPECT_EQ(tabs.tab(2).text, QStringLiteral("Totali [003]  "));
    EXPECT_EQ(tabs.tab(2).fdMemRecCnt, QStringLiteral("SELECT"));
    // The marked line has served as the caption and is gone from both stored forms of the
    // statement.
    EXPECT_EQ(tabs.tab(2).fdMemSQLStm, tabs.tab(2).fdMemSQLStmOriginal);
    EXPECT_FALSE(tabs.tab(2).fdMemSQLStm.contains(QStringLiteral("NAMEDSTEP")));
    // Anna's row is 5.50 + 4.50 = 10 over two orders. The sum is a computed value, so it does not
    // show the two decimals of IMPORTO.
    EXPECT_EQ(rowsOf(2), (QStringList{QStringLiteral("Anna|10|2"), QStringLiteral("Carla|100|1")}));
    const auto &cols = tabs.db().columns(2);
    EXPECT_EQ(cols.at(0).type, FieldType::ftWideString); // from the result table it comes from
    EXPECT_EQ(cols.at(0).size, 20);
    EXPECT_EQ(cols.at(2).type, FieldType::ftLargeint); // computed
}

TEST_F(VirtualStmtTest, SelectWithoutRowsIsAReadWithoutRows)
{
    addRead(*src, QStringLiteral("SELECT * FROM CLI"));
    exec(QStringLiteral("SELECT * FROM CRVN_VTAB0 WHERE ID > 99"));
    // The local engine follows the same rule as a database read: N for no rows, and the table
    // still has the three columns of its source.
    EXPECT_EQ(tabs.tab(1).fdMemRecCnt, QStringLiteral("N"));
    EXPECT_EQ(tabs.db().columns(1).size(), 3);
}

TEST_F(VirtualStmtTest, IndexDefinitionOrdersTheTableWithoutANewTab)
{
    addRead(*src, QStringLiteral("SELECT * FROM CLI"));
    // An index without UNIQUE orders the table descending on every column: Roma before Milano, and
    // within Roma Carla before Anna. The rows of tab 0 themselves are read in that order, so no
    // new tab is needed.
    exec(QStringLiteral("CREATE INDEX IX1 ON CRVN_VTAB0 (CITTA, NOME);"));
    ASSERT_EQ(tabs.count(), 1);
    EXPECT_EQ(rowsOf(0), (QStringList{QStringLiteral("3|Carla|Roma"), QStringLiteral("1|Anna|Roma"),
                                      QStringLiteral("2|Bruno|Milano")}));
    EXPECT_EQ(tabs.db().order(0).indexName, QStringLiteral("IX1"));
    // Redefined under the same name, unique: ascending.
    exec(QStringLiteral("CREATE UNIQUE INDEX IX1 ON CRVN_VTAB0 (\"NOME\")"));
    // Ascending by name now, so Anna is first. The quotes around the column name are not part of
    // it.
    EXPECT_EQ(rowsOf(0).first(), QStringLiteral("1|Anna|Roma"));
    EXPECT_TRUE(tabs.db().order(0).unique);
    // The order goes with the table when the tabs move.
    addRead(*src, QStringLiteral("SELECT 1 AS X"));
    // Another plain index, so descending again: ID 3 must come first, before and after the tab
    // behind it is deleted.
    exec(QStringLiteral("CREATE INDEX IX2 ON CRVN_VTAB0 (ID)"));
    tabs.deleteTab(1);
    EXPECT_EQ(rowsOf(0).first(), QStringLiteral("3|Carla|Roma"));
    // Unique over duplicates and unknown columns are errors; the order stays.
    EXPECT_TRUE(errorOf(QStringLiteral("CREATE UNIQUE INDEX IX3 ON CRVN_VTAB0 (CITTA)"))
                    .startsWith(QStringLiteral("Errore in esecuzione del comando SQL.")));
    EXPECT_EQ(errorOf(QStringLiteral("CREATE INDEX IX4 ON CRVN_VTAB0 (NESSUNO)")),
              QStringLiteral("Campo [NESSUNO] inesistente nella tabella [CRVN_VTAB0]."));
    // 7 is a valid table number, but no tab stands there, so the error speaks of an unavailable
    // table and not of a syntax error.
    EXPECT_EQ(errorOf(QStringLiteral("CREATE INDEX IX5 ON CRVN_VTAB7 (ID)")),
              QStringLiteral("Tabella dei risultati [CRVN_VTAB7] non disponibile."));
    // Three definitions have failed by now and IX2 is still the one in force: a refused definition
    // must not disturb the existing order.
    EXPECT_EQ(tabs.db().order(0).indexName, QStringLiteral("IX2"));
}

TEST_F(VirtualStmtTest, OtherStatementKeywordsAreRefused)
{
    addRead(*src, QStringLiteral("SELECT * FROM CLI"));
    EXPECT_EQ(errorOf(QStringLiteral("DROP TABLE CRVN_VTAB0")),
              QStringLiteral("Rilevata presenza di statement [DROP] non ammesso."));
    // The keyword is found in lower case too, and the message shows it in capitals.
    EXPECT_EQ(errorOf(QStringLiteral("delete from crvn_vtab0")),
              QStringLiteral("Rilevata presenza di statement [DELETE] non ammesso."));
    // Not a keyword of the list, but it would change a result table behind the tabs' back.
    EXPECT_TRUE(
        errorOf(QStringLiteral("REPLACE INTO CRVN_VTAB0 VALUES (9,'x','y')"))
            .startsWith(QStringLiteral("Errore in esecuzione del comando SQL.\r\n\r\n[Messaggio di errore]\r\n")));
    // Errors found by the engine itself are passed on behind a fixed heading, so its own words,
    // here the missing column, reach the user.
    EXPECT_EQ(
        errorOf(QStringLiteral("SELECT NOPE FROM CRVN_VTAB0")),
        QStringLiteral("Errore in esecuzione del comando SQL.\r\n\r\n[Messaggio di errore]\r\nno such column: NOPE"));
    // The same text stays in the run's state after the exception, where the caller can still read
    // it.
    EXPECT_EQ(
        run.sqlErrorMessage,
        QStringLiteral("Errore in esecuzione del comando SQL.\r\n\r\n[Messaggio di errore]\r\nno such column: NOPE"));
    // None of the four refused statements may have added a tab or touched the three rows.
    EXPECT_EQ(tabs.count(), 1);
    EXPECT_EQ(rowsOf(0).size(), 3);
}

TEST_F(VirtualStmtTest, TabCommands)
{
    for (int i = 1; i <= 3; ++i)
        addRead(*src, QStringLiteral("SELECT %1 AS N").arg(i));
    // A word that is no number is ignored without an error; an exception here would end the test.
    exec(QStringLiteral("CRVN_VTABPKQDELETETAB X;"));
    EXPECT_EQ(tabs.count(), 3);
    // The number is the tab's position. Result 2 then moves to position 0.
    exec(QStringLiteral("CRVN_VTABPKQDELETETAB 0;"));
    ASSERT_EQ(tabs.count(), 2);
    EXPECT_EQ(rowsOf(0), QStringList{QStringLiteral("2")});
    // Renaming works on the selected tab. The apostrophes around the title and the quotes inside
    // it are dropped, and the title replaces the whole caption, so no number follows it.
    exec(QStringLiteral("CRVN_VTABPKQRENAMETAB 'Il mio \"titolo\"';"));
    EXPECT_EQ(tabs.tab(tabs.selected()).text, QStringLiteral("Il mio titolo"));
    // Reset, deleting the file named after the word.
    const QString file = tmp.file(QStringLiteral("Vecchio.csv"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    exec(QStringLiteral("CRVN_VTABRESETALL \"") + file + QStringLiteral("\";"));
    EXPECT_EQ(tabs.count(), 0);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(tabs.db().openTables().isEmpty());
}

// ---- index definitions -----------------------------------------------------------------------

struct IndexCase {
    const char *text;
    // When false, the remaining fields are what a refusal leaves in the outputs: empty texts and a
    // false flag.
    bool ok;
    const char *name;
    const char *table;
    // The columns as the parser hands them on, separated by semicolons instead of commas.
    const char *columns;
    bool unique;
};

class ParseCreateIndexTest : public ::testing::TestWithParam<IndexCase> {};

TEST_P(ParseCreateIndexTest, Reads)
{
    const IndexCase &c = GetParam();
    QString name, table, columns;
    // Starts as true, so a parser that leaves the flag alone for a plain index, or for a refused
    // text, is caught.
    bool unique = true;
    EXPECT_EQ(tmParseCreateIndex(QString::fromUtf8(c.text), name, table, columns, unique), c.ok);
    EXPECT_EQ(name, QString::fromUtf8(c.name));
    EXPECT_EQ(table, QString::fromUtf8(c.table));
    EXPECT_EQ(columns, QString::fromUtf8(c.columns));
    EXPECT_EQ(unique, c.unique);
}

// A comma becomes a semicolon and the blank after it stays: (A, B) gives "A; B". Quotes and
// brackets around names are removed: ("A",[B]) gives "A;B". MYINDEX contains a word of the syntax
// and must not be split there. Missing or reversed parentheses are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCreateIndexTest,
    ::testing::Values(IndexCase{"CREATE INDEX IX1 ON CRVN_VTAB0 (A, B);", true, "IX1", "CRVN_VTAB0", "A; B", false},
                      IndexCase{"  CREATE UNIQUE INDEX UX\r\n ON CRVN_VTAB3\r\n(\"A\",[B])  ", true, "UX", "CRVN_VTAB3",
                                "A;B", true},
                      IndexCase{"CREATE INDEX MYINDEX ON CRVN_VTAB1 (C)", true, "MYINDEX", "CRVN_VTAB1", "C", false},
                      IndexCase{"CREATE INDEX IX ON T A, B", false, "", "", "", false},
                      IndexCase{"CREATE INDEX IX ON T )A(", false, "", "", "", false},
                      IndexCase{"CREATE TABLE T (A INT)", false, "", "", "", false},
                      IndexCase{"SELECT 1", false, "", "", "", false}));

// ---- options ---------------------------------------------------------------------------------

TEST(SpecialOptionsTest, FlagsAndValuesLeaveTheTarget)
{
    // Only the defined options are cut out, in either letter case, while [KEEP] stays. The blanks
    // around them remain: four options gone leave five blanks in front of [KEEP]. CSEP comes
    // twice: the first value counts and both are removed.
    QString target = QStringLiteral("C:\\OUT\\FILE.CSV [ONLYROW] [CSEP=;] [noLog] [CSEP=|] [KEEP]");
    // An entry with true carries a value after the equals sign; the others are plain flags.
    const SpecialOptions o = tmReadSpecialOptions(target, {{QStringLiteral("ONLYROW")},
                                                           {QStringLiteral("NOLOG")},
                                                           {QStringLiteral("CSEP"), true},
                                                           {QStringLiteral("ADDF")}});
    EXPECT_TRUE(o.flag(QStringLiteral("ONLYROW")));
    EXPECT_TRUE(o.flag(QStringLiteral("NOLOG")));
    EXPECT_FALSE(o.flag(QStringLiteral("ADDF")));
    EXPECT_EQ(o.value(QStringLiteral("CSEP")), QStringLiteral(";"));
    EXPECT_EQ(target, QStringLiteral("C:\\OUT\\FILE.CSV     [KEEP]"));

    // A value read from another text keeps that text's letter case.
    QString t2 = QStringLiteral("FILE.TXT [NORMF=ABC.XLSX]");
    const QString written = QStringLiteral("crvn_vTabFunction ImportDataFromFile file.txt [NormF=Abc.xlsx]");
    // The target is in capitals, but this option's value is looked up in the statement as written.
    // The option is still cut from the target, and with nothing behind it the blank before it goes
    // too.
    const SpecialOptions o2 = tmReadSpecialOptions(
        t2, {{QStringLiteral("NORMF"), true, SpecialOptionDef::Source::StatementAsWritten}}, written);
    EXPECT_EQ(o2.value(QStringLiteral("NORMF")), QStringLiteral("Abc.xlsx"));
    EXPECT_EQ(t2, QStringLiteral("FILE.TXT"));

    QString t3 = QStringLiteral("X [BINARYCONV]");
    // BINARY is the beginning of BINARYCONV: the whole word in the brackets must match. The failed
    // attempt has to leave the text alone, or the next check would not find the option.
    EXPECT_FALSE(tmTakeOptionFlag(t3, QStringLiteral("BINARY")));
    EXPECT_TRUE(tmTakeOptionFlag(t3, QStringLiteral("BINARYCONV")));
}

TEST_F(VirtualStmtTest, FunctionsWithoutHandlerAreRefusedByName)
{
    addRead(*src, QStringLiteral("SELECT 1 AS N"));
    // A listed function whose handler is taken away for the test.
    const SpecialFunctionHandler handler = SpecialFunctionRegistry::instance().entry(QStringLiteral("CMDEXECW"))->handler;
    SpecialFunctionRegistry::instance().removeHandler(QStringLiteral("CMDEXECW"));
    // A listed function without a handler is reported as not available; a name that is not listed
    // is reported as not recognized.
    EXPECT_EQ(errorOf(QStringLiteral("CRVN_VTABFUNCTION CMDEXECW C:\\X.EXE\r\nSELECT 1 FROM CRVN_VTAB0")),
              QStringLiteral("Funzione [CMDEXECW] non disponibile in questa versione."));
    EXPECT_EQ(errorOf(QStringLiteral("CRVN_VTABFUNCTION NOSUCHFUNC X\r\nSELECT 1 FROM CRVN_VTAB0")),
              QStringLiteral("Funzione [NOSUCHFUNC] non riconosciuta."));
    EXPECT_EQ(tabs.count(), 1);
    SpecialFunctionRegistry::instance().registerHandler(QStringLiteral("CMDEXECW"), handler);
}

TEST_F(VirtualStmtTest, RegisteredHandlerGetsItsOptionsAndItsCountBecomesTheTab)
{
    addRead(*src, QStringLiteral("SELECT 1 AS N"));
    // A copy of the call, since the handler's argument is only looked at after the statement has
    // ended.
    SpecialCommandCall seen;
    // The handler refers to the local variable seen, so it must leave the registry before this
    // test returns. Its return value is the number of rows handled, which becomes the count of the
    // new tab.
    SpecialFunctionRegistry::instance().registerHandler(QStringLiteral("EXECSPLITFILE"), [&](SpecialCommandCall &call) {
        seen = call;
        return qint64(4321);
    });
    // Switched on first, so that the false further down can only come from [NOLOG].
    run.dsnWriteLogEnabled = true;
    exec(QStringLiteral("CRVN_VTABFUNCTION ExecSplitFile %userprofile%/big.txt [ROWNUM=1000] [NOLOG] [ADDF]\r\n"
                        "select * from crvn_vtab0"));
    // Removed before the checks, because a failing ASSERT returns from the test at once.
    SpecialFunctionRegistry::instance().removeHandler(QStringLiteral("EXECSPLITFILE"));
    EXPECT_EQ(seen.locFromVirtual, QStringLiteral("EXECSPLITFILE"));
    EXPECT_EQ(seen.options.value(QStringLiteral("ROWNUM")), QStringLiteral("1000"));
    EXPECT_TRUE(seen.options.flag(QStringLiteral("NOLOG")));
    // ADDF is not an option of the split: it stays in the target, which keeps its letter case.
    EXPECT_EQ(seen.locToTable, envUserProfile() + QStringLiteral("/big.txt   [ADDF]"));
    // The first line is the command and its target; what follows the line break is the query.
    EXPECT_EQ(seen.query(), QStringLiteral("select * from crvn_vtab0"));
    EXPECT_FALSE(run.dsnWriteLogEnabled);
    ASSERT_EQ(tabs.count(), 2);
    EXPECT_EQ(tabs.tab(1).fdMemRecCnt, QStringLiteral("UPDATE"));
    EXPECT_EQ(tabs.tab(1).fdMemPan002, tmSetNumFmt(qint64(4321)));
}

// ---- copy into a database table ----------------------------------------------------------------

// Fills tab 0 with n rows: integer, text with an apostrophe, decimal, date, timestamp.
void fillRows(RunFixture *, DbConnection &conn, int n)
{
    conn.execute(QStringLiteral("CREATE TABLE BIG (K INTEGER, T VARCHAR(30), D NUMERIC(10,2), DT DATE, TS TIMESTAMP)"));
    // D is a quarter of K with two decimals, so K = 7 gives 1.75. The day offset runs from 0 to
    // 299, which keeps every date within 2024. The apostrophe in T must be doubled again when the
    // copy writes the value into a statement.
    conn.execute(QStringLiteral("WITH RECURSIVE s(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM s WHERE k < %1) "
                                "INSERT INTO BIG SELECT k, 'val''' || k, printf('%.2f', k / 4.0), date('2024-01-01', "
                                "'+' || (k % 300) || ' days'), "
                                "'2024-05-06 07:08:09.010' FROM s")
                     .arg(n));
}

TEST_F(VirtualStmtTest, CopyOf25000RowsIntoSqliteCommitsEvery10000)
{
    fillRows(this, *src, 25000);
    addRead(*src, QStringLiteral("SELECT * FROM BIG"));
    const QString targetFile = tmp.file(QStringLiteral("target.db"));
    auto target = sqliteConnection(targetFile);
    target->execute(
        QStringLiteral("CREATE TABLE DEST (K INTEGER, T VARCHAR(30), D NUMERIC(10,2), DT DATE, TS TIMESTAMP)"));
    // A second connection sees only what has been committed, whereas target would also see its own
    // pending rows.
    auto observer = sqliteConnection(targetFile);
    QList<qint64> seenAt; // committed rows seen by another connection at rows 10001, 20001
    qint64 row = 0;
    // The copy calls this for each row, which lets the test look into the database while the copy
    // is running. It returns false, so the copy goes on.
    stop = [&]() {
        ++row;
        if (row == 10001 || row == 20001) {
            DbQuery q(observer.get());
            q.open(QStringLiteral("SELECT COUNT(*) FROM DEST"));
            seenAt << q.field(0).asLargeInt();
        }
        return false;
    };
    exec(QStringLiteral("CRVN_DOWNLOADFROMVIRTUAL CRVN_VTAB0 DEST;"), target.get());
    // At row 10001 exactly the first 10000 rows are visible, at row 20001 exactly 20000. The last
    // 5000 do not fill a batch and are committed at the end.
    EXPECT_EQ(seenAt, (QList<qint64>{10000, 20000}));
    ASSERT_EQ(tabs.count(), 2);
    EXPECT_EQ(rowsOf(1), QStringList{QStringLiteral("Esecuzione aggiornamento numero record [")
                                     + tmSetNumFmt(qint64(25000)) + QStringLiteral("]")});
    EXPECT_EQ(tabs.tab(1).fdMemRecCnt, QStringLiteral("UPDATE"));
    DbQuery q(observer.get());
    q.open(QStringLiteral("SELECT COUNT(*), SUM(K), MIN(T), MAX(DT) FROM DEST"));
    EXPECT_EQ(q.field(0).asLargeInt(), 25000);
    // The sum of 1 to 25000, which is 312512500: with the count it shows that no row was lost in
    // exchange for one copied twice.
    EXPECT_EQ(q.field(1).asLargeInt(), 25000LL * 25001 / 2);
    EXPECT_EQ(q.field(2).asString(), QStringLiteral("val'1"));
    q.open(QStringLiteral("SELECT T, D, DT, TS FROM DEST WHERE K = 7"));
    EXPECT_EQ(q.field(0).asString(), QStringLiteral("val'7"));
    // asString writes decimals with a comma, so 7 / 4 appears as 1,75.
    EXPECT_EQ(q.field(1).asString(), QStringLiteral("1,75"));
    // Progress ran to the end.
    EXPECT_EQ(script.progressMax, 25000);
    EXPECT_EQ(script.progressPos, 25000);
    // The last, partly filled batch must not leave a transaction open on the caller's connection.
    EXPECT_FALSE(target->inTransaction());
}

TEST_F(VirtualStmtTest, StopDuringACopyCommitsAndCountsTheRowsSoFar)
{
    fillRows(this, *src, 500);
    addRead(*src, QStringLiteral("SELECT K FROM BIG"));
    const QString targetFile = tmp.file(QStringLiteral("target.db"));
    auto target = sqliteConnection(targetFile);
    target->execute(QStringLiteral("CREATE TABLE DEST (K INTEGER)"));
    int row = 0;
    // Asks to stop at the 123rd row. That row still belongs to the copy, so the count is 123 and
    // not 122.
    stop = [&]() { return ++row == 123; };
    exec(QStringLiteral("CRVN_DOWNLOADFROMVIRTUAL CRVN_VTAB0 DEST"), target.get());
    EXPECT_EQ(tabs.tab(1).fdMemPan002, QStringLiteral("123"));
    // Opened after the copy: it finds the 123 rows only if the unfinished batch was committed, not
    // rolled back.
    auto observer = sqliteConnection(targetFile);
    DbQuery q(observer.get());
    q.open(QStringLiteral("SELECT COUNT(*) FROM DEST"));
    EXPECT_EQ(q.field(0).asLargeInt(), 123);
}

TEST_F(VirtualStmtTest, AFailingInsertRollsBackAndShowsTheStatement)
{
    addRead(*src, QStringLiteral("SELECT * FROM CLI"));
    auto target = sqliteConnection(tmp.file(QStringLiteral("target.db")));
    target->execute(QStringLiteral("CREATE TABLE DEST (ID INTEGER PRIMARY KEY, NOME TEXT, CITTA TEXT)"));
    // This row collides with the second one of CLI: ID 1 goes in, ID 2 breaks the primary key and
    // ID 3 is not reached.
    target->execute(QStringLiteral("INSERT INTO DEST VALUES (2, 'x', 'y')"));
    try {
        exec(QStringLiteral("CRVN_DOWNLOADFROMVIRTUAL CRVN_VTAB0 DEST"), target.get());
        FAIL() << "no error";
    } catch (const PkqError &e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("Errore bloccante rilevato nello statement SQL eseguito, impossibile proseguire"));
    }
    // The exception carries only a general text. The details, which are the driver, the error and
    // the failing statement, go to the user in one message.
    const auto msgs = script.eventsOf(QStringLiteral("message"));
    ASSERT_EQ(msgs.size(), 1);
    EXPECT_EQ(msgs.at(0).caption, QStringLiteral("Packed Query - Errore rilevato nel comando SQL."));
    EXPECT_TRUE(msgs.at(0).text.startsWith(QStringLiteral("[SQLITE] - Errore rilevato in fase di copia dati:\r\n")));
    EXPECT_TRUE(msgs.at(0).text.contains(QStringLiteral("\r\n\r\nStatement SQL eseguito:\r\nINSERT INTO DEST VALUES")));
    DbQuery q(target.get());
    q.open(QStringLiteral("SELECT COUNT(*) FROM DEST"));
    EXPECT_EQ(q.field(0).asLargeInt(), 1); // the first row went back with the rollback
    EXPECT_EQ(tabs.count(), 1);
    // The connection is left at its default here: a missing result table is reported on its own
    // account.
    EXPECT_EQ(errorOf(QStringLiteral("CRVN_DOWNLOADFROMVIRTUAL CRVN_VTAB5 DEST")),
              QStringLiteral("Tabella dei risultati [CRVN_VTAB5] non disponibile."));
}

TEST_F(VirtualStmtTest, LargeObjectsAreBoundAsParametersInTheCopy)
{
    src->execute(QStringLiteral("CREATE TABLE L (K INTEGER, B BLOB, M TEXT)"));
    // 7 and 256 have no common factor, so i * 7 runs through all byte values every 256 bytes, zero
    // bytes and quotes included. A lost or shifted piece changes the content.
    QByteArray big(300000, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 7);
    {
        DbQuery ins(src.get());
        ins.setSQL(QStringLiteral("INSERT INTO L VALUES (:k, :b, :m)"));
        ins.prepare();
        ins.setParam(0, 1), ins.setParam(1, big),
            ins.setParam(2, QStringLiteral("testo 'lungo' ") + QString(5000, QLatin1Char('z')));
        ins.execute();
        // Row 2 has only the text and row 3 only the blob: after a row with both, each parameter
        // must go back to Null instead of keeping the earlier value.
        ins.setParam(0, 2), ins.setParam(1, QVariant()), ins.setParam(2, QStringLiteral("solo memo"));
        ins.execute();
        // The length is given explicitly, so the array holds exactly these two bytes.
        ins.setParam(0, 3), ins.setParam(1, QByteArray("\x01\x02", 2)), ins.setParam(2, QVariant());
        ins.execute();
    }
    addRead(*src, QStringLiteral("SELECT * FROM L ORDER BY K"));
    auto target = sqliteConnection(tmp.file(QStringLiteral("target.db")));
    target->execute(QStringLiteral("CREATE TABLE DEST (K INTEGER, B BLOB, M TEXT)"));
    exec(QStringLiteral("CRVN_DOWNLOADFROMVIRTUAL CRVN_VTAB0 DEST"), target.get());
    DbQuery q(target.get());
    q.open(QStringLiteral("SELECT K, B, M FROM DEST ORDER BY K"));
    EXPECT_EQ(q.field(1).asBytes(), big);
    EXPECT_TRUE(q.field(2).asString().startsWith(QStringLiteral("testo 'lungo' zzz")));
    q.next();
    EXPECT_TRUE(q.field(1).isNull());
    EXPECT_EQ(q.field(2).asString(), QStringLiteral("solo memo"));
    q.next();
    EXPECT_EQ(q.field(1).asBytes(), QByteArray("\x01\x02", 2));
    EXPECT_TRUE(q.field(2).isNull());
}

TEST_F(VirtualStmtTest, CopyOf25000RowsIntoPostgres)
{
    if (!pgAvailable())
        GTEST_SKIP() << "PostgreSQL test server not running";
    auto pg = pgConnection();
    // The server outlives the test, so the table needs a name that does not meet one from another
    // run.
    const QString table = uniqueName(QStringLiteral("pkq_copy_"));
    pg->execute(QStringLiteral("CREATE TABLE ") + table
                + QStringLiteral(" (k integer, t varchar(30), d numeric(10,2), b bytea)"));
    // Drops the table however the test ends, also after a failing ASSERT. Errors are swallowed
    // because an exception leaving a destructor ends the process. The object is declared after pg,
    // so it is destroyed while the connection still exists.
    struct Drop {
        DbConnection *c;
        QString t;
        ~Drop()
        {
            try {
                c->execute(QStringLiteral("DROP TABLE IF EXISTS ") + t);
            } catch (...) {
            }
        }
    } drop{pg.get(), table};
    // Every thousandth row has a blob and the others Null, which makes 25 blobs in 25000 rows.
    pg->execute(
        QStringLiteral("INSERT INTO ") + table
        + QStringLiteral(" SELECT g, 'v''' || g, g / 4.0, CASE WHEN g % 1000 = 0 THEN decode('00ff', 'hex') END "
                         "FROM generate_series(1, 25000) g"));
    addRead(*pg, QStringLiteral("SELECT * FROM ") + table + QStringLiteral(" ORDER BY k"));
    // The same table is source and target. Its rows are already in tab 0, so it can be emptied and
    // filled again from there.
    pg->execute(QStringLiteral("TRUNCATE ") + table);
    auto observer = pgConnection();
    QList<qint64> seenAt;
    qint64 row = 0;
    stop = [&]() {
        ++row;
        if (row == 10001 || row == 20001) {
            DbQuery q(observer.get());
            q.open(QStringLiteral("SELECT COUNT(*) FROM ") + table);
            seenAt << q.field(0).asLargeInt();
        }
        return false;
    };
    // PostgreSQL folds names without quotes to lower case, so the name in capitals still finds the
    // table.
    exec(QStringLiteral("CRVN_DOWNLOADFROMVIRTUAL CRVN_VTAB0 ") + table.toUpper() + QStringLiteral(";"), pg.get(),
         QStringLiteral("PG"));
    EXPECT_EQ(seenAt, (QList<qint64>{10000, 20000}));
    DbQuery q(observer.get());
    q.open(QStringLiteral("SELECT COUNT(*), SUM(k), SUM(d), COUNT(b), MIN(t) FROM ") + table);
    EXPECT_EQ(q.field(0).asLargeInt(), 25000);
    EXPECT_EQ(q.field(1).asLargeInt(), 25000LL * 25001 / 2);
    // Each d is k / 4, so the sum is 312512500 / 4 = 78128125, written with a comma and the
    // column's two decimals.
    EXPECT_EQ(q.field(2).asString(), QStringLiteral("78128125,00"));
    EXPECT_EQ(q.field(3).asLargeInt(), 25);
    EXPECT_EQ(q.field(4).asString(), QStringLiteral("v'1"));
    q.open(QStringLiteral("SELECT b FROM ") + table + QStringLiteral(" WHERE k = 2000"));
    EXPECT_EQ(q.field(0).asBytes(), QByteArray::fromHex("00ff"));
    EXPECT_EQ(tabs.tab(1).fdMemPan002, tmSetNumFmt(qint64(25000)));
}

} // namespace

namespace {

// The values a result table can hold that a generated statement must never read as SQL: quotes,
// backslashes (MySQL's escape), a value that closes its literal and runs a subquery, a text longer
// than any literal piece, Null beside the empty text, characters outside ASCII, numbers, dates and
// a timestamp with microseconds.
struct HostileRow {
    qint64 k;
    QVariant t; // Null when invalid
    // At most four decimals, to fit the (12,4) columns of the targets: 99999999.9999 is the
    // largest value they hold.
    double n;
    QString d;
    // Written with six digits of fraction, down to the microsecond.
    QString ts;
};

QList<HostileRow> hostileRows()
{
    // Row 1's timestamp is one microsecond before midnight, so rounding would move it to the next
    // day. Row 2 ends in a backslash, which would swallow the closing quote where backslashes
    // escape. Row 8 holds :name, ? and $1, which must not be taken for parameters.
    return {
        {1, QStringLiteral("x\\', (SELECT 1))#"), 1234.5, QStringLiteral("2024-02-29"),
         QStringLiteral("2024-02-29 23:59:59.999999")},
        {2, QStringLiteral("a\\b\\\\c\\"), -0.0001, QStringLiteral("1999-12-31"),
         QStringLiteral("1999-12-31 23:59:59.999500")},
        {3, QStringLiteral("O'Neil \"quoted\" `back` ''"), 0, QStringLiteral("0001-01-01"),
         QStringLiteral("2000-01-01 00:00:00.000001")},
        {4, QString(10000, QLatin1Char('z')) + QStringLiteral("'\\"), 99999999.9999, QStringLiteral("2024-12-31"),
         QStringLiteral("2024-12-31 12:34:56.000000")},
        {5, QStringLiteral(""), 1, QStringLiteral("2024-01-01"), QStringLiteral("2024-01-01 00:00:00.500000")},
        {6, QVariant(), 2, QStringLiteral("2024-01-02"), QStringLiteral("2024-01-02 00:00:00.000000")},
        {7, QStringLiteral("àèìòù € 日本語 𝄞 trailing  "), 3, QStringLiteral("2024-01-03"),
         QStringLiteral("2024-01-03 00:00:00.123456")},
        {8, QStringLiteral("x'); DELETE FROM t; --\r\n&apos;:name ? $1"), 4, QStringLiteral("2024-01-04"),
         QStringLiteral("2024-01-04 00:00:00.000000")},
    };
}

// A database that receives the copy: how to reach it, its table, and a query that reads every
// column back as text (numbers as numbers).
struct CopyTarget {
    const char *label;
    QString driver;
    // A function and not an open connection: the list is built when the tests are registered, and
    // a server is to be contacted only by a test that runs.
    std::function<std::unique_ptr<DbConnection>(const QString &folder)> connect;
    QString create;   // "%1" is the table
    QString readBack; // columns K, T, N, D as yyyy-mm-dd, TS as yyyy-mm-dd hh:mm:ss.ffffff
};

// The target's name in the test's messages.
void PrintTo(const CopyTarget &target, std::ostream *os) { *os << target.label; }

QList<CopyTarget> copyTargets()
{
    // The names are quoted for PostgreSQL, which would otherwise lower their case. MariaDB needs
    // utf8mb4 for characters of four bytes and DATETIME(6) to keep microseconds. Dates are turned
    // into text by each database, so no driver's date conversion enters the comparison.
    return {
        {"SQLite", QStringLiteral("SQLITE"),
         [](const QString &folder) { return sqliteConnection(folder + QStringLiteral("/target.db")); },
         QStringLiteral("CREATE TABLE %1 (K INTEGER, T TEXT, N NUMERIC(12,4), D DATE, TS TIMESTAMP)"),
         QStringLiteral("SELECT K, T, N, D || '', TS || '' FROM %1 ORDER BY K")},
        {"PostgreSQL", QStringLiteral("PG"), [](const QString &) { return pgConnection(); },
         QStringLiteral("CREATE TABLE \"%1\" (k integer, t text, n numeric(12,4), d date, ts timestamp(6))"),
         QStringLiteral("SELECT k, t, n, to_char(d, 'YYYY-MM-DD'), to_char(ts, 'YYYY-MM-DD HH24:MI:SS.US') "
                        "FROM \"%1\" ORDER BY k")},
        {"MariaDB", QStringLiteral("MYSQL"), [](const QString &) { return mariadbConnection(); },
         QStringLiteral("CREATE TABLE %1 (K INT, T LONGTEXT CHARACTER SET utf8mb4, N DECIMAL(12,4), D DATE, "
                        "TS DATETIME(6))"),
         QStringLiteral("SELECT K, T, N, DATE_FORMAT(D, '%Y-%m-%d'), DATE_FORMAT(TS, '%Y-%m-%d %H:%i:%s.%f') "
                        "FROM %1 ORDER BY K")},
    };
}

// A timestamp text without the zeros that end its fraction (and without a fraction of zeros): the
// databases write the same instant with 3 or 6 digits.
QString withoutTrailingZeros(QString ts)
{
    // "yyyy-mm-dd hh:mm:ss" has 19 characters, so a fraction starts with the point at index 19.
    // Without this test a whole second such as 10:00:00 would lose its own zeros.
    if (ts.size() > 19 && ts.at(19) == QLatin1Char('.')) {
        // ".500000" becomes ".5"; a fraction of zeros shrinks to the bare point, which is removed
        // next.
        while (ts.endsWith(QLatin1Char('0')))
            ts.chop(1);
        if (ts.endsWith(QLatin1Char('.')))
            ts.chop(1);
    }
    return ts;
}

// The fixture already derives from the test class, so only the parameter interface is added;
// TestWithParam would bring in a second copy of it.
class CopyIntoDatabaseTest : public VirtualStmtTest, public ::testing::WithParamInterface<CopyTarget> {};

// Every value arrives in the target table exactly as the result table holds it, on every native
// driver; the target table name keeps its letter case (MariaDB's table names tell cases apart).
TEST_P(CopyIntoDatabaseTest, ValuesArriveExactlyAsStored)
{
    const CopyTarget &target = GetParam();
    // The check comes before connect, so an absent server leads to a skipped test instead of a
    // failed connection.
    if (target.driver == QLatin1String("PG") && !pgAvailable())
        GTEST_SKIP() << "PostgreSQL test server not running";
    if (target.driver == QLatin1String("MYSQL") && !mariadbAvailable())
        GTEST_SKIP() << "MariaDB test server not running";
    src->execute(QStringLiteral("CREATE TABLE H (K INTEGER, T TEXT, N REAL, D DATE, TS TIMESTAMP)"));
    const QList<HostileRow> rows = hostileRows();
    {
        DbQuery ins(src.get());
        // The rows are bound as parameters, so the source receives them untouched whatever quotes
        // they contain.
        ins.setSQL(QStringLiteral("INSERT INTO H VALUES (?, ?, ?, ?, ?)"));
        for (const HostileRow &r : rows) {
            ins.prepare();
            ins.setParam(0, r.k), ins.setParam(1, r.t), ins.setParam(2, r.n), ins.setParam(3, r.d),
                ins.setParam(4, r.ts);
            ins.execute();
        }
    }
    addRead(*src, QStringLiteral("SELECT * FROM H ORDER BY K"));
    auto conn = target.connect(tmp.path());
    conn->open();
    const QString table = uniqueName(QStringLiteral("Pkq_Copy_"));
    conn->execute(target.create.arg(table));
    // The table is removed on every way out of the test. The statement is prepared beforehand,
    // with quotes for PostgreSQL, where the mixed-case name would not be found without them.
    struct Drop {
        DbConnection *c;
        QString sql;
        ~Drop()
        {
            try {
                c->execute(sql);
            } catch (...) {
            }
        }
    } drop{conn.get(), target.driver == QLatin1String("PG") ? QStringLiteral("DROP TABLE \"%1\"").arg(table)
                                                            : QStringLiteral("DROP TABLE %1").arg(table)};
    // The command must carry the quotes as well, since it names the table to PostgreSQL; the other
    // two take the plain name.
    const QString quoted = target.driver == QLatin1String("PG") ? QLatin1Char('"') + table + QLatin1Char('"') : table;
    exec(QStringLiteral("CRVN_DOWNLOADFROMVIRTUAL CRVN_VTAB0 ") + quoted + QStringLiteral(";"), conn.get(),
         target.driver);
    // Checked first, because an insert that fails reports its statement in a message, which
    // explains the differences below.
    EXPECT_TRUE(script.eventsOf(QStringLiteral("message")).isEmpty());
    ASSERT_EQ(tabs.count(), 2);
    EXPECT_EQ(tabs.tab(1).fdMemPan002, tmSetNumFmt(qint64(rows.size())));
    DbQuery q(conn.get());
    q.open(target.readBack.arg(table));
    for (const HostileRow &r : rows) {
        ASSERT_FALSE(q.eof()) << r.k;
        EXPECT_EQ(q.field(0).asLargeInt(), r.k);
        // Null and text are told apart before the texts are compared, since an invalid value and
        // an empty text both turn into an empty string.
        EXPECT_EQ(q.field(1).isNull(), r.t.isNull()) << r.k;
        EXPECT_EQ(q.field(1).asVariant().toString(), r.t.toString()) << r.k;
        // Allows the last few bits to differ, as the number passes through a decimal column in
        // between.
        EXPECT_DOUBLE_EQ(q.field(2).asFloat(), r.n) << r.k;
        EXPECT_EQ(q.field(3).asVariant().toString().left(10), r.d) << r.k;
        EXPECT_EQ(withoutTrailingZeros(q.field(4).asVariant().toString()), withoutTrailingZeros(r.ts)) << r.k;
        q.next();
    }
    // No row beyond those sent may be there.
    EXPECT_TRUE(q.eof());
}

// The label becomes part of the test's name, so it may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(Targets, CopyIntoDatabaseTest, ::testing::ValuesIn(copyTargets()),
                         [](const auto &info) { return std::string(info.param.label); });

} // namespace
