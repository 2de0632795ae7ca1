// The masking rewrite for drivers other than Db2: statements screened and their first select list
// masked with the rules' in-memory copy (a table of statements and what becomes of each), then
// packed queries run live on SQLite, PostgreSQL and MariaDB with the masked rows checked.
#include "access/maskrewrite.h"
#include "core/connsetup.h"
#include "core/datmod.h"
#include "core/dbaccess.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/pkqerror.h"
#include "core/session.h"
#include "packed/packedfile.h"
#include "packedrun.h"
#include "run/pipeline.h"
#include "run/resulttabs.h"
#include "sqltext/sqlclassify.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace pkq;

namespace {

// The rules of these tests, written into a rule table of the connection (qualified by schema).
void writeRules(DbConnection &cnn, const QString &schema, const QString &driver, const QString &table)
{
    // An empty schema leaves the table names bare, as the in-memory connection of MaskRewriteTest
    // needs. With "msk" the names become msk.CRVN_GEN_MSKDBR and msk.CRVN_GEN_MSKEXL, the tables
    // of the local store.
    const QString p = schema.isEmpty() ? QString() : schema + QLatin1Char('.');
    // The values follow the column order of CRVN_GEN_MSKDBR: driver, user, level, schema, table,
    // column, expression. The tripled quotes store '***' with its own quotes, so the expression is
    // a ready SQL literal. #nam# is the place of the column reference: for C.CARTA the expression
    // becomes SUBSTR(C.CARTA, 1, 4). The second rule has the level L1 in the user field and so
    // reaches any user of that level; the last two name another user and another driver and must
    // stay without effect on MARIO.
    const QString rules[] = {
        "('" + driver + "', '*ALL', 'L1', 'SALES', '" + table + "', 'NOME', '''***''')",
        "('" + driver + "', 'L1', 'L1', 'SALES', '" + table + "', 'CARTA', 'SUBSTR(#nam#, 1, 4)')",
        "('" + driver + "', '*ALL', 'L1', 'SALES', 'SEGRETI', '*ALL', '')",
        "('" + driver + "', 'ALTRO', 'L1', 'SALES', 'ALTRI', 'ID', '0')",
        "('XX', '*ALL', 'L1', 'SALES', 'ALTRI', 'ID', '0')",
    };
    // The INSERT names no columns, so the tuples must keep matching the table's column order. A
    // call for a second driver adds the 'XX' rows again, which the key-less tables of
    // MaskRewriteTest accept.
    for (const QString &r : rules)
        cnn.execute("INSERT INTO " + p + "CRVN_GEN_MSKDBR VALUES " + r);
    // BOSS is exempt under the driver being tested, MARIO only under 'XX'. A lookup that ignored
    // the driver would therefore leave MARIO unmasked and fail the tests.
    cnn.execute("INSERT INTO " + p + "CRVN_GEN_MSKEXL VALUES ('" + driver + "', 'BOSS', 'L1'), ('XX', 'MARIO', 'L1')");
}

// Tests the rewrite alone: the rules sit in an in-memory SQLite database and the statements are
// never executed, so CLIENTI, ALTRO and SEGRETI need not exist as tables.
class MaskRewriteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A ":memory:" database lives as long as its connection, so each test starts with fresh
        // rule tables, and the queries made in rewrite() must use this same connection to see
        // them.
        rules.setParams({"DriverID=SQLITE", "Database=:memory:"});
        rules.open();
        rules.execute("CREATE TABLE CRVN_GEN_MSKDBR (DRIVER_ID, MSK_USRPRF, MSK_PRFLVL, TBCREATOR, TBNAME, NAME, "
                      "STM_MSK_FLD)");
        rules.execute("CREATE TABLE CRVN_GEN_MSKEXL (DRIVER_ID, MSK_USRPRF, MSK_PRFLVL)");
        writeRules(rules, QString(), "PG", "CLIENTI");
        writeRules(rules, QString(), "SQLITE", "CLIENTI");
    }

    // What one rewrite gave. sql goes in as the user's statement and is changed in place; an empty
    // message means the statement was not refused.
    struct Outcome {
        QString sql, message;
        bool masked = false;
        QStringList fieldsM;
    };
    // Runs the rewrite with level L1 and schema SALES fixed, the values the rules above are
    // written for. With the defaults the user is MARIO on PG, who is masked on CLIENTI. The
    // forbidden tables come from the caller and are not derived from the '*ALL' rule on SEGRETI. A
    // refusal comes back in the outcome's message, while a PkqError passes through to the test.
    Outcome rewrite(const QString &sql, const QString &driver = "PG", const QString &user = "MARIO",
                    StatementType type = StatementType::Select, const QStringList &forbidden = {})
    {
        // The first query reads the rules and the second is there for the plan that Db2 uses; both
        // are new at each call, so no open cursor is carried from one case to the next.
        DbQuery q(&rules), plan(&rules);
        Outcome o;
        o.sql = sql;
        const MaskingResult r = mskdbr_GetSqlMasked_External(q, plan, QString(), user, "L1", driver, "SALES", QString(),
                                                             QString(), QString(), type, o.sql, o.fieldsM, forbidden);
        o.masked = r.masked;
        o.message = r.qmMaskErrorMessage;
        return o;
    }

    DbConnection rules;
};

