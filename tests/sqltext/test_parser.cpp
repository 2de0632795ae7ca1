/*
 * Checks the path of a statement from raw text to executable SQL. parseSQL_StmtSQL cuts out the
 * first statement, hides literals behind tokens, upper-cases the rest and collects the parameter
 * codes; parseSQL_StmtSQLParm then puts the values in. Mode 0 gives the literals back, mode 20
 * leaves their tokens in place, and mode 5 returns the whole text with literals and line comments
 * masked. Tables pin single cases, and two random tests compare the results with slower, simpler
 * forms of the same algorithms.
 */
#include "qstring_print.h"
#include "sqltext/sqlclassify.h"
#include "sqltext/sqlparser.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace pkq;

namespace {

// The results that parseSQL_StmtSQL hands back through reference arguments. codGen and valGen run
// in parallel and also hold declared codes that the statement does not use; cod and val run in
// parallel for the codes it does use.
struct Parsed {
    QString text;
    QStringList codGen, valGen, cod, val;
    int lenOrigin = 0, endPos = 0;
    bool error = false, limit = false;
};

// Starts from empty lists on each call, so nothing remembered from an earlier statement gets in;
// ListsAreAppendedNotReplaced calls the parser directly for that reason.
Parsed parse(const QString &sql, int mode = 0, const QString &driver = QStringLiteral("DB2"))
{
    Parsed p;
    p.text =
        parseSQL_StmtSQL(sql, driver, mode, p.codGen, p.valGen, p.cod, p.val, p.lenOrigin, p.endPos, p.error, p.limit);
    return p;
}

QString S(const char *s) { return QString::fromUtf8(s); }

} // namespace

TEST(ParseStmtSQL, ModeZeroStatements)
{
    struct C {
        const char *sql;
        const char *expected;
    };
    // A blank is added after the cut text, so a statement ended by ";" keeps one before its line
    // break, as in "SELECT A FROM T \r\n". Without a ";" that blank stands on a line of its own,
    // which is dropped as empty.
    const C cases[] = {
        // only the first statement
        {"select a from t; delete from t", "SELECT A FROM T \r\n"},
        {"select 'x;y' from t", "SELECT 'x;y' FROM T\r\n"},
        // "--" inside a literal on the same line is not a comment
        {"select 'a--b' from t -- note", "SELECT 'a--b' FROM T \r\n"},
        // "/*" inside a literal starts a comment all the same
        {"select '/*' as a, '*/' from t", "SELECT '' FROM T\r\n"},
        {"select \"Mixed\" from t", "SELECT \"Mixed\" FROM T\r\n"},
        {"\r\n\r\n  select 1\r\n\r\n from t  \r\n", "  SELECT 1\r\n FROM T  \r\n"},
        // a literal spanning two lines stops literal recognition: later literals are upper-cased
        {"select 'a\r\nb' , 'low' from t", "SELECT 'A\r\nB' , 'LOW' FROM T\r\n"},
        // lines ended by a lone LF are lines all the same
        {"select a -- x\nfrom t; drop table t", "SELECT A \r\nFROM T \r\n"},
        {"", ""},
        {";", ""},
        {"/* never closed", "/* NEVER CLOSED\r\n"},
        {"select /* a */ 1 /* b */ from t", "SELECT  1  FROM T\r\n"},
        {"select 'città' from t where x = 'ÀÉ'", "SELECT 'città' FROM T WHERE X = 'ÀÉ'\r\n"},
    };
    for (const C &c : cases)
        EXPECT_EQ(parse(S(c.sql)).text, S(c.expected)) << c.sql;
}

