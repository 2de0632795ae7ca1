// Export files are never lost nor corrupted: a failed export leaves the earlier file byte for
// byte, parallel runs keep every row, values holding separators or line breaks read back as they
// were, and the large-object export never overwrites its own files nor writes where it must not.
// Real parts throughout: SQLite files, the test servers when they run, real parallel processes of
// the program, Python's csv module.
#include "core/dbaccess.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/pkqerror.h"
#include "export/exportformats.h"
#include "export/specialexport.h"
#include "export/spreadsheet/spreadsheet.h"
#include "export_fixture.h"
#include "packed/packedfile.h"
#include "run/resultdb.h"
#include "run/resulttabs.h"
#include "run/virtualstmt.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <gtest/gtest.h>

#include <memory>

using namespace pkq;
using pkqtest::TempFolder;

namespace {

const QString kPython = QStringLiteral("/usr/bin/python3");

// Files of a folder, hidden ones too, without the activity log folder.
QStringList filesIn(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    return names;
}

// A packed query on the SQLite file db, written to file.
void writePacked(const QString &file, const QString &db, const QString &sql)
{
    PackedConnectionSpec conn;
    conn.driverId = QStringLiteral("SQLITE");
    conn.dataBase = db;
    conn.expiry = QStringLiteral("31.12.2099");
    conn.allowedUsers = {QStringLiteral("*ALL")};
    tmPackedWriteFile(file, conn, sql);
}

// A configuration whose base folder is folder.
QString writeConfig(const TempFolder &tmp, const QString &folder)
{
    const QString config = tmp.file(QStringLiteral("c.ini"));
    pkqtest::writeFile(config, ("[GenParm]\r\nnmDirBase=" + folder + "\r\n").toLocal8Bit());
    return config;
}

// Starts every command line at once and waits for all; the exit codes and standard errors.
struct Finished {
    int exitCode = -1;
    QString err;
};
QList<Finished> runTogether(const QString &program, const QList<QStringList> &argumentLists, const QStringList &env,
                            const QString &folder)
{
    std::vector<std::unique_ptr<QProcess>> running;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QString &kv : env)
        e.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
    for (const QStringList &args : argumentLists) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(e);
        p->setWorkingDirectory(folder);
        p->start(program, args);
        running.push_back(std::move(p));
    }
    QList<Finished> done;
    for (auto &p : running) {
        p->waitForFinished(180000);
        Finished f;
        f.exitCode = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
        f.err = QString::fromUtf8(p->readAllStandardError() + p->readAllStandardOutput());
        done << f;
    }
    return done;
}

// ---- special commands on a SQLite file ------------------------------------------------------

class SafetyCommandTest : public pkqtest::SpecialCommandFixture {
protected:
    SafetyCommandTest() : SpecialCommandFixture(QStringLiteral("Sicura")) {}

    void SetUp() override
    {
        appPaths().baseFolder = tmp.path();
        pkqtest::createNumberedRows(tmp.file(QStringLiteral("s.db")), QStringLiteral("N"), QStringLiteral("I"), 5000,
                                    QStringLiteral("riga"));
        db = std::make_unique<DbConnection>(
            QStringList{QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + tmp.file("s.db")});
        db->open();
        connection = db.get();
    }

    std::unique_ptr<DbConnection> db;
};

// A query that cannot be opened, and one that breaks after thousands of rows (an integer overflow
// in row 4000), on every kind of target, replaced or appended: the earlier file stays byte for
// byte and nothing else is left in its folder.
TEST_F(SafetyCommandTest, AFailedDataExportLeavesTheEarlierFileAsItWas)
{
    const QString badOpen = QStringLiteral("SELECT * FROM NESSUNA");
    const QString badRow = QStringLiteral(
        "SELECT I, CASE WHEN I = 4000 THEN abs(-9223372036854775807 - 1) ELSE T END AS T FROM N ORDER BY I");
    struct Case {
        QString file, options;
        QByteArray earlier;
    };
    const QList<Case> cases = {
        {QStringLiteral("a.csv"), QString(), " I;T\r\n0;vecchia\r\n"},
        {QStringLiteral("b.csv"), QStringLiteral("[ADDF]"), " I;T\r\n0;vecchia\r\n"},
        {QStringLiteral("c.txt"), QStringLiteral("[NOEXCL][ONLYROW]"), "0;senza fine riga"},
        {QStringLiteral("d.txt"), QStringLiteral("[ADDF][CSEP=|]"), "0|vecchia\r\n"},
        {QStringLiteral("e.json"), QString(), "[\r\n  {\"I\":0}\r\n]\r\n"},
        {QStringLiteral("f.json"), QStringLiteral("[ADDF]"), "[\r\n  {\"I\":0}\r\n]\r\n"},
    };
    for (const QString &sql : {badOpen, badRow}) {
        for (const Case &c : cases) {
            const QString folder = tmp.file(QStringLiteral("out"));
            QDir().mkpath(folder);
            const QString target = folder + QLatin1Char('/') + c.file;
            pkqtest::writeFile(target, c.earlier);
            const QString failure = failureOf(QStringLiteral("EXPORTDATAFROMSQL"), target + c.options, sql);
            EXPECT_FALSE(failure.isEmpty()) << c.file.toStdString() << " " << sql.toStdString();
            EXPECT_EQ(pkqtest::readFile(target), c.earlier) << c.file.toStdString() << " " << sql.toStdString();
            EXPECT_EQ(filesIn(folder), QStringList{c.file}) << c.file.toStdString();
            QFile::remove(target);
        }
    }
    EXPECT_TRUE(QDir(tmp.file(QStringLiteral("Json"))).isEmpty()) << "staging files left";
    // the same queries over fewer rows succeed, so the failures above came from the query
    const QString target = tmp.file(QStringLiteral("out/ok.csv"));
    runCommand(QStringLiteral("EXPORTDATAFROMSQL"), target,
               QString(badRow).replace(QStringLiteral("ORDER BY I"), QStringLiteral("WHERE I < 3 ORDER BY I")));
    EXPECT_EQ(pkqtest::readFile(target), QByteArray("I;T\r\n1;riga 1\r\n2;riga 2\r\n"));
}

