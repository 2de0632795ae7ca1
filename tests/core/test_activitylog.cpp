/*
 * Checks the activity log and the progress display that feeds it. Most tests share a fixture with
 * a session pointing at a temporary log folder: a log derives its file name from the packed query
 * and the session's process id, is opened, written and closed, and the resulting bytes are read
 * back and compared. The display takes the log as its output and writes step lines to it only in
 * batch mode with the log open, while its panels go to the scripted interaction. Rounding, file
 * names and error texts are tested without the fixture. The write switch and the log file name
 * live in the session, so they outlast a single open and close.
 */
#include "core/activitylog.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/pkqerror.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace pkq;

namespace {

// A missing file and an empty one both give empty bytes; tests that care about the difference ask
// QFile::exists.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Lines of a CR LF file (the last, empty piece after the final CR LF dropped).
QStringList crlfLines(const QByteArray &bytes)
{
    // Only the one piece after the final CR LF is dropped, so written blank lines stay:
    // "a\r\n\r\n" gives "a" and an empty line.
    QStringList lines = ansiDecode(bytes).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// A session whose log folder is a fresh temporary folder; a scripted user interface records the
// panels; the thousands separator is "." for the duration of the test.
class ActivityLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings object outlives the test, so the old separator is kept here and put back in
        // TearDown, which runs even after a fatal assertion.
        m_oldSep = regionalSettings().envThousandSeparator;
        regionalSettings().envThousandSeparator = QLatin1Char('.');
        // A fixed id makes file names predictable: 4242 becomes "_PID_00004242".
        session.identity.dsnActualPID = 4242;
        // The trailing slash is needed, because the file name is appended directly to this text.
        session.identity.dsnQueryActionLogFileDir = dir.path() + QStringLiteral("PKQLOG/");
        // Opening a log does not create its folder; in a missing folder open() throws.
        QDir().mkpath(session.identity.dsnQueryActionLogFileDir);
    }
    void TearDown() override { regionalSettings().envThousandSeparator = m_oldSep; }

    pkqtest::TempFolder dir;
    PkqSession session;
    ScriptedInteraction scripted;
    // Takes the address of scripted, so it must stay declared after it and be destroyed first.
    UiScope scope{&scripted};

private:
    QChar m_oldSep;
};

} // namespace

// ---- names and numbers ---------------------------------------------------------------------

