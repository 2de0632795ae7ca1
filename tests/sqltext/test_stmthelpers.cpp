/*
 * Pins down the exact text that the statement helpers produce, mostly with tables of inputs and
 * expected results run through one loop per test. The cases cover placeholder table names, empty
 * literals, the cutting of long literals, field names, keyword and token checks, cleaning and
 * splitting. Expected texts alone cannot show that a cut literal still means the same, so the last
 * test builds random values, cuts them and lets an in-memory SQLite database join the pieces. A
 * change of spacing or line breaks in a helper fails the tables even where the SQL stays
 * equivalent.
 */
#include "qstring_print.h"
#include "sqltext/stmthelpers.h"

#include <gtest/gtest.h>

using namespace pkq;

namespace {
// Decodes UTF-8, so that the accented letters and currency signs in the tables arrive as single
// characters.
QString S(const char *s) { return QString::fromUtf8(s); }
} // namespace

TEST(ChangeTableName, PlaceholdersByDriver)
{
    struct C {
        const char *usr, *sql, *env, *general, *expected;
    };
    // With DB2, in either case, a known placeholder gets a schema or just loses its mark,
    // depending on the table; with PG and ORA it becomes the bare upper-case name. The general
    // schema counts only with a leading &: "&MSKADM" gives MSKADM, while "MSKADM" falls back to
    // the user ROSSI. An unknown name keeps its #.
    const C cases[] = {
        {"ROSSI", "select * from #PLAN_TABLE, #SYSCOLUMNS", "DB2", "",
         "select * from ROSSI.PLAN_TABLE, SYSIBM.SYSCOLUMNS"},
        {"ROSSI", "select * from #plan_table", "db2", "", "select * from ROSSI.PLAN_TABLE"},
        {"ROSSI", "#CRVN_GEN_MSKDBR", "DB2", "&MSKADM", "MSKADM.CRVN_GEN_MSKDBR"},
        {"ROSSI", "#CRVN_GEN_MSKDBR", "DB2", "MSKADM", "ROSSI.CRVN_GEN_MSKDBR"},
        {"ROSSI", "#CRVN_LOC_QRYLOG #OBJECT_DATA #ALL_TAB_COLUMNS #EXPLAIN_STREAM", "DB2", "",
         "CRVN_LOC_QRYLOG Q.OBJECT_DATA SYS.ALL_TAB_COLUMNS ROSSI.EXPLAIN_STREAM"},
        {"ROSSI", "#SYSCOLUMNS #PLAN_TABLE", "PG", "&MSKADM", "SYSCOLUMNS PLAN_TABLE"},
        {"ROSSI", "#SysTablePart #SYSTABLES", "ORA", "", "SYSTABLEPART SYSTABLES"},
        {"ROSSI", "#UNKNOWN_TABLE", "DB2", "", "#UNKNOWN_TABLE"},
        // a schema may hold "#": only the placeholder loses it
        {"ROSS#", "#PLAN_TABLE", "DB2", "", "ROSS#.PLAN_TABLE"},
    };
    for (const C &c : cases)
        EXPECT_EQ(tmChangeTableName(S(c.usr), S(c.sql), S(c.env), false, S(c.general)), S(c.expected)) << c.sql;
    // The count is fixed on purpose: adding or removing a placeholder must change this number too.
    EXPECT_EQ(catalogPlaceholders().size(), 25);
}

