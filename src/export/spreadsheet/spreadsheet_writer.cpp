// XLSX writer over libxlsxwriter: a temporary file in the target's folder, moved over the target
// only when the workbook is complete.
//
// libxlsxwriter writes the workbook's structure (sheets, styles, column widths, panes); the cells
// are ours. Each cell is turned into its XML as it is written (the formatter the append to an
// existing workbook uses too) and the rows of a sheet are deflated as they come, in blocks on two
// threads, into a temporary file next to the target. At close libxlsxwriter writes the workbook
// with empty sheets, and the final package copies its entries still packed, each sheet with our
// rows put into its data (one deflate stream, its checksum combined from the pieces).
#include "export/spreadsheet/spreadsheet.h"
#include "export/spreadsheet/spreadsheet_deflate.h"
#include "export/spreadsheet/spreadsheet_p.h"

#include "core/helpers.h"
#include "core/pkqerror.h"
#include "core/xlsxsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryFile>

#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace pkq {

namespace {

[[noreturn]] void raiseWrite(const QString &reason) { xlsxpart::raiseWriteFailed(reason); }

QString cellRef(int row, int col) { return xlsxColumnName(col) + QString::number(row + 1); }

// Deflate settings of the packed sheets: the installation's level, with the stream parameters
// the packing library uses.
constexpr int kMemLevel = 8;

// The deflated rows of every sheet, one sheet after the other, in a temporary file in the
// target's folder, made when the first bytes come.
class RowsFile {
public:
    explicit RowsFile(const QString &pattern) : m_pattern(pattern) {}

    quint64 size() const { return m_size; }

    void write(std::string_view bytes)
    {
        if (!m_file) {
            m_file = std::make_unique<QTemporaryFile>(m_pattern);
            if (!m_file->open())
                raiseWrite(QStringLiteral("Cartella di destinazione [%1] non accessibile in scrittura: %2")
                               .arg(QFileInfo(m_pattern).absolutePath(), m_file->errorString()));
        }
        if (m_file->write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
            raiseWrite(QStringLiteral("Scrittura del file [%1] non riuscita: %2")
                           .arg(m_file->fileName(), m_file->errorString()));
        m_size += bytes.size();
    }

    // Bytes of the file, from offset on, into the open entry of a package.
    void copyTo(zipFile out, quint64 offset, quint64 size)
    {
        if (size == 0)
            return;
        if (!m_file || !m_file->flush() || !m_file->seek(qint64(offset)))
            raiseWrite(QStringLiteral("Righe del foglio di lavoro non rilette."));
        QByteArray buf(1 << 20, Qt::Uninitialized);
        while (size > 0) {
            const qint64 n = m_file->read(buf.data(), qint64(std::min<quint64>(size, quint64(buf.size()))));
            if (n <= 0)
                raiseWrite(QStringLiteral("Lettura del file [%1] non riuscita: %2")
                               .arg(m_file->fileName(), m_file->errorString()));
            if (zipWriteInFileInZip(out, buf.constData(), unsigned(n)) != ZIP_OK)
                raiseWrite(QStringLiteral("Scrittura della cartella di lavoro non riuscita."));
            size -= quint64(n);
        }
    }

    // Removes the file.
    void reset() { m_file.reset(); }

private:
    QString m_pattern;
    std::unique_ptr<QTemporaryFile> m_file; // removed with the object
    quint64 m_size = 0;
};

// What close() needs of a sheet's rows: their XML itself when it stayed within one block (the
// whole part is then deflated in one go), else where their deflated bytes are in the rows file.
struct SheetRows {
    bool inBlocks = false;
    std::string xml;
    quint64 offset = 0, packedSize = 0, size = 0;
    uLong crc = 0;
};

// The cells of the sheet being written, made into row XML and deflated as they come. With
// constant memory the rows must come in ascending order: the row being written is kept (its
// cells may come in any order) and goes out when a later one starts. Otherwise every cell is kept
// until the sheet ends, then the rows go out in order. A cell written twice keeps the later value.
class CellRows {
public:
    CellRows(bool constantMemory, RowsFile &file)
        : m_constantMemory(constantMemory), m_file(file), m_offset(file.size()),
          m_deflater(xlsxCompressionLevel(), kMemLevel, Z_DEFAULT_STRATEGY, XlsxBlockDeflater::Ending::Open, true)
    {
    }

