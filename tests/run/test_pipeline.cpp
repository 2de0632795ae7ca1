// The execution pipeline end to end: packed files written here, real databases, real result tabs.
#include "core/connsetup.h"
#include "core/dbaccess.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/pkqerror.h"
#include "core/session.h"
#include "packed/packedfile.h"
#include "run/paramsfile.h"
#include "run/pipeline.h"
#include "run/resulttabs.h"
#include "run/statements.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

using namespace pkq;

namespace {

// Each test here gets its own temporary folder, an SQLite database with three clients and a runner
// wired to one session, one connection and one set of result tabs. A test writes packed files with
// packed(), sets the batch flag or queues answers for the parameter dialog, starts the runner and
// then looks at the tabs, the recorded events or the database through count(). GoogleTest builds a
// new fixture object for every test, so tabs, session values and rows do not carry over. The plain
// tests between them check the text functions the runs depend on: cutting statements, finding
// table names and filling parameters.
class PipelineTest : public ::testing::Test {
protected:
    // The base folder lives in appPaths(), outside the fixture, so it is set again for each test
    // and points at that test's own folder before the runner is used.
    void SetUp() override
    {
        appPaths().baseFolder = tmp.path();
        session.identity.tmUserName = QStringLiteral("tester");
        session.identity.dsnApplicationName = pkqtest::corvinaPath();
        dbFile = tmp.file(QStringLiteral("data.db"));
        DbConnection c({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + dbFile});
        c.open();
        c.execute(QStringLiteral(
            "CREATE TABLE CLIENTI (ID INTEGER, NOME VARCHAR(40), CITTA VARCHAR(40), FIDO DECIMAL(12,2))"));
        // The rows are picked so that filters tell them apart: two clients in Torino and one in
        // Milano, FIDO values of 100.50, NULL and 7, and a name with a quote. Many expected row
        // counts below rest on these values, so a change here has to be carried through the tests.
        c.execute(QStringLiteral("INSERT INTO CLIENTI VALUES "
                                 "(1,'Rossi','Torino',100.50),(2,'Bianchi','Milano',NULL),(3,'O''Neil','Torino',7)"));
        c.close();
    }

    // The SQL comes second here but after the driver and database in writePacked, so the arguments
    // are reordered. An empty database name means the fixture's SQLite file; the server tests pass
    // their own name and connection data.
    QString packed(const QString &name, const QString &sql, const QString &driver = QStringLiteral("SQLITE"),
                   const QString &database = QString(), const QString &server = QString(),
                   const QString &port = QString(), const QString &user = QString(),
                   const QString &password = QString())
    {
        return pkqtest::writePacked(tmp.file(name), driver, database.isEmpty() ? dbFile : database, sql, server, port,
                                    user, password);
    }

    // Counts through a second connection, so the result shows what was committed to the file and
    // not what the runner's connection still holds open. It reads the first field of the first
    // row, so the query must return one, as COUNT(*) does.
    qint64 count(const QString &sql)
    {
        DbConnection c({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + dbFile});
        c.open();
        DbQuery q(&c);
        q.open(sql);
        return q.field(0).asLargeInt();
    }

    // The order of these members matters. They are built from top to bottom and destroyed in
    // reverse: the folder outlives whatever has files open in it, script exists before scope takes
    // its address, and session, connection and tabs exist before the runner that refers to them.
    pkqtest::TempFolder tmp;
    QString dbFile;
    ScriptedInteraction script;
    // While this scope lives, the questions and events of the pipeline go to script, which answers
    // from its queue and records them for eventsOf().
    UiScope scope{&script};
    PkqSession session;
    DatabaseConnection connection;
    ResultTabs tabs{&session.results};
    PackedRunner runner{session, connection, tabs};
};

} // namespace

