// Masking on Db2, on the Db2 double: each statement is explained as the pipeline does it (EXPLAIN
// writes the plan rows the case gives), masked with the plan and the server's rules, and the
// statement that comes out is run on the double, so that the rows are checked, not only the text.
// z/OS rebuilds the select lists from PLAN_TABLE and SYSCOLUMNS, Linux edits the statement text
// of EXPLAIN_STATEMENT with EXPLAIN_STREAM; the red-team statements try to read a masked column
// past either.
#include "access/maskrewrite.h"
#include "core/dbaccess.h"
#include "core/pkqerror.h"
#include "db2double.h"
#include "run/explain.h"
#include "sqltext/sqlclassify.h"

#include <gtest/gtest.h>

using namespace pkq;
using pkqtest::Db2Double;

namespace {

using Plan = QList<Db2Double::PlanRow>;
using Rows = QList<QStringList>;

const QString kNotCompatible = QStringLiteral("Errore. Statement non compatibile con il mascheramento dati.");

// The brackets hold the reference as the statement spells it, quotes included: [NOME] for a bare
// name, ["NOME"] for a quoted one.
QString referenceRefused(const QString &reference)
{
    return QStringLiteral("Rilevato riferimento [") + reference
           + QStringLiteral("] non compatibile con i criteri di mascheramento dati dinamico , modificare statement SQL.");
}

// googletest builds the fixture anew for each test, so rules, exemptions, plans and the
// explainFails switch set in one test do not reach the next.
class Db2MaskingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // ID gets no rule and must stay readable next to the masked columns. The second client has
        // a NULL CARTA, to show that a mask computed from the column stays NULL.
        server.createTable(QStringLiteral("PROD"), QStringLiteral("CLIENTI"),
                           {{"ID", "INTEGER", 4, 0},
                            {"NOME", "VARCHAR(20)", 20, 0},
                            {"CARTA", "VARCHAR(16)", 16, 0},
                            {"SALDO", "DECIMAL(9,2)", 9, 2}},
                           {"(1, 'Rossi', '1234567890123456', 10.5)", "(2, 'Bianchi', NULL, 3)"});
        // ORDINI has a NOME column too, but no rule: masking must go by table and not by column
        // name alone, so "Ordine" has to stay readable.
        server.createTable(QStringLiteral("PROD"), QStringLiteral("ORDINI"),
                           {{"ID", "INTEGER", 4, 0}, {"CLIENTE", "INTEGER", 4, 0}, {"NOME", "VARCHAR(20)", 20, 0}},
                           {"(10, 1, 'Ordine')"});
        server.addRule("*ALL", "L1", "PROD", "CLIENTI", "NOME", "'***'");
        // #NAM# stands for the column reference and #LEN# for its length in the catalog. For
        // CARTA, 16 long, the value 1234567890123456 becomes 1234/16. The user field holds the
        // level's name here, so the rule applies to everybody of level L1.
        server.addRule("L1", "L1", "PROD", "CLIENTI", "CARTA", "SUBSTR(#NAM#, 1, 4) || '/#LEN#'");
        // two rules for one column: the L1 level's wins
        server.addRule("*ALL", "L2", "PROD", "CLIENTI", "SALDO", "0");
        // The parentheses keep the expression whole inside a larger one: SALDO + 1 becomes (0 - 1)
        // + 1, which is 0.
        server.addRule("MARIO", "L1", "PROD", "CLIENTI", "SALDO", "(0 - 1)");
        // Exempts somebody else, so the masking of MARIO's statements must not change.
        server.addExemption("BOSS", "L9");
    }

    // What is left after one run: sql is the text after masking, and rows stays empty when message
    // holds a refusal.
    struct Outcome {
        QString sql, message;
        bool masked = false;
        QStringList fieldsM;
        Rows rows;
    };

    // The pipeline's steps for one statement: the isolation clause, EXPLAIN, the masking with the
    // EXPLAIN data, then the statement runs (unless refused).
    Outcome run(const QString &statement, const QString &opSystem, const QString &user = QStringLiteral("MARIO"))
    {
        ExplainContext ctx;
        ctx.driverId = QStringLiteral("DB2");
        ctx.opSystem = opSystem;
        ctx.userName = user;
        ctx.cnnFL_VIS_EXP_SQL = opSystem == QLatin1String("ZOS") ? QStringLiteral("Y") : QStringLiteral("N");
        ctx.cnnFL_MSK_DAT_DIN = QStringLiteral("Y");
        ctx.generalSchema = QStringLiteral("&MSKADM");
        server.explainedUser = user;
        Outcome o;
        bool readOnly = false;
        // The clause goes on before EXPLAIN, so the text explained is the same one that is masked
        // and run afterwards.
        o.sql = tmAddStatementSQL(QStringLiteral("DB2"), statement, readOnly);
        StatementExplainer explainer(server);
        StatementType type = explainer.tmExplainStatement(o.sql, ctx);
        DbQuery rules(&server.cnn), plan(&server.cnn);
        // The query number, time and statement text left by the explainer lead the masking to the
        // plan of this very statement. o.sql is rewritten in place and o.fieldsM receives the
        // masked references; the result itself carries only the flag and the message used below.
        const MaskingResult r = mskdbr_GetSqlMasked_External(
            rules, plan, QString::number(explainer.dsnQueryNo), user, QStringLiteral("L1"), QStringLiteral("DB2"), user,
            opSystem, explainer.dsnExplain_Time, explainer.dsnStatement_Text, type, o.sql, o.fieldsM, {},
            QStringLiteral("&MSKADM"));
        o.masked = r.masked;
        o.message = r.qmMaskErrorMessage;
        // A message means refusal, and a refused statement must not reach the database. Otherwise
        // the rewritten text runs, so a column that escaped the masking shows up as a readable
        // value in the rows.
        if (o.message.isEmpty())
            o.rows = server.rows(o.sql);
        return o;
    }

    Db2Double server{QStringLiteral("MARIO"), QStringLiteral("MSKADM")};
};