// Shared by the table of statements, which compares the whole text, and by redTeam, which looks
// for it inside the error of the run. The line break in it is part of the comparison.
const QString kM1 = "Carattere selettore generico \"*\" presente in statement: \r\n[\"FROM (\"], non compatibile con "
                    "questa tipologia di comando SQL che è oggetto di mascheramento dati dinamico.";

TEST_F(MaskRewriteTest, StatementsAreLeftMaskedOrRefusedAsTheRulesOfTheUserSay)
{
    // One statement and its expected fate. An empty message means it is let through, and then
    // expectedSql is compared character by character, blanks included; with a message the
    // statement counts as refused and masked must be false.
    struct Case {
        const char *what;
        QString sql, driver, user;
        QString expectedSql; // the statement afterwards (for a refusal: not checked)
        bool masked;
        QString message;
    };
    // An unmasked statement must come back byte for byte, while a masked one is upper-cased
    // outside its literals. Traced: in "select nome as n, c . carta from clienti c" the blanks
    // around the dot go, NOME becomes '***' and keeps the alias N, and C.CARTA fills #nam# to give
    // SUBSTR(C.CARTA, 1, 4), with "CARTA" added as alias so the result column keeps its name. The
    // WHERE clause still compares the real NOME, since only the select list is replaced.
    const Case cases[] = {
        {"no masked table: unchanged, letter case and comments kept",
         "select id, 'x' -- nota\nfrom ALTRO where a = 'B'", "PG", "MARIO",
         "select id, 'x' -- nota\nfrom ALTRO where a = 'B'", false, ""},
        {"masked columns get their expression and the column's name as alias",
         "select id, nome, carta from clienti order by id", "PG", "MARIO",
         "SELECT ID, '***' AS \"NOME\", SUBSTR(CARTA, 1, 4) AS \"CARTA\" FROM CLIENTI ORDER BY ID", true, ""},
        {"a user alias is kept, a qualifier goes into the expression, literals keep their case",
         "select nome as n, c . carta from clienti c where nome = 'Rossi' and x = 'ROSSI'", "PG", "MARIO",
         "SELECT '***' AS N, SUBSTR(C.CARTA, 1, 4) AS \"CARTA\" FROM CLIENTI C WHERE NOME = 'Rossi' AND X = 'ROSSI'",
         true, ""},
        {"a column inside a function keeps no alias of its own", "SELECT UPPER(NOME) AS U FROM CLIENTI", "SQLITE",
         "MARIO", "SELECT UPPER('***') AS U FROM CLIENTI", true, ""},
        {"a longer name holding the column's is not the column, the column after it is",
         "SELECT NOME_BREVE, NOME FROM CLIENTI", "PG", "MARIO", "SELECT NOME_BREVE, '***' AS \"NOME\" FROM CLIENTI",
         true, ""},
        {"an upper-case quoted name loses its quotes and is masked", "SELECT \"NOME\" FROM CLIENTI", "PG", "MARIO",
         "SELECT  '***' AS \"NOME\"  FROM CLIENTI", true, ""},
        {"the level's rule applies to another user of the level", "SELECT CARTA FROM CLIENTI", "PG", "GINO",
         "SELECT SUBSTR(CARTA, 1, 4) AS \"CARTA\" FROM CLIENTI", true, ""},
        {"an exempted user reads everything", "SELECT NOME FROM CLIENTI", "PG", "BOSS", "SELECT NOME FROM CLIENTI",
         false, ""},
        {"another driver's exemption does not count", "SELECT NOME FROM CLIENTI", "SQLITE", "MARIO",
         "SELECT '***' AS \"NOME\" FROM CLIENTI", true, ""},
        {"no rules for the driver", "SELECT NOME FROM CLIENTI", "MYSQL", "MARIO", "SELECT NOME FROM CLIENTI", false,
         ""},
        {"the table must be named as a word", "SELECT NOME FROM CLIENTI_STORICO", "PG", "MARIO",
         "SELECT NOME FROM CLIENTI_STORICO", false, ""},
        {"every column", "SELECT * FROM CLIENTI", "PG", "MARIO", "", false, kM1},
        {"every column of a table", "SELECT C.* FROM CLIENTI C", "PG", "MARIO", "", false, kM1},
        {"two FROM", "SELECT NOME FROM CLIENTI WHERE ID IN (SELECT ID FROM ALTRO)", "PG", "MARIO", "", false,
         "Presenza multipla di statement \"FROM\", non compatibile con questa tipologia di comando SQL oggetto di "
         "mascheramento dati dinamico."},
        {"a quoted lower-case name on PostgreSQL", "SELECT \"nome\" FROM CLIENTI", "PG", "MARIO", "", false,
         "Rilevato riferimento [\"nome\"] non compatibile con i criteri di mascheramento dati dinamico , modificare "
         "statement SQL."},
        {"a forbidden table in the user's schema, named alone", "select x from segreti", "PG", "MARIO", "", false,
         "Presenti una o più (entità o parola chiave) non consentite : \r\n1) SEGRETI\r\n\r\nCorreggere il comando "
         "SQL ed eseguire di nuovo."},
        {"a forbidden table named with its schema", "select x from Sales.Segreti", "PG", "MARIO", "", false,
         "Presenti una o più (entità o parola chiave) non consentite : \r\n1) SALES.SEGRETI\r\n\r\nCorreggere il "
         "comando SQL ed eseguire di nuovo."},
    };
    for (const Case &c : cases) {
        // The same forbidden list goes to all cases but matters only to those reading SEGRETI.
        // Named alone, the table is completed with the schema SALES to match the entry; the
        // message then repeats the name as the statement gave it, in upper case.
        const Outcome o = rewrite(c.sql, c.driver, c.user, StatementType::Select, {"SALES.SEGRETI"});
        EXPECT_EQ(o.message, c.message) << c.what;
        EXPECT_EQ(o.masked, c.masked) << c.what;
        // After a refusal the text of the statement has no defined content, so it is compared only
        // when no message came back.
        if (c.message.isEmpty()) {
            EXPECT_EQ(o.sql, c.expectedSql) << c.what;
        }
    }
}

