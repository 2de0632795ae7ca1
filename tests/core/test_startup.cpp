/*
 * Checks how the program starts, runs packed queries in batch and shuts down. The fixture points
 * the configuration and profile paths into a temporary folder through environment variables, then
 * an AppController is built over a session and initialise() is called before tmRunBatch() or
 * shutdown(). The packed run itself is replaced by a callback in the process-wide
 * startupServices(), so batch tests see what the controller passes in and what it makes of the
 * session afterwards. Messages to the user are read back as events of the scripted interaction.
 * The last test starts the real program as a child process instead.
 */
#include "core/config.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/pkqerror.h"
#include "core/startup.h"
#include "testsupport.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace pkq;

namespace {
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The paths are process-wide, so they go back to defaults here and in TearDown; a base
        // folder read by one test would otherwise reach the next.
        appPaths() = AppPaths();
        qputenv("CORVINA_PKQ_CONFIG", tmp.file(QStringLiteral("c.ini")).toLocal8Bit());
        qputenv("CORVINA_PKQ_PROFILE", tmp.file(QStringLiteral("p.ini")).toLocal8Bit());
    }
    void TearDown() override
    {
        qunsetenv("CORVINA_PKQ_CONFIG");
        qunsetenv("CORVINA_PKQ_PROFILE");
        // Callbacks set by the tests capture locals of the test body by reference, so they must
        // not outlive the test.
        startupServices().runPackedList = {};
        appPaths() = AppPaths();
    }
    // Writes the file that CORVINA_PKQ_CONFIG names; it has to be there before initialise() for
    // the base folder to take effect.
    void writeConfig(const QString &base)
    {
        QFile f(tmp.file(QStringLiteral("c.ini")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(("[GenParm]\r\nnmDirBase=" + base + "\r\n").toLocal8Bit());
    }
    pkqtest::TempFolder tmp;
    ScriptedInteraction script;
    // Declared after script because it takes its address: members are destroyed in reverse order,
    // so the script outlives the scope.
    UiScope scope{&script};
    PkqSession session;
};
} // namespace

TEST(BatchArgument, ExpandsPlaceholdersAndSplitsTheList)
{
    qputenv("USERPROFILE", "/home/u");
    qputenv("USERNAME", "u1");
    // %userid% takes the value of USERNAME, and the backslash after the first placeholder stays as
    // typed.
    EXPECT_EQ(AppController::expandBatchArgument(QStringLiteral("%USERPROFILE%\\a.pkq;%userid%.pkq")),
              QStringList({QStringLiteral("/home/u\\a.pkq"), QStringLiteral("u1.pkq")}));
    qunsetenv("USERPROFILE");
    qunsetenv("USERNAME");
    // The title loses the folder, with either kind of slash, and just the last extension whatever
    // its case, so the inner dot of Report.Mensile stays.
    EXPECT_EQ(AppController::batchTitle(QStringLiteral("/q/Report.Mensile.PKQ")), QStringLiteral("Report.Mensile"));
    EXPECT_EQ(AppController::batchTitle(QStringLiteral("C:\\q\\estrai.pkq")), QStringLiteral("estrai"));
}

TEST_F(StartupTest, BatchWithMissingFileNotifiesAndExitsZero)
{
    AppController ctl(session, true, {tmp.file(QStringLiteral("manca.pkq"))});
    ctl.initialise();
    bool ran = false;
    startupServices().runPackedList = [&](PkqSession &, const QStringList &) { ran = true; };
    // A missing file still ends with exit code 0; the notification is what tells the user.
    EXPECT_EQ(ctl.tmRunBatch(), 0);
    EXPECT_FALSE(ran);
    const auto n = script.eventsOf(QStringLiteral("notify"));
    ASSERT_EQ(n.size(), 1);
    EXPECT_EQ(n[0].caption, QStringLiteral("Esecuzione Singola"));
    EXPECT_EQ(n[0].text, QStringLiteral("Errore: File pilota errato o mancante [")
                             + tmp.file(QStringLiteral("manca.pkq")) + QLatin1Char(']'));
}

TEST_F(StartupTest, BatchRunsTheListWithParamsFileAndExportTarget)
{
    const QString pkq = tmp.file(QStringLiteral("estrai.pkq"));
    // Opening for writing creates an empty file, which is enough because the callback below does
    // not read it.
    QFile(pkq).open(QIODevice::WriteOnly);
    QFile(tmp.file(QStringLiteral("estrai.Params"))).open(QIODevice::WriteOnly);
    AppController ctl(session, true, {pkq, QStringLiteral("/out/target.csv")});
    ctl.initialise();
    QStringList seen;
    startupServices().runPackedList = [&](PkqSession &s, const QStringList &files) {
        seen = files;
        s.run.dcBatchTotalRecord = 1234567;
    };
    // Set here so that the grouping of the total, 1234567 shown as 1.234.567, does not depend on
    // the machine's locale.
    regionalSettings().envThousandSeparator = QLatin1Char('.');
    EXPECT_EQ(ctl.tmRunBatch(), 0);
    EXPECT_EQ(seen, QStringList{pkq});
    EXPECT_EQ(session.run.dsnPackedParamsFile, tmp.file(QStringLiteral("estrai.Params")));
    EXPECT_EQ(session.run.batchExportTarget, QStringLiteral("/out/target.csv"));
    EXPECT_TRUE(session.run.dsnBatchExecution);
    EXPECT_FALSE(session.exportDefaults.removeSeparator);
    EXPECT_EQ(ctl.applicationTitle(), QStringLiteral("estrai"));
    const auto n = script.eventsOf(QStringLiteral("notify"));
    ASSERT_EQ(n.size(), 1);
    // Start time and elapsed time differ at each run, so they are matched by shape and the rest
    // literally.
    static const QRegularExpression body(QStringLiteral(
        "^Origine QryPkq \\[estrai\\.pkq\\]\r\nRecord estratti ultima operazione \\[1\\.234\\.567\\]\r\n"
        "Avviato il \\d\\d\\.\\d\\d\\.\\d{4} ore \\d\\d:\\d\\d:\\d\\d, elapsed \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\.$"));
    EXPECT_TRUE(body.match(n[0].text).hasMatch()) << n[0].text.toStdString();
}

