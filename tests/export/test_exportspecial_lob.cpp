// Commands that run a query: large objects to files (EXPORTBLOBFROMSQL, EXPORTBLOBFROMSQLB64) and
// query rows to a file (EXPORTDATAFROMSQL), through the special function table, on SQLite files
// and on the PostgreSQL test server when it runs.
#include "core/dbaccess.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/pkqerror.h"
#include "export/exportformats.h"
#include "export/specialexport.h"
#include "export/specialexport_internal.h"
#include "export_fixture.h"
#include "run/resultdb.h"
#include "run/resulttabs.h"
#include "run/virtualstmt.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace pkq;
using pkqtest::TempFolder;

namespace {

// A missing or unreadable file gives an empty array, just as an empty file does, so a comparison
// with expected bytes fails instead of raising. Checks that a file is absent use QFile::exists,
// since an empty result here does not prove it.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Repeatable test content from a 32-bit xorshift generator: the same size and seed give the same
// bytes, so a test rebuilds the expected data instead of storing it. With one seed a shorter
// result is the beginning of a longer one, so contents that must differ take different seeds.
QByteArray patternBytes(qsizetype n, int seed)
{
    QByteArray b(n, '\0');
    // Xorshift keeps a zero state at zero for good, so this sum must not wrap round to 0. The
    // seeds used here, 4096 at most, stay far from that.
    quint32 x = 2463534242u + quint32(seed);
    for (qsizetype i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = char(x & 0xFF);
    }
    return b;
}

// Runs the commands on a SQLite file with two tables: DOCS pairs names with large objects, PERS
// holds plain rows for the data export. The temporary folder, the run context, runCommand,
// failureOf and logText come from the base fixture.
class LobCommandTest : public pkqtest::SpecialCommandFixture {
protected:
    LobCommandTest() : SpecialCommandFixture(QStringLiteral("Lob")) {}

    void SetUp() override
    {
        appPaths().baseFolder = tmp.path();
        db = std::make_unique<DbConnection>(QStringList{
            QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + tmp.file(QStringLiteral("lob.db"))});
        db->open();
        // The base fixture gets a borrowed pointer. db stays the owner, so it must stay open for
        // as long as a test runs commands.
        connection = db.get();
        db->execute(QStringLiteral(
            "CREATE TABLE DOCS (ID INTEGER, NOME1 VARCHAR(200), DATI1 BLOB, NOME2 VARCHAR(200), DATI2 BLOB)"));
        DbQuery ins(db.get());
        ins.setSQL(QStringLiteral("INSERT INTO DOCS VALUES (:id, :n1, :d1, :n2, :d2)"));
        ins.prepare();
        struct Row {
            int id;
            QVariant n1, d1, n2, d2;
        };
        // 3145728 + 17 = 3145745 bytes, which is 55188 groups of 57 bytes and 29 over. In Base64
        // the last line is therefore shorter than the others, and the last group of three bytes
        // needs padding.
        big = patternBytes(3 * 1024 * 1024 + 17, 1); // a few megabytes
        // Three rows with two name and content pairs each, so six possible objects. Row 1 has a
        // path as name and a name with spaces round it, row 2 a Null content and then a Null name,
        // row 3 names that climb out of the folder.
        const QList<Row> rows = {
            {1, QStringLiteral("C:\\dir\\a.pdf"), big, QStringLiteral("  secondo.bin "), patternBytes(1000, 2)},
            {2, QStringLiteral("vuoto.txt"), QVariant(QMetaType(QMetaType::QByteArray)), QString(),
             patternBytes(10, 3)},
            {3, QStringLiteral("../../fuori.txt"), QByteArray("dentro"), QStringLiteral("x./../../e"),
             QByteArray("ext")},
        };
        // The insert is prepared once and run per row. Parameters are set by position, in the
        // order in which the names stand in the statement, so :id is 0 and :d2 is 4.
        for (const Row &r : rows) {
            ins.setParam(0, r.id);
            ins.setParam(1, r.n1);
            ins.setParam(2, r.d1);
            ins.setParam(3, r.n2);
            ins.setParam(4, r.d2);
            ins.execute();
        }
        db->execute(
            QStringLiteral("CREATE TABLE PERS (ID INTEGER, NOME VARCHAR(50), NOTE VARCHAR(200), IMPORTO REAL)"));
        // NOTE becomes a;b CR LF c LF d'e: the default column separator, both kinds of line end
        // and an apostrophe in one value. The export tests trace what each option makes of them.
        db->execute(QStringLiteral(
            "INSERT INTO PERS VALUES (1, 'Rossi', 'a;b' || char(13) || char(10) || 'c' || char(10) || 'd''e', 12.5)"));
        // The second row brings a letter outside ASCII, which the text files must hold as the
        // single byte E0, and two Nulls, one in a text and one in a number column.
        db->execute(QStringLiteral("INSERT INTO PERS VALUES (2, 'citt\u00e0', NULL, NULL)"));
    }

