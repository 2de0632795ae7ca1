// Rows added to the first worksheet of an existing workbook without touching the rest of it: the
// package is copied entry by entry (still packed), only the worksheet and, when new cells need
// formats it lacks, the styles part are written anew.
#include "export/spreadsheet/spreadsheet.h"
#include "export/spreadsheet/spreadsheet_p.h"

#include "core/helpers.h"
#include "core/pkqerror.h"
#include "core/xlsxsettings.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <minizip/zip.h>
#include <zlib.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace pkq {

using namespace xlsxpart;

namespace {

[[noreturn]] void raiseAppend(const QString &reason) { raiseWriteFailed(reason); }

// What the first worksheet holds, read before any row is added: its last row, the styles of the
// row below its first used one (the data's look), and its column spans.
struct SheetFacts : SaxHandler {
    int lastRow = -1;      // highest row the sheet lists, whatever it holds
    int firstUsedRow = -1; // first row with a value
    // Column to style index, filled from the row straight below firstUsedRow. It stays empty when
    // the sheet lists no such row, and templateOf then falls back on the column spans.
    QHash<int, int> templateStyle;
    // Holds the column spans that declare a style; spans without one say nothing about the look of
    // new cells and are not kept.
    std::vector<ColumnSpec> columns;

    // Position and state of the row and cell being parsed. They live between the start and end
    // calls, because a cell's value elements arrive as separate events after the cell's own start.
    int row = -1, col = -1, nextCol = 0, style = 0;
    bool valued = false, rowValued = false, inCell = false, beyond = false;
    std::vector<std::pair<int, int>> rowStyles; // column, style

    void start(const char *name, const char **atts) override
    {
        if (is(name, "row")) {
            const char *number = attr(atts, "r");
            const int r = toInt(number, -1);
            // The file counts rows from 1, so r="5" gives row 4. A row without a number follows
            // the one before it, starting from row 0.
            row = number ? r - 1 : row + 1;
            beyond = row < 0 || row >= xlsxMaxRows;
            nextCol = 0;
            rowValued = false;
            rowStyles.clear();
        } else if (is(name, "c")) {
            int c = -1, r = -1;
            if (const char *ref = attr(atts, "r"))
                parseRef(ref, c, r);
            // A cell without a readable reference sits right after the previous cell of its row,
            // so after C1 (column 2) it lands in column 3.
            col = c >= 0 ? c : nextCol;
            nextCol = col + 1;
            style = toInt(attr(atts, "s"), 0);
            valued = false;
            inCell = true;
        } else if (inCell && (is(name, "v") || is(name, "is"))) {
            // Only a cell holding a value or an inline string counts as used. A cell that carries
            // just a style leaves valued false, so a formatted but blank row cannot become
            // firstUsedRow.
            valued = true;
        } else if (is(name, "col") && columns.size() < size_t(xlsxMaxColumns)) {
            ColumnSpec span;
            // min and max count from 1 and include both ends: min="2" max="4" becomes columns 1 to
            // 3. Without max the span covers the single column given by min.
            span.first = std::max(toInt(attr(atts, "min"), 1) - 1, 0);
            span.last = std::min(toInt(attr(atts, "max"), span.first + 1) - 1, xlsxMaxColumns - 1);
            const char *s = attr(atts, "style");
            span.hasStyle = s != nullptr;
            span.style = toInt(s, 0);
            if (span.first <= span.last && span.hasStyle)
                columns.push_back(span);
        }
    }

