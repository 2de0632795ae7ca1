// Export of result tabs: real queries into real result tabs, the files read back (openpyxl for
// XLSX, a JSON parser for JSON, bytes for TXT and CSV).
#include "../run/run_fixture.h"
#include "export_fixture.h"

#include "app/assembly.h"
#include "core/helpers.h"
#include "core/pkqerror.h"
#include "export/exportformats.h"
#include "export/numbertext.h"
#include "packed/packedfile.h"
#include "run/pipeline.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

using namespace pkq;
using pkqtest::TempFolder;

namespace {

// A file that cannot be opened gives an empty array, the same as an empty file. Tests that compare
// with non-empty expected bytes therefore fail on it, but a comparison of two files needs its own
// check that they hold something.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// The cells of the first sheet as openpyxl reads them, with the sheet's look.
QJsonObject readXlsx(const QString &path)
{
    // The script gets the path as its first argument and prints one JSON object. Number formats
    // and cell types are taken from row 2, the first data row, since row 1 holds the header.
    // default=str turns values that JSON has no type for, such as dates, into text instead of
    // ending the script with an error.
    const QString script = QStringLiteral(
        "import json,sys,openpyxl\n"
        "wb=openpyxl.load_workbook(sys.argv[1]); ws=wb.worksheets[0]\n"
        "rows=[[c.value for c in r] for r in ws.iter_rows()]\n"
        "h=ws.cell(row=1,column=1)\n"
        "print(json.dumps({'title':ws.title,'rows':rows,'freeze':ws.freeze_panes,'bold':bool(h.font.b),"
        "'fill':str(h.fill.fgColor.rgb),'fmt':[ws.cell(row=2,column=i+1).number_format for i in range(ws.max_column)],"
        "'types':[ws.cell(row=2,column=i+1).data_type for i in range(ws.max_column)]},default=str))\n");
    const auto r = pkqtest::runProgram(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, path});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // If the script failed, its output does not parse and the object comes back empty, so callers
    // check the number of rows with ASSERT before they index into them.
    return QJsonDocument::fromJson(r.out.toUtf8()).object();
}

// Parsing the whole file also proves that it is one valid document: a second array after the
// first, or a missing bracket, is reported as an error with the file's path. The result is then an
// empty array, so callers check its size before they look at elements.
QJsonArray parseJsonArray(const QString &path)
{
    QJsonParseError e;
    const QJsonDocument d = QJsonDocument::fromJson(readAll(path), &e);
    EXPECT_EQ(e.error, QJsonParseError::NoError) << e.errorString().toStdString() << " in " << path.toStdString();
    EXPECT_TRUE(d.isArray());
    return d.array();
}

bool isPlainAscii(const QByteArray &b)
{
    // The cast matters where char is signed: bytes above 127 would be negative there and pass the
    // test.
    for (char c : b)
        if (uchar(c) > 127)
            return false;
    return true;
}

// Gives the tests a result tab filled by a real query on a SQLite file. SetUp opens the
// connection, creates table T and reads it into a tab; position is that tab and table is the
// number of its result table, which the export functions take together with tabs.db(). Tests that
// need other data add their own tables through conn and read them the same way.
class ExportTest : public pkqtest::RunFixture {
protected:
    void SetUp() override
    {
        // Default export folders and the staging folder of JSON appends lie below the base folder,
        // so this keeps them within the temporary folder.
        appPaths().baseFolder = tmp.path();
        dbFile = tmp.file(QStringLiteral("src.db"));
        conn = pkqtest::sqliteConnection(dbFile);
        conn->open();
        conn->execute(QStringLiteral("CREATE TABLE T (ID INTEGER, NOME VARCHAR(30), IMPORTO DECIMAL(12,2), "
                                     "QTA REAL, NOTE VARCHAR(40))"));
        // Row 1 holds a separator, a CR LF and trailing blanks; row 2 a leading apostrophe and
        // Nulls; row 3 a letter beyond ASCII, a lone LF and a lone CR. The expected bytes of many
        // tests below come from these values.
        conn->execute(QStringLiteral("INSERT INTO T VALUES (1, 'a;b', 12.50, 1.5, 'riga\r\nnuova   '), "
                                     "(2, '''ABC', NULL, 2.25, NULL), (3, 'città', 3, NULL, 'x\ny\rz')"));
        position = addRead(*conn, QStringLiteral("SELECT * FROM T ORDER BY ID"), QStringLiteral("Sales/2024 [Q1]"));
        table = tabs.tableOf(position);
        // The last export is kept process-wide; cleared so that a test cannot see the file of an
        // earlier one.
        tmLastExportFile() = {};
    }

    // Common options for an export to target; tests change fields of the returned copy. The sheet
    // title holds characters a workbook does not accept in sheet names, which the XLSX test relies
    // on.
    ExportOptions options(ExportFormat f, const QString &target)
    {
        ExportOptions o;
        o.format = f;
        o.target = target;
        o.sheetTitle = QStringLiteral("Sales/2024 [Q1]");
        return o;
    }

    // What a table written in a format for a driver must give, byte for byte.
    struct Written {
        ExportFormat format;
        const char *driver;
        QByteArray expected;
    };

    // Writes the table each way, by the direct writer and by the value services, and compares with
    // the expected bytes (JSON compacted first when compactJson).
    void expectBothWriters(int t, const QString &stem, std::initializer_list<Written> cases, bool compactJson)
    {
        int n = 0;
        for (const Written &c : cases) {
            for (const bool services : {false, true}) {
                SCOPED_TRACE(std::string(c.driver) + (services ? " services" : " direct"));
                ExportOptions o = options(c.format, QString());
                o.driverId = QString::fromLatin1(c.driver);
                o.perValueServices = services;
                // The counter grows with every write, so each gets a file of its own: two cases
                // with stem "hand" give hand1.csv, hand2.csv, hand3.json and hand4.json. A name
                // used twice would make the second export append to the first and break the
                // comparison.
                o.target =
                    tmp.file(stem + QString::number(++n) + QLatin1Char('.') + exportFormatName(c.format).toLower());
                tmExportResultTable(tabs.db(), t, o);
                QByteArray bytes = readAll(o.target);
                // Parsing and writing again drops the line layout, but QJsonObject also sorts its
                // keys, so the expected text must list the fields in alphabetical order and not in
                // column order.
                if (compactJson && c.format == ExportFormat::Json)
                    bytes = QJsonDocument::fromJson(bytes).toJson(QJsonDocument::Compact);
                EXPECT_EQ(bytes.toStdString(), c.expected.toStdString());
            }
        }
    }

    QString dbFile;
    std::unique_ptr<DbConnection> conn;
    int position = -1;
    int table = -1;
};

// ---- TXT and CSV ----------------------------------------------------------------------------