// PostgreSQL sends rows as they come: a division by zero far into the result breaks the cursor
// after thousands of rows were written to the temporary file.
TEST_F(SafetyCommandTest, APostgreSqlCursorBrokenMidwayLeavesTheEarlierFile)
{
    if (!pkqtest::pgAvailable())
        GTEST_SKIP() << "PostgreSQL test server not running";
    DbConnection pg(QStringList{
        QStringLiteral("DriverID=PG"), "Server=" + pkqtest::env("PKQ_TEST_PG_HOST"),
        "Database=" + pkqtest::env("PKQ_TEST_PG_DB"), "Port=" + pkqtest::env("PKQ_TEST_PG_PORT"),
        "User_Name=" + pkqtest::env("PKQ_TEST_PG_USER"), "Password=" + pkqtest::env("PKQ_TEST_PG_PASSWORD")});
    pg.open();
    connection = &pg;
    driverId = QStringLiteral("PG");
    for (const QString &file : {QStringLiteral("pg.csv"), QStringLiteral("pg.json")}) {
        const QString target = tmp.file(file);
        const QByteArray earlier = file.endsWith(QLatin1String("json")) ? "[\r\n  {\"x\":1}\r\n]\r\n" : "x\r\n1\r\n";
        pkqtest::writeFile(target, earlier);
        for (const QString &options : {QString(), QStringLiteral("[ADDF]")}) {
            EXPECT_FALSE(failureOf(QStringLiteral("EXPORTDATAFROMSQL"), target + options,
                                   QStringLiteral("SELECT i, 100 / (i - 90000) AS x FROM generate_series(1, 100000) i"))
                             .isEmpty());
            EXPECT_EQ(pkqtest::readFile(target), earlier) << file.toStdString() << options.toStdString();
        }
    }
}

// Large objects whose names clash, hide or vanish: a name met again gets " (n)" before its
// extension, names that cannot be files are skipped and logged, and the export goes on.
TEST_F(SafetyCommandTest, LargeObjectNamesNeverOverwriteHideOrStopTheExport)
{
    db->execute(QStringLiteral("CREATE TABLE F (ID INTEGER, NOME VARCHAR(400), DATI BLOB)"));
    const QString longName = QString(300, QLatin1Char('x')) + QStringLiteral(".bin");
    struct Row {
        QString name;
        QByteArray bytes;
    };
    const QList<Row> rows = {
        {QStringLiteral("a.pdf"), "primo"},
        {QStringLiteral(".bashrc"), "nascosto"},
        {QStringLiteral("a.pdf"), "secondo"},
        {QStringLiteral(".."), "vuoto"},
        {QStringLiteral("a (2).pdf"), "terzo"},
        {QStringLiteral("'''"), "apici"},
        {longName, "lungo"},
        {QStringLiteral("a.pdf"), "quarto"},
        {QStringLiteral("ultimo.txt"), "fine"},
    };
    DbQuery ins(db.get());
    ins.setSQL(QStringLiteral("INSERT INTO F VALUES (:i, :n, :d)"));
    ins.prepare();
    int id = 0;
    for (const Row &r : rows) {
        ins.setParam(0, ++id);
        ins.setParam(1, r.name);
        ins.setParam(2, r.bytes);
        ins.execute();
    }
    const QString out = tmp.file(QStringLiteral("lob/"));
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(runCommand(QStringLiteral("EXPORTBLOBFROMSQL"), out,
                             QStringLiteral("SELECT NOME, DATI FROM F ORDER BY ID")),
                  rows.size());
        // a second run writes the same names again, replacing its own earlier files
        const QMap<QString, QByteArray> expected = {
            {QStringLiteral("a.pdf"), "primo"},         {QStringLiteral("a (2).pdf"), "secondo"},
            {QStringLiteral("a (2) (2).pdf"), "terzo"}, {QStringLiteral("a (3).pdf"), "quarto"},
            {QStringLiteral("ultimo.txt"), "fine"},
        };
        EXPECT_EQ(filesIn(out), QStringList(expected.keys())) << pass;
        for (auto it = expected.begin(); it != expected.end(); ++it)
            EXPECT_EQ(pkqtest::readFile(out + it.key()), it.value()) << it.key().toStdString();
    }
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("*** Oggetti saltati  :  4\r\n*** Numero oggetti   :  5\r\n"
                                            "*** Numero record    :  9\r\n")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("*** Chiave             : .bashrc\r\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("oggetto scritto come: a (2).pdf")));
    EXPECT_FALSE(QFile::exists(tmp.file(QStringLiteral(".bashrc"))));
}

