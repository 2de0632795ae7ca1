#pragma once
// The spreadsheet layer: writes XLSX workbooks (libxlsxwriter) and reads them back in a streaming
// way (minizip + expat), with no spreadsheet program involved.
//
// Rows and columns count from 0 (A1 is row 0, column 0), as in the file's own cell references
// minus one.
//
// Number formats come in two forms. The regional form is the one the type mapping produces
// ("#.##0,00" when the decimal separator is ",", "Standard" for the general format); the file form
// is what an XLSX file stores ("#,##0.00", "General"). The writer takes the regional form and
// translates it; the reader returns the file form.
#include <QByteArray>
#include <QChar>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace pkq {

// ---- cells ---------------------------------------------------------------------------------
enum class XlsxCellType { Empty, Number, Text, Boolean, Date, Error };

struct XlsxCell {
    XlsxCellType type = XlsxCellType::Empty;
    double number = 0;  // Number; Boolean as 0 or 1; Date as its serial day number
    QString text;       // Text; Error as its code ("#N/A", "#DIV/0!", ...)
    QDateTime dateTime; // Date (local time, no time zone)
    QString format;     // the cell's number format in file form; empty for "General"

    static XlsxCell empty() { return {}; }
    static XlsxCell fromNumber(double v);
    static XlsxCell fromText(const QString &v);
    static XlsxCell fromBoolean(bool v);
    static XlsxCell fromDateTime(const QDateTime &v);
    static XlsxCell fromDate(const QDate &v);

    bool isEmpty() const { return type == XlsxCellType::Empty; }
    // The value as text, the way the spreadsheet program hands a cell value to a caller as text:
    // numbers with up to 15 significant digits and qmDecimalSeparator, dates "dd.mm.yyyy"
    // (with " hh:mm:ss" when there is a time of day; a time alone when there is no date),
    // booleans "True"/"False", errors their code, empty cells "".
    QString toText(QChar qmDecimalSeparator = QLatin1Char(',')) const;
};

// ---- shared rules --------------------------------------------------------------------------
// Largest text a cell holds, and the sheet limits of the XLSX format.
constexpr int xlsxMaxCellText = 32767;
constexpr int xlsxMaxRows = 1048576;
constexpr int xlsxMaxColumns = 16384;
constexpr int xlsxMaxSheetName = 31;

// A tab title made fit for a sheet name: \ / ? * [ ] : and apostrophes removed, trimmed, at most
// 31 characters. An empty result gives "Foglio1".
QString tmCleanSheetName(const QString &qmTitle);
// True when the name can be a sheet name as it stands (1 to 31 characters, none of the above).
bool xlsxIsValidSheetName(const QString &qmName);

// Regional form of a number format to file form: "Standard"/"Generale"/"General" (any case) give
// "General"; with "," as decimal separator the "." and "," outside quoted texts, escapes and
// brackets are swapped ("#.##0,00" gives "#,##0.00").
QString xlsxFileNumberFormat(const QString &qmFormat, QChar qmDecimalSeparator, QChar qmThousandSeparator);
// True when a file-form number format shows a date or time (built-in or custom).
bool xlsxIsDateFormat(const QString &qmFileFormat);
bool xlsxIsDateFormatId(int qmNumFmtId);
// File-form text of a built-in number format id ("" for General and for unknown ids).
QString xlsxBuiltinNumberFormat(int qmNumFmtId);

// Serial day numbers of the 1900 date system (with its 29 February 1900) or of the 1904 one.
double xlsxDateTimeToSerial(const QDateTime &qmValue, bool qmDate1904 = false);
QDateTime xlsxSerialToDateTime(double qmSerial, bool qmDate1904 = false);

// "A" for column 0, "AB" for column 27.
QString xlsxColumnName(int qmColumn);

// ---- writing -------------------------------------------------------------------------------
struct XlsxWriterOptions {
    // Rows go to disk as they are written; they must then be written in ascending order.
    bool constantMemory = false;
    // Separators of the regional form of the number formats (the user's regional settings when
    // left null).
    QChar decimalSeparator;
    QChar thousandSeparator;
    // Upper bound of a fitted column width, in characters.
    double maxColumnWidth = 100;
};