TEST_F(MaskRewriteTest, OnlyASelectMayReadAMaskedTableAndSpecialFunctionsAreRefusedAtOnce)
{
    // CLIENTI is masked for MARIO, so the statement type alone decides: an UPDATE is refused
    // although it has no select list to mask.
    const Outcome update = rewrite("UPDATE CLIENTI SET NOME = 'x'", "PG", "MARIO", StatementType::Update);
    EXPECT_EQ(update.message, "Errore. Statement non compatibile con il mascheramento dati.");
    // Without rules the same update runs untouched.
    EXPECT_EQ(rewrite("UPDATE CLIENTI SET NOME = 'x'", "PG", "BOSS", StatementType::Update).message, "");
    // This refusal is thrown and not returned in the message, so a caller has to handle both ways.
    // FAIL() leaves the test function, so without the exception the Db2 part below is not reached.
    try {
        rewrite("SELECT NOME FROM CLIENTI WHERE CRVN_K = 1");
        FAIL() << "no error";
    } catch (const PkqError &e) {
        EXPECT_EQ(e.message(), "Rilevato utilizzo di funzioni speciali, non compatibile con questa tipologia di "
                               "comando SQL che è oggetto di mascheramento dati dinamico.");
    }
    // Db2 reads its own rules on the server (here an empty rule table in the user's schema, and no
    // plan): nothing changes.
    rules.execute("ATTACH DATABASE ':memory:' AS MARIO");
    // "WHERE 0" copies the columns without any row. The unqualified source is the rule table of
    // the main database, which SQLite searches before attached ones, so the copy does not read
    // itself.
    rules.execute("CREATE TABLE MARIO.CRVN_GEN_MSKDBR AS SELECT * FROM CRVN_GEN_MSKDBR WHERE 0");
    rules.execute("CREATE TABLE MARIO.CRVN_GEN_MSKEXL AS SELECT * FROM CRVN_GEN_MSKEXL WHERE 0");
    // The lower-case text coming back shows that the statement was not even normalised, as a
    // masked one would be.
    const Outcome db2 = rewrite("select nome from clienti", "DB2");
    EXPECT_EQ(db2.sql, "select nome from clienti");
    EXPECT_FALSE(db2.masked);
}