TEST(ActivityLogName, FromPackedQueryAndProcessId)
{
    struct Case {
        const char *packed;
        qint64 pid;
        const char *dir;
        const char *expected;
    };
    // The id is padded with zeros to at least 8 digits and longer ids are not cut. When the name
    // still holds a dot after its extension is removed, the rest from the last dot is replaced and
    // the id is left out: "sales.2024.v2" becomes "sales.2024.log".
    const Case cases[] = {
        {"/q/SALES.pkq", 1234, "/b/PKQLOG/", "/b/PKQLOG/SALES_PID_00001234.log"},
        {"SALES", 7, "/b/PKQLOG/", "/b/PKQLOG/SALES_PID_00000007.log"},
        {"/q/SALES.pkq", 123456789, "/b/PKQLOG/", "/b/PKQLOG/SALES_PID_123456789.log"},
        // the name without extension still holds a dot: from that dot on becomes ".log"
        {"/q/A.B.pkq", 1234, "/b/PKQLOG/", "/b/PKQLOG/A.log"},
        {"/q/sales.2024.v2.pkq", 1234, "/b/PKQLOG/", "/b/PKQLOG/sales.2024.log"},
        // dots in folders are not extensions
        {"/q.d/SALES.pkq", 99, "/b.x/PKQLOG/", "/b.x/PKQLOG/SALES_PID_00000099.log"},
        {"/q.d/SALES", 99, "/b/PKQLOG/", "/b/PKQLOG/SALES_PID_00000099.log"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tmActivityLogFileName(QString::fromUtf8(c.packed), c.pid, QString::fromUtf8(c.dir)),
                  QString::fromUtf8(c.expected))
            << c.packed;
}

TEST(ActivityLogNumbers, StepSizeAndPercentRoundHalfToEven)
{
    struct Step {
        qint64 max, step;
    };
    // The step is one percent of max, with halves going to the even neighbour: 50 gives 0.5 and so
    // 0, 150 gives 1.5 and so 2, 250 gives 2.5 and so 2, 350 gives 3.5 and so 4.
    for (const Step &s : {Step{0, 0}, Step{49, 0}, Step{50, 0}, Step{51, 1}, Step{149, 1}, Step{150, 2}, Step{250, 2},
                          Step{350, 4}, Step{1000, 10}, Step{123456, 1235}})
        EXPECT_EQ(tmProgressStepSize(s.max), s.step) << s.max;

    struct Pct {
        qint64 pos, max, pct;
    };
    // 1 of 8 is 12.5 and goes down to 12, while 3 of 8 is 37.5 and goes up to 38. A max of 0
    // yields 0 percent at any of the tested positions instead of a division by zero.
    for (const Pct &p : {Pct{1, 8, 12}, Pct{3, 8, 38}, Pct{1, 200, 0}, Pct{3, 200, 2}, Pct{50, 50, 100}, Pct{1, 3, 33},
                         Pct{2, 3, 67}, Pct{0, 0, 0}, Pct{5, 0, 0}})
        EXPECT_EQ(tmProgressPercent(p.pos, p.max), p.pct) << p.pos << "/" << p.max;
}

TEST(ActivityLogTexts, ErrorBlocks)
{
    EXPECT_EQ(cursorReadErrorBlock(QStringLiteral("SELECT 1")),
              QStringLiteral("*** ERRORE [Blocco del cursore in fase di lettura] ***\r\n"
                             "*** Ultimo statement SQL processato :\r\nSELECT 1\r\n*** FINE ***"));
    // With the second argument true the heading has no blank after the asterisks; fatalStop is
    // tested with this form.
    EXPECT_TRUE(cursorReadErrorBlock(QStringLiteral("S"), true).startsWith(QStringLiteral("***ERRORE [Blocco")));
    EXPECT_EQ(lobExportErrorBlock(12, 3, QStringLiteral("K7"), QStringLiteral("/x/f.bin")),
              QStringLiteral("*** ERRORE [Anomalia in estrazione dati LOB] ***\r\n*** Record elaborati : 12\r\n"
                             "*** Numero oggetti   : 3\r\n*** Ultima chiave    : K7\r\n"
                             "*** Nome del file    : /x/f.bin\r\n*** FINE ***"));
}

// ---- the log -------------------------------------------------------------------------------

TEST_F(ActivityLogTest, TwoCommandsAppendToTheSameFileInOrder)
{
    ActivityLog log(session);
    // Selecting only sets the name, in the session as well; the file is opened separately.
    const QString file = log.selectLogFileFor(QStringLiteral("/packed/SALES.pkq"));
    EXPECT_EQ(file, session.identity.dsnQueryActionLogFileDir + QStringLiteral("SALES_PID_00004242.log"));
    EXPECT_EQ(session.dsnQueryActionLogFile, file);

    // first command
    log.open();
    log.writeStartLine(1, 2, 50);
    // The first line, which holds the command, is left out of the log. The rest is trimmed as one
    // text, so "SELECT *" loses its indentation while the inner line "  FROM T" keeps it.
    log.writeStatement(QStringLiteral("CRVN_VTABFUNCTION EXPORTDATAFROMSQL x.csv\r\n  SELECT *\r\n  FROM T  \r\n"));
    log.writeRecordCount(1500);
    log.writeEndLine();
    log.close();
    EXPECT_FALSE(log.isOpen());

    // second command of the same packed query: another writer, same name, appended
    ActivityLog second(session);
    // Same query name and same process id give the same file, and open() must append to it rather
    // than truncate it.
    second.selectLogFileFor(QStringLiteral("/packed/SALES.pkq"));
    second.open();
    second.writeShortStartLine();
    second.writeObjectCount(3);
    second.writeErrorCount(0);
    second.writeEndLine();
    second.close();

    const QByteArray bytes = readAll(file);
    // Equal counts mean that no line feed stands without a carriage return before it.
    EXPECT_EQ(bytes.count('\n'), bytes.count("\r\n")) << "every line ends with CR LF";
    const QStringList lines = crlfLines(bytes);
    // The first command leaves 6 lines (start, two of SQL, record count, end, blank) and the
    // second 5 (start, two counts, end, blank). The blank line comes from writeEndLine.
    ASSERT_EQ(lines.size(), 11) << lines.join(QLatin1Char('|')).toStdString();

    // The time of the run varies, so only its shape is checked; the step numbers and the
    // percentage are matched exactly.
    static const QRegularExpression start(
        QStringLiteral("^\\*\\*\\* Elaborazione - Avvio : \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d - step n\\. 1 di 2 "
                       "\\[50%\\] \\*\\*\\*$"));
    static const QRegularExpression shortStart(
        QStringLiteral("^\\*\\*\\* Elaborazione - Avvio : \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\*\\*\\*$"));
    static const QRegularExpression end(
        QStringLiteral("^\\*\\*\\* Elaborazione - Fine  : \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\*\\*\\*$"));
    EXPECT_TRUE(start.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("SELECT *"));
    EXPECT_EQ(lines[2], QStringLiteral("  FROM T"));
    // Counts are written without a thousands separator, unlike the numbers in the start line.
    EXPECT_EQ(lines[3], QStringLiteral("*** Numero record    :  1500"));
    EXPECT_TRUE(end.match(lines[4]).hasMatch()) << lines[4].toStdString();
    EXPECT_EQ(lines[5], QString());
    EXPECT_TRUE(shortStart.match(lines[6]).hasMatch()) << lines[6].toStdString();
    EXPECT_EQ(lines[7], QStringLiteral("*** Numero oggetti   :  3"));
    EXPECT_EQ(lines[8], QStringLiteral("*** Numero errori    :  0"));
    EXPECT_TRUE(end.match(lines[9]).hasMatch());
    EXPECT_EQ(lines[10], QString());
}

TEST_F(ActivityLogTest, StartLineNumbersCarryThousandsSeparators)
{
    ActivityLog log(session);
    log.selectLogFileFor(QStringLiteral("Q.pkq"));
    log.open();
    // The percentage is handed in by the caller together with the position and the total.
    log.writeStartLine(1234, 20000, 6);
    log.close();
    const QStringList lines = crlfLines(readAll(log.logFile()));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" - step n. 1.234 di 20.000 [6%] ***"))) << lines[0].toStdString();
}