// Writes one workbook. The workbook goes to a temporary file in the target's folder, created when
// the writer is built, and replaces the target only when close() has written it completely; a
// writer destroyed without close() removes its temporary file and leaves the target as it was.
// Every failure raises PkqError with "Impossibile generare file con MS Excel." followed by CR LF and
// the reason.
class XlsxAppendSheet;

// While it lives, the workbooks this thread packs use the installation's compression level
// (nmXlsxCompressionLevel) wherever the packing library would take zlib's default; with
// ParallelBlocks a part larger than a block is deflated in blocks on two threads, into one
// ordinary deflate stream.
class XlsxCompressionScope {
public:
    enum class Packing { OneThread, ParallelBlocks };
    explicit XlsxCompressionScope(Packing packing = Packing::OneThread);
    ~XlsxCompressionScope();
    XlsxCompressionScope(const XlsxCompressionScope &) = delete;
    XlsxCompressionScope &operator=(const XlsxCompressionScope &) = delete;
};

class XlsxWriter {
public:
    explicit XlsxWriter(const QString &qmTarget, const XlsxWriterOptions &qmOptions = {});
    // A writer that adds rows to the first worksheet of an existing workbook (xlsxOpenForAppend).
    explicit XlsxWriter(std::unique_ptr<XlsxAppendSheet> qmAppend);
    ~XlsxWriter();
    XlsxWriter(const XlsxWriter &) = delete;
    XlsxWriter &operator=(const XlsxWriter &) = delete;

    const QString &target() const;

    // Adds a worksheet and makes it the current one. The name must be valid as it stands
    // (see tmCleanSheetName); an invalid or repeated name raises.
    void addWorksheet(const QString &qmName);

    // Number format of a column of the current worksheet, for every cell written after the call:
    // regional form (translated with the writer's separators) or file form.
    void setColumnFormat(int qmColumn, const QString &qmFormat);
    void setColumnFileFormat(int qmColumn, const QString &qmFileFormat);
    QString columnFileFormat(int qmColumn) const;

    // Header row: the names as text in qmRow with the header look (bold, thin borders, yellow fill,
    // vertically centred), each cell keeping its column's number format.
    void writeHeader(int qmRow, const QStringList &qmNames);

    // Typed cells. Every cell is vertically centred and takes its column's number format; a date
    // in a column without a date format gets "dd/mm/yyyy" (with " hh:mm:ss" when it has a time).
    // Texts are stored as they stand: a leading apostrophe is part of the value and shows
    // ('ABC shows as 'ABC); texts longer than 32767 characters are cut to that length.
    void writeNumber(int qmRow, int qmColumn, double qmValue);
    void writeText(int qmRow, int qmColumn, const QString &qmValue);
    void writeBoolean(int qmRow, int qmColumn, bool qmValue);
    void writeDateTime(int qmRow, int qmColumn, const QDateTime &qmValue);
    void writeDate(int qmRow, int qmColumn, const QDate &qmValue);
    void writeBlank(int qmRow, int qmColumn);
    // A cell read by XlsxReader, with its own number format when it has one.
    void writeCell(int qmRow, int qmColumn, const XlsxCell &qmCell);
    // The cells at the next free row (one past the highest row written so far), from column 0.
    void writeRow(const QList<XlsxCell> &qmCells);
    // One past the highest row written in the current worksheet (0 when none).
    int nextRow() const;

    // Freezes the panes below row 1 of the current worksheet.
    void freezeFirstRow();

    // Fits the column widths to the longest value written in each column (capped), writes the
    // workbook and moves it over the target. Raises when anything fails; the target is then left
    // as it was and the temporary file is removed.
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// ---- reading -------------------------------------------------------------------------------
// A rectangular block of values: the used range of a worksheet.
struct XlsxRange {
    QString sheetName;
    int firstRow = 0;    // position of rows[0] in the sheet
    int firstColumn = 0; // position of rows[r][0] in the sheet
    int rowCount = 0;
    int columnCount = 0;
    // The rows the sheet holds inside the block, in order: a block may span the whole sheet while
    // holding two cells, so only the cells read are kept (a row from its first to its last cell).
    struct Row {
        int row = 0;         // position in the block
        int firstColumn = 0; // position in the block of cells[0]
        std::vector<XlsxCell> cells;
    };
    std::vector<Row> rows;
    QStringList columnFormats;  // file form, one per column ("" for General)
    QList<double> columnWidths; // declared widths, 0 when the sheet declares none

