// Export of a result tab: XLSX, TXT, CSV and JSON files, the JSON writer and the file append.
#include "export/exportformats.h"

#include "core/helpers.h"
#include "core/interaction.h"
#include "export/specialexport.h"
#include "export/spreadsheet.h"
#include "export/typemapping.h"
#include "run/pipeline.h"
#include "run/resultdb.h"
#include "run/resulttabs.h"
#include "sqltext/directives.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace pkq {

namespace {
// The file commands are in the special function table from the start of every program that runs
// packed queries (this unit comes with the pipeline).
[[maybe_unused]] const bool kSpecialCommandsRegistered = (registerSpecialExportCommands(), true);

const QString kCrLf = QStringLiteral("\r\n");
constexpr qint64 kCopyBlock = 1024 * 1024;
constexpr qint64 kFlushAt = 1024 * 1024;

QString jsonWriteError(const QString &reason)
{
    return QStringLiteral("Errore rilevato in sede di scrittura file Json.") + kCrLf + reason;
}

// The reason of a failed read or write: the device's text, or the system's when the device has
// none to give.
QString ioReason(const QIODevice &dev)
{
    const int code = errno;
    QString reason = dev.errorString();
    if ((reason.isEmpty() || reason == QLatin1String("Unknown error")) && code != 0)
        reason = QString::fromLocal8Bit(std::strerror(code));
    return reason;
}

QString fileWriteError(const QString &file, const QString &reason)
{
    return QStringLiteral("Errore rilevato in sede di scrittura file [") + file + QStringLiteral("].") + kCrLf + reason;
}

// The folder of a target, created when missing.
void ensureFolderOf(const QString &file)
{
    const QString folder = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(folder))
        throw PkqError(QStringLiteral("Cartella di destinazione errata o non esistente : ") + folder);
}

// The text of a value as the flat files and the JSON strings take it: no SQL form, apostrophes
// unchanged, trailing blanks removed, large objects other than memo texts empty.
QString plainValueText(const FieldValue &f, const QString &driver)
{
    if (f.isNull)
        return QString();
    QString text = fieldValueText(f);
    // exact decimal texts carry "."; the system shows every number with ","
    if (isDecimalType(f.type) && f.value.typeId() == QMetaType::QString)
        text.replace(QLatin1Char('.'), QLatin1Char(','));
    return tmSetValCmpExtra(driver, text, QStringLiteral("'"), f, false, false);
}

bool isXlsxNumberType(FieldType t)
{
    switch (t) {
    case FieldType::ftSmallint: case FieldType::ftInteger: case FieldType::ftFloat: case FieldType::ftBCD:
    case FieldType::ftLargeint: case FieldType::ftFMTBcd:
        return true;
    default:
        return false;
    }
}

bool isJsonIntegerType(FieldType t)
{
    switch (t) {
    case FieldType::ftSmallint: case FieldType::ftInteger: case FieldType::ftWord: case FieldType::ftAutoInc:
    case FieldType::ftLargeint: case FieldType::ftLongWord: case FieldType::ftShortint:
        return true;
    default:
        return false;
    }
}

bool isJsonFloatType(FieldType t)
{
    return t == FieldType::ftFloat || t == FieldType::ftCurrency || t == FieldType::ftBCD || t == FieldType::ftFMTBcd;
}

QString jsonNumber(double d)
{
    if (!std::isfinite(d))
        return QStringLiteral("null");
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

// Separator, CR LF, CR and LF each become one blank.
QString removeSeparators(QString value, const QString &sep)
{
    value.replace(kCrLf, QStringLiteral(" "));
    value.replace(QLatin1Char('\r'), QLatin1Char(' '));
    value.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (!sep.isEmpty())
        value.replace(sep, QStringLiteral(" "));
    return value;
}

// Copies bytes [0, length) of a file to out in blocks.
void copyBytes(QFile &in, QIODevice &out, qint64 length, const QString &target)
{
    QByteArray block;
    qint64 left = length;
    while (left > 0) {
        block = in.read(std::min(left, kCopyBlock));
        if (block.isEmpty())
            throw PkqError(fileWriteError(target, ioReason(in)));
        if (out.write(block) != block.size())
            throw PkqError(fileWriteError(target, ioReason(out)));
        left -= block.size();
    }
}

void commitOrRaise(QSaveFile &f, const QString &target, bool json = false)
{
    if (!f.commit()) {
        const QString reason = ioReason(f);
        throw PkqError(json ? jsonWriteError(reason) : fileWriteError(target, reason));
    }
}
} // namespace