TEST(ParseStmtSQL, ParameterLists)
{
    const Parsed p = parse(S("--#-&CLIENTE 0001\r\n"
                             "--#-&UNUSED  x y \r\n"
                             "select * from t where a = &cliente and b = :Data and c = ?q\r\n"
                             " and d like '%&NOTHERE%' and e = &AB and f = &A"));
    // Declared codes come first, then the used ones grouped by their sign: "&" before ":" before
    // "?", each group in text order. Codes are upper-cased, and &NOTHERE is missing because it
    // stands inside a literal.
    EXPECT_EQ(p.codGen, (QStringList{S("&CLIENTE"), S("&UNUSED"), S("&AB"), S("&A"), S(":DATA"), S("?Q")}));
    EXPECT_EQ(p.valGen, (QStringList{S("0001"), S("x y"), S(""), S(""), S(""), S("")}));
    // &UNUSED is declared but never used, so it appears in the general list only.
    EXPECT_EQ(p.cod, (QStringList{S("&CLIENTE"), S("&AB"), S("&A"), S(":DATA"), S("?Q")}));
    EXPECT_EQ(p.val, (QStringList{S("0001"), S(""), S(""), S(""), S("")}));
    EXPECT_FALSE(p.error);
}

// A declared code runs up to the next blank. Here the first blank comes after "select", so the
// line break and that word become part of the code and the rest of the line its value. The
// statement itself still yields a plain &X.
TEST(ParseStmtSQL, DeclarationWithoutBlankTakesTheNextLine)
{
    const Parsed p = parse(S("--#-&X\r\nselect &X from t"));
    ASSERT_FALSE(p.codGen.isEmpty());
    EXPECT_EQ(p.codGen.at(0), S("&X\r\nSELECT"));
    EXPECT_EQ(p.valGen.at(0), S("&X from t"));
    EXPECT_EQ(p.cod, QStringList{S("&X")});
}

TEST(ParseStmtSQL, ListsAreAppendedNotReplaced)
{
    Parsed p;
    p.codGen = QStringList{S("&A")};
    p.valGen = QStringList{S("remembered")};
    p.text = parseSQL_StmtSQL(S("--#-&A declared\r\nselect &A, &B from t"), S("DB2"), 0, p.codGen, p.valGen, p.cod,
                              p.val, p.lenOrigin, p.endPos, p.error, p.limit);
    // A code already in the list keeps its remembered value, and the declaration "--#-&A declared"
    // does not replace it. Only &B is new, and it is appended with an empty value.
    EXPECT_EQ(p.codGen, (QStringList{S("&A"), S("&B")}));
    EXPECT_EQ(p.valGen, (QStringList{S("remembered"), S("")}));
    EXPECT_EQ(p.val, (QStringList{S("remembered"), S("")}));
}

TEST(ParseStmtSQL, ModeTwentyTokensAndFlags)
{
    // three literals: the scratch passes take numbers 0-2, equal literals share one token
    Parsed p = parse(S("select 'a', 'b', 'a' from t fetch first 5 rows only"), 20);
    // Masking the three literals uses up 0 to 2, so the first real token is 3. Both 'a' become
    // token 3 in one replacement, and 'b' gets 4.
    EXPECT_EQ(p.text, S("SELECT @ZPT@000003, @ZPT@000004, @ZPT@000003 FROM T FETCH FIRST 5 ROWS ONLY\r\n"));
    EXPECT_TRUE(p.limit);
    EXPECT_TRUE(p.cod.isEmpty());
    // the digits of a literal never make a row limit
    EXPECT_FALSE(parse(S("select * from t where x = 'limit 5'"), 20, S("PG")).limit);
    EXPECT_TRUE(parse(S("select * from t limit 5"), 20, S("PG")).limit);
    // unpaired quotes
    EXPECT_TRUE(parse(S("select 'abc from t"), 20).error);
    EXPECT_TRUE(parse(S("select \"abc from t"), 20).error);
    // A doubled apostrophe adds two quotes, so the count stays even and no error is set.
    EXPECT_FALSE(parse(S("select 'it''s' from t"), 20).error);
    // a literal split across lines leaves an odd quote in the cut statement
    p = parse(S("select 'a\r\n;b' from t"), 20);
    // Masking gives up on a literal that crosses a line break, so the ";" on the second line is
    // not hidden and ends the statement there.
    EXPECT_TRUE(p.error);
    EXPECT_EQ(p.text, S("SELECT 'A\r\n"));
    EXPECT_EQ(p.endPos, 0);
}

