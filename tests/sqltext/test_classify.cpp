/*
 * Checks with tables of inputs how statement text is classified: whether a statement only reads,
 * and so gets a WITH UR clause on DB2, whether it already limits its rows, and which command
 * keyword it holds. Each row carries the input and the exact result expected, and the input is
 * streamed into the failure message, so a new case needs only a new row.
 */
#include "qstring_print.h"
#include "sqltext/sqlclassify.h"

#include <gtest/gtest.h>

using namespace pkq;

namespace {
// The returned text must equal expected to the last blank, while readOnly is compared with what
// the call leaves in its reference argument.
struct AddCase {
    const char *driver;
    const char *sql;
    const char *expected;
    bool readOnly;
};
} // namespace

TEST(AddStatementSQL, ReadOnlyDecisionAndWithUr)
{
    // Driver names match by exact case: "db2" is still judged read-only but gets no clause. An
    // empty DB2 statement counts as read-only and comes back as " WITH UR ".
    const AddCase cases[] = {
        {"DB2", "select * from t", "select * from t WITH UR ", true},
        // "UPDATE " inside a column name counts: no WITH UR
        {"DB2", "SELECT LAST_UPDATE FROM T", "SELECT LAST_UPDATE FROM T", false},
        {"DB2", "select * from t with ur", "select * from t with ur", true},
        {"DB2", "SELECT * FROM T WITH UR ", "SELECT * FROM T WITH UR ", true},
        // the clause lands after a trailing line comment
        {"DB2", "select a\nfrom t -- last", "select a\nfrom t -- last WITH UR ", true},
        {"ORA", "select * from t", "select * from t", true},
        {"PG", "delete from t", "delete from t", false},
        {"DB2", "insert into t values (1)", "insert into t values (1)", false},
        // keywords inside literals and comments do not count
        {"DB2", "select 'DELETE ' from t /* DROP x */", "select 'DELETE ' from t /* DROP x */ WITH UR ", true},
        {"DB2", "select \"UPDATE \" from t", "select \"UPDATE \" from t WITH UR ", true},
        // "--" inside a literal starts a comment (comments go first): the quote is lost, the
        // rest of the line with it
        {"DB2", "select '--' from t\nwhere x = 'y'", "select '--' from t\nwhere x = 'y' WITH UR ", true},
        {"DB2", "call proc()", "call proc()", false},
        {"DB2", "", " WITH UR ", true},
        {"db2", "select 1", "select 1", true},
        // tabs and line breaks count as blanks: "DELETE\tFROM" is data-changing
        {"DB2", "DELETE\tFROM T", "DELETE\tFROM T", false},
    };
    for (const AddCase &c : cases) {
        bool ro = false;
        const QString out = tmAddStatementSQL(QString::fromUtf8(c.driver), QString::fromUtf8(c.sql), ro);
        EXPECT_EQ(out, QString::fromUtf8(c.expected)) << c.sql;
        EXPECT_EQ(ro, c.readOnly) << c.sql;
    }
}

// Text that went through once must come back unchanged, or each further call would add another "
// WITH UR ".
TEST(AddStatementSQL, SecondCallIsHarmless)
{
    bool ro = false;
    const QString once = tmAddStatementSQL(QStringLiteral("DB2"), QStringLiteral("select *\r\nfrom t"), ro);
    EXPECT_EQ(tmAddStatementSQL(QStringLiteral("DB2"), once, ro), once);
    EXPECT_TRUE(ro);
}

TEST(HasLimitClause, ByDriver)
{
    struct C {
        const char *driver;
        const char *sql;
        bool expected;
    };
    // The clause must suit the driver: LIMIT counts for PG and SQLITE but not for MYSQL or MSSQL.
    // DB2 wants the plural ROWS ONLY, and ORA takes ROWNUM with < or <= but not with =. A number
    // has to follow LIMIT, so a literal's token in that place gives false.
    const C cases[] = {
        {"DB2", "SELECT * FROM T FETCH FIRST 10 ROWS ONLY", true},
        {"DB2", "SELECT * FROM T FETCH FIRST 1 ROW ONLY", false},
        {"DB2", "select * from t fetch  first\r\n5 rows only", true},
        {"ORA", "SELECT * FROM T FETCH FIRST 10 ROWS ONLY", true},
        {"ORA", "SELECT * FROM T WHERE ROWNUM <= 10", true},
        {"ORA", "SELECT * FROM T WHERE ROWNUM<3", true},
        {"ORA", "SELECT * FROM T WHERE ROWNUM = 3", false},
        {"PG", "SELECT * FROM T LIMIT 5", true},
        {"SQLITE", "SELECT * FROM T limit 5", true},
        {"MYSQL", "SELECT * FROM T LIMIT 5", false},
        {"PG", "SELECT * FROM T FETCH FIRST 10 ROWS ONLY", false},
        {"MSSQL", "SELECT TOP 10 * FROM T", true},
        {"MSSQL", "SELECT * FROM T LIMIT 10", false},
        {"DB2", "SELECT * FROM T", false},
        {"", "SELECT * FROM T LIMIT 5", false},
        {"PG", "SELECT * FROM T LIMIT @ZPT@000001", false},
        {"PG", "SELECT NOLIMIT 5 FROM T", false},
    };
    for (const C &c : cases)
        EXPECT_EQ(parseSQL_HasLimitClause(QString::fromUtf8(c.driver), QString::fromUtf8(c.sql)), c.expected)
            << c.driver << " " << c.sql;
}

TEST(CommandKeyword, FirstBoundedKeyword)
{
    struct C {
        const char *sql;
        const char *expected;
    };
    // Matching is case-sensitive and needs a bounded word: SETTINGS holds no SET and DROPPED no
    // DROP. The end of the text is a boundary too, as the lone "SET" shows.
    const C cases[] = {
        {"DROP TABLE X", "DROP"},
        {"SELECT * FROM SETTINGS", ""},
        {"SET", "SET"},
        {"SELECT A FROM T FOR UPDATE", "UPDATE"},
        {"  CREATE\r\nTABLE T (A INT)", "CREATE"},
        // list order wins over text order
        {"INSERT INTO T SELECT * FROM X; CREATE TABLE Y", "CREATE"},
        // only the first occurrence of a keyword is examined
        {"SELECT DROPPED FROM T; DROP TABLE T", ""},
        {"drop table x", ""},
        {"", ""},
        {"FROM(", ""},
        {"LOCK\tTABLE T", "LOCK"},
    };
    for (const C &c : cases)
        EXPECT_EQ(tmGetCommandKeyword(QString::fromUtf8(c.sql)), QString::fromUtf8(c.expected)) << c.sql;
}

TEST(CommandKeyword, TablesHoldTheirEntries)
{
    // The sizes are pinned, so adding or removing an entry means changing the number here too.
    EXPECT_EQ(dataChangingKeywords().size(), 16);
    EXPECT_EQ(commandKeywordTable().size(), 21);
    EXPECT_EQ(commandKeywordTable().last(), QStringLiteral("FROM("));
    // The trailing blank belongs to the entry, which is why "LAST_UPDATE FROM" above matches
    // "UPDATE ".
    for (const QString &k : dataChangingKeywords())
        EXPECT_TRUE(k.endsWith(QLatin1Char(' '))) << k.toStdString();
}