QString exportFormatName(ExportFormat f)
{
    switch (f) {
    case ExportFormat::Xlsx: return QStringLiteral("XLSX");
    case ExportFormat::Txt: return QStringLiteral("TXT");
    case ExportFormat::Csv: return QStringLiteral("CSV");
    case ExportFormat::Json: return QStringLiteral("JSON");
    }
    return QStringLiteral("TXT");
}

ExportFormat exportFormatOfFile(const QString &fileName)
{
    const QString ext = QFileInfo(fileName).suffix().toUpper();
    if (ext == QLatin1String("XLSX"))
        return ExportFormat::Xlsx;
    if (ext == QLatin1String("CSV"))
        return ExportFormat::Csv;
    if (ext == QLatin1String("JSON"))
        return ExportFormat::Json;
    return ExportFormat::Txt;
}

// ---- menu ----------------------------------------------------------------------------------

void ExportMenuState::choose(ExportFormat f)
{
    selExpXlsx = f == ExportFormat::Xlsx;
    selExpTxt = f == ExportFormat::Txt;
    selExpCSV = f == ExportFormat::Csv;
    selExpJSON = f == ExportFormat::Json;
    static const char *captions[] = {"Esporta Dati in Excel", "Esporta Dati in Testo", "Esporta Dati in CSV",
                                     "Esporta Dati in JSON"};
    btxExpDatCaption = QString::fromLatin1(captions[int(f)]);
}

ExportFormat ExportMenuState::format() const
{
    if (selExpTxt)
        return ExportFormat::Txt;
    if (selExpCSV)
        return ExportFormat::Csv;
    if (selExpJSON)
        return ExportFormat::Json;
    return ExportFormat::Xlsx;
}

void ExportMenuState::setSeparatorAnswer(const QString &answer)
{
    nmChrSepPfmTxt = answer.trimmed();
    if (nmChrSepPfmTxt.isEmpty())
        nmChrSepPfmTxt = QStringLiteral(";");
    expChrSepAttCaption = QStringLiteral("Carattere separatore attributi [") + nmChrSepPfmTxt + QStringLiteral("]");
}

void ExportMenuState::loadDefaults(const ExportDefaults &d)
{
    setSeparatorAnswer(d.nmChrSepPfmTxt);
    srcSelDotv = d.removeSeparator;
}

void ExportMenuState::storeDefaults(ExportDefaults &d) const
{
    d.nmChrSepPfmTxt = nmChrSepPfmTxt;
    d.removeSeparator = srcSelDotv;
}

LastExportFile &tmLastExportFile()
{
    static LastExportFile last;
    return last;
}

// ---- target names --------------------------------------------------------------------------

QString tmResolveExportTarget(const QString &qmTarget, ExportFormat &ioFormat, const QString &qmCommandLineTarget)
{
    QString target = qmTarget.trimmed();
    if (!qmCommandLineTarget.trimmed().isEmpty())
        target = qmCommandLineTarget.trimmed();
    if (!target.isEmpty()) {
        target = tmEnvVarConversion(target);
        ioFormat = exportFormatOfFile(target);
        const QFileInfo info(target);
        const QString name = info.fileName();
        const qsizetype at = name.indexOf(QLatin1String("#VAR#"), 0, Qt::CaseInsensitive);
        if (at >= 0) {
            const QString folder = info.path();
            if (QDir(folder).exists()) {
                QString prefix = name.left(at);
                if (prefix.isEmpty())
                    prefix = QStringLiteral("ExpPfm");
                target = withTrailingSeparator(folder) + prefix + QLatin1Char('_') + timeStamp14() + QLatin1Char('.')
                    + exportFormatName(ioFormat);
            } else {
                target.clear();
            }
        }
    }
    if (target.isEmpty())
        target = tmGetPathXlsDoc(exportFormatName(ioFormat), QStringLiteral("ExpPfm")) + QLatin1Char('.')
            + exportFormatName(ioFormat);
    return target;
}