// ---- values that hold separators, quotes and line breaks ------------------------------------

// Reads a delimited file with Python's csv module (Windows-1252) and prints its rows as JSON.
QJsonArray pythonCsvRows(const QString &file, const QString &separator)
{
    const QString script = QStringLiteral("import csv,json,sys\n"
                                          "with open(sys.argv[1], newline='', encoding='cp1252') as f:\n"
                                          "    print(json.dumps(list(csv.reader(f, delimiter=sys.argv[2]))))\n");
    const pkqtest::ProcessResult r = pkqtest::runProgram(kPython, {QStringLiteral("-c"), script, file, separator});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QJsonDocument::fromJson(r.out.toUtf8()).array();
}

const QStringList kHostileValues = {
    QStringLiteral("semplice"),
    QStringLiteral("con;punto e virgola"),
    QStringLiteral("con|barra"),
    QStringLiteral("riga\r\nnuova"),
    QStringLiteral("solo\nLF"),
    QStringLiteral("solo\rCR"),
    QStringLiteral("\"tra virgolette\" all'inizio"),
    QStringLiteral("virgolette \"dentro\""),
    QStringLiteral("\"\""),
    QStringLiteral("città; \"tutto\"\r\ninsieme|"),
};

QJsonArray expectedRows(bool header, const QString &nullText)
{
    QJsonArray rows;
    if (header)
        rows.append(QJsonArray{QStringLiteral("ID"), QStringLiteral("V")});
    for (int i = 0; i < kHostileValues.size(); ++i)
        rows.append(QJsonArray{QString::number(i + 1), kHostileValues.at(i)});
    // the last row's value is Null
    rows.append(QJsonArray{QString::number(kHostileValues.size() + 1), nullText});
    return rows;
}

void insertHostileValues(DbConnection &c)
{
    c.execute(QStringLiteral("CREATE TABLE H (ID INTEGER, V VARCHAR(60))"));
    DbQuery ins(&c);
    ins.setSQL(QStringLiteral("INSERT INTO H VALUES (:i, :v)"));
    ins.prepare();
    for (int i = 0; i < kHostileValues.size(); ++i) {
        ins.setParam(0, i + 1);
        ins.setParam(1, kHostileValues.at(i));
        ins.execute();
    }
    c.execute(QStringLiteral("INSERT INTO H VALUES (%1, NULL)").arg(kHostileValues.size() + 1));
}

// EXPORTDATAFROMSQL with the separators kept: every value reads back as it was.
TEST_F(SafetyCommandTest, KeptSeparatorsReadBackThroughACsvReader)
{
    insertHostileValues(*db);
    for (const QString &sep : {QStringLiteral(";"), QStringLiteral("|")}) {
        const QString target = tmp.file(QStringLiteral("h.csv"));
        runCommand(QStringLiteral("EXPORTDATAFROMSQL"),
                   target + QStringLiteral("[NOEXCL][CSEP=") + sep + QLatin1Char(']'),
                   QStringLiteral("SELECT ID AS \"ID\", V FROM H ORDER BY ID"));
        QJsonArray rows = pythonCsvRows(target, sep);
        // the header's blank before ID is the system's own
        ASSERT_FALSE(rows.isEmpty());
        EXPECT_EQ(rows.at(0).toArray().at(0).toString(), QStringLiteral(" ID"));
        rows.removeFirst();
        const QJsonArray want = expectedRows(false, QStringLiteral("NULL"));
        EXPECT_EQ(rows, want) << QJsonDocument(rows).toJson().toStdString();
    }
}