    void put(int row, int col, int style, XlsxCellKind kind, double number, QStringView text)
    {
        if (m_constantMemory && row != m_row) {
            if (row < m_row)
                raiseWrite(QStringLiteral("Cella [%1] fuori dai limiti del foglio di lavoro o su una riga già scritta.")
                               .arg(cellRef(row, col)));
            emitRows();
            m_row = row;
        }
        if (!m_cells.empty()) {
            const Entry &last = m_cells.back();
            if (row < last.row || (row == last.row && col <= last.col))
                m_inOrder = false;
        }
        const size_t at = m_arena.size();
        xlsxAppendCell(m_arena, {}, row, col, style, kind, number, text);
        m_cells.push_back({row, col, at, m_arena.size() - at});
    }

    // The sheet ends: its rows, deflated or (within one block) as XML.
    SheetRows finish()
    {
        emitRows();
        SheetRows rows;
        if (!m_deflater.inBlocks()) {
            rows.xml = std::move(m_deflater.gathered());
            rows.xml += m_out;
            rows.size = rows.xml.size();
            return rows;
        }
        pushOut();
        m_deflater.finish();
        drain(true);
        rows.inBlocks = true;
        rows.offset = m_offset;
        rows.packedSize = m_file.size() - m_offset;
        rows.size = m_deflater.totalIn();
        rows.crc = m_deflater.crc();
        return rows;
    }

private:
    struct Entry {
        int row, col;
        size_t at, size; // the cell's XML in the arena
    };
    static constexpr size_t kOutBytes = 256 * 1024;

    // The cells kept, in row and column order, into the row XML.
    void emitRows()
    {
        if (m_cells.empty())
            return;
        if (m_inOrder && m_cells.front().row == m_cells.back().row) {
            xlsxAppendRowStart(m_out, {}, m_cells.front().row);
            m_out += m_arena;
            xlsxAppendRowEnd(m_out, {});
        } else {
            if (!m_inOrder)
                std::stable_sort(m_cells.begin(), m_cells.end(), [](const Entry &a, const Entry &b) {
                    return a.row != b.row ? a.row < b.row : a.col < b.col;
                });
            int row = -1;
            for (size_t i = 0; i < m_cells.size(); ++i) {
                const Entry &e = m_cells[i];
                if (i + 1 < m_cells.size() && m_cells[i + 1].row == e.row && m_cells[i + 1].col == e.col)
                    continue; // written again later
                if (e.row != row) {
                    if (row >= 0)
                        xlsxAppendRowEnd(m_out, {});
                    xlsxAppendRowStart(m_out, {}, e.row);
                    row = e.row;
                }
                m_out.append(m_arena, e.at, e.size);
                if (m_out.size() >= kOutBytes)
                    pushOut();
            }
            xlsxAppendRowEnd(m_out, {});
        }
        m_arena.clear();
        m_cells.clear();
        m_inOrder = true;
        if (m_out.size() >= kOutBytes)
            pushOut();
    }

    void pushOut()
    {
        try {
            m_deflater.add(m_out.data(), m_out.size());
        } catch (const std::bad_alloc &) {
            raiseWrite(QStringLiteral("Memoria non sufficiente per il foglio di lavoro."));
        } catch (const std::system_error &e) {
            raiseWrite(QStringLiteral("Compressione del foglio di lavoro non avviata: %1").arg(QString::fromLocal8Bit(e.what())));
        }
        m_out.clear();
        drain(false);
    }

    // The deflated bytes ready go to the rows file.
    void drain(bool wait)
    {
        for (std::string_view out = m_deflater.ready(wait); !out.empty(); out = m_deflater.ready(wait)) {
            m_file.write(out);
            m_deflater.consume(out.size());
        }
        if (m_deflater.error() != Z_OK)
            raiseWrite(QStringLiteral("Compressione del foglio di lavoro non riuscita (errore zlib %1).")
                           .arg(m_deflater.error()));
    }