TEST(SplitStatements, SeparatorsOutsideLiteralsAndComments)
{
    struct Case {
        const char *text;
        int separators;
    };
    // Each number is a count of cutting points, not of statements. The second text has three
    // semicolons but the one between quotes is masked, which leaves 2. In the open quote case both
    // the semicolon after T and the one inside 'x;' count.
    const Case cases[] = {
        {"SELECT 1;", 1},
        {"SELECT ';' FROM T; SELECT 2;", 2},
        {"SELECT 1 -- a; b\r\nFROM T;", 1},
        {"SELECT \"A;B\" FROM T;", 1},
        {"/* x; y */ SELECT 1;", 1},
        {"SELECT 'open\r\nFROM T; 'x;'", 2}, // a quote not closed on its line stops the masking
        {"", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tmSplitStatements(QString::fromLatin1(c.text)).size(), c.separators) << c.text;
    // Statements are numbered from 1. Each runs from just after the previous separator up to and
    // including its own, so the second keeps the line break in front of it, and "tail", which has
    // no separator, belongs to neither.
    const QString text = QStringLiteral("SELECT 1 FROM A;\r\nSELECT 2 FROM B;\r\ntail");
    const QList<int> seps = tmSplitStatements(text);
    EXPECT_EQ(streamStatement(text, seps, 1), QStringLiteral("SELECT 1 FROM A;"));
    EXPECT_EQ(streamStatement(text, seps, 2), QStringLiteral("\r\nSELECT 2 FROM B;"));
    // statements are cut where they end in the text as read: block comments before them and
    // characters whose upper case is longer (ß) do not shift the cut
    const QString commented =
        QStringLiteral("/* nota; prima */\r\nSELECT 'ß' FROM A;\r\n/* b */SELECT 2 FROM B; /* c; */ tail");
    // The semicolons in "nota; prima" and "c;" lie inside comments, so only two cuts remain. The ß
    // stands before both of them: its upper case is SS, so positions taken from upper-cased text
    // would fall one character too far.
    const QList<int> cuts = tmSplitStatements(commented);
    ASSERT_EQ(cuts.size(), 2);
    EXPECT_EQ(streamStatement(commented, cuts, 1), QStringLiteral("/* nota; prima */\r\nSELECT 'ß' FROM A;"));
    EXPECT_EQ(streamStatement(commented, cuts, 2), QStringLiteral("\r\n/* b */SELECT 2 FROM B;"));
}

TEST(ReadTableName, FirstWordAfterTheLastFrom)
{
    struct Case {
        const char *text, *table;
    };
    // The cases fix the rules: a schema prefix stays in the name, a line break ends it,
    // parentheses and the closing semicolon are dropped, the FROM of a subquery wins because it is
    // the last, FROMAGE is not taken for FROM, and a text with no FROM gives an empty name.
    const Case cases[] = {
        {"SELECT * FROM SCHEMA.TAB T WHERE X = 1", "SCHEMA.TAB"},
        {"SELECT * FROM TAB\r\nWHERE X = 1", "TAB"},
        {"SELECT * FROM   (TAB);", "TAB"},
        {"SELECT A FROM X WHERE B IN (SELECT C FROM Y)", "Y"},
        {"SELECT FROMAGE FROM FORMAGGI", "FORMAGGI"},
        {"SELECT 1", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tmReadTableName(QString::fromLatin1(c.text)), QString::fromLatin1(c.table)) << c.text;
}

TEST(PackedParamsFile, JsonByNameOrSemicolonList)
{
    const QStringList codes{QStringLiteral("&A"), QStringLiteral("&B"), QStringLiteral("&C"), QStringLiteral("&Z")};
    // Parses the text and fills a list that starts empty, giving back one value for each code in
    // the order of codes. With "primo", "&Z" and "secondo", the named &Z goes to the fourth place,
    // the other two fill &A and &B, and &C stays empty.
    auto apply = [&](const QString &text, const QString &driver = QStringLiteral("PG")) {
        QString error;
        const PackedParams p = parsePackedParams(text, &error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        QStringList values;
        applyPackedParams(p, codes, values, driver);
        return values;
    };
    // Members named by a declared code go to that code whatever their order; a string stays a
    // text (zeros kept), a number stays a number.
    EXPECT_EQ(apply(QStringLiteral(" {\"&Z\": \"ultimo\", \"&A\": 12.50, \"&b\": true, \"&C\": null} ")),
              (QStringList{QStringLiteral("12.50"), QStringLiteral("'true'"), QStringLiteral("''"),
                           QStringLiteral("'ultimo'")}));
    // A number passes through as written, sign and exponent included. The braces inside the string
    // neither close nor reopen the object, and the quote is taken out of the literal and joined
    // back with CHR(39). &Z has no member, so its value stays empty.
    EXPECT_EQ(apply(QStringLiteral("{\"&C\": \"00100\", \"&A\": -3e2, \"&B\": \"O'Brien } {\"}")),
              (QStringList{QStringLiteral("-3e2"), QStringLiteral("'O'|| CHR(39) ||'Brien } {'"),
                           QStringLiteral("'00100'"), QString()}));
    // The driver decides how the quote character is spelled: CHAR(39) for SQLite, where the PG
    // default above gives CHR(39). Index 1 is the place of &B.
    EXPECT_EQ(apply(QStringLiteral("{\"&B\": \"O'Brien\"}"), QStringLiteral("SQLITE")).value(1),
              QStringLiteral("'O'|| CHAR(39) ||'Brien'"));
    // Members whose names are no codes fill the parameters left, in order.
    EXPECT_EQ(apply(QStringLiteral("{\"primo\": 1, \"&Z\": \"z\", \"secondo\": 2}")),
              (QStringList{QStringLiteral("1"), QStringLiteral("2"), QString(), QStringLiteral("'z'")}));
    // A ";" list fills them in order, as written.
    EXPECT_EQ(apply(QStringLiteral("'TO';42")),
              (QStringList{QStringLiteral("'TO'"), QStringLiteral("42"), QString(), QString()}));

    // Whatever is not one flat object is refused with its reason, and nothing is applied.
    const char *bad[] = {"{\"&A\": ,}",         "{\"&A\": 1} SELECT 2", "[\"a\", \"b\"]", "{\"&A\": {\"x\": 1}}",
                         "{\"&A\": \"aperto\"", "{\"&A\": 0x10}",       "{\"&A\": 1}}"};
    // The texts cover a missing value, text after the object, an array, a nested object, an
    // unclosed string, a hexadecimal number and one brace too many. The reason and the empty list
    // are checked together, so members read before the error must not be handed out.
    for (const char *text : bad) {
        QString error;
        const PackedParams p = parsePackedParams(QString::fromUtf8(text), &error);
        EXPECT_FALSE(error.isEmpty()) << text;
        EXPECT_TRUE(p.params.isEmpty()) << text;
    }
}

TEST_F(PipelineTest, TwoStatementsRunAsAStreamIntoTwoTabs)
{
    const QString file = packed(QStringLiteral("due.pkq"),
                                QStringLiteral("SELECT * FROM CLIENTI;\r\nSELECT COUNT(*) AS N FROM CLIENTI;\r\n"));
    // Two statements are enough for the dialog to open, even though the SQL has no parameters. The
    // answer starts the stream, and one recorded event at the end shows that it was asked once for
    // the whole file, not once per statement.
    script.parameterAnswers.push_back([](ParameterRequest &r) {
        EXPECT_EQ(r.selFL_ESE_QRY_ITE, QStringLiteral("Y"));
        r.tsStmGO = 2; // "Avvia Esecuzione"
        return true;
    });
    runner.tmRunPackedList(file);
    ASSERT_EQ(tabs.count(), 2);
    // This field holds the row count as text: three clients.
    EXPECT_EQ(tabs.tab(0).fdMemPan002, QStringLiteral("3"));
    EXPECT_EQ(tabs.tab(0).fdMemPan001, QStringLiteral("Esecuzione stream di query"));
    EXPECT_EQ(tabs.tab(1).fdMemRecCnt, QStringLiteral("SELECT"));
    EXPECT_EQ(script.eventsOf(QStringLiteral("parameters")).size(), 1);
}

TEST_F(PipelineTest, WithoutTheFinalSemicolonOnlyTheFirstRuns)
{
    // There is one separator, so one statement counts, and the second SELECT is left out because
    // nothing closes it. The two differ in their filter, so a count of 1 in the tab shows that the
    // first one ran; the second would give 3.
    const QString file = packed(QStringLiteral("uno.pkq"),
                                QStringLiteral("SELECT * FROM CLIENTI WHERE ID = 1;\r\nSELECT * FROM CLIENTI"));
    runner.tmRunPackedList(file);
    ASSERT_EQ(tabs.count(), 1);
    EXPECT_EQ(tabs.tab(0).fdMemPan002, QStringLiteral("1"));
    EXPECT_EQ(tabs.tab(0).fdMemPan001, QStringLiteral("Esecuzione query singola"));
    EXPECT_TRUE(script.eventsOf(QStringLiteral("parameters")).isEmpty()); // nothing to ask
}

TEST_F(PipelineTest, BatchRunWithoutSemicolonExecutesNothing)
{
    // In a batch run a statement needs its closing semicolon to be executed. The DELETE has none,
    // so the three rows must still be there and exactly one log line must report it.
    session.run.dsnBatchExecution = true;
    const QString file = packed(QStringLiteral("nulla.pkq"), QStringLiteral("DELETE FROM CLIENTI"));
    runner.tmRunPackedList(file);
    EXPECT_EQ(tabs.count(), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM CLIENTI")), 3);
    // the unattended run tells that the statement did not run
    const auto logs = script.eventsOf(QStringLiteral("log"));
    ASSERT_EQ(logs.size(), 1);
    EXPECT_TRUE(logs.first().text.contains(QStringLiteral("non viene eseguito"))) << logs.first().text.toStdString();
}

TEST(SplitStatements, TrailingStatementIsTextBeyondBlanksAndComments)
{
    // The result is the text after the last separator, with its leading line break, or nothing
    // when only blanks and comments follow. A block comment left open reaches to the end of the
    // text. In the last case the only semicolon is inside a literal, so there is no separator and
    // the whole text is returned.
    const struct {
        const char *text;
        const char *trailing;
    } cases[] = {
        {"SELECT 1", "SELECT 1"},
        {"SELECT 1;", ""},
        {"SELECT 1;\r\n  \r\n", ""},
        {"SELECT 1;\r\n-- fine ; commento\r\n/* blocco\r\n su righe */ ", ""},
        {"SELECT 1;\r\nSELECT 2", "\r\nSELECT 2"},
        {"SELECT 1; /* non chiuso", ""},
        {"SELECT ';' AS A", "SELECT ';' AS A"},
    };
    for (const auto &c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(trailingStatement(text, tmSplitStatements(text)), QString::fromUtf8(c.trailing)) << c.text;
    }
}

TEST_F(PipelineTest, ParametersWithRecognitionBecomeLiterals)
{
    // The leading "--#-" line declares a value for &CITTA, which the dialog then proposes. &MINIMO
    // has no such line and comes to the dialog without a checked proposal.
    const QString file = packed(
        QStringLiteral("par.pkq"),
        QStringLiteral(
            "--#-&CITTA Torino\r\nSELECT NOME FROM CLIENTI WHERE CITTA = &CITTA AND FIDO >= &MINIMO ORDER BY NOME;"));
    script.parameterAnswers.push_back([](ParameterRequest &r) {
        EXPECT_EQ(r.selParmCod, QStringList({QStringLiteral("&CITTA"), QStringLiteral("&MINIMO")}));
        EXPECT_EQ(r.selParmVal.value(0), QStringLiteral("Torino")); // the declared value is proposed
        r.selParmVal[1] = QStringLiteral("7,5");                    // a decimal with comma
        // With recognition on, the texts given become SQL literals: Torino gets its quotes, and
        // 7,5 becomes the number 7.5 with a point.
        r.tsSelAutoFill = true;
        r.tsStmGO = 1;
        return true;
    });
    runner.tmRunPackedList(file);
    ASSERT_EQ(tabs.count(), 1);
    EXPECT_TRUE(runner.state().sqlStmExeRUN.contains(QStringLiteral("= 'Torino'")))
        << runner.state().sqlStmExeRUN.toStdString();
    EXPECT_TRUE(runner.state().sqlStmExeRUN.contains(QStringLiteral(">= 7.5")));
    // Of the two Torino clients, Rossi with 100.50 passes >= 7.5 and O'Neil with 7 does not, so
    // one row is left. The general list checked next keeps 7,5 as it was typed, not the converted
    // form; codes and values there are parallel lists sharing an index.
    EXPECT_EQ(tabs.tab(0).fdMemPan002, QStringLiteral("1"));
    // the values given are remembered in the general lists
    EXPECT_EQ(session.parms.wndParmValGen.value(session.parms.wndParmCodGen.indexOf(QStringLiteral("&MINIMO"))),
              QStringLiteral("7,5"));
}

TEST_F(PipelineTest, CancelledDialogRunsNothingAndStopsTheList)
{
    const QString a = packed(QStringLiteral("a.pkq"), QStringLiteral("SELECT * FROM CLIENTI WHERE ID = &ID;"));
    const QString b = packed(QStringLiteral("b.pkq"), QStringLiteral("SELECT * FROM CLIENTI;"));
    // Returning false stands for a cancelled dialog. The second file has no parameter and could
    // run by itself, so zero tabs shows that the cancel ends the whole list and not just the first
    // entry.
    script.parameterAnswers.push_back([](ParameterRequest &) { return false; });
    runner.tmRunPackedList(a + QStringLiteral("\n") + b);
    EXPECT_EQ(tabs.count(), 0);
    EXPECT_EQ(runner.state().dcModExeRun, RunMode::Cancelled);
}

TEST_F(PipelineTest, InteractiveListAsksOnceAndRunsEveryEntry)
{
    // Two entries share &CITTA and the third has no parameter, so one answer has to serve the
    // whole list.
    const QString a = packed(QStringLiteral("a.pkq"), QStringLiteral("SELECT * FROM CLIENTI WHERE CITTA = &CITTA;"));
    const QString b = packed(QStringLiteral("b.pkq"), QStringLiteral("SELECT NOME FROM CLIENTI WHERE CITTA = &CITTA;"));
    const QString c = packed(QStringLiteral("c.pkq"), QStringLiteral("SELECT COUNT(*) FROM CLIENTI;"));
    const QString list = tmp.file(QStringLiteral("lista.txt"));
    QFile f(list);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The list file holds one full path per line, written in the local 8-bit encoding.
    f.write((a + "\r\n" + b + "\r\n" + c + "\r\n").toLocal8Bit());
    f.close();
    script.parameterAnswers.push_back([](ParameterRequest &r) {
        // Gives every requested code the same text, sized from the codes so that the two lists
        // stay the same length.
        r.selParmVal = QStringList(r.selParmCod.size(), QStringLiteral("Milano"));
        r.tsSelAutoFill = true;
        r.tsStmGO = 2;
        return true;
    });
    runner.tmRunPackedList(list);
    EXPECT_EQ(script.eventsOf(QStringLiteral("parameters")).size(), 1);
    ASSERT_EQ(tabs.count(), 3);
    // Milano matches only Bianchi, so one row in each of the first two tabs shows that the single
    // answer reached both files.
    EXPECT_EQ(tabs.tab(0).fdMemPan002, QStringLiteral("1"));
    EXPECT_EQ(tabs.tab(1).fdMemPan002, QStringLiteral("1"));
}

TEST_F(PipelineTest, FailingStatementRollsBackKeepsEarlierTabsAndReports)
{
    session.run.dsnBatchExecution = true; // batch runs are streams
    // The failing SELECT stands between an UPDATE that works and a DELETE that would empty the
    // table, so the checks can tell what ran before the error and what did not run after it.
    const QString file = packed(
        QStringLiteral("err.pkq"),
        QStringLiteral(
            "UPDATE CLIENTI SET FIDO = 0 WHERE ID = 1;\r\nSELECT * FROM NON_ESISTE;\r\nDELETE FROM CLIENTI;\r\n"));
    try {
        runner.tmRunPackedList(file);
        FAIL() << "expected an error";
    } catch (const PkqError &e) {
        // The message is a fixed heading followed by the database's own text, so only the heading
        // is compared exactly; the name of the missing table shows that the cause was passed on.
        EXPECT_TRUE(e.message().startsWith(
            QStringLiteral("Errore in esecuzione del comando SQL.\r\n\r\n[Messaggio di errore]\r\n")))
            << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("NON_ESISTE")));
    }
    ASSERT_EQ(tabs.count(), 1); // the update's tab stays
    EXPECT_EQ(tabs.tab(0).fdMemRecCnt, QStringLiteral("UPDATE"));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM CLIENTI")), 3); // the DELETE after it never ran
    // The busy mark must be cleared on the error path too, not just after a run that ends well.
    EXPECT_FALSE(runner.state().busy);
}

// Statements the database runs without a result set, though they are not data changes, are
// executed statements: each gets the tab of an update and the stream goes on to the next one.
TEST_F(PipelineTest, StatementsWithoutAResultSetAreReportedAsExecuted)
{
    session.run.dsnBatchExecution = true; // batch runs are streams
    const QString copy = tmp.file(QStringLiteral("copia.db"));
    const QString other = tmp.file(QStringLiteral("altro.db"));
    // The two paths are put in with a single arg() call, which replaces both markers in one pass,
    // so a percent sign in the first path cannot be taken for a marker. SQLite refuses VACUUM
    // inside an open transaction and VACUUM INTO on a file that already has content, hence the new
    // file name.
    const QString file =
        packed(QStringLiteral("vacuum.pkq"), QStringLiteral("VACUUM INTO '%1';\r\nATTACH DATABASE '%2' AS ALTRO;\r\n"
                                                            "SELECT COUNT(*) AS N FROM CLIENTI;\r\n")
                                                 .arg(copy, other));
    runner.tmRunPackedList(file);
    EXPECT_TRUE(script.eventsOf(QStringLiteral("message")).isEmpty());
    ASSERT_EQ(tabs.count(), 3);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(tabs.tab(i).fdMemRecCnt, QStringLiteral("UPDATE")) << i;
        EXPECT_EQ(tabs.tab(i).fdMemPan003, QStringLiteral("Statement di aggiornamento")) << i;
        // A statement without a result set still gets a table behind its tab. Its first cell holds
        // a text with the number of records, 0 for both statements here.
        EXPECT_EQ(tabs.db().readRows(tabs.tableOf(i), 0, 10).value(0).value(0).toString(),
                  QStringLiteral("Esecuzione aggiornamento numero record [0]"))
            << i;
    }
    EXPECT_EQ(tabs.tab(2).fdMemRecCnt, QStringLiteral("SELECT"));
    EXPECT_FALSE(runner.state().busy);
    // The copy the first statement wrote is whole.
    DbConnection c({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + copy});
    c.open();
    DbQuery q(&c);
    q.open(QStringLiteral("SELECT COUNT(*) FROM CLIENTI"));
    EXPECT_EQ(q.field(0).asLargeInt(), 3);
}

// The same file runs three times, each time with new content in the parameters file.
TEST_F(PipelineTest, BatchTakesValuesFromTheParamsFile)
{
    session.run.dsnBatchExecution = true;
    const QString file =
        packed(QStringLiteral("p.pkq"), QStringLiteral("SELECT NOME FROM CLIENTI WHERE CITTA = &CITTA AND ID > &ID;"));
    const QString params = tmp.file(QStringLiteral("p.Params"));
    // Torino with ID > 1 leaves only O'Neil, whichever member comes first; Milano with ID > 0
    // leaves only Bianchi. The city in the ";" list carries its own quotes because that form is
    // substituted as written, while the JSON text is turned into a literal.
    for (const auto &[content, rows] :
         {std::pair{QByteArray("{\"&CITTA\": \"Torino\", \"&ID\": 1}"), QStringLiteral("1")},
          std::pair{QByteArray("{\"&ID\": 1, \"&CITTA\": \"Torino\"}"), QStringLiteral("1")},
          std::pair{QByteArray("'Milano';0"), QStringLiteral("1")}}) {
        QFile f(params);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        session.run.dsnPackedParamsFile = params;
        // Clears the tabs of the previous pass; otherwise the count below would grow with each
        // content tried.
        tabs.tmResetResults();
        runner.tmRunPackedList(file);
        ASSERT_EQ(tabs.count(), 1) << content.constData();
        EXPECT_EQ(tabs.tab(0).fdMemPan002, rows) << content.constData();
    }
    EXPECT_TRUE(script.eventsOf(QStringLiteral("parameters")).isEmpty());
    QFile f(params);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // An object cut off after the name must stop the run with an error. The file set in the
    // session is still this one, so the next run reads the broken content.
    f.write("{\"&CITTA\": ");
    f.close();
    EXPECT_THROW(runner.tmRunPackedList(file), PkqError);
}

TEST_F(PipelineTest, MissingOrBadFilesGiveTheMessages)
{
    try {
        // An empty list is refused with its own message before any file is looked for.
        runner.tmRunPackedList(QString());
        FAIL();
    } catch (const PkqError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Nessun file pilota rilevato, verificare configurazione Packed Query"));
    }
    const QString a = packed(QStringLiteral("a.pkq"), QStringLiteral("SELECT 1;"));
    try {
        runner.tmRunPackedQuery(tmp.file(QStringLiteral("manca.pkq")));
        FAIL();
    } catch (const PkqError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Errore. Packed Query [") + tmp.file(QStringLiteral("manca.pkq"))
                                   + QStringLiteral("] selezionata errata o mancante."));
    }
    QFile f(a);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    // Swaps the third byte from the end for X, or for Y if it already is X, so the content surely
    // changes while the length stays the same.
    bytes[bytes.size() - 3] = bytes[bytes.size() - 3] == 'X' ? 'Y' : 'X';
    // Reading moved the position to the end, so without going back the changed bytes would be
    // appended to the old ones.
    f.seek(0);
    f.write(bytes);
    f.close();
    EXPECT_THROW(runner.tmRunPackedList(a), PkqError); // a changed byte fails its digest
    EXPECT_EQ(tabs.count(), 0);
}

TEST_F(PipelineTest, NamedStepCaptionsAndSelectOverResultTables)
{
    // The second statement reads CRVN_VTAB0, the table behind the first tab, so it works only
    // after the first result has been stored. Its count of 3 is the number of client rows found
    // there.
    const QString file =
        packed(QStringLiteral("step.pkq"), QStringLiteral("[NAMEDSTEP] Elenco clienti\r\nSELECT * FROM CLIENTI;\r\n"
                                                          "SELECT COUNT(*) AS N FROM CRVN_VTAB0;\r\n"));
    script.parameterAnswers.push_back([](ParameterRequest &r) {
        r.tsStmGO = 2;
        return true;
    });
    runner.tmRunPackedList(file);
    ASSERT_EQ(tabs.count(), 2);
    // the caption comes from the statement as parsed, in upper case like the rest of it
    EXPECT_EQ(tabs.tab(0).text, QStringLiteral("ELENCO CLIENTI [001]  "));
    // The marker line serves only for the caption and is taken out of the SQL kept with the tab.
    EXPECT_FALSE(tabs.tab(0).fdMemSQLStm.contains(QStringLiteral("NAMEDSTEP")));
    const auto rows = tabs.db().readRows(tabs.tableOf(1), 0, 10);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0][0].toLongLong(), 3);
}