TEST_F(ExportTest, CsvNewThenAppendedBytesCodePageAndIdBlank)
{
    const QString target = tmp.file(QStringLiteral("out.csv"));
    ExportOptions o = options(ExportFormat::Csv, target);
    o.collectBodyData = true;
    const ExportOutcome first = tmExportResultTable(tabs.db(), table, o);
    // The blank keeps the file from beginning with the letters ID, which spreadsheet programs take
    // as the mark of a SYLK file.
    const QByteArray header = " ID;NOME;IMPORTO;QTA;NOTE\r\n";
    // With separator removal on, a;b becomes "a b", and the CR LF in row 1 becomes a single blank
    // while the trailing blanks are dropped. IMPORTO has two decimals, so 3 gives 3,00, whereas
    // the floating-point QTA keeps its shortest form 1,5. Null gives nothing between the
    // separators, and the à of città is the single byte E0 of the code page.
    const QByteArray rows =
        QByteArray("1;a b;12,50;1,5;riga nuova\r\n") + "2;'ABC;;2,25;\r\n" + "3;citt\xe0;3,00;;x y z\r\n";
    EXPECT_EQ(readAll(target), header + rows);
    EXPECT_EQ(first.rows, 3);
    EXPECT_FALSE(first.appended);
    // body data: header and rows as written, without the blank before ID
    EXPECT_EQ(first.locInBodyAttachedData.value(0), QStringLiteral("ID;NOME;IMPORTO;QTA;NOTE"));
    // Index 0 is the header, so data row 3 is at index 3. The lines are QString, so città is kept
    // in Unicode here although the file holds it in the code page.
    EXPECT_EQ(first.locInBodyAttachedData.value(3), QStringLiteral("3;città;3,00;;x y z"));

    // The same call on a target that now exists appends: the rows are added after the old ones.
    const ExportOutcome second = tmExportResultTable(tabs.db(), table, o);
    EXPECT_TRUE(second.appended);
    EXPECT_EQ(readAll(target), header + rows + rows); // no second header
    EXPECT_FALSE(
        QDir(tmp.path()).entryList(QDir::Files).join(',').contains(QStringLiteral(".out.csv"))); // no leftovers
}

TEST_F(ExportTest, TxtSeparatorKeptWhenRemovalOffAndAppendAfterUnterminatedLine)
{
    const QString target = tmp.file(QStringLiteral("out.txt"));
    // The old content has no line end, so the export has to add CR LF before its first row;
    // otherwise "a;b" would continue the old line. As the file already has content, no header is
    // written either.
    pkqtest::writeFile(target, "old line");
    ExportOptions o = options(ExportFormat::Txt, target);
    o.separator = QStringLiteral("|");
    // With removal off the line breaks inside values stay, which is why such values need quotes.
    // Trailing blanks are still cut: "nuova   " is written as "nuova".
    o.removeSeparator = false;
    // Columns count from 0 and picked rows from 1: this takes NOME and NOTE of the first and third
    // row.
    o.columns = {1, 4};
    o.pickedRows = {1, 3};
    tmExportResultTable(tabs.db(), table, o);
    // values holding a line break are enclosed in double quotes; a;b holds no "|" and stays bare
    EXPECT_EQ(readAll(target), QByteArray("old line\r\na;b|\"riga\r\nnuova\"\r\ncitt\xe0|\"x\ny\rz\"\r\n"));
}

TEST_F(ExportTest, PickedRowsAndChosenColumns)
{
    struct Case {
        QList<qint64> picked;
        QList<int> columns;
        QByteArray expected;
    };
    // Rows and columns treat repeats differently: picking row 2 twice writes it once, while
    // choosing column 0 twice writes it twice. The blank before ID appears only where ID opens the
    // header: the first case starts with IMPORTO and has none, and in " ID;ID" the second name
    // goes without.
    const QList<Case> cases = {
        {{3, 1}, {2, 0}, "IMPORTO;ID\r\n12,50;1\r\n3,00;3\r\n"}, // ascending rows, columns as chosen
        {{1, 2, 3}, {0}, " ID\r\n1\r\n2\r\n3\r\n"},           // all picked: all rows
        {{}, {1}, "NOME\r\na b\r\n'ABC\r\ncittà\r\n"},        // none picked: all rows
        {{2, 2, 99}, {0, 0}, " ID;ID\r\n2;2\r\n"},            // duplicates and numbers out of range ignored
    };
    int i = 0;
    for (const Case &c : cases) {
        const QString target = tmp.file(QStringLiteral("p%1.csv").arg(i++));
        ExportOptions o = options(ExportFormat::Csv, target);
        o.pickedRows = c.picked;
        o.columns = c.columns;
        tmExportResultTable(tabs.db(), table, o);
        // The expected text is UTF-8 in this source and has to be converted to the code page
        // before comparing. The number shown on failure is already incremented, so 1 refers to
        // p0.csv.
        EXPECT_EQ(readAll(target), ansiEncode(QString::fromUtf8(c.expected))) << i;
    }
    ExportOptions bad = options(ExportFormat::Csv, tmp.file(QStringLiteral("bad.csv")));
    // The table has columns 0 to 4, so 7 is out of range. The refusal must come before the target
    // is created, which the check for the missing file proves.
    bad.columns = {7};
    EXPECT_THROW(tmExportResultTable(tabs.db(), table, bad), PkqError);
    EXPECT_FALSE(QFile::exists(tmp.file(QStringLiteral("bad.csv"))));
}

// ---- target names ----------------------------------------------------------------------------

TEST_F(ExportTest, TargetNameRules)
{
    QDir().mkpath(tmp.file(QStringLiteral("exist")));
    // tmp.path() ends with a slash; without it "%UserProfile%/b.xlsx" expands to a path with a
    // single slash. The case below spells the placeholder in mixed case, so the lookup must ignore
    // case.
    qputenv("USERPROFILE", tmp.path().chopped(1).toLocal8Bit());
    struct Case {
        QString named, commandLine;
        ExportFormat menu;
        QString expectedPattern; // regular expression over the result
        ExportFormat expectedFormat;
    };
    // The folder's path becomes part of a regular expression, so characters such as dots in it
    // must be taken literally.
    const QString base = QRegularExpression::escape(tmp.path());
    // A known extension decides the format over the menu, and an unknown one such as .dat means
    // text. #VAR# becomes "_" and 14 digits after the name, or ExpPfm_ and the digits when it
    // stands alone, with the extension in capitals. With a folder that does not exist, X#VAR#.csv
    // falls back to the default folder of its format and loses its own name. A command line target
    // wins over the named one.
    const QList<Case> cases = {
        {tmp.file("a.csv"), {}, ExportFormat::Xlsx, base + "a\\.csv", ExportFormat::Csv},
        {tmp.file("a.Json"), {}, ExportFormat::Xlsx, base + "a\\.Json", ExportFormat::Json},
        {tmp.file("a.dat"), {}, ExportFormat::Json, base + "a\\.dat", ExportFormat::Txt},
        {"%UserProfile%/b.xlsx", {}, ExportFormat::Txt, base + "b\\.xlsx", ExportFormat::Xlsx},
        {tmp.file("exist/Vendite#var#.csv"),
         {},
         ExportFormat::Xlsx,
         base + "exist/Vendite_\\d{14}\\.CSV",
         ExportFormat::Csv},
        {tmp.file("exist/#VAR#.json"),
         {},
         ExportFormat::Xlsx,
         base + "exist/ExpPfm_\\d{14}\\.JSON",
         ExportFormat::Json},
        {tmp.file("missing/X#VAR#.csv"), {}, ExportFormat::Xlsx, base + "CSV/ExpPfm_\\d{14}\\.CSV", ExportFormat::Csv},
        {{}, {}, ExportFormat::Xlsx, base + "XLSX/ExpPfm_\\d{14}\\.XLSX", ExportFormat::Xlsx},
        {{}, {}, ExportFormat::Txt, base + "TXT/ExpPfm_\\d{14}\\.TXT", ExportFormat::Txt},
        {tmp.file("a.csv"), tmp.file("cmd.json"), ExportFormat::Xlsx, base + "cmd\\.json", ExportFormat::Json},
        {{}, tmp.file("cmd.txt"), ExportFormat::Xlsx, base + "cmd\\.txt", ExportFormat::Txt},
    };
    for (const Case &c : cases) {
        // The format goes in as the menu's choice and comes back as the one the target asks for,
        // so each case works on a copy.
        ExportFormat f = c.menu;
        const QString got = tmResolveExportTarget(c.named, f, c.commandLine);
        EXPECT_TRUE(QRegularExpression("^" + c.expectedPattern + "$").match(got).hasMatch())
            << c.named.toStdString() << " -> " << got.toStdString();
        EXPECT_EQ(f, c.expectedFormat) << c.named.toStdString();
    }
    EXPECT_TRUE(QDir(tmp.file(QStringLiteral("CSV"))).exists()); // default folder created
}

