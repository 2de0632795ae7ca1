// File commands of packed queries: split, Base64, comparison, through the special function table
// and through pkqtool.
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/pkqerror.h"
#include "export/exportformats.h"
#include "export/specialexport.h"
#include "run/virtualstmt.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace pkq;
using pkqtest::TempFolder;

namespace {

// A file that cannot be opened gives an empty array, the same as an empty file. Checks that must
// tell the two apart use QFile::exists.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The header ends in CR LF but the data lines end in LF alone, so a split has to cope with both
// endings in one file. The header adds one line feed to the n of the data lines: n = 99 gives 100.
QByteArray numberedLines(int n, const char *header = "HEAD")
{
    QByteArray b = QByteArray(header) + "\r\n";
    for (int i = 1; i <= n; ++i)
        b += "riga " + QByteArray::number(i) + "\n";
    return b;
}

// Points the application's base folder at a temporary folder, so that logs written under the
// default location land where logText looks for them. The declaration order of the members
// matters: scope holds a pointer to script, so script has to be built before it and destroyed
// after it.
class SpecialFileTest : public ::testing::Test {
protected:
    void SetUp() override { appPaths().baseFolder = tmp.path(); }

    // Runs a command as a packed query would: "CRVN_VTABFUNCTION NAME target".
    qint64 runCommand(const QString &name, const QString &target)
    {
        // The target goes both into locToTable and into the full statement text, so options such
        // as "[ROWNUM=4]" are simply appended to the path by the caller. The context gets no
        // session here, unlike in CommandsLogThroughTheRunSession.
        SpecialCommandCall call;
        call.locFromVirtual = name;
        call.locToTable = target;
        call.statement = QStringLiteral("CRVN_VTABFUNCTION ") + name + QLatin1Char(' ') + target;
        call.upperStatement = call.statement.toUpper();
        ctx.packedFile = tmp.file(QStringLiteral("Lavoro.pkq"));
        ctx.run = &run;
        call.context = &ctx;
        return SpecialFunctionRegistry::instance().run(call);
    }

    // The log name carries the process id, which the test does not know, hence the wildcard. An
    // empty string means that no log was written for Lavoro.pkq.
    QString logText()
    {
        const QStringList logs =
            QDir(tmp.file(QStringLiteral("PKQLOG"))).entryList({QStringLiteral("Lavoro_PID_*.log")}, QDir::Files);
        return logs.isEmpty() ? QString()
                              : QString::fromLocal8Bit(readAll(tmp.file(QStringLiteral("PKQLOG/")) + logs.first()));
    }

    TempFolder tmp;
    ScriptedInteraction script;
    UiScope scope{&script};
    RunState run;
    VirtualRunContext ctx;
};

TEST_F(SpecialFileTest, SplitPartsAndHeaders)
{
    struct Case {
        int dataLines;
        QString options;
        QList<qint64> expectedLines;
    };
    // The expected counts include the header that is repeated in each part unless ONLYROW is
    // given. With 25000 data lines and 10000 per part, the last part has 5000 lines plus the
    // header, 5001; with ONLYROW just the first part keeps the header, giving 10001, 10000 and
    // 5000. PARTNUM=3 on 99 lines gives 34 + 1, 34 + 1 and the remaining 31 + 1. A file with
    // nothing but a header still gives one part.
    const QList<Case> cases = {
        {25000, QString(), {10001, 10001, 5001}},
        {25000, QStringLiteral("[ONLYROW]"), {10001, 10000, 5000}},
        {99, QStringLiteral("[PARTNUM=3]"), {35, 35, 32}}, // 100 line feeds: 34 lines per part
        {10, QStringLiteral("[ROWNUM=4]"), {5, 5, 3}},
        {10, QStringLiteral("[ROWNUM=x][PARTNUM=0]"), {11}}, // not numbers: the default 10000
        {0, QString(), {1}},
    };
    int i = 0;
    for (const Case &c : cases) {
        const QString src = tmp.file(QStringLiteral("dati%1.txt").arg(i++));
        pkqtest::writeFile(src, numberedLines(c.dataLines));
        pkqtest::writeFile(tmSplitPartName(src, 9), "stale part");
        EXPECT_EQ(runCommand(QStringLiteral("EXECSPLITFILE"), src + c.options), 0);
        QList<qint64> got;
        // Parts are numbered from 1 without gaps, so the loop ends at the first missing number.
        // Counting CR LF also checks the line ends: the data lines have a bare LF in the source
        // and would not be counted if copied unchanged.
        for (int p = 1; QFile::exists(tmSplitPartName(src, p)); ++p)
            got << readAll(tmSplitPartName(src, p)).count("\r\n");
        EXPECT_EQ(got, c.expectedLines) << src.toStdString() << c.options.toStdString();
        if (c.expectedLines.size() > 1) {
            EXPECT_EQ(readAll(tmSplitPartName(src, 2)).startsWith("HEAD\r\n"), !c.options.contains("ONLYROW"));
        }
        // The file recorded as the last export is the source path without the options, not one of
        // the parts.
        EXPECT_EQ(tmLastExportFile().file, src);
    }
    // All the cases log to the same file. These checks concern dati0.txt, the first case, whose
    // third part holds the 5001 records.
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("*** Esecuzione Split File : ") + tmp.file(QStringLiteral("dati0.txt"))));
    EXPECT_TRUE(log.contains(QStringLiteral("*** Partizione 0003  : ")
                             + tmSplitPartName(tmp.file(QStringLiteral("dati0.txt")), 3)));
    EXPECT_TRUE(log.contains(QStringLiteral("*** Numero record    :  5001")));
}