// The plan of a statement that reads PROD.CLIENTI alone. The correlation has to be the one the
// statement uses, "C" for FROM PROD.CLIENTI C, and stays empty when it uses none.
Plan clienti(const QString &correlation = QString(), int block = 1)
{
    return {{block, 1, 1, QStringLiteral("PROD"), QStringLiteral("CLIENTI"), correlation}};
}

TEST_F(Db2MaskingTest, ZosSelectListsAreRebuiltFromTheAccessPlan)
{
    struct Case {
        const char *what;
        QString statement;
        Plan plan;
        QString expectedSql; // empty: not compared
        // Compared in order. The form tells how the column was reached: " NOME" with a leading
        // blank when no correlation name is involved, "C.NOME" through one, "PROD.CLIENTI.NOME"
        // when it came out of a *.
        QStringList fieldsM;
        Rows rows;
    };
    // What * must turn into. The masked columns get an alias so that the result keeps its column
    // names; ID is not replaced and needs none. The leading blank is part of the expected text,
    // which therefore has two blanks after SELECT.
    const QString all = QStringLiteral(
        " PROD.CLIENTI.ID, '***' AS NOME, SUBSTR(PROD.CLIENTI.CARTA, 1, 4) || '/16' AS CARTA, (0 - 1) AS SALDO");
    // The function case shows that the mask goes inside the expression and is not laid over its
    // result: LENGTH(CARTA) gives 7, the length of 1234/16, and not 16. In the common table
    // expression the column is masked in the inner block, so the outer SELECT N can only read
    // "***".
    const Case cases[] = {
        {"named columns become their expressions, #LEN# the catalog's length",
         "select id, nome, carta from prod.clienti", clienti(),
         "SELECT ID, '***', SUBSTR(PROD.CLIENTI.CARTA, 1, 4) || '/16' FROM PROD.CLIENTI WITH UR ",
         {" CARTA", " NOME"},
         {{"1", "***", "1234/16"}, {"2", "***", "NULL"}}},
        {"* becomes every column in catalog order, qualified, the masked ones aliased; the L1 rule wins",
         "SELECT * FROM PROD.CLIENTI", clienti(), "SELECT " + all + " FROM PROD.CLIENTI WITH UR ",
         {"PROD.CLIENTI.CARTA", "PROD.CLIENTI.NOME", "PROD.CLIENTI.SALDO"},
         {{"1", "***", "1234/16", "-1"}, {"2", "***", "NULL", "-1"}}},
        {"a correlation name: its references and its .* pattern",
         "SELECT C.NOME, C.* FROM PROD.CLIENTI C WHERE C.ID = 1", clienti("C"),
         "SELECT '***',  C.ID, '***' AS NOME, SUBSTR(C.CARTA, 1, 4) || '/16' AS CARTA, (0 - 1) AS SALDO FROM PROD.CLIENTI "
         "C WHERE C.ID = 1 WITH UR ",
         {"C.NOME", "PROD.CLIENTI.CARTA", "PROD.CLIENTI.NOME", "PROD.CLIENTI.SALDO"},
         {{"***", "1", "***", "1234/16", "-1"}}},
        {"WHERE and ORDER BY keep the column, literals their case",
         "SELECT ID FROM PROD.CLIENTI WHERE NOME = 'Rossi' ORDER BY NOME", clienti(),
         "SELECT ID FROM PROD.CLIENTI WHERE NOME = 'Rossi' ORDER BY NOME WITH UR ", {}, {{"1"}}},
        {"COUNT(*) after another column is not expanded", "SELECT NOME, COUNT(*) FROM PROD.CLIENTI GROUP BY NOME",
         clienti(), "SELECT '***', COUNT(*) FROM PROD.CLIENTI GROUP BY NOME WITH UR ", {" NOME"},
         {{"***", "1"}, {"***", "1"}}},
        // red team: every way of reading a masked column that the plan can tell
        {"the second SELECT of a UNION", "SELECT NOME FROM PROD.ORDINI UNION ALL SELECT NOME FROM PROD.CLIENTI",
         {{1, 1, 1, "PROD", "ORDINI", ""}, {2, 1, 2, "PROD", "CLIENTI", ""}}, "", {" NOME"},
         {{"Ordine"}, {"***"}, {"***"}}},
        {"a common table expression", "WITH X AS (SELECT NOME AS N FROM PROD.CLIENTI) SELECT N FROM X",
         {{2, 1, 1, "PROD", "CLIENTI", ""}, {1, 1, 2, "", "X", "", "W"}}, "", {" NOME"}, {{"***"}, {"***"}}},
        {"functions around the columns", "SELECT UPPER(NOME), LENGTH(CARTA), SALDO + 1 FROM PROD.CLIENTI",
         clienti(), "", {" CARTA", " NOME", " SALDO"}, {{"***", "7", "0"}, {"***", "NULL", "0"}}},
        {"a quoted upper-case name", "SELECT \"NOME\" FROM PROD.CLIENTI", clienti(), "", {" NOME"},
         {{"***"}, {"***"}}},
        {"comments between the qualifier and the name, a FROM inside a comment",
         "SELECT /* FROM */ C./* x */NOME -- FROM\n FROM PROD.CLIENTI C", clienti("C"), "", {"C.NOME"},
         {{"***"}, {"***"}}},
        {"an alias that reuses a masked column's name", "SELECT CARTA AS NOME, NOME AS CARTA FROM PROD.CLIENTI",
         clienti(), "", {" CARTA", " NOME"}, {{"1234/16", "***"}, {"NULL", "***"}}},
        {"the table's name as qualifier", "SELECT CLIENTI.NOME FROM PROD.CLIENTI", clienti(), "",
         {" CLIENTI.NOME"}, {{"***"}, {"***"}}},
    };
    for (const Case &c : cases) {
        // Must come before run, whose EXPLAIN stores these rows as the plan.
        server.nextPlan(c.plan);
        const Outcome o = run(c.statement, "ZOS");
        // Checked first, since a refusal would leave the rows empty and make the later mismatches
        // hard to read.
        EXPECT_EQ(o.message, QString()) << c.what;
        EXPECT_TRUE(o.masked) << c.what;
        if (!c.expectedSql.isEmpty()) {
            EXPECT_EQ(o.sql, c.expectedSql) << c.what;
        }
        EXPECT_EQ(o.fieldsM, c.fieldsM) << c.what << " " << o.sql.toStdString();
        // Only select lists are masked, so filters and groups still work on the real values: GROUP
        // BY NOME gives two rows, both "***" with a count of 1, where grouping by the mask would
        // give one row with 2.
        EXPECT_EQ(o.rows, c.rows) << c.what << " " << o.sql.toStdString();
    }
}