TEST_F(PipelineTest, PostgreSqlDatesDecimalsAndUpdates)
{
    if (!pkqtest::pgAvailable())
        GTEST_SKIP() << "PostgreSQL test server not running";
    // The process id in the table name keeps test runs that share the same server from touching
    // each other's table.
    const QString t = QStringLiteral("pipe_pg_%1").arg(QCoreApplication::applicationPid());
    // The script drops a table left by an earlier run before creating it, and drops it again at
    // the end, so it can run twice in a row. Its six statements give the six tabs expected below.
    const QString sql =
        QStringLiteral("DROP TABLE IF EXISTS %1;\r\nCREATE TABLE %1 (ID INT, D DATE, V NUMERIC(31,10));\r\n"
                       "INSERT INTO %1 VALUES (1, DATE '2026-03-01', 12345678901234567890.0123456789);\r\n"
                       "UPDATE %1 SET ID = 2;\r\nSELECT ID, D, V FROM %1;\r\nDROP TABLE %1;\r\n")
            .arg(t);
    auto pgFile = [&](const QString &name) {
        return packed(name, sql, QStringLiteral("PG"), pkqtest::env("PKQ_TEST_PG_DB"), pkqtest::env("PKQ_TEST_PG_HOST"),
                      pkqtest::env("PKQ_TEST_PG_PORT"), pkqtest::env("PKQ_TEST_PG_USER"),
                      pkqtest::env("PKQ_TEST_PG_PASSWORD"));
    };
    session.run.dsnBatchExecution = true;
    runner.tmRunPackedList(pgFile(QStringLiteral("pg1.pkq")));
    // Without this the tabs of both runs would add up, and the indexes below would point into the
    // first one.
    tabs.tmResetResults();
    runner.tmRunPackedList(pgFile(QStringLiteral("pg2.pkq")));
    ASSERT_EQ(tabs.count(), 6);
    EXPECT_EQ(tabs.tab(3).fdMemRecCnt, QStringLiteral("UPDATE"));
    // Index 4 is the fifth statement, the SELECT. The ID of 2 shows that the UPDATE before it took
    // effect.
    const auto rows = tabs.db().readRows(tabs.tableOf(4), 0, 10);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0][0].toLongLong(), 2);
    EXPECT_EQ(rows[0][1].toDate(), QDate(2026, 3, 1));
    // The value has 30 digits, far more than a double can hold, so an exact match shows that it is
    // not passed through floating point on its way to the tab.
    EXPECT_EQ(rows[0][2].toString(), QStringLiteral("12345678901234567890.0123456789"));
    EXPECT_EQ(connection.logOnCount(), 1); // the second packed query reused the connection
}

