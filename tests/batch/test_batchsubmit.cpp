/*
 * Exercises the batch submission functions against real files and real child processes. The
 * fixture builds a temporary folder with packed queries and a shell script that takes the place of
 * the program to start; every child appends a line to one shared text file, which the tests poll
 * because the children are detached. User answers are queued in a scripted interaction before the
 * call, and questions, messages and panels are read back from it afterwards. The last test reaches
 * a few of the same functions, and some of the log and process ones, through the pkqtool command
 * line with JSON input.
 */
#include "batch/batchsubmit.h"
#include "core/interaction.h"
#include "core/pkqerror.h"
#include "testsupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>

using namespace pkq;

namespace {

// Expected in main panel 0 once the user has confirmed, even when no child could be started.
const QString kSubmitted =
    QStringLiteral("Eseguita sottomissione in batch, è possibile monitorare tramite il cruscotto dedicato");

// The ASSERT leaves only this helper when the file cannot be opened; the calling test runs on with
// the failure recorded.
void touch(const QString &path, const QByteArray &content = "x")
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// A file that does not exist yet gives an empty list, so this can be polled before the first child
// has written. Sorting removes the order in which the children happened to run.
QStringList sortedLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromLocal8Bit(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

// A folder with packed query files and a stand-in for this program: a script that records the
// argument each child receives.
class BatchSubmitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The blank in the program path forces callers to put it in double quotes when a child
        // must really start.
        app = dir.file(QStringLiteral("corvina child"));
        started = dir.file(QStringLiteral("started.txt"));
        // Writes the argument count, a colon and the first argument, for example
        // "1:/tmp/x/SALES.pkq". A path split at its blanks would show a count above 1. Appending
        // with ">>" lets several children share the file.
        touch(app, "#!/bin/sh\nprintf '%s\\n' \"$#:$1\" >> '" + started.toLocal8Bit() + "'\n");
        // Without the execute permission the script could not be started as a program.
        QFile(app).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        touch(dir.file(QStringLiteral("SALES.pkq")));
        touch(dir.file(QStringLiteral("sales.pkq")));     // same name, other letter case
        touch(dir.file(QStringLiteral("Q 2 \"x\".pkq"))); // blanks and quotes in the name
    }

    // Waits until the detached children have written n lines (up to 20 s).
    QStringList startedLines(int n)
    {
        // 400 rounds of 50 ms. After a timeout the lines found so far are returned, so the
        // caller's comparison fails instead of hanging.
        for (int i = 0; i < 400 && sortedLines(started).size() < n; ++i)
            QThread::msleep(50);
        return sortedLines(started);
    }

    pkqtest::TempFolder dir;
    QString app, started;
    ScriptedInteraction scripted;
    // Declared after scripted, whose address it takes, so it is also destroyed before it.
    UiScope scope{&scripted};
};

} // namespace

TEST(BatchSubmitNames, StaleBatchLogName)
{
    struct Case {
        const char *packed, *expected;
    };
    // Only the last extension is cut ("a.b.pkq" keeps "a.b"), a dot in the folder name does not
    // count as one, and blanks around the path are trimmed.
    for (const Case &c : {Case{"/q/SALES.pkq", "/q/crvnLog_SALES.log"}, Case{"/q/a.b.pkq", "/q/crvnLog_a.b.log"},
                          Case{"/q.d/NOEXT", "/q.d/crvnLog_NOEXT.log"}, Case{" /q/S.pkq ", "/q/crvnLog_S.log"}})
        EXPECT_EQ(tmStaleBatchLogName(QString::fromUtf8(c.packed)), QString::fromUtf8(c.expected)) << c.packed;
}

TEST_F(BatchSubmitTest, SelectionListKeepsExistingFilesOnceEach)
{
    const QString sales = dir.file(QStringLiteral("SALES.pkq"));
    const QString odd = dir.file(QStringLiteral("Q 2 \"x\".pkq"));
    // In order: empty, padded with blanks, missing, a duplicate in other letter case, a folder, a
    // name with quotes, and an exact duplicate. The survivors come back trimmed, in order of first
    // appearance and in the spelling seen first.
    const QStringList nodes{QString(),
                            QStringLiteral("  ") + sales + QStringLiteral(" "),
                            dir.file(QStringLiteral("missing.pkq")),
                            dir.file(QStringLiteral("sales.pkq")),
                            dir.path(),
                            odd,
                            sales};
    EXPECT_EQ(tmBatchSelectionList(nodes), (QStringList{sales, odd}));
}

TEST_F(BatchSubmitTest, SubmitsEachPackedQueryOnceAndDeletesTheStaleLog)
{
    const QString sales = dir.file(QStringLiteral("SALES.pkq"));
    const QString odd = dir.file(QStringLiteral("Q 2 \"x\".pkq"));
    const QString stale = dir.file(QStringLiteral("crvnLog_SALES.log"));
    touch(stale);
    // The answer must be queued before the call, which asks for confirmation.
    scripted.yesNoAnswers.push_back(true);

    const int n =
        tmBatchSubmit({sales, dir.file(QStringLiteral("sales.pkq")), odd, dir.file(QStringLiteral("gone.pkq"))},
                      QLatin1Char('"') + app + QLatin1Char('"'), 0);
    // Four paths go in: "sales.pkq" repeats the first in other case and "gone.pkq" does not exist,
    // which leaves 2. The question shows the same filtered number.
    EXPECT_EQ(n, 2);
    const auto questions = scripted.eventsOf(QStringLiteral("question"));
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions.first().text, QStringLiteral("Confermi esecuzione batch per [2] elementi selezionati?"));
    EXPECT_FALSE(QFile::exists(stale));
    EXPECT_FALSE(scripted.busy);
    EXPECT_EQ(scripted.mainPanels[0], kSubmitted);
    EXPECT_TRUE(scripted.eventsOf(QStringLiteral("message")).isEmpty());

    // each child receives exactly one argument: the path as it stands
    QStringList expected{QStringLiteral("1:") + sales, QStringLiteral("1:") + odd};
    expected.sort();
    EXPECT_EQ(startedLines(2), expected);
}