TEST_F(ActivityLogTest, NoLogCreatesNoFileAndStaysOff)
{
    ActivityLog log(session);
    const QString file = log.selectLogFileFor(QStringLiteral("/p/NOLOG.pkq"));

    // a command with [NOLOG] in its options
    log.applyNoLogOption(QStringLiteral("c:\\out.csv [nolog] [ONLYROW]"));
    // The option is recognised in lower case and next to other options, and the switch is kept in
    // the session.
    EXPECT_FALSE(session.run.dsnWriteLogEnabled);
    // With logging off, open and the writes do nothing and raise nothing. With logging on, a write
    // without an open file throws.
    log.open();
    log.writeShortStartLine();
    log.writeEndLine();
    log.close();
    EXPECT_FALSE(QFile::exists(file));

    // a later command that does not touch the switch: still off
    log.open();
    log.write(QStringLiteral("ignored"));
    log.close();
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_FALSE(log.writeEnabled());

    // a command that accepts [NOLOG] but has none switches logging on again
    log.applyNoLogOption(QStringLiteral("c:\\out.csv [ONLYROW]"));
    EXPECT_TRUE(log.writeEnabled());
    log.open();
    log.write(QStringLiteral("visible"));
    log.close();
    // The single line shows that nothing written while logging was off was held back and added
    // later.
    EXPECT_EQ(crlfLines(readAll(file)), QStringList{QStringLiteral("visible")});
}

TEST_F(ActivityLogTest, CodePageAndEmbeddedLineBreaks)
{
    ActivityLog log(session);
    log.selectLogFileFor(QStringLiteral("Q.pkq"));
    // The three-letter codes work on the same file as open, write and close.
    log.tmWriteActivityLog(QStringLiteral("OPN"));
    log.tmWriteActivityLog(QStringLiteral("WRT"), QStringLiteral("Città €\nsecond\rthird\r\nfourth"));
    log.tmWriteActivityLog(QStringLiteral("CLO"));
    const QByteArray bytes = readAll(log.logFile());
    // The text is stored with one byte per character, as in Windows-1252: "à" is E0 and "€" is 80.
    // A lone LF, a lone CR and a CR LF pair each become one CR LF, so no line is doubled.
    EXPECT_EQ(bytes, QByteArray("Citt\xE0 \x80\r\nsecond\r\nthird\r\nfourth\r\n"));
}

TEST_F(ActivityLogTest, FailuresAndHarmlessClose)
{
    ActivityLog log(session);
    log.close(); // not open: nothing happens
    log.tmWriteActivityLog(QStringLiteral("CLO"));

    log.setLogFile(dir.path() + QStringLiteral("missing-folder/x.log"));
    EXPECT_THROW(log.open(), PkqError);
    EXPECT_FALSE(log.isOpen());
    // Logging is on but the failed open left no file, so the text is refused with an exception
    // rather than silently lost.
    EXPECT_THROW(log.write(QStringLiteral("no file open")), PkqError);

    // An empty file name is an error at open(), not when it is set.
    log.setLogFile(QString());
    EXPECT_THROW(log.open(), PkqError);
    // An unknown code throws too.
    EXPECT_THROW(log.tmWriteActivityLog(QStringLiteral("XYZ"), QStringLiteral("t")), PkqError);
}