TEST_F(PipelineTest, MariaDbNativeRun)
{
    if (!pkqtest::mariadbAvailable())
        GTEST_SKIP() << "MariaDB test server not running";
    const QString t = QStringLiteral("pipe_my_%1").arg(QCoreApplication::applicationPid());
    const QString file = packed(
        QStringLiteral("my.pkq"),
        QStringLiteral("CREATE TABLE %1 (ID INT, NOME VARCHAR(20));\r\nINSERT INTO %1 VALUES (1,'a'),(2,'b');\r\n"
                       "SELECT * FROM %1 ORDER BY ID;\r\nDROP TABLE %1;\r\n")
            .arg(t),
        QStringLiteral("MYSQL"), pkqtest::env("PKQ_TEST_MY_DB"), pkqtest::env("PKQ_TEST_MY_HOST"),
        pkqtest::env("PKQ_TEST_MY_PORT"), pkqtest::env("PKQ_TEST_MY_USER"), pkqtest::env("PKQ_TEST_MY_PASSWORD"));
    session.run.dsnBatchExecution = true;
    runner.tmRunPackedList(file);
    ASSERT_EQ(tabs.count(), 4);
    EXPECT_EQ(tabs.tab(1).fdMemRecCnt, QStringLiteral("UPDATE"));
    // For a data change this field holds the rows affected, where for a SELECT it holds the rows
    // read.
    EXPECT_EQ(tabs.tab(1).fdMemPan002, QStringLiteral("2")); // rows inserted
    EXPECT_EQ(tabs.tab(2).fdMemPan002, QStringLiteral("2"));
    const auto rows = tabs.db().readRows(tabs.tableOf(2), 0, 10);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1][1].toString(), QStringLiteral("b"));
}