// ---- JSON ----------------------------------------------------------------------------------

QString jsonAsciiString(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'"') {
            out += QLatin1String("\\\"");
        } else if (u == u'\\') {
            out += QLatin1String("\\\\");
        } else if (u < 32 || u > 127) {
            static const char hex[] = "0123456789abcdef";
            out += QLatin1String("\\u");
            out += QLatin1Char(hex[(u >> 12) & 0xF]);
            out += QLatin1Char(hex[(u >> 8) & 0xF]);
            out += QLatin1Char(hex[(u >> 4) & 0xF]);
            out += QLatin1Char(hex[u & 0xF]);
        } else {
            out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

QString jsonRowObject(const FieldRow &row, const QString &driverId)
{
    static const QRegularExpression jsonNumberText(QStringLiteral("^-?(0|[1-9][0-9]*)(\\.[0-9]+)?([eE][+-]?[0-9]+)?$"));
    QString s = QStringLiteral("{");
    for (qsizetype i = 0; i < row.size(); ++i) {
        const FieldValue &f = row.at(i);
        if (i > 0)
            s += QLatin1Char(',');
        s += jsonAsciiString(f.name);
        s += QLatin1Char(':');
        if (f.isNull || !f.value.isValid()) {
            s += QLatin1String("null");
        } else if (isJsonIntegerType(f.type)) {
            s += QString::number(f.value.toLongLong());
        } else if (f.type == FieldType::ftBoolean) {
            s += f.value.toBool() ? QLatin1String("true") : QLatin1String("false");
        } else if (isJsonFloatType(f.type)) {
            if (f.value.typeId() == QMetaType::QString) {
                // exact decimal text: kept digit for digit when it is a number already
                const QString t = f.value.toString().trimmed();
                s += jsonNumberText.match(t).hasMatch() ? t : jsonNumber(f.value.toDouble());
            } else {
                s += jsonNumber(f.value.toDouble());
            }
        } else {
            QString text = plainValueText(f, driverId);
            text.replace(QLatin1Char('{'), QLatin1Char(' '));
            text.replace(QLatin1Char('}'), QLatin1Char(' '));
            s += jsonAsciiString(text);
        }
    }
    s += QLatin1Char('}');
    return s;
}

TJSONWriterStream::~TJSONWriterStream()
{
    if (m_file)
        m_file->cancelWriting();
}

void TJSONWriterStream::fail(const QString &reason)
{
    if (m_file) {
        m_file->cancelWriting();
        m_file.reset();
    }
    throw PkqError(jsonWriteError(reason));
}

void TJSONWriterStream::put(const QByteArray &bytes)
{
    if (!m_file)
        fail(QStringLiteral("File non aperto."));
    if (m_file->write(bytes) != bytes.size())
        fail(ioReason(*m_file));
}

void TJSONWriterStream::jspCreate(const QString &qmFileName)
{
    if (m_file)
        m_file->cancelWriting();
    m_rows = 0;
    m_file = std::make_unique<QSaveFile>(qmFileName);
    m_file->setDirectWriteFallback(false);
    if (!m_file->open(QIODevice::WriteOnly))
        fail(ioReason(*m_file));
    put(QByteArrayLiteral("[\r\n"));
}

void TJSONWriterStream::jspAddRow(const QString &qmObject)
{
    QByteArray b = m_rows == 0 ? QByteArrayLiteral("  ") : QByteArrayLiteral(",\r\n  ");
    b += qmObject.toLatin1();   // plain ASCII already
    put(b);
    ++m_rows;
}

void TJSONWriterStream::jspClose()
{
    put(QByteArrayLiteral("\r\n]\r\n"));
    if (!m_file->commit()) {
        const QString reason = ioReason(*m_file);
        m_file.reset();
        throw PkqError(jsonWriteError(reason));
    }
    m_file.reset();
}

// ---- append --------------------------------------------------------------------------------

namespace {
bool isJsonBlank(char c)
{
    return c == '\t' || c == ' ' || c == '\r' || c == '\n';
}

// Position of the last character of f before 'end' that is not a JSON blank, or -1.
qint64 lastNonBlank(QFile &f, qint64 end)
{
    qint64 pos = end;
    while (pos > 0) {
        const qint64 from = std::max<qint64>(0, pos - 4096);
        f.seek(from);
        const QByteArray chunk = f.read(pos - from);
        for (qint64 i = chunk.size() - 1; i >= 0; --i)
            if (!isJsonBlank(chunk.at(i)))
                return from + i;
        pos = from;
    }
    return -1;
}
} // namespace

void tmExecAppendFile(const QString &qmDestFile, const QString &qmSrcFile, bool qmIsJSONFile)
{
    QFile src(qmSrcFile);
    if (!src.exists() || !src.open(QIODevice::ReadOnly))
        throw PkqError(QStringLiteral("File sorgente errato o mancante: ") + qmSrcFile);
    QFile dest(qmDestFile);
    const bool destExists = dest.exists();
    if (destExists && !dest.open(QIODevice::ReadOnly))
        throw PkqError(fileWriteError(qmDestFile, ioReason(dest)));

    qint64 keep = destExists ? dest.size() : 0;   // bytes of the destination kept
    qint64 srcFrom = 0;                           // first byte of the source copied
    QByteArray joint;                             // written between the two
    if (qmIsJSONFile && destExists) {
        const qint64 last = lastNonBlank(dest, dest.size());
        bool destEmptyArray = false;
        if (last >= 0) {
            dest.seek(last);
            if (dest.read(1) == "]") {
                keep = last;
                const qint64 before = lastNonBlank(dest, last);
                dest.seek(std::max<qint64>(before, 0));
                destEmptyArray = before < 0 || dest.read(1) == "[";
            }
        } else {
            destEmptyArray = true;   // an empty file
        }
        // the source's opening bracket and what follows it
        const QByteArray head = src.read(4096);
        qsizetype i = 0;
        while (i < head.size() && isJsonBlank(head.at(i)))
            ++i;
        if (i < head.size() && head.at(i) == '[') {
            qsizetype j = i + 1;
            while (j < head.size() && isJsonBlank(head.at(j)))
                ++j;
            const bool srcEmptyArray = j < head.size() && head.at(j) == ']';
            if (srcEmptyArray)
                return;   // nothing to add: the destination stays as it is
            if (destEmptyArray) {
                keep = 0;          // the source is the whole new array
                srcFrom = 0;
            } else {
                joint = QByteArrayLiteral(",");
                srcFrom = i + 1;
            }
        } else if (destEmptyArray) {
            keep = 0;
        }
    }

    QSaveFile out(qmDestFile);
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly))
        throw PkqError(qmIsJSONFile ? jsonWriteError(ioReason(out)) : fileWriteError(qmDestFile, ioReason(out)));
    if (keep > 0) {
        dest.seek(0);
        copyBytes(dest, out, keep, qmDestFile);
    }
    if (!joint.isEmpty() && out.write(joint) != joint.size())
        throw PkqError(fileWriteError(qmDestFile, ioReason(out)));
    src.seek(srcFrom);
    copyBytes(src, out, src.size() - srcFrom, qmDestFile);
    commitOrRaise(out, qmDestFile, qmIsJSONFile);
}