    const bool m_constantMemory;
    RowsFile &m_file;
    const quint64 m_offset; // where the sheet's deflated rows start in the file
    int m_row = -1;         // constant memory: the row being written
    std::string m_arena;    // the XML of the cells kept
    std::vector<Entry> m_cells;
    bool m_inOrder = true;
    std::string m_out; // row XML for the deflater
    XlsxBlockDeflater m_deflater;
};

struct ColumnState {
    QString fileFormat; // "" = General
    bool dateFormat = false;
    int decimals = -1;    // digits after the point of a numeric format (-1: General)
    bool grouped = false; // thousands grouping
    double width = 0;     // longest value, in characters
    bool used = false;
    lxw_format *dataFormat = nullptr; // the workbook's format of its data cells, once asked for
};

struct SheetState {
    lxw_worksheet *sheet = nullptr;
    std::vector<ColumnState> columns;
    int nextRow = 0;
    // the used range: the cells written
    int firstRow = INT_MAX, firstColumn = INT_MAX, lastRow = -1, lastColumn = -1;
    SheetRows rows; // once the sheet is complete
};

void describeFormat(ColumnState &col)
{
    const QString &f = col.fileFormat;
    col.dateFormat = xlsxIsDateFormat(f);
    col.grouped = f.contains(QLatin1Char(','));
    if (f.isEmpty() || f == QLatin1String("@") || col.dateFormat) {
        col.decimals = -1;
        return;
    }
    const int point = f.indexOf(QLatin1Char('.'));
    col.decimals = 0;
    if (point >= 0)
        for (int i = point + 1; i < f.size() && (f.at(i) == QLatin1Char('0') || f.at(i) == QLatin1Char('#')); ++i)
            ++col.decimals;
}

// Characters a number takes on screen under its column's format (an estimate good for widths).
double numberWidth(double v, const ColumnState &col)
{
    if (!std::isfinite(v))
        return 7;
    const double a = std::fabs(v);
    const int intDigits = a < 1 ? 1 : int(std::floor(std::log10(a))) + 1;
    double w = intDigits + (v < 0 ? 1 : 0);
    if (col.decimals < 0) // General: at most 11 characters, the rest goes to exponent form
        return std::min(w + (a == std::floor(a) ? 0 : 1 + std::max(0, 10 - intDigits)), 11.0);
    if (col.grouped)
        w += (intDigits - 1) / 3;
    if (col.decimals > 0)
        w += 1 + col.decimals;
    return w;
}

} // namespace

struct XlsxWriter::Impl {
    QString target;
    QString tempPath;
    QByteArray tempPathBytes;
    XlsxWriterOptions options;
    lxw_workbook *workbook = nullptr;
    std::vector<SheetState> sheets;
    QStringList sheetNames;
    QHash<QString, lxw_format *> formats; // key: kind + "\x01" + file format
    std::unique_ptr<RowsFile> rowsFile;
    std::unique_ptr<CellRows> cells; // of the last sheet, while it is written
    bool finished = false;
    // Rows added to an existing workbook instead (xlsxOpenForAppend): every write goes there.
    std::unique_ptr<XlsxAppendSheet> append;
    using Kind = XlsxAppendSheet::Kind;

    SheetState &current()
    {
        if (sheets.empty())
            raiseWrite(QStringLiteral("Nessun foglio di lavoro aggiunto alla cartella."));
        return sheets.back();
    }

    ColumnState &column(int col)
    {
        SheetState &s = current();
        if (col < 0 || col >= xlsxMaxColumns)
            raiseWrite(QStringLiteral("Colonna [%1] fuori dai limiti del foglio di lavoro.").arg(col + 1));
        if (size_t(col) >= s.columns.size())
            s.columns.resize(size_t(col) + 1);
        return s.columns[size_t(col)];
    }

    // kind: 'd' data cell, 'h' header cell
    lxw_format *format(char kind, const QString &fileFormat)
    {
        const QString key = QString(QLatin1Char(kind)) + QChar(1) + fileFormat;
        auto it = formats.constFind(key);
        if (it != formats.constEnd())
            return it.value();
        lxw_format *f = workbook_add_format(workbook);
        if (!f)
            raiseWrite(QStringLiteral("Memoria non sufficiente per i formati della cartella."));
        if (!fileFormat.isEmpty() && fileFormat.compare(QLatin1String("General"), Qt::CaseInsensitive) != 0) {
            const QByteArray fmt = fileFormat.toUtf8();
            format_set_num_format(f, fmt.constData());
        }
        format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
        if (kind == 'h') {
            format_set_bold(f);
            format_set_border(f, LXW_BORDER_THIN);
            format_set_pattern(f, LXW_PATTERN_SOLID);
            format_set_bg_color(f, 0xFFFF00);
        }
        formats.insert(key, f);
        return f;
    }

    // The format of a column's data cells, looked up once per column and format.
    lxw_format *dataFormat(ColumnState &c)
    {
        if (!c.dataFormat)
            c.dataFormat = format('d', c.fileFormat);
        return c.dataFormat;
    }

    // A cell of the current sheet, with the style of a workbook format.
    void put(int row, int col, lxw_format *fmt, XlsxCellKind kind, double number, QStringView text = {})
    {
        SheetState &s = current();
        cells->put(row, col, fmt ? lxw_format_get_xf_index(fmt) : 0, kind, number, text);
        s.firstRow = std::min(s.firstRow, row);
        s.lastRow = std::max(s.lastRow, row);
        s.firstColumn = std::min(s.firstColumn, col);
        s.lastColumn = std::max(s.lastColumn, col);
    }

    // The current sheet is complete: its rows go out.
    void endSheet()
    {
        if (!cells)
            return;
        SheetRows rows = cells->finish();
        cells.reset();
        sheets.back().rows = std::move(rows);
    }

