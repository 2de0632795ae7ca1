// Unattended list runs and orderly ends, with the real program started as the user's scheduler
// would: entries that fail are named, a list never names itself without end, garbage starts
// nothing, and SIGTERM ends a run or the window in order.
#include "core/dbaccess.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

using namespace pkq;

namespace {

class BatchListProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        dbFile = tmp.file(QStringLiteral("data.db"));
        DbConnection c({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + dbFile});
        c.open();
        c.execute(QStringLiteral("CREATE TABLE T (ID INTEGER)"));
        c.execute(QStringLiteral("INSERT INTO T VALUES (1),(2)"));
        c.close();
        writeConfig(QByteArray());
    }

    void writeConfig(const QByteArray &extra)
    {
        pkqtest::writeFile(config, "[GenParm]\r\nnmDirBase=" + tmp.path().toLocal8Bit() + "\r\n" + extra);
    }

    QString packed(const QString &name, const QString &sql)
    {
        return pkqtest::writeSqlitePacked(tmp.file(name), dbFile, sql);
    }

    QString list(const QString &name, const QStringList &lines)
    {
        const QString file = tmp.file(name);
        pkqtest::writeFile(file, lines.join(QStringLiteral("\r\n")).toUtf8() + "\r\n");
        return file;
    }

    // The environment of an unattended run: no display, no notification service (the outcome goes
    // to standard error).
    QStringList environment() const
    {
        return {QStringLiteral("CORVINA_PKQ_CONFIG=") + config, QStringLiteral("QT_QPA_PLATFORM=offscreen"),
                QStringLiteral("DISPLAY"), QStringLiteral("DBUS_SESSION_BUS_ADDRESS")};
    }

    QProcessEnvironment processEnvironment() const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const QString &kv : environment()) {
            const int eq = kv.indexOf(QLatin1Char('='));
            if (eq > 0)
                e.insert(kv.left(eq), kv.mid(eq + 1));
            else
                e.remove(kv);
        }
        return e;
    }

    bool tableExists(const QString &name)
    {
        DbConnection c({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + dbFile});
        c.open();
        DbQuery q(&c);
        q.open(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = '%1'").arg(name));
        return q.field(0).asLargeInt() > 0;
    }

    // A copy of the program under a name of its own: "[PKQ_KILL]" ends every other copy of the
    // same name, and the copies of other tests running meanwhile must not be among them.
    QString programCopy(const QString &name)
    {
        const QString copy = tmp.file(name);
        EXPECT_TRUE(QFile::copy(pkqtest::corvinaPath(), copy));
        QFile(copy).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return copy;
    }

    pkqtest::TempFolder tmp;
    QString dbFile;
    QString config = tmp.file(QStringLiteral("c.ini"));
};

// A list with an entry whose query fails, an entry that is no file, and a line of garbage: the
// good entry runs, no copy starts for the missing ones, and the end notification names every
// entry that failed. Exit code 1 only when asked for, by the switch or the setting.
TEST_F(BatchListProgram, FailedEntriesAreNamedAndTheExitCodeIsOptIn)
{
    const QString good = packed(QStringLiteral("buona.pkq"), QStringLiteral("INSERT INTO T VALUES (3);\r\n"));
    const QString bad = packed(QStringLiteral("rotta.pkq"), QStringLiteral("SELECT * FROM MANCANTE;\r\n"));
    const QString missing = tmp.file(QStringLiteral("assente.pkq"));
    const QString mixed = list(QStringLiteral("mista.lst"), {good, bad, missing, QStringLiteral("x#@! garbage")});
    const QString fine = list(QStringLiteral("pulita.lst"), {good, good});

    const struct {
        const char *what;
        QString listFile;
        QStringList switches;
        QByteArray setting;
        int exitCode;
        bool failures;
    } cases[] = {
        {"default exit code", mixed, {}, QByteArray(), 0, true},
        {"switch", mixed, {QStringLiteral("--exit-code")}, QByteArray(), 1, true},
        {"setting", mixed, {}, "nmBatchExitCode=1\r\n", 1, true},
        {"all good with the switch", fine, {QStringLiteral("--exit-code")}, QByteArray(), 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        writeConfig(c.setting);
        const auto r =
            pkqtest::runProgram(pkqtest::corvinaPath(), c.switches + QStringList{c.listFile}, {}, environment());
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("[Esecuzione Multipla]"))) << r.err.toStdString();
        EXPECT_EQ(r.err.contains(QStringLiteral("Voci della lista non riuscite [3]:")), c.failures)
            << r.err.toStdString();
        if (!c.failures)
            continue;
        EXPECT_TRUE(r.err.contains(bad + QStringLiteral(": terminata con errore (codice 1)"))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(missing + QStringLiteral(": file inesistente [") + missing + QLatin1Char(']')))
            << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("x#@! garbage: file inesistente"))) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(good + QStringLiteral(": "))) << r.err.toStdString();
    }
    // The good entry ran each time: 2 rows at first, one more per run of each list's entries.
    DbConnection c({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + dbFile});
    c.open();
    DbQuery q(&c);
    q.open(QStringLiteral("SELECT COUNT(*) FROM T"));
    EXPECT_EQ(q.field(0).asLargeInt(), 2 + 3 + 2);

    // A single packed query that fails, with the setting.
    writeConfig("nmBatchExitCode=1\r\n");
    const auto r = pkqtest::runProgram(pkqtest::corvinaPath(), {bad}, {}, environment());
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
}