TEST_F(Db2MaskingTest, ZosStatementsTheRewriteCannotMaskAreRefusedNamingTheColumn)
{
    struct Case {
        const char *what;
        QString statement;
        Plan plan;
        QString message;
    };
    // The first two cases name the reference that could not be masked. The data changes come with
    // an empty plan and get the general message, whatever columns they touch. The INSERT would
    // otherwise copy readable names into ORDINI, whose NOME has no rule.
    const Case cases[] = {
        {"a subquery in the select list (its block meets no SELECT of its own)",
         "SELECT ID, (SELECT NOME FROM PROD.CLIENTI C WHERE C.ID = O.CLIENTE) FROM PROD.ORDINI O",
         {{1, 1, 1, "PROD", "ORDINI", "O"}, {2, 1, 2, "PROD", "CLIENTI", "C"}}, referenceRefused("NOME")},
        {"a quoted name the preparation takes for an alias", "SELECT ID AS X,\"NOME\" FROM PROD.CLIENTI", clienti(),
         referenceRefused("\"NOME\"")},
        {"a data change", "UPDATE PROD.CLIENTI SET NOME = 'x'", {}, kNotCompatible},
        {"a data change that copies a masked column", "INSERT INTO PROD.ORDINI SELECT ID, ID, NOME FROM PROD.CLIENTI",
         {}, kNotCompatible},
    };
    for (const Case &c : cases) {
        server.nextPlan(c.plan);
        const Outcome o = run(c.statement, "ZOS");
        EXPECT_EQ(o.message, c.message) << c.what << " " << o.sql.toStdString();
        // False both for a refused statement and for one that needed no masking; only the message
        // tells the two apart.
        EXPECT_FALSE(o.masked) << c.what;
    }
    // The plan of a statement that reads no table with rules, and an exempted level: unchanged.
    server.nextPlan({{1, 1, 1, "PROD", "ORDINI", ""}});
    // Lower case and the trailing comment must survive: with nothing to mask the select list is
    // not rebuilt, and only the isolation clause is added.
    Outcome plain = run("select nome from prod.ordini -- nota", "ZOS");
    EXPECT_EQ(plain.sql, "select nome from prod.ordini -- nota WITH UR ");
    EXPECT_FALSE(plain.masked);
    // Names the level in the user field, which matches because run passes L1 as the level. It
    // lifts the masking for each later run in this test, so it has to stay after the cases above.
    server.addExemption("L1", "L1");
    server.nextPlan(clienti());
    plain = run("SELECT NOME FROM PROD.CLIENTI", "ZOS");
    EXPECT_EQ(plain.rows, (Rows{{"Rossi"}, {"Bianchi"}}));
}

