// Search and replace over lines: steps, whole-text passes, columns, letter case, histories,
// messages, the mass-parameter file.
#include "core/helpers.h"
#include "core/pkqerror.h"
#include "testsupport.h"
#include "texttools/textsearch.h"

#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

using namespace pkq;

namespace {
TextSearchState stateFor(const QString &what, bool replace = false, const QString &with = QString())
{
    TextSearchState s;
    s.gsSearchText = what;
    s.gbReplace = replace;
    s.gsReplaceText = with;
    return s;
}
} // namespace

struct WholeCase {
    const char *name;
    QStringList lines;
    QString what;
    bool replace;
    QString with;
    bool ignoreCase; // "Maiuscole/minuscole" ticked
    int column;
    qint64 count;
    QStringList after;
};

TEST(TextSearch, WholeTextPasses)
{
    const QList<WholeCase> cases = {
        {"A with AB on AAA", {"AAA"}, "A", true, "AB", false, 0, 3, {"ABABAB"}},
        {"A with empty", {"AAA", "bAb"}, "A", true, "", false, 0, 4, {"", "bb"}},
        {"exact case skips lower", {"abc ABC"}, "abc", true, "x", false, 0, 1, {"x ABC"}},
        {"ticked ignores case", {"abc ABC"}, "abc", true, "x", true, 0, 2, {"x x"}},
        {"replacement holding the text", {"aa"}, "a", true, "A", true, 0, 2, {"AA"}},
        {"column 5 only",
         {"xxxxAxA", "A   A", "AAAAAAA"},
         "A",
         true,
         "#",
         false,
         5,
         3,
         {"xxxx#xA", "A   #", "AAAA#AA"}},
        {"column beyond line", {"AB", ""}, "A", true, "#", false, 5, 0, {"AB", ""}},
        {"search counts overlapping", {"AAAA"}, "AA", false, "", false, 0, 3, {"AAAA"}},
        {"search column one per line", {"AAAAAAAA", "AAAAAAAA"}, "A", false, "", false, 5, 2, {"AAAAAAAA", "AAAAAAAA"}},
        {"not present", {"one", "two"}, "three", true, "x", false, 0, 0, {"one", "two"}},
        {"accented", {"però perÒ"}, "PERÒ", true, "ok", true, 0, 2, {"ok ok"}},
    };
    for (const WholeCase &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList lines = c.lines;
        TextSearchState s = stateFor(c.what, c.replace, c.with);
        s.gbSearchCaseSensitive = c.ignoreCase;
        s.gnSearchPositionText = c.column;
        EXPECT_EQ(tmSearchWholeText(lines, s), c.count);
        EXPECT_EQ(lines, c.after);
        EXPECT_FALSE(s.gbFoundSearchText);
    }
}

TEST(TextSearch, StepsAdvanceAndRecordThePosition)
{
    QStringList lines{"select a", "from T where a = 'abc'", "", "and abc"};
    TextSearchState s = stateFor("abc");
    s.gbSearchCaseSensitive = false;
    TextStepResult r = tmSearchStep(lines, s);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.line, 1);
    EXPECT_EQ(r.charPos, 19);
    EXPECT_EQ(r.length, 3);
    EXPECT_EQ(s.gnFndPosLine, 1);
    EXPECT_EQ(s.gnFndPosChar, 19);
    EXPECT_EQ(s.gnStartLine, 1);
    EXPECT_EQ(s.gnStartChar, 20);
    r = tmSearchStep(lines, s);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.line, 3);
    EXPECT_EQ(r.charPos, 5);
    r = tmSearchStep(lines, s);
    EXPECT_FALSE(r.found);
    EXPECT_TRUE(r.pastLastLine);
    EXPECT_FALSE(s.gbFoundSearchText);
}

TEST(TextSearch, StepFromTheMiddleOfALine)
{
    QStringList lines{"abc abc abc"};
    TextSearchState s = stateFor("abc", true, "Z");
    s.gnStartChar = 5;
    TextStepResult r = tmSearchStep(lines, s);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.charPos, 5);
    EXPECT_EQ(lines.first(), QStringLiteral("abc Z abc"));
    EXPECT_EQ(s.gnStartChar, 6);
}

TEST(TextSearch, EmptySearchTextDoesNothing)
{
    QStringList lines{"abc"};
    TextSearchState s = stateFor(QString(), true, "x");
    EXPECT_FALSE(tmSearchStep(lines, s).found);
    EXPECT_EQ(tmSearchWholeText(lines, s), 0);
    EXPECT_EQ(lines.first(), QStringLiteral("abc"));
}