TEST(ExportMenu, FormatChoiceCaptionsAndSeparator)
{
    // The menu starts at XLSX, and choose() moves the single choice: it clears the flag of the
    // former format and rewrites the button's caption. format() and the flags must agree, as
    // callers read both.
    ExportMenuState m;
    EXPECT_TRUE(m.selExpXlsx);
    EXPECT_EQ(m.format(), ExportFormat::Xlsx);
    m.choose(ExportFormat::Json);
    EXPECT_FALSE(m.selExpXlsx);
    EXPECT_TRUE(m.selExpJSON);
    EXPECT_EQ(m.btxExpDatCaption, QStringLiteral("Esporta Dati in JSON"));
    m.choose(ExportFormat::Txt);
    EXPECT_EQ(m.btxExpDatCaption, QStringLiteral("Esporta Dati in Testo"));
    EXPECT_FALSE(m.selExpJSON);
    // The answer is trimmed before use, so "  |  " gives "|". When nothing is left, as with three
    // blanks below, the separator goes back to ";" and not to the one in use before.
    m.setSeparatorAnswer(QStringLiteral("  |  "));
    EXPECT_EQ(m.nmChrSepPfmTxt, QStringLiteral("|"));
    EXPECT_EQ(m.expChrSepAttCaption, QStringLiteral("Carattere separatore attributi [|]"));
    m.setSeparatorAnswer(QStringLiteral("   "));
    EXPECT_EQ(m.nmChrSepPfmTxt, QStringLiteral(";"));
}

// ---- XLSX ----------------------------------------------------------------------------------

TEST_F(ExportTest, XlsxNewWorkbookThenAppend)
{
    const QString target = tmp.file(QStringLiteral("out.xlsx"));
    tmExportResultTable(tabs.db(), table, options(ExportFormat::Xlsx, target));
    QJsonObject x = readXlsx(target);
    // The slash and the square brackets are not allowed in sheet names and are dropped:
    // "Sales/2024 [Q1]" becomes "Sales2024 Q1".
    EXPECT_EQ(x.value("title").toString(), QStringLiteral("Sales2024 Q1"));
    // Freezing at A2 keeps row 1, the header, in view while the data scrolls.
    EXPECT_EQ(x.value("freeze").toString(), QStringLiteral("A2"));
    EXPECT_TRUE(x.value("bold").toBool());
    // openpyxl gives the colour with two digits of alpha in front, so only the last six, the
    // yellow itself, are compared.
    EXPECT_TRUE(x.value("fill").toString().endsWith(QStringLiteral("FFFF00")))
        << x.value("fill").toString().toStdString();
    const QJsonArray rows = x.value("rows").toArray();
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0].toArray(), QJsonArray({"ID", "NOME", "IMPORTO", "QTA", "NOTE"}));
    EXPECT_EQ(rows[1].toArray()[0].toDouble(), 1);
    EXPECT_EQ(rows[1].toArray()[2].toDouble(), 12.5);                   // decimals as numbers
    EXPECT_EQ(rows[2].toArray()[1].toString(), QStringLiteral("'ABC")); // the apostrophe survives
    EXPECT_TRUE(rows[2].toArray()[2].isNull());
    EXPECT_EQ(rows[3].toArray()[1].toString(), QStringLiteral("città"));
    // openpyxl marks a number cell with "n" and a text cell with "s"; ID must be a real number and
    // not digits stored as text.
    EXPECT_EQ(x.value("types").toArray()[0].toString(), QStringLiteral("n"));
    EXPECT_EQ(x.value("types").toArray()[1].toString(), QStringLiteral("s"));

    ExportOptions o = options(ExportFormat::Xlsx, target);
    // The target exists, so this export adds row 2 below the four rows already in the sheet,
    // without repeating the header.
    o.pickedRows = {2};
    o.collectBodyData = true;
    const ExportOutcome out = tmExportResultTable(tabs.db(), table, o);
    EXPECT_TRUE(out.appended);
    // Index 0 stays reserved for the header: an append writes none, so the entry is empty and the
    // data still starts at index 1. The line has the CSV form even though the target is a
    // workbook; its last ";" is followed by the Null of NOTE.
    EXPECT_EQ(out.locInBodyAttachedData, QStringList({QString(), QStringLiteral("2;'ABC;;2,25;")}));
    const QJsonArray after = readXlsx(target).value("rows").toArray();
    ASSERT_EQ(after.size(), 5);
    EXPECT_EQ(after[0].toArray()[0].toString(), QStringLiteral("ID"));
    EXPECT_EQ(after[4].toArray()[0].toDouble(), 2);
    EXPECT_EQ(after[4].toArray()[1].toString(), QStringLiteral("'ABC"));
}

// ---- JSON ----------------------------------------------------------------------------------

TEST_F(ExportTest, JsonTypingEscapingAndTwoExportsMakeOneArray)
{
    const QString target = tmp.file(QStringLiteral("out.json"));
    tmExportResultTable(tabs.db(), table, options(ExportFormat::Json, target));
    const QByteArray bytes = readAll(target);
    EXPECT_TRUE(isPlainAscii(bytes));
    // The layout is fixed: the bracket on a line of its own, one object to a line after two
    // blanks, CR LF as line end.
    EXPECT_TRUE(bytes.startsWith("[\r\n  {"));
    EXPECT_TRUE(bytes.endsWith("}\r\n]\r\n"));
    EXPECT_TRUE(bytes.contains("\"città\"") == false);
    EXPECT_TRUE(bytes.contains("citt\\u00e0"));
    QJsonArray a = parseJsonArray(target);
    ASSERT_EQ(a.size(), 3);
    const QJsonObject r1 = a[0].toObject();
    EXPECT_TRUE(r1.value("ID").isDouble());
    EXPECT_EQ(r1.value("ID").toInteger(), 1);
    EXPECT_EQ(r1.value("IMPORTO").toDouble(), 12.5);
    EXPECT_EQ(r1.value("QTA").toDouble(), 1.5);
    EXPECT_EQ(r1.value("NOME").toString(), QStringLiteral("a;b"));
    EXPECT_EQ(r1.value("NOTE").toString(), QStringLiteral("riga\r\nnuova"));
    EXPECT_TRUE(a[1].toObject().value("IMPORTO").isNull());
    EXPECT_EQ(a[2].toObject().value("NOME").toString(), QStringLiteral("città"));

    // Exporting again to the same target must extend the array and not write a second one after
    // it: 3 + 3 = 6 elements, with element 3 the first row once more.
    tmExportResultTable(tabs.db(), table, options(ExportFormat::Json, target));
    a = parseJsonArray(target);
    ASSERT_EQ(a.size(), 6);
    EXPECT_EQ(a[3].toObject().value("ID").toInteger(), 1);
    EXPECT_EQ(QDir(tmp.file(QStringLiteral("Json"))).entryList(QDir::Files).size(), 0); // the staging file is gone
}