    std::unique_ptr<DbConnection> db;
    // Kept beside the table so that the tests can compare the exported file with the bytes that
    // were stored.
    QByteArray big;
};

// The name column may hold a whole path, but the result must be one plain file name. Separators,
// colons and apostrophes drop out, so C:\dir\a.pdf becomes Cdira.pdf. Leading dots go, inner runs
// of dots shrink to one, a doubled extension is written once, and a blank or Null name becomes
// NULL.TXT.
TEST_F(LobCommandTest, FileNamesFromTheNameColumn)
{
    struct Case {
        QString name, expected;
    };
    const QList<Case> cases = {
        {QStringLiteral("C:\\dir\\a.pdf"), QStringLiteral("Cdira.pdf")},
        {QStringLiteral("  "), QStringLiteral("NULL.TXT")},
        {QString(), QStringLiteral("NULL.TXT")},
        {QStringLiteral("a.pdf.pdf"), QStringLiteral("a.pdf")},
        {QStringLiteral("l'ultimo: file.txt"), QStringLiteral("lultimo file.txt")},
        {QStringLiteral("../../fuori.txt"), QStringLiteral("fuori.txt")},
        {QStringLiteral("x./../../e"), QStringLiteral("x.e")},
        {QStringLiteral("senza"), QStringLiteral("senza")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tmCleanLobFileName(c.name), c.expected) << c.name.toStdString();
}

// The query's columns are taken in pairs, a name and then its content, so one row can give several
// files. The test does not create out/sub itself: the command has to.
TEST_F(LobCommandTest, LargeObjectsToFiles)
{
    const QString out = tmp.file(QStringLiteral("out/sub/"));
    // The result counts query rows, not files: three rows here, although five files are written.
    EXPECT_EQ(runCommand(QStringLiteral("EXPORTBLOBFROMSQL"), out,
                         QStringLiteral("SELECT NOME1, DATI1, NOME2, DATI2 FROM DOCS ORDER BY ID")),
              3);
    struct Expect {
        QString file;
        QByteArray bytes;
    };
    // Six pairs less the Null content of row 2 leave five files. The nameless content of the same
    // row still gets one, as NULL.TXT.
    const QList<Expect> files = {
        {QStringLiteral("Cdira.pdf"), big},
        {QStringLiteral("secondo.bin"), patternBytes(1000, 2)},
        {QStringLiteral("NULL.TXT"), patternBytes(10, 3)},
        {QStringLiteral("fuori.txt"), QByteArray("dentro")},
        {QStringLiteral("x.e"), QByteArray("ext")},
    };
    for (const Expect &e : files)
        EXPECT_EQ(readAll(out + e.file), e.bytes) << e.file.toStdString();
    EXPECT_FALSE(QFile::exists(out + QStringLiteral("vuoto.txt"))); // Null content: no file
    // Comparing the number of files catches a stray one that the checks by name would miss.
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), files.size());
    // Taken literally, ../../fuori.txt under out/sub/ would land in the temporary folder itself,
    // so this is the place to look for an escaped file.
    EXPECT_FALSE(QFile::exists(tmp.file(QStringLiteral("fuori.txt"))));
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("SELECT NOME1, DATI1, NOME2, DATI2 FROM DOCS ORDER BY ID")));
    // The log keeps the two counts apart, five objects from three records, and ends its lines with
    // CR LF.
    EXPECT_TRUE(log.contains(
        QStringLiteral("*** Numero oggetti   :  5\r\n*** Numero record    :  3\r\n*** Elaborazione - Fine  : ")));
    EXPECT_TRUE(log.contains(QStringLiteral(" - step n. 1 di 1 [100%] ***")));
}

