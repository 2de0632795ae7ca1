// Export of a result tab: XLSX, TXT, CSV and JSON files, the JSON writer and the file append.
#include "export/exportformats.h"
#include "export/blockwriter.h"
#include "messaging/mail.h"

#include "core/helpers.h"
#include "core/interaction.h"
#include "export/numbertext.h"
#include "export/specialexport.h"
#include "export/spreadsheet/spreadsheet.h"
#include "export/typemapping.h"
#include "run/pipeline.h"
#include "run/resultdb.h"
#include "run/resulttabs.h"
#include "run/storedvalue.h"
#include "run/utf8text.h"
#include "sqltext/directives.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QTimeZone>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pkq {

namespace {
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

// The text of a value as the flat files and the JSON strings take it (apostrophes unchanged).
QString plainValueText(const FieldValue &f, const QString &driver) { return tmPlainValueText(f, driver); }

bool isXlsxNumberType(FieldType t) { return isSummableNumberType(t); }

bool isJsonIntegerType(FieldType t)
{
    switch (t) {
    case FieldType::ftSmallint:
    case FieldType::ftInteger:
    case FieldType::ftWord:
    case FieldType::ftAutoInc:
    case FieldType::ftLargeint:
    case FieldType::ftLongWord:
    case FieldType::ftShortint: return true;
    default: return false;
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

namespace {

// The names claimed by this process and not yet written by an export.
QMutex g_claimsLock;
QSet<QString> g_claims;

// Takes back the claim on a name; true when the name was claimed and not yet written.
bool takeClaim(const QString &file)
{
    const QMutexLocker hold(&g_claimsLock);
    return g_claims.remove(QFileInfo(file).absoluteFilePath());
}

// stem + the 14-digit time stamp + suffix, its file created empty and exclusively; a stamp whose
// file exists already gives way to the next second. When no file can be created (a folder that
// does not take files) the first name is returned unclaimed, and the export reports the failure.
QString claimTimeStampedName(const QString &stem, const QString &stamp, const QString &suffix)
{
    static const QString kForm = QStringLiteral("yyyyMMddHHmmss");
    QDateTime moment = QDateTime::fromString(stamp, kForm);
    for (int attempt = 0; attempt < 100000 && moment.isValid(); ++attempt, moment = moment.addSecs(1)) {
        const QString name = stem + moment.toString(kForm) + suffix;
        const int fd = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            const QMutexLocker hold(&g_claimsLock);
            g_claims.insert(QFileInfo(name).absoluteFilePath());
            return name;
        }
        if (errno != EEXIST)
            break;
    }
    return stem + stamp + suffix;
}

// The same for a name made by tmGetPathXlsDoc (folder + prefix + "_" + time stamp).
QString claimStampedPath(const QString &stampedPath, const QString &suffix)
{
    return claimTimeStampedName(stampedPath.chopped(14), stampedPath.right(14), suffix);
}

// Removes a claimed file that the failed export left empty.
void dropClaimedFile(const QString &file)
{
    const QFileInfo info(file);
    if (info.isFile() && info.size() == 0)
        QFile::remove(file);
}

} // namespace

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
                target = claimTimeStampedName(withTrailingSeparator(folder) + prefix + QLatin1Char('_'), timeStamp14(),
                                              QLatin1Char('.') + exportFormatName(ioFormat));
            } else {
                target.clear();
            }
        }
    }
    if (target.isEmpty())
        target = claimStampedPath(tmGetPathXlsDoc(exportFormatName(ioFormat), QStringLiteral("ExpPfm")),
                                  QLatin1Char('.') + exportFormatName(ioFormat));
    return target;
}

// ---- one writer at a time ------------------------------------------------------------------

QString ExportTargetLock::lockFileOf(const QString &qmTarget)
{
    const QFileInfo info(qmTarget);
    return withTrailingSeparator(info.absolutePath()) + QLatin1Char('.') + info.fileName() + QStringLiteral(".lock");
}

namespace {
// The lock files this process holds: a lock is taken once per process, since a second export to
// the same target started while the first one waits (window messages flow meanwhile) would wait
// on this process itself.
QMutex g_heldLock;
QSet<QByteArray> g_held;
} // namespace