// A list naming itself, or two lists naming each other, are refused by the copy that would start
// the loop again; a damaged packed file read as a list starts no copy for its lines. Before, each
// of these started copies without end.
TEST_F(BatchListProgram, ListsThatLoopAndDamagedFilesStartNothingMore)
{
    const QString good = packed(QStringLiteral("buona.pkq"), QStringLiteral("INSERT INTO T VALUES (3);\r\n"));
    const QString self = tmp.file(QStringLiteral("se_stessa.lst"));
    list(QStringLiteral("se_stessa.lst"), {good, self});
    const QString first = tmp.file(QStringLiteral("prima.lst")), second = tmp.file(QStringLiteral("seconda.lst"));
    list(QStringLiteral("prima.lst"), {good, second});
    list(QStringLiteral("seconda.lst"), {good, first});
    const QString damaged = tmp.file(QStringLiteral("danneggiata.pkq"));
    pkqtest::writeFile(damaged, "[crvnPkX]\r\n\x01\x02garbage one\r\nPkStrlSQL=damaged two\r\n");

    const struct {
        const char *what;
        QString file;
        QString refused;
    } cases[] = {
        {"names itself", self, self},
        {"through another list", first, first},
        {"damaged packed file", damaged, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QElapsedTimer took;
        took.start();
        const auto r = pkqtest::runProgram(pkqtest::corvinaPath(), {QStringLiteral("--exit-code"), c.file}, {},
                                           environment(), 60000);
        ASSERT_NE(r.exitCode, -1) << "the run did not end";
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        if (!c.refused.isEmpty())
            EXPECT_TRUE(
                r.err.contains(QStringLiteral("Lista Packed Query [") + c.refused
                               + QStringLiteral("] già in esecuzione: una lista non può richiamare se stessa.")))
                << r.err.toStdString();
        else
            EXPECT_TRUE(r.err.contains(QStringLiteral("Voci della lista non riuscite [3]:"))) << r.err.toStdString();
    }
}

// SIGTERM during a long query: the run stops at its next check, exports nothing and notifies that
// it was interrupted; the exit code is that of a failed run.
TEST_F(BatchListProgram, SigtermStopsABatchRunInOrder)
{
    const QString target = tmp.file(QStringLiteral("out.csv"));
    const QString endless =
        packed(QStringLiteral("infinita.pkq"),
               QStringLiteral("CREATE TABLE AVVIATA (X INTEGER);\r\n"
                              "WITH RECURSIVE C(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM C) SELECT X FROM C;\r\n"));
    QProcess p;
    p.setProcessEnvironment(processEnvironment());
    p.start(pkqtest::corvinaPath(), {QStringLiteral("--exit-code"), endless, target});
    ASSERT_TRUE(p.waitForStarted(10000));
    for (int i = 0; i < 400 && !tableExists(QStringLiteral("AVVIATA")); ++i)
        QThread::msleep(50);
    ASSERT_TRUE(tableExists(QStringLiteral("AVVIATA")));
    QThread::msleep(300); // the endless query is reading rows now
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(20000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("[Esecuzione Singola]"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("Esecuzione interrotta: il sistema ha chiesto la chiusura del programma.")))
        << err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(target));
}

// "[PKQ_KILL]" in a list ends the window and a batch copy in order: the window saves its
// configuration as on a normal close, the batch copy notifies; neither needs SIGKILL.
TEST_F(BatchListProgram, KillMarkerEndsTheWindowAndABatchCopyInOrder)
{
    const QString program = programCopy(QStringLiteral("pkqkill-%1").arg(QCoreApplication::applicationPid()));
    const QString good = packed(QStringLiteral("buona.pkq"), QStringLiteral("INSERT INTO T VALUES (3);\r\n"));
    const QString endless =
        packed(QStringLiteral("infinita.pkq"),
               QStringLiteral("CREATE TABLE AVVIATA (X INTEGER);\r\n"
                              "WITH RECURSIVE C(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM C) SELECT X FROM C;\r\n"));
    const QString killer = list(QStringLiteral("termina.lst"), {QStringLiteral("[PKQ_KILL]"), good});

    QProcess window, batch;
    window.setProcessEnvironment(processEnvironment());
    batch.setProcessEnvironment(processEnvironment());
    window.start(program, {});
    batch.start(program, {endless});
    ASSERT_TRUE(window.waitForStarted(10000));
    ASSERT_TRUE(batch.waitForStarted(10000));
    for (int i = 0; i < 400 && !tableExists(QStringLiteral("AVVIATA")); ++i)
        QThread::msleep(50);
    ASSERT_TRUE(tableExists(QStringLiteral("AVVIATA")));
    ASSERT_EQ(window.state(), QProcess::Running) << window.readAllStandardError().toStdString();
    ASSERT_FALSE(pkqtest::readFile(config).contains("nmPanMnuWidth")); // not yet saved

    QProcess kill;
    kill.setProcessEnvironment(processEnvironment());
    kill.start(program, {killer});
    ASSERT_TRUE(kill.waitForFinished(60000));
    EXPECT_EQ(kill.exitCode(), 0) << kill.readAllStandardError().toStdString();

    ASSERT_TRUE(window.waitForFinished(20000));
    EXPECT_EQ(window.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(window.exitCode(), 0);
    EXPECT_TRUE(pkqtest::readFile(config).contains("nmPanMnuWidth")) << pkqtest::readFile(config).toStdString();

    ASSERT_TRUE(batch.waitForFinished(20000));
    const QString err = QString::fromUtf8(batch.readAllStandardError());
    EXPECT_EQ(batch.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(batch.exitCode(), 0);
    EXPECT_TRUE(err.contains(QStringLiteral("Esecuzione interrotta: il sistema ha chiesto la chiusura del programma.")))
        << err.toStdString();
}

} // namespace