TEST_F(SpecialFileTest, SplitOfAMissingFileIsABlockingError)
{
    // The exception carries just a general message with the command name; the actual cause is
    // looked for in the log. FAIL leaves the test at once if nothing is thrown.
    try {
        runCommand(QStringLiteral("EXECSPLITFILE"), tmp.file(QStringLiteral("nessuno/x.txt")));
        FAIL() << "no error";
    } catch (const PkqError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Funzione [EXECSPLITFILE], rilevato errore bloccante."));
    }
    EXPECT_TRUE(logText().contains(QStringLiteral("*** ERRORE [File originale errato o non esistente : ")
                                   + tmp.file(QStringLiteral("nessuno"))));
}

// The three bytes EF BB BF mark the source as UTF-8 and must not reach the part. The accented
// letter shrinks from the two bytes C3 A0 to the single byte E0.
TEST_F(SpecialFileTest, SplitReadsTheByteOrderMarkAndWritesAnsi)
{
    const QString src = tmp.file(QStringLiteral("utf8.csv"));
    pkqtest::writeFile(src, "\xEF\xBB\xBFNOME\r\ncitt\xC3\xA0\r\n");
    EXPECT_EQ(tmSplitFile(src, {}).size(), 1);
    EXPECT_EQ(readAll(tmSplitPartName(src, 1)), QByteArray("NOME\r\ncitt\xE0\r\n"));
}

