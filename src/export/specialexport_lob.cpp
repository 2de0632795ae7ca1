// Special commands that run a query: large objects to files (EXPORTBLOBFROMSQL,
// EXPORTBLOBFROMSQLB64) and query rows to a delimited or JSON file (EXPORTDATAFROMSQL).
//
// Every output file is written through a temporary file and appears under its name only when it
// is whole; a command that stops on an error leaves no half-written file behind.
#include "core/activitylog.h"
#include "core/dbaccess.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/pkqerror.h"
#include "export/exportformats.h"
#include "export/specialexport.h"
#include "export/specialexport_internal.h"
#include "export/statementrows.h"
#include "run/resultdb.h"
#include "run/resulttabs.h"
#include "run/virtualstmt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

namespace pkq {

namespace {

const QString kCrLf = QStringLiteral("\r\n");

void startFrame(SpecialCommandCall &call, ActivityLog &log)
{
    log.open();
    if (call.context)
        log.writeStartLine(call.context->streamIndex, call.context->streamCount, call.context->streamPercent);
    else
        log.writeStartLine(1, 1, 100);
    log.writeStatement(call.statement);
}

bool endsWithSeparator(const QString &s) { return s.endsWith(QLatin1Char('/')) || s.endsWith(QLatin1Char('\\')); }

// ---- large objects ---------------------------------------------------------------------------

struct LobState {
    qint64 rows = 0, files = 0, skipped = 0;
    QString key, name;
};

// Why a cleaned name cannot be a file of the target folder, or empty when it can: an empty name
// would be the folder itself, a name beginning with "." a hidden file (".bashrc"), a separator or
// ".." a way out of the folder, and a name longer than the file system takes cannot be made.
QString lobNameProblem(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("nome vuoto");
    if (name.startsWith(QLatin1Char('.')))
        return QStringLiteral("nome di file nascosto");
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QLatin1String("..")))
        return QStringLiteral("nome con percorso");
    if (QFile::encodeName(name).size() > 255)
        return QStringLiteral("nome troppo lungo");
    return QString();
}

// name + " (n)" before the extension, with the first n from 2 that no file of this run has.
QString lobFreeName(const QString &name, const QSet<QString> &taken)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    for (qint64 n = 2;; ++n) {
        const QString candidate = stem + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')') + ext;
        if (!taken.contains(candidate))
            return candidate;
    }
}

} // namespace

QString tmCleanLobFileName(const QString &qmName, QString *qmTrimmedKey)
{
    QString name = qmName.trimmed();
    if (qmTrimmedKey)
        *qmTrimmedKey = name;
    if (name.isEmpty())
        name = QStringLiteral("NULL.TXT");
    static const QString kDrop = QStringLiteral(".:'/\\");
    auto strip = [](QString s) {
        QString out;
        out.reserve(s.size());
        for (QChar c : s)
            if (!kDrop.contains(c) && c.unicode() >= 32)
                out += c;
        return out;
    };
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    QString ext = dot >= 0 ? name.mid(dot) : QString();
    if (!ext.isEmpty()) {
        name.remove(ext, Qt::CaseSensitive);
        // an extension never carries folders or drive letters
        ext = QLatin1Char('.') + strip(ext.mid(1)).trimmed();
        if (ext == QLatin1String("."))
            ext.clear();
    }
    return strip(name).trimmed() + ext;
}