TEST(JsonText, ObjectTypesAndEscapes)
{
    FieldRow row;
    // These values show where a detour through double would lose digits. 9007199254740993 is 2^53
    // + 1, which a double cannot hold, and the decimal has 30 digits; both must come out digit by
    // digit. The fifth member of a FieldValue is the Null flag, set for N alone.
    row << FieldValue{QStringLiteral("I"), FieldType::ftLargeint, 0, 0, false, QVariant(qlonglong(9007199254740993LL))}
        << FieldValue{QStringLiteral("B"), FieldType::ftBoolean, 0, 0, false, QVariant(true)}
        << FieldValue{QStringLiteral("F"), FieldType::ftFloat, 0, 0, false, QVariant(0.1)}
        << FieldValue{QStringLiteral("D"),
                      FieldType::ftFMTBcd,
                      31,
                      10,
                      false,
                      QVariant(QStringLiteral("12345678901234567890.0123456789"))}
        << FieldValue{QStringLiteral("S"),
                      FieldType::ftString,
                      10,
                      0,
                      false,
                      QVariant(QStringLiteral("{\"q\\\"}\t\x01€"))}
        << FieldValue{QStringLiteral("N"), FieldType::ftString, 10, 0, true, QVariant()}
        << FieldValue{QStringLiteral("Nan"), FieldType::ftFloat, 0, 0, false, QVariant(std::nan(""))};
    EXPECT_EQ(jsonRowObject(row, QStringLiteral("SQLITE")),
              QStringLiteral("{\"I\":9007199254740993,\"B\":true,\"F\":0.1,\"D\":12345678901234567890.0123456789,"
                             "\"S\":\" \\\"q\\\\\\\" \\u0009\\u0001\\u20ac\",\"N\":null,\"Nan\":null}"));
}

TEST(JsonAppend, JoinsArraysAndRefusesAMissingSource)
{
    TempFolder tmp;
    struct Case {
        QByteArray dest, src, expected;
    };
    // Joining cuts the destination at its closing bracket, together with blanks and line ends
    // after it, then adds a comma and the source without its opening bracket. In the first case
    // the destination keeps its CR LF before the comma, and the end of the file is the source's
    // own. When one of the two arrays has no elements the comma must be left out, as it would make
    // the JSON invalid.
    const QList<Case> cases = {
        {"[\r\n  {\"a\":1}\r\n]\r\n", "[\r\n  {\"b\":2}\r\n]\r\n", "[\r\n  {\"a\":1}\r\n,\r\n  {\"b\":2}\r\n]\r\n"},
        {"[\r\n  {\"a\":1}\r\n] \t\r\n\r\n", "[{\"b\":2}]", "[\r\n  {\"a\":1}\r\n,{\"b\":2}]"},
        {"[\r\n\r\n]\r\n", "[\r\n  {\"b\":2}\r\n]\r\n", "[\r\n  {\"b\":2}\r\n]\r\n"}, // empty destination
        {"[\r\n  {\"a\":1}\r\n]\r\n", "[\r\n\r\n]\r\n", "[\r\n  {\"a\":1}\r\n]\r\n"}, // empty source
        {"", "[\r\n  {\"b\":2}\r\n]\r\n", "[\r\n  {\"b\":2}\r\n]\r\n"},
    };
    int i = 0;
    for (const Case &c : cases) {
        const QString d = tmp.file(QStringLiteral("d%1.json").arg(i)), s = tmp.file(QStringLiteral("s%1.json").arg(i));
        pkqtest::writeFile(d, c.dest);
        pkqtest::writeFile(s, c.src);
        tmExecAppendFile(d, s, true);
        EXPECT_EQ(readAll(d), c.expected) << i;
        // Besides the exact bytes, the joined text must still parse as JSON.
        EXPECT_FALSE(QJsonDocument::fromJson(readAll(d)).isNull()) << i;
        ++i;
    }
    const QString plain = tmp.file(QStringLiteral("plain.txt")), add = tmp.file(QStringLiteral("add.txt"));
    pkqtest::writeFile(plain, "a\r\n");
    pkqtest::writeFile(add, "b]\r\n");
    // With false as last argument the source is added byte for byte; the "]" in it has no special
    // meaning.
    tmExecAppendFile(plain, add, false);
    EXPECT_EQ(readAll(plain), QByteArray("a\r\nb]\r\n"));
    try {
        tmExecAppendFile(plain, tmp.file(QStringLiteral("none.json")), true);
        FAIL() << "no error";
    } catch (const PkqError &e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("File sorgente errato o mancante: ") + tmp.file(QStringLiteral("none.json")));
    }
    // The refused append must leave the destination as the previous one made it.
    EXPECT_EQ(readAll(plain), QByteArray("a\r\nb]\r\n"));
}

// ---- the run around the export ----------------------------------------------------------------

TEST_F(ExportTest, StoppedHalfwayLeavesValidFilesAndSaysParzialmente)
{
    for (ExportFormat f : {ExportFormat::Csv, ExportFormat::Json, ExportFormat::Xlsx}) {
        const QString target = tmp.file(QStringLiteral("stop.") + exportFormatName(f));
        // Counted anew for each format. The callback answers false twice and true at the third
        // call, so the export ends after two of the three rows.
        int calls = 0;
        ExportOptions o = options(f, target);
        o.stopRequested = [&calls] { return ++calls > 2; };
        const ExportOutcome out = tmExportResultTable(tabs.db(), table, o);
        EXPECT_TRUE(out.stopped);
        EXPECT_EQ(out.rows, 2);
        EXPECT_EQ(out.outcomeWord(), QStringLiteral("parzialmente"));
        // A stopped export must still close its file properly: the JSON array parses and the
        // workbook opens. The CSV has three CR LF, one for the header and two for the rows;
        // counting them works because line breaks inside values were turned into blanks.
        if (f == ExportFormat::Json)
            EXPECT_EQ(parseJsonArray(target).size(), 2);
        else if (f == ExportFormat::Csv)
            EXPECT_EQ(readAll(target).count("\r\n"), 3);
        else
            EXPECT_EQ(readXlsx(target).value("rows").toArray().size(), 3);
        // The closing message is built from the outcome, so it must carry the same word,
        // "parzialmente", as outcomeWord().
        tmExportFinished(out);
        EXPECT_TRUE(script.events.last().text.endsWith(QStringLiteral("eseguita parzialmente")));
    }
}

TEST_F(ExportTest, ExportButtonMessageHintAndProgress)
{
    const QString target = tmp.file(QStringLiteral("button.csv"));
    PkqSession session;
    // Stands for a target given on the command line. The menu is left at XLSX and the options name
    // no file, so a CSV at this path shows that the session's target decides both name and format.
    session.run.batchExportTarget = target;
    ExportMenuState menu;
    const ExportOutcome out = tmExportTab(tabs, position, menu, ExportOptions(), session);
    EXPECT_EQ(out.file, target);
    const auto messages = script.eventsOf(QStringLiteral("message"));
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_EQ(messages.last().text, QStringLiteral("[Esporta Dati]\r\n\r\nPreparazione file [") + target
                                        + QStringLiteral("], eseguita correttamente"));
    EXPECT_EQ(tmLastExportFile().file, target);
    EXPECT_EQ(tmLastExportFile().hint, QStringLiteral(" Apertura del file generato [") + target + QStringLiteral("]"));
    // The progress runs over the rows: its maximum is the row count and it must reach it. Panel 1
    // shows the same count as text.
    EXPECT_EQ(script.progressMax, 3);
    EXPECT_EQ(script.progressPos, 3);
    EXPECT_EQ(script.resultPanels.value(1), QStringLiteral("3"));

    // After the reset no result tab is left, so the export must refuse with its own message before
    // it looks for a table at position 0.
    tabs.tmResetResults();
    try {
        tmExportTab(tabs, 0, menu, ExportOptions(), session);
        FAIL() << "no error";
    } catch (const PkqError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Nessun database attivo, funzione non disponibile."));
    }
}