TEST_F(SpecialFileTest, Base64RoundTripThroughListsAndMatch)
{
    QByteArray data;
    // The cast keeps the low eight bits. As 7 and 256 have no common factor, the first 256 steps
    // already produce every byte value, zero included.
    for (int i = 0; i < 1000; ++i)
        data += char(i * 7);
    pkqtest::writeFile(tmp.file(QStringLiteral("a.bin")), data);
    // The first line is a heading and is skipped. The blanks around the first separator must be
    // trimmed for a.b64 to be found below, and the second pair names a source that does not exist.
    pkqtest::writeFile(tmp.file(QStringLiteral("to.lst")),
                       ("Origine;Destinazione\r\n" + tmp.file("a.bin") + " ; " + tmp.file("a.b64") + "\r\n"
                        + tmp.file("manca.bin") + ";" + tmp.file("x.b64") + "\r\n")
                           .toLocal8Bit());
    // The result counts the pairs handled, not the successes: it is 2 although one source is
    // missing. That failure shows up in the log alone.
    EXPECT_EQ(runCommand(QStringLiteral("EXECCONVERTTOB64"), tmp.file(QStringLiteral("to.lst"))), 2);
    const QByteArray b64 = readAll(tmp.file(QStringLiteral("a.b64")));
    const QList<QByteArray> lines = b64.split('\n');
    EXPECT_EQ(lines.first().size(), 77); // 76 characters and CR
    EXPECT_TRUE(b64.endsWith("\r\n"));
    // the Base64 text of the bytes in lines of 76 characters, each ended by CR LF, as
    // "base64 -w 76" writes it with CR LF line ends (its MD5 worked out with md5sum)
    EXPECT_EQ(b64.size(), 1372);
    EXPECT_EQ(lines.first(),
              QByteArray("AAcOFRwjKjE4P0ZNVFtiaXB3foWMk5qhqK+2vcTL0tng5+71/AMKERgfJi00O0JJUFdeZWxzeoGI\r"));
    // The text ends in a line feed, so split leaves an empty last element and the last real line
    // is the one before it.
    EXPECT_EQ(lines.at(lines.size() - 2), QByteArray("f4aNlJuiqbC3vsXM09rh6O/2/QQLEhkgJy41PENKUQ==\r"));
    EXPECT_EQ(QCryptographicHash::hash(b64, QCryptographicHash::Md5).toHex(),
              QByteArray("933d9a0a83457d7611746bb867770d22"));

    pkqtest::writeFile(tmp.file(QStringLiteral("from.lst")),
                       (tmp.file("a.b64") + ";" + tmp.file("a2.bin") + "\r\n").toLocal8Bit());
    // This list has no heading, so ONLYROW is needed to have its first line treated as a pair; the
    // result of 1 confirms it.
    EXPECT_EQ(runCommand(QStringLiteral("EXECCONVERTFROMB64"),
                         tmp.file(QStringLiteral("from.lst")) + QStringLiteral(" [ONLYROW]")),
              1);
    EXPECT_EQ(readAll(tmp.file(QStringLiteral("a2.bin"))), data);

    pkqtest::writeFile(tmp.file(QStringLiteral("other.bin")), "different");
    pkqtest::writeFile(tmp.file(QStringLiteral("match.lst")),
                       ("H\r\n" + tmp.file("a.bin") + ";" + tmp.file("a2.bin") + "\r\n" + tmp.file("a.bin") + ";"
                        + tmp.file("other.bin") + "\r\n" + tmp.file("no1") + ";" + tmp.file("no2") + "\r\n"
                        + tmp.file("a.bin") + ";" + tmp.file("no2") + "\r\n" + tmp.file("no1") + ";" + tmp.file("a.bin")
                        + "\r\nsenza separatore\r\n")
                           .toLocal8Bit());
    EXPECT_EQ(runCommand(QStringLiteral("EXECMATCHFILE"), tmp.file(QStringLiteral("match.lst"))), 6);
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("*** ERRORE Riga 00000003 : File origine non esistente ***")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("*** ERRORE Riga 00000003 : I file confrontati non sono coincidenti ***")));
    EXPECT_TRUE(
        log.contains(QStringLiteral("*** ERRORE Riga 00000004 : File origine e destinazione, non esistenti ***")));
    EXPECT_TRUE(log.contains(QStringLiteral("*** ERRORE Riga 00000005 : File destinazione, non esistente ***")));
    EXPECT_TRUE(log.contains(QStringLiteral("*** ERRORE Riga 00000006 : File origine, non esistente ***")));
    EXPECT_TRUE(
        log.contains(QStringLiteral("*** ERRORE Riga 00000007 : File origine e destinazione, non esistenti ***")));
    EXPECT_TRUE(log.contains(QStringLiteral("*** Numero errori    :  5")));
    EXPECT_FALSE(log.contains(QStringLiteral("Riga 00000001")));
}

// With the run's session in the context the commands log through it: its folder and process id,
// the current log file left for the export menu, the batch-mode progress lines, the switch.
TEST_F(SpecialFileTest, CommandsLogThroughTheRunSession)
{
    PkqSession session;
    session.identity.dsnActualPID = 4242;
    session.identity.dsnQueryActionLogFileDir = tmp.file(QStringLiteral("LOGS")) + QLatin1Char('/');
    session.run.dsnBatchExecution = true;
    pkqtest::writeFile(tmp.file(QStringLiteral("same.bin")), "uguale");
    QByteArray list = "Origine;Destinazione\r\n";
    for (int i = 0; i < 3; ++i)
        list += (tmp.file("same.bin") + ";" + tmp.file("same.bin") + "\r\n").toLocal8Bit();
    pkqtest::writeFile(tmp.file(QStringLiteral("match.lst")), list);
    // Differs from runCommand in passing the session, and in taking the run state from it, so that
    // changes to session.run between calls reach the next command.
    const auto run = [&](const QString &name, const QString &target) {
        SpecialCommandCall call;
        call.locFromVirtual = name;
        call.locToTable = target;
        call.statement = QStringLiteral("CRVN_VTABFUNCTION ") + name + QLatin1Char(' ') + target;
        call.upperStatement = call.statement.toUpper();
        ctx.packedFile = tmp.file(QStringLiteral("Lavoro.pkq"));
        ctx.run = &session.run;
        ctx.session = &session;
        call.context = &ctx;
        return SpecialFunctionRegistry::instance().run(call);
    };
    // The process id is padded to eight digits: 4242 becomes 00004242.
    const QString logFile = tmp.file(QStringLiteral("LOGS/Lavoro_PID_00004242.log"));

    EXPECT_EQ(run(QStringLiteral("EXECMATCHFILE"), tmp.file(QStringLiteral("match.lst"))), 3);
    EXPECT_EQ(session.dsnQueryActionLogFile, logFile);
    QString log = QString::fromLocal8Bit(readAll(logFile));
    for (int step = 1; step <= 3; ++step)
        EXPECT_TRUE(log.contains(QStringLiteral(" - step n. %1 di 3 [").arg(step))) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("*** Stato di avanzamento : ")), 3);
    EXPECT_TRUE(logText().isEmpty()); // nothing under the default folder

    // Interactive: no progress lines; the same file grows.
    session.run.dsnBatchExecution = false;
    EXPECT_EQ(run(QStringLiteral("EXECMATCHFILE"), tmp.file(QStringLiteral("match.lst"))), 3);
    log = QString::fromLocal8Bit(readAll(logFile));
    // Two start lines show that the second run appended to the file, while the progress lines stay
    // at the 3 of the batch run.
    EXPECT_EQ(log.count(QStringLiteral("*** Elaborazione - Avvio : ")), 2);
    EXPECT_EQ(log.count(QStringLiteral("*** Stato di avanzamento : ")), 3);

    // "[NOLOG]" switches the session's log off for the commands after it.
    pkqtest::writeFile(tmp.file(QStringLiteral("dati.txt")), numberedLines(3));
    EXPECT_EQ(run(QStringLiteral("EXECSPLITFILE"), tmp.file(QStringLiteral("dati.txt")) + QStringLiteral(" [NOLOG]")),
              0);
    // The option belongs to one command but changes the run state, so it outlasts that command.
    EXPECT_FALSE(session.run.dsnWriteLogEnabled);
    EXPECT_EQ(run(QStringLiteral("EXECMATCHFILE"), tmp.file(QStringLiteral("match.lst"))), 3);
    // The copy in log was read before the split, so equality shows that neither the split nor the
    // match after it wrote anything.
    EXPECT_EQ(QString::fromLocal8Bit(readAll(logFile)), log);
}