qint64 runLobExport(SpecialCommandCall &call)
{
    const bool base64 = call.locFromVirtual == QLatin1String("EXPORTBLOBFROMSQLB64");
    CommandLog cl(call);
    ActivityLog &log = cl.log;
    const QString name = call.locFromVirtual;
    startFrame(call, log);
    BusyScope busy;

    QString prefix = call.locToTable;
#ifndef Q_OS_WIN
    prefix.replace(QLatin1Char('\\'), QLatin1Char('/'));
#endif
    const QString folder = endsWithSeparator(prefix) ? prefix : QFileInfo(prefix).path() + QLatin1Char('/');
    if (prefix.isEmpty() || !QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        log.fatalStop(name, QStringLiteral("*** ERRORE [Cartella definita errata o mancante: ") + prefix
                                + QStringLiteral(" ] ***"));
    const QString realFolder = QFileInfo(folder).canonicalFilePath();

    std::unique_ptr<StatementRows> rows;
    try {
        rows = std::make_unique<StatementRows>(call, false, 50);
    } catch (const std::exception &) {
        rows.reset();
        log.fatalStop(name, cursorReadErrorBlock(call.query()));
    }
    LobState st;
    auto lobError = [&](const QString &reason) {
        rows.reset();
        QString block = lobExportErrorBlock(st.rows, st.files, st.key, st.name);
        if (!reason.isEmpty())
            block += kCrLf + reason;
        log.fatalStop(name, block);
    };
    if (rows->columnCount() == 0 || rows->columnCount() % 2 != 0)
        lobError(QString());

    const int pairs = rows->columnCount() / 2;
    // The names written by this run: a later object with the same name gets a name of its own
    // instead of replacing the file of the earlier one. Files of earlier runs are replaced.
    QSet<QString> written;
    auto skip = [&](const QString &reason) {
        ++st.skipped;
        log.write(QStringLiteral("*** ATTENZIONE [Nome file non ammesso, oggetto saltato] ***") + kCrLf
                  + QStringLiteral("*** Record             : ") + QString::number(st.rows) + kCrLf
                  + QStringLiteral("*** Chiave             : ") + st.key + kCrLf
                  + QStringLiteral("*** Nome del file      : ") + st.name + QStringLiteral(" (") + reason
                  + QLatin1Char(')'));
    };
    qint64 sinceEvents = 0;
    while (true) {
        if (stopRequested(call))
            break;
        bool more = false;
        try {
            more = rows->next();
        } catch (const std::exception &e) {
            // the cursor broke in the middle of the large objects
            lobError(errorText(e));
        }
        if (!more)
            break;
        ++st.rows;
        DbQuery *q = rows->query();
        for (int p = 0; p < pairs; ++p) {
            try {
                const DbField content = q->field(2 * p + 1);
                if (content.isNull())
                    continue;
                const DbField key = q->field(2 * p);
                st.name = tmCleanLobFileName(key.isNull() ? QString() : key.asString(), &st.key);
                // a name that cannot be a file of the folder skips this object, not the export
                QString problem = lobNameProblem(st.name);
                if (!problem.isEmpty()) {
                    skip(problem);
                    continue;
                }
                if (written.contains(st.name)) {
                    const QString own = lobFreeName(st.name, written);
                    log.write(QStringLiteral("*** ATTENZIONE [Nome file già scritto in questa elaborazione: ") + st.name
                              + QStringLiteral(", oggetto scritto come: ") + own + QStringLiteral(" ] ***"));
                    st.name = own;
                    problem = lobNameProblem(st.name);
                    if (!problem.isEmpty()) {
                        skip(problem);
                        continue;
                    }
                }
                const QString file = prefix + st.name;
                // the file must land in the target folder, whatever the name column held
                if (QFileInfo(QFileInfo(file).path()).canonicalFilePath() != realFolder) {
                    skip(QStringLiteral("fuori dalla cartella"));
                    continue;
                }
                const QByteArray bytes = content.asBytes();
                tmWriteFileWhole(file, base64 ? tmBase64Lines(bytes) : bytes);
                written.insert(st.name);
                ++st.files;
            } catch (const std::exception &e) {
                lobError(errorText(e));
            }
        }
        if (++sinceEvents >= 50) {
            sinceEvents = 0;
            ui().processEvents();
        }
    }
    rows.reset();
    if (st.skipped > 0) {
        const QString skipped = QStringLiteral("*** Oggetti saltati  :  ") + QString::number(st.skipped);
        log.write(skipped);
        ui().logLine(name + QStringLiteral(": ") + skipped);
    }
    log.writeObjectCount(st.files);
    log.writeRecordCount(st.rows);
    log.writeEndLine();
    log.close();
    return st.rows;
}

// ---- query rows to a file --------------------------------------------------------------------

namespace {

// The text of a value in a delimited line; with the separators kept, enclosed in double quotes
// when it holds one (tmDelimitedField).
QString delimitedValue(const FieldValue &f, const QString &sep, bool keep)
{
    if (f.isNull)
        return QStringLiteral("NULL");
    QString text = fieldValueText(f);
    if (isDecimalType(f.type) && f.value.typeId() == QMetaType::QString)
        text.replace(QLatin1Char('.'), QLatin1Char(','));
    if (!keep) {
        text.replace(kCrLf, QStringLiteral(" "));
        text.remove(QLatin1Char('\r'));
        text.remove(QLatin1Char('\n'));
        text.replace(sep, QStringLiteral(" "));
    }
    text = tmSetValCmpExtra(QStringLiteral("SQLITE"), text, QStringLiteral("'"), f, false, !keep);
    if (keep)
        return tmDelimitedField(text, sep);
    text.replace(sep, QStringLiteral(" "));
    return text;
}

constexpr qsizetype kFlushAt = 1 << 20;

} // namespace

qint64 runDataExport(SpecialCommandCall &call)
{
    CommandLog cl(call);
    ActivityLog &log = cl.log;
    const QString name = call.locFromVirtual;
    const SpecialOptions &o = call.options;
    const bool onlyRow = o.flag(QStringLiteral("ONLYROW"));
    const bool append = o.flag(QStringLiteral("ADDF"));
    const bool keep = o.flag(QStringLiteral("NOEXCL"));
    const bool local = o.flag(QStringLiteral("CRVN_VTAB"));
    QString sep = o.value(QStringLiteral("CSEP"));
    if (!o.hasValue(QStringLiteral("CSEP")) || sep.isEmpty())
        sep = QStringLiteral(";");
    const QString target = call.locToTable;
    const bool json = target.endsWith(QLatin1String(".JSON"), Qt::CaseInsensitive);
    const QString driver =
        call.context && !call.context->driverId.isEmpty() ? call.context->driverId : QStringLiteral("SQLITE");

    startFrame(call, log);
    BusyScope busy;

    const QString folder = QFileInfo(target).absolutePath();
    if (target.isEmpty() || QFileInfo(target).isDir() || !QDir().mkpath(folder))
        log.fatalStop(name, QStringLiteral("*** ERRORE [Cartella di destinazione errata o non esistente : ") + folder
                                + QStringLiteral("] ***"));
    // One writer of the target at a time (parallel runs appending to one file). The target is
    // replaced or extended only when the new file is whole: until then, an earlier file stays as
    // it was, whatever goes wrong.
    std::unique_ptr<ExportTargetLock> lock;
    try {
        lock = std::make_unique<ExportTargetLock>(target);
    } catch (const PkqError &e) {
        log.fatalStop(name, QStringLiteral("*** ERRORE [Errore rilevato in sede di scrittura file : ") + target
                                + QStringLiteral("] ***") + kCrLf + e.message());
    }
    const bool appending = append && QFileInfo::exists(target);

    std::unique_ptr<StatementRows> rows;
    try {
        rows = std::make_unique<StatementRows>(call, local, 0);
    } catch (const std::exception &) {
        rows.reset();
        log.fatalStop(name, cursorReadErrorBlock(call.query(), true));
    }

    qint64 written = 0;
    struct CursorBroken {};
    auto readRow = [&]() -> bool {
        try {
            return rows->next();
        } catch (const std::exception &) {
            throw CursorBroken{};
        }
    };

    try {
        if (json) {
            const QString file = appending ? tmJsonStagingFile(target) : target;
            // the staging file of an append goes whatever the outcome
            struct StagingFile {
                QString name;
                ~StagingFile()
                {
                    if (!name.isEmpty())
                        QFile::remove(name);
                }
            } staging{appending ? file : QString()};
            QString failure;
            try {
                TJSONWriterStream w;
                w.jspCreate(file);
                while (!stopRequested(call) && readRow()) {
                    w.jspAddRow(jsonRowObject(rows->row(), driver));
                    ++written;
                    if (written % 1000 == 0)
                        ui().processEvents();
                }
                w.jspClose();
                if (appending)
                    tmExecAppendFile(target, file, true);
            } catch (const PkqError &e) {
                failure = e.message();
            }
            if (!failure.isEmpty()) {
                rows.reset();
                log.writeRecordCount(-1);
                log.write(failure);
                log.close();
                tmRaiseErrorMessage(failure);
            }
        } else {
            QSaveFile f(target);
            f.setDirectWriteFallback(false);
            QString failure;
            QByteArray buf;
            auto flush = [&] {
                if (!buf.isEmpty() && f.write(buf) != buf.size())
                    throw PkqError(f.errorString());
                buf.clear();
            };
            try {
                if (!f.open(QIODevice::WriteOnly))
                    throw PkqError(f.errorString());
                if (appending) {
                    QFile old(target);
                    if (!old.open(QIODevice::ReadOnly))
                        throw PkqError(old.errorString());
                    while (!old.atEnd()) {
                        buf = old.read(kFlushAt);
                        flush();
                    }
                    // a last line without its end would glue the first new row to it
                    if (old.size() > 0) {
                        old.seek(old.size() - 1);
                        if (old.read(1) != "\n")
                            buf += "\r\n";
                    }
                } else if (!onlyRow) {
                    QStringList names = rows->names();
                    if (keep)
                        for (QString &n : names)
                            n = tmDelimitedField(n, sep);
                    const QString header = names.join(sep);
                    buf += ansiEncode(header.startsWith(QLatin1String("ID")) ? QLatin1Char(' ') + header : header);
                    buf += "\r\n";
                }
                QString line;
                while (!stopRequested(call) && readRow()) {
                    const FieldRow row = rows->row();
                    line.clear();
                    for (qsizetype i = 0; i < row.size(); ++i) {
                        if (i)
                            line += sep;
                        line += delimitedValue(row.at(i), sep, keep);
                    }
                    buf += ansiEncode(line);
                    buf += "\r\n";
                    ++written;
                    if (buf.size() >= kFlushAt) {
                        flush();
                        ui().processEvents();
                    }
                }
                flush();
                if (!f.commit())
                    throw PkqError(f.errorString());
            } catch (const PkqError &e) {
                failure = e.message();
            }
            if (!failure.isEmpty()) {
                f.cancelWriting();
                rows.reset();
                log.fatalStop(name, QStringLiteral("*** ERRORE [Errore rilevato in sede di scrittura file : ") + target
                                        + QStringLiteral("] ***") + kCrLf + failure);
            }
        }
    } catch (const CursorBroken &) {
        // the output written so far is discarded with its temporary file
        rows.reset();
        log.fatalStop(name, cursorReadErrorBlock(call.query(), true));
    }
    rows.reset();
    tmLastExportFile().file = target;
    tmLastExportFile().hint = QStringLiteral(" Apertura ultimo file esportato [") + target + QStringLiteral("]");
    log.writeRecordCount(written);
    log.writeEndLine();
    log.close();
    return 0;
}

} // namespace pkq
