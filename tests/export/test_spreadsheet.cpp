// Spreadsheet layer: every workbook we write is read back by openpyxl and by our reader; our reader
// is also fed workbooks written by openpyxl and packages assembled by hand.
#include "export/spreadsheet/spreadsheet.h"

#include "core/pkqerror.h"
#include "core/xlsxsettings.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <unzip.h>
#include <zlib.h>

#include <cmath>
#include <iterator>
#include <sys/resource.h>

using namespace pkq;

namespace {

// ---- a hostile workbook read by a child process under a memory limit ----------------------------
// Started with PKQ_XLSX_HELPER=FILE, this test program reads every sheet of FILE, as a range and as
// rows, with its address space limited to 2 GiB (not under AddressSanitizer, which reserves far
// more), and ends with 0 when read, 10 on a clear error, 20 when memory ran out.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLimitMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test for __has_feature stands on its own level because a compiler without that macro could
// not even parse its use in the same condition.
constexpr bool kLimitMemory = false;
#else
constexpr bool kLimitMemory = true;
#endif
#else
constexpr bool kLimitMemory = true;
#endif

// Returns 0 at once when the variable is not set, which is the normal run of the tests. Otherwise
// it does not return: the process reads the workbook and ends here, with the result in its exit
// code and on its standard output.
int readWorkbookIfAsked()
{
    const QByteArray file = qgetenv("PKQ_XLSX_HELPER");
    if (file.isEmpty())
        return 0;
    if (kLimitMemory) {
        // 2048 << 20 is 2 GiB, one more than a 32-bit int can hold, hence the unsigned long long
        // constants. Soft and hard limit are set together.
        const rlimit limit{2048ull << 20, 2048ull << 20};
        setrlimit(RLIMIT_AS, &limit);
    }
    int code = 0;
    try {
        XlsxReader reader(QString::fromLocal8Bit(file));
        for (int i = 0; i < reader.sheetNames().size(); ++i) {
            const XlsxRange range = reader.readUsedRange(i);
            // Prints the size of the used range and the text of its last cell; the parent compares
            // the start of this output, for example "1048576 16384 42".
            std::printf("%d %d %s\n", range.rowCount, range.columnCount,
                        range.cell(range.rowCount - 1, range.columnCount - 1).toText().toUtf8().constData());
            // The same sheet once more as a stream of rows. The callback keeps nothing and asks to
            // go on, so this pass shows what the reader itself needs.
            reader.readRows(i, [](int, const std::vector<XlsxCell> &) { return true; });
        }
    } catch (const PkqError &e) {
        // The message goes to standard output, where the parent looks for it, not to the error
        // stream.
        std::printf("%s\n", e.message().toUtf8().constData());
        code = 10;
    } catch (const std::bad_alloc &) {
        code = 20;
    }
    // _exit skips the flushing of stdio buffers, so without this call the output could be lost
    // when it goes to a pipe. It also skips static destructors, which is wanted before main has
    // begun.
    std::fflush(stdout);
    ::_exit(code);
}
// Initialising this constant runs the hook before main, so a child process never starts the test
// runner.
const int xlsxHelperHook = readWorkbookIfAsked();

// Built after the hook above, since objects of one source file are initialised in order. The hook
// must therefore not use it or anything defined further down that needs building.
const QString kPython = QStringLiteral("/usr/bin/python3");

// Runs a python script with the given arguments; fails the test on a non-zero exit.
QString runPython(const QString &script, const QStringList &args = {})
{
    // With -c the script text itself is the program, so the first entry of args arrives as
    // sys.argv[1]. A failure is recorded but does not stop the test; the caller gets whatever was
    // printed.
    const pkqtest::ProcessResult r = pkqtest::runProgram(kPython, QStringList{QStringLiteral("-c"), script} + args);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return r.out;
}

// openpyxl's view of a workbook: per sheet the cell values ([type, value, number format]), the
// frozen cell, column widths and the look of A1.
const char *kOpenpyxlDump = R"PY(
import sys, json, datetime, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
out = {"sheets": []}
for ws in wb.worksheets:
    rows = []
    for row in ws.iter_rows():
        cells = []
        for c in row:
            v = c.value
            if v is None: t = "empty"; v = None
            elif isinstance(v, bool): t = "bool"
            elif isinstance(v, (int, float)): t = "number"
            elif isinstance(v, datetime.datetime): t = "date"; v = v.isoformat()
            elif isinstance(v, datetime.date): t = "date"; v = v.isoformat()
            else: t = "text"; v = str(v)
            cells.append([t, v, c.number_format])
        rows.append(cells)
    a1 = ws["A1"]
    widths = {k: d.width for k, d in ws.column_dimensions.items() if d.width}
    out["sheets"].append({"name": ws.title, "rows": rows, "freeze": ws.freeze_panes,
        "widths": widths, "a1bold": bool(a1.font.b), "a1fill": str(a1.fill.fgColor.rgb),
        "a1border": str(a1.border.left.style), "a1valign": str(a1.alignment.vertical),
        "b2valign": str(ws["B2"].alignment.vertical)})
print(json.dumps(out))
)PY";

// If the script fails, its output does not parse and the object is empty. The lookups in the tests
// then yield undefined values and fail as ordinary comparisons, without a crash.
QJsonObject openpyxlDump(const QString &path)
{
    const QString out = runPython(QString::fromUtf8(kOpenpyxlDump), {path});
    return QJsonDocument::fromJson(out.toUtf8()).object();
}

// Returns [type, value, number format]. Row and column count from 0 at A1, even when the sheet's
// data start further in, whereas XlsxRange::cell counts from the first used cell. A position
// outside the dump gives an empty array.
QJsonArray pyCell(const QJsonObject &sheet, int row, int col)
{
    return sheet.value(QStringLiteral("rows")).toArray().at(row).toArray().at(col).toArray();
}

// Hidden files are listed too, so a temporary with a leading dot does not go unseen. Folders are
// left out.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

// An empty result means that no PkqError was raised. Other exceptions pass through and fail the
// test.
QString errorOf(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const PkqError &e) {
        return e.message();
    }
    return QString();
}

// Options of an Italian installation: formats such as #.##0,00 are given with a decimal comma and
// thousand points, and the writer has to turn them into the form stored in the file.
XlsxWriterOptions italian(bool constantMemory = false)
{
    XlsxWriterOptions o;
    o.constantMemory = constantMemory;
    o.decimalSeparator = QLatin1Char(',');
    o.thousandSeparator = QLatin1Char('.');
    return o;
}

// The export's workbook: header, a whole-number column, a 2-decimal column, a text column and a
// date column.
void writeExportLike(const QString &path, bool constantMemory)
{
    XlsxWriter w(path, italian(constantMemory));
    // The title is not a valid sheet name as it stands; cleaned, it is "Sales2024 Q1", which the
    // reading tests expect.
    w.addWorksheet(tmCleanSheetName(QStringLiteral("Sales/2024 [Q1]")));
    w.setColumnFormat(0, QStringLiteral("0"));
    w.setColumnFormat(1, QStringLiteral("#.##0,00"));
    w.setColumnFormat(2, QStringLiteral("@"));
    // A column without a format of its own: the dates written to it must still get dd/mm/yyyy, and
    // the boolean in the same column stays General.
    w.setColumnFormat(3, QStringLiteral("Standard"));
    w.writeHeader(0, {QStringLiteral("ID"), QStringLiteral("IMPORTO"), QStringLiteral("NOTE"), QStringLiteral("DATA")});
    w.writeNumber(1, 0, 1);
    w.writeNumber(1, 1, 1234.5);
    w.writeText(1, 2, QStringLiteral("'ABC"));
    w.writeDate(1, 3, QDate(2024, 2, 29));
    // 2^53 + 1 has no double of its own, so this constant is already 9007199254740992 before the
    // writer sees it. The reading test expects that value.
    w.writeNumber(2, 0, 9007199254740993.0);
    w.writeNumber(2, 1, -0.125);
    w.writeText(2, 2, QString::fromUtf8("città àèé € 日本"));
    w.writeDateTime(2, 3, QDateTime(QDate(1999, 12, 31), QTime(23, 59, 58), Qt::UTC));
    w.writeNumber(3, 0, 42);
    // A cell with no value in a formatted column; the readers must report it as empty and not as
    // 0.
    w.writeBlank(3, 1);
    w.writeText(3, 2, QString(200, QLatin1Char('x'))); // long text: width is capped
    w.writeBoolean(3, 3, true);
    w.freezeFirstRow();
    // Rows 0 to 3 have been written, so the next free one is 4. Appending relies on the same
    // count.
    EXPECT_EQ(w.nextRow(), 4);
    w.close();
}

} // namespace

// ---- shared rules --------------------------------------------------------------------------
TEST(SpreadsheetRules, SheetNameCleaning)
{
    // Forbidden characters are dropped, not replaced, and the ends are trimmed. The length stops
    // at 31: "Risultato " takes 10 characters and leaves 21 for digits. If nothing remains, the
    // name is Foglio1.
    const struct {
        const char *title, *expected;
    } cases[] = {
        {"Sales/2024 [Q1]", "Sales2024 Q1"},
        {"  l'anno: 2024?*\\ ", "lanno 2024"},
        {"Risultato 1234567890123456789012345678901234567890", "Risultato 123456789012345678901"},
        {"[]'/", "Foglio1"},
        {"", "Foglio1"},
    };
    for (const auto &c : cases) {
        const QString cleaned = tmCleanSheetName(QString::fromUtf8(c.title));
        EXPECT_EQ(cleaned, QString::fromUtf8(c.expected)) << c.title;
        // What the cleaning returns must pass the check that the writer applies, or an export
        // could fail over its own title.
        EXPECT_TRUE(xlsxIsValidSheetName(cleaned)) << c.title;
    }
    EXPECT_FALSE(xlsxIsValidSheetName(QStringLiteral("a:b")));
    // 32 characters are one more than allowed.
    EXPECT_FALSE(xlsxIsValidSheetName(QString(32, QLatin1Char('a'))));
    EXPECT_FALSE(xlsxIsValidSheetName(QString()));
}