TEST_F(ExportTest, UnwritableTargetsFailAndKeepTheOldFile)
{
    // a folder that cannot be made: its parent is a file
    pkqtest::writeFile(tmp.file(QStringLiteral("plainfile")), "x");
    try {
        tmExportResultTable(tabs.db(), table,
                            options(ExportFormat::Csv, tmp.file(QStringLiteral("plainfile/sub/a.csv"))));
        FAIL() << "no error";
    } catch (const PkqError &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Cartella di destinazione errata o non esistente : ")))
            << e.message().toStdString();
    }
    // a target that is a folder cannot be replaced
    for (ExportFormat f : {ExportFormat::Txt, ExportFormat::Json, ExportFormat::Xlsx}) {
        // A folder under the target's name makes the last step fail for root as well, unlike the
        // read-only folder used further down.
        const QString target = tmp.file(QStringLiteral("isdir.") + exportFormatName(f));
        QDir().mkpath(target);
        EXPECT_THROW(tmExportResultTable(tabs.db(), table, options(f, target)), PkqError)
            << exportFormatName(f).toStdString();
        EXPECT_TRUE(QFileInfo(target).isDir());
    }
    if (::geteuid() == 0)
        return; // root writes into read-only folders
    const QString folder = tmp.file(QStringLiteral("ro"));
    QDir().mkpath(folder);
    for (ExportFormat f : {ExportFormat::Csv, ExportFormat::Json, ExportFormat::Xlsx}) {
        const QString target = folder + QStringLiteral("/old.") + exportFormatName(f);
        pkqtest::writeFile(target, "old content");
        // The right to write is taken from the folder and not from the file: new files cannot be
        // created beside the target, while the old file stays readable for the comparison.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        EXPECT_THROW(tmExportResultTable(tabs.db(), table, options(f, target)), PkqError)
            << exportFormatName(f).toStdString();
        // Given back within the loop, because the next format has to create its old file here and
        // the temporary folder must be removable at the end.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        EXPECT_EQ(readAll(target), QByteArray("old content"));
    }
}

// A file size limit in a child process: the write fails half way; the old target is untouched.
TEST(ExportLimits, FileSizeLimitFailsTheWriteAndKeepsTheTarget)
{
    TempFolder tmp;
    const QString db = tmp.file(QStringLiteral("big.db"));
    // Each row takes more than 20 bytes as CSV, so 60000 rows make well over 1 MB, far above the
    // limit set below.
    pkqtest::createNumberedRows(db, QStringLiteral("B"), QStringLiteral("ID"), 60000,
                                QStringLiteral("riga di prova numero"));
    for (const QString &ext : {QStringLiteral("csv"), QStringLiteral("json")}) {
        const QString target = tmp.file(QStringLiteral("limited.") + ext);
        // Each old file is valid for its format, so both runs are appends and the JSON run goes
        // through its staging file.
        const QByteArray old =
            ext == QLatin1String("json") ? QByteArray("[\r\n  {\"ID\":0}\r\n]\r\n") : QByteArray(" ID;T\r\n0;x\r\n");
        pkqtest::writeFile(target, old);
        // run in a folder of its own without a base folder: the staging file of the JSON append
        // must not land in the current folder
        const QString cwd = tmp.file(QStringLiteral("cwd"));
        QDir().mkpath(cwd);
        // bash counts ulimit -f in blocks of 1024 bytes, so 256 means 262144 bytes. Going over the
        // limit normally ends a process with the signal XFSZ; ignored here, and still ignored
        // after exec, it turns into a failed write that the program can report. The first argument
        // after the command text is $0, the tool; then come database, target and working folder.
        const QString cmd = QStringLiteral(
            "cd \"$3\" && ulimit -f 256; trap '' XFSZ; exec \"$0\" export --db \"$1\" --sql 'SELECT * FROM B' \"$2\"");
        const auto r = pkqtest::runProgram(
            QStringLiteral("/bin/bash"), {QStringLiteral("-c"), cmd, pkqtest::pkqtoolPath(), db, target, cwd},
            QByteArray(), {QStringLiteral("CORVINA_PKQ_CONFIG=") + tmp.file(QStringLiteral("none.ini"))});
        EXPECT_EQ(r.exitCode, 1) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(ext == QLatin1String("json")
                                         ? QStringLiteral("Errore rilevato in sede di scrittura file Json.")
                                         : QStringLiteral("Errore rilevato in sede di scrittura file [")))
            << r.err.toStdString();
        EXPECT_EQ(readAll(target), old);
        // The pattern also matches names that continue after the extension, and hidden files are
        // listed, so the count of 1 means that just the target itself is left.
        EXPECT_EQ(QDir(tmp.path())
                      .entryList({QStringLiteral("limited.") + ext + QStringLiteral("*")}, QDir::Files | QDir::Hidden)
                      .size(),
                  1);
        EXPECT_EQ(QDir(tmp.path()).entryList({QStringLiteral("*ExpPfm*")}, QDir::Files | QDir::Hidden).size(), 0);
        EXPECT_TRUE(QDir(cwd).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }
}

// ---- live databases --------------------------------------------------------------------------

TEST_F(ExportTest, PostgreSqlLargeObjectsTimestampsAndDecimals)
{
    if (!pkqtest::pgAvailable())
        GTEST_SKIP() << "PostgreSQL test server not running";
    auto pg = pkqtest::pgConnection();
    pg->open();
    const int pos =
        addRead(*pg, QStringLiteral("SELECT 7::bigint AS id, 'testo lungo è'::text AS memo, '\\x00ff10'::bytea AS bin, "
                                    "12345678901234567890.0123456789::numeric(31,10) AS dec, TIMESTAMP '2024-05-06 "
                                    "07:08:09.123' AS ts, true AS ok"));
    ExportOptions o = options(ExportFormat::Json, tmp.file(QStringLiteral("pg.json")));
    o.driverId = QStringLiteral("PG");
    tmExportResultTable(tabs.db(), tabs.tableOf(pos), o);
    const QByteArray bytes = readAll(o.target);
    EXPECT_TRUE(isPlainAscii(bytes));
    EXPECT_TRUE(bytes.contains("\"dec\":12345678901234567890.0123456789")) << bytes.toStdString();
    const QJsonObject r = parseJsonArray(o.target).at(0).toObject();
    EXPECT_EQ(r.value("id").toInteger(), 7);
    EXPECT_EQ(r.value("memo").toString(), QStringLiteral("testo lungo è"));
    EXPECT_EQ(r.value("bin").toString(), QString()); // binary large objects give empty values
    EXPECT_EQ(r.value("ts").toString(), QStringLiteral("2024-05-06 07:08:09.123"));
    EXPECT_EQ(r.value("ok").toBool(), true);

    ExportOptions c = options(ExportFormat::Csv, tmp.file(QStringLiteral("pg.csv")));
    // Columns 1 to 3 leave out id. The decimal keeps its 30 digits with a comma as decimal sign, è
    // is the single byte E8, and the binary column leaves an empty value between two separators.
    c.columns = {1, 2, 3};
    tmExportResultTable(tabs.db(), tabs.tableOf(pos), c);
    EXPECT_EQ(readAll(c.target), QByteArray("memo;bin;dec\r\ntesto lungo \xe8;;12345678901234567890,0123456789\r\n"));

    ExportOptions x = options(ExportFormat::Xlsx, tmp.file(QStringLiteral("pg.xlsx")));
    tmExportResultTable(tabs.db(), tabs.tableOf(pos), x);
    const QJsonArray rows = readXlsx(x.target).value("rows").toArray();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1].toArray()[1].toString(), QStringLiteral("testo lungo è"));
    EXPECT_EQ(rows[1].toArray()[2].toString(), QString());
}