// A real batch run (separator removal off) writing a CSV to its command-line target: the values
// read back through Python's csv module as they were.
TEST(BatchCsv, ValuesWithSeparatorsAndLineBreaksReadBack)
{
    TempFolder tmp;
    const QString db = tmp.file(QStringLiteral("h.db"));
    {
        DbConnection c({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + db});
        c.open();
        insertHostileValues(c);
    }
    const QString pkq = tmp.file(QStringLiteral("h.pkq"));
    writePacked(pkq, db, QStringLiteral("SELECT ID AS NUM, V FROM H ORDER BY ID;\r\n"));
    const QString target = tmp.file(QStringLiteral("lotto.csv"));
    const auto r = pkqtest::runProgram(pkqtest::corvinaPath(), {pkq, target}, QByteArray(),
                                       {QStringLiteral("CORVINA_PKQ_CONFIG=") + writeConfig(tmp, tmp.path()),
                                        QStringLiteral("QT_QPA_PLATFORM=offscreen")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QJsonArray want = expectedRows(true, QString());
    want.replace(0, QJsonArray{QStringLiteral("NUM"), QStringLiteral("V")});
    EXPECT_EQ(pythonCsvRows(target, QStringLiteral(";")), want);
}

class SafetyExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        appPaths().baseFolder = tmp.path();
        src = std::make_unique<DbConnection>(
            QStringList{QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + tmp.file("h.db")});
        src->open();
        insertHostileValues(*src);
        const QString sql = QStringLiteral("SELECT ID AS NUM, V FROM H ORDER BY ID");
        NewResultTexts t;
        t.captionPrefix = QStringLiteral("H [");
        t.statement = sql;
        t.statementOriginal = sql;
        position = tabs.addQueryResult(*src, sql, t);
    }

    TempFolder tmp;
    ScriptedInteraction script;
    UiScope scope{&script};
    ResultTabs tabs;
    std::unique_ptr<DbConnection> src;
    int position = -1;
};

// A TXT or CSV with the separator removal off (as batch runs write them), through the values read
// straight from the result table and through the value services: every value reads back as it
// was; with the removal on, the lines stay as they were.
TEST_F(SafetyExportTest, KeptSeparatorsReadBackThroughACsvReader)
{
    int n = 0;
    for (const QString &sep : {QStringLiteral(";"), QStringLiteral("|")}) {
        for (const bool services : {false, true}) {
            ExportOptions o;
            o.format = ExportFormat::Csv;
            o.target = tmp.file(QStringLiteral("k%1.csv").arg(n++));
            o.separator = sep;
            o.removeSeparator = false;
            o.perValueServices = services;
            tmExportResultTable(tabs.db(), tabs.tableOf(position), o);
            QJsonArray want = expectedRows(true, QString());
            want.replace(0, QJsonArray{QStringLiteral("NUM"), QStringLiteral("V")});
            EXPECT_EQ(pythonCsvRows(o.target, sep), want) << sep.toStdString() << services;
        }
    }
    ExportOptions o;
    o.format = ExportFormat::Csv;
    o.target = tmp.file(QStringLiteral("removed.csv"));
    tmExportResultTable(tabs.db(), tabs.tableOf(position), o);
    const QByteArray bytes = pkqtest::readFile(o.target);
    EXPECT_TRUE(bytes.contains("\r\n4;riga nuova\r\n")) << bytes.toStdString();
    EXPECT_TRUE(bytes.contains("\r\n7;\"tra virgolette\" all'inizio\r\n")) << bytes.toStdString();
}

// ---- appending to a workbook of another writer ------------------------------------------------

QJsonObject keptWorkbook(const QString &command, const QString &path)
{
    const pkqtest::ProcessResult r = pkqtest::runProgram(
        kPython, {QStringLiteral(PKQ_SOURCE_DIR "/tests/export/data/kept_workbook.py"), command, path});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QJsonDocument::fromJson(r.out.toUtf8()).object();
}