TEST(ParseStmtSQL, ModeFiveHidesLiteralsAndComments)
{
    const Parsed p =
        parse(S("select 'DROP x' from t -- CREATE\r\n/* SET */;\r\nupdate \"SET\" set a=1"), 5, S("SQLITE"));
    // Mode 5 goes past the ";" and keeps the case. Of a line comment the first "-" survives: the
    // nine characters of "-- CREATE" become "-" and eight "x".
    EXPECT_EQ(p.text, S("select 'xxxxxx' from t -xxxxxxxx\r\n;\r\nupdate \"xxx\" set a=1\r\n"));
    EXPECT_EQ(tmGetCommandKeyword(p.text), QString());
    // The keyword search is case-sensitive and mode 5 does not upper-case, so a lower-case "drop"
    // is not found.
    EXPECT_EQ(tmGetCommandKeyword(parse(S("drop table 'x'"), 5, S("SQLITE")).text), QString());
    EXPECT_EQ(tmGetCommandKeyword(parse(S("DROP TABLE X"), 5, S("SQLITE")).text), S("DROP"));
}

TEST(ParseStmtSQL, LenOriginPointsAtTheStatementEnd)
{
    struct C {
        const char *sql;
        int lenOrigin;
    };
    // The position refers to the text as passed in, block comments included: 7 characters of
    // comment and 8 of statement give 15. Without a ";" the line break that the parser appends
    // counts too, so "select 1" gives 8 + 2 = 10.
    const C cases[] = {
        {"select 1; select 2", 8},
        {"select 1", 10},
        {"/* c */select 1; x", 15},
        {"a\nb;c", 3}, // the CR the parser adds is not counted
        {"a\r\nb;c", 4},
    };
    for (const C &c : cases)
        EXPECT_EQ(parse(S(c.sql)).lenOrigin, c.lenOrigin) << c.sql;
}

TEST(ParseStmtSQL, HostileInputs)
{
    QString big;
    for (int i = 0; i < 20000; ++i)
        big += QStringLiteral("&&&&&&&&&&&&&&&&&&&&&&&&'");
    const char *texts[] = {"'", "\"", "&",           "'''",           "--", "/*", "*/",      "--#-", "--#-&", ";;;;",
                           "?", ":",  "@ZPT@000000", "'@ZPT@000003'", "\r", "\n", "\r\r\n\n"};
    for (const char *t : texts) {
        for (int mode : {0, 5, 20}) {
            const Parsed p = parse(S(t), mode);
            // Whatever the input, a result is either empty or ends with a line break.
            EXPECT_TRUE(p.text.isEmpty() || p.text.endsWith(S("\r\n"))) << t;
        }
    }
    const Parsed p = parse(big);
    EXPECT_FALSE(p.text.isEmpty());
    EXPECT_LE(p.cod.size(), 256); // parameter codes of at most 255 characters, and one more
    // a literal holding text that looks like a token is given back as it was written
    EXPECT_EQ(parse(S("select '@ZPT@000001', 'x' from t")).text, S("SELECT '@ZPT@000001', 'x' FROM T\r\n"));
    EXPECT_EQ(parse(S("select '@ZPT@000003' from t")).text, S("SELECT '@ZPT@000003' FROM T\r\n"));
}

TEST(NumberRecognition, CheckIsStrANumber)
{
    struct C {
        const char *v;
        bool number;
    };
    // The decimal mark is a comma, at most one, and it may stand first or last. A dot, an exponent
    // or digits outside ASCII make the value text, so "1.5" is later quoted instead of being
    // inserted as a number.
    const C cases[] = {{"12", true},     {" 12 ", true}, {"1,5", true},      {"-1,5", true}, {"+3", true}, {",5", true},
                       {"1,", true},     {"1.5", false}, {"1.000,5", false}, {"", false},    {" ", false}, {"-", false},
                       {"1,2,3", false}, {"1e5", false}, {"abc", false},     {"1-2", false}, {"١٢", false}};
    for (const C &c : cases)
        EXPECT_EQ(tmCheckIsStrANumber(S(c.v)), c.number) << c.v;
}