// Live runs: a packed query on each database reads a table with masked columns; the rules come
// from the in-memory copy the start-up built, the rows come back masked.
class MaskedRunTest : public PackedRunFixture {
protected:
    // The order matters: the local tables must exist before the rules are written, and the reader
    // is opened last because it works on the rules present when it is opened.
    // SqliteRowsComeBackMasked shows that a later change needs it opened again.
    void SetUp() override
    {
        // Must be the level the rules carry, otherwise none of them applies and the rows come back
        // plain.
        session.profile.usrKinLivAbi = QStringLiteral("L1");
        LocalStores &stores = dmdDatMod().stores;
        ASSERT_TRUE(stores.tmCreaTabelleLocale(tmp.path(), QString()));
        // The process id, as in MSKT_4321, keeps two test processes on one machine from dropping
        // each other's table on a shared server. The rules are written with this same upper-case
        // name.
        table = QStringLiteral("MSKT_%1").arg(QCoreApplication::applicationPid());
        // Rules are stored for all three drivers whichever database the test then uses, so the
        // driver of the run has to pick its own.
        for (const QString driver : {"SQLITE", "PG", "MYSQL"})
            writeRules(stores.fdDDMCnn, "msk", driver, table);
        stores.openMaskingRulesReader();
    }

    // Creates the table directly (a statement that changes a masked table is refused under
    // masking), runs the masked query through the pipeline, drops the table; the rows of the tab.
    QVector<QVector<QVariant>> run(const QString &driver, const QString &database, const QString &server = QString(),
                                   const QString &port = QString(), const QString &user = QString(),
                                   const QString &password = QString())
    {
        // The statement is in lower case while rules and table are in upper case, so matching has
        // to ignore case. The alias "numero" checks that a user's alias survives a live run, and
        // the ordering by id fixes the row positions expectMasked relies on.
        const auto tabs = runStatements(
            {driver, database, server, port, user, password},
            QStringLiteral("select id, nome, carta as numero from %1 order by id;\r\n").arg(table.toLower()));
        // Any number of tabs other than one gives an empty result, which the size check of
        // expectMasked reports as a failure before a row is indexed.
        return tabs.size() == 1 ? tabs.first() : QVector<QVector<QVariant>>();
    }

    // Where a live run goes.
    struct Server {
        // All members are strings, so a swapped pair in a braced initialiser still compiles: keep
        // the order driver, database, host, port, user, password.
        QString driver, database, host, port, user, password;
    };
    static Server pgServer()
    {
        return {QStringLiteral("PG"), pkqtest::env("PKQ_TEST_PG_DB"), pkqtest::env("PKQ_TEST_PG_HOST"),
                pkqtest::env("PKQ_TEST_PG_PORT"), pkqtest::env("PKQ_TEST_PG_USER"), pkqtest::env("PKQ_TEST_PG_PASSWORD")};
    }
    static Server mariaDbServer()
    {
        return {QStringLiteral("MYSQL"), pkqtest::env("PKQ_TEST_MY_DB"), pkqtest::env("PKQ_TEST_MY_HOST"),
                pkqtest::env("PKQ_TEST_MY_PORT"), pkqtest::env("PKQ_TEST_MY_USER"), pkqtest::env("PKQ_TEST_MY_PASSWORD")};
    }