// ---- batch runs --------------------------------------------------------------------------------

class BatchExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        appPaths().baseFolder = tmp.path();
        session.identity.tmUserName = QStringLiteral("tester");
        session.run.dsnBatchExecution = true;
        dbFile = tmp.file(QStringLiteral("data.db"));
        // A local connection, closed at the end of SetUp; the packed queries open the file through
        // the connection described in their own packed file.
        DbConnection c({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + dbFile});
        c.open();
        c.execute(QStringLiteral("CREATE TABLE CLIENTI (ID INTEGER, NOME VARCHAR(40))"));
        c.execute(QStringLiteral("INSERT INTO CLIENTI VALUES (1,'Rossi'),(2,'Bianchi'),(3,'Verdi')"));
    }

    // Writes a packed query on the test database and returns its path. The distant expiry date and
    // *ALL as user keep the outcome independent of the day and of the user running the tests.
    QString packed(const QString &name, const QString &sql)
    {
        PackedConnectionSpec connDesc;
        connDesc.driverId = QStringLiteral("SQLITE");
        connDesc.dataBase = dbFile;
        connDesc.expiry = QStringLiteral("31.12.2099");
        connDesc.allowedUsers = {QStringLiteral("*ALL")};
        const QString file = tmp.file(name);
        tmPackedWriteFile(file, connDesc, sql);
        return file;
    }

    TempFolder tmp;
    QString dbFile;
    ScriptedInteraction script;
    UiScope scope{&script};
    PkqSession session;
    DatabaseConnection connection;
    ResultTabs tabs{&session.results};
    BatchPipelineServices services; // each result exported after its packed query, as batch runs do
    // The runner is built from the session, connection, tabs and services above, so it must be
    // declared after them; it is then also destroyed before them.
    PackedRunner runner{session, connection, tabs, &services};
};

TEST_F(BatchExportTest, DirectiveTargetCommandLineTargetAndDefaultName)
{
    const QString directive = tmp.file(QStringLiteral("dir.csv"));
    // The directive after the statement names the target of that statement's result. The query
    // gives two of the three customers, which must show in the file, in the runner's state and in
    // the batch total.
    runner.tmRunPackedList(
        packed(QStringLiteral("a.pkq"), QStringLiteral("SELECT * FROM CLIENTI WHERE ID < 3;\r\nCRVN_FILETARGET ")
                                            + directive + QStringLiteral("\r\n")));
    EXPECT_EQ(readAll(directive), QByteArray(" ID;NOME\r\n1;Rossi\r\n2;Bianchi\r\n"));
    EXPECT_EQ(runner.state().dcRecordCount, 2);
    EXPECT_EQ(session.run.dcBatchTotalRecord, 2);

    // With a target from the command line the directive in the packed query is passed over: the
    // JSON file gets the three rows, and the directive's file keeps its header and two rows.
    session.run.batchExportTarget = tmp.file(QStringLiteral("cmd.json"));
    runner.tmRunPackedList(packed(QStringLiteral("b.pkq"), QStringLiteral("SELECT * FROM CLIENTI;\r\nCRVN_FILETARGET ")
                                                               + directive + QStringLiteral("\r\n")));
    EXPECT_EQ(parseJsonArray(session.run.batchExportTarget).size(), 3);
    EXPECT_EQ(readAll(directive).count("\r\n"), 3); // untouched

    // With neither target the export falls back to a workbook in the XLSX folder below the base
    // folder. Its name holds a time stamp, so it is looked up by pattern; header and three rows
    // make 4.
    session.run.batchExportTarget.clear();
    runner.tmRunPackedList(packed(QStringLiteral("c.pkq"), QStringLiteral("SELECT NOME FROM CLIENTI;\r\n")));
    const QStringList made =
        QDir(tmp.file(QStringLiteral("XLSX"))).entryList({QStringLiteral("ExpPfm_*.XLSX")}, QDir::Files);
    ASSERT_EQ(made.size(), 1);
    EXPECT_EQ(readXlsx(tmp.file(QStringLiteral("XLSX/")) + made.first()).value("rows").toArray().size(), 4);
}

TEST(BatchExportProgram, CommandLineTargetWritesTheCsv)
{
    TempFolder tmp;
    const QString db = tmp.file(QStringLiteral("data.db"));
    {
        // The block closes the connection before the program opens the same file in its own
        // process.
        DbConnection c({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + db});
        c.open();
        c.execute(QStringLiteral("CREATE TABLE P (ID INTEGER, DESCR VARCHAR(20))"));
        c.execute(QStringLiteral("INSERT INTO P VALUES (1,'uno'),(2,'perché')"));
    }
    PackedConnectionSpec connDesc;
    connDesc.driverId = QStringLiteral("SQLITE");
    connDesc.dataBase = db;
    connDesc.expiry = QStringLiteral("31.12.2099");
    connDesc.allowedUsers = {QStringLiteral("*ALL")};
    const QString pkq = tmp.file(QStringLiteral("q.pkq"));
    tmPackedWriteFile(pkq, connDesc, QStringLiteral("SELECT * FROM P ORDER BY ID;\r\n"));
    const QString config = tmp.file(QStringLiteral("c.ini"));
    // The child process does not share this process's paths, so the base folder has to reach it
    // through a configuration file.
    pkqtest::writeFile(config, ("[GenParm]\r\nnmDirBase=" + tmp.path() + "\r\n").toLocal8Bit());
    const QString target = tmp.file(QStringLiteral("target.csv"));
    const auto r = pkqtest::runProgram(
        pkqtest::corvinaPath(), {pkq, target}, QByteArray(),
        {QStringLiteral("CORVINA_PKQ_CONFIG=") + config, QStringLiteral("QT_QPA_PLATFORM=offscreen")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The whole way through the real program must give the same form as the direct export: the
    // blank before ID, CR LF, and é as the byte E9.
    EXPECT_EQ(readAll(target), QByteArray(" ID;DESCR\r\n1;uno\r\n2;perch\xe9\r\n")) << r.err.toStdString();
}

} // namespace

// ---- values formatted straight from the result table ------------------------------------------

// The number texts written from the result table against the QString services they stand for,
// over the values where the two ways could part: zero of both signs, exact ties of the rounding,
// powers of two, huge and tiny exponents, 15 to 17 digits, and a seeded sweep of everything.
TEST(ExportNumberText, MatchesTheQStringServices)
{
    // The reference: the text the value service gives for a floating-point field holding v.
    auto shown = [](double v) {
        FieldValue f{QStringLiteral("F"), FieldType::ftFloat, 0, 0, false, QVariant(v)};
        return fieldValueText(f).toStdString();
    };
    auto check = [&](double d) {
        std::string out;
        // A return of false means that the function gave no text for this value, so there is
        // nothing to compare. appendJsonDouble, by contrast, must accept every value, and writes
        // null for NaN and the infinities.
        if (numtext::appendShownDouble(out, d)) {
            EXPECT_EQ(out, shown(d)) << "shown " << QString::number(d, 'g', 17).toStdString();
        }
        out.clear();
        ASSERT_TRUE(numtext::appendJsonDouble(out, d));
        EXPECT_EQ(out,
                  (std::isfinite(d) ? QString::number(d, 'g', QLocale::FloatingPointShortest) : QStringLiteral("null"))
                      .toStdString())
            << "json " << QString::number(d, 'g', 17).toStdString();
        out.clear();
        if (numtext::appendFixedShortest(out, d)) {
            EXPECT_EQ(out, QString::number(d, 'f', QLocale::FloatingPointShortest).toStdString());
        }
        // The decimals asked for decide whether a value is a tie: 0.125 is exactly halfway with 2
        // decimals but is complete with 3.
        for (int decimals : {0, 1, 2, 3, 5, 10}) {
            out.clear();
            if (numtext::appendFixed(out, d, decimals)) {
                EXPECT_EQ(out, QString::number(d, 'f', decimals).toStdString())
                    << QString::number(d, 'g', 17).toStdString();
            }
        }
    };
    // Among them are the smallest and the largest double (5e-324 and 1.7976931348623157e308) and
    // the smallest normal one. 1e22 is the last power of ten a double holds exactly and 1e23 the
    // first it does not. 9007199254740993.0 is already rounded to 9007199254740992 when compiled.
    const double cases[] = {0.0,
                            -0.0,
                            1,
                            0.1,
                            0.5,
                            0.125,
                            0.05,
                            0.005,
                            2.5,
                            4.35,
                            1000,
                            12500,
                            1e15,
                            1e16,
                            1e17,
                            1e20,
                            1e21,
                            1e22,
                            1e23,
                            1e100,
                            1e300,
                            1.7976931348623157e308,
                            5e-324,
                            2.2250738585072014e-308,
                            1e-4,
                            1e-5,
                            1e-7,
                            1e-20,
                            1.5e-15,
                            1.0 / 65536,
                            3.0 / 65536,
                            5.0 / 65536,
                            0.0001234,
                            2.0 / 3,
                            9007199254740993.0,
                            935167090287502.25,
                            183460751565846.125,
                            123456789012345678.0,
                            0.97013092041015625,
                            9.5367431640625e-07,
                            std::nan(""),
                            HUGE_VAL};
    for (double d : cases) {
        check(d);
        check(-d);
    }
    // A fixed start value gives the same sequence in every run, so a failure can be repeated. The
    // multiplication wraps at 64 bits, which is well defined for unsigned numbers.
    quint64 seed = 20261213;
    auto next = [&] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return seed;
    };
    for (int i = 0; i < 4000; ++i) {
        const quint64 u = next();
        double d;
        // Random bits read as a double reach exponents of any size, tiny subnormal numbers and
        // NaN. memcpy is the defined way to read the bits as another type.
        std::memcpy(&d, &u, sizeof d);
        check(d);
        // The sweeps aim at different weak spots: here fractions scaled by 2^-60 to 2^59, then
        // eighths of both signs, which are often exact ties with 2 decimals, then amounts in
        // hundredths up to 99999.99, and last the powers of two from 2^-1074 to 2^925.
        check(std::ldexp(double(next() % 1000000) / double(1 + next() % 1000), int(next() % 120) - 60));
        check(double(next() % 100000) / 8.0 * ((next() & 1) ? 1 : -1));
        check(double(next() % 10000000) / 100.0);
        check(std::ldexp(1.0, int(next() % 2000) - 1074));
    }
}