    // The package libxlsxwriter wrote, with our rows in its sheets, into path.
    void assemble(const QString &path);
    void writeSheet(unzFile in, zipFile out, const unz_file_info64 &info, const QByteArray &name,
                    const SheetState &sheet);

    void touch(int row, int col, double width)
    {
        if (row < 0 || row >= xlsxMaxRows)
            raiseWrite(QStringLiteral("Riga [%1] fuori dai limiti del foglio di lavoro.").arg(row + 1));
        ColumnState &c = column(col);
        c.used = true;
        if (width > c.width)
            c.width = width;
        SheetState &s = current();
        if (row + 1 > s.nextRow)
            s.nextRow = row + 1;
    }

    void writeString(int row, int col, const QString &value, lxw_format *fmt, double extraWidth,
                     XlsxCellKind kind = XlsxCellKind::Text)
    {
        if (append) {
            append->writeCell(row, col, value.isEmpty() ? Kind::Blank : Kind::Text, 0, value);
            return;
        }
        const QStringView v = QStringView(value).left(xlsxMaxCellText);
        // The widest line of a text with line breaks counts.
        double w = v.size();
        if (v.contains(QLatin1Char('\n'))) {
            w = 0;
            for (const QStringView line : v.split(QLatin1Char('\n')))
                w = std::max(w, double(line.size()));
        }
        touch(row, col, w + extraWidth);
        // an empty text is a blank cell with its style, as the workbook knows none
        put(row, col, fmt, value.isEmpty() && kind == XlsxCellKind::Text ? XlsxCellKind::Blank : kind, 0, value);
    }

    void writeDate(int row, int col, const QDateTime &value, const QString &cellFormat)
    {
        if (!value.isValid() || value.date() < QDate(1900, 1, 1) || value.date() > QDate(9999, 12, 31)) {
            // Outside the calendar of the file format: keep the value as text.
            writeString(row, col, value.isValid() ? value.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) : QString(),
                        append ? nullptr : format('d', column(col).fileFormat), 0);
            return;
        }
        const QString columnFormat = append ? append->columnFileFormat(col) : column(col).fileFormat;
        QString fmt = cellFormat;
        if (fmt.isEmpty())
            fmt = xlsxIsDateFormat(columnFormat)
                      ? columnFormat
                      : (value.time() == QTime(0, 0) ? QStringLiteral("dd/mm/yyyy")
                                                     : QStringLiteral("dd/mm/yyyy hh:mm:ss"));
        if (append) {
            append->writeCell(row, col, Kind::Number, xlsxDateTimeToSerial(value), QString(), fmt);
            return;
        }
        touch(row, col, fmt.size());
        put(row, col, format('d', fmt), XlsxCellKind::Number, xlsxDateTimeToSerial(value));
    }

    void discard()
    {
        cells.reset();
        rowsFile.reset();
        if (workbook) {
            lxw_workbook_free(workbook);
            workbook = nullptr;
        }
        if (!tempPath.isEmpty())
            QFile::remove(tempPath);
    }
};

XlsxWriter::XlsxWriter(const QString &qmTarget, const XlsxWriterOptions &qmOptions) : d(std::make_unique<Impl>())
{
    d->target = QFileInfo(qmTarget).absoluteFilePath();
    d->options = qmOptions;
    if (d->options.decimalSeparator.isNull())
        d->options.decimalSeparator = regionalSettings().envDecimalSeparator;
    if (d->options.thousandSeparator.isNull())
        d->options.thousandSeparator = regionalSettings().envThousandSeparator;
    if (d->options.decimalSeparator.isNull())
        d->options.decimalSeparator = QLatin1Char('.');

    const QFileInfo info(d->target);
    if (info.isDir())
        raiseWrite(QStringLiteral("Il file di destinazione [%1] è una cartella.").arg(d->target));
    const QString folder = info.absolutePath();
    if (!QFileInfo(folder).isDir())
        raiseWrite(QStringLiteral("Cartella di destinazione [%1] inesistente.").arg(folder));

    d->tempPath = xlsxpart::reserveFileBeside(d->target, QStringLiteral(".xlsx.tmp"));
    d->tempPathBytes = QFile::encodeName(d->tempPath);

    d->rowsFile = std::make_unique<RowsFile>(xlsxpart::fileBesidePattern(d->target, QStringLiteral(".rows.tmp")));
    // No cell goes through libxlsxwriter: its sheets stay empty, so it needs no temporary files.
    lxw_workbook_options opts{};
    opts.constant_memory = LXW_FALSE;
    opts.tmpdir = nullptr;
    opts.use_zip64 = LXW_TRUE;
    d->workbook = workbook_new_opt(d->tempPathBytes.constData(), &opts);
    if (!d->workbook) {
        QFile::remove(d->tempPath);
        raiseWrite(QStringLiteral("Memoria non sufficiente per la cartella di lavoro."));
    }
}

