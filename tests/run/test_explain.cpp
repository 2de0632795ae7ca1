// Statement type and EXPLAIN against a Db2-shaped double: it answers the query-number counter,
// EXPLAIN and the read-back statements from tables it holds, as a Db2 for z/OS or Linux server would.
#include "core/helpers.h"
#include "core/pkqerror.h"
#include "run/explain.h"

#include <QMap>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace pkq;

namespace {

class Db2Double : public StatementBackend {
public:
    qint64 counter = 41;                      // CRVN_LOC_QRYCNT
    QMap<qint64, QVariantMap> statementTable; // DSN_STATEMNT_TABLE / EXPLAIN_STATEMENT by QUERYNO
    QStringList sent;
    bool explainFails = false;
    QString explainedUser = QStringLiteral("MARIO");

    QString queryValue(const QString &sql) override
    {
        sent << sql;
        if (sql.contains(QStringLiteral("FROM FINAL TABLE")) && sql.contains(QStringLiteral("CRVN_LOC_QRYCNT")))
            return QString::number(++counter);
        throw PkqError(QStringLiteral("SQL0104N statement not understood by the double"));
    }
    void command(const QString &sql) override
    {
        sent << sql;
        static const QRegularExpression explain(QStringLiteral("^EXPLAIN ALL SET QUERYNO=(\\d+) FOR (.*)$"),
                                                QRegularExpression::DotMatchesEverythingOption);
        const auto m = explain.match(sql);
        if (m.hasMatch()) {
            if (explainFails)
                throw PkqError(QStringLiteral("SQL0219N The required explanation table does not exist."));
            const QString stmt = m.captured(2);
            statementTable.insert(
                m.captured(1).toLongLong(),
                {{QStringLiteral("QUERYNO"), m.captured(1)},
                 {QStringLiteral("EXPLAIN_TIME"), QStringLiteral("2026-12-13-10.00.00.000000")},
                 {QStringLiteral("TOTAL_COST"), QStringLiteral("1234567.5")},
                 {QStringLiteral("STMT_TYPE"),
                  stmt.trimmed().startsWith(QStringLiteral("UPDATE")) ? QStringLiteral("U") : QStringLiteral("S")},
                 {QStringLiteral("STATEMENT_TEXT"), stmt}});
            return;
        }
        if (sql == QLatin1String("COMMIT WORK"))
            return;
        throw PkqError(QStringLiteral("SQL0104N unexpected command"));
    }
    bool firstRow(const QString &sql, QVariantMap &row) override
    {
        sent << sql;
        static const QRegularExpression queryNo(QStringLiteral("QUERYNO = (\\d+)"));
        const auto m = queryNo.match(sql);
        if (!m.hasMatch())
            return false;
        const bool onLinux = sql.contains(QStringLiteral("EXPLAIN_STATEMENT"));
        if (onLinux
            && (!sql.contains(QStringLiteral("EXPLAIN_REQUESTER = '") + explainedUser + QLatin1Char('\''))
                || !sql.contains(QStringLiteral("EXPLAIN_LEVEL = 'P'"))))
            return false;
        if (!statementTable.contains(m.captured(1).toLongLong()))
            return false;
        row = statementTable.value(m.captured(1).toLongLong());
        if (!onLinux)
            row.insert(QStringLiteral("STATEMENT_TEXT"), row.value(QStringLiteral("STMT_TYPE")));
        return true;
    }
};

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
    regionalSettings().envThousandSeparator = QLatin1Char('.');
    regionalSettings().envDecimalSeparator = QLatin1Char(',');
    Db2Double db2;
    StatementExplainer ex(db2);
    const StatementType type =
        ex.tmExplainStatement(QStringLiteral("SELECT A FROM PROD.CLIENTI C WHERE A = 1"), zosContext());
    EXPECT_EQ(type, StatementType::Select);
    EXPECT_EQ(ex.dsnQueryNo, 42);
    EXPECT_EQ(ex.dsnTotalCostString, QStringLiteral("1.234,568"));
    EXPECT_EQ(ex.dsnResultExplain, QStringLiteral("QueryNo [42] Relative cost estimate = 1.234,568 Type = SELECT"));
    EXPECT_EQ(ex.zptTableNameReadStructure, QStringLiteral("PROD.CLIENTI"));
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
    db2.explainedUser = QStringLiteral("ALTRO");
    ex.tmExplainStatement(QStringLiteral("SELECT * FROM T"), ctx);
    EXPECT_EQ(ex.dsnResultExplain, QStringLiteral("DDL")); // nothing read back for another requester
}

TEST(Explain, OnlyForDb2ZosWithMaskingAndSelects)
{
    Db2Double db2;
    StatementExplainer ex(db2);
    ExplainContext off = zosContext();
    off.cnnFL_MSK_DAT_DIN = QStringLiteral("N");
    EXPECT_EQ(ex.tmExplainStatement(QStringLiteral("SELECT * FROM T"), off), StatementType::Select);
    EXPECT_EQ(ex.tmExplainStatement(QStringLiteral("UPDATE T SET A = 1"), zosContext()), StatementType::Ddl);
    EXPECT_TRUE(db2.sent.isEmpty());
    EXPECT_EQ(ex.dsnQueryNo, 0);
}

TEST(Explain, FailingExplainIsBestEffortButTheCounterRaises)
{
    Db2Double db2;
    db2.explainFails = true;
    StatementExplainer ex(db2);
    EXPECT_EQ(ex.tmExplainStatement(QStringLiteral("SELECT * FROM T"), zosContext()), StatementType::Select);
    EXPECT_EQ(ex.dsnQueryNo, 0);
    EXPECT_EQ(ex.dsnResultExplain, QStringLiteral("Dati di explain non disponibili."));
    EXPECT_TRUE(ex.dsnExecStmSql_ErrorMessage.contains(QStringLiteral("SQL0219N")));

    class NoCounter : public Db2Double {
        QString queryValue(const QString &) override
        {
            throw PkqError(QStringLiteral("SQL0204N CRVN_LOC_QRYCNT is an undefined name"));
        }
    } broken;
    StatementExplainer ex2(broken);
    EXPECT_THROW(ex2.tmExplainStatement(QStringLiteral("SELECT * FROM T"), zosContext()), PkqError);
}