// CSV, TXT and JSON written from the result table give the same bytes as the value-literal
// services, for every column type a source can give and values that test each rule.
TEST_F(ExportTest, StoredValuesGiveTheBytesOfTheValueServices)
{
    conn->execute(QStringLiteral(
        "CREATE TABLE V (N INTEGER, BI BIGINT, SI SMALLINT, TI TINYINT, BO BOOLEAN, MO MONEY, D2 DECIMAL(12,2), "
        "D0 NUMERIC, DS DECIMAL(20,5), F DOUBLE, F4 FLOAT4, DA DATE, TM TIME, TS TIMESTAMP, DT DATETIME, B BLOB, "
        "G GUID, S VARCHAR(30), C CHAR(5), M TEXT, X)"));
    // each row a case; a value that does not fit its column stays as SQLite keeps it
    const char *rows[] = {
        "1, 9007199254740993, -5, 7, 1, 12.5, 12.5, 3, 0.00001, 0.1, 1.5, '2024-02-29', '23:59:59', "
        "'2024-02-29 23:59:59.999', '2020-01-01 00:00:00', x'00ff', '{AB}', 'a;b', 'ab   ', 'riga\r\nnuova   ', 1",
        "-9223372036854775808, 0, 0, 0, 0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0, '0001-01-01', '00:00:00.000', "
        "'0001-01-01 00:00:00.000', '9999-12-31 23:59:59.001', NULL, NULL, '&apos;x&apos;', 'x;&amp;', "
        "'&apos; memo', 2.5",
        "2, 1e300, 2.5, 'abc', 'vero', 'n/d', '1.5e3', 'x', 125e-3, 1e23, 1e-7, '2023-02-30', '24:00:00', "
        "'2021-03-28 02:30:00', '2020-01-01T10:00:00', 'testo', '', 'città €Ω😀\x01', 'a\"b\\\\', "
        "'{graffe}' || char(127) || char(9), x'41'",
        "3, 0.5, 1.0, 1e20, 2, 1000, 0.125, 0.375, 1.0/65536, 1000.0, 100.0, '2024-1-5', '12:30', "
        "'2024-01-05 10:00:00.5', '2024-01-05', 42, 7, 'a\rb\nc\r\r\nd;', '', '  ', 'x'",
        "4, 123456789012345678, 3, -1, NULL, 0.005, 123456.785, 1e16, 3.14159, 935167090287502.25, "
        "2.0/3, '2024-12-31 ', '7:05:00', '2024-12-31 23:59:60.000', 'oggi', 1.5, 'g', 'fine   \t', "
        "char(233), 'x' || char(13, 10), NULL",
        "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
        "NULL, NULL, NULL, NULL",
    };
    // Read as UTF-8 because some rows hold letters and symbols beyond Latin-1. The line breaks
    // inside the literals are real ones and end up in the stored values.
    for (const char *r : rows)
        conn->execute(QStringLiteral("INSERT INTO V VALUES (") + QString::fromUtf8(r) + QLatin1Char(')'));
    // and a sweep of doubles and decimals
    conn->execute(QStringLiteral(
        "WITH RECURSIVE s(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM s WHERE k < 400) "
        "INSERT INTO V (N, D2, D0, DS, F, F4, S) SELECT k, k / 8.0, (k * 7919 % 1000) / 1000.0, k * 1.0 / 3, "
        "(k * 104729 % 100003) / 64.0 * power(10, k % 40 - 20), k / 1024.0, 'riga ' || k FROM s"));
    // The query needs no ORDER BY: both ways of writing read the same stored result, so the order
    // of the rows is the same for both.
    const int v = tabs.tableOf(addRead(*conn, QStringLiteral("SELECT * FROM V"), QStringLiteral("V")));

    struct Case {
        ExportFormat format;
        const char *separator;
        bool removeSeparator;
        const char *driver;
    };
    // "&" as separator meets values that contain &amp; and &apos;, and "|" with removal off tests
    // the quoting. JSON is repeated for each driver name, since the driver is one of the inputs of
    // the text.
    const Case cases[] = {
        {ExportFormat::Csv, ";", true, "SQLITE"}, {ExportFormat::Txt, "|", false, "SQLITE"},
        {ExportFormat::Csv, "&", true, "SQLITE"}, {ExportFormat::Json, ";", true, "SQLITE"},
        {ExportFormat::Json, ";", true, "PG"},    {ExportFormat::Json, ";", true, "DB2"},
        {ExportFormat::Json, ";", true, "ORA"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.driver) + " " + c.separator + " " + exportFormatName(c.format).toStdString());
        ExportOptions o = options(c.format, QString());
        o.separator = QString::fromLatin1(c.separator);
        o.removeSeparator = c.removeSeparator;
        o.driverId = QString::fromLatin1(c.driver);
        const QString ext = QLatin1Char('.') + exportFormatName(c.format).toLower();
        // The number grows once per case and serves both files, for example direct1.csv and
        // services1.csv. Two names are needed because a second export to the same file would
        // append.
        o.target = tmp.file(QStringLiteral("direct%1").arg(++n) + ext);
        const ExportOutcome direct = tmExportResultTable(tabs.db(), v, o);
        o.target = tmp.file(QStringLiteral("services%1").arg(n) + ext);
        o.perValueServices = true;
        const ExportOutcome services = tmExportResultTable(tabs.db(), v, o);
        // 406 is the six rows spelled out above and the 400 of the sweep.
        EXPECT_EQ(direct.rows, 406);
        EXPECT_EQ(services.rows, 406);
        const QByteArray a = readAll(direct.file), b = readAll(services.file);
        // An unreadable file also reads as empty, and two empty results would compare as equal.
        ASSERT_FALSE(a.isEmpty());
        if (a != b) {
            const QList<QByteArray> la = a.split('\n'), lb = b.split('\n');
            // Only the first differing line is reported, to keep the output readable. The
            // comparison of the line counts after the loop catches the case where one file is
            // merely the beginning of the other.
            for (qsizetype i = 0; i < std::min(la.size(), lb.size()); ++i)
                if (la[i] != lb[i]) {
                    ADD_FAILURE() << "line " << i << "\n direct:   " << la[i].toStdString()
                                  << "\n services: " << lb[i].toStdString();
                    break;
                }
            EXPECT_EQ(la.size(), lb.size());
        }
        if (c.format == ExportFormat::Json) {
            EXPECT_EQ(parseJsonArray(direct.file).size(), 406);
        }
    }
}