TEST(TextSearch, Messages)
{
    TextSearchState s = stateFor("xyz");
    EXPECT_EQ(tmSearchNotFoundMessage(s), QStringLiteral("Stringa [xyz] non rilevata"));
    EXPECT_EQ(tmSearchWholeTextMessage(s, 4),
              QStringLiteral("Ricerca multipla della stringa [xyz] , è stata processata n. 4 volte."));
    s.gbReplace = true;
    EXPECT_EQ(tmSearchNotFoundMessage(s), QStringLiteral("Stringa da sostituire [xyz] non rilevata"));
    s.gnSearchPositionText = 7;
    EXPECT_EQ(tmSearchWholeTextMessage(s, 0),
              QStringLiteral("Sostituzione multipla della stringa [xyz] , nella colonna indicata 7, "
                             "è stata processata n. 0 volte."));
}

TEST(TextSearch, Histories)
{
    QStringList h;
    for (int i = 1; i <= 12; ++i)
        tmPushHistory(h, QString::number(i));
    ASSERT_EQ(h.size(), 10); // the ten latest texts
    EXPECT_EQ(h.first(), QStringLiteral("12"));
    EXPECT_EQ(h.last(), QStringLiteral("3"));
    tmPushHistory(h, QStringLiteral("7"));
    EXPECT_EQ(h.size(), 10);
    EXPECT_EQ(h.first(), QStringLiteral("7"));
    EXPECT_EQ(h.count(QStringLiteral("7")), 1);
    tmPushHistory(h, QString());
    EXPECT_EQ(h.first(), QStringLiteral("7"));
    EXPECT_EQ(tmHistoryFromText(tmHistoryText(h)), h);
}

TEST(TextSearch, SplitLines)
{
    const QList<QPair<QString, QStringList>> cases = {
        {"", {""}},
        {"a", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\nb\rc\r\n", {"a", "b", "c", ""}},
        {"a\r\n\r\nb", {"a", "", "b"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tmSplitTextLines(c.first), c.second) << c.first.toStdString();
}

TEST(TextSearch, LargeTextAbsentTextAndReplaceAll)
{
    QStringList lines;
    lines.reserve(50000);
    for (int i = 0; i < 50000; ++i)
        lines.append(QStringLiteral("select col_%1, 'abc' from tab where x = %1").arg(i));
    QStringList copy = lines;
    TextSearchState s = stateFor("never-there");
    EXPECT_FALSE(tmSearchStep(copy, s).found);
    EXPECT_EQ(tmSearchWholeText(copy, s), 0);
    EXPECT_EQ(copy, lines);
    TextSearchState r = stateFor("ABC", true, "abcd");
    r.gbSearchCaseSensitive = true;
    EXPECT_EQ(tmSearchWholeText(copy, r), 50000);
    EXPECT_EQ(copy[49999], QStringLiteral("select col_49999, 'abcd' from tab where x = 49999"));
}

TEST(TextSearch, ManyHitsInOneLongLine)
{
    QStringList lines{QString(200000, QLatin1Char('a'))};
    TextSearchState s = stateFor("a", true, "b");
    EXPECT_EQ(tmSearchWholeText(lines, s), 200000);
    EXPECT_EQ(lines.first(), QString(200000, QLatin1Char('b')));
}

TEST(TextSearch, MassParamFile)
{
    pkqtest::TempFolder tmp;
    const QString file = tmp.file(QStringLiteral("mass.TXT"));
    for (const QString &empty : {QString(), QStringLiteral("\r\n  \r\n")}) {
        try {
            tmSaveMassParamFile(file, empty);
            ADD_FAILURE() << "no error for an empty text";
        } catch (const PkqError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Nessun elemento presente, impossibile proseguire."));
        }
    }
    EXPECT_FALSE(QFile::exists(file));
    tmSaveMassParamFile(file, QStringLiteral("A001\nB002\r\nC003\r\n\r\n"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("A001\r\nB002\r\nC003\r\n"));
    EXPECT_THROW(tmSaveMassParamFile(tmp.path() + "no/such/folder/x.TXT", "A"), PkqError);
    EXPECT_EQ(tmMassParamSavedMessage(),
              QStringLiteral("[Parametri Massivi]\r\n\r\nSalvataggio elementi nel file dei Parametri Massivi, "
                             "eseguito con esito positivo."));
}
