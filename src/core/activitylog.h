#pragma once
// Activity log of the special commands and the progress display of long operations.
//
// Every special command writes a plain-text log: a start line, the statement it runs, its own
// lines, counters and an end line, or an error block when it stops. The log lives in the log
// folder (dsnQueryActionLogFileDir) under a name made of the running packed query and the process
// id, so that all commands of one packed query append to one file and parallel copies of the
// program write to different files. Long operations drive the progress bar and the status panels
// of the result area; in batch mode each progress step also goes to the log.
#include "core/interaction.h"
#include "core/session.h"

#include <QDateTime>
#include <QFile>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace pkq {

// ---- names and numbers -----------------------------------------------------------------------

// Log folder + packed query file name without its extension + "_PID_" + process id padded to 8
// digits, then the extension of that name (from its last ".") replaced by ".log". A packed query
// named "A.B.pkq" therefore logs to "A.log": the part from the remaining dot on is replaced.
QString tmActivityLogFileName(const QString &qmPackedFile, qint64 dsnActualPID,
                              const QString &dsnQueryActionLogFileDir);

// numerator / denominator to the nearest integer, ties to the even neighbour (0 when the
// denominator is 0).
qint64 roundHalfEvenRatio(qint64 numerator, qint64 denominator);
// Rows per progress step: max / 100 to the nearest integer, ties to even (50 -> 0, 150 -> 2).
qint64 tmProgressStepSize(qint64 qmMax);
// position / max x 100 to the nearest integer, ties to even; 0 when max is 0.
qint64 tmProgressPercent(qint64 qmPosition, qint64 qmMax);

// "yyyy-mm-dd hh:mm:ss", the time format of every log line.
QString activityLogTime(const QDateTime &moment = QDateTime::currentDateTime());

// The error block written when reading the query fails. The data export writes the variant
// that starts "***ERRORE" (withoutBlank).
QString cursorReadErrorBlock(const QString &statement, bool withoutBlank = false);
// The error block of a large-object export that fails in the middle.
QString lobExportErrorBlock(qint64 records, qint64 objects, const QString &lastKey, const QString &file);

// ---- the log ---------------------------------------------------------------------------------

// The writer of the activity log. The current file name (dsnQueryActionLogFile) and the switch
// (dsnWriteLogEnabled) are the session's; the open file is held here. Nothing is written while
// the switch is off.
class ActivityLog {
public:
    explicit ActivityLog(PkqSession &session);
    ~ActivityLog();
    ActivityLog(const ActivityLog &) = delete;
    ActivityLog &operator=(const ActivityLog &) = delete;

    PkqSession &session() const { return m_session; }

    QString logFile() const { return m_session.dsnQueryActionLogFile; }
    void setLogFile(const QString &path) { m_session.dsnQueryActionLogFile = path; }
    // Makes the log of qmPackedFile the current one (tmActivityLogFileName with the session's
    // process id and log folder) and returns its name.
    QString selectLogFileFor(const QString &qmPackedFile);

    bool writeEnabled() const { return m_session.run.dsnWriteLogEnabled; }
    void setWriteEnabled(bool on) { m_session.run.dsnWriteLogEnabled = on; }
    // For the commands that accept "[NOLOG]": the switch goes on, then off when the options hold
    // "[NOLOG]" (any letter case).
    void applyNoLogOption(const QString &options);

    bool isOpen() const { return m_file && m_file->isOpen(); }
    QString openFileName() const { return m_file ? m_file->fileName() : QString(); }

    // "OPN" opens the current file for appending (created when missing), "WRT" writes the text as
    // one line (a text with line breaks as several lines), "CLO" closes the file when it is open.
    // A file that cannot be opened or written raises PkqError; an unknown code too.
    void tmWriteActivityLog(const QString &qmCode, const QString &qmText = QString());
    void open() { tmWriteActivityLog(QStringLiteral("OPN")); }
    void write(const QString &text) { tmWriteActivityLog(QStringLiteral("WRT"), text); }
    void close() { tmWriteActivityLog(QStringLiteral("CLO")); }

    // ---- the frame of a special command's log ----
    // "*** Elaborazione - Avvio : " + time + " - step n. " + index + " di " + count + " [" + percent
    // + "%] ***", the numbers with thousands separators.
    void writeStartLine(qint64 index, qint64 count, qint64 percent);
    // "*** Elaborazione - Avvio : " + time + " ***" (file comparison and conversions).
    void writeShortStartLine();
    // The statement without its first line (the command itself), trimmed.
    void writeStatement(const QString &statement);
    void writeObjectCount(qint64 n); // "*** Numero oggetti   :  " + n
    void writeErrorCount(qint64 n);  // "*** Numero errori    :  " + n
    void writeRecordCount(qint64 n); // "*** Numero record    :  " + n
    // "*** Elaborazione - Fine  : " + time + " ***" and an empty line.
    void writeEndLine();

    // Fatal stop of a command whose log is open: back to idle, record count -1, the error block,
    // close, then raise "Funzione [" + name + "], rilevato errore bloccante.". backToIdle switches
    // the window back to idle; without one the busy cursor is switched off.
    [[noreturn]] void fatalStop(const QString &commandName, const QString &errorBlock,
                                const std::function<void()> &backToIdle = {});
    // A command that stops before its log is open: back to idle, then raise
    // "Funzione [" + name + "], rilevato errore bloccante in apertura cursore.".
    [[noreturn]] static void fatalStopBeforeOpen(const QString &commandName,
                                                 const std::function<void()> &backToIdle = {});

private:
    void writeLines(const QString &text);

    PkqSession &m_session;
    std::unique_ptr<QFile> m_file;
};

// ---- the progress display --------------------------------------------------------------------

// Progress bar and status panels of the result area for one long operation at a time. The bar
// it showed is hidden when the display goes out of scope, however the operation ended.
class ProgressDisplay {
public:
    explicit ProgressDisplay(ActivityLog &log) : m_log(log) {}

    // The window's stop button, shown by tmProgressStart (its owner hides it when the window goes
    // back to idle).
    void setStopButton(std::function<void()> show) { m_showStopButton = std::move(show); }

    // Stop button shown, bar from 0 to max, step size from the max, panel 0 "[0/max]", panel 1 empty, panel 2
    // "..in esecuzione.." (empty when max is 0).
    void tmProgressStart(qint64 qmMax);
    // Bar at the position, panels "[position/max]" and "[percent%]", panel 2 "[text]" when max is
    // at most 100; in batch mode the "*** Stato di avanzamento" line goes to the open log. The step
    // size shrinks so that the last step lands on max. Pending window messages then run.
    void tmProgressStep(qint64 qmPosition, const QString &qmText);
    // The caller's row counting in one place: counts one row, and when the counter reaches the
    // step size shows qmPosition and resets the counter. True when the display advanced.
    bool rowProcessed(qint64 qmPosition, const QString &qmText);
    // The same with the text made only when the display advances (for texts that cost to make).
    bool rowProcessed(qint64 qmPosition, const std::function<QString()> &qmText);

    qint64 max() const { return m_max; }
    qint64 stepSize() const { return m_step; }

private:
    ActivityLog &m_log;
    qint64 m_max = 0;
    qint64 m_step = 0;
    qint64 m_counter = 0;
    std::function<void()> m_showStopButton;
    std::optional<ProgressScope> m_bar;
};

} // namespace pkq