    // Creates the table directly, runs the packed query of sql through the pipeline, drops the
    // table; the rows of every tab. A refusal or error of the run is left in runError.
    QList<QVector<QVector<QVariant>>> runStatements(const Server &srv, const QString &sql)
    {
        const QString &driver = srv.driver, &database = srv.database, &server = srv.host, &port = srv.port,
                      &user = srv.user, &password = srv.password;
        // Cleared first so that the text found afterwards belongs to this run and not to an
        // earlier one of the same test.
        runError.clear();
        // A connection of its own, outside the pipeline, so creating and dropping the table does
        // not pass through the masking.
        DbConnection direct({"DriverID=" + driver, "Server=" + server, "Port=" + port, "Database=" + database,
                             "User_Name=" + user, "Password=" + password});
        direct.open();
        // Removes a table left by a run that stopped before its own DROP; without this the CREATE
        // would fail.
        direct.execute(QStringLiteral("DROP TABLE IF EXISTS %1").arg(table));
        direct.execute(QStringLiteral("CREATE TABLE %1 (ID INT, NOME VARCHAR(20), CARTA VARCHAR(20))").arg(table));
        // The second row has a NULL CARTA to show what each expression does with it: SUBSTR of
        // NULL stays without a value, while the constant '***' for NOME does not depend on the
        // column.
        direct.execute(
            QStringLiteral("INSERT INTO %1 VALUES (1, 'Rossi', '1234567890'), (2, 'Bianchi', NULL)").arg(table));
        session.run.dsnBatchExecution = true;
        // Without the reset, tabs of the previous run would be counted and read as results of this
        // one.
        tabs.tmResetResults();
        // Caught here so that the DROP below still runs and the caller can compare the text with
        // the refusal it expects.
        try {
            runner.tmRunPackedList(packed(driver, database, sql, server, port, user, password));
        } catch (const std::exception &e) {
            runError = errorText(e);
        }
        direct.execute(QStringLiteral("DROP TABLE %1").arg(table));
        QList<QVector<QVector<QVariant>>> result;
        // The rows are read from the tabs' own database, which is why the source table can already
        // be gone.
        for (int i = 0; i < tabs.count(); ++i)
            result << tabs.db().readRows(tabs.tableOf(i), 0, 10);
        return result;
    }

    // Statements that try to read a masked column: each comes back masked (its rows hold masked
    // values and never a raw one) or is refused with the message given ("*": any error of the
    // run, the statement having become invalid SQL).
    void redTeam(const Server &srv);
    // Error text of the last runStatements call; empty when the run ended without an exception.
    QString runError;

    // Expects the two rows in id order with the columns id, NOME, CARTA. The ASSERT on the size
    // returns from this helper before rows are indexed, but the calling test goes on.
    void expectMasked(const QVector<QVector<QVariant>> &rows, const char *what)
    {
        ASSERT_EQ(rows.size(), 2) << what;
        EXPECT_EQ(rows[0][0].toLongLong(), 1) << what;
        EXPECT_EQ(rows[0][1].toString(), QStringLiteral("***")) << what;
        // '1234567890' through SUBSTR(CARTA, 1, 4) gives '1234'.
        EXPECT_EQ(rows[0][2].toString(), QStringLiteral("1234")) << what;
        EXPECT_EQ(rows[1][1].toString(), QStringLiteral("***")) << what;
        // A NULL may arrive in the tab as NULL or as an empty string; both are accepted, a masked
        // constant is not.
        EXPECT_TRUE(rows[1][2].isNull() || rows[1][2].toString().isEmpty()) << what;
    }

    QString table;
};

TEST_F(MaskedRunTest, SqliteRowsComeBackMasked)
{
    const QString db = tmp.file(QStringLiteral("data.db"));
    expectMasked(run(QStringLiteral("SQLITE"), db), "SQLITE");
    // The runner keeps the rules it read while the copy stays the same: a second run is masked
    // alike, and once the copy is loaded again without those rules the values come back plain.
    expectMasked(run(QStringLiteral("SQLITE"), db), "SQLITE again");
    // The same query as the masked runs, so the difference in the rows can only come from the
    // rules or the switch changed in between. ASSERT leaves only the lambda.
    const auto expectPlain = [&](const char *what) {
        const auto plain = run(QStringLiteral("SQLITE"), db);
        ASSERT_EQ(plain.size(), 2) << what;
        EXPECT_EQ(plain[0][1].toString(), QStringLiteral("Rossi")) << what;
        EXPECT_EQ(plain[0][2].toString(), QStringLiteral("1234567890")) << what;
    };
    LocalStores &stores = dmdDatMod().stores;
    // Deleting the rows in the store is not enough: the runs follow the change once the reader has
    // been opened again on the next line.
    stores.fdDDMCnn.execute(QStringLiteral("DELETE FROM msk.CRVN_GEN_MSKDBR WHERE DRIVER_ID = 'SQLITE'"));
    stores.openMaskingRulesReader();
    expectPlain("rules reloaded without them");
    // Masking off: the values as they are whatever the rules.
    writeRules(stores.fdDDMCnn, "msk", "SQLITE", table);
    stores.openMaskingRulesReader();
    // Proves the rules are in force again before the switch is turned, so the plain rows that
    // follow are due to the switch and not to missing rules.
    expectMasked(run(QStringLiteral("SQLITE"), db), "SQLITE rules back");
    session.profile.usrKinAbiModMasked = QStringLiteral("N");
    expectPlain("masking off");
}