TEST(ReplaceQuotes, EmptyLiterals)
{
    struct C {
        const char *driver, *os, *sql, *expected;
    };
    // The replacement depends on driver and system: ORA takes CHR(32) in brackets, DB2 on ZOS
    // takes ASCII_CHR, and the other cases here take CHR inside TRIM. Literals with content stay
    // as they are.
    const C cases[] = {
        {"ORA", "", "UPDATE T SET A = ''", "UPDATE T SET A = (CHR(32))"},
        {"DB2", "ZOS", "UPDATE T SET A = '' WHERE B = 'x'", "UPDATE T SET A = TRIM(ASCII_CHR(32)) WHERE B = 'x'"},
        {"DB2", "LINUX", "UPDATE T SET A = ''", "UPDATE T SET A = TRIM(CHR(32))"},
        {"PG", "", "INSERT INTO T VALUES ('''')", "INSERT INTO T VALUES ('')"},
        {"PG", "", "INSERT INTO T VALUES ('''''')", "INSERT INTO T VALUES (''TRIM(CHR(32)))"},
        // doubled quotes inside a literal are not adjacent in pairing order
        {"PG", "", "UPDATE T SET A = 'it''s'", "UPDATE T SET A = 'it''s'"},
        {"PG", "", "UPDATE T SET A = 'x', B = ''", "UPDATE T SET A = 'x', B = TRIM(CHR(32))"},
        // an unpaired quote ends the pairing
        {"PG", "", "UPDATE T SET A = '", "UPDATE T SET A = '"},
        // characters of the text are never taken for marks
        {"PG", "", "UPDATE T SET A = '¥', B = '¿¿'", "UPDATE T SET A = '¥', B = '¿¿'"},
        {"PG", "", "", ""},
    };
    for (const C &c : cases)
        EXPECT_EQ(tmReplaceQuotesInStmtSQL(S(c.driver), S(c.os), S(c.sql)), S(c.expected)) << c.sql;
}

TEST(PackageString, ShortTexts)
{
    struct C {
        const char *value, *driver, *os, *expected;
    };
    // A line break inside a literal closes it, is written as character codes between two joins,
    // and opens the literal again: 'a, CR LF, b' becomes 'a', the two codes and 'b'.
    const C cases[] = {
        {"A = 'x'", "PG", "", "A = 'x'"},
        {"A = 'a\r\nb'", "PG", "", "A = 'a'\r\n || CHR(13) || CHR(10) ||\r\n'b'"},
        {"A = 'a\nb'", "DB2", "ZOS", "A = 'a'\r\n CONCAT ASCII_CHR(10) CONCAT\r\n'b'"},
        {"A = 'a\rb'", "ORA", "", "A = 'a'\r\n || CHR(13) ||\r\n'b'"},
        // only CR LF pairs are broken out when the text has one
        {"A = 'a\r\nb\nc'", "PG", "", "A = 'a'\r\n || CHR(13) || CHR(10) ||\r\n'b\nc'"},
        {"", "PG", "", ""},
    };
    // The limit of 70 is longer than any text in the table, so only line breaks can split these
    // literals.
    for (const C &c : cases)
        EXPECT_EQ(tmPackageString(S(c.value), S(c.driver), S(c.os), 70), S(c.expected)) << c.value;
}

TEST(PackageString, LongLiteralsAreCutIntoPieces)
{
    const QString value = S("COL = '") + QString(143, QLatin1Char('x')) + S("'"); // 151 characters
    // Cuts are counted on the source text, head included: the 7 characters of "COL = '" leave room
    // for 63 x in the first 70, then come 70, and 143 - 63 - 70 = 10 remain. The quotes added at a
    // cut do not count.
    const QString out = tmPackageString(value, S("PG"), QString(), 70);
    const QStringList lines = out.split(S("\r\n"));
    // ASSERT, because the at() calls below need all five lines: three pieces with two join lines
    // between them.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines.at(0), S("COL = '") + QString(63, QLatin1Char('x')) + S("'"));
    EXPECT_EQ(lines.at(1), S("||"));
    EXPECT_EQ(lines.at(2), S("'") + QString(70, QLatin1Char('x')) + S("'"));
    EXPECT_EQ(lines.at(3), S("||"));
    EXPECT_EQ(lines.at(4), S("'") + QString(10, QLatin1Char('x')) + S("'"));
    // Db2 for z/OS joins with CONCAT
    EXPECT_TRUE(tmPackageString(value, S("DB2"), S("ZOS"), 70).contains(S("\r\nCONCAT\r\n")));
}

