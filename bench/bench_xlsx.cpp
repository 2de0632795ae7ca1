// XLSX writing and reading: our spreadsheet layer against a bare libxlsxwriter loop writing the
// same cells and against python3-openpyxl (write-only and read-only modes), in the same run.
// Rows: 1,000,000 x 10 columns (4 numbers, 4 texts, 1 date, 1 whole number) against the bare
// loop. openpyxl is slow, so both sides of its figures work on PKQ_BENCH_PY_ROWS rows (200,000 by
// default; nothing is scaled): our writer writes that many rows again, and both readers read
// that file. Every writer packs at the same zlib level, the installation default of ours
// (PKQ_XLSX_LEVEL overrides it here), and the sizes are printed. PKQ_BENCH_ROWS changes the full
// count.
#include "core/xlsxsettings.h"
#include "export/spreadsheet/spreadsheet.h"

#include "benchsupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <cstdio>

using namespace pkq;

namespace {

// A value that is unset, not a whole number, zero or negative gives the fallback, so the result is
// at least 1 as long as the fallback is. For example, "200k" does not parse and counts as not set.
int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

// For display only: the ratios are worked out from the unrounded seconds, so two times that print
// alike can still give a ratio other than 1.
QString secs(double s) { return QString::asprintf("%.2f s", s); }

// The cells of row r, the same for every writer.
inline double amount(int r) { return (r % 100000) * 1.25 + 0.01; }
// Serial 45000 is 15 March 2023, and the column runs from 45000 to 48649 before it repeats. The
// python script carries 45000, 3650 and the amount() formula as literals of its own, so a change
// here has to be made there too.
constexpr double kBaseDate = 45000; // a serial day number; the date column adds r % 3650

// Writes a header in row 0 and the data in rows 1 to rows, so the sheet holds rows + 1 rows of ten
// filled cells each; the read figure counts on exactly that. The values, texts and formats must
// stay the same as in bareWrite() and kPyWrite, or the writers no longer do equal work.
double oursWrite(const QString &path, int rows)
{
    QElapsedTimer t;
    t.start();
    XlsxWriterOptions o;
    o.constantMemory = true;
    // These two separators are the ones used in the format list below: "#.##0,00" here stands for
    // what bareWrite() spells "#,##0.00".
    o.decimalSeparator = QLatin1Char(',');
    o.thousandSeparator = QLatin1Char('.');
    XlsxWriter w(path, o);
    w.addWorksheet(QStringLiteral("Dati"));
    const char *formats[10] = {"0", "#.##0,00", "@", "@", "0", "#.##0,00", "@", "dd/mm/yyyy", "#.##0,00", "@"};
    for (int c = 0; c < 10; ++c)
        w.setColumnFormat(c, QString::fromLatin1(formats[c]));
    w.writeHeader(0,
                  {QStringLiteral("ID"), QStringLiteral("IMPORTO"), QStringLiteral("CODICE"),
                   QStringLiteral("DESCRIZIONE"), QStringLiteral("QTA"), QStringLiteral("PREZZO"),
                   QStringLiteral("STATO"), QStringLiteral("DATA"), QStringLiteral("SCONTO"), QStringLiteral("NOTE")});
    for (int r = 1; r <= rows; ++r) {
        w.writeNumber(r, 0, r);
        w.writeNumber(r, 1, amount(r));
        // Pads to at least six digits, like "COD%06d" in the other writers: row 42 gives
        // COD000042, and row 1,000,000 gives the longer COD1000000.
        w.writeText(r, 2, QStringLiteral("COD%1").arg(r, 6, 10, QLatin1Char('0')));
        w.writeText(r, 3, QStringLiteral("Descrizione della riga %1").arg(r));
        w.writeNumber(r, 4, r % 1000);
        w.writeNumber(r, 5, amount(r) / 3);
        w.writeText(r, 6, (r & 1) ? QStringLiteral("APERTO") : QStringLiteral("CHIUSO"));
        w.writeNumber(r, 7, kBaseDate + r % 3650);
        w.writeNumber(r, 8, (r % 50) / 100.0);
        w.writeText(r, 9, QStringLiteral("nota %1").arg(r % 977));
    }
    w.freezeFirstRow();
    // Closed before the clock is read, so the work of finishing the file counts in our time, as
    // workbook_close() does in the bare loop.
    w.close();
    return t.nsecsElapsed() / 1e9;
}

// The reference for oursWrite(): the same cells through direct libxlsxwriter calls, timed from
// before the workbook is made until after it is closed.
double bareWrite(const QString &path, int rows)
{
    // packed at the same zlib level as ours, so that both sides do the same work
    XlsxCompressionScope sameLevel;
    QElapsedTimer t;
    t.start();
    lxw_workbook_options opts{};
    // In this mode libxlsxwriter keeps only the current row in memory and flushes it when a later
    // one begins, so the cells must be written in row order, header first.
    opts.constant_memory = LXW_TRUE;
    // Zip64 lets a part of the package grow past 4 GB, which a large row count could need.
    opts.use_zip64 = LXW_TRUE;
    const QByteArray p = QFile::encodeName(path);
    lxw_workbook *wb = workbook_new_opt(p.constData(), &opts);
    lxw_worksheet *ws = workbook_add_worksheet(wb, "Dati");
    const char *formats[10] = {"0", "#,##0.00", "@", "@", "0", "#,##0.00", "@", "dd/mm/yyyy", "#,##0.00", "@"};
    // The workbook owns these formats and workbook_close() frees them, so they are neither freed
    // here nor usable after it.
    lxw_format *fmt[10];
    lxw_format *head[10];
    for (int c = 0; c < 10; ++c) {
        fmt[c] = workbook_add_format(wb);
        format_set_num_format(fmt[c], formats[c]);
        format_set_align(fmt[c], LXW_ALIGN_VERTICAL_CENTER);
        head[c] = workbook_add_format(wb);
        format_set_num_format(head[c], formats[c]);
        format_set_bold(head[c]);
        format_set_border(head[c], LXW_BORDER_THIN);
        format_set_pattern(head[c], LXW_PATTERN_SOLID);
        format_set_bg_color(head[c], 0xFFFF00);
    }
    const char *names[10] = {"ID",     "IMPORTO", "CODICE", "DESCRIZIONE", "QTA",
                             "PREZZO", "STATO",   "DATA",   "SCONTO",      "NOTE"};
    for (int c = 0; c < 10; ++c)
        worksheet_write_string(ws, 0, lxw_col_t(c), names[c], head[c]);
    // The buffers are reused for each row, which works because libxlsxwriter copies the text. They
    // fit any int: the longest text is 23 characters plus at most 10 digits in b3.
    char b2[32], b3[64], b9[32];
    for (int r = 1; r <= rows; ++r) {
        worksheet_write_number(ws, lxw_row_t(r), 0, r, fmt[0]);
        worksheet_write_number(ws, lxw_row_t(r), 1, amount(r), fmt[1]);
        std::snprintf(b2, sizeof b2, "COD%06d", r);
        worksheet_write_string(ws, lxw_row_t(r), 2, b2, fmt[2]);
        std::snprintf(b3, sizeof b3, "Descrizione della riga %d", r);
        worksheet_write_string(ws, lxw_row_t(r), 3, b3, fmt[3]);
        worksheet_write_number(ws, lxw_row_t(r), 4, r % 1000, fmt[4]);
        worksheet_write_number(ws, lxw_row_t(r), 5, amount(r) / 3, fmt[5]);
        worksheet_write_string(ws, lxw_row_t(r), 6, (r & 1) ? "APERTO" : "CHIUSO", fmt[6]);
        worksheet_write_number(ws, lxw_row_t(r), 7, kBaseDate + r % 3650, fmt[7]);
        worksheet_write_number(ws, lxw_row_t(r), 8, (r % 50) / 100.0, fmt[8]);
        std::snprintf(b9, sizeof b9, "nota %d", r % 977);
        worksheet_write_string(ws, lxw_row_t(r), 9, b9, fmt[9]);
    }
    // Each cell written above already carries its format; this adds the width of 20 and a default
    // format for the column's unwritten cells.
    for (int c = 0; c < 10; ++c)
        worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), 20, fmt[c]);
    worksheet_freeze_panes(ws, 1, 0);
    // The package is assembled and compressed here, so sameLevel must still be alive at this
    // point. The call also frees the workbook, whether it succeeds or not.
    if (workbook_close(wb) != LXW_NO_ERROR)
        throw benchsupport::BenchFailure(QStringLiteral("the bare libxlsxwriter loop failed"));
    return t.nsecsElapsed() / 1e9;
}

