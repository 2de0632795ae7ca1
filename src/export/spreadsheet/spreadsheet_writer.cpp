// XLSX writer over libxlsxwriter: a temporary file in the target's folder, moved over the target
// only when the workbook is complete.
#include "export/spreadsheet/spreadsheet.h"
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

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace pkq {

namespace {

const QString kWriteFailed = QStringLiteral("Impossibile generare file con MS Excel.");

[[noreturn]] void raiseWrite(const QString &reason)
{
    tmRaiseErrorMessage(kWriteFailed + QStringLiteral("\r\n") + reason);
}

QString cellRef(int row, int col) { return xlsxColumnName(col) + QString::number(row + 1); }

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
    QByteArray utf8;                      // conversion buffer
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

    void check(lxw_error err, int row, int col)
    {
        if (err == LXW_NO_ERROR)
            return;
        if (err == LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE)
            raiseWrite(QStringLiteral("Cella [%1] fuori dai limiti del foglio di lavoro o su una riga già scritta.")
                           .arg(cellRef(row, col)));
        raiseWrite(QStringLiteral("Errore in scrittura della cella [%1]: %2")
                       .arg(cellRef(row, col), QString::fromUtf8(lxw_strerror(err))));
    }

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

    void writeString(int row, int col, const QString &value, lxw_format *fmt, double extraWidth)
    {
        if (append) {
            append->writeCell(row, col, value.isEmpty() ? Kind::Blank : Kind::Text, 0, value);
            return;
        }
        const QString v = value.size() > xlsxMaxCellText ? value.left(xlsxMaxCellText) : value;
        // The widest line of a text with line breaks counts.
        double w = v.size();
        if (v.contains(QLatin1Char('\n'))) {
            w = 0;
            for (const QStringView line : QStringView(v).split(QLatin1Char('\n')))
                w = std::max(w, double(line.size()));
        }
        touch(row, col, w + extraWidth);
        utf8 = v.toUtf8();
        check(worksheet_write_string(current().sheet, lxw_row_t(row), lxw_col_t(col), utf8.constData(), fmt), row, col);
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
        check(worksheet_write_number(current().sheet, lxw_row_t(row), lxw_col_t(col), xlsxDateTimeToSerial(value),
                                     format('d', fmt)),
              row, col);
    }

    void discard()
    {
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

    // The temporary file reserves a unique name in the target's folder, so that the final move
    // stays on the same file system.
    QTemporaryFile reserve(folder + QLatin1Char('/') + QLatin1Char('.') + info.completeBaseName()
                           + QStringLiteral(".XXXXXX.xlsx.tmp"));
    reserve.setAutoRemove(false);
    if (!reserve.open())
        raiseWrite(QStringLiteral("Cartella di destinazione [%1] non accessibile in scrittura: %2")
                       .arg(folder, reserve.errorString()));
    d->tempPath = reserve.fileName();
    reserve.close();
    d->tempPathBytes = QFile::encodeName(d->tempPath);

    lxw_workbook_options opts{};
    opts.constant_memory = d->options.constantMemory ? LXW_TRUE : LXW_FALSE;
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
    SheetState s;
    s.sheet = ws;
    d->sheets.push_back(std::move(s));
    d->sheetNames.append(qmName);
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
        d->writeDate(qmRow, qmColumn, xlsxSerialToDateTime(qmValue), QString());
        return;
    }
    d->touch(qmRow, qmColumn, numberWidth(qmValue, c));
    d->check(worksheet_write_number(d->current().sheet, lxw_row_t(qmRow), lxw_col_t(qmColumn), qmValue,
                                    d->dataFormat(c)),
             qmRow, qmColumn);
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
    d->check(worksheet_write_boolean(d->current().sheet, lxw_row_t(qmRow), lxw_col_t(qmColumn), qmValue ? 1 : 0,
                                     d->dataFormat(d->column(qmColumn))),
             qmRow, qmColumn);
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
    d->check(worksheet_write_blank(d->current().sheet, lxw_row_t(qmRow), lxw_col_t(qmColumn),
                                   d->dataFormat(d->column(qmColumn))),
             qmRow, qmColumn);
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
        d->check(worksheet_write_blank(d->current().sheet, lxw_row_t(qmRow), lxw_col_t(qmColumn), d->format('d', fmt)),
                 qmRow, qmColumn);
        break;
    case XlsxCellType::Number: {
        ColumnState probe = c;
        probe.fileFormat = fmt;
        describeFormat(probe);
        d->touch(qmRow, qmColumn, numberWidth(qmCell.number, probe));
        d->check(worksheet_write_number(d->current().sheet, lxw_row_t(qmRow), lxw_col_t(qmColumn), qmCell.number,
                                        d->format('d', fmt)),
                 qmRow, qmColumn);
        break;
    }
    case XlsxCellType::Text:
    case XlsxCellType::Error: d->writeString(qmRow, qmColumn, qmCell.text, d->format('d', fmt), 0); break;
    case XlsxCellType::Boolean:
        d->touch(qmRow, qmColumn, 5);
        d->check(worksheet_write_boolean(d->current().sheet, lxw_row_t(qmRow), lxw_col_t(qmColumn),
                                         qmCell.number != 0 ? 1 : 0, d->format('d', fmt)),
                 qmRow, qmColumn);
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
        QFile::remove(d->tempPath);
        QString reason = QString::fromUtf8(lxw_strerror(err));
        if (savedErrno)
            reason += QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(savedErrno)) + QLatin1Char(')');
        raiseWrite(QStringLiteral("Scrittura del file [%1] non riuscita: %2").arg(d->target, reason));
    }
    // The temporary file was created private; the workbook gets the usual permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(d->tempPathBytes.constData(), 0666 & ~mask);
    const QByteArray targetBytes = QFile::encodeName(d->target);
    if (std::rename(d->tempPathBytes.constData(), targetBytes.constData()) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(d->tempPath);
        raiseWrite(QStringLiteral("Impossibile sostituire il file [%1]: %2").arg(d->target, reason));
    }
}

} // namespace pkq