// ---- the export ----------------------------------------------------------------------------

QString ExportOutcome::outcomeWord() const
{
    if (file.isEmpty() || !QFileInfo::exists(file))
        return QStringLiteral("in errore");
    return stopped ? QStringLiteral("parzialmente") : QStringLiteral("correttamente");
}

namespace {
// Walks the exported rows in the tab's order with the progress display and the stop.
class RowWalk {
public:
    RowWalk(const ResultDatabase &db, int table, const ExportOptions &o) : m_reader(db, table, o.orderBy), m_opt(o)
    {
        const auto &cols = db.columns(table);
        if (o.columns.isEmpty()) {
            for (int i = 0; i < cols.size(); ++i)
                m_cols << i;
        } else {
            for (int c : o.columns) {
                if (c < 0 || c >= cols.size())
                    throw PkqError(QStringLiteral("Colonna [") + QString::number(c) + QStringLiteral("] inesistente."));
                m_cols << c;
            }
        }
        const qint64 total = db.rowCount(table);
        QList<qint64> picked;
        for (qint64 r : o.pickedRows)
            if (r >= 1 && r <= total)
                picked << r;
        std::sort(picked.begin(), picked.end());
        picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
        // some but not all rows picked: those only
        if (!picked.isEmpty() && picked.size() < total)
            m_picked = picked;
        m_toWrite = m_picked.isEmpty() ? total : m_picked.size();
        m_step = std::max<qint64>(1, m_toWrite / 100);
        for (int c : m_cols)
            m_names << cols.at(c).name;
    }