    void end(const char *name) override
    {
        if (is(name, "c")) {
            inCell = false;
            if (col < xlsxMaxColumns) {
                rowStyles.emplace_back(col, style);
                rowValued = rowValued || valued;
            }
        } else if (is(name, "row") && !beyond) {
            // Rows without any value count here as well. New rows start after the last row element
            // in the file, so none of them repeats a row number the sheet already lists.
            lastRow = std::max(lastRow, row);
            // The first row with a value is taken as the header and the next one as the model for
            // data. With titles in row 0, the styles of row 1 are kept; if row 1 is not listed, no
            // later row takes its place.
            if (firstUsedRow < 0) {
                if (rowValued)
                    firstUsedRow = row;
            } else if (row == firstUsedRow + 1) {
                for (const auto &[c, s] : rowStyles)
                    templateStyle.insert(c, s);
            }
        }
    }
};

// "A1:E4" or "A1" as first and last cell (0-based); false when it is neither.
bool parseRange(const QString &ref, int &c0, int &r0, int &c1, int &r1)
{
    // A single reference gives one part, which is then both first and last: "B2" is read as the
    // range from B2 to B2.
    const QStringList parts = ref.split(QLatin1Char(':'));
    if (parts.isEmpty() || parts.size() > 2)
        return false;
    const QByteArray a = parts.first().toLatin1(), b = parts.last().toLatin1();
    parseRef(a.constData(), c0, r0);
    parseRef(b.constData(), c1, r1);
    return c0 >= 0 && r0 >= 0 && c1 >= 0 && r1 >= 0;
}

} // namespace

namespace {

// Starts a new packed entry of the same name and dates.
void openEntry(zipFile out, const unz_file_info64 &info, const QByteArray &name)
{
    // The entry opened here stays open for put until the caller closes it with zipCloseFileInZip.
    // The last argument asks for the ZIP64 form, needed because the final size is not known yet
    // and may pass 4 GB.
    zip_fileinfo zi{};
    zi.dosDate = info.dosDate;
    zi.internal_fa = info.internal_fa;
    zi.external_fa = info.external_fa;
    if (zipOpenNewFileInZip64(out, name.constData(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              xlsxCompressionLevel(), 1)
        != ZIP_OK)
        raiseAppend(QStringLiteral("Parte [%1] non scritta.").arg(QString::fromUtf8(name)));
}

void put(zipFile out, const QByteArray &bytes)
{
    // A failed write raises, and the exception reaches close(), which drops the half-written
    // package. Empty blocks are skipped.
    if (!bytes.isEmpty() && zipWriteInFileInZip(out, bytes.constData(), unsigned(bytes.size())) != ZIP_OK)
        raiseAppend(QStringLiteral("Scrittura della cartella di lavoro non riuscita."));
}

// Replaces the count attribute of the start tag, when it has one.
void recount(QByteArray &bytes, const StartTag &tag, int count)
{
    // The leading space makes the whole attribute name match, not the tail of a longer one. The 8
    // added below is the length of the searched text, so the replacement covers only the digits
    // between the quotes. Offsets past this tag found earlier may be stale afterwards, as the
    // number can grow.
    const qsizetype at = bytes.indexOf(" count=\"", tag.start);
    if (at < 0 || at >= tag.end)
        return;
    const qsizetype from = at + 8;
    const qsizetype to = bytes.indexOf('"', from);
    if (to > 0 && to < tag.end)
        bytes.replace(from, to - from, QByteArray::number(count));
}

// The elements given with the namespace prefix of the part they go into.
QByteArray withPrefix(const QStringList &elements, const QByteArray &prefix)
{
    // The elements are built without a prefix and renamed here: with "x:" the text "<xf " becomes
    // "<x:xf ". An element name added to the templates in numFmtIdOf or styleFor needs its own
    // replacement here, or it would end up outside the part's namespace.
    QByteArray out = elements.join(QString()).toUtf8();
    if (!prefix.isEmpty())
        out.replace("<xf ", "<" + prefix + "xf ")
            .replace("</xf>", "</" + prefix + "xf>")
            .replace("<alignment ", "<" + prefix + "alignment ")
            .replace("<numFmt ", "<" + prefix + "numFmt ");
    return out;
}

} // namespace

struct XlsxAppendSheet::Impl {
    QString target;
    XlsxWriterOptions options;
    QString sheetPart, stylesPart;
    QString prefix; // of the worksheet's elements ("" or "x:")
    std::string prefixBytes;
    int firstNewRow = 0;
    QHash<int, int> templateStyle;
    std::vector<ColumnSpec> columnSpans;
    QHash<int, QString> columnFormat; // set by the caller
    // Number format of each cell style the workbook already has, the position being the style
    // index. It is not extended for new styles, since styleFor computes their indexes from its
    // size.
    std::vector<QString> xfFormat;
    // Format id to text, for the workbook's own custom formats and those added by numFmtIdOf. Its
    // size is therefore the total that close() writes as the count of the list.
    QHash<int, QString> customFormats;
    // new styles: format -> xf index, and their XML
    QHash<QString, int> newStyle;
    // The order of newXfs fixes the style indexes already written into the rows, so its elements
    // must go into the styles part in this same order.
    QStringList newXfs, newNumFmts;
    int nextNumFmtId = 164;
    // the new rows
    std::unique_ptr<QTemporaryFile> rows;
    // XML of the new rows not yet moved to the rows file; flush empties it.
    std::string pending;
    // currentRow and lastColumn enforce the writing order in writeCell; maxRow and maxColumn widen
    // the sheet's dimension in writeSheet. All are -1 until the first cell.
    int currentRow = -1, lastColumn = -1, maxRow = -1, maxColumn = -1;
    bool closed = false;