// Rows appended to a workbook of two sheets with formulas, merged cells and a defined name: the
// rows follow the old ones on the first sheet, everything else is still there.
TEST_F(SafetyExportTest, AppendToAWorkbookKeepsItsOtherSheetsAndFormulas)
{
    const QString path = tmp.file(QStringLiteral("altrui.xlsx"));
    keptWorkbook(QStringLiteral("make"), path);
    const QJsonObject before = keptWorkbook(QStringLiteral("dump"), path);
    ExportOptions o;
    o.format = ExportFormat::Xlsx;
    o.target = path;
    const ExportOutcome out = tmExportResultTable(tabs.db(), tabs.tableOf(position), o);
    EXPECT_TRUE(out.appended);
    const QJsonObject after = keptWorkbook(QStringLiteral("dump"), path);
    for (const char *kept : {"sheets", "d1", "noteA1", "noteB2", "merged", "names"})
        EXPECT_EQ(after.value(kept), before.value(kept)) << kept;
    EXPECT_EQ(after.value("sheets").toArray(), (QJsonArray{QStringLiteral("Dati"), QStringLiteral("Note")}));
    EXPECT_EQ(after.value("noteB2").toString(), QStringLiteral("=Dati!A2*10"));
    const QJsonArray rows = after.value("rows").toArray();
    const int added = int(kHostileValues.size()) + 1;
    ASSERT_EQ(rows.size(), 3 + added);
    EXPECT_EQ(after.value("readOnlyMaxRow").toInt(), 3 + added); // the sheet's dimension follows
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(rows.at(i), before.value("rows").toArray().at(i)) << i;
    // the new cells: numbers in the data's own format, texts as they were
    EXPECT_EQ(rows.at(3).toArray().at(0), (QJsonArray{1, QStringLiteral("0.00")}));
    EXPECT_EQ(rows.at(3).toArray().at(1), (QJsonArray{QStringLiteral("semplice"), QStringLiteral("General")}));
    EXPECT_EQ(rows.at(4).toArray().at(1).toArray().at(0).toString(), kHostileValues.at(1));
    EXPECT_TRUE(rows.at(2 + added).toArray().at(1).toArray().at(0).isNull());
    // our reader sees every text whole, line breaks included
    const XlsxRange range = XlsxReader(path).readUsedRange(0);
    for (int i = 0; i < kHostileValues.size(); ++i)
        EXPECT_EQ(range.cell(3 + i, 1).text, kHostileValues.at(i)) << i;
    EXPECT_EQ(filesIn(tmp.path()).filter(QStringLiteral("altrui")), QStringList{QStringLiteral("altrui.xlsx")});

    // a date in a column without a date format gets one; texts that look like escapes or hold
    // control characters read back as written
    {
        std::unique_ptr<XlsxWriter> w = xlsxOpenForAppend(path);
        const int row = w->nextRow();
        EXPECT_EQ(row, 3 + added);
        w->writeDate(row, 2, QDate(2025, 1, 31));
        w->writeText(row, 4, QStringLiteral("_x0041_ e \x01 <&>"));
        w->close();
    }
    const QJsonArray last = keptWorkbook(QStringLiteral("dump"), path).value("rows").toArray().last().toArray();
    EXPECT_EQ(last.at(2), (QJsonArray{QStringLiteral("2025-01-31T00:00:00"), QStringLiteral("dd/mm/yyyy")}));
    EXPECT_EQ(XlsxReader(path).readUsedRange(0).cell(3 + added, 4).text, QStringLiteral("_x0041_ e \x01 <&>"));
    EXPECT_EQ(keptWorkbook(QStringLiteral("dump"), path).value("noteB2"), before.value("noteB2"));
}

// Appends to a workbook whose worksheet is larger than the blocks it is copied in, its texts full
// of characters of several bytes: every old cell stays as it was, append after append.
TEST_F(SafetyExportTest, RepeatedAppendsKeepEveryOldCell)
{
    src->execute(QStringLiteral("CREATE TABLE M (ID INTEGER, T VARCHAR(60))"));
    src->execute(QString::fromUtf8("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                                   "INSERT INTO M SELECT i, 'città àèé € 日本 ' || i FROM n"));
    const QString sql = QStringLiteral("SELECT ID, T FROM M ORDER BY ID");
    NewResultTexts t;
    t.captionPrefix = QStringLiteral("M [");
    t.statement = sql;
    t.statementOriginal = sql;
    const int pos = tabs.addQueryResult(*src, sql, t);
    ExportOptions o;
    o.format = ExportFormat::Xlsx;
    o.target = tmp.file(QStringLiteral("ripetuto.xlsx"));
    for (int i = 0; i < 3; ++i)
        tmExportResultTable(tabs.db(), tabs.tableOf(pos), o);
    const auto r =
        pkqtest::runProgram(kPython, {QStringLiteral("-c"),
                                      QStringLiteral("import openpyxl,sys\n"
                                                     "rows=[[c.value for c in r] for r in "
                                                     "openpyxl.load_workbook(sys.argv[1]).worksheets[0].iter_rows()]\n"
                                                     "want=[['ID','T']]+[[i,'citt\\u00e0 \\u00e0\\u00e8\\u00e9 \\u20ac "
                                                     "\\u65e5\\u672c %d'%i] for i in range(1,20001)]*3\n"
                                                     "print(len(rows), rows==want)\n"),
                                      o.target});
    EXPECT_EQ(r.out.trimmed(), QStringLiteral("60001 True")) << r.err.toStdString();
}

// Packages written by hand: a worksheet whose elements carry a namespace prefix gets its new rows
// with the same prefix; an empty worksheet without a styles part cannot take styled cells, and
// the append is refused with the reason while the file stays byte for byte.
TEST_F(SafetyExportTest, AppendToHandWrittenPackagesOrRefuse)
{
    const QString prefixed = tmp.file(QStringLiteral("prefisso.xlsx"));
    keptWorkbook(QStringLiteral("prefixed"), prefixed);
    ExportOptions o;
    o.format = ExportFormat::Xlsx;
    o.target = prefixed;
    tmExportResultTable(tabs.db(), tabs.tableOf(position), o);
    const QJsonArray rows = keptWorkbook(QStringLiteral("dump"), prefixed).value("rows").toArray();
    ASSERT_EQ(rows.size(), 2 + kHostileValues.size() + 1);
    EXPECT_EQ(rows.at(1).toArray().at(0).toInt(), 5);
    EXPECT_EQ(rows.at(2).toArray(), (QJsonArray{1, QStringLiteral("semplice")}));

    const QString bare = tmp.file(QStringLiteral("nudo.xlsx"));
    keptWorkbook(QStringLiteral("bare"), bare);
    const QByteArray before = pkqtest::readFile(bare);
    o.target = bare;
    try {
        tmExportResultTable(tabs.db(), tabs.tableOf(position), o);
        FAIL() << "no error";
    } catch (const PkqError &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Impossibile generare file con MS Excel.\r\nStili della "
                                                          "cartella di lavoro [")))
            << e.message().toStdString();
        EXPECT_TRUE(e.message().endsWith(QStringLiteral("mancanti: righe non aggiunte."))) << e.message().toStdString();
    }
    EXPECT_EQ(pkqtest::readFile(bare), before);
    EXPECT_EQ(filesIn(tmp.path()).filter(QStringLiteral("nudo")), QStringList{QStringLiteral("nudo.xlsx")});
}

