// The special command IMPORTDATAFROMFILE run as a packed query runs it: into a database table with
// its options, into a result table whose query then runs over it, and in batch mode without a
// file or with a failing record; and pkqtool import and its call services.
#include "import/importcommand.h"

#include "../export/export_fixture.h"
#include "app/assembly.h"
#include "core/helpers.h"
#include "run/resulttabs.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

// Texts shown as texts in the failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

using namespace pkq;
using pkqtest::TempFolder;
using pkqtest::writeFile;

namespace {
QString S(const char *utf8) { return QString::fromUtf8(utf8); }

// The fixture owns the connection, the result tabs and the session, and the run context only
// points to them. They live as long as the fixture object, and gtest makes a new one for each
// test, so no rows, tabs or settings pass from one test to the next.
class ImportCommand : public pkqtest::SpecialCommandFixture {
protected:
    ImportCommand() : SpecialCommandFixture(QStringLiteral("importcmd")) {}
    // The base folder, the database and the log folder are all placed in the temporary folder, so
    // that a run does not touch the user's own files. The connection is opened before the command
    // gets its address.
    void SetUp() override
    {
        assembleSubsystems();
        appPaths().baseFolder = tmp.path();
        db.setParams({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + tmp.file(QStringLiteral("cmd.db"))});
        db.open();
        connection = &db;
        ctx.tabs = &tabs;
        session.identity.dsnQueryActionLogFileDir = tmp.file(QStringLiteral("PKQLOG/"));
        session.identity.dsnActualPID = 4242;
        ctx.session = &session;
    }
    // Reads through the same connection that the import uses, so rows not yet committed would be
    // counted too. COUNT(*) gives one row even for an empty table, which is why the end of the
    // data is not tested.
    qint64 count(const QString &table)
    {
        DbQuery q(&db);
        q.open(QStringLiteral("SELECT COUNT(*) FROM ") + table);
        return q.field(0).asLargeInt();
    }
    DbConnection db;
    ResultTabs tabs;
    PkqSession session;
};

const QString kCmd = QStringLiteral("IMPORTDATAFROMFILE");
} // namespace

TEST_F(ImportCommand, OptionsOfADatabaseTarget)
{
    db.execute(QStringLiteral("CREATE TABLE DEST (A VARCHAR(10), B VARCHAR(10))"));
    const QString csv = tmp.file(QStringLiteral("three.csv"));
    // The file has no real heading line, so the option alone decides whether "x|1" is taken as a
    // header and lost or loaded as the first of three rows.
    writeFile(csv, QByteArray("x|1\r\ny|2\r\nz|3\r\n"));
    const struct {
        const char *options;
        qint64 rows;
    } cases[] = {
        {"[CSEP=|]", 2},           // the first line is the header
        {"[CSEP=|][ONLYROW]", 3},  // every line is data
        {"[CSEP=|][COMMIT=abc]", 2}, // letters keep the default commit interval
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options);
        db.execute(QStringLiteral("DELETE FROM DEST"));
        // The parameter is the file's path, a blank and then the options in brackets; the target
        // table comes from the FROM of the query. A database target gives 0 as the result, whereas
        // the result table in the next test gives -1.
        EXPECT_EQ(runCommand(kCmd, csv + QLatin1Char(' ') + S(c.options), QStringLiteral("SELECT * FROM DEST")), 0);
        EXPECT_EQ(count(QStringLiteral("DEST")), c.rows);
        // The first panel must belong to the run just made: the second case expects 3 rows in it
        // where the first expected 2.
        EXPECT_EQ(script.mainPanels.at(0), S("Eseguita importazione di [") + QString::number(c.rows)
                                               + S("] righe, dal file [") + csv + S("]"));
    }
    EXPECT_EQ(failureOf(kCmd, tmp.file(QStringLiteral("none.csv")), QStringLiteral("SELECT * FROM DEST")),
              S("File da importare [") + tmp.file(QStringLiteral("none.csv")) + S("], errato o mancante."));
    // The file is good this time, but the query names no table after FROM, so the failure comes
    // from opening the cursor on the target.
    EXPECT_EQ(failureOf(kCmd, csv, QStringLiteral("SELECT * FROM")),
              S("Funzione [IMPORTDATAFROMFILE], rilevato errore bloccante in apertura cursore."));
}

TEST_F(ImportCommand, ResultTableIsFilledAndItsQueryOpensATab)
{
    const QString csv = tmp.file(QStringLiteral("people.csv"));
    writeFile(csv, QByteArray("NOME;ETA\r\nAnna;31\r\nBruno;17\r\nCarla;45\r\n"));
    // The number in CRVN_VTAB12 chooses the result table that receives the rows. The query then
    // runs over that table, so it can filter and sort what the file has just brought in.
    const qint64 rc = runCommand(kCmd, csv + QStringLiteral(" [CRVN_VTAB]"),
                                 QStringLiteral("SELECT NOME FROM CRVN_VTAB12 WHERE NOME <> 'Bruno' ORDER BY NOME"));
    EXPECT_EQ(rc, -1); // the query's tab is the only one
    ASSERT_EQ(tabs.count(), 1);
    // Result table 12 holds all three records of the file, while the tab opened by the query shows
    // two, because its WHERE leaves out Bruno.
    EXPECT_EQ(tabs.db().rowCount(12), 3);
    const auto rows = tabs.db().readRows(tabs.tableOf(0), 0, 10);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.at(0).at(0).toString(), S("Anna"));
    EXPECT_EQ(rows.at(1).at(0).toString(), S("Carla"));
    // A query that names no result table has nowhere to put the rows.
    EXPECT_TRUE(failureOf(kCmd, csv + QStringLiteral(" [CRVN_VTAB]"), QStringLiteral("SELECT 1")).contains(S("CRVN_VTAB0")));
}