// Runs a python script with the system's python3 (where python3-openpyxl is installed) that prints
// its own elapsed seconds (interpreter start-up not counted). A python3 or openpyxl that is
// missing, a script that fails or prints no time fails the figure.
double python(const QString &script, const QStringList &args)
{
    // The process id in the name keeps two benchmark runs at the same time from overwriting each
    // other's output.
    const QString out =
        QDir(QDir::tempPath()).filePath(QStringLiteral("pkq_bench_xlsx_%1.txt").arg(qApp->applicationPid()));
    // The milliseconds runTimed() returns are dropped because they include starting python and
    // importing openpyxl. With -c, sys.argv[0] is "-c", so the first of args is sys.argv[1].
    benchsupport::runTimed(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + args, out);
    QFile f(out);
    const QString text = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
    f.remove();
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || !(seconds > 0))
        throw benchsupport::BenchFailure(QStringLiteral("python3 printed no time: ") + text.left(200));
    return seconds;
}

// Arguments: output path, row count, zlib level. ZipFile is patched before openpyxl opens its
// archive, and setdefault leaves alone a level the caller names. The clock starts after the
// imports and stops after save(), which packs the file. Day 0 is 30 December 1899, so adding 45000
// days gives the same date as kBaseDate.
const char *kPyWrite = R"PY(
import sys, time, datetime, zipfile, openpyxl
# packed at the same zlib level as ours, so that both sides do the same work
_zipInit = zipfile.ZipFile.__init__
def _sameLevel(self, *a, **k):
    k.setdefault("compresslevel", int(sys.argv[3]))
    _zipInit(self, *a, **k)