    int templateOf(int col) const
    {
        // A cell style from the model row wins over the column's declared style, and among
        // overlapping spans the first one wins. -1 means the sheet suggests no style for this
        // column.
        const auto it = templateStyle.constFind(col);
        if (it != templateStyle.constEnd())
            return it.value();
        for (const ColumnSpec &s : columnSpans)
            if (col >= s.first && col <= s.last)
                return s.style;
        return -1;
    }

    QString formatOfXf(int xf) const
    {
        return xf >= 0 && size_t(xf) < xfFormat.size() ? xfFormat[size_t(xf)] : QString();
    }

    QString columnFileFormat(int col) const
    {
        // A format set by the caller hides the sheet's own, even when it is the empty text that
        // stands for General.
        const auto it = columnFormat.constFind(col);
        if (it != columnFormat.constEnd())
            return it.value();
        return formatOfXf(templateOf(col));
    }

    int numFmtIdOf(const QString &fmt)
    {
        if (fmt.isEmpty())
            return 0;
        // An existing id is reused where possible: first the custom ones, then the built-in ones
        // below 164, leaving out ids the workbook defines itself, because there the built-in text
        // does not apply.
        for (auto it = customFormats.constBegin(); it != customFormats.constEnd(); ++it)
            if (it.value() == fmt)
                return it.key();
        for (int id = 1; id < 164; ++id)
            if (!customFormats.contains(id) && xlsxBuiltinNumberFormat(id) == fmt)
                return id;
        const int id = nextNumFmtId++;
        // Registering the format at once lets the next request for the same text find this id
        // instead of adding a second element.
        customFormats.insert(id, fmt);
        // The format text is filled in last, so a "%1" inside it is not taken for a placeholder.
        newNumFmts << QStringLiteral("<numFmt numFmtId=\"%1\" formatCode=\"%2\"/>").arg(id).arg(xlsxEscaped(fmt, true));
        return id;
    }