// The two separators change places: with a decimal comma, #.##0,00 becomes #,##0.00. Text in
// quotes and parts in square brackets are copied, so the points in "m.q." stay. Standard, in upper
// or lower case, is the regional name of General.
TEST(SpreadsheetRules, RegionalNumberFormatsBecomeFileForm)
{
    const struct {
        const char *format;
        char decimal, thousand;
        const char *expected;
    } cases[] = {
        {"#.##0,00", ',', '.', "#,##0.00"},
        {"#.##0,000", ',', '.', "#,##0.000"},
        {"#,##0.00", '.', ',', "#,##0.00"},
        {"0", ',', '.', "0"},
        {"@", ',', '.', "@"},
        {"Standard", ',', '.', "General"},
        {"standard", '.', ',', "General"},
        {"#.##0,00 \"m.q.\"", ',', '.', "#,##0.00 \"m.q.\""},
        {"[$-410]#.##0,0", ',', '.', "[$-410]#,##0.0"},
        {"dd/mm/yyyy", ',', '.', "dd/mm/yyyy"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(xlsxFileNumberFormat(QString::fromUtf8(c.format), QLatin1Char(c.decimal), QLatin1Char(c.thousand)),
                  QString::fromUtf8(c.expected))
            << c.format;
}

// A date is known by its day, month, year or hour letters, but these must stand outside quotes,
// escapes and brackets: the d in [Red], in \d0 or in Standard and the m in "mq" do not count. A
// bracketed hour such as [h] does.
TEST(SpreadsheetRules, DateFormatsAreRecognised)
{
    const struct {
        const char *format;
        bool date;
    } cases[] = {
        {"dd/mm/yyyy", true},
        {"yyyy-mm-dd hh:mm:ss", true},
        {"[h]:mm:ss", true},
        {"mmm-yy", true},
        {"0.00", false},
        {"#,##0", false},
        {"General", false},
        {"Standard", false},
        {"@", false},
        {"[Red]0.00", false},
        {"#,##0.00 \"mq\"", false},
        {"0.00E+00", false},
        {"\\d0", false},
        {"[$-410]dd mmmm yyyy", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(xlsxIsDateFormat(QString::fromUtf8(c.format)), c.date) << c.format;
    // The built-in formats have a number and no text in the file, so the reader must recognise
    // dates by number as well: 14 and 22 are dates, 4 is #,##0.00.
    EXPECT_TRUE(xlsxIsDateFormatId(14));
    EXPECT_TRUE(xlsxIsDateFormatId(22));
    EXPECT_FALSE(xlsxIsDateFormatId(4));
    EXPECT_EQ(xlsxBuiltinNumberFormat(4), QStringLiteral("#,##0.00"));
    EXPECT_EQ(xlsxBuiltinNumberFormat(14), QStringLiteral("m/d/yyyy"));
}

TEST(SpreadsheetRules, DateSerials)
{
    // The 1900 system counts a 29 February 1900 that never was, so 28 February is 59 and 1 March
    // is 61. The fraction is the time of day: .5 is noon and .25 is 6:00. The 1904 system starts
    // 1462 days later.
    const struct {
        QDateTime value;
        bool date1904;
        double serial;
    } cases[] = {
        {QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::UTC), false, 1},
        {QDateTime(QDate(1900, 2, 28), QTime(0, 0), Qt::UTC), false, 59},
        {QDateTime(QDate(1900, 3, 1), QTime(0, 0), Qt::UTC), false, 61},
        {QDateTime(QDate(2024, 2, 29), QTime(12, 0), Qt::UTC), false, 45351.5},
        {QDateTime(QDate(1904, 1, 1), QTime(0, 0), Qt::UTC), true, 0},
        {QDateTime(QDate(2024, 2, 29), QTime(6, 0), Qt::UTC), true, 45351.25 - 1462},
    };
    // Each pair is checked in both directions. UTC keeps the clock changes of the local zone out
    // of the comparison.
    for (const auto &c : cases) {
        EXPECT_DOUBLE_EQ(xlsxDateTimeToSerial(c.value, c.date1904), c.serial) << c.value.toString().toStdString();
        EXPECT_EQ(xlsxSerialToDateTime(c.serial, c.date1904), c.value) << c.serial;
    }
    // A time of day rounds to the millisecond and never to 24:00.
    EXPECT_EQ(xlsxSerialToDateTime(45351.99999999999).date(), QDate(2024, 3, 1));
    // Column names have no zero digit: 0 is A, 26 would be AA, 27 is AB. 16383 is the last column
    // of a sheet.
    EXPECT_EQ(xlsxColumnName(0), QStringLiteral("A"));
    EXPECT_EQ(xlsxColumnName(27), QStringLiteral("AB"));
    EXPECT_EQ(xlsxColumnName(16383), QStringLiteral("XFD"));
}

// The decimal sign is a comma unless the caller gives another. Numbers are shown without the noise
// of binary fractions, so 0.1 + 0.2 reads 0,3. A plain date has no time part, and text keeps its
// outer spaces.
TEST(SpreadsheetRules, CellTexts)
{
    EXPECT_EQ(XlsxCell::fromNumber(1234.5).toText(), QStringLiteral("1234,5"));
    EXPECT_EQ(XlsxCell::fromNumber(1234.5).toText(QLatin1Char('.')), QStringLiteral("1234.5"));
    EXPECT_EQ(XlsxCell::fromNumber(42).toText(), QStringLiteral("42"));
    EXPECT_EQ(XlsxCell::fromNumber(0.1 + 0.2).toText(), QStringLiteral("0,3"));
    EXPECT_EQ(XlsxCell::fromBoolean(true).toText(), QStringLiteral("True"));
    EXPECT_EQ(XlsxCell::fromDate(QDate(2024, 2, 29)).toText(), QStringLiteral("29.02.2024"));
    EXPECT_EQ(XlsxCell::fromDateTime(QDateTime(QDate(2024, 2, 29), QTime(8, 5, 3))).toText(),
              QStringLiteral("29.02.2024 08:05:03"));
    EXPECT_EQ(XlsxCell::fromText(QStringLiteral(" x ")).toText(), QStringLiteral(" x "));
    EXPECT_EQ(XlsxCell().toText(), QString());
}

// ---- writing, read back by openpyxl and by our reader --------------------------------------
class SpreadsheetWrite : public ::testing::TestWithParam<bool> {
protected:
    // The test parameter is the writer's constantMemory option, so the tests of this suite run
    // once in each mode and must give the same workbook. Each run has its own folder.
    pkqtest::TempFolder tmp;
};

TEST_P(SpreadsheetWrite, ExportWorkbookReadsBackInOpenpyxl)
{
    const QString path = tmp.file(QStringLiteral("export.xlsx"));
    writeExportLike(path, GetParam());
    EXPECT_EQ(filesIn(tmp.path()), QStringList{QStringLiteral("export.xlsx")}); // no temporary left

    const QJsonObject dump = openpyxlDump(path);
    const QJsonObject s = dump.value(QStringLiteral("sheets")).toArray().at(0).toObject();
    EXPECT_EQ(s.value(QStringLiteral("name")).toString(), QStringLiteral("Sales2024 Q1"));
    EXPECT_EQ(s.value(QStringLiteral("freeze")).toString(), QStringLiteral("A2"));
    EXPECT_TRUE(s.value(QStringLiteral("a1bold")).toBool());
    // openpyxl gives the colour with an alpha part in front; comparing the end alone leaves that
    // part out.
    EXPECT_TRUE(s.value(QStringLiteral("a1fill")).toString().endsWith(QStringLiteral("FFFF00")));
    EXPECT_EQ(s.value(QStringLiteral("a1border")).toString(), QStringLiteral("thin"));
    EXPECT_EQ(s.value(QStringLiteral("a1valign")).toString(), QStringLiteral("center"));
    EXPECT_EQ(s.value(QStringLiteral("b2valign")).toString(), QStringLiteral("center"));

    // The header is a text cell but carries the number format of its column.
    EXPECT_EQ(pyCell(s, 0, 0), (QJsonArray{QStringLiteral("text"), QStringLiteral("ID"), QStringLiteral("0")}));
    EXPECT_EQ(pyCell(s, 1, 0), (QJsonArray{QStringLiteral("number"), 1, QStringLiteral("0")}));
    EXPECT_EQ(pyCell(s, 1, 1), (QJsonArray{QStringLiteral("number"), 1234.5, QStringLiteral("#,##0.00")}));
    // The apostrophe is part of the value: the cell shows 'ABC.
    EXPECT_EQ(pyCell(s, 1, 2), (QJsonArray{QStringLiteral("text"), QStringLiteral("'ABC"), QStringLiteral("@")}));
    EXPECT_EQ(pyCell(s, 1, 3).at(0).toString(), QStringLiteral("date"));
    // openpyxl hands back a date with a time of midnight, so the ISO text ends in T00:00:00 even
    // for a cell written with writeDate.
    EXPECT_EQ(pyCell(s, 1, 3).at(1).toString(), QStringLiteral("2024-02-29T00:00:00"));
    EXPECT_EQ(pyCell(s, 1, 3).at(2).toString(), QStringLiteral("dd/mm/yyyy"));
    EXPECT_EQ(pyCell(s, 2, 1).at(1).toDouble(), -0.125);
    EXPECT_EQ(pyCell(s, 2, 2).at(1).toString(), QString::fromUtf8("città àèé € 日本"));
    EXPECT_EQ(pyCell(s, 2, 3).at(1).toString(), QStringLiteral("1999-12-31T23:59:58"));
    EXPECT_EQ(pyCell(s, 3, 1).at(0).toString(), QStringLiteral("empty"));
    EXPECT_EQ(pyCell(s, 3, 3), (QJsonArray{QStringLiteral("bool"), true, QStringLiteral("General")}));

    // Widths follow the longest value, the 200-character text is capped.
    const QJsonObject widths = s.value(QStringLiteral("widths")).toObject();
    EXPECT_GT(widths.value(QStringLiteral("B")).toDouble(), 8); // "-0,125" .. "1.234,50" + header
    EXPECT_LT(widths.value(QStringLiteral("A")).toDouble(), widths.value(QStringLiteral("B")).toDouble() + 20);
    EXPECT_NEAR(widths.value(QStringLiteral("C")).toDouble(), 100, 1); // the file adds cell padding
}

// The same workbook through our own reader, which has to rebuild types from what the file stores:
// a date is a number whose format is a date format, and the formats come back in file form, not in
// the regional form given to the writer.
TEST_P(SpreadsheetWrite, ExportWorkbookReadsBackInOurReader)
{
    const QString path = tmp.file(QStringLiteral("export.xlsx"));
    writeExportLike(path, GetParam());
    XlsxReader r(path);
    EXPECT_EQ(r.sheetNames(), QStringList{QStringLiteral("Sales2024 Q1")});
    const XlsxRange range = r.readUsedRange(0);
    ASSERT_EQ(range.rowCount, 4);
    ASSERT_EQ(range.columnCount, 4);
    // The last column was declared as Standard, yet dd/mm/yyyy comes back: the cell in the second
    // row decides the format of a column before the column's own style does.
    EXPECT_EQ(range.columnFormats, (QStringList{QStringLiteral("0"), QStringLiteral("#,##0.00"), QStringLiteral("@"),
                                                QStringLiteral("dd/mm/yyyy")}));
    EXPECT_EQ(range.cell(0, 1).text, QStringLiteral("IMPORTO"));
    EXPECT_EQ(range.cell(1, 1).type, XlsxCellType::Number);
    EXPECT_EQ(range.cell(1, 1).number, 1234.5);
    EXPECT_EQ(range.cell(1, 2).text, QStringLiteral("'ABC"));
    EXPECT_EQ(range.cell(1, 3).type, XlsxCellType::Date);
    EXPECT_EQ(range.cell(1, 3).dateTime.date(), QDate(2024, 2, 29));
    // A date cell at midnight shows the date alone, while the cell with 23:59:58 below shows the
    // time too.
    EXPECT_EQ(range.cell(1, 3).toText(), QStringLiteral("29.02.2024"));
    EXPECT_EQ(range.cell(2, 0).number, 9007199254740992.0); // 16 significant digits kept
    EXPECT_EQ(range.cell(2, 2).text, QString::fromUtf8("città àèé € 日本"));
    EXPECT_EQ(range.cell(2, 3).toText(), QStringLiteral("31.12.1999 23:59:58"));
    EXPECT_TRUE(range.cell(3, 1).isEmpty());
    EXPECT_EQ(range.cell(3, 2).text.size(), 200);
    EXPECT_EQ(range.cell(3, 3).type, XlsxCellType::Boolean);
    EXPECT_NEAR(range.columnWidths.at(2), 100, 1);
}

namespace {
// python's zipfile check of every entry, and the dimension and size of each sheet part.
const char *kZipAndDimensions = R"PY(
import sys, json, re, zipfile
z = zipfile.ZipFile(sys.argv[1])
bad = z.testzip()
dims = []
sizes = []
for i in range(1, 100):
    name = "xl/worksheets/sheet%d.xml" % i
    if name not in z.namelist(): break
    m = re.search(rb'<dimension ref="([^"]*)"', z.read(name))
    dims.append(m.group(1).decode() if m else None)
    sizes.append(z.getinfo(name).file_size)
print(json.dumps({"bad": bad, "dims": dims, "sizes": sizes}))
)PY";

// Texts as written, as our reader gives them back and as openpyxl shows them (it leaves the
// _xHHHH_ escapes of characters XML cannot carry as they are in the file).
struct TextCase {
    const char *what;
    QString written;
    QString read;
    QString openpyxl;
};

QList<TextCase> textCases()
{
    // The emoji takes two UTF-16 units, and the first would be the last unit allowed. Cutting
    // there would leave half a pair, so the expected text is one unit shorter than the limit.
    const QString cutPair = QString(xlsxMaxCellText - 1, QLatin1Char('z')) + QString::fromUtf8("😀") + QStringLiteral("tail");
    const QString cutPlain = QString(xlsxMaxCellText + 100, QLatin1Char('w'));
    // Control characters are stored as _xHHHH_. A text that already looks like such an escape gets
    // its first underscore escaped as _x005F_, or it would come back as another character; _x00zz_
    // is not hexadecimal and stays. The literals with \x01 and \x1f are split because a following
    // b would be read as part of the hex number.
    return {
        {"markup", QStringLiteral("a & b <c> \"d\" 'e'"), QStringLiteral("a & b <c> \"d\" 'e'"),
         QStringLiteral("a & b <c> \"d\" 'e'")},
        {"control characters", QStringLiteral("a\x01") + QStringLiteral("b\x1f"), QStringLiteral("a\x01") + QStringLiteral("b\x1f"),
         QStringLiteral("a_x0001_b_x001F_")},
        {"text that reads like an escape", QStringLiteral("_x0041_ e _x00zz_"), QStringLiteral("_x0041_ e _x00zz_"),
         QStringLiteral("_x005F_x0041_ e _x00zz_")},
        {"CR LF", QStringLiteral("riga1\r\nriga2"), QStringLiteral("riga1\r\nriga2"), QStringLiteral("riga1_x000D_\nriga2")},
        {"non-BMP", QString::fromUtf8("😀 𝄞 città 日本"), QString::fromUtf8("😀 𝄞 città 日本"),
         QString::fromUtf8("😀 𝄞 città 日本")},
        {"white space kept", QStringLiteral("  spazi \t"), QStringLiteral("  spazi \t"), QStringLiteral("  spazi \t")},
        {"cut before a surrogate pair", cutPair, cutPair.left(xlsxMaxCellText - 1), cutPair.left(xlsxMaxCellText - 1)},
        {"cut", cutPlain, cutPlain.left(xlsxMaxCellText), cutPlain.left(xlsxMaxCellText)},
    };
}

// One number for the writer and whether a workbook can hold it. NaN and the infinities have no
// numeric form in a cell, so they must arrive as an error value and not as text that makes the
// file unreadable.
struct NumberCase {
    const char *what;
    double value;
    bool error; // stored as the error #NUM!
};

const NumberCase kNumberCases[] = {
    {"minus zero", -0.0, false},
    {"tiny", 1e-300, false},
    {"huge", 1e300, false},
    {"0.1 + 0.2", 0.1 + 0.2, false},
    {"beyond 2^53", 123456789012345678.0, false},
    {"negative fraction", -1234.5678, false},
    {"NaN", std::nan(""), true},
    {"infinity", HUGE_VAL, true},
    {"minus infinity", -HUGE_VAL, true},
};
} // namespace

// Every kind of cell the writer takes goes into the sheet's XML by our own formatter: read back by
// python's zipfile (checksums), openpyxl and our reader, with the used range as dimension.
TEST_P(SpreadsheetWrite, EveryCellKindReadsBackEverywhere)
{
    const QString path = tmp.file(QStringLiteral("kinds.xlsx"));
    const QList<TextCase> texts = textCases();
    const QDate day(2024, 2, 29);
    {
        XlsxWriter w(path, italian(GetParam()));
        w.addWorksheet(QStringLiteral("Valori"));
        w.setColumnFormat(1, QStringLiteral("#.##0,00"));
        w.setColumnFormat(3, QStringLiteral("dd/mm/yyyy"));
        w.writeHeader(0, {QStringLiteral("NUMERO"), QStringLiteral("IMPORTO"), QStringLiteral("TESTO"),
                          QStringLiteral("DATA"), QStringLiteral("FLAG")});
        // There is one number more than there are texts, so the last row writes an empty text.
        // Whoever adds a case to one table must add one to the other.
        ASSERT_EQ(texts.size() + 1, int(std::size(kNumberCases)));
        for (int i = 0; i < int(std::size(kNumberCases)); ++i) {
            const int row = i + 1;
            // The columns of a row are written in the order 0, 3, 2, 1, 4 on purpose: the file
            // needs its cells in column order, so the writer has to sort them.
            w.writeNumber(row, 0, kNumberCases[i].value);
            w.writeDate(row, 3, day.addDays(row));
            w.writeText(row, 2, i < texts.size() ? texts.at(i).written : QString()); // an empty text: a blank
            w.writeNumber(row, 1, kNumberCases[i].value);
            w.writeBoolean(row, 4, row % 2);
        }
        w.freezeFirstRow();
        w.addWorksheet(QStringLiteral("Celle"));
        // cells of a row in any order, one written twice: the later value counts
        w.writeNumber(1, 3, 3);
        w.writeCell(1, 1, XlsxCell::fromNumber(1));
        w.writeCell(1, 2, XlsxCell{XlsxCellType::Error, 0, QStringLiteral("#DIV/0!"), {}, {}});
        // The second write to B2 replaces the 1 written above with 10.
        w.writeNumber(1, 1, 10);
        w.writeCell(2, 1, XlsxCell::fromBoolean(false));
        w.writeCell(2, 2, XlsxCell::fromText(QStringLiteral("x")));
        w.writeCell(2, 3, XlsxCell::fromDate(day));
        // A sheet with a single cell, C3, and below it one with no cell at all, for the two
        // special forms of the dimension.
        w.addWorksheet(QStringLiteral("Una"));
        w.writeNumber(2, 2, 7);
        w.addWorksheet(QStringLiteral("Vuoto"));
        w.close();
    }
    EXPECT_EQ(filesIn(tmp.path()), QStringList{QStringLiteral("kinds.xlsx")});

    const QJsonObject zip = QJsonDocument::fromJson(runPython(QString::fromUtf8(kZipAndDimensions), {path}).toUtf8()).object();
    EXPECT_TRUE(zip.value(QStringLiteral("bad")).isNull()) << zip.value(QStringLiteral("bad")).toString().toStdString();
    // The dimension covers the used cells and does not start at A1 by rule: B2:D3 for the second
    // sheet, a single reference for one cell. An empty sheet gives A1. The first sheet has a
    // header and nine rows.
    EXPECT_EQ(zip.value(QStringLiteral("dims")).toArray(),
              (QJsonArray{QStringLiteral("A1:E10"), QStringLiteral("B2:D3"), QStringLiteral("C3"), QStringLiteral("A1")}));

    const QJsonObject dump = openpyxlDump(path);
    const QJsonArray sheets = dump.value(QStringLiteral("sheets")).toArray();
    ASSERT_EQ(sheets.size(), 4);
    const QJsonObject s = sheets.at(0).toObject();
    EXPECT_EQ(s.value(QStringLiteral("freeze")).toString(), QStringLiteral("A2"));
    EXPECT_TRUE(s.value(QStringLiteral("a1bold")).toBool());
    EXPECT_TRUE(s.value(QStringLiteral("a1fill")).toString().endsWith(QStringLiteral("FFFF00")));
    EXPECT_EQ(s.value(QStringLiteral("b2valign")).toString(), QStringLiteral("center"));
    const QJsonObject widths = s.value(QStringLiteral("widths")).toObject();
    EXPECT_NEAR(widths.value(QStringLiteral("C")).toDouble(), 100, 1); // capped
    EXPECT_GT(widths.value(QStringLiteral("D")).toDouble(), 10);       // "dd/mm/yyyy" and its header
    EXPECT_EQ(pyCell(s, 0, 3), (QJsonArray{QStringLiteral("text"), QStringLiteral("DATA"), QStringLiteral("dd/mm/yyyy")}));

    XlsxReader reader(path);
    EXPECT_EQ(reader.sheetNames(), (QStringList{QStringLiteral("Valori"), QStringLiteral("Celle"), QStringLiteral("Una"),
                                                QStringLiteral("Vuoto")}));
    const XlsxRange g = reader.readUsedRange(0);
    ASSERT_EQ(g.rowCount, 10);
    for (int i = 0; i < int(std::size(kNumberCases)); ++i) {
        const NumberCase &c = kNumberCases[i];
        SCOPED_TRACE(c.what);
        const int row = i + 1;
        // The same number stands in a column without a format and in a formatted one; the format
        // may change the look but not the stored value.
        for (int col = 0; col < 2; ++col) {
            const QJsonArray py = pyCell(s, row, col);
            const XlsxCell &cell = g.cell(row, col);
            if (c.error) {
                EXPECT_EQ(py.at(1).toString(), QStringLiteral("#NUM!"));
                EXPECT_EQ(cell.type, XlsxCellType::Error);
                EXPECT_EQ(cell.text, QStringLiteral("#NUM!"));
                continue;
            }
            EXPECT_EQ(py.at(0).toString(), QStringLiteral("number"));
            EXPECT_EQ(py.at(1).toDouble(), c.value); // openpyxl reads "-0" as the whole number 0
            EXPECT_EQ(py.at(2).toString(), col == 0 ? QStringLiteral("General") : QStringLiteral("#,##0.00"));
            EXPECT_EQ(cell.type, XlsxCellType::Number);
            EXPECT_EQ(cell.number, c.value); // shortest round trip: the same double
            // -0.0 compares equal to 0.0, so the sign needs its own check.
            EXPECT_EQ(std::signbit(cell.number), std::signbit(c.value));
        }
        EXPECT_EQ(pyCell(s, row, 3).at(1).toString(), day.addDays(row).toString(Qt::ISODate) + QStringLiteral("T00:00:00"));
        EXPECT_EQ(pyCell(s, row, 3).at(2).toString(), QStringLiteral("dd/mm/yyyy"));
        EXPECT_EQ(g.cell(row, 3).dateTime.date(), day.addDays(row));
        EXPECT_EQ(pyCell(s, row, 4), (QJsonArray{QStringLiteral("bool"), row % 2 == 1, QStringLiteral("General")}));
        EXPECT_EQ(g.cell(row, 4).type, XlsxCellType::Boolean);
    }
    for (int i = 0; i < texts.size(); ++i) {
        const TextCase &c = texts.at(i);
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pyCell(s, i + 1, 2).at(1).toString(), c.openpyxl);
        EXPECT_EQ(g.cell(i + 1, 2).text, c.read);
    }
    // The row beyond the texts, where an empty text was written: it must be a blank, not an empty
    // string cell.
    EXPECT_EQ(pyCell(s, texts.size() + 1, 2).at(0).toString(), QStringLiteral("empty"));

    const QJsonObject cells = sheets.at(1).toObject();
    EXPECT_EQ(pyCell(cells, 1, 1).at(1).toDouble(), 10);
    EXPECT_EQ(pyCell(cells, 1, 2).at(1).toString(), QStringLiteral("#DIV/0!"));
    EXPECT_EQ(pyCell(cells, 1, 3).at(1).toDouble(), 3);
    EXPECT_EQ(pyCell(cells, 2, 1), (QJsonArray{QStringLiteral("bool"), false, QStringLiteral("General")}));
    EXPECT_EQ(pyCell(cells, 2, 3).at(1).toString(), day.toString(Qt::ISODate) + QStringLiteral("T00:00:00"));
    // The range starts at the first used cell, so cell(0, 0) here is B2, which the dump of
    // openpyxl above shows at (1, 1).
    const XlsxRange c = reader.readUsedRange(1);
    EXPECT_EQ(c.firstRow, 1);
    EXPECT_EQ(c.firstColumn, 1);
    EXPECT_EQ(c.cell(0, 0).number, 10);
    EXPECT_EQ(c.cell(0, 1).type, XlsxCellType::Error);
    EXPECT_EQ(c.cell(0, 1).text, QStringLiteral("#DIV/0!"));
    EXPECT_EQ(c.cell(1, 2).dateTime.date(), day);
    EXPECT_EQ(reader.readUsedRange(2).cell(0, 0).number, 7);
    // The dimension in the file names A1, but there is no cell behind it, so the reader must
    // report no rows.
    EXPECT_EQ(reader.readUsedRange(3).rowCount, 0);
}

// Two sheets of several blocks each: the rows of both sit one after the other in the rows file,
// each must come back whole and only in its own sheet.
TEST_P(SpreadsheetWrite, TwoLargeSheetsKeepTheirOwnRows)
{
    const QString path = tmp.file(QStringLiteral("large.xlsx"));
    const int rows = 40000;
    // Gives a different text for each row, because 7919 and 100003 share no factor and there are
    // fewer than 100003 rows. The characters <&> need escaping, so a block boundary may also fall
    // inside an escape.
    const auto text = [](int sheet, int r) { return QStringLiteral("foglio %1 riga %2 <&>").arg(sheet).arg(r * 7919 % 100003); };
    {
        XlsxWriter w(path, italian(GetParam()));
        for (int sheet = 0; sheet < 2; ++sheet) {
            w.addWorksheet(QStringLiteral("F%1").arg(sheet));
            for (int r = 0; r < rows; ++r) {
                // The half added on the second sheet tells its numbers from those of the first, so
                // a row that ends up in the wrong sheet shows at once.
                w.writeNumber(r, 0, r + sheet * 0.5);
                w.writeText(r, 1, text(sheet, r));
            }
        }
        w.close();
    }
    EXPECT_EQ(filesIn(tmp.path()), QStringList{QStringLiteral("large.xlsx")});
    const QJsonObject zip = QJsonDocument::fromJson(runPython(QString::fromUtf8(kZipAndDimensions), {path}).toUtf8()).object();
    EXPECT_TRUE(zip.value(QStringLiteral("bad")).isNull()) << zip.value(QStringLiteral("bad")).toString().toStdString();
    EXPECT_EQ(zip.value(QStringLiteral("dims")).toArray(), (QJsonArray{QStringLiteral("A1:B40000"), QStringLiteral("A1:B40000")}));
    XlsxReader reader(path);
    for (int sheet = 0; sheet < 2; ++sheet) {
        int seen = 0;
        // Returning false ends the pass at the first wrong row, so one mix-up gives one failure
        // and not thousands.
        reader.readRows(sheet, [&](int row, const std::vector<XlsxCell> &cells) {
            if (row != seen || cells.size() != 2 || cells[0].number != row + sheet * 0.5 || cells[1].text != text(sheet, row)) {
                ADD_FAILURE() << "sheet " << sheet << " row " << row << " reads back otherwise";
                return false;
            }
            ++seen;
            return true;
        });
        // A sheet that ends too early gives no wrong row; this count is what notices it.
        EXPECT_EQ(seen, rows) << "sheet " << sheet;
    }
    for (const QJsonValue size : zip.value(QStringLiteral("sizes")).toArray())
        EXPECT_GT(size.toDouble(), 2 << 20); // several blocks
}

// Names the two runs in the test output after the mode that the parameter selects.
INSTANTIATE_TEST_SUITE_P(Modes, SpreadsheetWrite, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "ConstantMemory" : "InMemory"; });