// Names made with a time stamp are claimed: two in the same second differ, an export writes its
// claimed name as a new file (with its header), and a failed one gives the name up again.
TEST_F(SafetyExportTest, TimeStampedNamesAreClaimedWrittenNewOrGivenUp)
{
    ExportFormat f = ExportFormat::Csv;
    const QString first = tmResolveExportTarget(QString(), f);
    const QString second = tmResolveExportTarget(QString(), f);
    const QString third = tmResolveExportTarget(tmp.file(QStringLiteral("Vendite#VAR#.csv")), f);
    EXPECT_NE(first, second);
    for (const QString &name : {first, second, third})
        EXPECT_TRUE(QFileInfo(name).isFile() && QFileInfo(name).size() == 0) << name.toStdString();

    ExportOptions o;
    o.format = ExportFormat::Csv;
    o.target = first;
    o.columns = {7}; // no such column: the export fails
    EXPECT_THROW(tmExportResultTable(tabs.db(), tabs.tableOf(position), o), PkqError);
    EXPECT_FALSE(QFile::exists(first));
    for (const QString &name : {second, third}) {
        o.target = name;
        o.columns = {0};
        const ExportOutcome out = tmExportResultTable(tabs.db(), tabs.tableOf(position), o);
        EXPECT_FALSE(out.appended);
        EXPECT_TRUE(pkqtest::readFile(name).startsWith("NUM\r\n1\r\n")) << name.toStdString();
    }
}

// A filled disk, played by a file size limit on the process (its writes fail past 256 KiB): the
// EXPORTDATAFROMSQL run fails, and the earlier file stays byte for byte, replaced or appended.
TEST(DataExportLimits, AFailedWriteKeepsTheEarlierFile)
{
    TempFolder tmp;
    const QString db = tmp.file(QStringLiteral("big.db"));
    pkqtest::createNumberedRows(db, QStringLiteral("B"), QStringLiteral("ID"), 60000,
                                QStringLiteral("riga di prova numero"));
    const QString config = writeConfig(tmp, tmp.path());
    struct Case {
        QString file, options;
        QByteArray earlier;
    };
    // the pipeline hands the command its target in capitals: names of the working folder
    const QList<Case> cases = {
        {QStringLiteral("LIMITE.CSV"), QString(), " ID;T\r\n0;x\r\n"},
        {QStringLiteral("AGGIUNTA.CSV"), QStringLiteral("[ADDF]"), " ID;T\r\n0;x\r\n"},
        {QStringLiteral("AGGIUNTA.JSON"), QStringLiteral("[ADDF]"), "[\r\n  {\"ID\":0}\r\n]\r\n"},
    };
    for (const Case &c : cases) {
        const QString target = tmp.file(c.file);
        pkqtest::writeFile(target, c.earlier);
        const QString pkq = tmp.file(QStringLiteral("limite.pkq"));
        writePacked(pkq, db,
                    QStringLiteral("CRVN_VTABFUNCTION EXPORTDATAFROMSQL ") + c.file + c.options
                        + QStringLiteral("\r\nSELECT * FROM B ORDER BY ID"));
        const QString cmd = QStringLiteral("cd \"$2\" && ulimit -f 256; trap '' XFSZ; exec \"$0\" run \"$1\"");
        const auto r = pkqtest::runProgram(QStringLiteral("/bin/bash"),
                                           {QStringLiteral("-c"), cmd, pkqtest::pkqtoolPath(), pkq, tmp.path()},
                                           QByteArray(), {QStringLiteral("CORVINA_PKQ_CONFIG=") + config});
        EXPECT_EQ(r.exitCode, 1) << c.file.toStdString() << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("\"error\""))) << r.out.toStdString();
        EXPECT_EQ(pkqtest::readFile(target), c.earlier) << c.file.toStdString();
        EXPECT_EQ(QDir(tmp.path())
                      .entryList({QStringLiteral("*") + c.file + QStringLiteral("*")}, QDir::Files | QDir::Hidden),
                  QStringList{c.file});
    }
    EXPECT_TRUE(QDir(tmp.file(QStringLiteral("Json"))).isEmpty()) << "staging files left";
}

