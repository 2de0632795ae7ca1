/*
 * Writes the activity log of a run and shows its progress. Free functions build the log's file
 * name, the rounded step and percentage, and the error blocks. ActivityLog turns the codes OPN,
 * WRT and CLO into opening, appending to and closing one file, so OPN must come before WRT while
 * writing is enabled; methods such as writeStartLine compose its lines. ProgressDisplay counts
 * rows after tmProgressStart, reports through rowProcessed only when a step is due, and copies
 * that step into an open log during batch execution.
 */
#include "core/activitylog.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/pkqerror.h"

#include <QRegularExpression>

namespace pkq {

namespace {
const QString kCrLf = QStringLiteral("\r\n");

QString fileNamePart(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// The name without the part from its last "." on (the whole name when there is no ".").
QString withoutExtension(const QString &name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}
} // namespace

// For /q/SALES.pkq, process id 4321 and the folder /log/ the result is
// /log/SALES_PID_00004321.log. The folder is joined as it stands, so it has to end with its slash.
QString tmActivityLogFileName(const QString &qmPackedFile, qint64 dsnActualPID, const QString &dsnQueryActionLogFileDir)
{
    const QString name = withoutExtension(fileNamePart(qmPackedFile)) + QStringLiteral("_PID_")
                         + QStringLiteral("%1").arg(dsnActualPID, 8, 10, QLatin1Char('0'));
    // The extension change works on the file name only: a "." in the folder is not an extension.
    return dsnQueryActionLogFileDir + withoutExtension(name) + QStringLiteral(".log");
}

// Divides and rounds to the nearest integer, a tie going to the even neighbour: 250/100 gives 2,
// 350/100 gives 4. A zero denominator gives 0, which lets callers pass an empty total.
qint64 roundHalfEvenRatio(qint64 numerator, qint64 denominator)
{
    if (denominator == 0)
        return 0;
    // The sign is set aside and the magnitudes are divided, so that negative ratios round like
    // positive ones: -350/100 gives -4.
    const bool negative = (numerator < 0) != (denominator < 0);
    const quint64 n = numerator < 0 ? quint64(-numerator) : quint64(numerator);
    const quint64 d = denominator < 0 ? quint64(-denominator) : quint64(denominator);
    quint64 q = n / d;
    const quint64 r = n % d;
    // Twice the remainder against the divisor tells below, at or above one half without floating
    // point. On a tie only an odd quotient moves up.
    if (r * 2 > d || (r * 2 == d && (q & 1u)))
        ++q;
    return negative ? -qint64(q) : qint64(q);
}

// About one hundredth of the total. Up to 50 rows this is 0 (50/100 is a tie that goes to the even
// 0), and rowProcessed then reports each row.
qint64 tmProgressStepSize(qint64 qmMax) { return roundHalfEvenRatio(qmMax, 100); }

qint64 tmProgressPercent(qint64 qmPosition, qint64 qmMax) { return roundHalfEvenRatio(qmPosition * 100, qmMax); }

QString activityLogTime(const QDateTime &moment) { return moment.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

// The block carries no final line break because writeLines adds one. withoutBlank changes nothing
// but the blank after the opening asterisks.
QString cursorReadErrorBlock(const QString &statement, bool withoutBlank)
{
    return (withoutBlank ? QStringLiteral("***ERRORE") : QStringLiteral("*** ERRORE"))
           + QStringLiteral(" [Blocco del cursore in fase di lettura] ***") + kCrLf
           + QStringLiteral("*** Ultimo statement SQL processato :") + kCrLf + statement + kCrLf
           + QStringLiteral("*** FINE ***");
}

QString lobExportErrorBlock(qint64 records, qint64 objects, const QString &lastKey, const QString &file)
{
    return QStringLiteral("*** ERRORE [Anomalia in estrazione dati LOB] ***") + kCrLf
           + QStringLiteral("*** Record elaborati : ") + QString::number(records) + kCrLf
           + QStringLiteral("*** Numero oggetti   : ") + QString::number(objects) + kCrLf
           + QStringLiteral("*** Ultima chiave    : ") + lastKey + kCrLf + QStringLiteral("*** Nome del file    : ")
           + file + kCrLf + QStringLiteral("*** FINE ***");
}

// ---- ActivityLog ----------------------------------------------------------------------------

ActivityLog::ActivityLog(PkqSession &session) : m_session(session) {}

ActivityLog::~ActivityLog()
{
    if (m_file)
        m_file->close();
}

QString ActivityLog::selectLogFileFor(const QString &qmPackedFile)
{
    setLogFile(tmActivityLogFileName(qmPackedFile, m_session.identity.dsnActualPID,
                                     m_session.identity.dsnQueryActionLogFileDir));
    return logFile();
}

void ActivityLog::applyNoLogOption(const QString &options)
{
    // Writing is switched on first, so that a [NOLOG] from earlier options does not carry over to
    // these.
    setWriteEnabled(true);
    if (options.contains(QStringLiteral("[NOLOG]"), Qt::CaseInsensitive))
        setWriteEnabled(false);
}

void ActivityLog::tmWriteActivityLog(const QString &qmCode, const QString &qmText)
{
    // The code is checked before the enabled flag, so an invalid one throws even when logging is
    // off. With writing disabled the valid codes do nothing, CLO included.
    const QString code = qmCode.trimmed().toUpper();
    if (code != QLatin1String("OPN") && code != QLatin1String("WRT") && code != QLatin1String("CLO"))
        throw PkqError(QStringLiteral("Codice operazione log attività [") + qmCode + QStringLiteral("] non valido."));
    if (!writeEnabled())
        return;

    if (code == QLatin1String("OPN")) {
        const QString path = logFile();
        if (isOpen()) {
            // A repeated OPN for the same path keeps the open file; another path closes the old
            // file first.
            if (m_file->fileName() == path)
                return;
            m_file->close();
        }
        auto file = std::make_unique<QFile>(path);
        if (path.isEmpty() || !file->open(QIODevice::WriteOnly | QIODevice::Append))
            throw PkqError(QStringLiteral("Impossibile aprire il file di log attività [") + path + QStringLiteral("]: ")
                           + file->errorString());
        // m_file is replaced only once the new file is open, so a failed open never leaves an
        // unopened new file there.
        m_file = std::move(file);
    } else if (code == QLatin1String("WRT")) {
        writeLines(qmText);
    } else if (isOpen()) {
        m_file->close();
        m_file.reset();
    }
}

void ActivityLog::writeLines(const QString &text)
{
    if (!isOpen())
        throw PkqError(QStringLiteral("Impossibile scrivere nel file di log attività [") + logFile()
                       + QStringLiteral("]: file non aperto."));
    // Every line break of the text becomes CR LF.
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    // The pattern tries CR LF before the single characters, otherwise one such break would become
    // two. The text "a\nb" is written as a, CR LF, b, CR LF; an empty text gives a blank line.
    QString lines = text;
    lines.replace(breaks, kCrLf);
    const QByteArray bytes = ansiEncode(lines + kCrLf);
    // The comparison uses the encoded length, since the number of bytes can differ from the number
    // of characters. Flushing at each call hands the lines to the system at once and brings write
    // errors up here.
    if (m_file->write(bytes) != bytes.size() || !m_file->flush())
        throw PkqError(QStringLiteral("Impossibile scrivere nel file di log attività [") + m_file->fileName()
                       + QStringLiteral("]: ") + m_file->errorString());
}

void ActivityLog::writeStartLine(qint64 index, qint64 count, qint64 percent)
{
    write(QStringLiteral("*** Elaborazione - Avvio : ") + activityLogTime() + QStringLiteral(" - step n. ")
          + tmSetNumFmt(index) + QStringLiteral(" di ") + tmSetNumFmt(count) + QStringLiteral(" [")
          + tmSetNumFmt(percent) + QStringLiteral("%] ***"));
}

void ActivityLog::writeShortStartLine()
{
    write(QStringLiteral("*** Elaborazione - Avvio : ") + activityLogTime() + QStringLiteral(" ***"));
}

// Leaves out the first line of the statement and logs the trimmed rest. A statement of a single
// line therefore logs an empty line.
void ActivityLog::writeStatement(const QString &statement)
{
    static const QRegularExpression firstBreak(QStringLiteral("\r\n|\r|\n"));
    const QRegularExpressionMatch m = firstBreak.match(statement);
    write(m.hasMatch() ? statement.mid(m.capturedEnd()).trimmed() : QString());
}

void ActivityLog::writeObjectCount(qint64 n) { write(QStringLiteral("*** Numero oggetti   :  ") + QString::number(n)); }
void ActivityLog::writeErrorCount(qint64 n) { write(QStringLiteral("*** Numero errori    :  ") + QString::number(n)); }
void ActivityLog::writeRecordCount(qint64 n) { write(QStringLiteral("*** Numero record    :  ") + QString::number(n)); }

void ActivityLog::writeEndLine()
{
    write(QStringLiteral("*** Elaborazione - Fine  : ") + activityLogTime() + QStringLiteral(" ***"));
    write(QString());
}

namespace {
// The caller's callback replaces the default reset of the busy state; the two are not combined.
void goIdle(const std::function<void()> &backToIdle)
{
    if (backToIdle)
        backToIdle();
    else
        ui().setBusy(false);
}
} // namespace

void ActivityLog::fatalStop(const QString &commandName, const QString &errorBlock,
                            const std::function<void()> &backToIdle)
{
    // The interface goes idle before the log is touched, so a failing write cannot leave it busy.
    goIdle(backToIdle);
    try {
        write(QStringLiteral("*** Numero record    :  ") + QStringLiteral("-1"));
        write(errorBlock);
    } catch (...) {
        // The log is closed on this path too, and the write error goes to the caller in place of
        // the blocking error message.
        close();
        throw;
    }
    close();
    tmRaiseErrorMessage(QStringLiteral("Funzione [") + commandName + QStringLiteral("], rilevato errore bloccante."));
}

void ActivityLog::fatalStopBeforeOpen(const QString &commandName, const std::function<void()> &backToIdle)
{
    // The cursor was not opened, so neither a record count nor an error block is written, and the
    // log is left as it is.
    goIdle(backToIdle);
    tmRaiseErrorMessage(QStringLiteral("Funzione [") + commandName
                        + QStringLiteral("], rilevato errore bloccante in apertura cursore."));
}

// ---- ProgressDisplay ------------------------------------------------------------------------

void ProgressDisplay::tmProgressStart(qint64 qmMax)
{
    m_max = qmMax;
    m_step = tmProgressStepSize(qmMax);
    m_counter = 0;
    if (m_showStopButton)
        m_showStopButton();
    IUserInteraction &u = ui();
    // The old bar is destroyed before its successor is built, so the two never exist together.
    m_bar.reset();
    m_bar.emplace(qmMax, u);
    u.progressSet(0);
    u.setStatusText(StatusArea::Result, 0,
                    QStringLiteral("[") + tmSetNumFmt(qint64(0)) + QLatin1Char('/') + tmSetNumFmt(qmMax)
                        + QLatin1Char(']'));
    u.setStatusText(StatusArea::Result, 1, QString());
    u.setStatusText(StatusArea::Result, 2, qmMax != 0 ? QStringLiteral("..in esecuzione..") : QString());
}

void ProgressDisplay::tmProgressStep(qint64 qmPosition, const QString &qmText)
{
    const qint64 percent = tmProgressPercent(qmPosition, m_max);
    IUserInteraction &u = ui();
    u.progressSet(qmPosition);
    u.setStatusText(StatusArea::Result, 0,
                    QStringLiteral("[") + tmSetNumFmt(qmPosition) + QLatin1Char('/') + tmSetNumFmt(m_max)
                        + QLatin1Char(']'));
    u.setStatusText(StatusArea::Result, 1, QStringLiteral("[") + tmSetNumFmt(percent) + QStringLiteral("%]"));
    // Up to 100 rows the step is at most 1, so each row is reported and its text can be shown;
    // larger totals leave this panel alone.
    if (m_max <= 100)
        u.setStatusText(StatusArea::Result, 2, QStringLiteral("[") + qmText + QLatin1Char(']'));
    // Only a log that the running command opened receives the step.
    if (m_log.session().run.dsnBatchExecution && m_log.writeEnabled() && m_log.isOpen())
        m_log.write(QStringLiteral("*** Stato di avanzamento : ") + activityLogTime() + QStringLiteral(" - step n. ")
                    + tmSetNumFmt(qmPosition) + QStringLiteral(" di ") + tmSetNumFmt(m_max) + QStringLiteral(" [")
                    + tmSetNumFmt(percent) + QStringLiteral("%] ***"));
    // Shortens the last step so that the final row is reported as well. With 350 rows the step is
    // 4; at 348 the next would be 352, so it becomes 2 and the report falls on 350, after which it
    // is 0.
    if (qmPosition + m_step > m_max)
        m_step = qMax<qint64>(0, m_max - qmPosition);
    // Pending events run last, when the panels and the next step are already up to date.
    u.processEvents();
}

bool ProgressDisplay::rowProcessed(qint64 qmPosition, const QString &qmText)
{
    return rowProcessed(qmPosition, [&qmText] { return qmText; });
}

// The text comes from a function so that it is built only when a report is due. With a step of 4,
// rows 1 to 3 return false and row 4 reports and returns true.
bool ProgressDisplay::rowProcessed(qint64 qmPosition, const std::function<QString()> &qmText)
{
    ++m_counter;
    if (m_counter < m_step)
        return false;
    // The counter restarts before the report, so an exception from it does not make the following
    // row due as well.
    m_counter = 0;
    tmProgressStep(qmPosition, qmText());
    return true;
}

} // namespace pkq