TEST_F(PipelineTest, BatchListStartsCopiesInSequenceAndInParallel)
{
    const QString config = tmp.file(QStringLiteral("c.ini"));
    QFile cfg(config);
    ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
    cfg.write(("[GenParm]\r\nnmDirBase=" + tmp.path() + "\r\n").toLocal8Bit());
    cfg.close();
    // The entries are run by separate processes, which cannot see this test's session. They
    // inherit the environment, so the variable leads them to a configuration whose base folder is
    // the test's own.
    qputenv("CORVINA_PKQ_CONFIG", config.toLocal8Bit());
    const QString a = packed(QStringLiteral("a.pkq"), QStringLiteral("INSERT INTO CLIENTI VALUES (10,'A','X',1);\r\n"));
    const QString b = packed(QStringLiteral("b.pkq"), QStringLiteral("INSERT INTO CLIENTI VALUES (11,'B','X',1);\r\n"));
    const QString c = packed(QStringLiteral("c.pkq"), QStringLiteral("INSERT INTO CLIENTI VALUES (12,'C','X',1);\r\n"));
    session.run.dsnBatchExecution = true;
    // The first two entries run one after the other and are waited for, so their rows must be
    // there as soon as the call returns. The [EXCPAR] mark lets the third run in parallel, so its
    // row may come later.
    runner.tmRunPackedList(a + QStringLiteral("\n") + b + QStringLiteral("\n[EXCPAR]") + c);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM CLIENTI WHERE ID IN (10, 11)")), 2); // waited for
    // Checks every 50 ms for at most 200 rounds, about 10 seconds plus the time of the queries,
    // and stops as soon as the row appears.
    for (int i = 0; i < 200 && count(QStringLiteral("SELECT COUNT(*) FROM CLIENTI WHERE ID = 12")) == 0; ++i)
        QThread::msleep(50); // the parallel one was not waited for
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM CLIENTI WHERE ID = 12")), 1);
    EXPECT_TRUE(session.run.multipleRun);
    // The variable belongs to the whole test process, so it is removed to keep later tests from
    // picking up this folder.
    qunsetenv("CORVINA_PKQ_CONFIG");
}