ExportTargetLock::ExportTargetLock(const QString &qmTarget) : m_path(QFile::encodeName(lockFileOf(qmTarget)))
{
    {
        const QMutexLocker hold(&g_heldLock);
        if (g_held.contains(m_path))
            throw PkqError(fileWriteError(
                qmTarget, QStringLiteral("Il file è già in scrittura da parte di un'altra esportazione in corso.")));
        g_held.insert(m_path);
    }
    auto fail = [&](int code) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        const QMutexLocker hold(&g_heldLock);
        g_held.remove(m_path);
        throw PkqError(fileWriteError(qmTarget, QString::fromLocal8Bit(std::strerror(code))));
    };
    for (;;) {
        m_fd = ::open(m_path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (m_fd < 0)
            fail(errno);
        // Without blocking, so that the window stays alive while another run writes the target.
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK)
                fail(errno);
            ui().processEvents();
            QThread::msleep(20);
        }
        // The run before may have removed the lock file while this one waited on it: the lock
        // holds only on the file that still bears the name.
        struct stat held = {};
        struct stat named = {};
        if (::fstat(m_fd, &held) == 0 && ::stat(m_path.constData(), &named) == 0 && held.st_dev == named.st_dev
            && held.st_ino == named.st_ino)
            return;
        ::close(m_fd);
        m_fd = -1;
    }
}

ExportTargetLock::~ExportTargetLock()
{
    // Removed while still held, so that a run waiting on it sees the name gone and makes a new
    // one; a file that is not empty was not made for the lock and stays.
    struct stat held = {};
    if (::fstat(m_fd, &held) == 0 && held.st_size == 0)
        ::unlink(m_path.constData());
    ::close(m_fd);
    const QMutexLocker hold(&g_heldLock);
    g_held.remove(m_path);
}

// ---- delimited values ----------------------------------------------------------------------