TEST(NumberRecognition, AutoFillAndCheckParams)
{
    struct C {
        const char *v;
        const char *expected;
    };
    // Numbers are trimmed and keep their comma here; parseSQL_StmtSQLParm turns it into a dot.
    // Text keeps its blanks inside the quotes, and a value already in quotes is left alone.
    const C cases[] = {{"1,5", "1,5"},     {" 42 ", "42"},   {"Rossi", "'Rossi'"}, {"O'Neil", "'O'|| CHR(39) ||'Neil'"},
                       {"'lit'", "'lit'"}, {" x ", "' x '"}, {"", "''"},           {"1.5", "'1.5'"}};
    for (const C &c : cases)
        EXPECT_EQ(tmAutoFillParm(S(c.v)), S(c.expected)) << c.v;

    // One value that is quoted or looks like a list makes the whole check false. A decimal comma,
    // as in "-1,5", does not count as a list, nor does a comma in first place.
    EXPECT_TRUE(tmCheckParams({S("Rossi"), S("12"), S(""), S("-1,5")}));
    EXPECT_FALSE(tmCheckParams({S("Rossi"), S("('A','B')")}));
    EXPECT_FALSE(tmCheckParams({S("'A', 'B'")}));
    EXPECT_FALSE(tmCheckParams({S("A, B")}));
    EXPECT_TRUE(tmCheckParams({S(", B")}));
    EXPECT_FALSE(tmCheckParams({S("'lit'")}));
    EXPECT_TRUE(tmCheckParams({}));
}

TEST(Substitution, StringReplacePos)
{
    struct C {
        const char *newV, *oldV, *stmt, *expected;
    };
    // A code is replaced only between delimiters, which keeps &A from damaging &AB. Neither a
    // letter nor another "&" delimits, so "X&A" and "&A&A" stay. File names differ here:
    // tmExtractSpecialChangeValue does take "_" as a delimiter.
    const C cases[] = {
        {"1", "&A", "A = &A AND B = &AB", "A = 1 AND B = &AB"},
        {"1", "&A", "&A", "1"},
        {"1", "&A", "(&A)", "(1)"},
        {"1", "&A", "X&A", "X&A"},
        {"1", "&A", "&A_X", "&A_X"}, // "_" is no delimiter in a statement
        {"1", "&A", "'%&A%'", "'%1%'"},
        {"&A", "&A", "&A &A", "&A &A"}, // the inserted value is not searched again
        {"-", "&A", "&A&A", "&A&A"},
        {"x", "", "abc", "abc"},
        {"x", "&A", "", ""},
        {"", "&A", "a=&A;", "a=;"},
    };
    for (const C &c : cases)
        EXPECT_EQ(tmStringReplacePos(S(c.newV), S(c.oldV), S(c.stmt)), S(c.expected)) << c.stmt;
    // The result is true for an odd count: three apostrophes give true, two or none give false.
    EXPECT_TRUE(parseSQL_tmCountChar(S("a'b''"), QLatin1Char('\'')));
    EXPECT_FALSE(parseSQL_tmCountChar(S("a'b'"), QLatin1Char('\'')));
    EXPECT_FALSE(parseSQL_tmCountChar(S(""), QLatin1Char('\'')));
}

TEST(Substitution, ValuesRoundTrip)
{
    Parsed p = parse(S("--#-&CLI 0001\r\nselect * from t where a = &CLI and b like '%&CLI%' and c = &N and d = &S"));
    p.val = QStringList{S("Rossi"), S("1,5"), S("O'Neil")};
    QString out = parseSQL_StmtSQLParm(S("DB2"), p.text, true, p.codGen, p.valGen, p.cod, p.val);
    // Values go in after the statement was upper-cased, so Rossi keeps its case.
    EXPECT_EQ(out, S("SELECT * FROM T WHERE A = 'Rossi' AND B LIKE '%'Rossi'%' AND C = 1.5 AND D = "
                     "'O'|| CHR(39) ||'Neil'\r\n"));
    // the raw values are remembered
    EXPECT_EQ(p.valGen, (QStringList{S("Rossi"), S("1,5"), S("O'Neil")}));
    // without automatic recognition values go in as they are, "," decimals still become "."
    p.val = QStringList{S(" 'X' "), S("2,25"), S("abc")};
    out = parseSQL_StmtSQLParm(S("DB2"), p.text, false, p.codGen, p.valGen, p.cod, p.val);
    EXPECT_EQ(out, S("SELECT * FROM T WHERE A = 'X' AND B LIKE '%'X'%' AND C = 2.25 AND D = abc\r\n"));
}