TEST_F(ActivityLogTest, OpeningAnotherFileClosesThePreviousOne)
{
    ActivityLog log(session);
    log.selectLogFileFor(QStringLiteral("ONE.pkq"));
    log.open();
    log.write(QStringLiteral("one"));
    log.open(); // same file again: stays open, nothing lost
    log.write(QStringLiteral("one again"));
    // Kept now, because the next selection changes what logFile() returns.
    const QString first = log.logFile();
    log.selectLogFileFor(QStringLiteral("TWO.pkq"));
    // No close() comes before this, so open() itself has to notice the new name and finish the
    // first file.
    log.open();
    log.write(QStringLiteral("two"));
    log.close();
    EXPECT_EQ(crlfLines(readAll(first)), (QStringList{QStringLiteral("one"), QStringLiteral("one again")}));
    EXPECT_EQ(crlfLines(readAll(log.logFile())), QStringList{QStringLiteral("two")});
}

TEST_F(ActivityLogTest, FatalStopWritesTheBlockClosesAndRaises)
{
    ActivityLog log(session);
    log.selectLogFileFor(QStringLiteral("F.pkq"));
    log.open();
    log.writeShortStartLine();
    bool idle = false;
    try {
        // The callback must have run and the file must be closed by the time the exception
        // arrives, because the checks below read the log straight away.
        log.fatalStop(QStringLiteral("EXPORTDATAFROMSQL"), cursorReadErrorBlock(QStringLiteral("SELECT X"), true),
                      [&] { idle = true; });
        FAIL() << "no exception";
    } catch (const PkqError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Funzione [EXPORTDATAFROMSQL], rilevato errore bloccante."));
    }
    EXPECT_TRUE(idle);
    EXPECT_FALSE(log.isOpen());
    const QStringList lines = crlfLines(readAll(log.logFile()));
    // One start line, the record count of -1 that marks the failure, and the four lines of the
    // error block. The block has no line end of its own; the log adds it.
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[1], QStringLiteral("*** Numero record    :  -1"));
    EXPECT_EQ(lines[2], QStringLiteral("***ERRORE [Blocco del cursore in fase di lettura] ***"));
    EXPECT_EQ(lines[4], QStringLiteral("SELECT X"));
    EXPECT_EQ(lines[5], QStringLiteral("*** FINE ***"));

    // Set by hand to show that the static variant, which has no log to close, still clears the
    // busy state before raising its own message.
    scripted.busy = true;
    try {
        ActivityLog::fatalStopBeforeOpen(QStringLiteral("IMPORTDATAFROMFILE"));
        FAIL() << "no exception";
    } catch (const PkqError &e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("Funzione [IMPORTDATAFROMFILE], rilevato errore bloccante in apertura cursore."));
    }
    EXPECT_FALSE(scripted.busy);
}

// ---- progress ------------------------------------------------------------------------------

TEST_F(ActivityLogTest, ProgressWithMax50AdvancesEveryRowAndShowsTheText)
{
    ActivityLog log(session);
    ProgressDisplay progress(log);
    int stopButtonShown = 0;
    progress.setStopButton([&] { ++stopButtonShown; });
    // Starting shows the stop button once, resets the position and fills three panels: position
    // and total, percentage, and text.
    progress.tmProgressStart(50);
    EXPECT_EQ(stopButtonShown, 1);
    // One percent of 50 is 0.5, rounded to 0. A step of 0 must still let each row advance, as the
    // loop below checks.
    EXPECT_EQ(progress.stepSize(), 0);
    EXPECT_EQ(scripted.progressMax, 50);
    EXPECT_EQ(scripted.progressPos, 0);
    EXPECT_EQ(scripted.resultPanels,
              (QStringList{QStringLiteral("[0/50]"), QString(), QStringLiteral("..in esecuzione..")}));

    int advanced = 0;
    for (int row = 1; row <= 50; ++row) {
        // rowProcessed tells whether this row moved the display on.
        advanced += progress.rowProcessed(row, QStringLiteral("riga ") + QString::number(row)) ? 1 : 0;
        if (row == 1) {
            EXPECT_EQ(scripted.resultPanels,
                      (QStringList{QStringLiteral("[1/50]"), QStringLiteral("[2%]"), QStringLiteral("[riga 1]")}));
        }
    }
    EXPECT_EQ(advanced, 50);
    EXPECT_EQ(scripted.progressPos, 50);
    EXPECT_EQ(scripted.resultPanels,
              (QStringList{QStringLiteral("[50/50]"), QStringLiteral("[100%]"), QStringLiteral("[riga 50]")}));
}