// Runs pkqtool as a separate program, so results are judged by exit code, standard output and the
// files left behind. The fixture is not used, since its settings live in the test process.
TEST(SpecialFileTool, B64SplitAndMd5Commands)
{
    TempFolder tmp;
    pkqtest::writeFile(tmp.file(QStringLiteral("in.bin")), QByteArray(500, 'z'));
    auto run = [](const QStringList &args) { return pkqtest::runProgram(pkqtest::pkqtoolPath(), args); };
    EXPECT_EQ(run({"b64", "encode", tmp.file("in.bin"), tmp.file("in.b64")}).exitCode, 0);
    EXPECT_EQ(run({"b64", "decode", tmp.file("in.b64"), tmp.file("out.bin")}).exitCode, 0);
    EXPECT_EQ(readAll(tmp.file(QStringLiteral("out.bin"))), QByteArray(500, 'z'));
    pkqtest::writeFile(tmp.file(QStringLiteral("bad.b64")), "@@@@");
    // "@" is outside the Base64 alphabet. Decoding must fail with code 1 and leave no output file.
    EXPECT_EQ(run({"b64", "decode", tmp.file("bad.b64"), tmp.file("bad.bin")}).exitCode, 1);
    EXPECT_FALSE(QFile::exists(tmp.file(QStringLiteral("bad.bin"))));
    const auto md5 = run({"md5", tmp.file("in.bin"), tmp.file("out.bin")});
    EXPECT_EQ(md5.exitCode, 0);
    const QStringList lines = md5.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // An assertion that stops the test, because the lines are indexed right after it.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].left(32), lines[1].left(32));
    // the MD5 of 500 "z" bytes, as md5sum gives it, in upper case, then two blanks and the file
    EXPECT_EQ(lines[0], QStringLiteral("8B9323BD72250EA7F1B2B3FB5046391A  ") + tmp.file("in.bin"));
    EXPECT_EQ(lines[1], QStringLiteral("8B9323BD72250EA7F1B2B3FB5046391A  ") + tmp.file("out.bin"));
    pkqtest::writeFile(tmp.file(QStringLiteral("s.txt")), numberedLines(100));
    const auto split = run({"split", tmp.file("s.txt"), "--parts", "3"});
    EXPECT_EQ(split.exitCode, 0) << split.err.toStdString();
    // Standard output has one line for each part written.
    EXPECT_EQ(split.out.count(QLatin1Char('\n')), 3);
    // A row count of zero is refused with code 2, apart from the code 1 of a missing source. In a
    // packed query a PARTNUM of 0 is instead ignored in favour of the default.
    EXPECT_EQ(run({"split", tmp.file("s.txt"), "--rows", "0"}).exitCode, 2);
    EXPECT_EQ(run({"split", tmp.file("none.txt")}).exitCode, 1);
}

} // namespace