// The same for rows appended to a workbook: the new rows outgrow the limit (a small workbook, many
// rows) or the new package does (a large workbook, a few rows); the export fails, and the workbook
// stays byte for byte with no temporary file left beside it.
TEST(WorkbookAppendLimits, AFailedWriteKeepsTheWorkbook)
{
    TempFolder tmp;
    const QString db = tmp.file(QStringLiteral("big.db"));
    pkqtest::createNumberedRows(db, QStringLiteral("B"), QStringLiteral("ID"), 60000,
                                QStringLiteral("riga di prova numero"));
    const QString noConfig = QStringLiteral("CORVINA_PKQ_CONFIG=") + tmp.file(QStringLiteral("none.ini"));
    struct Case {
        QString book, oldRows, newRows;
    };
    const QList<Case> cases = {
        {QStringLiteral("piccolo.xlsx"), QStringLiteral("ID < 4"), QStringLiteral("ID > 0")},
        {QStringLiteral("grande.xlsx"), QStringLiteral("ID > 0"), QStringLiteral("ID < 4")},
    };
    for (const Case &c : cases) {
        const QString book = tmp.file(c.book);
        const auto made =
            pkqtest::runProgram(pkqtest::pkqtoolPath(),
                                {QStringLiteral("export"), QStringLiteral("--db"), db, QStringLiteral("--sql"),
                                 QStringLiteral("SELECT * FROM B WHERE ") + c.oldRows, book},
                                QByteArray(), {noConfig});
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
        const QByteArray before = pkqtest::readFile(book);
        const QString cmd =
            QStringLiteral("ulimit -f 256; trap '' XFSZ; exec \"$0\" export --db \"$1\" --sql \"$3\" \"$2\"");
        const auto r = pkqtest::runProgram(QStringLiteral("/bin/bash"),
                                           {QStringLiteral("-c"), cmd, pkqtest::pkqtoolPath(), db, book,
                                            QStringLiteral("SELECT * FROM B WHERE ") + c.newRows},
                                           QByteArray(), {noConfig});
        EXPECT_EQ(r.exitCode, 1) << c.book.toStdString() << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("Impossibile generare file con MS Excel."))) << r.err.toStdString();
        EXPECT_EQ(pkqtest::readFile(book), before) << c.book.toStdString();
        const QString stem = QFileInfo(c.book).completeBaseName();
        EXPECT_EQ(filesIn(tmp.path()).filter(stem), QStringList{c.book});
    }
}

// ---- parallel runs -----------------------------------------------------------------------------