// The Base64 variant of the command writes the encoded text instead of the bytes. The second half
// of the union yields a text value, so the command must cope with a content column whose type
// changes from row to row.
TEST_F(LobCommandTest, LargeObjectsToBase64Files)
{
    const QString out = tmp.file(QStringLiteral("b64/"));
    EXPECT_EQ(runCommand(QStringLiteral("EXPORTBLOBFROMSQLB64"), out,
                         QStringLiteral(
                             "SELECT NOME1, DATI1 FROM DOCS WHERE ID = 1 UNION ALL SELECT 'testo.txt', 'citt\u00e0'")),
              2);
    const QByteArray b64 = readAll(out + QStringLiteral("Cdira.pdf"));
    EXPECT_EQ(b64, tmBase64Lines(big));
    // The first line is 76 characters, which encode 57 bytes, plus CR LF: 78 bytes.
    EXPECT_EQ(b64.left(b64.indexOf('\n') + 1).size(), 78);
    // A text content is encoded from its UTF-8 bytes, so the final letter counts as the two bytes
    // C3 A0.
    EXPECT_EQ(readAll(out + QStringLiteral("testo.txt")), tmBase64Lines(QByteArray("citt\xc3\xa0")));
}

// Three ways to fail before the first record: a column count that does not make pairs, a folder
// that cannot be created and a query that cannot run. The caller sees one general message for the
// three; the log tells them apart.
TEST_F(LobCommandTest, BlockingErrorsOfTheLargeObjectExport)
{
    // A plain file under this name makes unfile/sotto/ impossible to create, whatever rights the
    // test runs with.
    QFile plain(tmp.file(QStringLiteral("unfile")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    struct Case {
        QString target, sql, logPart;
    };
    const QList<Case> cases = {
        {tmp.file(QStringLiteral("dispari/")), QStringLiteral("SELECT NOME1, DATI1, ID FROM DOCS"),
         QStringLiteral("*** ERRORE [Anomalia in estrazione dati LOB] ***\r\n*** Record elaborati : 0\r\n")},
        {tmp.file(QStringLiteral("unfile/sotto/")), QStringLiteral("SELECT NOME1, DATI1 FROM DOCS"),
         QStringLiteral("*** ERRORE [Cartella definita errata o mancante: ") + tmp.file(QStringLiteral("unfile/sotto/"))
             + QStringLiteral(" ] ***")},
        {tmp.file(QStringLiteral("cursore/")), QStringLiteral("SELECT NOME1, DATI1 FROM NESSUNA"),
         QStringLiteral("*** ERRORE [Blocco del cursore in fase di lettura] ***\r\n*** Ultimo statement SQL processato "
                        ":\r\nSELECT NOME1, DATI1 FROM NESSUNA\r\n*** FINE ***")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(failureOf(QStringLiteral("EXPORTBLOBFROMSQL"), c.target, c.sql),
                  QStringLiteral("Funzione [EXPORTBLOBFROMSQL], rilevato errore bloccante."));
        // A record count of -1 in the log marks a run that stopped on an error, which keeps it
        // distinct from a query that returned no rows, where 0 would be the count.
        EXPECT_TRUE(logText().contains(QStringLiteral("*** Numero record    :  -1\r\n") + c.logPart))
            << c.logPart.toStdString();
    }
}

TEST_F(LobCommandTest, AWriteFailureInTheMiddleIsReportedWithTheLastKey)
{
    const QString out = tmp.file(QStringLiteral("occupato/"));
    // Opening a folder for writing as a file fails, so the first pair of row 1 is written and its
    // second pair stops the run. That is why the log below counts one object and names secondo.bin
    // as the last key.
    QDir().mkpath(out + QStringLiteral("secondo.bin")); // a folder where the second file goes
    EXPECT_EQ(failureOf(QStringLiteral("EXPORTBLOBFROMSQL"), out,
                        QStringLiteral("SELECT NOME1, DATI1, NOME2, DATI2 FROM DOCS ORDER BY ID")),
              QStringLiteral("Funzione [EXPORTBLOBFROMSQL], rilevato errore bloccante."));
    const QString log = logText();
    EXPECT_TRUE(
        log.contains(QStringLiteral("*** ERRORE [Anomalia in estrazione dati LOB] ***\r\n*** Record elaborati : 1\r\n"
                                    "*** Numero oggetti   : 1\r\n*** Ultima chiave    : secondo.bin\r\n"
                                    "*** Nome del file    : secondo.bin\r\n*** FINE ***")))
        << log.toStdString();
    // There is no rollback: files written before the failure stay complete on disk.
    EXPECT_EQ(readAll(out + QStringLiteral("Cdira.pdf")), big);
}

TEST_F(LobCommandTest, QueryRowsToDelimitedAndJsonFiles)
{
    const QString sql = QStringLiteral("SELECT ID, NOME, NOTE, IMPORTO FROM PERS ORDER BY ID");
    struct Case {
        QString file, options;
        QByteArray expected;
    };
    // In a.csv the NOTE text a;b CR LF c LF d'e turns into "a b cd e": separator, CR LF and
    // apostrophe each become a space and the lone LF vanishes. With another separator the
    // semicolon stays. [noexcl] keeps the text as it is and quotes it instead, and [ONLYROW] drops
    // the header.
    const QList<Case> cases = {
        {QStringLiteral("a.csv"), QString(),
         " ID;NOME;NOTE;IMPORTO\r\n1;Rossi;a b cd e;12,5\r\n2;citt\xe0;NULL;NULL\r\n"},
        {QStringLiteral("b.csv"), QStringLiteral("[CSEP=|][ONLYROW]"),
         "1|Rossi|a;b cd e|12,5\r\n2|citt\xe0|NULL|NULL\r\n"},
        {QStringLiteral("c.txt"), QStringLiteral("[noexcl][ONLYROW]"),
         "1;Rossi;\"a;b\r\nc\nd'e\";12,5\r\n2;citt\xe0;NULL;NULL\r\n"},
        {QStringLiteral("d.csv"), QStringLiteral("[CSEP=<->]"),
         " ID<->NOME<->NOTE<->IMPORTO\r\n1<->Rossi<->a;b cd e<->12,5\r\n2<->citt\xe0<->NULL<->NULL\r\n"},
    };
    for (const Case &c : cases) {
        const QString target = tmp.file(QStringLiteral("dati/")) + c.file;
        // Options are appended to the path in square brackets and must not end up in the file
        // name, hence the checks on the bare target. Unlike the large object commands, this one
        // returns 0 and not the number of rows.
        EXPECT_EQ(runCommand(QStringLiteral("EXPORTDATAFROMSQL"), target + c.options, sql), 0);
        EXPECT_EQ(readAll(target), c.expected) << c.file.toStdString();
        EXPECT_EQ(tmLastExportFile().file, target);
    }
    // without [ADDF] the file is replaced, with it the rows are added without a header
    const QString target = tmp.file(QStringLiteral("dati/a.csv"));
    runCommand(QStringLiteral("EXPORTDATAFROMSQL"), target, sql + QStringLiteral(" LIMIT 1"));
    EXPECT_EQ(readAll(target), QByteArray(" ID;NOME;NOTE;IMPORTO\r\n1;Rossi;a b cd e;12,5\r\n"));
    runCommand(QStringLiteral("EXPORTDATAFROMSQL"), target + QStringLiteral("[ADDF]"),
               sql + QStringLiteral(" LIMIT 1"));
    EXPECT_EQ(readAll(target),
              QByteArray(" ID;NOME;NOTE;IMPORTO\r\n1;Rossi;a b cd e;12,5\r\n1;Rossi;a b cd e;12,5\r\n"));

    const QString json = tmp.file(QStringLiteral("dati/r.json"));
    runCommand(QStringLiteral("EXPORTDATAFROMSQL"), json, sql);
    // With [ADDF] the new rows must go inside the array already in the file; two arrays one after
    // the other would not parse and would leave arr empty. Elements 0 and 1 are then the first
    // run, 2 and 3 the second.
    runCommand(QStringLiteral("EXPORTDATAFROMSQL"), json + QStringLiteral("[ADDF]"), sql);
    const QJsonArray arr = QJsonDocument::fromJson(readAll(json)).array();
    ASSERT_EQ(arr.size(), 4);
    EXPECT_EQ(arr.at(1).toObject().value("NOME").toString(), QStringLiteral("citt\u00e0"));
    EXPECT_TRUE(arr.at(3).toObject().value("NOTE").isNull());
    EXPECT_EQ(arr.at(2).toObject().value("ID").toInteger(), 1);
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("*** Numero record    :  2\r\n*** Elaborazione - Fine  : ")));
}

TEST_F(LobCommandTest, QueryRowsWithLargeObjectsAndFromResultTables)
{
    // large objects go through the rows without breaking them
    const QString target = tmp.file(QStringLiteral("lob.csv"));
    runCommand(QStringLiteral("EXPORTDATAFROMSQL"), target + QStringLiteral("[ONLYROW]"),
               QStringLiteral("SELECT ID, NOME1, DATI1 FROM DOCS ORDER BY ID"));
    // The random content holds many LF bytes. If they reached the file as they are, the split
    // would give far more than four pieces.
    const QList<QByteArray> lines = readAll(target).split('\n');
    EXPECT_EQ(lines.size(), 4); // three rows and the final line end
    EXPECT_TRUE(lines.at(0).startsWith("1;C:\\dir\\a.pdf;"));

    ResultDatabase &rdb = resultTabs().db();
    // Starts at a high slot and takes the first one not open, so the test does not disturb result
    // tables that are already in use.
    int slot = 700;
    while (rdb.isOpen(slot))
        ++slot;
    rdb.storeLocalSelect(slot, QStringLiteral("SELECT 1 AS ID, 'uno' AS T UNION ALL SELECT 2, 'due'"));
    const QString local = tmp.file(QStringLiteral("local.csv"));
    // [CRVN_VTAB] sends the query to the local result tables instead of the connection. The
    // descending order shows that the SELECT itself is run and the table is not simply copied.
    runCommand(QStringLiteral("EXPORTDATAFROMSQL"), local + QStringLiteral("[CRVN_VTAB][ONLYROW]"),
               QStringLiteral("SELECT T, ID FROM ") + ResultDatabase::tableName(slot)
                   + QStringLiteral(" ORDER BY ID DESC"));
    rdb.close(slot);
    EXPECT_EQ(readAll(local), QByteArray("due;2\r\nuno;1\r\n"));
}

TEST_F(LobCommandTest, BlockingErrorsOfTheDataExport)
{
    QFile plain(tmp.file(QStringLiteral("unfile")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    EXPECT_EQ(failureOf(QStringLiteral("EXPORTDATAFROMSQL"), tmp.file(QStringLiteral("x.csv")),
                        QStringLiteral("SELECT * FROM NESSUNA")),
              QStringLiteral("Funzione [EXPORTDATAFROMSQL], rilevato errore bloccante."));
    EXPECT_TRUE(logText().contains(QStringLiteral("***ERRORE [Blocco del cursore in fase di lettura] ***\r\n")));
    // The query fails before the target is opened, so not even an empty file may remain.
    EXPECT_FALSE(QFile::exists(tmp.file(QStringLiteral("x.csv"))));
    // The parent of the target is a plain file here, so the folder error is met although the query
    // itself is valid.
    EXPECT_EQ(failureOf(QStringLiteral("EXPORTDATAFROMSQL"), tmp.file(QStringLiteral("unfile/x.csv")),
                        QStringLiteral("SELECT * FROM PERS")),
              QStringLiteral("Funzione [EXPORTDATAFROMSQL], rilevato errore bloccante."));
    EXPECT_TRUE(logText().contains(QStringLiteral("*** ERRORE [Cartella di destinazione errata o non esistente : ")
                                   + tmp.file(QStringLiteral("unfile")) + QStringLiteral("] ***")));
}

// A command written in a packed query keeps the letter case of its target path and of its query
// (paths on this platform tell cases apart); only the keywords are read without regard to case.
TEST_F(LobCommandTest, TargetPathsKeepTheirLetterCase)
{
    const QString folder = tmp.file(QStringLiteral("Dati/Misti"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString csv = folder + QStringLiteral("/Estratto_Clienti.csv");
    const QString blobs = folder + QStringLiteral("/Blob_");
    // A local set of tabs, so that the count at the end covers just the two statements below. The
    // context holds a plain pointer to it, so it has to outlive both calls.
    ResultTabs tabs;
    ctx.tabs = &tabs;
    ctx.packedFile = tmp.file(QStringLiteral("Lob.pkq"));
    ctx.run = &run;
    ctx.connection = db.get();
    ctx.driverId = QStringLiteral("SQLITE");
    // Command word, function name and option are written in odd letter case on purpose. The target
    // stands on the command's line and the query follows after the line break.
    tmExecVirtualStatement(QStringLiteral("crvn_vtabfunction ExportDataFromSql ") + csv
                               + QStringLiteral(" [onlyrow]\r\nSELECT NOME FROM PERS WHERE NOME = 'Rossi'"),
                           ctx);
    EXPECT_EQ(readAll(csv), QByteArray("Rossi\r\n"));
    // This target does not end in a slash, so its last part becomes a prefix of the file name:
    // Blob_ and Nome.Bin give Blob_Nome.Bin. X'4142' is the two bytes "AB".
    tmExecVirtualStatement(QStringLiteral("CRVN_VTABFUNCTION EXPORTBLOBFROMSQL ") + blobs
                               + QStringLiteral("\r\nSELECT 'Nome.Bin' AS N, X'4142' AS D"),
                           ctx);
    EXPECT_EQ(readAll(blobs + QStringLiteral("Nome.Bin")), QByteArray("AB"));
    // The upper-cased path is the file that would appear if the target were taken from the
    // upper-cased statement.
    EXPECT_FALSE(QFileInfo::exists(csv.toUpper()));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("Blob_Nome.Bin"), QStringLiteral("Estratto_Clienti.csv")}));
    EXPECT_EQ(tabs.count(), 2);
}

TEST_F(LobCommandTest, NoLogLeavesNoLogFile)
{
    // [NOLOG] turns off the log and not the export: the log text stays empty, the flag in the run
    // is cleared and the data file is still written.
    runCommand(QStringLiteral("EXPORTDATAFROMSQL"), tmp.file(QStringLiteral("n.csv")) + QStringLiteral("[NOLOG]"),
               QStringLiteral("SELECT * FROM PERS"));
    EXPECT_TRUE(logText().isEmpty());
    EXPECT_FALSE(run.dsnWriteLogEnabled);
    EXPECT_TRUE(QFile::exists(tmp.file(QStringLiteral("n.csv"))));
}

TEST_F(LobCommandTest, PostgreSqlLargeObjects)
{
    if (!pkqtest::pgAvailable())
        GTEST_SKIP() << "PostgreSQL test server not running";
    using pkqtest::env;
    DbConnection pg(QStringList{QStringLiteral("DriverID=PG"), "Server=" + env("PKQ_TEST_PG_HOST"),
                                "Database=" + env("PKQ_TEST_PG_DB"), "Port=" + env("PKQ_TEST_PG_PORT"),
                                "User_Name=" + env("PKQ_TEST_PG_USER"), "Password=" + env("PKQ_TEST_PG_PASSWORD")});
    pg.open();
    // A run that was broken off may have left the table on the server, which outlives the test's
    // temporary folder.
    pg.execute(QStringLiteral("DROP TABLE IF EXISTS pkq_lobcmd"));
    pg.execute(QStringLiteral("CREATE TABLE pkq_lobcmd (id int, nome text, dati bytea)"));
    DbQuery ins(&pg);
    ins.setSQL(QStringLiteral("INSERT INTO pkq_lobcmd VALUES (:i, :n, :d)"));
    ins.prepare();
    // The explicit length 3 is needed because the content starts with a zero byte, at which a
    // plain C string would end. The first object is 2 MiB.
    const QList<QPair<QString, QByteArray>> rows = {
        {QStringLiteral("D:\\arch\\grande.bin"), patternBytes(2 * 1024 * 1024, 9)},
        {QStringLiteral("piccolo.dat"), QByteArray("\x00\x01\xff", 3)}};
    int id = 0;
    for (const auto &r : rows) {
        ins.setParam(0, ++id);
        ins.setParam(1, r.first);
        ins.setParam(2, r.second);
        ins.execute();
    }
    // The call is filled in by hand so that its context points to the PostgreSQL connection and
    // not to the fixture's SQLite file. upperStatement has to be derived from the same statement.
    SpecialCommandCall call;
    call.locFromVirtual = QStringLiteral("EXPORTBLOBFROMSQL");
    call.locToTable = tmp.file(QStringLiteral("pg/"));
    call.statement =
        QStringLiteral("CRVN_VTABFUNCTION EXPORTBLOBFROMSQL x\r\nSELECT nome, dati FROM pkq_lobcmd ORDER BY id");
    call.upperStatement = call.statement.toUpper();
    ctx.packedFile = tmp.file(QStringLiteral("Lob.pkq"));
    ctx.run = &run;
    ctx.connection = &pg;
    ctx.driverId = QStringLiteral("PG");
    call.context = &ctx;
    EXPECT_EQ(SpecialFunctionRegistry::instance().run(call), 2);
    EXPECT_EQ(readAll(tmp.file(QStringLiteral("pg/Darchgrande.bin"))), rows.at(0).second);
    EXPECT_EQ(readAll(tmp.file(QStringLiteral("pg/piccolo.dat"))), rows.at(1).second);
    pg.execute(QStringLiteral("DROP TABLE pkq_lobcmd"));
}

} // namespace

namespace {

// 57 bytes fill one line of 76 characters, so the sizes lie just below, at and above one line (56,
// 57, 58) and two lines (113, 114, 115). No data must give no text at all, not a lone line end.
TEST(Base64LinesTest, SameTextAsTheLibraryEncoderInLinesOf76)
{
    for (int n : {0, 1, 2, 3, 56, 57, 58, 113, 114, 115, 171, 1000, 4096}) {
        const QByteArray data = patternBytes(n, n);
        const QByteArray plain = data.toBase64();
        QByteArray expected;
        for (qsizetype i = 0; i < plain.size(); i += 76)
            expected += plain.mid(i, 76) + "\r\n";
        EXPECT_EQ(tmBase64Lines(data), expected) << n;
    }
}

TEST(SplitBytesTest, LineEndsAndBytesOutsideTheCodePageSurviveTheSplit)
{
    TempFolder tmp;
    struct Case {
        QByteArray source;
        QList<QByteArray> parts;
    };
    // With two rows per part, the first source has the rows A, "B CR x", an empty one and C, which
    // make two parts. A lone CR stays inside its line, LF alone becomes CR LF, a last line without
    // an end gets one, and a header alone still makes a part.
    const QList<Case> cases = {
        {"H\nA\r\nB\rx\n\nC", {"H\r\nA\r\nB\rx\r\n", "H\r\n\r\nC\r\n"}},
        {"H\r\n\x81\x9d\xe0\r\n", {"H\r\n\x81\x9d\xe0\r\n"}},
        {"solo testata", {"solo testata\r\n"}},
        {"H\r\n1\r\n2\r\n3\r\n", {"H\r\n1\r\n2\r\n", "H\r\n3\r\n"}},
        {"H\r\n1\r\n2\n3\r\n4\r\n5", {"H\r\n1\r\n2\r\n", "H\r\n3\r\n4\r\n", "H\r\n5\r\n"}},
    };
    int i = 0;
    for (const Case &c : cases) {
        // The counter moves on here, so the numbers in the failure messages below start from 1.
        const QString src = tmp.file(QStringLiteral("s%1.txt").arg(i++));
        QFile f(src);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.source);
        f.close();
        SplitSettings s;
        s.rowsPerPart = 2;
        const QList<SplitPart> parts = tmSplitFile(src, s);
        ASSERT_EQ(parts.size(), c.parts.size()) << i;
        for (int p = 0; p < parts.size(); ++p)
            EXPECT_EQ(readAll(parts.at(p).file), c.parts.at(p)) << i << " " << p;
    }
}

// Large sources, where whole blocks of CR LF lines are taken at once: LF-only lines, a lone CR
// and a line longer than a block in between, parts ending inside and at the edge of a block; the
// parts against a plain line-by-line split.
TEST(SplitBytesTest, LargeSourcesGiveTheLinesOfALineByLineSplit)
{
    TempFolder tmp;
    // mixed lines: LF-only lines, a lone CR, a line longer than a block, no final line end
    QByteArray mixed = "CODICE;NOME\r\n";
    for (int i = 0; i < 30000; ++i) {
        mixed += "riga " + QByteArray::number(i) + ";valore";
        // 300 KiB in one line is more than a 256 KiB block, so this line cannot be found whole in
        // a single read.
        if (i == 5000)
            mixed += QByteArray(300 * 1024, 'x');
        if (i == 9000)
            mixed += "\rdopo un CR";
        // LF alone ends the rows 17, 7936, 15855, 23774 and 29999; the others end with CR LF. Runs
        // of regular lines are thus broken at scattered places.
        mixed += (i % 7919 == 17 || i == 29999) ? "\n" : "\r\n";
    }
    mixed += "ultima senza fine";
    // lines of 16 bytes: blocks of 256 KiB hold 16384 of them, parts end just before, at and after
    QByteArray even = "TESTATA 1234567\r\n";
    for (int i = 0; i < 40000; ++i)
        even += QByteArray::number(i).rightJustified(14, '0') + "\r\n";
    struct Case {
        QByteArray source;
        QList<qint64> perParts;
    };
    // The mixed source has 30001 rows: 7 per part give 4286 small parts, 2500 leave one row for
    // the thirteenth, and 1000000 keep them together in one part.
    const Case cases[] = {{mixed, {7, 2500, 12345, 1000000}}, {even, {16383, 16384, 16385}}};
    int n = 0;
    for (const Case &c : cases) {
        // the expected parts: every line with CR LF, the header in front of each part unless
        // only rows are asked for
        QList<QByteArray> lines = c.source.split('\n');
        if (lines.last().isEmpty())
            lines.removeLast();
        // Just the CR before the LF belongs to the line end; one in the middle of a line is
        // content and stays.
        for (QByteArray &l : lines)
            if (l.endsWith('\r'))
                l.chop(1);
        const QString src = tmp.file(QStringLiteral("grande%1.csv").arg(n++));
        pkqtest::writeFile(src, c.source);
        for (const qint64 perPart : c.perParts) {
            for (const bool onlyRow : {false, true}) {
                QList<QByteArray> want;
                for (qsizetype at = 1; at < lines.size(); at += perPart) {
                    // The first part carries the header in both modes; onlyRow takes it away from
                    // the later parts.
                    QByteArray part = want.isEmpty() || !onlyRow ? lines.first() + "\r\n" : QByteArray();
                    for (qsizetype k = at; k < std::min<qsizetype>(lines.size(), at + perPart); ++k)
                        part += lines.at(k) + "\r\n";
                    want << part;
                }
                SplitSettings s;
                s.rowsPerPart = perPart;
                s.onlyRow = onlyRow;
                const QList<SplitPart> parts = tmSplitFile(src, s);
                ASSERT_EQ(parts.size(), want.size()) << perPart;
                for (qsizetype p = 0; p < parts.size(); ++p) {
                    const QByteArray got = readAll(parts.at(p).file);
                    // Compared as a condition so that a failure prints the two sizes and not
                    // megabytes of content.
                    EXPECT_TRUE(got == want.at(p)) << perPart << " " << onlyRow << " part " << p << ": " << got.size()
                                                   << " bytes, " << want.at(p).size() << " expected";
                    // The line count of a part includes its header line, when it has one.
                    EXPECT_EQ(parts.at(p).lines, want.at(p).count('\n')) << perPart << " part " << p;
                }
            }
        }
    }
}

} // namespace

