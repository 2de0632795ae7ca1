#include "testsupport.h"
#include "app/assembly.h"

#include "core/datmod.h"
#include "packed/packedfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <sys/resource.h>
#include <gtest/gtest.h>

namespace pkqtest {

FileSizeLimit::FileSizeLimit(std::int64_t bytes) : m_bytes(bytes) { m_oldHandler = std::signal(SIGXFSZ, SIG_IGN); }

FileSizeLimit::~FileSizeLimit()
{
    lift();
    std::signal(SIGXFSZ, m_oldHandler);
}

bool FileSizeLimit::apply()
{
    struct rlimit current {};
    if (getrlimit(RLIMIT_FSIZE, &current) != 0)
        return false;
    if (!m_applied)
        m_saved = current.rlim_cur;
    current.rlim_cur = rlim_t(m_bytes);
    m_applied = setrlimit(RLIMIT_FSIZE, &current) == 0 || m_applied;
    return m_applied;
}

void FileSizeLimit::lift()
{
    if (!m_applied)
        return;
    struct rlimit current {};
    getrlimit(RLIMIT_FSIZE, &current);
    current.rlim_cur = rlim_t(m_saved);
    setrlimit(RLIMIT_FSIZE, &current);
    m_applied = false;
}

TempFolder::TempFolder() { m_dir.setAutoRemove(true); }
QString TempFolder::path() const { return m_dir.path() + QLatin1Char('/'); }
QString TempFolder::file(const QString &name) const { return path() + name; }

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size()) << path.toStdString();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString env(const char *name) { return qEnvironmentVariable(name); }

void replayFuzzCorpus(const QString &qmCorpus, int (*qmTarget)(const std::uint8_t *, std::size_t))
{
    const QDir dir(QStringLiteral(PKQ_SOURCE_DIR "/tests/fuzz/") + qmCorpus);
    const QStringList files = dir.entryList(QDir::Files);
    ASSERT_FALSE(files.isEmpty()) << dir.path().toStdString();
    for (const QString &name : files) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray data = f.readAll();
        QElapsedTimer t;
        t.start();
        qmTarget(reinterpret_cast<const std::uint8_t *>(data.constData()), std::size_t(data.size()));
        EXPECT_LT(t.elapsed(), 5000) << name.toStdString();
    }
}

bool required(bool present, const QString &what)
{
    if (!present && env("PKQ_TEST_REQUIRE_ALL") == QLatin1String("1"))
        ADD_FAILURE() << what.toStdString() << " is missing, and PKQ_TEST_REQUIRE_ALL=1 makes it part of the run";
    return present;
}

bool pgAvailable()
{
    return required(!env("PKQ_TEST_PG_PORT").isEmpty(), QStringLiteral("the PostgreSQL test server"));
}
bool mariadbAvailable()
{
    return required(!env("PKQ_TEST_MY_PORT").isEmpty(), QStringLiteral("the MariaDB test server"));
}

bool odbcDriverAvailable(const QString &name)
{
    // The driver manager's own list of installed drivers, one "[name]" a line.
    QProcess p;
    p.start(QStringLiteral("odbcinst"), {QStringLiteral("-q"), QStringLiteral("-d")});
    bool present = false;
    if (p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit) {
        const QString wanted = QLatin1Char('[') + name + QLatin1Char(']');
        for (const QString &line : QString::fromLocal8Bit(p.readAllStandardOutput()).split(QLatin1Char('\n')))
            present = present || line.trimmed() == wanted;
    }
    return required(present, QStringLiteral("the ODBC driver [") + name + QLatin1Char(']'));
}

QString writePacked(const QString &file, const QString &driver, const QString &database, const QString &sql,
                    const QString &server, const QString &port, const QString &user, const QString &password)
{
    pkq::PackedConnectionSpec connDesc;
    connDesc.driverId = driver;
    connDesc.dataBase = database;
    connDesc.server = server;
    connDesc.port = port;
    connDesc.userName = user;
    connDesc.password = password;
    connDesc.expiry = QStringLiteral("31.12.2099");
    connDesc.allowedUsers = {QStringLiteral("*ALL")};
    pkq::tmPackedWriteFile(file, connDesc, sql);
    return file;
}

ProcessResult runProgram(const QString &program, const QStringList &args, const QByteArray &input,
                         const QStringList &extraEnv, int timeoutMs)
{
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QString &kv : extraEnv) {
        const int eq = kv.indexOf(QLatin1Char('='));
        if (eq > 0)
            e.insert(kv.left(eq), kv.mid(eq + 1));
        else
            e.remove(kv);
    }
    p.setProcessEnvironment(e);
    p.start(program, args);
    ProcessResult r;
    if (!p.waitForStarted(10000))
        return r;
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QString pkqtoolPath() { return env("PKQTOOL").isEmpty() ? QStringLiteral(PKQ_BINARY_DIR "/pkqtool") : env("PKQTOOL"); }
QString corvinaPath()
{
    return env("CORVINA_PKQ").isEmpty() ? QStringLiteral(PKQ_BINARY_DIR "/corvina-pkq") : env("CORVINA_PKQ");
}

} // namespace pkqtest

// Qt needs an application object for timers, processes and the SQL drivers.
int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    pkq::DatModScope datMod; // its connections close before the application object goes
    pkq::assembleSubsystems();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