TEST(Substitution, ValueHoldingCodes)
{
    QStringList cg, vg, cod{S("&A"), S("&B")}, val{S("&B+&A"), S("7")};
    // &A's value brings in &B, which the later pass replaces; &A inside it stays
    EXPECT_EQ(parseSQL_StmtSQLParm(S("DB2"), S("X = &A"), false, cg, vg, cod, val), S("X = 7+&A"));
    // Each of the two occurrences is replaced once, and the codes that come in with the value are
    // not replaced again.
    cod = QStringList{S("&A")};
    val = QStringList{S("&A &A")};
    EXPECT_EQ(parseSQL_StmtSQLParm(S("DB2"), S("&A,&A"), false, cg, vg, cod, val), S("&A &A,&A &A"));
}

// ---- differential checks against the step-by-step form of the algorithms -------------------

namespace ref {

QString dropBlock(QString r)
{
    while (true) {
        const qsizetype o = r.indexOf(S("/*"));
        if (o < 0)
            return r;
        const qsizetype c = r.indexOf(S("*/"), o + 2);
        if (c < 0)
            return r;
        r.remove(o, c + 2 - o);
    }
}

// Overwrites the inside of each segment with "x" one for one, so that positions in s still match
// the unmasked text. An unclosed segment or one that crosses a line break ends the whole pass,
// leaving later ones unmasked. For "--" the closing is the line break itself, which therefore
// doesn't count as crossing.
void maskX(QString &s, const QString &open, const QString &close, int &tokens)
{
    qsizetype pos = 0;
    while (true) {
        const qsizetype o = s.indexOf(open, pos);
        if (o < 0)
            return;
        const qsizetype c = s.indexOf(close, o + open.size());
        if (c < 0)
            return;
        const qsizetype lb = s.indexOf(S("\r\n"), o + 1);
        if (lb >= 0 && lb < c)
            return;
        // Masked segments use up token numbers although no token is written for them, which shifts
        // the numbers seen in mode 20.
        ++tokens;
        for (qsizetype t = o + 1; t < c; ++t)
            s[t] = QLatin1Char('x');
        pos = c + close.size();
    }
}

// Swaps literals, quotes included, for tokens and records each pair. The search can restart at the
// beginning because a token holds no quote, so each round removes at least one literal.
void replaceAll(QString &w, QChar q, int &tokens, QList<QPair<QString, QString>> &pairs)
{
    while (true) {
        const qsizetype o = w.indexOf(q);
        if (o < 0)
            return;
        const qsizetype c = w.indexOf(q, o + 1);
        if (c < 0)
            return;
        const qsizetype lb = w.indexOf(S("\r\n"), o + 1);
        if (lb >= 0 && lb < c)
            return;
        const QString seg = w.mid(o, c - o + 1);
        const QString tok = makeLiteralToken(tokens++);
        pairs.append({tok, seg});
        // Replaces all equal segments at once, so equal literals share one token and one pair.
        w.replace(seg, tok);
    }
}

// The plain form of parseSQL_StmtSQL for comparison, without parameter codes or the row limit. It
// still calls the library's parseSQL_DropLineComments, parseSQL_DropEmptyLines and
// makeLiteralToken, so a change in those shows on both sides alike; ParseHelpers pins the first
// two.
QString parse(const QString &in, int mode, bool &error, int &lenOrigin)
{
    int tokens = 0;
    // The added line break gives a line comment at the very end something to close on.
    const QString T = dropBlock(in + S("\r\n"));
    QString s = T;
    maskX(s, S("'"), S("'"), tokens);
    maskX(s, S("\""), S("\""), tokens);
    maskX(s, S("--"), S("\r\n"), tokens);
    // Searched in the masked copy, so a ";" inside a masked literal or comment does not end the
    // statement; the cut is then made in the unmasked T at the same position.
    const qsizetype semi = s.indexOf(QLatin1Char(';'));
    const qsizetype E = semi >= 0 ? semi : s.size();
    lenOrigin = int(in.size() + 2 - T.size() + E);
    if (mode == 5)
        return parseSQL_DropEmptyLines(s);
    QString w = parseSQL_DropLineComments(T.left(E) + S(" "));
    QList<QPair<QString, QString>> pairs;
    error = w.count(QLatin1Char('\'')) % 2 == 1;
    replaceAll(w, QLatin1Char('\''), tokens, pairs);
    // Double quotes are counted only after the single-quoted literals became tokens, so one inside
    // such a literal does not count.
    if (!error)
        error = w.count(QLatin1Char('"')) % 2 == 1;
    replaceAll(w, QLatin1Char('"'), tokens, pairs);
    // Upper-casing comes after the tokens are in, which is what preserves the case of the
    // literals.
    w = w.toUpper();
    if (mode == 20)
        return parseSQL_DropEmptyLines(w);
    // One pass is not enough when a literal holds another's token. In "a'b'c" within double
    // quotes, 'b' becomes a token first and the outer literal then contains it, so the second pass
    // restores the inner one. The limit ends the loop when a literal's own text spells its token.
    for (int pass = 0; pass < 50; ++pass) {
        const QString before = w;
        for (const auto &p : pairs)
            w.replace(p.first, p.second);
        if (w == before)
            break;
    }
    return parseSQL_DropEmptyLines(w);
}

} // namespace ref