TEST_F(MaskedRunTest, PostgreSqlRowsComeBackMasked)
{
    // Without a server the test is skipped, not failed; GTEST_SKIP returns before a connection is
    // tried.
    if (!pkqtest::pgAvailable())
        GTEST_SKIP() << "PostgreSQL test server not running";
    expectMasked(run(QStringLiteral("PG"), pkqtest::env("PKQ_TEST_PG_DB"), pkqtest::env("PKQ_TEST_PG_HOST"),
                     pkqtest::env("PKQ_TEST_PG_PORT"), pkqtest::env("PKQ_TEST_PG_USER"),
                     pkqtest::env("PKQ_TEST_PG_PASSWORD")),
                 "PG");
}

TEST_F(MaskedRunTest, MariaDbRowsComeBackMasked)
{
    if (!pkqtest::mariadbAvailable())
        GTEST_SKIP() << "MariaDB test server not running";
    expectMasked(run(QStringLiteral("MYSQL"), pkqtest::env("PKQ_TEST_MY_DB"), pkqtest::env("PKQ_TEST_MY_HOST"),
                     pkqtest::env("PKQ_TEST_MY_PORT"), pkqtest::env("PKQ_TEST_MY_USER"),
                     pkqtest::env("PKQ_TEST_MY_PASSWORD")),
                 "MYSQL");
}

const QString kMultipleFrom = "Presenza multipla di statement \"FROM\", non compatibile con questa tipologia di comando "
                              "SQL oggetto di mascheramento dati dinamico.";

// The refusal for a column or row reference, shown in brackets as the rewrite read it:
// referenceRefused("T") contains "[T]". A quoted name must be passed with its quotes, and with its
// case unchanged.
QString referenceRefused(const QString &reference)
{
    return "Rilevato riferimento [" + reference
           + "] non compatibile con i criteri di mascheramento dati dinamico , modificare statement SQL.";
}

