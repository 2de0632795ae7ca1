// CMDEXECW and CMDEXECP in a packed query: real programs started without a shell (a script that
// writes its arguments and the time it ends), their arguments as written (letter case, blanks
// inside double quotes), the sequential one awaited and the parallel one not, the activity log's
// section, and a program that does not exist.
#include "core/pkqerror.h"
#include "run/pipeline.h"
#include "run/resulttabs.h"
#include "run_fixture.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

using namespace pkq;
using namespace pkqtest;

namespace {

class ExternalCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = tmp.file(QStringLiteral("data.db"));
        auto c = sqliteConnection(db);
        c->open();
        c->execute(QStringLiteral("CREATE TABLE T (ID INTEGER)"));
        c->close();
        session.identity.dsnActualPID = 77;
        session.identity.dsnQueryActionLogFileDir = tmp.file(QStringLiteral("logs")) + QLatin1Char('/');
        QDir().mkpath(session.identity.dsnQueryActionLogFileDir);
        // A program in a lower-case folder with a blank in its name: it writes its arguments one a
        // line, sleeps, then writes the moment it ends (milliseconds since the epoch).
        QDir().mkpath(tmp.file(QStringLiteral("prog dir")));
        program = tmp.file(QStringLiteral("prog dir/rec.sh"));
        writeFile(program, "#!/bin/sh\nout=\"$1\"; shift\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >\"$out\"\n"
                           "sleep 1\nprintf 'END %s\\n' $(($(date +%s%N)/1000000)) >>\"$out\"\n");
        QFile(program).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Runs a packed query of the statements; returns the moment the run ended.
    qint64 run(const QString &sql)
    {
        const QString packed = writeSqlitePacked(tmp.file(QStringLiteral("Comandi.pkq")), db, sql);
        runner.tmRunPackedList(packed);
        return QDateTime::currentMSecsSinceEpoch();
    }
    QString logText()
    {
        return QString::fromLocal8Bit(readFile(tmp.file(QStringLiteral("logs/Comandi_PID_00000077.log"))));
    }
    qint64 rows()
    {
        auto c = sqliteConnection(db);
        c->open();
        DbQuery q(c.get());
        q.open(QStringLiteral("SELECT COUNT(*) FROM T"));
        return q.field(0).asLargeInt();
    }
    // The lines the program wrote, once it has written its end (up to 10 s).
    QStringList written(const QString &file)
    {
        QElapsedTimer t;
        t.start();
        while (!readFile(file).contains("END ") && t.elapsed() < 10000)
            QThread::msleep(20);
        return QString::fromUtf8(readFile(file)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    TempFolder tmp;
    QString db, program;
    ScriptedInteraction script;
    UiScope scope{&script};
    PkqSession session;
    DatabaseConnection connection;
    ResultTabs tabs{&session.results};
    PackedRunner runner{session, connection, tabs};
};

TEST_F(ExternalCommandTest, SequentialWaitsAndParallelGoesOn)
{
    struct Case {
        const char *name;
        bool waits;
        const char *endLine;
    };
    const Case cases[] = {{"CMDEXECW", true, "*** Fine  Comando Sequenziale : "},
                          {"CMDEXECP", false, "*** Fine  Comando Parallelo : "}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = tmp.file(QStringLiteral("Uscita ") + QLatin1String(c.name).mid(6) + QStringLiteral(".txt"));
        QFile::remove(out);
        QFile::remove(tmp.file(QStringLiteral("logs/Comandi_PID_00000077.log")));
        const qint64 before = rows();
        const QString params = QLatin1Char('"') + out + QStringLiteral("\" uno \"Due Tre\" Quattro \"\"\"citato\"\"\"");
        const qint64 ended =
            run(QStringLiteral("CRVN_VTABFUNCTION ") + QLatin1String(c.name) + QStringLiteral(" [CMDEXE=") + program
                + QStringLiteral("][PARAM=") + params + QStringLiteral("];\r\nINSERT INTO T VALUES (1);\r\n"));
        // The statement after the command ran.
        EXPECT_EQ(rows(), before + 1);
        const QStringList lines = written(out);
        ASSERT_EQ(lines.size(), 5) << lines.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(lines.mid(0, 4), (QStringList{QStringLiteral("uno"), QStringLiteral("Due Tre"),
                                                QStringLiteral("Quattro"), QStringLiteral("\"citato\"")}));
        const qint64 programEnd = lines.at(4).mid(4).toLongLong();
        if (c.waits)
            EXPECT_LE(programEnd, ended);
        else
            EXPECT_GT(programEnd, ended);
        const QString log = logText();
        EXPECT_TRUE(
            log.contains(QStringLiteral("*** Program Name : ") + program + QStringLiteral(" ParamList : ") + params))
            << log.toStdString();
        EXPECT_TRUE(log.contains(QLatin1String(c.endLine))) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("*** Elaborazione - Fine  : "))) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("*** Elaborazione - Avvio : "))) << log.toStdString();
        EXPECT_TRUE(script.eventsOf(QStringLiteral("message")).isEmpty());
    }
}

// A program that does not exist: the sequential command shows the system's message, the parallel
// one only logs it; both close their log section and the packed query goes on. Without
// "[PARAM=" the program gets no arguments.
TEST_F(ExternalCommandTest, MissingProgramAndNoParameters)
{
    const QString missing = tmp.file(QStringLiteral("nessuno/programma"));
    for (const char *name : {"CMDEXECW", "CMDEXECP"}) {
        SCOPED_TRACE(name);
        script.events.clear();
        QFile::remove(tmp.file(QStringLiteral("logs/Comandi_PID_00000077.log")));
        const qint64 before = rows();
        run(QStringLiteral("CRVN_VTABFUNCTION ") + QLatin1String(name) + QStringLiteral(" [CMDEXE=") + missing
            + QStringLiteral("];\r\nINSERT INTO T VALUES (2);\r\n"));
        EXPECT_EQ(rows(), before + 1);
        const bool sequential = QLatin1String(name) == QLatin1String("CMDEXECW");
        const auto messages = script.eventsOf(QStringLiteral("message"));
        ASSERT_EQ(messages.size(), sequential ? 1 : 0);
        const auto logs = script.eventsOf(QStringLiteral("log"));
        if (sequential) {
            EXPECT_FALSE(messages.first().text.isEmpty());
        } else {
            ASSERT_EQ(logs.size(), 1);
            EXPECT_TRUE(logs.first().text.startsWith(QStringLiteral("Comando [") + missing
                                                     + QStringLiteral("] non avviato: ")));
        }
        const QString log = logText();
        EXPECT_TRUE(log.contains(QStringLiteral("*** Program Name : ") + missing + QStringLiteral(" ParamList : \r\n")))
            << log.toStdString();
        EXPECT_TRUE(log.contains(sequential ? QStringLiteral("*** Fine  Comando Sequenziale : ")
                                            : QStringLiteral("*** Fine  Comando Parallelo : ")));
        EXPECT_TRUE(log.contains(QStringLiteral("*** Elaborazione - Fine  : ")));
    }
    // No parameters at all.
    const QString noArgs = tmp.file(QStringLiteral("noargs.sh"));
    const QString out = tmp.file(QStringLiteral("noargs.txt"));
    writeFile(noArgs, "#!/bin/sh\nprintf '%s\\n' \"$#\" >\"" + out.toUtf8() + "\"\n");
    QFile(noArgs).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    run(QStringLiteral("CRVN_VTABFUNCTION CMDEXECW [CMDEXE=") + noArgs + QStringLiteral("];\r\n"));
    EXPECT_EQ(readFile(out), QByteArray("0\n"));
}

} // namespace
