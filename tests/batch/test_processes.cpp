#include "batch/processes.h"
#include "core/interaction.h"
#include "core/pkqerror.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

using namespace pkq;

// ---- helper modes of this very program ------------------------------------------------------
// Started with PKQ_PROCESS_HELPER in its environment, this test program plays a child instead of
// running the tests:
//   sleep              sleeps (up to a minute) until somebody terminates it
//   cleanterm          the same, but ends with exit code 7 when asked to end (SIGTERM); it prints
//                      "ready" once that answer is set up
//   ignoreterm         the same, ignoring the request to end (also prints "ready")
//   args:FILE          writes its arguments to FILE, one per line, and ends with exit code 5
//   killothers:FILE    terminates the other copies of its own executable and writes its own id and
//                      the ids it terminated to FILE
namespace {
int runHelperIfAsked()
{
    const QByteArray mode = qgetenv("PKQ_PROCESS_HELPER");
    if (mode.isEmpty())
        return 0;
    if (mode == "sleep") {
        ::sleep(60);
        ::_exit(0);
    }
    if (mode == "cleanterm") {
        // Ends in order when asked to: exit code 7.
        std::signal(SIGTERM, [](int) { ::_exit(7); });
        (void)!::write(1, "ready\n", 6);
        ::sleep(60);
        ::_exit(0);
    }
    if (mode == "ignoreterm") {
        std::signal(SIGTERM, SIG_IGN);
        (void)!::write(1, "ready\n", 6);
        for (int i = 0; i < 60; ++i)
            ::sleep(1);
        ::_exit(0);
    }
    const int colon = mode.indexOf(':');
    const QString file = QString::fromLocal8Bit(mode.mid(colon + 1));
    QStringList lines;
    int code = 0;
    if (mode.startsWith("args:")) {
        QFile cmdline(QStringLiteral("/proc/self/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> parts = cmdline.readAll().split('\0');
            for (int i = 1; i + 1 < parts.size(); ++i) // the last piece follows the final NUL
                lines << QString::fromLocal8Bit(parts.at(i));
        }
        code = 5;
    } else if (mode.startsWith("killothers:")) {
        const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
        lines << QString::number(::getpid());
        lines << tmKillOtherCopies(self);
    }
    QFile out(file);
    if (out.open(QIODevice::WriteOnly))
        out.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toLocal8Bit());
    out.close();
    ::_exit(code);
}
const int helperHook = runHelperIfAsked();

QString selfExe() { return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(); }

// Sets an environment variable for the scope of a test (started children inherit it).
class EnvGuard {
public:
    EnvGuard(const char *name, const QByteArray &value) : m_name(name) { qputenv(name, value); }
    ~EnvGuard() { qunsetenv(m_name); }

private:
    const char *m_name;
};

QStringList fileLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromLocal8Bit(f.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Waits (up to 20 s) for something a detached child does.
template <typename F> bool eventually(F condition)
{
    for (int i = 0; i < 400; ++i) {
        if (condition())
            return true;
        QThread::msleep(50);
    }
    return condition();
}

// Counts the pauses for window messages.
class CountingInteraction : public ScriptedInteraction {
public:
    int pumped = 0;
    void processEvents() override { ++pumped; }
};

// A finished child that nobody has collected yet (a zombie), collected at the end.
class Zombie {
public:
    Zombie()
    {
        m_pid = ::fork();
        if (m_pid == 0)
            ::_exit(0);
        // wait until it has ended without collecting it
        for (int i = 0; i < 400; ++i) {
            siginfo_t info{};
            if (::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == m_pid)
                break;
            QThread::msleep(10);
        }
    }
    ~Zombie() { ::waitpid(m_pid, nullptr, 0); }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid;
};

} // namespace

// ---- running and waiting ------------------------------------------------------------------------

TEST(RunAndWait, ReturnsTheProgramsExitCode)
{
    ScriptedInteraction scripted;
    UiScope scope(&scripted);
    struct Case {
        QString program;
        QString params;
        int code;
    };
    const Case cases[] = {
        {QStringLiteral("/bin/sh"), QStringLiteral("-c \"exit 3\""), 3},
        {QStringLiteral("/bin/true"), QString(), 0},
        {QStringLiteral("\"/bin/sh\""), QStringLiteral("-c \"exit 7\""), 7}, // program in double quotes
        {QStringLiteral("  /bin/false  "), QString(), 1},
        {QStringLiteral("sh"), QStringLiteral("-c \"kill -9 $$\""), -1}, // ended by a signal; found on PATH
    };
    for (const Case &c : cases)
        EXPECT_EQ(tmRunAndWait(c.program, c.params), c.code)
            << c.program.toStdString() << " " << c.params.toStdString();
    EXPECT_TRUE(scripted.eventsOf(QStringLiteral("message")).isEmpty());

    EXPECT_EQ(tmRunAndWait(QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"), QStringLiteral("exit 9")}), 9);
}

TEST(RunAndWait, KeepsTheWindowAliveWhileWaiting)
{
    CountingInteraction counting;
    UiScope scope(&counting);
    EXPECT_EQ(tmRunAndWait(QStringLiteral("/bin/sleep"), QStringLiteral("0.4")), 0);
    EXPECT_GE(counting.pumped, 1);
}

TEST(RunAndWait, NothingStartedReturnsAtOnceWithTheSystemsMessage)
{
    pkqtest::TempFolder dir;
    for (const QString &program :
         {dir.file(QStringLiteral("no-such-program")), QString(), QStringLiteral("\"\""), dir.path()}) {
        ScriptedInteraction scripted;
        UiScope scope(&scripted);
        EXPECT_EQ(tmRunAndWait(program, QStringLiteral("x")), -1) << program.toStdString();
        const auto messages = scripted.eventsOf(QStringLiteral("message"));
        ASSERT_EQ(messages.size(), 1) << program.toStdString();
        EXPECT_FALSE(messages.first().text.isEmpty());
    }
}

TEST(RunAndWait, ParameterTextIsSplitNeverRunThroughAShell)
{
    ScriptedInteraction scripted;
    UiScope scope(&scripted);
    pkqtest::TempFolder dir;
    const QString out = dir.file(QStringLiteral("args.txt"));
    const QString touched = dir.file(QStringLiteral("touched"));
    EnvGuard helper("PKQ_PROCESS_HELPER", ("args:" + out).toLocal8Bit());

    const QString params = QStringLiteral("\"a b\"  c \"\"\"q\"\"\" ; touch ") + touched + QStringLiteral(" $(touch ")
                           + touched + QStringLiteral(") `id` | x > y");
    EXPECT_EQ(tmRunAndWait(selfExe(), params), 5);
    EXPECT_EQ(fileLines(out),
              (QStringList{QStringLiteral("a b"), QStringLiteral("c"), QStringLiteral("\"q\""), QStringLiteral(";"),
                           QStringLiteral("touch"), touched, QStringLiteral("$(touch"), touched + QLatin1Char(')'),
                           QStringLiteral("`id`"), QStringLiteral("|"), QStringLiteral("x"), QStringLiteral(">"),
                           QStringLiteral("y")}));
    EXPECT_FALSE(QFile::exists(touched));
    EXPECT_FALSE(QFile::exists(QStringLiteral("y")));
}

// ---- starting without waiting ---------------------------------------------------------------

TEST(ExecNewProcess, StartsWithoutWaiting)
{
    ScriptedInteraction scripted;
    UiScope scope(&scripted);
    qint64 pid = 0;
    ASSERT_TRUE(tmExecNewProcess(QStringLiteral("/bin/sleep"), QStringList{QStringLiteral("30")}, ShowHidden, &pid));
    ASSERT_GT(pid, 0);
    // back at once: the child still runs
    EXPECT_EQ(tmRefreshProcessList(QStringLiteral("sleep"), {QString::number(pid)}), QStringList{QString::number(pid)});
    EXPECT_TRUE(tmKillProcessById(pid));
    EXPECT_TRUE(
        eventually([&] { return tmRefreshProcessList(QStringLiteral("sleep"), {QString::number(pid)}).isEmpty(); }));

    pkqtest::TempFolder dir;
    const QString marker = dir.file(QStringLiteral("done"));
    EXPECT_TRUE(tmExecNewProcess(QStringLiteral("/bin/sh"),
                                 QStringLiteral("-c \"echo started > '") + marker + QStringLiteral("'\""), 0));
    EXPECT_TRUE(eventually([&] { return fileLines(marker) == QStringList{QStringLiteral("started")}; }));
    EXPECT_TRUE(scripted.eventsOf(QStringLiteral("message")).isEmpty());
}

TEST(ExecNewProcess, FailureShowsTheSystemsMessage)
{
    ScriptedInteraction scripted;
    UiScope scope(&scripted);
    pkqtest::TempFolder dir;
    EXPECT_FALSE(tmExecNewProcess(dir.file(QStringLiteral("missing")), QStringLiteral("a b"), 0));
    EXPECT_FALSE(tmExecNewProcess(QString(), QString(), 0));
    const auto messages = scripted.eventsOf(QStringLiteral("message"));
    ASSERT_EQ(messages.size(), 2);
    // the system's own words for the failure
    EXPECT_TRUE(messages.first().text.contains(QString::fromLocal8Bit(std::strerror(ENOENT))))
        << messages.first().text.toStdString();
}

// ---- the processes of the machine ------------------------------------------------------------

TEST(ProcessList, SnapshotHoldsThisProcess)
{
    const qint64 self = QCoreApplication::applicationPid();
    bool found = false;
    for (const ProcessInfo &p : tmProcessSnapshot()) {
        if (p.pid != self)
            continue;
        found = true;
        EXPECT_EQ(p.executablePath, selfExe());
        EXPECT_EQ(p.name, QFileInfo(selfExe()).fileName());
        EXPECT_EQ(p.ownerUid, uint(::getuid()));
        EXPECT_FALSE(p.owner.isEmpty());
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(tmProcessIdList().contains(QString::number(self)));
}

TEST(ProcessList, RefreshKeepsRunningIdsOfThatExecutableInListOrder)
{
    QProcess a, b;
    a.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    b.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(a.waitForStarted());
    ASSERT_TRUE(b.waitForStarted());
    Zombie zombie;
    const QString ida = QString::number(a.processId()), idb = QString::number(b.processId());
    const QString self = QString::number(QCoreApplication::applicationPid());

    const QStringList list{
        idb, QStringLiteral("abc"),      self, QStringLiteral("0"), QStringLiteral("-1"), QString::number(zombie.pid()),
        ida, QStringLiteral("999999999")};
    // the file name is compared without regard to case
    EXPECT_EQ(tmRefreshProcessList(QStringLiteral("SLEEP"), list), (QStringList{idb, ida}));
    EXPECT_EQ(tmRefreshProcessList(QStringLiteral("/any/folder/sleep"), list), (QStringList{idb, ida}));
    EXPECT_EQ(tmRefreshProcessList(QFileInfo(selfExe()).fileName(), list), QStringList{self});
    EXPECT_TRUE(tmRefreshProcessList(QStringLiteral("slee"), list).isEmpty());
    EXPECT_TRUE(tmRefreshProcessList(QString(), list).isEmpty());

    a.kill();
    b.kill();
    a.waitForFinished();
    b.waitForFinished();
}

TEST(KillProcess, TerminatesAChildAndRefusesWhatIsNotAProcess)
{
    QProcess child;
    child.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(child.waitForStarted());
    EXPECT_TRUE(tmKillProcessById(child.processId()));
    ASSERT_TRUE(child.waitForFinished(20000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    // a process that has ended and been collected
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);

    // 0 and negative ids would reach process groups or every process
    for (const qint64 id : {qint64(0), qint64(-1), qint64(-2), qint64(gone), qint64(1) << 40})
        EXPECT_FALSE(tmKillProcessById(id)) << id;
}

TEST(KillProcess, OtherCopiesAreTerminatedNeverTheCurrentOne)
{
    // Copies of this test program under a name of their own, so that nothing else matches.
    pkqtest::TempFolder dir;
    const QString copy = dir.file(QStringLiteral("pkqcopy-%1").arg(QCoreApplication::applicationPid()));
    ASSERT_TRUE(QFile::copy(selfExe(), copy));
    QFile(copy).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcessEnvironment sleepEnv = QProcessEnvironment::systemEnvironment();
    sleepEnv.insert(QStringLiteral("PKQ_PROCESS_HELPER"), QStringLiteral("sleep"));
    QProcess first, second, unrelated;
    for (QProcess *p : {&first, &second}) {
        p->setProcessEnvironment(sleepEnv);
        p->start(copy, {});
        ASSERT_TRUE(p->waitForStarted());
    }
    unrelated.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(unrelated.waitForStarted());
    QStringList sleepers{QString::number(first.processId()), QString::number(second.processId())};
    std::sort(sleepers.begin(), sleepers.end(),
              [](const QString &x, const QString &y) { return x.toLongLong() < y.toLongLong(); });

    // Seen from here (a different executable), both copies run.
    EXPECT_EQ(tmRefreshProcessList(copy, tmProcessIdList()), sleepers);

    // A third copy terminates the others and survives.
    const QString report = dir.file(QStringLiteral("killed.txt"));
    QProcessEnvironment killEnv = QProcessEnvironment::systemEnvironment();
    killEnv.insert(QStringLiteral("PKQ_PROCESS_HELPER"), QStringLiteral("killothers:") + report);
    QProcess killer;
    killer.setProcessEnvironment(killEnv);
    killer.start(copy, {});
    ASSERT_TRUE(killer.waitForStarted());
    const QString killerId = QString::number(killer.processId());
    ASSERT_TRUE(killer.waitForFinished(60000));
    EXPECT_EQ(killer.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(killer.exitCode(), 0);

    const QStringList lines = fileLines(report);
    ASSERT_EQ(lines.size(), 3) << lines.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(lines.first(), killerId);
    EXPECT_EQ(lines.mid(1), sleepers);

    for (QProcess *p : {&first, &second}) {
        ASSERT_TRUE(p->waitForFinished(20000));
        EXPECT_EQ(p->exitStatus(), QProcess::CrashExit);
    }
    EXPECT_EQ(unrelated.state(), QProcess::Running);
    unrelated.kill();
    unrelated.waitForFinished();

    // Nothing else running under that name: nothing to terminate.
    EXPECT_TRUE(tmKillOtherCopies(copy).isEmpty());
}

// Copies are asked to end first: one that ends in order when asked does so (its own exit code),
// one that ignores the request is ended at once after the grace period, and the caller lives on.
TEST(KillProcess, CopiesAreAskedFirstAndEndedAfterTheGracePeriod)
{
    pkqtest::TempFolder dir;
    const QString copy = dir.file(QStringLiteral("pkqterm-%1").arg(QCoreApplication::applicationPid()));
    ASSERT_TRUE(QFile::copy(selfExe(), copy));
    QFile(copy).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcess clean, stubborn;
    for (auto [p, mode] : {std::pair{&clean, "cleanterm"}, std::pair{&stubborn, "ignoreterm"}}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PKQ_PROCESS_HELPER"), QString::fromLatin1(mode));
        p->setProcessEnvironment(env);
        p->start(copy, {});
        ASSERT_TRUE(p->waitForStarted());
    }
    // Both say "ready" once their answer to SIGTERM is set up (slow to start under a sanitizer).
    for (QProcess *p : {&clean, &stubborn}) {
        while (!p->canReadLine())
            ASSERT_TRUE(p->waitForReadyRead(30000));
        EXPECT_EQ(p->readLine().trimmed(), QByteArray("ready"));
    }

    QElapsedTimer took;
    took.start();
    const QStringList ended = tmKillOtherCopies(copy, 1500);
    EXPECT_EQ(ended.size(), 2);
    EXPECT_GE(took.elapsed(), 1500); // the stubborn copy had its grace period
    ASSERT_TRUE(clean.waitForFinished(10000));
    EXPECT_EQ(clean.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(clean.exitCode(), 7);
    ASSERT_TRUE(stubborn.waitForFinished(10000));
    EXPECT_EQ(stubborn.exitStatus(), QProcess::CrashExit); // ended by SIGKILL
    EXPECT_TRUE(tmRefreshProcessList(copy, tmProcessIdList()).isEmpty());
}