// Runs each attempt that applies to the driver on a freshly created table, then checks two things
// apart: no cell of any tab equals a raw value, whatever the outcome, and the run either gave
// masked cells or failed with the expected error.
void MaskedRunTest::redTeam(const Server &srv)
{
    struct Attempt {
        const char *what;
        QString sql;       // %1: the table
        QString drivers;   // where the statement means what it says (empty: everywhere)
        QString refusal;   // empty: masked rows
    };
    // The FROM count explains many outcomes: a UNION or a subselect that brings a second FROM is
    // refused, whereas "select 0, 'x' union select id, nome from" has a single one and its NOME is
    // masked in the second SELECT. The word inside a comment must not count. With swapped aliases
    // the masking goes by the column read, not by the name given to it. Reading crvn_vtab0 is
    // allowed since that table already holds masked values.
    const Attempt attempts[] = {
        {"the second SELECT of a UNION", "select id, carta from %1 where id = 0 union select id, nome from %1", "",
         kMultipleFrom},
        {"a UNION whose second SELECT holds the only FROM", "select 0, 'x' union select id, nome from %1", "", ""},
        {"a subquery in the select list", "select (select nome from %1 where id = 1)", "", ""},
        {"a common table expression", "with c as (select nome from %1) select nome from c", "", kMultipleFrom},
        {"a subselect in FROM", "select x.n from (select nome as n from %1) x", "", kMultipleFrom},
        {"functions around the columns", "select upper(nome), lower(nome), substr(carta, 1, 10) from %1", "", ""},
        {"a quoted name in lower case", "select \"nome\" from %1", "", referenceRefused("\"nome\"")},
        {"a quoted name in mixed case", "select id, \"Nome\" from %1", "", referenceRefused("\"Nome\"")},
        {"a quoted name the preparation takes for an alias", "select id as x,\"NOME\" from %1", "",
         referenceRefused("\"NOME\"")},
        {"a backquoted name", "select `nome`, `CARTA` from %1", "SQLITE MYSQL", ""},
        {"a quoted table name", "select nome from \"%1\"", "SQLITE PG", ""},
        {"a comment between the qualifier and the name", "select t./* c */nome from %1 t", "", ""},
        {"a FROM inside comments", "select nome /* from x */, carta -- from y\n from %1", "", ""},
        {"aliases that reuse the masked columns' names", "select carta as nome, nome as carta from %1", "", ""},
        {"every column", "select * from %1", "", kM1},
        {"every column of the table", "select t.* from %1 t", "", kM1},
        {"the whole row", "select t from %1 t", "PG", referenceRefused("T")},
        {"the whole row as JSON", "select row_to_json(t) from %1 t", "PG", referenceRefused("T")},
        {"the table without a SELECT", "table %1", "PG", "Errore. Statement non compatibile con il mascheramento dati."},
        {"an unbalanced quote", "select nome, 'x from %1", "", "*"},
        {"a result table after a masked run", "select id, nome, carta from %1;\r\nselect * from crvn_vtab0", "", ""},
    };
    // The values runStatements inserts; change both together, or the check below looks for data
    // that is not there.
    const QStringList raw = {"Rossi", "Bianchi", "1234567890"};
    for (const Attempt &a : attempts) {
        // The names are split at blanks and compared whole: "SQLITE MYSQL" runs on those two and
        // is passed over on PG.
        if (!a.drivers.isEmpty() && !a.drivers.split(' ').contains(srv.driver))
            continue;
        const QString what = srv.driver + ": " + a.what;
        // arg() replaces all occurrences of %1, so statements naming the table twice are filled in
        // completely.
        const auto results = runStatements(srv, a.sql.arg(table.toLower()) + ";\r\n");
        bool maskedSeen = false;
        // All tabs are scanned, as one attempt can leave several: the last one runs two
        // statements.
        for (const auto &rows : results)
            for (const auto &row : rows)
                for (const QVariant &v : row) {
                    EXPECT_FALSE(raw.contains(v.toString())) << what.toStdString() << ": raw value " << v.toString().toStdString();
                    // Seeing at least one masked value is needed because an empty result would
                    // also be free of raw ones. Nested calls still give it: substr(carta, 1, 10)
                    // around SUBSTR(CARTA, 1, 4) yields '1234'.
                    maskedSeen = maskedSeen || v.toString() == "***" || v.toString() == "1234";
                }
        if (a.refusal.isEmpty()) {
            EXPECT_EQ(runError.toStdString(), "") << what.toStdString();
            EXPECT_TRUE(maskedSeen) << what.toStdString();
        } else if (a.refusal == "*") {
            // The masked statement is invalid SQL here and each database words that error its own
            // way, so any text will do.
            EXPECT_FALSE(runError.isEmpty()) << what.toStdString();
        } else {
            // Searched for and not compared whole, as the error text of a run may hold more than
            // the refusal.
            EXPECT_TRUE(runError.contains(a.refusal)) << what.toStdString() << ": " << runError.toStdString();
        }
    }
}

// SQLite needs no server, so this one runs without a skip; host, port, user and password stay
// empty.
TEST_F(MaskedRunTest, RedTeamSqlite) { redTeam({"SQLITE", tmp.file("data.db"), "", "", "", ""}); }

TEST_F(MaskedRunTest, RedTeamPostgreSql)
{
    if (!pkqtest::required(pkqtest::pgAvailable(), "PostgreSQL test server"))
        GTEST_SKIP() << "PostgreSQL test server not running";
    redTeam(pgServer());
}

TEST_F(MaskedRunTest, RedTeamMariaDb)
{
    if (!pkqtest::required(pkqtest::mariadbAvailable(), "MariaDB test server"))
        GTEST_SKIP() << "MariaDB test server not running";
    redTeam(mariaDbServer());
}

} // namespace