TEST(SpreadsheetWriteLimits, LongTextIsCutAndRowLimitRaises)
{
    pkqtest::TempFolder tmp;
    const QString path = tmp.file(QStringLiteral("limits.xlsx"));
    {
        XlsxWriter w(path);
        w.addWorksheet(QStringLiteral("Dati"));
        w.writeText(0, 0, QString(40000, QLatin1Char('y')));
        // Rows count from 0, so index xlsxMaxRows is one past the end; the message names it as a
        // user would, 1048577.
        const QString err = errorOf([&] { w.writeNumber(xlsxMaxRows, 0, 1); });
        EXPECT_TRUE(err.startsWith(QStringLiteral("Impossibile generare file con MS Excel.\r\n"))) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("1048577"))) << err.toStdString();
        w.writeNumber(xlsxMaxRows - 1, 0, 7); // the last row is fine
        w.close();
    }
    XlsxReader r(path);
    int rows = 0;
    // The pass reports rows that hold cells, not the million empty ones between them, so the
    // callback is called just twice. The row argument gives the true position and the counter rows
    // the number of calls.
    r.readRows(0, [&](int row, const std::vector<XlsxCell> &cells) {
        if (row == 0) {
            EXPECT_EQ(cells.at(0).text.size(), xlsxMaxCellText);
        }
        if (rows == 1) {
            EXPECT_EQ(row, xlsxMaxRows - 1);
            EXPECT_EQ(cells.at(0).number, 7);
        }
        ++rows;
        return true;
    });
    EXPECT_EQ(rows, 2);
}