    // The style of a new cell: the data's own when its format is the one wanted, else one of its
    // own with that format, vertically centred as the writer centres every cell.
    int styleFor(int col, const QString &cellFormat)
    {
        // An empty cell format means "as the column". If the caller set no column format either,
        // the wanted format is that of the template style, so the test below succeeds and the cell
        // looks like the data above it.
        const QString wanted = cellFormat.isEmpty() ? columnFileFormat(col) : cellFormat;
        const int own = templateOf(col);
        if (own >= 0 && formatOfXf(own) == wanted)
            return own;
        const auto it = newStyle.constFind(wanted);
        if (it != newStyle.constEnd())
            return it.value();
        const int id = numFmtIdOf(wanted);
        // New styles are numbered after the existing ones: with 12 in the workbook and 2 already
        // added, this one gets index 14. They are shared by format, so two columns wanting the
        // same format use one style.
        const int index = int(xfFormat.size()) + int(newXfs.size());
        newXfs << QStringLiteral("<xf numFmtId=\"%1\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
                                 "applyNumberFormat=\"1\" applyAlignment=\"1\"><alignment vertical=\"center\"/></xf>")
                      .arg(id);
        newStyle.insert(wanted, index);
        return index;
    }

    void flush(bool always)
    {
        // Rows are gathered in memory up to 1 MiB before going to disk, which keeps both memory
        // use and the number of writes low. With always set, whatever is left is written too.
        if (pending.empty() || (!always && pending.size() < (1 << 20)))
            return;
        if (rows->write(pending.data(), qint64(pending.size())) != qint64(pending.size()))
            raiseAppend(
                QStringLiteral("Scrittura del file [%1] non riuscita: %2").arg(rows->fileName(), rows->errorString()));
        pending.clear();
    }

    void endRow()
    {
        // Nothing is open before the first cell. Otherwise the row is closed in the text before
        // the buffer may be flushed.
        if (currentRow < 0)
            return;
        xlsxAppendRowEnd(pending, prefixBytes);
        flush(false);
    }