TEST_F(ImportCommand, BatchWithoutFileEndsAndAFailingRecordLeavesTheErrorBlock)
{
    // In batch mode nobody can choose a file, so a command without one has to end with an error
    // that also reaches the log.
    session.run.dsnBatchExecution = true;
    db.execute(QStringLiteral("CREATE TABLE NUMS (N INTEGER CHECK (N > 0))"));
    const QString missing = failureOf(kCmd, QString(), QStringLiteral("SELECT * FROM NUMS"));
    EXPECT_TRUE(missing.contains(S("nessun file da importare indicato"))) << missing.toStdString();
    EXPECT_TRUE(logText().contains(S("*** ERRORE [Funzione [IMPORTDATAFROMFILE], nessun file da importare indicato")));

    const QString csv = tmp.file(QStringLiteral("nums.csv"));
    writeFile(csv, QByteArray("N\r\n1\r\n2\r\n-3\r\n4\r\n"));
    // With a commit every two records, 1 and 2 are committed, and -3 breaks the CHECK as record 3.
    // The load ends there and the 4 is not inserted, so the table keeps two rows and the log
    // reports last record 3 and last commit 2.
    const QString error = failureOf(kCmd, csv + QStringLiteral(" [COMMIT=2]"), QStringLiteral("SELECT * FROM NUMS"));
    EXPECT_TRUE(error.contains(S("CHECK constraint failed"))) << error.toStdString();
    EXPECT_EQ(count(QStringLiteral("NUMS")), 2);
    const QString log = logText();
    EXPECT_TRUE(log.contains(S("*** Ultimo record    : 3\r\n*** Ultimo commit    : 2\r\n*** Numero record    :  -1\r\n")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(S("*** Statement SQL ***\r\nINSERT INTO NUMS  VALUES (\r\n  -3 )\r\n*** Statement SQL ***")))
        << log.toStdString();
    EXPECT_EQ(script.mainPanels.at(0), S("Importazione dati non eseguita o incompleta"));
}

TEST(ImportTool, ImportCommandAndServices)
{
    TempFolder tmp;
    const QString db = tmp.file(QStringLiteral("tool.db"));
    {
        // The connection lives only inside this block, so that the test no longer holds it when
        // pkqtool opens the same file from its own process.
        DbConnection c({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + db});
        c.open();
        c.execute(QStringLiteral("CREATE TABLE T (A VARCHAR(10), B INTEGER)"));
    }
    const QString packed = pkqtest::writeSqlitePacked(tmp.file(QStringLiteral("c.pkq")), db, QStringLiteral("SELECT 1;"));
    const QString csv = tmp.file(QStringLiteral("t.csv"));
    writeFile(csv, QByteArray("a,1\r\n\"b,c\",2\r\n"));
    const QStringList env{QStringLiteral("HOME=") + tmp.path()};
    // With --no-header both lines are data, and the quotes keep "b,c" together as one field, so
    // two rows fit the two columns of T. The tool prints nothing but the number of rows on its
    // standard output.
    const pkqtest::ProcessResult r = pkqtest::runProgram(
        pkqtest::pkqtoolPath(), {QStringLiteral("import"), csv, QStringLiteral("--connection"), packed,
                                 QStringLiteral("--table"), QStringLiteral("T"), QStringLiteral("--sep"), QStringLiteral(","),
                                 QStringLiteral("--no-header"), QStringLiteral("--commit"), QStringLiteral("1")},
        {}, env);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.trimmed(), S("2"));
    const pkqtest::ProcessResult bad = pkqtest::runProgram(
        pkqtest::pkqtoolPath(), {QStringLiteral("import"), tmp.file(QStringLiteral("no.csv")), QStringLiteral("--connection"),
                                 packed, QStringLiteral("--table"), QStringLiteral("T")},
        {}, env);
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_TRUE(bad.err.contains(S("File origine selezionato non esistente."))) << bad.err.toStdString();

    // Passes the arguments as compact JSON in a single command-line argument and returns the
    // "result" member of the printed object. If the output is not a JSON object, the value is
    // undefined and the comparison at the call fails.
    auto call = [&](const QString &service, const QJsonObject &args) {
        const pkqtest::ProcessResult c = pkqtest::runProgram(
            pkqtest::pkqtoolPath(),
            {QStringLiteral("call"), service, QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact))});
        EXPECT_EQ(c.exitCode, 0) << c.err.toStdString();
        return QJsonDocument::fromJson(c.out.toUtf8()).object().value(QStringLiteral("result"));
    };
    // With the field names requested, each name carries a letter for the kind of its value: 3.5
    // gives a[F] and the string gives b[S].
    EXPECT_EQ(call(QStringLiteral("tmJsonSplitBuffer"), {{"qmStrValue", "{\"a\": 3.5, \"b\": \"x\"}"}, {"qmReturnFieldNames", true}})
                  .toArray(),
              (QJsonArray{"a[F]", "b[S]"}));
    const QString utf16 = tmp.file(QStringLiteral("u.txt"));
    // The literal is split because the letter a is also a hexadecimal digit and would otherwise be
    // read as part of the \xFE escape. The length of 4 is given because the last byte is a zero.
    writeFile(utf16, QByteArray("\xFF\xFE" "a\0", 4));
    EXPECT_EQ(call(QStringLiteral("tmReadBOMandDetectEncoding"), {{"qmFileName", utf16}}).toString(), S("UTF-16LE"));
    EXPECT_EQ(call(QStringLiteral("tmSplitDelimitedRecord"), {{"qmStr", "a;\"b;c\""}, {"qmSep", ";"}}).toArray(),
              (QJsonArray{"a", "b;c"}));
}