TEST_F(BatchSubmitTest, NotConfirmedDoesNothing)
{
    const QString stale = dir.file(QStringLiteral("crvnLog_SALES.log"));
    touch(stale);
    scripted.yesNoAnswers.push_back(false);
    // The unquoted program path does not matter here, since no child may be started.
    EXPECT_EQ(tmBatchSubmit({dir.file(QStringLiteral("SALES.pkq"))}, app, 0), 0);
    EXPECT_TRUE(QFile::exists(stale));
    EXPECT_EQ(scripted.mainPanels[0], QString());
    // Gives a child started by mistake time to write its line before its absence is checked.
    QThread::msleep(200);
    EXPECT_FALSE(QFile::exists(started));
}

TEST_F(BatchSubmitTest, NoValidSelectionRaisesBeforeAsking)
{
    try {
        tmBatchSubmit({dir.file(QStringLiteral("missing.pkq")), QString(), dir.path()}, app, 0);
        // Reached only if the call returns normally; without it a missing exception would go
        // unnoticed.
        FAIL() << "no exception";
    } catch (const PkqError &e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral(
                      "Nessun elemento selezionato è valido. Non è possibile procedere alla esecuzione in batch."));
    }
    // The selection is checked before the user is asked, so an unusable one never leads to a
    // question.
    EXPECT_TRUE(scripted.eventsOf(QStringLiteral("question")).isEmpty());
}

TEST_F(BatchSubmitTest, ChildThatCannotStartShowsAMessageAndTheLoopGoesOn)
{
    scripted.yesNoAnswers.push_back(true);
    const int n = tmBatchSubmit({dir.file(QStringLiteral("SALES.pkq")), dir.file(QStringLiteral("Q 2 \"x\".pkq"))},
                                dir.file(QStringLiteral("no-such-program")), 1000);
    // The result counts children started, not files selected: 0 of 2 here, with one message for
    // each failed start.
    EXPECT_EQ(n, 0);
    EXPECT_EQ(scripted.eventsOf(QStringLiteral("message")).size(), 2);
    EXPECT_EQ(scripted.mainPanels[0], kSubmitted);
    EXPECT_FALSE(scripted.busy);
}

// ---- pkqtool call -----------------------------------------------------------------------------

TEST(BatchServices, CallableThroughPkqtool)
{
    struct Case {
        const char *service, *input;
        QJsonValue expected;
    };
    // Expected values carry their JSON type, so a number does not equal its text. The process id
    // is accepted as number or text, and 3 of 8 is 37.5 percent, rounded to 38. The id "x" in the
    // process list is skipped without an error.
    const Case cases[] = {
        {"tmActivityLogFileName",
         R"({"qmPackedFile":"/q/SALES.v2.pkq","dsnActualPID":42,"dsnQueryActionLogFileDir":"/b/PKQLOG/"})",
         QStringLiteral("/b/PKQLOG/SALES.log")},
        {"tmActivityLogFileName",
         R"({"qmPackedFile":"/q/SALES.pkq","dsnActualPID":"42","dsnQueryActionLogFileDir":"/b/"})",
         QStringLiteral("/b/SALES_PID_00000042.log")},
        {"tmProgressStepSize", R"({"qmMax":50})", 0},
        {"tmProgressStepSize", R"({"qmMax":1000})", 10},
        {"tmProgressPercent", R"({"qmPosition":3,"qmMax":8})", 38},
        {"tmStaleBatchLogName", R"({"qmPackedFile":"/q/SALES.pkq"})", QStringLiteral("/q/crvnLog_SALES.log")},
        {"tmRefreshProcessList", R"({"qmAppFileName":"no-such-exe","qmPidList":["1","x"]})", QJsonArray()},
    };
    for (const Case &c : cases) {
        const auto r = pkqtest::runProgram(
            pkqtest::pkqtoolPath(), {QStringLiteral("call"), QString::fromUtf8(c.service), QString::fromUtf8(c.input)});
        ASSERT_EQ(r.exitCode, 0) << c.service << " " << r.err.toStdString();
        const QJsonObject out = QJsonDocument::fromJson(r.out.toUtf8()).object();
        EXPECT_EQ(out.value(QStringLiteral("result")), c.expected) << c.service << " " << r.out.toStdString();
    }
    // Text that is no number makes the tool end with exit code 2, unlike the numeric text "42"
    // above.
    const auto bad =
        pkqtest::runProgram(pkqtest::pkqtoolPath(), {QStringLiteral("call"), QStringLiteral("tmProgressStepSize"),
                                                     QStringLiteral(R"({"qmMax":"many"})")});
    EXPECT_EQ(bad.exitCode, 2);
}