zipfile.ZipFile.__init__ = _sameLevel
from openpyxl.cell import WriteOnlyCell
from openpyxl.styles import Font
rows = int(sys.argv[2])
t = time.perf_counter()
wb = openpyxl.Workbook(write_only=True)
ws = wb.create_sheet("Dati")
fmts = ["0", "#,##0.00", "@", "@", "0", "#,##0.00", "@", "dd/mm/yyyy", "#,##0.00", "@"]
ws.freeze_panes = "A2"
ws.append(["ID", "IMPORTO", "CODICE", "DESCRIZIONE", "QTA", "PREZZO", "STATO", "DATA", "SCONTO", "NOTE"])
base = datetime.datetime(1899, 12, 30)
for r in range(1, rows + 1):
    a = (r % 100000) * 1.25 + 0.01
    vals = [r, a, "COD%06d" % r, "Descrizione della riga %d" % r, r % 1000, a / 3,
            "APERTO" if r & 1 else "CHIUSO", base + datetime.timedelta(days=45000 + r % 3650), (r % 50) / 100.0,
            "nota %d" % (r % 977)]
    row = []
    for v, f in zip(vals, fmts):
        c = WriteOnlyCell(ws, value=v)
        c.number_format = f
        row.append(c)
    ws.append(row)
wb.save(sys.argv[1])
print(time.perf_counter() - t)
)PY";

// Arguments: path and number of rows to read, header included. Read-only mode parses rows as they
// are iterated, so the loop is what makes openpyxl do the reading.
const char *kPyRead = R"PY(
import sys, time, openpyxl
limit = int(sys.argv[2])
t = time.perf_counter()
wb = openpyxl.load_workbook(sys.argv[1], read_only=True)
ws = wb.worksheets[0]
n = 0
for row in ws.iter_rows(max_row=limit, values_only=True):
    n += sum(1 for v in row if v is not None)
wb.close()
print(time.perf_counter() - t)
)PY";

} // namespace