namespace {
// Size of a raw deflate stream of the data at a level, with minizip's stream parameters.
qint64 rawDeflateSize(const QByteArray &data, int level)
{
    z_stream z{};
    // The negative window size asks for a raw deflate stream, without zlib's header and checksum,
    // as entries of a zip file are stored. With other parameters the sizes could not be compared.
    if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return -1;
    // The buffer is as large as the worst case, so a single call with Z_FINISH can complete the
    // stream. Anything but Z_STREAM_END is taken as a failure and gives -1.
    QByteArray out(int(deflateBound(&z, uLong(data.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = deflate(&z, Z_FINISH);
    const qint64 size = rc == Z_STREAM_END ? qint64(z.total_out) : -1;
    // Frees zlib's internal state; total_out has been read before.
    deflateEnd(&z);
    return size;
}

// The first sheet's part of a workbook: its bytes and its packed size (empty when unreadable).
struct SheetEntry {
    QByteArray xml;
    // Stays -1 until the entry has been read in full.
    qint64 packedSize = -1;
};
// Opens the zip directly, without our reader, because the packed size is not visible through the
// reader. A step that fails leaves the result as it was made, with an empty xml, which the callers
// check first.
SheetEntry sheetEntry(const QString &path)
{
    SheetEntry e;
    unzFile zip = unzOpen64(QFile::encodeName(path).constData());
    if (!zip)
        return e;
    unz_file_info64 info{};
    if (unzLocateFile(zip, "xl/worksheets/sheet1.xml", 0) == UNZ_OK
        && unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK
        && unzOpenCurrentFile(zip) == UNZ_OK) {
        QByteArray xml(qsizetype(info.uncompressed_size), Qt::Uninitialized);
        // The size comes from the zip directory, so one read must return exactly that many bytes.
        // Closing the entry after a full read also compares its checksum, hence the test of its
        // result.
        if (unzReadCurrentFile(zip, xml.data(), unsigned(xml.size())) == int(xml.size())
            && unzCloseCurrentFile(zip) == UNZ_OK) {
            e.xml = xml;
            e.packedSize = qint64(info.compressed_size);
        }
    }
    unzClose(zip);
    return e;
}
} // namespace

// Our workbooks are packed at the installation's level (zlib's fastest unless set otherwise);
// every other use of zlib in the program keeps the level it asks for.
TEST(SpreadsheetWritePacking, WorkbookPartsAtTheSetLevelOtherDeflateUntouched)
{
    pkqtest::TempFolder tmp;
    const struct {
        // A level outside zlib's range, 12 here, falls back to the fastest level, as does the
        // untouched default.
        int setting; // -1: left at the installation default
        int level;   // the level the sheet must be packed at
    } cases[] = {{-1, Z_BEST_SPEED}, {9, 9}, {6, 6}, {12, Z_BEST_SPEED}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting);
        // The level is a setting of the whole process, not of one writer. It has to be set before
        // the workbook is written and put back at the end of the test.
        setXlsxCompressionLevel(c.setting < 0 ? kDefaultXlsxCompressionLevel : c.setting);
        const QString path = tmp.file(QStringLiteral("packed%1.xlsx").arg(c.setting));
        {
            XlsxWriter w(path);
            w.addWorksheet(QStringLiteral("Dati"));
            for (int r = 0; r < 3000; ++r) {
                w.writeNumber(r, 0, r * 1.25);
                w.writeText(r, 1, QStringLiteral("Descrizione della riga %1").arg(r % 97));
            }
            w.close();
        }
        const SheetEntry entry = sheetEntry(path);
        ASSERT_FALSE(entry.xml.isEmpty());
        const QByteArray &sheet = entry.xml;

        const qint64 expected = rawDeflateSize(sheet, c.level);
        ASSERT_GT(expected, 0);
        // Equal sizes can be expected because this sheet is small enough to be packed in one go;
        // the test of larger sheets below expects the opposite.
        EXPECT_EQ(entry.packedSize, expected);
        if (c.level == Z_BEST_SPEED) {
            // the default level, asked outside a workbook, is still the default
            EXPECT_LT(rawDeflateSize(sheet, Z_DEFAULT_COMPRESSION), expected);
        }
    }
    setXlsxCompressionLevel(kDefaultXlsxCompressionLevel);
}

// A sheet larger than a few blocks is deflated in blocks on two threads into one stream: python's
// zipfile checks every part against its checksum, openpyxl and our reader find every value, and
// the part is packed about as small as in one go at the same level.
TEST(SpreadsheetWritePacking, SheetInBlocksReadsBackEverywhere)
{
    pkqtest::TempFolder tmp;
    const int rows = 30000;
    // Mixes long texts with short ones that repeat: each seventh row has one of 13 short values,
    // so row 14 gives "r1". The long ones hold characters of several bytes and some that need
    // escaping.
    const auto text = [](int r) {
        return r % 7 ? QStringLiteral("Riga %1 città € 日本 <&> \"x\"").arg(r) : QStringLiteral("r%1").arg(r % 13);
    };
    const QDate day0(2000, 1, 1);
    // Opens the file in openpyxl's read-only mode and prints the rows as JSON, dates as ISO text,
    // together with the name of the first damaged part, which is null if there is none.
    const char *check = R"PY(
import sys, json, datetime, zipfile, openpyxl
bad = zipfile.ZipFile(sys.argv[1]).testzip()
wb = openpyxl.load_workbook(sys.argv[1], read_only=True)
rows = []
for row in wb.worksheets[0].iter_rows(values_only=True):
    rows.append([v.isoformat() if isinstance(v, (datetime.datetime, datetime.date)) else v for v in row])
print(json.dumps({"bad": bad, "rows": rows}))
)PY";
    // The two levels are paired with the two memory modes, so both modes are covered by two runs
    // instead of four.
    const struct {
        int level;
        bool constantMemory;
    } cases[] = {{1, true}, {6, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.level);
        setXlsxCompressionLevel(c.level);
        const QString path = tmp.file(QStringLiteral("blocks%1.xlsx").arg(c.level));
        {
            XlsxWriterOptions o;
            o.constantMemory = c.constantMemory;
            XlsxWriter w(path, o);
            w.addWorksheet(QStringLiteral("Dati"));
            // This setter takes the format as it is stored in the file, so the options need no
            // regional separators, unlike setColumnFormat in the export workbook above.
            w.setColumnFileFormat(1, QStringLiteral("#,##0.00"));
            w.setColumnFileFormat(3, QStringLiteral("dd/mm/yyyy"));
            for (int r = 0; r < rows; ++r) {
                w.writeNumber(r, 0, r);
                w.writeNumber(r, 1, r * 1.25 - 0.01);
                w.writeText(r, 2, text(r));
                w.writeDate(r, 3, day0.addDays(r % 5000));
            }
            w.close();
        }
        const SheetEntry entry = sheetEntry(path);
        // 4 << 20 is 4194304 bytes of XML. If the sheet were smaller, it might be packed in one go
        // and the checks below would prove nothing.
        ASSERT_GT(entry.xml.size(), 4 << 20); // several blocks
        const qint64 inOneGo = rawDeflateSize(entry.xml, c.level);
        EXPECT_NE(entry.packedSize, inOneGo); // packed in blocks, not in one go
        // Splitting into blocks may cost a little space, at most a fiftieth, that is 2 percent.
        EXPECT_LT(entry.packedSize, inOneGo + inOneGo / 50);

        const QJsonObject py = QJsonDocument::fromJson(runPython(QString::fromUtf8(check), {path}).toUtf8()).object();
        EXPECT_TRUE(py.value(QStringLiteral("bad")).isNull()) << py.value(QStringLiteral("bad")).toString().toStdString();
        const QJsonArray pyRows = py.value(QStringLiteral("rows")).toArray();
        ASSERT_EQ(pyRows.size(), rows);
        for (int r = 0; r < rows; ++r) {
            const QJsonArray row = pyRows.at(r).toArray();
            // Assertions that end the test, since one fault in the stream would otherwise be
            // reported for thousands of rows.
            ASSERT_EQ(row.size(), 4) << "row " << r;
            ASSERT_EQ(row.at(0).toDouble(), r) << "row " << r;
            // Exact comparison is right here: the writer stores enough digits to give back the
            // same double, and both sides compute the value by the same expression.
            ASSERT_EQ(row.at(1).toDouble(), r * 1.25 - 0.01) << "row " << r;
            ASSERT_EQ(row.at(2).toString(), text(r)) << "row " << r;
            ASSERT_EQ(row.at(3).toString(), day0.addDays(r % 5000).toString(Qt::ISODate) + QStringLiteral("T00:00:00"))
                << "row " << r;
        }

        int seen = 0;
        XlsxReader reader(path);
        reader.readRows(0, [&](int row, const std::vector<XlsxCell> &cells) {
            EXPECT_EQ(row, seen);
            if (cells.size() != 4 || cells[0].number != row || cells[1].number != row * 1.25 - 0.01
                || cells[2].text != text(row) || cells[3].type != XlsxCellType::Date
                || cells[3].dateTime.date() != day0.addDays(row % 5000)) {
                ADD_FAILURE() << "row " << row << " reads back otherwise";
                return false;
            }
            ++seen;
            return true;
        });
        EXPECT_EQ(seen, rows);
    }
    // Puts back the level of the process so that tests that run later pack at the default again.
    setXlsxCompressionLevel(kDefaultXlsxCompressionLevel);
}

TEST(SpreadsheetWriteLimits, ConstantMemoryRefusesAnEarlierRow)
{
    pkqtest::TempFolder tmp;
    XlsxWriterOptions o;
    o.constantMemory = true;
    XlsxWriter w(tmp.file(QStringLiteral("a.xlsx")), o);
    w.addWorksheet(QStringLiteral("Dati"));
    // After row 5 has been started, row 2 counts as finished in this mode, so going back must
    // raise an error instead of writing rows out of order.
    w.writeNumber(5, 0, 1);
    EXPECT_FALSE(errorOf([&] { w.writeNumber(2, 0, 1); }).isEmpty());
}

// ---- writer failures: the target is never left half-written --------------------------------
TEST(SpreadsheetWriteFailure, InvalidSheetNamesRaise)
{
    // The writer refuses a bad name instead of cleaning it; cleaning is the caller's task, through
    // tmCleanSheetName. Forbidden characters, 32 letters and an empty name are each refused.
    pkqtest::TempFolder tmp;
    XlsxWriter w(tmp.file(QStringLiteral("a.xlsx")));
    for (const QString &bad : {QStringLiteral("Sales/2024"), QStringLiteral("a[1]"), QStringLiteral("x:y"),
                               QStringLiteral("it's"), QString(32, QLatin1Char('n')), QString()}) {
        const QString err = errorOf([&] { w.addWorksheet(bad); });
        EXPECT_TRUE(err.contains(QStringLiteral("non valido"))) << bad.toStdString() << " " << err.toStdString();
    }
    // A refused name leaves the writer usable, so a valid sheet can still be added. Names that
    // differ in letter case alone count as the same.
    w.addWorksheet(QStringLiteral("Dati"));
    EXPECT_TRUE(errorOf([&] { w.addWorksheet(QStringLiteral("DATI")); }).contains(QStringLiteral("già usato")));
}

TEST(SpreadsheetWriteFailure, MissingFolderRaisesAtOnce)
{
    pkqtest::TempFolder tmp;
    const QString target = tmp.file(QStringLiteral("nocartella/out.xlsx"));
    // The constructor raises, not close, so an export learns of the bad target before it has
    // fetched any rows. The folder is not created.
    const QString err = errorOf([&] { XlsxWriter w(target); });
    EXPECT_TRUE(err.startsWith(QStringLiteral("Impossibile generare file con MS Excel.\r\n"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("inesistente")));
    EXPECT_TRUE(filesIn(tmp.path()).isEmpty());
}

TEST(SpreadsheetWriteFailure, TargetThatCannotBeReplacedKeepsNoTemporary)
{
    pkqtest::TempFolder tmp;
    const QString target = tmp.file(QStringLiteral("out.xlsx"));
    // The target does not exist yet and its folder does, so the writer starts normally and the
    // trouble is met when the finished file is put in place.
    XlsxWriter w(target);
    w.addWorksheet(QStringLiteral("Dati"));
    w.writeText(0, 0, QStringLiteral("x"));
    // Something takes the target's name meanwhile: a folder with content cannot be replaced.
    ASSERT_TRUE(QDir().mkpath(target + QStringLiteral("/inside")));
    const QString err = errorOf([&] { w.close(); });
    EXPECT_TRUE(err.startsWith(QStringLiteral("Impossibile generare file con MS Excel.\r\n"))) << err.toStdString();
    EXPECT_TRUE(err.contains(target));
    // The folder named out.xlsx is not in this list, because filesIn leaves folders out. An empty
    // list thus means that the temporary is gone.
    EXPECT_TRUE(filesIn(tmp.path()).isEmpty()) << filesIn(tmp.path()).join(QLatin1Char(' ')).toStdString();
}

TEST(SpreadsheetWriteFailure, DiskFullLeavesTheOldTargetIntact)
{
    pkqtest::TempFolder tmp;
    const QString target = tmp.file(QStringLiteral("out.xlsx"));
    pkqtest::writeFile(target, "old content");
    // A file size limit stands in for a full disk: writes beyond it fail with EFBIG.
    QString err;
    {
        // Declared before the writer, so it is destroyed after it: the writer also has to clean up
        // while the limit is still in force.
        pkqtest::FileSizeLimit limit(4096);
        XlsxWriter w(target);
        w.addWorksheet(QStringLiteral("Dati"));
        // 15000 different texts, so that even after packing the workbook is larger than the 4096
        // bytes allowed.
        for (int r = 0; r < 3000; ++r)
            for (int c = 0; c < 5; ++c)
                w.writeText(r, c,
                            QStringLiteral("valore %1 %2 da comprimere male %3").arg(r).arg(c).arg(r * 7919 % 10007));
        // Applied after the cells have been written, so the failure comes while close builds the
        // package.
        ASSERT_TRUE(limit.apply());
        err = errorOf([&] { w.close(); });
    }
    EXPECT_TRUE(err.startsWith(QStringLiteral("Impossibile generare file con MS Excel.\r\n"))) << err.toStdString();
    EXPECT_EQ(pkqtest::readFile(target), QByteArray("old content"));
    EXPECT_EQ(filesIn(tmp.path()), QStringList{QStringLiteral("out.xlsx")});
}

// The rows of a large sheet go, deflated, to a temporary file while they are written: a write
// that fails there (a file size limit stands in for a full disk) or a package that cannot be
// written at close leaves the old target as it was and no temporary file.
TEST(SpreadsheetWriteFailure, LargeSheetFailingMidwayLeavesTheOldTarget)
{
    const struct {
        const char *what;
        bool limitWhileWriting; // else the limit comes just before close
    } cases[] = {{"while the rows are written", true}, {"at close", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        pkqtest::TempFolder tmp;
        const QString target = tmp.file(QStringLiteral("out.xlsx"));
        pkqtest::writeFile(target, "old content");
        QString err;
        {
            // 256 * 1024 = 262144 bytes, well below what 200000 rows of changing numbers and texts
            // need.
            pkqtest::FileSizeLimit limit(256 * 1024);
            XlsxWriter w(target, italian(true));
            w.addWorksheet(QStringLiteral("Dati"));
            if (c.limitWhileWriting)
                limit.apply();
            // Writing and closing are watched together, because the error may come from either.
            // The message has to start the same way in both cases.
            err = errorOf([&] {
                for (int r = 0; r < 200000; ++r) {
                    w.writeNumber(r, 0, r * 7919 % 1000003 / 7.0);
                    // The 64-bit type is needed: 200000 * 104729 is about 20.9 thousand million
                    // and would overflow an int. The product in the line above stays below 1.6
                    // thousand million and fits.
                    w.writeText(r, 1, QStringLiteral("valore %1").arg(qint64(r) * 104729 % 99999989));
                }
                if (!c.limitWhileWriting)
                    limit.apply();
                w.close();
            });
            // Lifted before the checks, which read files and may have to print long failure
            // messages.
            limit.lift();
        }
        EXPECT_TRUE(err.startsWith(QStringLiteral("Impossibile generare file con MS Excel.\r\n"))) << err.toStdString();
        EXPECT_EQ(pkqtest::readFile(target), QByteArray("old content"));
        EXPECT_EQ(filesIn(tmp.path()), QStringList{QStringLiteral("out.xlsx")});
    }
}

// The target's folder goes away before close: the close raises and nothing is left behind.
TEST(SpreadsheetWriteFailure, FolderRemovedBeforeCloseRaises)
{
    pkqtest::TempFolder tmp;
    const QString folder = tmp.file(QStringLiteral("uscita"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString target = folder + QStringLiteral("/out.xlsx");
    XlsxWriter w(target, italian(true));
    w.addWorksheet(QStringLiteral("Dati"));
    // Enough rows in constant memory mode for part of them to be in a temporary file when the
    // folder disappears.
    for (int r = 0; r < 100000; ++r)
        w.writeText(r, 0, QStringLiteral("riga %1").arg(qint64(r) * 104729 % 99999989));
    // Linux lets a folder be removed while files in it are open, so the writer notices nothing at
    // this point and the error must come from close.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    const QString err = errorOf([&] { w.close(); });
    EXPECT_TRUE(err.startsWith(QStringLiteral("Impossibile generare file con MS Excel.\r\n"))) << err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(filesIn(tmp.path()).isEmpty());
}

// Dropping the writer is the way to give up an export: its destructor must remove the temporary
// and must not put a half-finished workbook in place of the target.
TEST(SpreadsheetWriteFailure, WriterDroppedWithoutCloseLeavesNothing)
{
    pkqtest::TempFolder tmp;
    const QString target = tmp.file(QStringLiteral("out.xlsx"));
    pkqtest::writeFile(target, "old content");
    {
        XlsxWriter w(target);
        w.addWorksheet(QStringLiteral("Dati"));
        w.writeNumber(0, 0, 1);
        EXPECT_EQ(filesIn(tmp.path()).size(), 2); // the temporary sits next to the target
    }
    EXPECT_EQ(pkqtest::readFile(target), QByteArray("old content"));
    EXPECT_EQ(filesIn(tmp.path()), QStringList{QStringLiteral("out.xlsx")});
}

// ---- reading workbooks written by others ---------------------------------------------------
class SpreadsheetRead : public ::testing::Test {
protected:
    pkqtest::TempFolder tmp;
};

TEST_F(SpreadsheetRead, OpenpyxlWorkbookWithSheetsDatesFormatsAndGaps)
{
    const QString path = tmp.file(QStringLiteral("py.xlsx"));
    // The sheet has gaps in its rows and columns, dates with and without a time, a percentage, a
    // formula and the same text twice. openpyxl saves a formula without its result, so there is
    // nothing for the reader to show for C4.
    runPython(QStringLiteral(R"PY(
import sys, datetime, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Regole"
ws["A1"] = "Campo"; ws["C1"] = "Tipo"
ws["A2"] = "conto"; ws["C2"] = 12.5; ws["C2"].number_format = "#,##0.000"
ws["B3"] = datetime.datetime(2023, 7, 14, 10, 30, 0); ws["B3"].number_format = "dd/mm/yyyy hh:mm"
ws["A3"] = datetime.date(2020, 1, 2)
ws["C3"] = 0.25; ws["C3"].number_format = "0.00%"
ws["A4"] = True
ws["C4"] = "=SUM(C2:C3)"
ws["B5"] = "conto"
s2 = wb.create_sheet("Esenzioni")
s2["B2"] = "solo"
s2["D4"] = 7
wb.create_sheet("Vuoto")
wb.save(sys.argv[1])
)PY"),
              {path});
    XlsxReader r(path);
    EXPECT_EQ(r.sheetNames(),
              (QStringList{QStringLiteral("Regole"), QStringLiteral("Esenzioni"), QStringLiteral("Vuoto")}));
    // Sheets are found by name without regard to letter case.
    EXPECT_EQ(r.sheetIndex(QStringLiteral("esenzioni")), 1);

    const XlsxRange a = r.readUsedRange(QStringLiteral("Regole"));
    ASSERT_EQ(a.rowCount, 5);
    ASSERT_EQ(a.columnCount, 3);
    EXPECT_EQ(a.cell(0, 0).text, QStringLiteral("Campo"));
    EXPECT_TRUE(a.cell(0, 1).isEmpty());
    EXPECT_EQ(a.cell(1, 2).number, 12.5);
    EXPECT_EQ(a.cell(1, 2).format, QStringLiteral("#,##0.000"));
    EXPECT_EQ(a.cell(2, 1).type, XlsxCellType::Date);
    EXPECT_EQ(a.cell(2, 1).dateTime, QDateTime(QDate(2023, 7, 14), QTime(10, 30), Qt::UTC));
    EXPECT_EQ(a.cell(2, 0).type, XlsxCellType::Date);
    EXPECT_EQ(a.cell(2, 0).toText(), QStringLiteral("02.01.2020"));
    // The percent format does not make a date: the value stays the number 0.25.
    EXPECT_EQ(a.cell(2, 2).type, XlsxCellType::Number);
    EXPECT_EQ(a.cell(3, 0).type, XlsxCellType::Boolean);
    EXPECT_TRUE(a.cell(3, 2).isEmpty());                   // a formula without a cached value
    EXPECT_EQ(a.cell(4, 1).text, QStringLiteral("conto")); // shared string used twice
    // The format of a column is taken from its second row, C2 here, and not from C3, which has
    // 0.00%.
    EXPECT_EQ(a.columnFormats.at(2), QStringLiteral("#,##0.000"));

    // The first used cell is B2 and the last D4, so the range is three by three and D4 is its cell
    // (2, 2).
    const XlsxRange b = r.readUsedRange(1);
    EXPECT_EQ(b.firstRow, 1);
    EXPECT_EQ(b.firstColumn, 1);
    EXPECT_EQ(b.rowCount, 3);
    EXPECT_EQ(b.columnCount, 3);
    EXPECT_EQ(b.cell(0, 0).text, QStringLiteral("solo"));
    EXPECT_EQ(b.cell(2, 2).number, 7);

    EXPECT_EQ(r.readUsedRange(2).rowCount, 0);
}

TEST_F(SpreadsheetRead, Openpyxl1904Workbook)
{
    const QString path = tmp.file(QStringLiteral("mac.xlsx"));
    runPython(QStringLiteral(R"PY(
import sys, datetime, openpyxl
from openpyxl.utils.datetime import CALENDAR_MAC_1904
wb = openpyxl.Workbook()
wb.epoch = CALENDAR_MAC_1904
wb.active["A1"] = datetime.datetime(2024, 2, 29)
wb.active["A1"].number_format = "yyyy-mm-dd"
wb.save(sys.argv[1])
)PY"),
              {path});
    XlsxReader r(path);
    // The workbook says which date system it uses. Without that the serial would be read 1462 days
    // too early, as 28 February 2020.
    EXPECT_TRUE(r.date1904());
    EXPECT_EQ(r.readUsedRange(0).cell(0, 0).dateTime.date(), QDate(2024, 2, 29));
}

// A package assembled by hand: inline and rich strings, formula texts, errors, ISO dates, cells
// and rows without references, namespace prefixes, escaped control characters, a chart sheet.
TEST_F(SpreadsheetRead, HandmadePackageWithEveryCellKind)
{
    const QString path = tmp.file(QStringLiteral("hand.xlsx"));
    // The workbook part has an unusual name and must be found through the relationships. Their
    // targets come in three forms: relative to the part, from the root with a leading slash, and
    // with .. in the path. The second style table holds a date format that must not be mistaken
    // for the cell formats.
    runPython(QStringLiteral(R"PY(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED)
z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
z.writestr("_rels/.rels", '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="wb/book.xml"/></Relationships>')
z.writestr("wb/book.xml", '<?xml version="1.0"?><x:workbook xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><x:sheets><x:sheet name="Grafico" sheetId="2" r:id="rId9"/><x:sheet name="Dati &amp; altro" sheetId="1" r:id="rId1"/></x:sheets></x:workbook>')
z.writestr("wb/_rels/book.xml.rels", '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="sheets/s1.xml"/><Relationship Id="rId9" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/chartsheet" Target="charts/c1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="/wb/strings.xml"/><Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="../wb/st.xml"/></Relationships>')
z.writestr("wb/strings.xml", '<?xml version="1.0"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>uno</t></si><si><r><t>ric</t></r><r><rPr><b/></rPr><t xml:space="preserve">co </t></r><rPh><t>PHON</t></rPh></si><si><t>a_x000D_b</t></si></sst>')
z.writestr("wb/st.xml", '<?xml version="1.0"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><numFmts count="1"><numFmt numFmtId="170" formatCode="0.000"/></numFmts><cellStyleXfs><xf numFmtId="14"/></cellStyleXfs><cellXfs><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="170"/><xf numFmtId="49"/></cellXfs></styleSheet>')
z.writestr("wb/sheets/s1.xml", '<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><cols><col min="1" max="2" width="20" style="3"/></cols><sheetData>'
  '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="C1" t="s"><v>1</v></c><c r="D1" t="inlineStr"><is><r><t>in</t></r><r><t>line</t></r></is></c></row>'
  '<row r="3"><c t="str"><f>A1</f><v>uno</v></c><c t="e"><v>#N/A</v></c><c s="1"><v>45351</v></c><c s="2"><v>1.5</v></c><c t="d"><v>2024-02-29T13:45:00</v></c></row>'
  '<row><c r="B4" t="b"><v>0</v></c><c r="C4" t="s"><v>2</v></c><c r="E4" s="2"/></row>'
  '</sheetData></worksheet>')
z.close()
)PY"),
              {path});
    XlsxReader r(path);
    EXPECT_EQ(r.sheetNames(), QStringList{QStringLiteral("Dati & altro")}); // the chart sheet is not a worksheet

    // Rows are reported by position in the sheet: the file names rows 1 and 3, and the third,
    // without a number, follows on as row 4. Counted from 0 that is 0, 2 and 3.
    std::vector<int> rowsSeen;
    r.readRows(QStringLiteral("Dati & altro"), [&](int row, const std::vector<XlsxCell> &cells) {
        rowsSeen.push_back(row);
        if (row == 0) {
            // The row holds A1, C1 and D1. The gap at B1 is filled with an empty cell, so an index
            // in the vector is always a column number.
            EXPECT_EQ(cells.size(), 4u);
            EXPECT_TRUE(cells.at(1).isEmpty());
            EXPECT_EQ(cells.at(2).text, QStringLiteral("ricco ")); // runs joined, phonetic text left out
            EXPECT_EQ(cells.at(3).text, QStringLiteral("inline"));
        }
        return true;
    });
    EXPECT_EQ(rowsSeen, (std::vector<int>{0, 2, 3}));

    const XlsxRange g = r.readUsedRange(0);
    ASSERT_EQ(g.rowCount, 4);
    ASSERT_EQ(g.columnCount, 5);
    EXPECT_TRUE(g.cell(1, 0).isEmpty());
    EXPECT_EQ(g.cell(2, 0).text, QStringLiteral("uno"));
    // Cells without a reference take the next column: the five in this row are A3 to E3, so the
    // error is in B3.
    EXPECT_EQ(g.cell(2, 1).type, XlsxCellType::Error);
    EXPECT_EQ(g.cell(2, 1).text, QStringLiteral("#N/A"));
    // s="1" points to the second cell format, the built-in date 14, so the plain number 45351 is a
    // date. Its neighbour has s="2", the custom format 0.000, and stays a number.
    EXPECT_EQ(g.cell(2, 2).type, XlsxCellType::Date);
    EXPECT_EQ(g.cell(2, 2).dateTime.date(), QDate(2024, 2, 29));
    EXPECT_EQ(g.cell(2, 3).type, XlsxCellType::Number);
    EXPECT_EQ(g.cell(2, 3).format, QStringLiteral("0.000"));
    // A cell of type d holds ISO text instead of a serial number, and it needs no date format to
    // be a date.
    EXPECT_EQ(g.cell(2, 4).dateTime, QDateTime(QDate(2024, 2, 29), QTime(13, 45), Qt::UTC));
    EXPECT_EQ(g.cell(3, 1).type, XlsxCellType::Boolean);
    EXPECT_EQ(g.cell(3, 1).toText(), QStringLiteral("False"));
    EXPECT_EQ(g.cell(3, 2).text, QStringLiteral("a\rb"));
    // Column formats: the second row's cells, else the declared column style.
    EXPECT_EQ(g.columnFormats.at(0), QStringLiteral("@"));
    // The file has no second row, so the declared style of the first two columns applies: style 3,
    // built-in format 49, which is @. The third column has no declaration and its format stays
    // empty.
    EXPECT_EQ(g.columnFormats.at(1), QStringLiteral("@"));
    EXPECT_EQ(g.columnFormats.at(2), QString());
    EXPECT_DOUBLE_EQ(g.columnWidths.at(0), 20);
}

TEST_F(SpreadsheetRead, StreamingStopsWhenAsked)
{
    const QString path = tmp.file(QStringLiteral("many.xlsx"));
    {
        XlsxWriterOptions o;
        o.constantMemory = true;
        XlsxWriter w(path, o);
        w.addWorksheet(QStringLiteral("Dati"));
        // writeRow takes no row number: it puts each row after the last one.
        for (int r = 0; r < 5000; ++r)
            w.writeRow({XlsxCell::fromNumber(r), XlsxCell::fromText(QStringLiteral("riga %1").arg(r))});
        w.close();
    }
    XlsxReader r(path);
    int seen = 0;
    r.readRows(0, [&](int row, const std::vector<XlsxCell> &cells) {
        EXPECT_EQ(row, seen);
        EXPECT_EQ(cells.at(1).text, QStringLiteral("riga %1").arg(row));
        // The tenth call returns false, so the callback sees the rows 0 to 9 and no more.
        return ++seen < 10;
    });
    EXPECT_EQ(seen, 10);
    // The reader stays usable after a stopped pass.
    EXPECT_EQ(r.readUsedRange(0).rowCount, 5000);
}

// ---- bad input -----------------------------------------------------------------------------
TEST_F(SpreadsheetRead, BadInputGivesClearErrors)
{
    const QString good = tmp.file(QStringLiteral("good.xlsx"));
    writeExportLike(good, false);
    const QByteArray bytes = pkqtest::readFile(good);

    const QString garbage = tmp.file(QStringLiteral("garbage.xlsx"));
    pkqtest::writeFile(garbage, QByteArray("questo non è un file zip\n").repeated(40));
    const QString truncated = tmp.file(QStringLiteral("truncated.xlsx"));
    // A zip file has its directory at the end, so the first half has lost it and cannot be opened
    // as a zip.
    pkqtest::writeFile(truncated, bytes.left(bytes.size() / 2));
    const QString plainZip = tmp.file(QStringLiteral("plain.xlsx"));
    // A valid zip file without any part of a workbook.
    runPython(QStringLiteral(
                  "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\nz.writestr('a.txt', 'x')\nz.close()\n"),
              {plainZip});
    const QString badXml = tmp.file(QStringLiteral("badxml.xlsx"));
    // The workbook part is there, but its XML breaks off in the middle of a tag.
    runPython(QStringLiteral("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\n"
                             "z.writestr('xl/workbook.xml', '<workbook><sheets><sheet name=\"a\"')\nz.close()\n"),
              {badXml});
    const QString encrypted = tmp.file(QStringLiteral("protetto.xlsx"));
    // 8 + 504 = 512 bytes that are no zip file either. They must give the message about a
    // password, which helps the user more than the one about an invalid file.
    pkqtest::writeFile(encrypted, QByteArray::fromHex("D0CF11E0A1B11AE1") + QByteArray(504, '\0'));

    const struct {
        QString path;
        QString expected;
    } cases[] = {
        {tmp.file(QStringLiteral("manca.xlsx")),
         QStringLiteral("File [%1] inesistente.").arg(tmp.file(QStringLiteral("manca.xlsx")))},
        {garbage, QStringLiteral("Il file [%1] non è una cartella di lavoro XLSX valida.").arg(garbage)},
        {truncated, QStringLiteral("Il file [%1] non è una cartella di lavoro XLSX valida.").arg(truncated)},
        {plainZip, QStringLiteral("Il file [%1] non è una cartella di lavoro XLSX valida.").arg(plainZip)},
        {badXml, QStringLiteral("Il file [%1] non è una cartella di lavoro XLSX valida.").arg(badXml)},
        {encrypted, QStringLiteral("Il file [%1] è protetto da password.").arg(encrypted)},
        {tmp.path(), QStringLiteral("Il file [%1] non è una cartella di lavoro XLSX valida.").arg(tmp.path())},
    };
    for (const auto &c : cases) {
        // Opening and reading are tried together, because the reader may find the fault in either
        // step.
        const QString err = errorOf([&] {
            XlsxReader r(c.path);
            r.readUsedRange(0);
        });
        // Compares the beginning alone, so the message may go on with details of the cause.
        EXPECT_TRUE(err.startsWith(c.expected)) << c.path.toStdString() << ": " << err.toStdString();
    }

    XlsxReader r(good);
    EXPECT_EQ(errorOf([&] { r.readUsedRange(QStringLiteral("Altro")); }),
              QStringLiteral("Foglio di lavoro [Altro] inesistente nel file [%1].").arg(good));
    // The index counts from 0, but the message shows the number as a user counts sheets: index 3
    // is sheet 4.
    EXPECT_EQ(errorOf([&] { r.readUsedRange(3); }),
              QStringLiteral("Foglio di lavoro [4] inesistente nel file [%1].").arg(good));
}

TEST_F(SpreadsheetRead, CorruptedSheetDataIsReportedNotSilentlyCut)
{
    // Flip bytes inside the compressed worksheet: the CRC or the inflater must notice.
    const QString path = tmp.file(QStringLiteral("c.xlsx"));
    {
        XlsxWriter w(path);
        w.addWorksheet(QStringLiteral("Dati"));
        for (int r = 0; r < 2000; ++r)
            w.writeNumber(r, 0, r * 1.5);
        w.close();
    }
    QByteArray bytes = pkqtest::readFile(path);
    // Part names are stored unpacked, so they can be searched for. The first hit is the header in
    // front of the part's own data; the directory at the end of the file repeats the name later.
    const int at = bytes.indexOf("xl/worksheets/sheet1.xml");
    ASSERT_GT(at, 0);
    // Starts 200 bytes on, to pass the name and hit packed data. XOR with a value other than 0
    // changes each of the up to 60 bytes.
    for (int i = at + 200; i < at + 260 && i < bytes.size(); ++i)
        bytes[i] = char(bytes[i] ^ 0x5A);
    pkqtest::writeFile(path, bytes);
    const QString err = errorOf([&] {
        XlsxReader r(path);
        r.readUsedRange(0);
    });
    EXPECT_TRUE(err.startsWith(QStringLiteral("Il file [%1] non è una cartella di lavoro XLSX valida.").arg(path)))
        << err.toStdString();
}

// ---- appending -----------------------------------------------------------------------------
TEST(SpreadsheetAppend, NewRowsFollowTheOldOnesWithFormatsKept)
{
    pkqtest::TempFolder tmp;
    const QString path = tmp.file(QStringLiteral("export.xlsx"));
    writeExportLike(path, false);
    {
        // The writer that comes back already holds the old rows, so numbering goes on at 4. The
        // column formats are known too, in file form, and new cells take them over without being
        // set again.
        std::unique_ptr<XlsxWriter> w = xlsxOpenForAppend(path, true, italian(true));
        EXPECT_EQ(w->nextRow(), 4);
        EXPECT_EQ(w->columnFileFormat(1), QStringLiteral("#,##0.00"));
        w->writeNumber(4, 0, 5);
        w->writeNumber(4, 1, 99.5);
        w->writeText(4, 2, QStringLiteral("aggiunta"));
        w->writeDate(4, 3, QDate(2025, 1, 31));
        // The old workbook is untouched until close.
        EXPECT_EQ(XlsxReader(path).readUsedRange(0).rowCount, 4);
        w->close();
    }
    EXPECT_EQ(filesIn(tmp.path()), QStringList{QStringLiteral("export.xlsx")});

    // The file is rewritten as a whole on close, so the checks go over the old content as well:
    // sheet name, header look, frozen row, dates and texts must be as before.
    const QJsonObject s = openpyxlDump(path).value(QStringLiteral("sheets")).toArray().at(0).toObject();
    EXPECT_EQ(s.value(QStringLiteral("name")).toString(), QStringLiteral("Sales2024 Q1"));
    EXPECT_EQ(s.value(QStringLiteral("rows")).toArray().size(), 5);
    EXPECT_TRUE(s.value(QStringLiteral("a1bold")).toBool());
    EXPECT_EQ(s.value(QStringLiteral("freeze")).toString(), QStringLiteral("A2"));
    EXPECT_EQ(pyCell(s, 1, 1), (QJsonArray{QStringLiteral("number"), 1234.5, QStringLiteral("#,##0.00")}));
    EXPECT_EQ(pyCell(s, 1, 2).at(1).toString(), QStringLiteral("'ABC"));
    EXPECT_EQ(pyCell(s, 2, 3).at(1).toString(), QStringLiteral("1999-12-31T23:59:58"));
    EXPECT_EQ(pyCell(s, 4, 1), (QJsonArray{QStringLiteral("number"), 99.5, QStringLiteral("#,##0.00")}));
    EXPECT_EQ(pyCell(s, 4, 3).at(1).toString(), QStringLiteral("2025-01-31T00:00:00"));

    const XlsxRange g = XlsxReader(path).readUsedRange(0);
    EXPECT_EQ(g.rowCount, 5);
    EXPECT_EQ(g.cell(4, 2).text, QStringLiteral("aggiunta"));
    EXPECT_EQ(g.cell(3, 3).type, XlsxCellType::Boolean);
}

TEST(SpreadsheetAppend, MissingOrBadTargetRaises)
{
    pkqtest::TempFolder tmp;
    const QString missing = tmp.file(QStringLiteral("manca.xlsx"));
    // Appending does not create a missing workbook. A file that is no workbook is refused when it
    // is opened, and its content stays as it was.
    EXPECT_EQ(errorOf([&] { xlsxOpenForAppend(missing); }), QStringLiteral("File [%1] inesistente.").arg(missing));
    const QString bad = tmp.file(QStringLiteral("bad.xlsx"));
    pkqtest::writeFile(bad, "not a workbook");
    EXPECT_TRUE(errorOf([&] { xlsxOpenForAppend(bad); }).contains(QStringLiteral("non è una cartella di lavoro")));
    EXPECT_EQ(pkqtest::readFile(bad), QByteArray("not a workbook"));
}

// Small files that inflate to huge parts or name the sheet's last cell: each is read in a child
// under a memory limit and either read in full (only the cells it holds are kept) or refused with
// a clear message; none may run out of memory or crash.
TEST(SpreadsheetHostile, SmallFilesNeverExhaustMemory)
{
    pkqtest::TempFolder tmp;
    // The script builds the workbooks in the temporary folder when the test runs.
    const pkqtest::ProcessResult made = pkqtest::runProgram(
        kPython, {QStringLiteral(PKQ_SOURCE_DIR "/tests/export/data/hostile_workbooks.py"), tmp.path()});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    // The path of the running test program, which is started again as the child; the environment
    // variable makes it act as the reader and not as a test run.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    // The files that must be read show their size and last cell in the output; those that must be
    // refused end with 10 and a message. Exit code 20 or a crash fails in either group.
    const struct {
        const char *file;
        int exitCode;
        const char *output; // start of what the child printed
    } cases[] = {
        {"corners.xlsx", 0, "1048576 16384 42\n"}, {"strings_count.xlsx", 10, "Il file ["},
        {"strings_text.xlsx", 10, "Il file ["},    {"letters.xlsx", 0, "1 2 2\n"},
        {"columns.xlsx", 0, "1 16384 2\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const QString file = tmp.file(QString::fromLatin1(c.file));
        // The files have to stay small, below 262144 bytes: the point is what they grow to when
        // read.
        EXPECT_LT(QFileInfo(file).size(), 256 * 1024);
        const pkqtest::ProcessResult r =
            pkqtest::runProgram(self, {}, {}, {QStringLiteral("PKQ_XLSX_HELPER=") + file}, 120000);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.out.startsWith(QString::fromUtf8(c.output))) << r.out.toStdString();
        if (c.exitCode == 10) {
            EXPECT_TRUE(r.out.contains(QStringLiteral("troppo grande"))) << r.out.toStdString();
        }
    }

    // In this process too: the corners of the sheet, and nothing between them.
    XlsxReader reader(tmp.file(QStringLiteral("corners.xlsx")));
    const XlsxRange range = reader.readUsedRange(0);
    EXPECT_EQ(range.cell(0, 0).text, QStringLiteral("primo"));
    EXPECT_EQ(range.cell(xlsxMaxRows - 1, xlsxMaxColumns - 1).number, 42);
    EXPECT_TRUE(range.cell(1, 1).isEmpty());
    EXPECT_TRUE(range.cell(xlsxMaxRows - 1, 0).isEmpty());
    // Only the rows that hold cells are stored, two here, while rowCount still says 1048576.
    // Asking for a cell in between gives an empty one.
    EXPECT_EQ(range.rows.size(), 2u);
}

// The inputs kept for the workbook reader's fuzz target (tests/fuzz/corpus_xlsx) are read here too:
// each gives a range within the sheet's limits or a clear error.
TEST(SpreadsheetHostile, FuzzCorpusReadsOrRefuses)
{
    const QDir dir(QStringLiteral(PKQ_SOURCE_DIR "/tests/fuzz/corpus_xlsx"));
    const QStringList files = dir.entryList(QDir::Files);
    // Without this a moved or empty folder would let the test pass with nothing read.
    ASSERT_FALSE(files.isEmpty());
    for (const QString &name : files) {
        SCOPED_TRACE(name.toStdString());
        // PkqError is the one exception a workbook may cause; any other leaves the loop and fails
        // the test.
        try {
            XlsxReader reader(dir.filePath(name));
            for (int i = 0; i < reader.sheetNames().size(); ++i) {
                const XlsxRange range = reader.readUsedRange(i);
                EXPECT_LE(range.rowCount, xlsxMaxRows);
                EXPECT_LE(range.columnCount, xlsxMaxColumns);
            }
        } catch (const PkqError &e) {
            EXPECT_FALSE(e.message().isEmpty());
        }
    }
}