TEST_F(Db2MaskingTest, WithoutPlanDataAStatementNamingATableWithRulesNeverRuns)
{
    // Leaves the masking without plan rows, so it cannot tell which columns are read and has to
    // refuse the whole statement instead of replacing anything.
    server.explainFails = true;
    struct Case {
        const char *statement, *opSystem;
        QString message;
    };
    const QString noPlan = QStringLiteral("Dati di explain non disponibili: la tabella [PROD.CLIENTI] è soggetta a "
                                          "mascheramento dati dinamico, statement non eseguito.");
    // The operating system makes no difference to the refusal. The ORDINI case guards the other
    // side: a missing plan alone must not stop a statement whose table has no rules.
    const Case cases[] = {
        {"SELECT NOME FROM PROD.CLIENTI", "ZOS", noPlan},
        {"SELECT NOME FROM PROD.CLIENTI", "LINUX", noPlan},
        {"SELECT NOME FROM PROD.CLIENTI", "AIX", noPlan}, // never explained: no procedure of its own
        {"SELECT NOME FROM PROD.ORDINI", "ZOS", ""},
    };
    for (const Case &c : cases) {
        const Outcome o = run(c.statement, c.opSystem);
        EXPECT_EQ(o.message, c.message) << c.statement << " " << c.opSystem;
        EXPECT_FALSE(o.masked);
    }
}