// Six copies of the program at once: six batch runs exporting to one named CSV, six with default
// names, six to one named workbook, six EXPORTDATAFROMSQL appending to one file. Every run's rows
// are there, once.
TEST(ParallelExports, SixRunsKeepEveryRow)
{
    TempFolder tmp;
    const QString db = tmp.file(QStringLiteral("p.db"));
    pkqtest::createNumberedRows(db, QStringLiteral("P"), QStringLiteral("I"), 3000, QStringLiteral("riga numero"));
    const QString base = tmp.file(QStringLiteral("base/"));
    QDir().mkpath(base);
    const QStringList env = {QStringLiteral("CORVINA_PKQ_CONFIG=") + writeConfig(tmp, base),
                             QStringLiteral("QT_QPA_PLATFORM=offscreen")};
    const int copies = 6;
    const qint64 rowsPerRun = 3000;

    const QString pkq = tmp.file(QStringLiteral("q.pkq"));
    writePacked(pkq, db, QStringLiteral("SELECT * FROM P ORDER BY I;\r\n"));
    const QString named = tmp.file(QStringLiteral("insieme.csv"));
    const QString namedBook = tmp.file(QStringLiteral("insieme.xlsx"));
    // the pipeline hands the command its target in capitals: a name of the working folder
    const QString dataTarget = tmp.file(QStringLiteral("COMANDO.CSV"));
    const QString cmd = tmp.file(QStringLiteral("cmd.pkq"));
    writePacked(
        cmd, db,
        QStringLiteral("CRVN_VTABFUNCTION EXPORTDATAFROMSQL COMANDO.CSV[ADDF][ONLYROW]\r\nSELECT * FROM P ORDER BY I"));
    struct Case {
        QString what, program;
        QStringList args;
    };
    const QList<Case> cases = {
        {QStringLiteral("named target"), pkqtest::corvinaPath(), {pkq, named}},
        {QStringLiteral("default names"), pkqtest::corvinaPath(), {pkq}},
        {QStringLiteral("named workbook"), pkqtest::corvinaPath(), {pkq, namedBook}},
        {QStringLiteral("EXPORTDATAFROMSQL [ADDF]"), pkqtest::pkqtoolPath(), {QStringLiteral("run"), cmd}},
    };
    for (const Case &c : cases) {
        const QList<Finished> done = runTogether(c.program, QList<QStringList>(copies, c.args), env, tmp.path());
        for (const Finished &f : done)
            EXPECT_EQ(f.exitCode, 0) << c.what.toStdString() << ": " << f.err.toStdString();
    }

    // one header, then every run's rows
    const QByteArray together = pkqtest::readFile(named);
    EXPECT_TRUE(together.startsWith("I;T\r\n1;riga numero 1\r\n"));
    EXPECT_EQ(together.count("\r\n"), 1 + copies * rowsPerRun);
    EXPECT_EQ(together.count("\r\n3000;riga numero 3000\r\n"), copies);
    EXPECT_EQ(pkqtest::readFile(dataTarget).count("\r\n"), copies * rowsPerRun);
    const auto book = pkqtest::runProgram(
        kPython, {QStringLiteral("-c"),
                  QStringLiteral("import openpyxl,sys; ws=openpyxl.load_workbook(sys.argv[1]).worksheets[0]; "
                                 "print(ws.max_row, sum(1 for c in ws['A'] if c.value == 3000))"),
                  namedBook});
    EXPECT_EQ(book.out.trimmed(), QStringLiteral("%1 %2").arg(1 + copies * rowsPerRun).arg(copies))
        << book.err.toStdString();
    // default names: one workbook each, all whole
    const QStringList made =
        QDir(base + QStringLiteral("XLSX")).entryList({QStringLiteral("ExpPfm_*.XLSX")}, QDir::Files);
    EXPECT_EQ(made.size(), copies) << made.join(QLatin1Char(' ')).toStdString();
    for (const QString &f : made) {
        const auto r = pkqtest::runProgram(
            kPython,
            {QStringLiteral("-c"),
             QStringLiteral("import openpyxl,sys; print(openpyxl.load_workbook(sys.argv[1]).worksheets[0].max_row)"),
             base + QStringLiteral("XLSX/") + f});
        EXPECT_EQ(r.out.trimmed(), QString::number(rowsPerRun + 1)) << f.toStdString() << r.err.toStdString();
    }
    // no lock or temporary files left
    EXPECT_EQ(filesIn(tmp.path()).filter(QStringLiteral(".lock")), QStringList());
    EXPECT_EQ(filesIn(tmp.path()).filter(QStringLiteral("tmp")), QStringList());
}

// The lock: another process cannot take it while it is held, a second holder in the same process is
// refused, and the lock file goes with the last holder.
TEST(ExportLock, OneHolderAtATimeAndNoFileLeft)
{
    TempFolder tmp;
    const QString target = tmp.file(QStringLiteral("t.csv"));
    const QString lockFile = ExportTargetLock::lockFileOf(target);
    EXPECT_EQ(lockFile, tmp.file(QStringLiteral(".t.csv.lock")));
    {
        ExportTargetLock first(target);
        EXPECT_TRUE(QFile::exists(lockFile));
        // another process cannot take it meanwhile
        const auto r = pkqtest::runProgram(QStringLiteral("/usr/bin/flock"),
                                           {QStringLiteral("-n"), lockFile, QStringLiteral("true")});
        EXPECT_EQ(r.exitCode, 1);
    }
    EXPECT_FALSE(QFile::exists(lockFile));
    // within one process a second lock on the target is refused instead of waiting on itself
    {
        ExportTargetLock first(target);
        EXPECT_THROW(ExportTargetLock second(target), PkqError);
    }
    {
        ExportTargetLock afterwards(target);
    }
    EXPECT_FALSE(QFile::exists(lockFile));
    // a lock file left by a run that died holds nothing: taken and removed
    pkqtest::writeFile(lockFile, QByteArray());
    {
        ExportTargetLock again(target);
    }
    EXPECT_FALSE(QFile::exists(lockFile));
}

} // namespace