    // The cell at a position of the block; an empty cell where the sheet holds none.
    const XlsxCell &cell(int qmRow, int qmColumn) const;
};

// Limits of what the reader keeps in memory, so that a small hostile file cannot exhaust it: the
// text of the shared string table, the number of its strings, and the cells of a used range.
// Past them the reading ends with a clear error.
constexpr qint64 xlsxMaxSharedStringChars = 128LL * 1024 * 1024;
constexpr qint64 xlsxMaxSharedStrings = 16LL * 1024 * 1024;
constexpr qint64 xlsxMaxRangeCells = 10LL * 1000 * 1000;

// Reads one workbook. The constructor opens the file and reads the workbook part, the shared
// strings and the styles; the worksheets are read on demand, streaming.
// Errors raise PkqError: "File [" + path + "] inesistente.", "Il file [" + path + "] non è una
// cartella di lavoro XLSX valida." (with the reason on a second line), "Il file [" + path + "] è
// protetto da password." for an encrypted workbook, and "Foglio di lavoro [" + name + "] inesistente
// nel file [" + path + "]." for a missing sheet.
class XlsxReader {
public:
    explicit XlsxReader(const QString &qmPath);
    // A package already in memory (a decrypted workbook); qmPath names it in the messages.
    XlsxReader(const QByteArray &qmPackage, const QString &qmPath);
    ~XlsxReader();
    XlsxReader(const XlsxReader &) = delete;
    XlsxReader &operator=(const XlsxReader &) = delete;

    const QString &path() const;
    // Worksheets in workbook order (chart sheets are not counted).
    QStringList sheetNames() const;
    // Index of a sheet by name (case-insensitive), or raises for a missing sheet.
    int sheetIndex(const QString &qmName) const;
    bool date1904() const;

    // Streams the rows of a sheet in file order. qmOnRow gets the row position and the cells from
    // column 0 to the last cell the row holds (gaps empty); the vector is reused between calls.
    // Rows the file does not hold are not delivered. Returning false stops the reading.
    using RowCallback = std::function<bool(int qmRow, const std::vector<XlsxCell> &qmCells)>;
    void readRows(int qmSheet, const RowCallback &qmOnRow);
    void readRows(const QString &qmSheet, const RowCallback &qmOnRow);

    // The used range of a sheet: the smallest block holding every non-empty cell. Its column
    // formats are those of the cells on the block's second row (its first row when it has one),
    // else the declared column style. An empty sheet gives a range of 0 rows.
    XlsxRange readUsedRange(int qmSheet);
    XlsxRange readUsedRange(const QString &qmSheet);

    // File-form text of a number format id of this workbook ("" for General).
    QString numberFormat(int qmNumFmtId) const;

    struct Impl; // opaque; public so that the parsing helpers can see it

private:
    friend class XlsxAppendSheet;
    std::unique_ptr<Impl> d;
};

// ---- appending -----------------------------------------------------------------------------
// Opens an existing workbook for appending rows to its first worksheet. Every other part of the
// workbook (its other sheets, formulas, names, charts, the sheet's own look and frozen panes)
// stays as it is: only that worksheet gets the new rows after the old ones, and the styles the new
// cells need. The writer's nextRow() is the first row after the rows the sheet holds; its column
// formats are those of the sheet's data (the row below the first used one, else the column's);
// it writes rows in ascending order and takes no new worksheet (addWorksheet raises) and no header
// look (writeHeader writes plain texts); freezeFirstRow leaves the sheet's panes as they are.
// close() replaces the target; the old workbook stays untouched until then. qmHeaderRow is kept
// for the callers: the sheet's first row keeps the look it has.
std::unique_ptr<XlsxWriter> xlsxOpenForAppend(const QString &qmTarget, bool qmHeaderRow = true,
                                              const XlsxWriterOptions &qmOptions = {});

} // namespace pkq