TEST_F(ActivityLogTest, ProgressWithMax1000InBatchWritesEveryStepToTheLog)
{
    // Batch mode and an open log are both needed before progress lines reach the file.
    session.run.dsnBatchExecution = true;
    ActivityLog log(session);
    log.selectLogFileFor(QStringLiteral("BIG.pkq"));
    log.open();
    ProgressDisplay progress(log);
    progress.tmProgressStart(1000);
    EXPECT_EQ(progress.stepSize(), 10);

    QList<qint64> shown;
    for (int row = 1; row <= 1000; ++row)
        if (progress.rowProcessed(row, QStringLiteral("t")))
            shown << row;
    log.close();

    // With a step of 10 only rows 10, 20 and so on up to 1000 report: 100 of 1000.
    ASSERT_EQ(shown.size(), 100);
    EXPECT_EQ(shown.first(), 10);
    EXPECT_EQ(shown.last(), 1000);
    // the caller's text is shown only when max is at most 100
    EXPECT_EQ(scripted.resultPanels, (QStringList{QStringLiteral("[1.000/1.000]"), QStringLiteral("[100%]"),
                                                  QStringLiteral("..in esecuzione..")}));

    const QStringList lines = crlfLines(readAll(log.logFile()));
    // One line for each reported row and nothing else, since no start or end line was written
    // here.
    ASSERT_EQ(lines.size(), 100);
    // The first group takes any run of non-blanks, because the position may hold a separator, as
    // in "1.000".
    static const QRegularExpression step(
        QStringLiteral("^\\*\\*\\* Stato di avanzamento : \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d - step n\\. (\\S+) "
                       "di 1\\.000 \\[(\\d+)%\\] \\*\\*\\*$"));
    const QRegularExpressionMatch first = step.match(lines.first());
    ASSERT_TRUE(first.hasMatch()) << lines.first().toStdString();
    EXPECT_EQ(first.captured(1), QStringLiteral("10"));
    EXPECT_EQ(first.captured(2), QStringLiteral("1"));
    const QRegularExpressionMatch last = step.match(lines.last());
    ASSERT_TRUE(last.hasMatch());
    EXPECT_EQ(last.captured(1), QStringLiteral("1.000"));
    EXPECT_EQ(last.captured(2), QStringLiteral("100"));
}

TEST_F(ActivityLogTest, ProgressOutsideBatchOrWithoutOpenLogWritesNothing)
{
    ActivityLog log(session);
    log.selectLogFileFor(QStringLiteral("INT.pkq"));
    log.open();
    ProgressDisplay progress(log);
    progress.tmProgressStart(20);
    // The log is open but the session is not in batch mode, so only the panels change.
    progress.tmProgressStep(10, QStringLiteral("x"));
    log.close();
    EXPECT_TRUE(readAll(log.logFile()).isEmpty());

    // batch mode, but no command has the log open: the display still advances
    session.run.dsnBatchExecution = true;
    // Now the reverse: batch mode with a closed log. This must not throw, although a direct write
    // to a closed log does.
    progress.tmProgressStep(15, QStringLiteral("y"));
    EXPECT_EQ(scripted.resultPanels[0], QStringLiteral("[15/20]"));
    EXPECT_TRUE(readAll(log.logFile()).isEmpty());
}

TEST_F(ActivityLogTest, ProgressStepShrinksToLandOnMaxAndZeroMaxClearsPanel2)
{
    ActivityLog log(session);
    ProgressDisplay progress(log);
    progress.tmProgressStart(150);
    // One percent of 150 is 1.5, rounded to the even 2.
    EXPECT_EQ(progress.stepSize(), 2);
    progress.tmProgressStep(148, QString());
    EXPECT_EQ(progress.stepSize(), 2);
    progress.tmProgressStep(149, QString());
    // Only one row is left after 149, so a step of 2 would jump past the end. The step is cut to
    // what remains: 2 at 148, 1 at 149 and 0 at 150.
    EXPECT_EQ(progress.stepSize(), 1);
    progress.tmProgressStep(150, QString());
    EXPECT_EQ(progress.stepSize(), 0);

    // With nothing to process the text panel stays empty instead of showing that work is running.
    progress.tmProgressStart(0);
    EXPECT_EQ(scripted.resultPanels, (QStringList{QStringLiteral("[0/0]"), QString(), QString()}));
    // Position 0 of 0 is shown as 0 percent.
    progress.tmProgressStep(0, QStringLiteral("z"));
    EXPECT_EQ(scripted.resultPanels[1], QStringLiteral("[0%]"));
}
