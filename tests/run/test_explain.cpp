// Statement type and EXPLAIN against the Db2 double: it answers the query-number counter, plays
// EXPLAIN and runs the read-back statements on the EXPLAIN tables it holds, as a Db2 for z/OS or
// Linux server would.
#include "core/helpers.h"
#include "core/pkqerror.h"
#include "db2double.h"
#include "run/explain.h"

#include <QMap>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace pkq;

namespace {

using pkqtest::Db2Double;

// A context for which explaining is switched on. Tests copy it and change a single field, so that
// a different outcome can be put down to that field.
ExplainContext zosContext()
{
    ExplainContext ctx;
    ctx.driverId = QStringLiteral("DB2");
    ctx.opSystem = QStringLiteral("ZOS");
    ctx.userName = QStringLiteral("MARIO");
    ctx.cnnFL_VIS_EXP_SQL = QStringLiteral("Y");
    ctx.cnnFL_MSK_DAT_DIN = QStringLiteral("Y");
    return ctx;
}

} // namespace

TEST(StatementType, KeywordsAsWholeWords)
{
    struct Case {
        const char *sql, *type;
    };
    // The result has only two values here: a statement with one of the command keywords outside
    // its literals is "DDL", which includes UPDATE and INSERT, and the rest falls back to
    // "SELECT". The doubled quote in 'it''s' keeps the literal open.
    const Case cases[] = {
        {"SELECT * FROM T", "SELECT"},
        {"UPDATE T SET A = 1", "DDL"},
        {"INSERT INTO T VALUES (1)", "DDL"},
        {"INSERT(1)", "SELECT"},               // glued to a parenthesis: not a keyword
        {"SELECT SET FROM T", "DDL"},          // a column named SET makes it a command
        {"SELECT 'UPDATE ' FROM T", "SELECT"}, // inside a literal it does not count
        {"select a from t where x = 'it''s'", "SELECT"},
        {"CREATE TABLE X (A INT)", "DDL"},
        {"SELECT 'unpaired FROM T", "SELECT"}, // malformed: the keyword test is skipped
    };
    for (const Case &c : cases)
        EXPECT_EQ(statementTypeText(StatementExplainer::classify(QString::fromLatin1(c.sql), QStringLiteral("DB2"))),
                  QString::fromLatin1(c.type))
            << c.sql;
}

TEST(Explain, ZosSelectIsExplainedAndReadBack)
{
    // The cost is formatted with these process-wide separators, so they must be set before the
    // explain for the text 1.234,568 to come out.
    regionalSettings().envThousandSeparator = QLatin1Char('.');
    regionalSettings().envDecimalSeparator = QLatin1Char(',');
    Db2Double db2;
    StatementExplainer ex(db2);
    const StatementType type =
        ex.tmExplainStatement(QStringLiteral("SELECT A FROM PROD.CLIENTI C WHERE A = 1"), zosContext());
    EXPECT_EQ(type, StatementType::Select);
    // The number comes from the double's counter and links the steps: the same 42 goes into SET
    // QUERYNO and appears in the result text.
    EXPECT_EQ(ex.dsnQueryNo, 42);
    EXPECT_EQ(ex.dsnTotalCostString, QStringLiteral("1.234,568"));
    EXPECT_EQ(ex.dsnResultExplain, QStringLiteral("QueryNo [42] Relative cost estimate = 1.234,568 Type = SELECT"));
    // The first table after FROM, with its schema but without the alias C.
    EXPECT_EQ(ex.zptTableNameReadStructure, QStringLiteral("PROD.CLIENTI"));
    // The order of sending is part of the check: EXPLAIN is third and the read-back fourth. The
    // assertion stops the test before the indexing below could run past the end.
    ASSERT_GE(db2.sent.size(), 4);
    EXPECT_TRUE(db2.sent[2].startsWith(QStringLiteral("EXPLAIN ALL SET QUERYNO=42 FOR SELECT A FROM PROD.CLIENTI")));
    EXPECT_TRUE(db2.sent[3].contains(QStringLiteral("DSN_STATEMNT_TABLE")));
    EXPECT_FALSE(db2.sent[3].contains(QLatin1Char('#'))); // catalog placeholders resolved
}

TEST(Explain, LinuxReadBackFiltersOnRequesterAndLevel)
{
    Db2Double db2;
    StatementExplainer ex(db2);
    ExplainContext ctx = zosContext();
    ctx.opSystem = QStringLiteral("LINUX");
    ex.tmExplainStatement(QStringLiteral("SELECT * FROM T"), ctx);
    EXPECT_TRUE(db2.sent.last().contains(QStringLiteral("EXPLAIN_STATEMENT")));
    EXPECT_EQ(ex.dsnQueryNo, 42);
    EXPECT_TRUE(ex.dsnResultExplain.startsWith(QStringLiteral("QueryNo [42]")));
    // The explainer works on this same double, so the change takes effect without building a new
    // one. The rows now belong to ALTRO while the context still asks as MARIO.
    db2.explainedUser = QStringLiteral("ALTRO");
    ex.tmExplainStatement(QStringLiteral("SELECT * FROM T"), ctx);
    // A read-back without rows replaces the earlier "QueryNo [42]" text, and it leaves "DDL" even
    // though the statement is a SELECT.
    EXPECT_EQ(ex.dsnResultExplain, QStringLiteral("DDL")); // nothing read back for another requester
}

TEST(Explain, OnlyForDb2ZosWithMaskingAndSelects)
{
    Db2Double db2;
    StatementExplainer ex(db2);
    ExplainContext off = zosContext();
    off.cnnFL_MSK_DAT_DIN = QStringLiteral("N");
    // The type is still returned when explaining is off, because classifying the text needs no
    // server.
    EXPECT_EQ(ex.tmExplainStatement(QStringLiteral("SELECT * FROM T"), off), StatementType::Select);
    EXPECT_EQ(ex.tmExplainStatement(QStringLiteral("UPDATE T SET A = 1"), zosContext()), StatementType::Ddl);
    // Neither call sent anything, so a skipped explain does not use up a query number either.
    EXPECT_TRUE(db2.sent.isEmpty());
    EXPECT_EQ(ex.dsnQueryNo, 0);
}

TEST(Explain, FailingExplainIsBestEffortButTheCounterRaises)
{
    Db2Double db2;
    db2.explainFails = true;
    StatementExplainer ex(db2);
    EXPECT_EQ(ex.tmExplainStatement(QStringLiteral("SELECT * FROM T"), zosContext()), StatementType::Select);
    // After a failed EXPLAIN the number is back at 0, so it cannot be taken for that of an
    // explained statement. The server's error is kept in its own field while the result holds a
    // fixed text.
    EXPECT_EQ(ex.dsnQueryNo, 0);
    EXPECT_EQ(ex.dsnResultExplain, QStringLiteral("Dati di explain non disponibili."));
    EXPECT_TRUE(ex.dsnExecStmSql_ErrorMessage.contains(QStringLiteral("SQL0219N")));

    // Only the counter query is replaced; the rest behaves as in the double, so the exception can
    // come from nowhere else.
    class NoCounter : public Db2Double {
        QString queryValue(const QString &) override
        {
            throw PkqError(QStringLiteral("SQL0204N CRVN_LOC_QRYCNT is an undefined name"));
        }
    } broken;
    StatementExplainer ex2(broken);
    // Without a query number there is nothing to explain under, and this error reaches the caller,
    // unlike that of the EXPLAIN itself.
    EXPECT_THROW(ex2.tmExplainStatement(QStringLiteral("SELECT * FROM T"), zosContext()), PkqError);
}