TEST_F(StartupTest, ErrorsOfTheRunBecomeTheOutcomeSqlErrorFirst)
{
    const QString pkq = tmp.file(QStringLiteral("x.pkq"));
    QFile(pkq).open(QIODevice::WriteOnly);
    AppController ctl(session, true, {pkq, QStringLiteral("a"), QStringLiteral("b")});
    ctl.initialise();
    startupServices().runPackedList = [](PkqSession &s, const QStringList &) {
        // The run leaves two messages, this one in the session and the exception's own; the
        // notification must show this one.
        s.run.sqlErrorMessage = QStringLiteral("SQL0204N tabella inesistente");
        throw PkqError(QStringLiteral("Errore di esecuzione"));
    };
    EXPECT_EQ(ctl.tmRunBatch(), 0);
    EXPECT_TRUE(session.run.batchExportTarget.isEmpty()); // three arguments: the others are ignored
    const auto n = script.eventsOf(QStringLiteral("notify"));
    ASSERT_EQ(n.size(), 1);
    EXPECT_EQ(n[0].text, QStringLiteral("SQL0204N tabella inesistente"));
}

TEST_F(StartupTest, UncreatableBaseFolderIsReportedAndStartContinues)
{
    // A plain file in the place of a parent folder makes the creation fail even for root, which
    // permissions would not.
    QFile(tmp.file(QStringLiteral("blocker"))).open(QIODevice::WriteOnly);
    const QString base = tmp.file(QStringLiteral("blocker")) + QStringLiteral("/base/");
    writeConfig(base);
    AppController ctl(session, false, {});
    ctl.initialise();
    const auto errors = script.eventsOf(QStringLiteral("error"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].text, QStringLiteral("Creazione cartella [ ") + base + QStringLiteral("] non permessa."));
    EXPECT_EQ(session.identity.tmUserName.isEmpty(), false);
}

TEST_F(StartupTest, RememberedParametersLoadAndSaveOnlyWhenChanged)
{
    const QString base = tmp.path() + QStringLiteral("base/");
    writeConfig(base);
    {
        // first run: a parameter is remembered at shutdown
        AppController ctl(session, false, {});
        ctl.initialise();
        EXPECT_TRUE(QFileInfo(base + QStringLiteral("PKQLOG")).isDir());
        EXPECT_TRUE(QFileInfo(base + QStringLiteral("zPTDB2.db")).isFile());
        EXPECT_TRUE(session.parms.wndParmCodGen.isEmpty());
        // Names and values are parallel lists: the same index pairs &DATA with 01.01.2026.
        session.parms.wndParmCodGen << QStringLiteral("&DATA");
        session.parms.wndParmValGen << QStringLiteral("01.01.2026");
        ctl.shutdown();
    }
    // The new configuration holds just the base folder, so the parameter found by the second start
    // cannot come from it.
    QFile::remove(tmp.file(QStringLiteral("c.ini")));
    writeConfig(base);
    PkqSession second;
    AppController ctl(second, false, {});
    ctl.initialise();
    EXPECT_EQ(second.parms.wndParmCodGen, QStringList{QStringLiteral("&DATA")});
    EXPECT_EQ(second.parms.wndOldParmVal, QStringList{QStringLiteral("01.01.2026")});
    // Removed first, so that its presence after shutdown() proves it was written again.
    QFile::remove(tmp.file(QStringLiteral("c.ini")));
    ctl.shutdown(); // nothing changed: still the configuration file is written
    EXPECT_TRUE(QFileInfo::exists(tmp.file(QStringLiteral("c.ini"))));
}

TEST(BatchProcess, MissingFileEndsWithNotificationTextAndExitZero)
{
    pkqtest::TempFolder tmp;
    const auto r = pkqtest::runProgram(pkqtest::corvinaPath(), {tmp.file(QStringLiteral("nope.pkq"))}, {},
                                       {QStringLiteral("CORVINA_PKQ_CONFIG=") + tmp.file(QStringLiteral("c.ini")),
                                        QStringLiteral("DISPLAY"), QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                                        QStringLiteral("QT_QPA_PLATFORM")});
    EXPECT_EQ(r.exitCode, 0);
    // With no scripted interaction in the child process, the notification is read from its error
    // output, caption in square brackets.
    EXPECT_TRUE(r.err.contains(QStringLiteral("[Esecuzione Singola]"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Errore: File pilota errato o mancante [")
                               + tmp.file(QStringLiteral("nope.pkq")) + QLatin1Char(']')));
}
