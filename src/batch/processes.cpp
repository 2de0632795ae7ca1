#include "batch/processes.h"
#include "core/interaction.h"
#include "core/pkqerror.h"
#include "core/termination.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace pkq {

namespace {

struct Launch {
    QString program;
    QStringList arguments;
};

// The program as given: trimmed, without the double quotes around it. A document (an existing file
// that is not executable) goes to the desktop's opener with the arguments after it.
Launch resolveLaunch(const QString &qmProgram, const QStringList &qmArguments)
{
    QString program = qmProgram.trimmed();
    if (program.size() >= 2 && program.startsWith(QLatin1Char('"')) && program.endsWith(QLatin1Char('"')))
        program = program.mid(1, program.size() - 2).trimmed();
    const QFileInfo info(program);
    if (info.isFile() && !info.isExecutable()) {
        const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        if (!opener.isEmpty())
            return {opener, QStringList{info.absoluteFilePath()} + qmArguments};
    }
    return {program, qmArguments};
}

void prepare(QProcess &process, const Launch &launch)
{
    process.setProgram(launch.program);
    process.setArguments(launch.arguments);
    // The started program has nobody to talk to on its input; its output goes where ours goes, so
    // that nothing fills up a pipe that nobody reads.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedChannels);
}

QString startFailureText(const QProcess &process, const QString &program)
{
    QString text = process.errorString();
    if (text.isEmpty())
        text = QStringLiteral("Impossibile avviare [") + program + QStringLiteral("].");
    return text;
}

void showStartFailure(const QProcess &process, const QString &program)
{
    ui().showMessage(QString(), startFailureText(process, program));
}

QString procPath(qint64 pid, const char *entry)
{
    return QStringLiteral("/proc/") + QString::number(pid) + QLatin1Char('/') + QLatin1String(entry);
}

// The executable of a process, without the " (deleted)" the kernel adds when the file was replaced
// since the process started. Empty when it cannot be read.
QString executableOf(qint64 pid)
{
    const QByteArray link = QFile::encodeName(procPath(pid, "exe"));
    QByteArray buf(4096, '\0');
    const ssize_t n = ::readlink(link.constData(), buf.data(), size_t(buf.size()) - 1);
    if (n <= 0)
        return {};
    QString path = QFile::decodeName(buf.left(int(n)));
    static const QString deleted = QStringLiteral(" (deleted)");
    if (path.endsWith(deleted) && !QFileInfo::exists(path))
        path.chop(deleted.size());
    return path;
}

// The state letter of /proc/<pid>/stat (after the name in parentheses); 0 when unreadable.
char processState(qint64 pid)
{
    QFile f(procPath(pid, "stat"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = f.readAll();
    const int close = stat.lastIndexOf(')');
    if (close < 0 || close + 2 >= stat.size())
        return 0;
    return stat.at(close + 2);
}

// Running: the process exists and has not ended (zombies have ended, they wait to be collected).
bool isRunning(qint64 pid)
{
    const char state = processState(pid);
    return state != 0 && state != 'Z' && state != 'X' && state != 'x';
}

bool ownerOf(qint64 pid, uint &uid)
{
    struct stat st;
    const QByteArray dir = QFile::encodeName(QStringLiteral("/proc/") + QString::number(pid));
    if (::stat(dir.constData(), &st) != 0)
        return false;
    uid = st.st_uid;
    return true;
}

QString userName(uint uid)
{
    struct passwd pw;
    struct passwd *found = nullptr;
    QByteArray buf(16384, '\0');
    if (::getpwuid_r(uid, &pw, buf.data(), size_t(buf.size()), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

qint64 parsePid(const QString &text)
{
    bool ok = false;
    const qint64 pid = text.trimmed().toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

} // namespace

// ---- starting programs ----------------------------------------------------------------------

bool tmExecNewProcess(const QString &qmProgram, const QString &qmParams, int qmShowMode)
{
    return tmExecNewProcess(qmProgram, QProcess::splitCommand(qmParams), qmShowMode);
}

bool tmExecNewProcess(const QString &qmProgram, const QStringList &qmArguments, int /*qmShowMode*/, qint64 *pid,
                      QString *errorText)
{
    QProcess process;
    const Launch launch = resolveLaunch(qmProgram, qmArguments);
    prepare(process, launch);
    qint64 started = 0;
    if (launch.program.isEmpty() || !process.startDetached(&started)) {
        if (errorText)
            *errorText = startFailureText(process, launch.program);
        else
            showStartFailure(process, launch.program);
        return false;
    }
    if (pid)
        *pid = started;
    return true;
}

int tmRunAndWait(const QString &qmProgram, const QString &qmParams, int qmShowMode)
{
    return tmRunAndWait(qmProgram, QProcess::splitCommand(qmParams), qmShowMode);
}

int tmRunAndWait(const QString &qmProgram, const QStringList &qmArguments, int /*qmShowMode*/)
{
    QProcess process;
    const Launch launch = resolveLaunch(qmProgram, qmArguments);
    prepare(process, launch);
    if (launch.program.isEmpty()) {
        showStartFailure(process, launch.program);
        return -1;
    }
    process.start();
    if (!process.waitForStarted(-1)) {
        showStartFailure(process, launch.program);
        return -1;
    }
    // Steps of 50 ms; between them the window repaints and the stop button stays alive. When the
    // system asks this program to end, the program waited for is asked to end too (once), so that
    // both end in order.
    bool passedOn = false;
    while (!process.waitForFinished(50)) {
        if (process.state() == QProcess::NotRunning)
            break;
        if (!passedOn && terminationRequested()) {
            process.terminate();
            passedOn = true;
        }
        ui().processEvents();
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// ---- processes of the machine ---------------------------------------------------------------

QList<ProcessInfo> tmProcessSnapshot()
{
    QList<ProcessInfo> out;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        const qint64 pid = parsePid(entry);
        if (pid == 0 || QString::number(pid) != entry)
            continue;
        ProcessInfo info;
        info.pid = pid;
        if (!ownerOf(pid, info.ownerUid))
            continue; // ended meanwhile
        info.executablePath = executableOf(pid);
        if (!info.executablePath.isEmpty()) {
            info.name = QFileInfo(info.executablePath).fileName();
        } else {
            QFile comm(procPath(pid, "comm"));
            if (comm.open(QIODevice::ReadOnly))
                info.name = QString::fromLocal8Bit(comm.readAll()).trimmed();
        }
        info.owner = userName(info.ownerUid);
        out.append(info);
    }
    std::sort(out.begin(), out.end(), [](const ProcessInfo &a, const ProcessInfo &b) { return a.pid < b.pid; });
    return out;
}

QStringList tmProcessIdList()
{
    QStringList ids;
    for (const ProcessInfo &p : tmProcessSnapshot())
        ids << QString::number(p.pid);
    return ids;
}

QStringList tmRefreshProcessList(const QString &qmAppFileName, const QStringList &qmPidList)
{
    const QString wanted = QFileInfo(qmAppFileName.trimmed()).fileName();
    QStringList out;
    if (wanted.isEmpty())
        return out;
    for (const QString &text : qmPidList) {
        const qint64 pid = parsePid(text);
        if (pid == 0 || !isRunning(pid))
            continue;
        const QString exe = executableOf(pid);
        if (exe.isEmpty())
            continue; // cannot be queried
        if (QFileInfo(exe).fileName().compare(wanted, Qt::CaseInsensitive) == 0)
            out << text;
    }
    return out;
}

bool tmKillProcessById(qint64 qmPid)
{
    // 0 and negative ids name process groups or every process: never accepted.
    if (qmPid <= 0 || qmPid > std::numeric_limits<pid_t>::max())
        return false;
    const pid_t pid = pid_t(qmPid);
    if (::kill(pid, 0) != 0)
        return false; // no such process, or not ours to terminate
    if (::kill(pid, SIGKILL) != 0) {
        const int err = errno;
        if (err == ESRCH)
            return false; // ended in between
        throw PkqError(QString::fromLocal8Bit(std::strerror(err)));
    }
    return true;
}

QStringList tmKillOtherCopies(const QString &dsnApplicationName, int qmGraceMs)
{
    const QString appFile = QFileInfo(dsnApplicationName.trimmed()).fileName();
    const qint64 self = QCoreApplication::applicationPid();
    const uint me = ::getuid();
    // The copies are asked to end first (a window can then leave in order, a batch run stop at
    // its next check); only those still running after the grace period are ended at once.
    QStringList asked;
    QList<qint64> pids;
    for (const QString &id : tmRefreshProcessList(appFile, tmProcessIdList())) {
        const qint64 pid = parsePid(id);
        uint owner = 0;
        if (pid <= 0 || pid == self || !ownerOf(pid, owner) || owner != me)
            continue;
        if (::kill(pid_t(pid), SIGTERM) == 0) {
            asked << id;
            pids << pid;
        }
    }
    QElapsedTimer waited;
    waited.start();
    auto anyRunning = [&] {
        for (qint64 pid : pids)
            if (isRunning(pid))
                return true;
        return false;
    };
    while (anyRunning() && waited.elapsed() < qmGraceMs)
        QThread::msleep(50);
    for (qint64 pid : pids)
        if (isRunning(pid))
            tmKillProcessById(pid);
    return asked;
}

} // namespace pkq