XlsxWriter::XlsxWriter(std::unique_ptr<XlsxAppendSheet> qmAppend) : d(std::make_unique<Impl>())
{
    d->append = std::move(qmAppend);
    d->target = d->append->target();
}

XlsxWriter::~XlsxWriter()
{
    if (!d->finished)
        d->discard();
}

const QString &XlsxWriter::target() const { return d->target; }

void XlsxWriter::addWorksheet(const QString &qmName)
{
    if (d->append)
        raiseWrite(QStringLiteral("Aggiunta di righe a una cartella esistente: nessun nuovo foglio di lavoro [%1].")
                       .arg(qmName));
    if (!xlsxIsValidSheetName(qmName))
        raiseWrite(QStringLiteral("Nome del foglio di lavoro [%1] non valido.").arg(qmName));
    for (const QString &n : std::as_const(d->sheetNames))
        if (n.compare(qmName, Qt::CaseInsensitive) == 0)
            raiseWrite(QStringLiteral("Nome del foglio di lavoro [%1] già usato.").arg(qmName));
    const QByteArray name = qmName.toUtf8();
    lxw_worksheet *ws = workbook_add_worksheet(d->workbook, name.constData());
    if (!ws)
        raiseWrite(QStringLiteral("Nome del foglio di lavoro [%1] non valido.").arg(qmName));
    d->endSheet();
    SheetState s;
    s.sheet = ws;
    d->sheets.push_back(std::move(s));
    d->sheetNames.append(qmName);
    d->cells = std::make_unique<CellRows>(d->options.constantMemory, *d->rowsFile);
}

void XlsxWriter::setColumnFormat(int qmColumn, const QString &qmFormat)
{
    setColumnFileFormat(qmColumn,
                        xlsxFileNumberFormat(qmFormat, d->options.decimalSeparator, d->options.thousandSeparator));
}

void XlsxWriter::setColumnFileFormat(int qmColumn, const QString &qmFileFormat)
{
    if (d->append) {
        d->append->setColumnFileFormat(qmColumn, qmFileFormat);
        return;
    }
    ColumnState &c = d->column(qmColumn);
    c.fileFormat = qmFileFormat.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0 ? QString() : qmFileFormat;
    c.dataFormat = nullptr;
    describeFormat(c);
}

QString XlsxWriter::columnFileFormat(int qmColumn) const
{
    if (d->append)
        return d->append->columnFileFormat(qmColumn);
    const SheetState &s = d->current();
    if (qmColumn < 0 || size_t(qmColumn) >= s.columns.size())
        return QString();
    return s.columns[size_t(qmColumn)].fileFormat;
}

void XlsxWriter::writeHeader(int qmRow, const QStringList &qmNames)
{
    for (int i = 0; i < qmNames.size(); ++i)
        d->writeString(qmRow, i, qmNames.at(i), d->append ? nullptr : d->format('h', d->column(i).fileFormat), 1);
}

void XlsxWriter::writeNumber(int qmRow, int qmColumn, double qmValue)
{
    if (d->append) {
        d->append->writeCell(qmRow, qmColumn, Impl::Kind::Number, qmValue, QString());
        return;
    }
    ColumnState &c = d->column(qmColumn);
    if (c.dateFormat) {
        // A whole day from 1 March 1900 to 31 December 9999 is its own serial: no round trip
        // through a date needed.
        if (qmValue >= 61 && qmValue <= 2958465 && qmValue == std::floor(qmValue)) {
            d->touch(qmRow, qmColumn, c.fileFormat.size());
            d->put(qmRow, qmColumn, d->dataFormat(c), XlsxCellKind::Number, qmValue);
            return;
        }
        d->writeDate(qmRow, qmColumn, xlsxSerialToDateTime(qmValue), QString());
        return;
    }
    d->touch(qmRow, qmColumn, numberWidth(qmValue, c));
    d->put(qmRow, qmColumn, d->dataFormat(c), XlsxCellKind::Number, qmValue);
}

void XlsxWriter::writeText(int qmRow, int qmColumn, const QString &qmValue)
{
    if (qmValue.isEmpty()) {
        writeBlank(qmRow, qmColumn);
        return;
    }
    d->writeString(qmRow, qmColumn, qmValue, d->append ? nullptr : d->dataFormat(d->column(qmColumn)), 0);
}

void XlsxWriter::writeBoolean(int qmRow, int qmColumn, bool qmValue)
{
    if (d->append) {
        d->append->writeCell(qmRow, qmColumn, Impl::Kind::Boolean, qmValue ? 1 : 0, QString());
        return;
    }
    d->touch(qmRow, qmColumn, qmValue ? 4 : 5);
    d->put(qmRow, qmColumn, d->dataFormat(d->column(qmColumn)), XlsxCellKind::Boolean, qmValue ? 1 : 0);
}