    // The worksheet with its dimension widened and the new rows before the end of its data.
    void writeSheet(unzFile in, zipFile out, const unz_file_info64 &info, const QByteArray &name);
};

XlsxAppendSheet::XlsxAppendSheet(const QString &qmTarget, const XlsxWriterOptions &qmOptions)
    : d(std::make_unique<Impl>())
{
    // Kept as an absolute path, so a later change of the working directory does not make close()
    // read or replace a different file.
    d->target = QFileInfo(qmTarget).absoluteFilePath();
    d->options = qmOptions;
    XlsxReader reader(qmTarget);
    const XlsxReader::Impl &wb = *reader.d;
    if (wb.sheetParts.isEmpty())
        tmRaiseErrorMessage(QStringLiteral("Foglio di lavoro [1] inesistente nel file [%1].").arg(qmTarget));
    d->sheetPart = wb.sheetParts.first();
    d->stylesPart = wb.stylesPart;
    d->xfFormat = wb.xfFormat;
    d->customFormats = wb.customFormats;
    // New ids start above the highest one in use and never below 164: with 164 and 170 present,
    // the next is 171.
    for (auto it = wb.customFormats.constBegin(); it != wb.customFormats.constEnd(); ++it)
        d->nextNumFmtId = std::max(d->nextNumFmtId, it.key() + 1);

    SheetFacts facts;
    // One streaming pass over the whole sheet collects the facts before any row is accepted. An
    // empty sheet leaves lastRow at -1, so the first new row is 0.
    if (!wb.parse(d->sheetPart, facts))
        wb.notWorkbook(QStringLiteral("Parte [%1] mancante.").arg(d->sheetPart));
    d->firstNewRow = facts.lastRow + 1;
    d->templateStyle = facts.templateStyle;
    d->columnSpans = facts.columns;

    // the namespace prefix of the worksheet's elements, from the start tag of its data
    const QByteArray part = d->sheetPart.toUtf8();
    // The value 2 asks minizip for a name comparison that ignores case.
    if (unzLocateFile(wb.zip, part.constData(), 2) != UNZ_OK || unzOpenCurrentFile(wb.zip) != UNZ_OK)
        wb.notWorkbook(QStringLiteral("Parte [%1] non leggibile.").arg(d->sheetPart));
    QByteArray head;
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    bool found = false;
    // The data section's start tag may be cut by a block boundary, so the search runs on
    // everything read so far. The prefix has to be known now because writeCell puts it into every
    // row it produces.
    while (!found && head.size() < 64 * 1024 * 1024) {
        const int n = unzReadCurrentFile(wb.zip, chunk.data(), int(chunk.size()));
        if (n <= 0)
            break;
        head.append(chunk.constData(), n);
        const StartTag tag = findStartTag(head, "sheetData");
        if (tag.found()) {
            d->prefix = QString::fromUtf8(tag.prefix);
            d->prefixBytes = tag.prefix.toStdString();
            found = true;
        }
    }
    unzCloseCurrentFile(wb.zip);
    if (!found)
        raiseAppend(QStringLiteral("Il foglio di lavoro [%1] del file [%2] non ha una sezione dati riconoscibile: "
                                   "righe non aggiunte.")
                        .arg(reader.sheetNames().value(0), qmTarget));

    const QFileInfo info(d->target);
    // The new rows wait in this file until close() copies them into the sheet. Placing it in the
    // target's folder makes a folder without write access fail here, before the caller has
    // produced any data; QTemporaryFile deletes it when the object goes away.
    d->rows = std::make_unique<QTemporaryFile>(fileBesidePattern(d->target, QStringLiteral(".rows.tmp")));
    if (!d->rows->open())
        raiseAppend(QStringLiteral("Cartella di destinazione [%1] non accessibile in scrittura: %2")
                        .arg(info.absolutePath(), d->rows->errorString()));
}

XlsxAppendSheet::~XlsxAppendSheet() = default;

const QString &XlsxAppendSheet::target() const { return d->target; }

// With old rows 0 to 9 this gives 10 at first, and 13 once row 12 has been written.
int XlsxAppendSheet::nextRow() const { return std::max(d->firstNewRow, d->maxRow + 1); }

void XlsxAppendSheet::setColumnFileFormat(int qmColumn, const QString &qmFileFormat)
{
    // General is stored as empty text, the form xfFormat uses for it, so that styleFor can compare
    // the two directly. Cells already written keep their style, because it is chosen cell by cell.
    d->columnFormat.insert(
        qmColumn, qmFileFormat.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0 ? QString() : qmFileFormat);
}

QString XlsxAppendSheet::columnFileFormat(int qmColumn) const { return d->columnFileFormat(qmColumn); }

void XlsxAppendSheet::writeCell(int qmRow, int qmColumn, Kind qmKind, double qmNumber, const QString &qmText,
                                const QString &qmFileFormat)
{
    // Cells are appended straight to the XML text, so rows must not go back and columns must
    // strictly rise within a row. Gaps are allowed in both directions. Rows the sheet already
    // holds are refused.
    if (qmRow < d->firstNewRow || qmRow >= xlsxMaxRows || qmColumn < 0 || qmColumn >= xlsxMaxColumns
        || qmRow < d->currentRow || (qmRow == d->currentRow && qmColumn <= d->lastColumn))
        raiseAppend(
            QStringLiteral("Cella [%1] fuori dai limiti del foglio di lavoro o su una riga già scritta.")
                .arg(xlsxColumnName(qmColumn) + QString::number(qmRow + 1)));
    // The first cell of another row closes the open one. The last row has no successor, so close()
    // ends it.
    if (qmRow != d->currentRow) {
        d->endRow();
        xlsxAppendRowStart(d->pending, d->prefixBytes, qmRow);
        d->currentRow = qmRow;
    }
    d->lastColumn = qmColumn;
    d->maxRow = std::max(d->maxRow, qmRow);
    d->maxColumn = std::max(d->maxColumn, qmColumn);
    xlsxAppendCell(d->pending, d->prefixBytes, qmRow, qmColumn, d->styleFor(qmColumn, qmFileFormat), qmKind, qmNumber,
                   qmText);
}

void XlsxAppendSheet::close()
{
    if (d->closed)
        return;
    // Set before the work starts, so a second call does nothing, even after a first one that
    // raised.
    d->closed = true;
    // The order matters: the row's end goes into the buffer, the buffer into the file, and the
    // file's own buffer to disk, where a full disk shows up before the package is touched.
    d->endRow();
    d->flush(true);
    if (!d->rows->flush())
        raiseAppend(QStringLiteral("Scrittura del file [%1] non riuscita: %2")
                        .arg(d->rows->fileName(), d->rows->errorString()));

    // the styles part with the new formats and cell styles
    QByteArray styles;
    unzFile in = unzOpen64(QFile::encodeName(d->target).constData());
    if (!in)
        raiseAppend(QStringLiteral("Il file [%1] non è più leggibile.").arg(d->target));
    // Closes the source package on every way out, including the raised errors below.
    struct InGuard {
        unzFile f;
        ~InGuard() { unzClose(f); }
    } inGuard{in};
    // New number formats arise only together with a new cell style, so this one test covers both.
    // Without new styles the bytes stay empty and the part is copied unchanged.
    if (!d->newXfs.isEmpty()) {
        const QByteArray part = d->stylesPart.toUtf8();
        if (unzLocateFile(in, part.constData(), 2) != UNZ_OK)
            raiseAppend(
                QStringLiteral("Stili della cartella di lavoro [%1] mancanti: righe non aggiunte.").arg(d->target));
        styles = readCurrentEntry(in, d->stylesPart);
        // the part is edited as bytes: new elements go before the end of their lists, the counts
        // follow
        const QString refused =
            QStringLiteral("Stili della cartella di lavoro [%1] non modificabili: righe non aggiunte.").arg(d->target);
        const StartTag xfs = findStartTag(styles, "cellXfs");
        // A missing or self-closing list gives -1 and the append is refused: the rows refer to
        // style indexes that would then have no place to go.
        const qsizetype xfsEnd =
            xfs.found() && !xfs.empty ? styles.indexOf("</" + xfs.prefix + "cellXfs>", xfs.end) : -1;
        if (xfsEnd < 0)
            raiseAppend(refused);
        styles.insert(xfsEnd, withPrefix(d->newXfs, xfs.prefix));
        // The tag lies before the inserted bytes, so its offsets still hold after the insertion.
        // With 12 old and 2 new styles the count becomes 14.
        recount(styles, xfs, int(d->xfFormat.size() + d->newXfs.size()));
        if (!d->newNumFmts.isEmpty()) {
            const QByteArray fmts = withPrefix(d->newNumFmts, xfs.prefix);
            const int total = int(d->customFormats.size());
            // Searched only after the cell styles are finished, since inserting into this earlier
            // list moves everything behind it and would make the offsets in xfs wrong.
            const StartTag list = findStartTag(styles, "numFmts");
            if (list.found() && !list.empty) {
                const qsizetype end = styles.indexOf("</" + xfs.prefix + "numFmts>", list.end);
                if (end < 0)
                    raiseAppend(refused);
                styles.insert(end, fmts);
                recount(styles, list, total);
            } else {
                const QByteArray block = "<" + xfs.prefix + "numFmts count=\"" + QByteArray::number(total) + "\">"
                                         + fmts + "</" + xfs.prefix + "numFmts>";
                // A self-closing list is replaced by a full one, because it has no end tag to
                // insert before.
                if (list.found()) {
                    styles.replace(list.start, list.end - list.start, block);
                } else {
                    // the number formats come first in the style sheet
                    const StartTag sheet = findStartTag(styles, "styleSheet");
                    if (!sheet.found() || sheet.empty)
                        raiseAppend(refused);
                    styles.insert(sheet.end, block);
                }
            }
        }
    }

    // the new package, beside the target
    const QFileInfo info(d->target);
    // The package is built in the target's folder, so the final rename stays within one file
    // system and needs no copying.
    const QString tempPath = xlsxpart::reserveFileBeside(d->target, QStringLiteral(".xlsx.tmp"));
    const QByteArray tempBytes = QFile::encodeName(tempPath);
    zipFile out = zipOpen64(tempBytes.constData(), APPEND_STATUS_CREATE);
    if (!out) {
        QFile::remove(tempPath);
        raiseAppend(
            QStringLiteral("Cartella di destinazione [%1] non accessibile in scrittura.").arg(info.absolutePath()));
    }
    try {
        // The entries keep their order; each is either rewritten (the sheet, the edited styles) or
        // copied as it is.
        for (int step = unzGoToFirstFile(in); step == UNZ_OK; step = unzGoToNextFile(in)) {
            unz_file_info64 fi{};
            char name[4096];
            if (unzGetCurrentFileInfo64(in, &fi, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
                raiseAppend(QStringLiteral("Archivio ZIP del file [%1] danneggiato.").arg(d->target));
            const QByteArray entry(name);
            const QString entryName = QString::fromUtf8(entry);
            if (entryName.compare(d->sheetPart, Qt::CaseInsensitive) == 0) {
                d->writeSheet(in, out, fi, entry);
            } else if (!styles.isEmpty() && entryName.compare(d->stylesPart, Qt::CaseInsensitive) == 0) {
                openEntry(out, fi, entry);
                put(out, styles);
                if (zipCloseFileInZip(out) != ZIP_OK)
                    raiseAppend(QStringLiteral("Scrittura della cartella di lavoro non riuscita."));
            } else {
                copyEntryRaw(in, out, fi, entry);
            }
        }
        // Cleared first so that the message does not report an older error; when zipClose fails
        // without setting errno, EIO stands in.
        errno = 0;
        if (zipClose(out, nullptr) != ZIP_OK) {
            // zipClose frees the handle even when it fails, so it is cleared to keep the handler
            // below from closing it twice.
            out = nullptr;
            raiseAppend(QStringLiteral("Scrittura del file [%1] non riuscita: %2")
                            .arg(d->target, QString::fromLocal8Bit(std::strerror(errno ? errno : EIO))));
        }
        out = nullptr;
    } catch (...) {
        // Whatever failed, the handle is released and the temporary package removed; the target
        // has not been touched at this point.
        if (out)
            zipClose(out, nullptr);
        QFile::remove(tempPath);
        throw;
    }
    // the workbook keeps the permissions it had
    struct stat st {};
    // Done before the rename, while the target is still the old file and its mode can be read. The
    // new file then appears under the target's name with its permissions already in place.
    if (::stat(QFile::encodeName(d->target).constData(), &st) == 0)
        ::chmod(tempBytes.constData(), st.st_mode & 07777);
    if (std::rename(tempBytes.constData(), QFile::encodeName(d->target).constData()) != 0) {
        // The reason is taken before the removal, which may change errno.
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(tempPath);
        raiseAppend(QStringLiteral("Impossibile sostituire il file [%1]: %2").arg(d->target, reason));
    }
}

void XlsxAppendSheet::Impl::writeSheet(unzFile in, zipFile out, const unz_file_info64 &info, const QByteArray &name)
{
    if (unzOpenCurrentFile(in) != UNZ_OK)
        raiseAppend(QStringLiteral("Parte [%1] non leggibile.").arg(QString::fromUtf8(name)));
    openEntry(out, info, name);
    QByteArray buf(256 * 1024, Qt::Uninitialized);
    // Gives the next unpacked block, empty at the end of the part; a negative result from minizip
    // raises.
    auto read = [&]() -> QByteArray {
        const int n = unzReadCurrentFile(in, buf.data(), int(buf.size()));
        if (n < 0)
            raiseAppend(QStringLiteral("Parte [%1] danneggiata (errore %2).").arg(QString::fromUtf8(name)).arg(n));
        return QByteArray(buf.constData(), n);
    };
    // the part up to and with the start tag of the data: the dimension is set to the new extent
    QByteArray head;
    StartTag tag;
    // Collects blocks until the start tag of the data is complete. The head usually runs on past
    // the tag into the first rows, which the code below has to pass on as well.
    for (;;) {
        const QByteArray more = read();
        head += more;
        tag = findStartTag(head, "sheetData");
        if (tag.found() || more.isEmpty())
            break;
    }
    if (!tag.found())
        raiseAppend(QStringLiteral("Parte [%1] senza sezione dati.").arg(QString::fromUtf8(name)));
    const StartTag dim = findStartTag(head, "dimension");
    // The dimension is changed only if it stands before the data and rows were added; a reference
    // that cannot be parsed is left alone.
    if (dim.found() && dim.end <= tag.start && maxRow >= 0) {
        const qsizetype refAt = head.indexOf("ref=\"", dim.start);
        const qsizetype from = refAt + 5;
        const qsizetype to = refAt >= 0 && refAt < dim.end ? head.indexOf('"', from) : -1;
        int c0, r0, c1, r1;
        if (to > 0 && to < dim.end && parseRange(QString::fromLatin1(head.mid(from, to - from)), c0, r0, c1, r1)) {
            // The start corner stays and the end corner only grows: "A1:E4" with new cells up to
            // row 9, column 6 becomes "A1:G10".
            const std::string ref = xlsxRangeRef(r0, c0, std::max(r1, maxRow), std::max(c1, maxColumn));
            head.replace(from, to - from, QByteArray(ref.data(), qsizetype(ref.size())));
            // The new reference may differ in length, which shifts the data tag, so its offsets
            // are looked up again.
            tag = findStartTag(head, "sheetData");
        }
    }
    const QByteArray p = prefix.toUtf8();
    auto putRows = [&] {
        // Writing left the file position at the end. The rows are then copied in blocks of 1 MiB,
        // so their number does not affect memory use.
        rows->seek(0);
        for (;;) {
            const QByteArray block = rows->read(1 << 20);
            if (block.isEmpty())
                break;
            put(out, block);
        }
    };
    if (tag.empty) {
        // an empty sheet: <sheetData/> becomes the new rows
        put(out, head.left(tag.start) + "<" + p + "sheetData>");
        putRows();
        put(out, "</" + p + "sheetData>");
        put(out, head.mid(tag.end));
        for (QByteArray more = read(); !more.isEmpty(); more = read())
            put(out, more);
    } else {
        // the old rows as they are, the new ones before the end of the data
        const QByteArray closing = "</" + p + "sheetData>";
        // Starts with the whole head, so the part before the data and any rows already read go out
        // through the same loop.
        QByteArray window = head;
        bool done = false;
        for (;;) {
            const qsizetype at = window.indexOf(closing);
            if (at >= 0) {
                // The new rows go in just before the closing tag; the tag and what follows it in
                // the window come after them, and the loop further down copies the remainder.
                put(out, window.left(at));
                putRows();
                put(out, window.mid(at));
                done = true;
                break;
            }
            // keep the bytes that may start the closing tag
            const qsizetype keep = std::min<qsizetype>(window.size(), closing.size() - 1);
            put(out, window.left(window.size() - keep));
            window = window.right(keep);
            const QByteArray more = read();
            if (more.isEmpty())
                break;
            window += more;
        }
        // Without the closing tag the new rows were never written. Raising makes close() discard
        // the package and keep the old workbook.
        if (!done)
            raiseAppend(QStringLiteral("Parte [%1] senza fine della sezione dati.").arg(QString::fromUtf8(name)));
        for (QByteArray more = read(); !more.isEmpty(); more = read())
            put(out, more);
    }
    unzCloseCurrentFile(in);
    if (zipCloseFileInZip(out) != ZIP_OK)
        raiseAppend(QStringLiteral("Scrittura della cartella di lavoro non riuscita."));
}

} // namespace pkq
