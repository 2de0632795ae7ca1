#pragma once
// Starting other programs, waiting for them, listing and terminating processes.
//
// Programs are started directly, never through a shell: the program and its arguments travel as a
// list. A parameter text is split into arguments with the usual quoting rules (double quotes group
// words, three double quotes stand for one literal quote). A program path wrapped in double quotes
// loses them. A file that exists but is not executable (a document) is handed to the desktop's
// opener (xdg-open), as the "open" verb does.
#include <QList>
#include <QString>
#include <QStringList>

namespace pkq {

// Show modes of the started program's window. Programs on this platform open their own windows:
// the mode is accepted for the callers' sake and has no effect.
enum ShowMode { ShowHidden = 0, ShowNormal = 1 };

// Starts the program without waiting. False when it could not be started; the system's message
// text is then shown in a plain message box, or, when errorText is given, returned there instead.
// pid receives the new process id when given.
bool tmExecNewProcess(const QString &qmProgram, const QString &qmParams, int qmShowMode = ShowHidden);
bool tmExecNewProcess(const QString &qmProgram, const QStringList &qmArguments, int qmShowMode = ShowHidden,
                      qint64 *pid = nullptr, QString *errorText = nullptr);

// Starts the program and returns when it has ended, letting window messages run every 50 ms while
// it waits. Result: the program's exit code; -1 when it ended by a signal or was not started (the
// system's message text is then shown in a plain message box, and nothing is awaited).
int tmRunAndWait(const QString &qmProgram, const QString &qmParams, int qmShowMode = ShowHidden);
int tmRunAndWait(const QString &qmProgram, const QStringList &qmArguments, int qmShowMode = ShowHidden);

// One running process of the machine.
struct ProcessInfo {
    qint64 pid = 0;
    QString name;           // executable file name (the kernel's short name when the path is unreadable)
    QString executablePath; // empty when it cannot be read (other users' processes, kernel threads)
    QString owner;          // user name (the numeric id when it has no name)
    uint ownerUid = 0;
};

// The processes of the machine, ordered by id (a snapshot of /proc).
QList<ProcessInfo> tmProcessSnapshot();
// Their ids as decimal texts, in the same order.
QStringList tmProcessIdList();

// The ids of qmPidList (decimal texts), in list order, whose process is still running (not ended,
// not a zombie) and whose executable file name equals qmAppFileName, without regard to case. A path
// in qmAppFileName counts by its file name.
QStringList tmRefreshProcessList(const QString &qmAppFileName, const QStringList &qmPidList);

// Terminates the process at once. False when there is no such process or it may not be
// terminated; ids below 1 are refused (false). A failed termination raises PkqError.
bool tmKillProcessById(qint64 qmPid);

// Terminates the other running copies of this program: the current user's processes whose
// executable file name equals that of dsnApplicationName, never the current process. Each is
// asked to end (SIGTERM); those still running after qmGraceMs are ended at once (SIGKILL).
// Returns the ids terminated, in order.
QStringList tmKillOtherCopies(const QString &dsnApplicationName, int qmGraceMs = 5000);

} // namespace pkq