    const QStringList &names() const { return m_names; }
    const QList<int> &columns() const { return m_cols; }
    qint64 toWrite() const { return m_toWrite; }
    bool stopped() const { return m_stopped; }
    qint64 done() const { return m_done; }

    // Calls onRow with the exported fields of each row; stops when the user asks.
    template <typename F>
    void run(F onRow)
    {
        ui().progressShow(m_toWrite);
        qint64 rowNo = 0;
        qsizetype nextPick = 0;
        FieldRow row;
        while (m_done < m_toWrite && m_reader.next()) {
            ++rowNo;
            if (!m_picked.isEmpty()) {
                if (m_picked.at(nextPick) != rowNo)
                    continue;
                ++nextPick;
            }
            if (m_opt.stopRequested && m_opt.stopRequested()) {
                m_stopped = true;
                break;
            }
            const FieldRow all = m_reader.fieldRow();
            row.resize(m_cols.size());
            for (qsizetype i = 0; i < m_cols.size(); ++i)
                row[i] = all.at(m_cols.at(i));
            onRow(row);
            ++m_done;
            if (m_done % m_step == 0) {
                ui().progressSet(m_done);
                ui().processEvents();
            }
        }
        ui().progressSet(m_done);
        ui().progressHide();
    }

private:
    ResultReader m_reader;
    const ExportOptions &m_opt;
    QList<int> m_cols;
    QList<qint64> m_picked;
    QStringList m_names;
    qint64 m_toWrite = 0;
    qint64 m_step = 1;
    qint64 m_done = 0;
    bool m_stopped = false;
};

void exportText(RowWalk &walk, const ExportOptions &o, ExportOutcome &out)
{
    const QString &target = o.target;
    QFile old(target);
    const bool exists = old.exists();
    QSaveFile f(target);
    f.setDirectWriteFallback(false);
    if (!f.open(QIODevice::WriteOnly))
        throw PkqError(fileWriteError(target, ioReason(f)));
    QByteArray buf;
    auto flush = [&] {
        if (!buf.isEmpty() && f.write(buf) != buf.size()) {
            const QString reason = ioReason(f);
            f.cancelWriting();
            throw PkqError(fileWriteError(target, reason));
        }
        buf.clear();
    };
    if (exists) {
        out.appended = true;
        if (!old.open(QIODevice::ReadOnly))
            throw PkqError(fileWriteError(target, ioReason(old)));
        copyBytes(old, f, old.size(), target);
        // an old file without its last line end would glue the first new row to its last line
        if (old.size() > 0) {
            old.seek(old.size() - 1);
            if (old.read(1) != "\n")
                buf += "\r\n";
        }
        old.close();
    } else {
        const QString header = walk.names().join(o.separator);
        if (o.collectBodyData)
            out.locInBodyAttachedData << header;
        buf += ansiEncode(header.startsWith(QLatin1String("ID")) ? QLatin1Char(' ') + header : header);
        buf += "\r\n";
    }
    QStringList values;
    walk.run([&](const FieldRow &row) {
        values.clear();
        for (const FieldValue &fv : row) {
            QString v = plainValueText(fv, QStringLiteral("SQLITE"));
            if (o.removeSeparator)
                v = removeSeparators(v, o.separator);
            values << v;
        }
        const QString line = values.join(o.separator);
        if (o.collectBodyData)
            out.locInBodyAttachedData << line;
        buf += ansiEncode(line);
        buf += "\r\n";
        if (buf.size() >= kFlushAt)
            flush();
    });
    flush();
    commitOrRaise(f, target);
}

void exportXlsx(RowWalk &walk, const ResultDatabase &db, int table, const ExportOptions &o, ExportOutcome &out)
{
    XlsxWriterOptions wo;
    wo.constantMemory = true;
    std::unique_ptr<XlsxWriter> w;
    int row = 0;
    if (QFileInfo::exists(o.target)) {
        out.appended = true;
        w = xlsxOpenForAppend(o.target, true, wo);
        row = w->nextRow();
        if (o.collectBodyData)
            out.locInBodyAttachedData << QString();
    } else {
        w = std::make_unique<XlsxWriter>(o.target, wo);
        w->addWorksheet(tmCleanSheetName(o.sheetTitle));
        const auto &cols = db.columns(table);
        for (int i = 0; i < walk.columns().size(); ++i) {
            const ResultColumn &c = cols.at(walk.columns().at(i));
            int size = c.size;
            if (c.type == FieldType::ftFloat)
                size = 2;
            else if (c.type == FieldType::ftBCD || c.type == FieldType::ftFMTBcd)
                size = c.scale;
            w->setColumnFormat(i, tmGetExcelFormatCol(c.type, size));
        }
        w->writeHeader(0, walk.names());
        row = 1;
        if (o.collectBodyData)
            out.locInBodyAttachedData << walk.names().join(QLatin1Char(';'));
    }
    if (qint64(row) + walk.toWrite() > xlsxMaxRows || walk.columns().size() > xlsxMaxColumns)
        throw PkqError(QStringLiteral("Memoria non sufficiente per proseguire, selezionare tipologia di file diversa da Excel."));
    QStringList values;
    walk.run([&](const FieldRow &fields) {
        values.clear();
        for (int c = 0; c < fields.size(); ++c) {
            const FieldValue &fv = fields.at(c);
            if (fv.isNull) {
                values << QString();
                continue;
            }
            if (isXlsxNumberType(fv.type)) {
                bool ok = false;
                const double d = fv.value.toDouble(&ok);
                if (ok && std::isfinite(d)) {
                    w->writeNumber(row, c, d);
                    if (o.collectBodyData)
                        values << plainValueText(fv, QStringLiteral("SQLITE"));
                    continue;
                }
            }
            const QString text = plainValueText(fv, QStringLiteral("SQLITE"));
            w->writeText(row, c, text);
            values << text;
        }
        if (o.collectBodyData)
            out.locInBodyAttachedData << values.join(QLatin1Char(';'));
        ++row;
    });
    w->freezeFirstRow();
    w->close();
}

void exportJson(RowWalk &walk, const ExportOptions &o, ExportOutcome &out)
{
    const bool exists = QFileInfo::exists(o.target);
    const QString file = exists ? tmGetPathXlsDoc(QStringLiteral("Json"), QStringLiteral("ExpPfm")) + QStringLiteral(".JSON")
                                : o.target;
    if (o.collectBodyData)
        out.locInBodyAttachedData << QString();
    TJSONWriterStream js;
    js.jspCreate(file);
    walk.run([&](const FieldRow &row) {
        const QString obj = jsonRowObject(row, o.driverId);
        js.jspAddRow(obj);
        if (o.collectBodyData)
            out.locInBodyAttachedData << obj;
    });
    js.jspClose();
    if (exists) {
        out.appended = true;
        try {
            tmExecAppendFile(o.target, file, true);
        } catch (...) {
            QFile::remove(file);
            throw;
        }
        QFile::remove(file);
    }
}
} // namespace