// The order of the figures matters: the openpyxl write figure makes the file that the read figure
// opens.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return benchsupport::runFigures(QStringLiteral("bench_xlsx"), [&] {
        const int rows = envInt("PKQ_BENCH_ROWS", 1000000);
        // Set before any figure runs, because the level passed to python and the one printed at
        // the end are both read back through xlsxCompressionLevel().
        if (qEnvironmentVariableIsSet("PKQ_XLSX_LEVEL"))
            setXlsxCompressionLevel(qEnvironmentVariableIntValue("PKQ_XLSX_LEVEL"));
        // Capped at the full count, so PKQ_BENCH_ROWS=50000 alone brings the openpyxl figures down
        // to 50,000 rows as well.
        const int pyRows = std::min(rows, envInt("PKQ_BENCH_PY_ROWS", 200000));
        const QString pyRowsText = QStringLiteral(" (%1 rows)").arg(pyRows);
        // The directory and its files are deleted when this body ends, so the sizes have to be
        // read inside it.
        QTemporaryDir dir;
        const QString ours = dir.filePath(QStringLiteral("ours.xlsx"));
        const QString bare = dir.filePath(QStringLiteral("bare.xlsx"));
        const QString py = dir.filePath(QStringLiteral("py.xlsx"));
        const QString oursPyRows = dir.filePath(QStringLiteral("ours_py_rows.xlsx"));

        // a write that fails keeps 0 here, and the figures made from it fail as not measurable
        double tOurs = 0;
        const QString bareName = QStringLiteral("xlsx write %1 rows x10 vs libxlsxwriter").arg(rows);
        benchsupport::measure(bareName, [&] {
            tOurs = oursWrite(ours, rows);
            const double tBare = bareWrite(bare, rows);
            // Ours over the reference, so smaller is better: 12 s against 10 s gives 1.20x and
            // meets the target.
            benchsupport::figure(bareName, secs(tOurs), secs(tBare), tOurs / tBare, QStringLiteral("<= 1.5x"),
                                 benchsupport::targetMet(tOurs / tBare <= 1.5),
                                 QString::asprintf("%.2fx", tOurs / tBare));
        });

        const QString pyWriteName = QStringLiteral("xlsx write vs openpyxl write-only");
        benchsupport::measure(pyWriteName, [&] {
            const double tOursPy = oursWrite(oursPyRows, pyRows);
            const double tPyW = python(QString::fromUtf8(kPyWrite),
                                       {py, QString::number(pyRows), QString::number(xlsxCompressionLevel())});
            // Here the ratio is turned round, the reference over ours, so larger is better: 50 s
            // against 2 s gives 25.0x faster and meets the target.
            benchsupport::figure(pyWriteName, secs(tOursPy) + pyRowsText, secs(tPyW) + pyRowsText, tPyW / tOursPy,
                                 QStringLiteral(">= 20x faster"), benchsupport::targetMet(tPyW / tOursPy >= 20.0),
                                 QString::asprintf("%.1fx faster", tPyW / tOursPy));
        });

        // Both readers read the same file, written by our writer.
        const QString readName = QStringLiteral("xlsx read vs openpyxl read-only");
        benchsupport::measure(readName, [&] {
            QElapsedTimer t;
            t.start();
            qint64 cells = 0;
            {
                // Made and destroyed inside the timed block, so opening and closing the file count
                // as reading.
                XlsxReader r(oursPyRows);
                r.readRows(0, [&](int, const std::vector<XlsxCell> &row) {
                    for (const XlsxCell &c : row)
                        cells += !c.isEmpty();
                    return true;
                });
            }
            const double tRead = t.nsecsElapsed() / 1e9;
            // A reader that skipped cells would look fast, so a wrong count fails the figure. With
            // 200,000 data rows and the header, 200,001 x 10 = 2,000,010 filled cells are
            // expected.
            if (cells != qint64(pyRows + 1) * 10)
                throw benchsupport::BenchFailure(
                    QStringLiteral("read %1 cells, expected %2").arg(cells).arg(qint64(pyRows + 1) * 10));
            // openpyxl counts rows from 1 and the header is one of them, hence pyRows + 1.
            const double tPyR = python(QString::fromUtf8(kPyRead), {oursPyRows, QString::number(pyRows + 1)});
            benchsupport::figure(readName, secs(tRead) + pyRowsText, secs(tPyR) + pyRowsText, tPyR / tRead,
                                 QStringLiteral("(reported)"), benchsupport::Target::Reported,
                                 QString::asprintf("%.1fx faster", tPyR / tRead));
        });
        // Megabytes of 1,000,000 bytes. A file that was not written has size 0 and prints as 0.0.
        auto mb = [](const QString &f) { return QString::number(QFileInfo(f).size() / 1e6, 'f', 1); };
        // Goes to stderr, apart from the result lines on stdout, and is printed even when a figure
        // failed or was left out.
        std::fprintf(
            stderr,
            "  xlsx packed at zlib level %d: ours %s MB, bare %s MB (%d rows); ours %s MB, openpyxl %s MB (%d rows)\n",
            xlsxCompressionLevel(), qPrintable(mb(ours)), qPrintable(mb(bare)), rows, qPrintable(mb(oursPyRows)),
            qPrintable(mb(py)), pyRows);
    });
}