void XlsxWriter::writeDateTime(int qmRow, int qmColumn, const QDateTime &qmValue)
{
    d->writeDate(qmRow, qmColumn, qmValue, QString());
}

void XlsxWriter::writeDate(int qmRow, int qmColumn, const QDate &qmValue)
{
    d->writeDate(qmRow, qmColumn, QDateTime(qmValue, QTime(0, 0), Qt::UTC), QString());
}

void XlsxWriter::writeBlank(int qmRow, int qmColumn)
{
    if (d->append) {
        d->append->writeCell(qmRow, qmColumn, Impl::Kind::Blank, 0, QString());
        return;
    }
    d->touch(qmRow, qmColumn, 0);
    d->put(qmRow, qmColumn, d->dataFormat(d->column(qmColumn)), XlsxCellKind::Blank, 0);
}

void XlsxWriter::writeCell(int qmRow, int qmColumn, const XlsxCell &qmCell)
{
    if (d->append) {
        using Kind = Impl::Kind;
        const QString &fmt = qmCell.format;
        switch (qmCell.type) {
        case XlsxCellType::Empty: d->append->writeCell(qmRow, qmColumn, Kind::Blank, 0, QString(), fmt); break;
        case XlsxCellType::Number:
            d->append->writeCell(qmRow, qmColumn, Kind::Number, qmCell.number, QString(), fmt);
            break;
        case XlsxCellType::Text: d->append->writeCell(qmRow, qmColumn, Kind::Text, 0, qmCell.text, fmt); break;
        case XlsxCellType::Error: d->append->writeCell(qmRow, qmColumn, Kind::Error, 0, qmCell.text, fmt); break;
        case XlsxCellType::Boolean:
            d->append->writeCell(qmRow, qmColumn, Kind::Boolean, qmCell.number, QString(), fmt);
            break;
        case XlsxCellType::Date: d->writeDate(qmRow, qmColumn, qmCell.dateTime, qmCell.format); break;
        }
        return;
    }
    ColumnState &c = d->column(qmColumn);
    const QString fmt = qmCell.format.isEmpty() ? c.fileFormat : qmCell.format;
    switch (qmCell.type) {
    case XlsxCellType::Empty:
        d->touch(qmRow, qmColumn, 0);
        d->put(qmRow, qmColumn, d->format('d', fmt), XlsxCellKind::Blank, 0);
        break;
    case XlsxCellType::Number: {
        ColumnState probe = c;
        probe.fileFormat = fmt;
        describeFormat(probe);
        d->touch(qmRow, qmColumn, numberWidth(qmCell.number, probe));
        d->put(qmRow, qmColumn, d->format('d', fmt), XlsxCellKind::Number, qmCell.number);
        break;
    }
    case XlsxCellType::Text: d->writeString(qmRow, qmColumn, qmCell.text, d->format('d', fmt), 0); break;
    case XlsxCellType::Error:
        d->writeString(qmRow, qmColumn, qmCell.text, d->format('d', fmt), 0, XlsxCellKind::Error);
        break;
    case XlsxCellType::Boolean:
        d->touch(qmRow, qmColumn, 5);
        d->put(qmRow, qmColumn, d->format('d', fmt), XlsxCellKind::Boolean, qmCell.number != 0 ? 1 : 0);
        break;
    case XlsxCellType::Date: d->writeDate(qmRow, qmColumn, qmCell.dateTime, qmCell.format); break;
    }
}

void XlsxWriter::writeRow(const QList<XlsxCell> &qmCells)
{
    const int row = nextRow();
    for (int c = 0; c < qmCells.size(); ++c)
        writeCell(row, c, qmCells.at(c));
    if (qmCells.isEmpty() && !d->append)
        d->touch(row, 0, 0);
}

int XlsxWriter::nextRow() const { return d->append ? d->append->nextRow() : d->current().nextRow; }

void XlsxWriter::freezeFirstRow()
{
    // an existing workbook keeps its own panes
    if (!d->append)
        worksheet_freeze_panes(d->current().sheet, 1, 0);
}