namespace {

TEST(WholeFileTest, ReplacesWholeOrLeavesTheOldFile)
{
    TempFolder tmp;
    const QString dest = tmp.file(QStringLiteral("dest.txt"));
    struct Case {
        QString file;
        QByteArray bytes;
        bool ok;
    };
    // The second text is longer than the first and replaces it completely. The third target lies
    // in a folder that does not exist, and the write must raise instead of creating it.
    const QList<Case> cases = {
        {dest, "primo", true},
        {dest, "secondo, piu lungo", true},
        {tmp.file(QStringLiteral("manca/dest.txt")), "x", false},
    };
    for (const Case &c : cases) {
        bool raised = false;
        try {
            tmWriteFileWhole(c.file, c.bytes);
        } catch (const PkqError &e) {
            raised = true;
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Errore rilevato in sede di scrittura file [") + c.file));
        }
        EXPECT_EQ(raised, !c.ok);
        if (c.ok) {
            EXPECT_EQ(readAll(c.file), c.bytes);
        }
    }
    // The list also shows that neither the successful writes nor the failed one left a temporary
    // file in the folder.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files), QStringList{QStringLiteral("dest.txt")});
    // A temporary file is often created for its owner alone; renamed over the target as it is, it
    // would lock out other users.
    EXPECT_TRUE(QFileInfo(dest).permissions() & QFileDevice::ReadOther);
}

} // namespace

namespace {

TEST(Base64FileTest, FilesOfSeveralBlocksGiveTheSameLinesAsOneBuffer)
{
    TempFolder tmp;
    // 57 * 16384 = 933888 bytes are exactly 16384 full lines; one byte more starts a new short
    // line. 2500001 is no multiple of 57 and leaves 38 bytes for the last line. An empty file has
    // to survive both directions.
    for (int n : {0, 57 * 16384, 57 * 16384 + 1, 2500001}) {
        const QByteArray data = patternBytes(n, 7);
        const QString src = tmp.file(QStringLiteral("in%1.bin").arg(n));
        const QString dest = tmp.file(QStringLiteral("out%1.b64").arg(n));
        const QString back = tmp.file(QStringLiteral("back%1.bin").arg(n));
        QFile f(src);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        f.close();
        tmConvertFileToB64(src, dest);
        EXPECT_EQ(readAll(dest), tmBase64Lines(data)) << n;
        // Decodes the file just written, so the pair of conversions must give back the source byte
        // for byte.
        tmConvertFileFromB64(dest, back);
        EXPECT_EQ(readAll(back), data) << n;
    }
}

} // namespace