ExportOutcome tmExportResultTable(const ResultDatabase &db, int table, const ExportOptions &o)
{
    if (!db.isOpen(table))
        throw PkqError(QStringLiteral("Nessun database attivo, funzione non disponibile."));
    if (o.target.trimmed().isEmpty())
        throw PkqError(QStringLiteral("File di destinazione non definito."));
    ensureFolderOf(o.target);
    ExportOutcome out;
    out.file = o.target;
    RowWalk walk(db, table, o);
    try {
        switch (o.format) {
        case ExportFormat::Xlsx:
            exportXlsx(walk, db, table, o, out);
            break;
        case ExportFormat::Txt:
        case ExportFormat::Csv:
            exportText(walk, o, out);
            break;
        case ExportFormat::Json:
            exportJson(walk, o, out);
            break;
        }
    } catch (...) {
        ui().progressHide();
        ui().setBusy(false);
        throw;
    }
    out.rows = walk.done();
    out.stopped = walk.stopped();
    return out;
}

void tmExportFinished(const ExportOutcome &o)
{
    tmMessageZptBox(QStringLiteral("Esporta Dati"),
                    QStringLiteral("Preparazione file [") + o.file + QStringLiteral("], eseguita ") + o.outcomeWord());
    tmLastExportFile().file = o.file;
    tmLastExportFile().hint = QStringLiteral(" Apertura del file generato [") + o.file + QStringLiteral("]");
}