TEST_F(Db2MaskingTest, LinuxMasksTheStatementTextExplainRecorded)
{
    using Stream = QList<Db2Double::StreamRow>;
    // Ties the qualifier Q1 of the explained text to PROD.CLIENTI and lists the columns read
    // through it. Without this link a Q1.NOME in the text could not be matched to a rule.
    const Stream stream = {{"PROD", "CLIENTI", "+Q1.ID+Q1.NOME+Q1.CARTA+Q1.SALDO"}};
    struct Case {
        const char *what;
        QString statement, optimized;
        // Derived from the explained text and not from the statement: on Linux the recorded text
        // is masked and then run in the statement's place.
        QString expectedSql; // empty: not compared
        QStringList fieldsM;
        Rows rows;
    };
    // The spacing is part of the comparison. A blank after the column is replaced along with it,
    // so Q1.NOME AS becomes '***'AS, and it travels into #NAM#, which gives SUBSTR(Q1.CARTA , 1,
    // 4). Inside UPPER(Q1.NOME) no blank follows and the parenthesis stays in place.
    const Case cases[] = {
        {"every masked column of the explained text, rules in level order",
         "SELECT ID, NOME, CARTA, SALDO FROM PROD.CLIENTI",
         "SELECT Q1.ID AS \"ID\", Q1.NOME AS \"NOME\", Q1.CARTA AS \"CARTA\", Q1.SALDO AS \"SALDO\" FROM "
         "PROD.CLIENTI AS Q1",
         "SELECT Q1.ID AS \"ID\", '***'AS \"NOME\", SUBSTR(Q1.CARTA , 1, 4) || '/16'AS \"CARTA\", (0 - 1)AS \"SALDO\" FROM "
         "PROD.CLIENTI AS Q1",
         {"CARTA", "NOME", "SALDO"},
         {{"1", "***", "1234/16", "-1"}, {"2", "***", "NULL", "-1"}}},
        {"a column inside a function, not followed by a blank",
         "SELECT UPPER(NOME), ID FROM PROD.CLIENTI",
         "SELECT UPPER(Q1.NOME) AS \"1\", Q1.ID AS \"ID\" FROM PROD.CLIENTI AS Q1",
         "SELECT UPPER('***') AS \"1\", Q1.ID AS \"ID\" FROM PROD.CLIENTI AS Q1", {"NOME"},
         {{"***", "1"}, {"***", "2"}}},
        {"the last column before the end of the text", "SELECT NOME FROM PROD.CLIENTI",
         "SELECT Q1.NOME FROM PROD.CLIENTI AS Q1 ORDER BY Q1.ID", "", {"NOME"}, {{"***"}, {"***"}}},
    };
    for (const Case &c : cases) {
        server.nextLinuxPlan(c.optimized, stream);
        const Outcome o = run(c.statement, "LINUX");
        EXPECT_EQ(o.message, QString()) << c.what;
        EXPECT_TRUE(o.masked) << c.what;
        if (!c.expectedSql.isEmpty()) {
            EXPECT_EQ(o.sql, c.expectedSql) << c.what;
        }
        // Bare column names here, without the qualifier or leading blank of the z/OS entries.
        EXPECT_EQ(o.fieldsM, c.fieldsM) << c.what;
        EXPECT_EQ(o.rows, c.rows) << c.what << " " << o.sql.toStdString();
    }
    // The explained text names the column under a qualifier the stream does not give: nothing is
    // replaced, and the statement as written would show the column.
    server.nextLinuxPlan("SELECT Q9.NOME FROM PROD.CLIENTI AS Q9", stream);
    // The message quotes NOME as the received statement has it, not the Q9.NOME of the explained
    // text.
    EXPECT_EQ(run("SELECT NOME FROM PROD.CLIENTI", "LINUX").message, referenceRefused("NOME"));
    // A table without rules: the statement runs as received.
    server.nextLinuxPlan("SELECT Q1.NOME FROM PROD.ORDINI AS Q1", {{"PROD", "ORDINI", "+Q1.NOME"}});
    const Outcome plain = run("select nome from prod.ordini", "LINUX");
    EXPECT_FALSE(plain.masked);
    EXPECT_EQ(plain.rows, (Rows{{"Ordine"}}));
}

TEST_F(Db2MaskingTest, ABadRuleExpressionFailsTheStatementInsteadOfRunningItPlain)
{
    // The parenthesis is left open on purpose, so the rewritten statement is not valid SQL. ORDINI
    // has no other rule, which makes this expression the only thing that can fail.
    server.addRule("*ALL", "L1", "PROD", "ORDINI", "NOME", "SUBSTR(#NAM#, 1");
    server.nextPlan({{1, 1, 1, "PROD", "ORDINI", ""}});
    try {
        const Outcome o = run("SELECT NOME FROM PROD.ORDINI", "ZOS");
        // Reached when run returns at all, whether with rows or with a refusal message; the text
        // is printed to show what came out.
        FAIL() << "ran: " << o.sql.toStdString();
    } catch (const DbError &e) {
        // Only the presence of a message is checked, because its wording comes from the database.
        EXPECT_FALSE(e.message().isEmpty());
    }
}

} // namespace