TEST(PackageString, EscapedQuotesAndLineBreaksAreNeverSplit)
{
    // the escaped pair falls on the cut
    const QString value = S("A = '") + QString(4, QLatin1Char('x')) + S("''") + QString(6, QLatin1Char('y')) + S("'");
    // The head takes 5 characters and the x 4, so the limit of 10 falls between the two quotes of
    // the pair. The cut moves on to 11, and the third quote in the first piece is the one that
    // closes it.
    const QString out = tmPackageString(value, S("PG"), QString(), 10);
    EXPECT_EQ(out, S("A = 'xxxx'''\r\n||\r\n'yyyyyy'"));
    // Both kinds of split in one literal: the length cut comes after "abcde" (5 + 5 = 10), the
    // line break after "fgh". The break is written as codes and is not cut itself.
    const QString lf = tmPackageString(S("A = 'abcdefgh\r\nij'"), S("PG"), QString(), 10);
    EXPECT_EQ(lf, S("A = 'abcde'\r\n||\r\n'fgh'\r\n || CHR(13) || CHR(10) ||\r\n'ij'"));
}

TEST(PackageString, CutsNeverBreakTheLiteralApart)
{
    struct C {
        const char *value;
        int max;
        const char *expected;
    };
    // Cut positions are multiples of the limit from the start of the text, and those inside the
    // head are skipped. In the LONGCOLUMN case the head with its quote has 14 characters, so 4, 8
    // and 12 are passed over and 16 cuts after "ab".
    const C cases[] = {
        // length a multiple of the piece length: the closing quote stays with the last piece
        {"A = 'xxxxx'", 5, "A = ''\r\n||\r\n'xxxxx'"},
        // the cut right after the opening quote gives an empty first piece
        {"AB = 'xxxxxxxx'", 6, "AB = ''\r\n||\r\n'xxxxxx'\r\n||\r\n'xx'"},
        // a head longer than a piece stays whole; cuts come inside the literal only
        {"LONGCOLUMN = 'abc'", 4, "LONGCOLUMN = 'ab'\r\n||\r\n'c'"},
        // expressions that are not one literal are left alone
        {" ,  TO_TIMESTAMP( '31.12.2024 10:11:12', 'DD.MM.YYYY HH24:MI:SS.FF' )", 20,
         " ,  TO_TIMESTAMP( '31.12.2024 10:11:12', 'DD.MM.YYYY HH24:MI:SS.FF' )"},
        {"A = 123456789012", 5, "A = 123456789012"},
    };
    for (const C &c : cases)
        EXPECT_EQ(tmPackageString(S(c.value), S("PG"), QString(), c.max), S(c.expected)) << c.value;
}

TEST(FieldName, QuotingRules)
{
    struct C {
        const char *in, *out;
    };
    // Names in one case with digits or underscores stay bare; mixed case, blanks or an inner quote
    // call for quotes. " NAME " is trimmed and yet quoted, a name already in quotes is not quoted
    // twice, and an empty name stays empty.
    const C cases[] = {{"NAME", "NAME"},           {"name", "name"},       {"Name", "\"Name\""},
                       {"MY COL", "\"MY COL\""},   {" NAME ", "\"NAME\""}, {"\"Mixed\"", "\"Mixed\""},
                       {"Na\"me", "\"Na\"\"me\""}, {"A1_2", "A1_2"},       {"", ""}};
    for (const C &c : cases)
        EXPECT_EQ(tmSetFieldName(S(c.in)), S(c.out)) << c.in;
}

TEST(SpecialKeyAndToken, Recognition)
{
    // Case and outer blanks do not matter, but the whole text must match: "CURRENT" alone or
    // "NULLS" is no keyword.
    for (const char *k : {"CURRENT TIMESTAMP", "current date", "Null", "TRUE", " false "})
        EXPECT_TRUE(tmCheckSpecialKey(S(k))) << k;
    for (const char *k : {"", "CURRENT", "NULLS", "DATE", "#"})
        EXPECT_FALSE(tmCheckSpecialKey(S(k))) << k;
    // Tokens match as whole words in any case, so CRVN_VTAB1 is not found within CRVN_VTAB12.
    EXPECT_TRUE(tmCheckTokenInString(S("CRVN_VTAB1"), S("select * from crvn_vtab1 a")));
    EXPECT_FALSE(tmCheckTokenInString(S("CRVN_VTAB1"), S("select * from CRVN_VTAB12")));
    EXPECT_FALSE(tmCheckTokenInString(S("(unclosed"), S("(unclosed")));
    EXPECT_FALSE(tmCheckTokenInString(S("X"), S("")));
}