QString tmDelimitedField(const QString &qmValue, const QString &qmSeparator)
{
    const bool enclose = qmValue.startsWith(QLatin1Char('"')) || qmValue.contains(QLatin1Char('\n'))
                         || qmValue.contains(QLatin1Char('\r'))
                         || (!qmSeparator.isEmpty() && qmValue.contains(qmSeparator));
    if (!enclose)
        return qmValue;
    QString out = qmValue;
    out.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    out.prepend(QLatin1Char('"'));
    out.append(QLatin1Char('"'));
    return out;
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

namespace {
// The JSON text of one field's value (the part after "name":).
QString jsonFieldText(const FieldValue &f, const QString &driverId)
{
    static const QRegularExpression jsonNumberText(QStringLiteral("^-?(0|[1-9][0-9]*)(\\.[0-9]+)?([eE][+-]?[0-9]+)?$"));
    if (f.isNull || !f.value.isValid())
        return QStringLiteral("null");
    if (isJsonIntegerType(f.type))
        return QString::number(f.value.toLongLong());
    if (f.type == FieldType::ftBoolean)
        return f.value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (isJsonFloatType(f.type)) {
        if (f.value.typeId() == QMetaType::QString) {
            // exact decimal text: kept digit for digit when it is a number already
            const QString t = f.value.toString().trimmed();
            return jsonNumberText.match(t).hasMatch() ? t : jsonNumber(f.value.toDouble());
        }
        return jsonNumber(f.value.toDouble());
    }
    QString text = plainValueText(f, driverId);
    text.replace(QLatin1Char('{'), QLatin1Char(' '));
    text.replace(QLatin1Char('}'), QLatin1Char(' '));
    return jsonAsciiString(text);
}
} // namespace

QString jsonRowObject(const FieldRow &row, const QString &driverId)
{
    QString s = QStringLiteral("{");
    for (qsizetype i = 0; i < row.size(); ++i) {
        const FieldValue &f = row.at(i);
        if (i > 0)
            s += QLatin1Char(',');
        s += jsonAsciiString(f.name);
        s += QLatin1Char(':');
        s += jsonFieldText(f, driverId);
    }
    s += QLatin1Char('}');
    return s;
}

TJSONWriterStream::TJSONWriterStream() = default;

TJSONWriterStream::~TJSONWriterStream()
{
    m_writer.reset(); // the writing thread ends before the file goes
    if (m_file)
        m_file->cancelWriting();
}

void TJSONWriterStream::fail(const QString &reason)
{
    m_pending.clear();
    m_writer.reset();
    if (m_file) {
        m_file->cancelWriting();
        m_file.reset();
    }
    throw PkqError(jsonWriteError(reason));
}

void TJSONWriterStream::flush()
{
    if (m_pending.empty())
        return;
    if (!m_writer->submit(m_pending)) {
        m_writer->finish();
        fail(ioReason(*m_file));
    }
}

void TJSONWriterStream::put(const char *bytes, qsizetype length)
{
    if (!m_file)
        fail(QStringLiteral("File non aperto."));
    m_pending.append(bytes, size_t(length));
    if (qint64(m_pending.size()) >= kFlushAt)
        flush();
}

void TJSONWriterStream::jspCreate(const QString &qmFileName)
{
    m_writer.reset();
    if (m_file)
        m_file->cancelWriting();
    m_rows = 0;
    m_pending.clear();
    m_file = std::make_unique<QSaveFile>(qmFileName);
    m_file->setDirectWriteFallback(false);
    if (!m_file->open(QIODevice::WriteOnly))
        fail(ioReason(*m_file));
    // The rows are made while the writing thread writes the block before.
    m_writer = std::make_unique<BlockWriter>(*m_file);
    m_pending.reserve(size_t(kFlushAt + 64 * 1024));
    put("[\r\n", 3);
}

void TJSONWriterStream::jspAddRow(const QString &qmObject)
{
    const QByteArray b = qmObject.toLatin1(); // plain ASCII already
    jspAddRow(b.constData(), b.size());
}

void TJSONWriterStream::jspAddRow(const char *qmObject, qsizetype qmLength)
{
    if (m_rows == 0)
        put("  ", 2);
    else
        put(",\r\n  ", 5);
    put(qmObject, qmLength);
    ++m_rows;
}

void TJSONWriterStream::jspClose()
{
    put("\r\n]\r\n", 5);
    flush();
    if (!m_writer->finish())
        fail(ioReason(*m_file));
    m_writer.reset();
    if (!m_file->commit()) {
        const QString reason = ioReason(*m_file);
        m_file.reset();
        throw PkqError(jsonWriteError(reason));
    }
    m_file.reset();
}

QString tmJsonStagingFile(const QString &qmTarget)
{
    // A claimed name, so that parallel appends never share one staging file; the caller writes
    // it whole and removes it, which also ends the claim.
    QString file;
    if (appPaths().baseFolder.trimmed().isEmpty()) {
        // a hidden name of the target's own, never one an export could have given another file
        const QFileInfo target(qmTarget);
        file = claimTimeStampedName(withTrailingSeparator(target.absolutePath()) + QLatin1Char('.') + target.fileName()
                                        + QStringLiteral(".ExpPfm_"),
                                    timeStamp14(), QStringLiteral(".JSON"));
    } else {
        file = claimStampedPath(tmGetPathXlsDoc(QStringLiteral("Json"), QStringLiteral("ExpPfm")),
                                QStringLiteral(".JSON"));
    }
    takeClaim(file);
    return file;
}

// ---- append --------------------------------------------------------------------------------

namespace {
bool isJsonBlank(char c) { return c == '\t' || c == ' ' || c == '\r' || c == '\n'; }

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

    qint64 keep = destExists ? dest.size() : 0; // bytes of the destination kept
    qint64 srcFrom = 0;                         // first byte of the source copied
    QByteArray joint;                           // written between the two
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
            destEmptyArray = true; // an empty file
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
                return; // nothing to add: the destination stays as it is
            if (destEmptyArray) {
                keep = 0; // the source is the whole new array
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
    RowWalk(const ResultDatabase &db, int table, const ExportOptions &o)
        : m_reader(db, table, o.orderBy, o.viewStatement), m_opt(o)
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
        const qint64 total = o.viewStatement.isEmpty() ? db.rowCount(table) : o.viewRows;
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
    template <typename F> void run(F onRow)
    {
        FieldRow row;
        runOnReader([&](const ResultReader &reader) {
            const FieldRow all = reader.fieldRow();
            row.resize(m_cols.size());
            for (qsizetype i = 0; i < m_cols.size(); ++i)
                row[i] = all.at(m_cols.at(i));
            onRow(row);
        });
    }

    // The same, onRow reading the values of the reader's current row itself.
    template <typename F> void runOnReader(F onRow)
    {
        ProgressScope bar(m_toWrite);
        qint64 rowNo = 0;
        qsizetype nextPick = 0;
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
            onRow(m_reader);
            ++m_done;
            if (m_done % m_step == 0) {
                ui().progressSet(m_done);
                ui().processEvents();
            }
        }
        ui().progressSet(m_done);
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

// ---- values straight from the result table ---------------------------------------------------
//
// The usual values are formatted from the stored form of the result table into one byte buffer,
// giving the bytes the value-literal services give; any other value (an exact tie of the number
// texts, a text that is not valid UTF-8, a date or time not in its stored form, a byte string,
// ...) is handed to the services one by one.

bool isCp1252CodePage()
{
    QString n = ansiCodePage().toLower();
    n.remove(QLatin1Char('-'));
    n.remove(QLatin1Char('_'));
    return n == QLatin1String("windows1252") || n == QLatin1String("cp1252") || n == QLatin1String("1252");
}

bool allAscii(const unsigned char *p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] >= 0x80)
            return false;
    return true;
}

class StoredValueFormatter {
public:
    StoredValueFormatter(const QVector<ResultColumn> &columns, const QList<int> &picked, const QString &driverId)
        : m_driver(driverId), m_db2(driverId == QLatin1String("DB2")),
          m_isoTimestamps(driverId == QLatin1String("PG") || driverId == QLatin1String("SQLITE"))
    {
        for (int c : picked) {
            Column col;
            col.index = c;
            col.meta = columns.at(c);
            col.kind = valueKindOf(col.meta.type);
            col.memo = col.meta.type == FieldType::ftMemo || col.meta.type == FieldType::ftOraClob
                       || col.meta.type == FieldType::ftWideMemo;
            const FieldType t = col.meta.type;
            col.floating = isFloatType(t);
            col.number = isIntegerType(t) || col.floating;
            col.decimal = isDecimalType(t);
            col.moment = t == FieldType::ftDate || t == FieldType::ftTime || isDateTimeType(t);
            col.jsonKey = jsonAsciiString(col.meta.name).toLatin1() + ':';
            m_columns.push_back(col);
        }
        const QTimeZone zone = QTimeZone::systemTimeZone();
        m_zoneChanges = !zone.isValid() || zone.hasTransitions();
    }

    // One text/CSV line (without its line end) in the Windows-1252 code page. Values whose
    // separators are kept are enclosed as tmDelimitedField does. Each value is read once through
    // its sqlite3_value: the statement's column functions would lock and check the connection on
    // every call, several times a cell. (The values are the current row's, read on this thread.)
    void textLine(sqlite3_stmt *st, char sep, bool removeSeparator, std::string &out)
    {
        for (std::size_t i = 0; i < m_columns.size(); ++i) {
            if (i > 0)
                out += sep;
            const Column &c = m_columns[i];
            m_value.clear();
            const std::size_t mark = out.size();
            if (!plainText(sqlite3_column_value(st, c.index), c, m_value)
                || !appendCp1252(m_value, sep, removeSeparator, out)) {
                const FieldValue f = fieldOf(st, c);
                QString v = plainValueText(f, QStringLiteral("SQLITE"));
                const QString separator = QString(QLatin1Char(sep));
                v = removeSeparator ? removeSeparators(v, separator) : tmDelimitedField(v, separator);
                out += ansiEncode(v).toStdString();
            } else if (!removeSeparator) {
                encloseIfNeeded(out, mark, sep);
            }
        }
    }

    // One JSON row object, plain ASCII.
    void jsonObject(sqlite3_stmt *st, std::string &out)
    {
        out += '{';
        for (std::size_t i = 0; i < m_columns.size(); ++i) {
            if (i > 0)
                out += ',';
            const Column &c = m_columns[i];
            out.append(c.jsonKey.constData(), std::size_t(c.jsonKey.size()));
            if (!jsonValue(sqlite3_column_value(st, c.index), c, out))
                out += jsonFieldText(fieldOf(st, c), m_driver).toStdString();
        }
        out += '}';
    }

private:
    struct Column {
        int index = 0;
        ResultColumn meta;
        ValueKind kind = ValueKind::Char;
        bool memo = false;
        // the type's family, asked once a column instead of once a value
        bool number = false;   // integer or float
        bool floating = false; // float
        bool decimal = false;
        bool moment = false; // date, time or time stamp
        QByteArray jsonKey;  // "name":
    };

    FieldValue fieldOf(sqlite3_stmt *st, const Column &c) const
    {
        FieldValue f;
        f.name = c.meta.name;
        f.type = c.meta.type;
        f.size = c.meta.size;
        f.scale = c.meta.scale;
        f.value = ResultDatabase::valueOf(st, c.index, c.meta);
        f.isNull = !f.value.isValid();
        return f;
    }

    static void appendInteger(std::string &out, sqlite3_int64 v)
    {
        char b[24];
        const auto r = std::to_chars(b, b + sizeof b, v);
        out.append(b, std::size_t(r.ptr - b));
    }

    // A decimal stored as a float: its exact text as the result table gives it ("." separator).
    static bool appendDecimal(std::string &out, double d, int scale)
    {
        return scale > 0 ? numtext::appendFixed(out, d, scale) : numtext::appendFixedShortest(out, d);
    }

    // Whether the local time of the day given has the same offset from UTC all day long (no
    // clock change, so the stored wall time is the time the services show).
    bool steadyDay(int y, int m, int d)
    {
        if (!m_zoneChanges)
            return true;
        const qint64 key = qint64(y) * 10000 + m * 100 + d;
        const auto it = m_steadyDays.find(key);
        if (it != m_steadyDays.end())
            return it->second;
        const QDate day(y, m, d);
        const QDateTime from(day, QTime(0, 0)), to(day.addDays(1), QTime(0, 0));
        const bool steady =
            from.isValid() && to.isValid() && from.offsetFromUtc() == to.offsetFromUtc() && from.secsTo(to) == 86400;
        m_steadyDays.emplace(key, steady);
        return steady;
    }

    // The text plainValueText gives for the value of the driver in use, as UTF-8 bytes; false
    // when it is left to the services.
    bool plainText(sqlite3_value *val, const Column &c, std::string &v)
    {
        const int storage = sqlite3_value_type(val);
        const FieldType t = c.meta.type;
        if (storage == SQLITE_NULL)
            return true;
        if (storage == SQLITE_BLOB) {
            // large objects other than memo texts give nothing
            return c.kind == ValueKind::Blob && !c.memo;
        }
        bool decimalText = false;
        if (c.number || (storage != SQLITE_TEXT && !c.decimal && t != FieldType::ftBoolean)) {
            if (storage == SQLITE_INTEGER && !c.floating)
                appendInteger(v, sqlite3_value_int64(val));
            else if (storage != SQLITE_TEXT && !numtext::appendShownDouble(v, sqlite3_value_double(val)))
                return false;
            if (storage != SQLITE_TEXT) {
                if (c.kind == ValueKind::Blob && !c.memo)
                    v.clear();
                else if (m_db2 && c.kind != ValueKind::Char)
                    return false;
                return true;
            }
        } else if (t == FieldType::ftBoolean) {
            if (storage != SQLITE_INTEGER)
                return false;
            v += sqlite3_value_int64(val) != 0 ? "True" : "False";
            return true;
        } else if (c.decimal) {
            if (storage == SQLITE_INTEGER) {
                // a whole amount stored as an integer still shows the column's decimals
                appendInteger(v, sqlite3_value_int64(val));
                if (c.meta.scale > 0)
                    v.append(1, ',').append(std::size_t(c.meta.scale), '0');
                return true;
            }
            if (storage == SQLITE_FLOAT) {
                if (!appendDecimal(v, sqlite3_value_double(val), c.meta.scale))
                    return false;
                std::replace(v.begin(), v.end(), '.', ',');
                return true;
            }
            decimalText = true;
        } else if (c.moment) {
            return dateTimeText(val, c, v);
        } else if (isBlobType(t)) {
            return false;
        }
        // a text: as stored, "&apos;" as a blank in plain texts, trailing blanks and controls removed
        const char *p = reinterpret_cast<const char *>(sqlite3_value_text(val));
        const std::size_t n = std::size_t(sqlite3_value_bytes(val));
        if (c.kind == ValueKind::Char && n >= 6 && std::memchr(p, '&', n)) {
            for (std::size_t i = 0; i < n; ++i) {
                if (p[i] == '&' && i + 6 <= n && std::memcmp(p + i, "&apos;", 6) == 0) {
                    v += ' ';
                    i += 5;
                } else {
                    v += p[i];
                }
            }
        } else if (c.kind == ValueKind::Char || c.memo) {
            v.append(p, n);
        } else {
            return false;
        }
        if (decimalText)
            std::replace(v.begin(), v.end(), '.', ',');
        std::size_t e = v.size();
        while (e > 0 && static_cast<unsigned char>(v[e - 1]) <= 32)
            --e;
        v.resize(e);
        return true;
    }

    // Dates, times and time stamps in their stored form, as the stored-value codec reads them
    // (stored::readDate, readTime, readTimestamp); any other text is left to the services.
    bool dateTimeText(sqlite3_value *val, const Column &c, std::string &v)
    {
        if (sqlite3_value_type(val) != SQLITE_TEXT)
            return false;
        const char *p = reinterpret_cast<const char *>(sqlite3_value_text(val));
        const int n = sqlite3_value_bytes(val);
        const FieldType t = c.meta.type;
        stored::Moment m;
        char b[32];
        if (t == FieldType::ftTime) {
            if (!stored::readTime(p, n, m))
                return false;
            v.append(p, 8);
            return true;
        }
        if (t == FieldType::ftDate) {
            if (!stored::readDate(p, n, m))
                return false;
            std::memcpy(b, p + 8, 2);
            b[2] = '.';
            std::memcpy(b + 3, p + 5, 2);
            b[5] = '.';
            std::memcpy(b + 6, p, 4);
            v.append(b, 10);
            return true;
        }
        if (!stored::readTimestamp(p, n, m) || !steadyDay(m.year, m.month, m.day))
            return false;
        if (t == FieldType::ftTimeStamp && m_db2)
            return false;
        // the milliseconds as three digits
        const char ms[4] = {'.', char('0' + m.msec / 100), char('0' + m.msec / 10 % 10), char('0' + m.msec % 10)};
        if (t == FieldType::ftTimeStamp && m_isoTimestamps) {
            std::memcpy(b, p, 19);
            b[10] = ' ';
            std::memcpy(b + 19, ms, 4);
            v.append(b, 23);
            return true;
        }
        std::memcpy(b, p + 8, 2);
        b[2] = '.';
        std::memcpy(b + 3, p + 5, 2);
        b[5] = '.';
        std::memcpy(b + 6, p, 4);
        b[10] = ' ';
        std::memcpy(b + 11, p + 11, 8);
        int len = 19;
        if (m.msec != 0) {
            std::memcpy(b + 19, ms, 4);
            len = 23;
        }
        v.append(b, std::size_t(len));
        return true;
    }

    // The bytes of the value from mark to the end of out enclosed in double quotes (inner ones
    // doubled) when they hold the separator, a CR or an LF, or begin with a double quote.
    static void encloseIfNeeded(std::string &out, std::size_t mark, char sep)
    {
        const char *p = out.data() + mark;
        const std::size_t n = out.size() - mark;
        if (n == 0 || (p[0] != '"' && !std::memchr(p, sep, n) && !std::memchr(p, '\n', n) && !std::memchr(p, '\r', n)))
            return;
        const std::string value = out.substr(mark);
        out.resize(mark);
        out += '"';
        for (const char ch : value) {
            if (ch == '"')
                out += '"';
            out += ch;
        }
        out += '"';
    }

    // The bytes of a value text in Windows-1252, the separator, CR LF, CR and LF as one blank
    // when asked; false when the text is not valid UTF-8.
    bool appendCp1252(const std::string &v, char sep, bool removeSeparator, std::string &out)
    {
        const auto *p = reinterpret_cast<const unsigned char *>(v.data());
        const auto *end = p + v.size();
        const std::size_t mark = out.size();
        // Most values are plain ASCII with nothing to remove: copied in one piece.
        const bool plain = removeSeparator ? std::none_of(p, end,
                                                          [sep](unsigned char b) {
                                                              return b >= 0x80 || b == '\r' || b == '\n'
                                                                     || b == static_cast<unsigned char>(sep);
                                                          })
                                           : allAscii(p, v.size());
        if (plain) {
            out += v;
            return true;
        }
        while (p < end) {
            const unsigned char b = *p;
            if (b < 0x80) {
                if (removeSeparator && (b == '\r' || b == '\n' || b == static_cast<unsigned char>(sep))) {
                    out += ' ';
                    p += (b == '\r' && p + 1 < end && p[1] == '\n') ? 2 : 1;
                } else {
                    out += char(b);
                    ++p;
                }
                continue;
            }
            char32_t cp;
            if (!utf8::nextCodePoint(p, end, cp)) {
                out.resize(mark);
                return false;
            }
            if (cp >= 0x10000) {
                out += "??"; // two UTF-16 units, neither in the code page
                continue;
            }
            out += cp1252Byte(char16_t(cp));
        }
        return true;
    }

    char cp1252Byte(char16_t u)
    {
        if (u >= 0xA0 && u <= 0xFF)
            return char(u);
        const auto it = m_codePage.find(u);
        if (it != m_codePage.end())
            return it->second;
        const QByteArray b = ansiEncode(QString(QChar(u)));
        const char c = b.size() == 1 ? b.at(0) : '?';
        m_codePage.emplace(u, c);
        return c;
    }

    // The JSON text of the value; false when it is left to the services.
    bool jsonValue(sqlite3_value *val, const Column &c, std::string &out)
    {
        const int storage = sqlite3_value_type(val);
        const FieldType t = c.meta.type;
        if (storage == SQLITE_NULL) {
            out += "null";
            return true;
        }
        if (isJsonIntegerType(t)) {
            if (storage != SQLITE_INTEGER)
                return false;
            appendInteger(out, sqlite3_value_int64(val));
            return true;
        }
        if (t == FieldType::ftBoolean) {
            if (storage != SQLITE_INTEGER)
                return false;
            out += sqlite3_value_int64(val) != 0 ? "true" : "false";
            return true;
        }
        if (isJsonFloatType(t)) {
            if (storage != SQLITE_INTEGER && storage != SQLITE_FLOAT)
                return false;
            if (t == FieldType::ftFloat)
                return numtext::appendJsonDouble(out, sqlite3_value_double(val));
            if (storage == SQLITE_INTEGER) {
                appendInteger(out, sqlite3_value_int64(val));
                if (t != FieldType::ftFloat && c.meta.scale > 0)
                    out.append(1, '.').append(std::size_t(c.meta.scale), '0');
                return true;
            }
            return appendDecimal(out, sqlite3_value_double(val), c.meta.scale);
        }
        m_value.clear();
        if (!plainText(val, c, m_value))
            return false;
        // a string: "{" and "}" as blanks, quotes and backslashes escaped, the rest outside
        // 32..127 as \u escapes of its UTF-16 units
        static const char hex[] = "0123456789abcdef";
        auto escape = [&](char16_t u) {
            const char e[6] = {'\\', 'u', hex[(u >> 12) & 0xF], hex[(u >> 8) & 0xF], hex[(u >> 4) & 0xF], hex[u & 0xF]};
            out.append(e, 6);
        };
        const std::size_t mark = out.size();
        out += '"';
        const auto *p = reinterpret_cast<const unsigned char *>(m_value.data());
        const auto *end = p + m_value.size();
        while (p < end) {
            const unsigned char b = *p;
            if (b < 0x80) {
                ++p;
                if (b == '"')
                    out += "\\\"";
                else if (b == '\\')
                    out += "\\\\";
                else if (b == '{' || b == '}')
                    out += ' ';
                else if (b < 32)
                    escape(b);
                else
                    out += char(b);
                continue;
            }
            char32_t cp;
            if (!utf8::nextCodePoint(p, end, cp)) {
                out.resize(mark);
                return false;
            }
            if (cp >= 0x10000) {
                escape(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
                escape(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
            } else {
                escape(char16_t(cp));
            }
        }
        out += '"';
        return true;
    }

    std::vector<Column> m_columns;
    QString m_driver;
    bool m_db2 = false;
    bool m_isoTimestamps = false;
    bool m_zoneChanges = false;
    std::unordered_map<qint64, bool> m_steadyDays;
    std::unordered_map<char16_t, char> m_codePage;
    std::string m_value;
};

void exportText(RowWalk &walk, const ResultDatabase &db, int table, const ExportOptions &o, bool exists,
                ExportOutcome &out)
{
    const QString &target = o.target;
    QFile old(target);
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
        QStringList names = walk.names();
        if (!o.removeSeparator)
            for (QString &n : names)
                n = tmDelimitedField(n, o.separator);
        const QString header = names.join(o.separator);
        if (o.collectBodyData)
            out.locInBodyAttachedData << header;
        buf += ansiEncode(header.startsWith(QLatin1String("ID")) ? QLatin1Char(' ') + header : header);
        buf += "\r\n";
    }
    const bool direct = !o.perValueServices && !o.collectBodyData && isCp1252CodePage() && o.separator.size() == 1
                        && o.separator.at(0).unicode() > 32 && o.separator.at(0).unicode() < 127;
    if (direct) {
        flush();
        StoredValueFormatter values(db.columns(table), walk.columns(), QStringLiteral("SQLITE"));
        const char sep = char(o.separator.at(0).unicode());
        std::string lines;
        lines.reserve(kFlushAt + 64 * 1024);
        // The lines are made while the writing thread writes the block before.
        BlockWriter writer(f);
        const auto raiseWriteError = [&] {
            writer.finish();
            const QString reason = ioReason(f);
            f.cancelWriting();
            throw PkqError(fileWriteError(target, reason));
        };
        walk.runOnReader([&](const ResultReader &reader) {
            values.textLine(reader.statement(), sep, o.removeSeparator, lines);
            lines += "\r\n";
            if (qint64(lines.size()) >= kFlushAt && !writer.submit(lines))
                raiseWriteError();
        });
        if (!writer.submit(lines) || !writer.finish())
            raiseWriteError();
    } else {
        QStringList values;
        walk.run([&](const FieldRow &row) {
            values.clear();
            for (const FieldValue &fv : row) {
                const QString v = plainValueText(fv, QStringLiteral("SQLITE"));
                values << (o.removeSeparator ? removeSeparators(v, o.separator) : tmDelimitedField(v, o.separator));
            }
            const QString line = values.join(o.separator);
            if (o.collectBodyData)
                out.locInBodyAttachedData << line;
            buf += ansiEncode(line);
            buf += "\r\n";
            if (buf.size() >= kFlushAt)
                flush();
        });
    }
    flush();
    commitOrRaise(f, target);
}

void exportXlsx(RowWalk &walk, const ResultDatabase &db, int table, const ExportOptions &o, bool exists,
                ExportOutcome &out)
{
    XlsxWriterOptions wo;
    wo.constantMemory = true;
    std::unique_ptr<XlsxWriter> w;
    int row = 0;
    if (exists) {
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
        throw PkqError(
            QStringLiteral("Memoria non sufficiente per proseguire, selezionare tipologia di file diversa da Excel."));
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

void exportJson(RowWalk &walk, const ResultDatabase &db, int table, const ExportOptions &o, bool exists,
                ExportOutcome &out)
{
    const QString file = exists ? tmJsonStagingFile(o.target) : o.target;
    // the staging file of an append goes whatever the outcome
    struct StagingFile {
        QString name;
        ~StagingFile()
        {
            if (!name.isEmpty())
                QFile::remove(name);
        }
    } staging{exists ? file : QString()};
    if (o.collectBodyData)
        out.locInBodyAttachedData << QString();
    TJSONWriterStream js;
    js.jspCreate(file);
    if (!o.perValueServices && !o.collectBodyData) {
        StoredValueFormatter values(db.columns(table), walk.columns(), o.driverId);
        std::string obj;
        walk.runOnReader([&](const ResultReader &reader) {
            obj.clear();
            values.jsonObject(reader.statement(), obj);
            js.jspAddRow(obj.data(), qsizetype(obj.size()));
        });
    } else {
        walk.run([&](const FieldRow &row) {
            const QString obj = jsonRowObject(row, o.driverId);
            js.jspAddRow(obj);
            if (o.collectBodyData)
                out.locInBodyAttachedData << obj;
        });
    }
    js.jspClose();
    if (exists) {
        out.appended = true;
        tmExecAppendFile(o.target, file, true);
    }
}
} // namespace

ExportOutcome tmExportResultTable(const ResultDatabase &db, int table, const ExportOptions &o)
{
    // A name claimed for this export is a new file though it exists, empty; a failed export
    // gives it up again.
    const bool claimed = takeClaim(o.target);
    try {
        if (!db.isOpen(table))
            throw PkqError(QStringLiteral("Nessun database attivo, funzione non disponibile."));
        if (o.target.trimmed().isEmpty())
            throw PkqError(QStringLiteral("File di destinazione non definito."));
        ensureFolderOf(o.target);
        ExportOutcome out;
        out.file = o.target;
        // One export to a target at a time: whether it exists, and what it holds, is read under
        // the lock.
        const ExportTargetLock lock(o.target);
        const bool exists = !claimed && QFileInfo::exists(o.target);
        // The walk hides its progress bar on every way out; the busy state is the caller's.
        RowWalk walk(db, table, o);
        switch (o.format) {
        case ExportFormat::Xlsx: exportXlsx(walk, db, table, o, exists, out); break;
        case ExportFormat::Txt:
        case ExportFormat::Csv: exportText(walk, db, table, o, exists, out); break;
        case ExportFormat::Json: exportJson(walk, db, table, o, exists, out); break;
        }
        out.rows = walk.done();
        out.stopped = walk.stopped();
        return out;
    } catch (...) {
        if (claimed)
            dropClaimedFile(o.target);
        throw;
    }
}

void tmExportFinished(const ExportOutcome &o)
{
    tmMessageZptBox(QStringLiteral("Esporta Dati"),
                    QStringLiteral("Preparazione file [") + o.file + QStringLiteral("], eseguita ") + o.outcomeWord());
    tmLastExportFile().file = o.file;
    tmLastExportFile().hint = QStringLiteral(" Apertura del file generato [") + o.file + QStringLiteral("]");
    tmLastExportFile().bodyData = o.locInBodyAttachedData;
}

ExportOutcome tmExportTab(ResultTabs &tabs, int position, const ExportMenuState &menu, ExportOptions options,
                          const PkqSession &session)
{
    if (position < 0 || position >= tabs.count() || !tabs.db().isOpen(tabs.tableOf(position)))
        throw PkqError(QStringLiteral("Nessun database attivo, funzione non disponibile."));
    const ResultTab &tab = tabs.tab(position);
    SpecialCommands sc;
    tmExtractSpecialCommandFromSQL(tab.fdMemSQLStmOriginal, session.parms.wndParmCodGen, session.parms.wndParmValGen,
                                   sc);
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
    const PipelineRunState &st = runner.state();
    PkqSession &session = runner.session();
    ResultTabs &tabs = runner.tabs();
    runner.setExportedRecordCount(0);
    if (st.dcModExeRun == RunMode::Cancelled || tabs.count() == 0)
        return;
    const int position = tabs.selected() >= 0 ? tabs.selected() : tabs.count() - 1;
    if (!tabs.db().isOpen(tabs.tableOf(position)))
        return;
    // the directives of this packed query only: a target named by an earlier one does not carry over
    SpecialCommands sc;
    tmExtractSpecialCommandFromSQL(st.sqlStmExeRUN_Origin, session.parms.wndParmCodGen, session.parms.wndParmValGen,
                                   sc);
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
    o.stopRequested = [&runner] { return runner.stopRequested(); };
    const ExportOutcome out = tmExportResultTable(tabs.db(), tabs.tableOf(position), o);
    tmExportFinished(out);
    runner.setExportedRecordCount(out.rows);
    session.run.dcBatchTotalRecord += out.rows;
    // A run the system asked to end mails nothing.
    if (!runner.stopRequested())
        tmBatchSendMail(sc, out.file, out.locInBodyAttachedData, session.run.dcBatchTotalRecord, session.config);
}

} // namespace pkq