// A few rows as both writers must write them, worked out from the values inserted: decimals with
// the column's decimals and a "," in CSV, with a "." as JSON numbers; dates as dd.mm.yyyy;
// timestamps in ISO form with the milliseconds cut, never rounded; Null and the empty text alike
// in CSV, null and "" in JSON; a text beyond ASCII in the code page (CSV) or as \u escapes (JSON).
TEST_F(ExportTest, BothWritersWriteTheseRowsAsWorkedOutByHand)
{
    conn->execute(QStringLiteral("CREATE TABLE L (K INTEGER, N DECIMAL(12,2), D DATE, TS TIMESTAMP, S VARCHAR(20))"));
    // 1234.5 must gain a zero to fill the two decimals. The times ending in .0005 and .9995 lie
    // halfway between two milliseconds; rounding the second up would move it into the year 2000.
    conn->execute(QStringLiteral("INSERT INTO L VALUES "
                                 "(1, 1234.5, '2024-02-29', '2001-01-01 00:00:00.0005', 'citt\u00e0 \u20ac'), "
                                 "(2, NULL, NULL, NULL, NULL), "
                                 "(3, -0.01, '0001-01-01', '1999-12-31 23:59:59.9995', '')"));
    const int l = tabs.tableOf(addRead(*conn, QStringLiteral("SELECT * FROM L ORDER BY K"), QStringLiteral("L")));
    // The first column is K, so the header has no leading blank. In the code page à is the byte E0
    // and the euro sign 80. In CSV the Nulls of row 2 and the empty text of row 3 both leave
    // nothing, while JSON tells them apart. The JSON is compared without compacting, so its line
    // layout is checked too.
    expectBothWriters(
        l, QStringLiteral("hand"),
        {
            {ExportFormat::Csv, "SQLITE",
             "K;N;D;TS;S\r\n1;1234,50;29.02.2024;2001-01-01 00:00:00.000;citt\xe0 \x80\r\n2;;;;\r\n"
             "3;-0,01;01.01.0001;1999-12-31 23:59:59.999;\r\n"},
            {ExportFormat::Json, "PG",
             "[\r\n"
             "  {\"K\":1,\"N\":1234.50,\"D\":\"29.02.2024\",\"TS\":\"2001-01-01 00:00:00.000\",\"S\":\"citt\\u00e0 "
             "\\u20ac\"},\r\n"
             "  {\"K\":2,\"N\":null,\"D\":null,\"TS\":null,\"S\":null},\r\n"
             "  {\"K\":3,\"N\":-0.01,\"D\":\"01.01.0001\",\"TS\":\"1999-12-31 23:59:59.999\",\"S\":\"\"}\r\n"
             "]\r\n"},
        },
        false);
}

// Times and timestamps the result table holds with microseconds are written with their
// milliseconds cut, never rounded (23:59:59.999999 stays on its day), by the direct writer and by
// the value services alike.
TEST_F(ExportTest, MicrosecondsAreCutNeverRounded)
{
    conn->execute(QStringLiteral("CREATE TABLE M (TS TIMESTAMP, TM TIME)"));
    conn->execute(QStringLiteral("INSERT INTO M VALUES ('2024-02-29 23:59:59.999999', '23:59:59.999999'), "
                                 "('1999-12-31 23:59:59.9995', '12:00:00.0005'), "
                                 "('2000-01-01 00:00:00.000001', '00:00:00.000001')"));
    const int m = tabs.tableOf(addRead(*conn, QStringLiteral("SELECT * FROM M"), QStringLiteral("M")));
    // The time column is written without any fraction, so 12:00:00.0005 gives 12:00:00. The JSON
    // is compacted before comparing, which puts TM before TS although the table has them the other
    // way round.
    expectBothWriters(m, QStringLiteral("micro"),
                      {
                          {ExportFormat::Csv, "SQLITE",
                           "TS;TM\r\n2024-02-29 23:59:59.999;23:59:59\r\n1999-12-31 23:59:59.999;12:00:00\r\n"
                           "2000-01-01 00:00:00.000;00:00:00\r\n"},
                          {ExportFormat::Json, "PG",
                           "[{\"TM\":\"23:59:59\",\"TS\":\"2024-02-29 23:59:59.999\"},"
                           "{\"TM\":\"12:00:00\",\"TS\":\"1999-12-31 23:59:59.999\"},"
                           "{\"TM\":\"00:00:00\",\"TS\":\"2000-01-01 00:00:00.000\"}]"},
                      },
                      true);
}

// Without a base folder the rows of a JSON append are staged beside the target, never in the
// current folder.
TEST_F(ExportTest, JsonAppendWithoutABaseFolderLeavesTheCurrentFolderAlone)
{
    const QString cwd = tmp.file(QStringLiteral("cwd"));
    QDir().mkpath(cwd);
    // The current folder belongs to the whole process, so it is remembered here and put back
    // before the checks; a failing one then cannot leave later tests in a folder that is about to
    // be deleted.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(cwd));
    // Undoes what SetUp set, so that the export has no base folder to stage its rows in.
    appPaths().baseFolder.clear();
    // The folder "out" does not exist yet; the export has to create it.
    const QString target = tmp.file(QStringLiteral("out/append.json"));
    tmExportResultTable(tabs.db(), table, options(ExportFormat::Json, target));
    // Only this second export appends and so needs the staged rows; the first one creates the
    // file.
    const ExportOutcome second = tmExportResultTable(tabs.db(), table, options(ExportFormat::Json, target));
    QDir::setCurrent(previous);
    EXPECT_TRUE(second.appended);
    EXPECT_EQ(parseJsonArray(target).size(), 6);
    EXPECT_TRUE(QDir(cwd).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    // Hidden entries are listed too, so a staging file left beside the target would show up here.
    EXPECT_EQ(QDir(tmp.file(QStringLiteral("out"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("append.json")});
}