TEST(CleanAndSplit, Helpers)
{
    // Each control character becomes one blank, so CR LF leaves two and the length stays 7.
    EXPECT_EQ(tmExeCleanString(S("a\tb\r\nc\x01")), S("a b  c "));
    // This variant keeps CR LF. The limit lies between U+0080, which stays, and U+0081, which
    // becomes a blank like the accented letter and the euro sign.
    EXPECT_EQ(tmExeCleanStringExtra(S("DB2"), S("a\tb\r\nè€\x7f\u0080\u0081")), S("a b\r\n  \x7f\u0080 "));
    // Quotes do not shield a separator, so "b; is split, and <lf> turns into a real line break.
    EXPECT_EQ(tmExeSplitToList(S("a;\"b;\";c<lf>d;"), QLatin1Char(';')),
              (QStringList{S("a"), S("\"b"), S("\""), S("c\r\nd"), S("")}));
    // An enclosing pair of quotes is removed from an item; a single quote is kept, as it encloses
    // nothing.
    EXPECT_EQ(tmExeSplitToList(S("\"quoted\"|\"|x"), QLatin1Char('|')), (QStringList{S("quoted"), S("\""), S("x")}));
    EXPECT_EQ(tmExeSplitToList(S(""), QLatin1Char(';')), QStringList{S("")});
    EXPECT_EQ(tmExeSplitToList(S("abc"), QLatin1Char(';')), QStringList{S("abc")});
}

// The pieces, joined again by a real SQL engine, give back the value of the literal.
#include <QRandomGenerator>
#include <sqlite3.h>

namespace {
// Evaluates one expression in a fresh database. On failure it returns "<error>", which no
// generated value can equal, since their alphabet has none of those characters.
QString evalSqlite(const QString &expr)
{
    sqlite3 *db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_stmt *st = nullptr;
    QString out = QStringLiteral("<error>");
    const QByteArray sql = (QStringLiteral("SELECT ") + expr).toUtf8();
    if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &st, nullptr) == SQLITE_OK
        && sqlite3_step(st) == SQLITE_ROW)
        out = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    // The result was copied before this point, as the column text dies with the statement. The
    // statement must go before the connection, which SQLite does not close while one is still
    // open.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}
} // namespace

TEST(PackageString, PiecesEvaluateToTheOriginalValue)
{
    // The alphabet favours what makes cutting hard: quotes to be doubled, both kinds of line
    // break, and a letter of two bytes in UTF-8.
    const QStringList alphabet{S("a"), S("b"), S(" "), S("'"), S("\r\n"), S("\n"), S("é")};
    // The fixed seed gives the same 400 values in each run, so a failure can be repeated.
    QRandomGenerator rng(99);
    for (int iter = 0; iter < 400; ++iter) {
        QString value;
        const int len = int(rng.bounded(60));
        for (int i = 0; i < len; ++i)
            value += alphabet.at(int(rng.bounded(alphabet.size())));
        QString escaped = value;
        escaped.replace(S("'"), S("''"));
        // Limits from 1 to 12 are far below most lengths, so cuts often meet quotes and line
        // breaks.
        const int max = 1 + int(rng.bounded(12));
        QString out = tmPackageString(S("C = '") + escaped + S("'"), S("PG"), QString(), max);
        ASSERT_TRUE(out.startsWith(S("C = '"))) << out.toStdString();
        // Drops "C = " to leave a bare expression and uses SQLite's name for the character
        // function. The replacement cannot touch the data, as the alphabet has no capital letters
        // or brackets.
        out = out.mid(4).replace(S("CHR("), S("char("));
        ASSERT_EQ(evalSqlite(out), value) << "max " << max << " value [" << value.toStdString() << "]";
    }
}