void XlsxWriter::close()
{
    if (d->finished)
        return;
    if (d->append) {
        d->finished = true;
        d->append->close();
        return;
    }
    if (d->sheets.empty())
        addWorksheet(QStringLiteral("Foglio1"));
    d->endSheet();
    // Fitted widths, and each column's format for the cells nobody wrote.
    for (SheetState &s : d->sheets) {
        for (size_t i = 0; i < s.columns.size(); ++i) {
            const ColumnState &c = s.columns[i];
            if (!c.used && c.fileFormat.isEmpty())
                continue;
            double width = c.used ? std::min(c.width * 1.1 + 2, d->options.maxColumnWidth) : LXW_DEF_COL_WIDTH;
            if (width < 4)
                width = 4;
            worksheet_set_column(s.sheet, lxw_col_t(i), lxw_col_t(i), width, d->format('d', c.fileFormat));
        }
    }
    d->finished = true;
    // From here on every temporary file goes when anything fails.
    QString finalPath;
    struct Cleanup {
        Impl *d;
        const QString &finalPath;
        bool armed = true;
        ~Cleanup()
        {
            if (!armed)
                return;
            d->rowsFile.reset();
            QFile::remove(d->tempPath);
            if (!finalPath.isEmpty())
                QFile::remove(finalPath);
        }
    } cleanup{d.get(), finalPath};

    lxw_workbook *wb = d->workbook;
    d->workbook = nullptr;
    errno = 0;
    lxw_error err;
    {
        XlsxCompressionScope packing(XlsxCompressionScope::Packing::ParallelBlocks);
        err = workbook_close(wb);
    }
    if (err != LXW_NO_ERROR) {
        const int savedErrno = errno;
        QString reason = QString::fromUtf8(lxw_strerror(err));
        if (savedErrno)
            reason += QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(savedErrno)) + QLatin1Char(')');
        raiseWrite(QStringLiteral("Scrittura del file [%1] non riuscita: %2").arg(d->target, reason));
    }

    // The final package, beside the target.
    finalPath = xlsxpart::reserveFileBeside(d->target, QStringLiteral(".xlsx.tmp"));
    d->assemble(finalPath);
    d->rowsFile.reset();
    QFile::remove(d->tempPath);

    // The temporary file was created private; the workbook gets the usual permissions.
    const QByteArray finalBytes = QFile::encodeName(finalPath);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(finalBytes.constData(), 0666 & ~mask);
    const QByteArray targetBytes = QFile::encodeName(d->target);
    if (std::rename(finalBytes.constData(), targetBytes.constData()) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        raiseWrite(QStringLiteral("Impossibile sostituire il file [%1]: %2").arg(d->target, reason));
    }
    cleanup.armed = false;
}