// The kill marker ends the other copies and starts nothing; a copy starts for each entry naming
// existing files only (quotes group words, ";" joins files), and the entries that failed are kept,
// with the reason, for the end notification.
TEST_F(PipelineTest, KillMarkerTerminatesTheOtherCopiesAndOnlyExistingEntriesStart)
{
    // Children and other copies counted instead of started and terminated; the waited copy of b
    // ends with an error.
    const QString a = packed(QStringLiteral("a.pkq"), QStringLiteral("SELECT 1;\r\n"));
    const QString b = packed(QStringLiteral("b.pkq"), QStringLiteral("SELECT 1;\r\n"));
    struct CountingServices : PipelineServices {
        int kills = 0;
        QStringList started;
        QString failing;
        void killOtherCopies(const QString &) override { ++kills; }
        int startChild(const QString &, const QString &argument, bool parallel) override
        {
            // Records the argument of each start and marks the parallel ones, so one list shows
            // order, grouping and mode together.
            started << argument + (parallel ? QStringLiteral(" (parallelo)") : QString());
            // Only a waited start of exactly the failing file returns 1. The parallel start of b
            // and the joined "a;b" return 0, so b is reported once although it appears in three
            // entries.
            return argument == failing && !parallel ? 1 : 0;
        }
    } services;
    services.failing = b;
    runner.setServices(&services);
    const int &kills = services.kills;
    const QStringList &started = services.started;
    session.run.dsnBatchExecution = true;
    const QString missing = tmp.file(QStringLiteral("nope.pkq"));
    // After the kill marker come a with spaces around it, b in parallel, a and b joined into one
    // entry, a missing file, and b alone. That makes four starts, since the missing file gets
    // none, and two failures: the missing file and the last b.
    runner.tmRunPackedList(QStringLiteral("[pkq_kill]\n  %1  \n%2 [EXCPAR]\n\"%1\" ; %2\n%3\n%2\n").arg(a, b, missing));
    EXPECT_EQ(kills, 1);
    EXPECT_EQ(started, QStringList({a, b + QStringLiteral(" (parallelo)"), a + QLatin1Char(';') + b, b}));
    EXPECT_EQ(session.run.failedListEntries,
              QStringList({missing + QStringLiteral(": file inesistente [") + missing + QLatin1Char(']'),
                           b + QStringLiteral(": terminata con errore (codice 1)")}));
    EXPECT_EQ(tabs.count(), 0);
}