ExportOutcome tmExportTab(ResultTabs &tabs, int position, const ExportMenuState &menu, ExportOptions options,
                          const PkqSession &session)
{
    if (position < 0 || position >= tabs.count() || !tabs.db().isOpen(tabs.tableOf(position)))
        throw PkqError(QStringLiteral("Nessun database attivo, funzione non disponibile."));
    const ResultTab &tab = tabs.tab(position);
    SpecialCommands sc;
    tmExtractSpecialCommandFromSQL(tab.fdMemSQLStmOriginal, session.parms.wndParmCodGen, session.parms.wndParmValGen, sc);
    ExportFormat format = menu.format();
    options.target = tmResolveExportTarget(sc.qmTargetFile, format, session.run.batchExportTarget);
    options.format = format;
    options.separator = menu.nmChrSepPfmTxt;
    options.removeSeparator = menu.srcSelDotv;
    if (options.sheetTitle.isEmpty())
        options.sheetTitle = tab.text;
    const ExportOutcome out = tmExportResultTable(tabs.db(), tabs.tableOf(position), options);
    tmExportFinished(out);
    ui().setStatusText(StatusArea::Result, 0, tab.fdMemPan001);
    ui().setStatusText(StatusArea::Result, 1, tab.fdMemPan002);
    ui().setStatusText(StatusArea::Result, 2, tab.fdMemPan003);
    return out;
}

void tmBatchExportResult(PackedRunner &runner)
{
    PipelineRunState &st = runner.state;
    PkqSession &session = runner.session();
    ResultTabs &tabs = runner.tabs();
    st.dcRecordCount = 0;
    if (st.dcModExeRun == 0 || tabs.count() == 0)
        return;
    const int position = tabs.selected() >= 0 ? tabs.selected() : tabs.count() - 1;
    if (!tabs.db().isOpen(tabs.tableOf(position)))
        return;
    // the directives of this packed query only: a target named by an earlier one does not carry over
    SpecialCommands sc;
    tmExtractSpecialCommandFromSQL(st.sqlStmExeRUN_Origin, session.parms.wndParmCodGen, session.parms.wndParmValGen, sc);
    ExportMenuState menu;
    menu.loadDefaults(session.exportDefaults);
    ExportFormat format = menu.format();
    ExportOptions o;
    o.target = tmResolveExportTarget(tmEnvVarConversion(sc.qmTargetFile), format, session.run.batchExportTarget);
    o.format = format;
    o.separator = menu.nmChrSepPfmTxt;
    o.removeSeparator = menu.srcSelDotv;
    o.driverId = runner.connection().fields.cnnDriverId.isEmpty() ? QStringLiteral("SQLITE")
                                                                  : runner.connection().fields.cnnDriverId;
    o.sheetTitle = tabs.tab(position).text;
    o.collectBodyData = sc.qmInBodyAttached;
    o.stopRequested = [&st] { return st.zptExecRun_STOP; };
    const ExportOutcome out = tmExportResultTable(tabs.db(), tabs.tableOf(position), o);
    tmExportFinished(out);
    st.dcRecordCount = out.rows;
    session.run.dcBatchTotalRecord += out.rows;
}

} // namespace pkq