void XlsxWriter::Impl::assemble(const QString &path)
{
    unzFile in = unzOpen64(tempPathBytes.constData());
    if (!in)
        raiseWrite(QStringLiteral("Il file [%1] non è più leggibile.").arg(tempPath));
    struct InGuard {
        unzFile f;
        ~InGuard() { unzClose(f); }
    } inGuard{in};
    const QByteArray pathBytes = QFile::encodeName(path);
    zipFile out = zipOpen64(pathBytes.constData(), APPEND_STATUS_CREATE);
    if (!out)
        raiseWrite(QStringLiteral("Scrittura del file [%1] non riuscita: %2")
                       .arg(target, QString::fromLocal8Bit(std::strerror(errno ? errno : EIO))));
    try {
        for (int step = unzGoToFirstFile(in); step == UNZ_OK; step = unzGoToNextFile(in)) {
            unz_file_info64 fi{};
            char name[4096];
            if (unzGetCurrentFileInfo64(in, &fi, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
                raiseWrite(QStringLiteral("Archivio ZIP del file [%1] danneggiato.").arg(tempPath));
            const QByteArray entry(name);
            // libxlsxwriter names the worksheets' parts after their order
            int sheet = 0;
            if (entry.startsWith("xl/worksheets/sheet") && entry.endsWith(".xml")) {
                bool ok = false;
                sheet = entry.mid(19, entry.size() - 19 - 4).toInt(&ok);
                if (!ok || sheet < 1 || size_t(sheet) > sheets.size())
                    sheet = 0;
            }
            if (sheet > 0)
                writeSheet(in, out, fi, entry, sheets[size_t(sheet) - 1]);
            else
                xlsxpart::copyEntryRaw(in, out, fi, entry);
        }
        errno = 0;
        const int rc = zipClose(out, nullptr);
        out = nullptr;
        if (rc != ZIP_OK)
            raiseWrite(QStringLiteral("Scrittura del file [%1] non riuscita: %2")
                           .arg(target, QString::fromLocal8Bit(std::strerror(errno ? errno : EIO))));
    } catch (...) {
        if (out)
            zipClose(out, nullptr);
        throw;
    }
}

void XlsxWriter::Impl::writeSheet(unzFile in, zipFile out, const unz_file_info64 &info, const QByteArray &name,
                                  const SheetState &sheet)
{
    const QString partName = QString::fromUtf8(name);
    // libxlsxwriter's part, with no rows: small
    const QByteArray xml = xlsxpart::readCurrentEntry(in, partName);

    // [the part up to the data] + [our rows] + [the rest]
    const xlsxpart::StartTag tag = xlsxpart::findStartTag(xml, "sheetData");
    if (!tag.found())
        raiseWrite(QStringLiteral("Parte [%1] senza sezione dati.").arg(partName));
    const QByteArray closing = "</" + tag.prefix + "sheetData>";
    QByteArray head, tail;
    if (tag.empty) {
        head = xml.left(tag.start) + "<" + tag.prefix + "sheetData>";
        tail = closing + xml.mid(tag.end);
    } else {
        const qsizetype end = xml.indexOf(closing, tag.end);
        if (end < 0)
            raiseWrite(QStringLiteral("Parte [%1] senza fine della sezione dati.").arg(partName));
        head = xml.left(end);
        tail = xml.mid(end);
    }
    // the used range, as the dimension of the sheet
    const xlsxpart::StartTag dim = xlsxpart::findStartTag(head, "dimension");
    if (sheet.lastRow >= 0 && dim.found() && dim.end <= tag.start) {
        const qsizetype refAt = head.indexOf("ref=\"", dim.start);
        const qsizetype from = refAt + 5;
        const qsizetype to = refAt >= 0 && refAt < dim.end ? head.indexOf('"', from) : -1;
        if (to > 0 && to < dim.end) {
            const std::string ref = xlsxRangeRef(sheet.firstRow, sheet.firstColumn, sheet.lastRow, sheet.lastColumn);
            head.replace(from, to - from, QByteArray(ref.data(), qsizetype(ref.size())));
        }
    }

    const int level = xlsxCompressionLevel();
    const SheetRows &rows = sheet.rows;
    std::string packedHead, packedTail;
    uLong crc = 0;
    quint64 size = 0;
    auto deflated = [&](const char *data, size_t n, bool close, std::string &packed) {
        const int rc = XlsxBlockDeflater::deflateOnce(data, n, level, kMemLevel, Z_DEFAULT_STRATEGY, close, packed);
        if (rc != Z_OK)
            raiseWrite(QStringLiteral("Compressione del foglio di lavoro non riuscita (errore zlib %1).").arg(rc));
    };
    if (!rows.inBlocks) {
        // all of it in one go, exactly as zlib alone deflates it
        std::string whole;
        whole.reserve(size_t(head.size() + tail.size()) + rows.xml.size());
        whole.append(head.constData(), size_t(head.size())).append(rows.xml).append(tail.constData(), size_t(tail.size()));
        deflated(whole.data(), whole.size(), true, packedHead);
        crc = crc32(0, reinterpret_cast<const Bytef *>(whole.data()), uInt(whole.size()));
        size = whole.size();
    } else {
        // the head ends on a byte boundary, the rows follow (they end on one too), the tail closes
        // the stream
        deflated(head.constData(), size_t(head.size()), false, packedHead);
        deflated(tail.constData(), size_t(tail.size()), true, packedTail);
        crc = crc32(0, reinterpret_cast<const Bytef *>(head.constData()), uInt(head.size()));
        crc = crc32_combine(crc, rows.crc, z_off_t(rows.size));
        crc = crc32_combine(crc, crc32(0, reinterpret_cast<const Bytef *>(tail.constData()), uInt(tail.size())),
                            z_off_t(tail.size()));
        size = quint64(head.size()) + rows.size + quint64(tail.size());
    }

    zip_fileinfo zi{};
    zi.dosDate = info.dosDate;
    zi.internal_fa = info.internal_fa;
    zi.external_fa = info.external_fa;
    const quint64 packedSize = packedHead.size() + rows.packedSize + packedTail.size();
    const int zip64 = size >= 0xFFFFFFFFull || packedSize >= 0xFFFFFFFFull ? 1 : 0;
    if (zipOpenNewFileInZip2_64(out, name.constData(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, level, 1,
                                zip64)
        != ZIP_OK)
        raiseWrite(QStringLiteral("Parte [%1] non scritta.").arg(partName));
    auto put = [&](const std::string &bytes) {
        if (!bytes.empty() && zipWriteInFileInZip(out, bytes.data(), unsigned(bytes.size())) != ZIP_OK)
            raiseWrite(QStringLiteral("Scrittura della cartella di lavoro non riuscita."));
    };
    put(packedHead);
    if (rows.inBlocks)
        rowsFile->copyTo(out, rows.offset, rows.packedSize);
    put(packedTail);
    if (zipCloseFileInZipRaw64(out, size, crc) != ZIP_OK)
        raiseWrite(QStringLiteral("Scrittura della cartella di lavoro non riuscita."));
}

} // namespace pkq