TEST(ParseStmtSQL, MatchesTheStepByStepFormOnRandomTexts)
{
    // Quotes and blanks appear several times to make literals, split literals and comments
    // frequent. There is no "@", so text that looks like a token is left to HostileInputs.
    const QStringList alphabet{S("'"),    S("'"), S("'"), S("\""), S("a"), S("b"), S("B"), S(" "), S(" "),
                               S("\r\n"), S("&"), S(";"), S("-"),  S("/"), S("*"), S("x"), S(","), S("''")};
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    QRandomGenerator rng(20261213);
    for (int iter = 0; iter < 30000; ++iter) {
        QString text;
        const int len = int(rng.bounded(40));
        for (int i = 0; i < len; ++i)
            text += alphabet.at(int(rng.bounded(alphabet.size())));
        for (int mode : {0, 5, 20}) {
            bool refError = false;
            int refLen = 0;
            const QString expected = ref::parse(text, mode, refError, refLen);
            const Parsed p = parse(text, mode);
            ASSERT_EQ(p.text, expected) << "mode " << mode << " text [" << text.toStdString() << "]";
            ASSERT_EQ(p.lenOrigin, refLen) << text.toStdString();
            // In mode 5 the plain form returns before it works out the error, so there is nothing
            // to compare.
            if (mode != 5) {
                ASSERT_EQ(p.error, refError) << text.toStdString();
            }
        }
    }
}