// The window's grid is asked before anything of the packed query is opened: a grid still filtered
// refuses the run with the pipeline's message; otherwise the run goes on and the grid of the
// selected tab is formatted once the rows are there.
TEST_F(PipelineTest, FilteredGridRefusesTheRunAndTheGridIsFormattedAfterARun)
{
    // The statement has no closing semicolon, yet outside batch mode a lone statement still runs,
    // as the single tab at the end shows.
    const QString file = packed(QStringLiteral("g.pkq"), QStringLiteral("SELECT * FROM CLIENTI"));
    // The window's side of the run: a grid that answers as told and counts its formatting.
    struct GridScript : ScriptedInteraction {
        ResultTabs *tabs = nullptr;
        bool stillFiltered = true;
        // The value -1 tells "never formatted" apart from "formatted with no tabs".
        int asked = 0, formatted = 0, tabsWhenFormatted = -1;
        bool resultGridStillFiltered() override
        {
            ++asked;
            return stillFiltered;
        }
        void formatResultGrid() override
        {
            ++formatted;
            // Notes how many tabs exist at the moment of formatting; a 1 here proves that the
            // result was in place before the grid was formatted.
            tabsWhenFormatted = tabs->count();
        }
    } grid;
    grid.tabs = &tabs;
    // From here to the end of the test this inner scope puts grid in place of the fixture's
    // script.
    UiScope gridScope(&grid);
    // These are references into grid, so changing stillFiltered below changes what the grid
    // answers, and the counters read their current values.
    bool &stillFiltered = grid.stillFiltered;
    const int &asked = grid.asked, &formatted = grid.formatted, &tabsWhenFormatted = grid.tabsWhenFormatted;
    try {
        runner.tmRunPackedList(file);
        FAIL() << "a filtered grid must refuse the run";
    } catch (const PkqError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Attenzione, rimuovere i filtri prima di attivare la nuova query."));
    }
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(tabs.count(), 0);
    EXPECT_EQ(formatted, 0);
    // The refusal has to come before the database is reached, so the connection must still be
    // closed.
    EXPECT_FALSE(connection.fdCnn.isOpen());

    stillFiltered = false;
    runner.tmRunPackedList(file);
    // The count goes from 1 to 2: the grid is asked once per run, and the earlier refusal is not
    // remembered.
    EXPECT_EQ(asked, 2);
    ASSERT_EQ(tabs.count(), 1);
    EXPECT_EQ(formatted, 1);
    EXPECT_EQ(tabsWhenFormatted, 1);
}