TEST(Substitution, OnePassMatchesCodeByCodePasses)
{
    const QStringList pieces{S("&A"), S("&B"), S("&AB"), S("&A-"), S(":X"), S(" "), S("("),
                             S("-"),  S("x"),  S("%"),   S(","),   S("&"),  S("'")};
    // Codes that begin with one another, a lone "&" and one made of two codes put the delimiter
    // rules under strain; a code can also be drawn twice for one statement.
    const QStringList codes{S("&A"), S("&B"), S("&AB"), S("&A-"), S(":X"), S("&"), S("&A&B")};
    const QStringList values{S("1"), S("("), S("&B"), S("x-"), S("&A"), S(""), S(" v "), S("z"), S("-")};
    QRandomGenerator rng(7);
    for (int iter = 0; iter < 20000; ++iter) {
        QString stmt;
        const int len = int(rng.bounded(14));
        for (int i = 0; i < len; ++i)
            stmt += pieces.at(int(rng.bounded(pieces.size())));
        QStringList cod, val;
        const int n = int(rng.bounded(5));
        for (int i = 0; i < n; ++i) {
            cod << codes.at(int(rng.bounded(codes.size())));
            val << values.at(int(rng.bounded(values.size())));
        }
        QString expected = stmt;
        // The plain form replaces one code after the other in list order, so a value that brings
        // in a later code has it replaced in turn, but not an earlier one.
        for (int i = 0; i < n; ++i)
            expected = tmStringReplacePos(val.at(i).trimmed(), cod.at(i), expected);
        // The call gets copies, so cod and val still show the drawn input in the failure message.
        QStringList cg, vg, c2 = cod, v2 = val;
        ASSERT_EQ(parseSQL_StmtSQLParm(S("DB2"), stmt, false, cg, vg, c2, v2), expected)
            << stmt.toStdString() << " codes " << cod.join(S("|")).toStdString() << " values "
            << val.join(S("|")).toStdString();
    }
}

TEST(ParseHelpers, LineCommentsAndEmptyLines)
{
    struct C {
        const char *in, *comments, *empty;
    };
    // Quotes are tracked line by line: the open one in "it's -- not" shields the "--" up to the
    // line end, and the next line starts afresh. A lone CR or LF also ends a line and comes back
    // as CR LF. Lines holding only blanks or tabs are removed by parseSQL_DropEmptyLines alone.
    const C cases[] = {
        {"a -- b", "a \r\n", "a -- b\r\n"},
        {"x = '--' -- c", "x = '--' \r\n", "x = '--' -- c\r\n"},
        {"'a' -- '", "'a' \r\n", "'a' -- '\r\n"},
        {"it's -- not\r\nb--c", "it's -- not\r\nb\r\n", "it's -- not\r\nb--c\r\n"},
        {"---x", "\r\n", "---x\r\n"},
        {"\r\n  \r\n\t\nx\r", "\r\n  \r\n\t\r\nx\r\n", "x\r\n"},
        {"", "", ""},
        {"a\rb\nc", "a\r\nb\r\nc\r\n", "a\r\nb\r\nc\r\n"},
    };
    for (const C &c : cases) {
        EXPECT_EQ(parseSQL_DropLineComments(S(c.in)), S(c.comments)) << c.in;
        EXPECT_EQ(parseSQL_DropEmptyLines(S(c.in)), S(c.empty)) << c.in;
    }
}

TEST(ParseStmtSQL, SeveralMegabytesBeyondLatin1)
{
    // 4 MB of statement text with characters above U+00FF (one surrogate pair among them),
    // literals, comments and references: every mode and the substitution complete.
    QString unit = S("select 'città 中文 😀' , \"Ünï\" , &P1, :P2 -- ç'\r\n/* ж */ where x = '€' and y = &P1\r\n");
    QString big;
    // The size counts UTF-16 units, so the emoji takes two and the text fills about 8 MB of
    // memory.
    while (big.size() < 4 * 1024 * 1024)
        big += unit;
    for (int mode : {0, 5, 20}) {
        const Parsed p = parse(big, mode);
        EXPECT_FALSE(p.text.isEmpty()) << mode;
        if (mode == 0) {
            // Each code occurs thousands of times but is listed once.
            EXPECT_EQ(p.cod, (QStringList{S("&P1"), S(":P2")}));
            EXPECT_TRUE(p.text.startsWith(S("SELECT 'città 中文 😀' , \"Ünï\" , &P1, :P2 \r\n WHERE X = '€'")));
            QStringList cg = p.codGen, vg = p.valGen, cod = p.cod, val{S("中"), S("1")};
            const QString out = parseSQL_StmtSQLParm(S("DB2"), p.text, true, cg, vg, cod, val);
            // The text value is quoted and the number goes in bare, while the literals before them
            // come through unchanged.
            EXPECT_TRUE(out.startsWith(S("SELECT 'città 中文 😀' , \"Ünï\" , '中', 1 \r\n")));
        }
    }
}
