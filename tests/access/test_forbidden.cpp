// Forbidden tables: the list built from the rule tables of the local store (every driver but Db2)
// and of a Db2-shaped SQLite double holding the server tables under their schemas, the check of a
// table name against the list, and the load the connection set-up makes right after connecting.
#include "access/forbidden.h"
#include "core/connsetup.h"
#include "core/dbaccess.h"
#include "core/localstore.h"
#include "core/pkqerror.h"
#include "db2double.h"
#include "testsupport.h"

#include <gtest/gtest.h>

using namespace pkq;

namespace {

// Rules and exemptions as rows of the two tables.
struct Rule {
    const char *driver, *user, *level, *creator, *table, *column, *expression;
};
struct Exemption {
    const char *driver, *user, *level;
};

void fill(DbConnection &cnn, const QString &schema, const std::vector<Rule> &rules,
          const std::vector<Exemption> &exemptions)
{
    const QString prefix = schema.isEmpty() ? QString() : schema + QLatin1Char('.');
    cnn.execute("DELETE FROM " + prefix + "CRVN_GEN_MSKDBR");
    cnn.execute("DELETE FROM " + prefix + "CRVN_GEN_MSKEXL");
    DbQuery ins(&cnn);
    ins.setSQL("INSERT INTO " + prefix + "CRVN_GEN_MSKDBR VALUES (?, ?, ?, ?, ?, ?, ?)");
    ins.prepare();
    for (const Rule &r : rules) {
        const char *v[] = {r.driver, r.user, r.level, r.creator, r.table, r.column, r.expression};
        for (int i = 0; i < 7; ++i)
            ins.setParam(i, QString::fromUtf8(v[i]));
        ins.execute();
    }
    DbQuery ex(&cnn);
    ex.setSQL("INSERT INTO " + prefix + "CRVN_GEN_MSKEXL VALUES (?, ?, ?)");
    ex.prepare();
    for (const Exemption &e : exemptions) {
        ex.setParam(0, QString::fromUtf8(e.driver));
        ex.setParam(1, QString::fromUtf8(e.user));
        ex.setParam(2, QString::fromUtf8(e.level));
        ex.execute();
    }
}

class ForbiddenTablesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(stores.tmCreaTabelleLocale(tmp.path(), QString())); }

    QStringList search(const QString &driver, const QString &user, const QString &level,
                       const QString &creator = QString(), const QString &table = QString())
    {
        DbQuery q(&stores.fdCnnLog);
        QStringList list = tmSearchForbiddenTable(q, driver, user, level, creator, table);
        list.sort();
        return list;
    }

    pkqtest::TempFolder tmp;
    LocalStores stores;
};

// The local store's rules, as every driver other than Db2 reads them.
TEST_F(ForbiddenTablesTest, LocalStoreRulesListTheTablesOfTheUserTheLevelAndEverybodyForTheDriver)
{
    fill(stores.fdCnnLog, QString(),
         {
             {"PG", "*ALL", "L1", "SALES", "SALARIES", "*ALL", ""},
             {"PG", "MARIO", "L1", "HR", "PEOPLE", "*ALL", ""},
             {"PG", "L2", "L2", "HR", "BONUS", "*ALL", ""},
             {"PG", "*ALL", "L1", "", "LOOSE", "*ALL", ""},
             {"PG", "*ALL", "L1", "lower", "Mixed", "*ALL", ""},
             {"PG", "*ALL", "L1", "SALES", "ORDERS", "AMOUNT", "0"}, // a masked column, not a forbidden table
             {"ORA", "*ALL", "L1", "ORA", "ONLYORACLE", "*ALL", ""},
             {"PG", "LUIGI", "L1", "HR", "LUIGIONLY", "*ALL", ""},
             {"PG", "*ALL", "L2", "SALES", "SALARIES", "*ALL", ""}, // listed once
         },
         {
             {"PG", "ANNA", "L1"},
             {"PG", "L9", "L9"},
             {"ORA", "PIERO", "L1"}, // another driver's exemption does not count
         });

    struct Case {
        const char *driver, *user, *level;
        QStringList expected;
    };
    const Case cases[] = {
        {"PG", "MARIO", "L2", {"HR.BONUS", "HR.PEOPLE", "LOOSE", "SALES.SALARIES", "lower.Mixed"}},
        {"PG", "GINO", "L1", {"LOOSE", "SALES.SALARIES", "lower.Mixed"}},
        {"PG", "ANNA", "L2", {}}, // exempted by name
        {"PG", "GINO", "L9", {}}, // exempted by level
        {"PG", "PIERO", "L1", {"LOOSE", "SALES.SALARIES", "lower.Mixed"}},
        {"ORA", "PIERO", "L1", {}},
        {"ORA", "GINO", "L1", {"ORA.ONLYORACLE"}},
        {"MYSQL", "MARIO", "L2", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(search(c.driver, c.user, c.level), c.expected) << c.driver << " " << c.user << " " << c.level;

    // One table: its "*ALL" rule and its column rules alike; "*ALL" as a name asks for every rule.
    EXPECT_EQ(search("PG", "GINO", "L1", "SALES", "ORDERS"), QStringList{"SALES.ORDERS"});
    EXPECT_EQ(search("PG", "GINO", "L1", "HR", "PEOPLE"), QStringList{});
    EXPECT_EQ(search("PG", "GINO", "L1", "*ALL", "ORDERS"),
              (QStringList{"LOOSE", "SALES.ORDERS", "SALES.SALARIES", "lower.Mixed"}));
}

TEST_F(ForbiddenTablesTest, AQuoteInTheUserNameStaysInsideItsValue)
{
    fill(stores.fdCnnLog, QString(), {{"SQLITE", "*ALL", "L1", "S", "SECRET", "*ALL", ""}}, {});
    // Without the doubling this name would close the literal and turn the rest into SQL that
    // empties the list (the exemption test would always succeed).
    EXPECT_EQ(search("SQLITE", "X' ) AND 1 = 0 --", "L1"), QStringList{"S.SECRET"});
    EXPECT_EQ(search("SQLITE", "O'NEIL", "L1"), QStringList{"S.SECRET"});
}

TEST_F(ForbiddenTablesTest, AMissingRuleTableReachesTheCallerAsADatabaseError)
{
    stores.fdCnnLog.execute("DROP TABLE CRVN_GEN_MSKEXL");
    try {
        search("PG", "MARIO", "L1");
        FAIL() << "no error";
    } catch (const DbError &e) {
        EXPECT_TRUE(e.message().contains("CRVN_GEN_MSKEXL")) << e.message().toStdString();
    }
}

// Db2 keeps the rules on the server, in the general-tables schema (or the user's own): the Db2
// double holds those schemas, reached through the same query interface.
class Db2DoubleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The Db2 copy holds Db2 rules only: its DRIVER_ID is never compared.
        fill(db2, "MSKADM",
             {{"", "*ALL", "L1", "PAY", "WAGES", "*ALL", ""},
              {"ORA", "ROSSI", "L1", "PAY", "TAXES", "*ALL", ""},
              {"DB2", "*ALL", "L1", "PAY", "SLIPS", "NET", "0"}},
             {{"XYZ", "VERDI", "L1"}});
        fill(db2, "ROSSI", {{"DB2", "*ALL", "L1", "OWN", "SCHEMA", "*ALL", ""}}, {});
    }

    pkqtest::Db2Double server{QStringLiteral("ROSSI"), QStringLiteral("MSKADM")};
    DbConnection &db2 = server.cnn;
};

TEST_F(Db2DoubleTest, ServerRulesAreReadInTheGeneralSchemaOrTheUsersOwnIgnoringTheDriverColumn)
{
    struct Case {
        const char *user, *generalSchema;
        QStringList expected;
    };
    const Case cases[] = {
        {"ROSSI", "&MSKADM", {"PAY.TAXES", "PAY.WAGES"}},
        {"BIANCHI", "&MSKADM", {"PAY.WAGES"}},
        {"VERDI", "&MSKADM", {}},            // exempted whatever the exemption's driver says
        {"ROSSI", "MSKADM", {"OWN.SCHEMA"}}, // without "&" the user's own schema holds them
    };
    for (const Case &c : cases) {
        DbQuery q(&db2);
        QStringList list = tmSearchForbiddenTable(q, "DB2", c.user, "L2", QString(), QString(), c.generalSchema);
        list.sort();
        EXPECT_EQ(list, c.expected) << c.user << " " << c.generalSchema;
    }
}

TEST_F(Db2DoubleTest, TheConnectionSetUpLoadReadsTheDatabaseForDb2AndTheLocalStoreOtherwise)
{
    pkqtest::TempFolder tmp;
    LocalStores stores;
    ConnectionFields f;
    f.cnnDriverId = "DB2";
    f.cnnUser_Name = "BIANCHI";
    // Db2: the server tables over the database connection, even without a local store.
    EXPECT_EQ(tmLoadForbiddenTables(db2, stores, f, "L1", "&MSKADM"), QStringList{"PAY.WAGES"});
    // Another driver without a local store this run: nothing to read, nothing forbidden.
    f.cnnDriverId = "PG";
    EXPECT_EQ(tmLoadForbiddenTables(db2, stores, f, "L1", "&MSKADM"), QStringList{});
    // With one: its tables, not the database's.
    ASSERT_TRUE(stores.tmCreaTabelleLocale(tmp.path(), QString()));
    fill(stores.fdCnnLog, QString(), {{"PG", "L1", "L1", "LOC", "AL", "*ALL", ""}}, {});
    EXPECT_EQ(tmLoadForbiddenTables(db2, stores, f, "L1", "&MSKADM"), QStringList{"LOC.AL"});
}

TEST(ForbiddenTableCheck, QualifiedNamesCompareUpperCasedUnqualifiedOnesInTheOwnersSchema)
{
    const QStringList list = {"HR.PEOPLE", "SALES.SALARIES", "lower.Mixed", "ROSSI.NOTES"};
    struct Case {
        const char *owner, *table;
        bool forbidden;
    };
    const Case cases[] = {
        {"ROSSI", "hr.people", true},    {"ROSSI", "HR.PEOPLE", true},
        {"ROSSI", "HR.PEOPLE2", false},  {"ROSSI", "notes", true},  // unqualified: the owner's schema
        {"BIANCHI", "notes", false},                                // forbidden in another schema only
        {"HR", "people", true},          {"ROSSI", ".notes", true}, // nothing before the dot: the owner's schema
        {"LOWER", "lower.mixed", false},                            // a lower-case rule never matches
        {"ROSSI", "HR.PEOPLE.X", false},                            // everything after the first dot is the name
    };
    for (const Case &c : cases)
        EXPECT_EQ(tmCheckForbiddenTable(c.owner, c.table, list), c.forbidden) << c.owner << " " << c.table;
    EXPECT_FALSE(tmCheckForbiddenTable("ROSSI", "NOTES", {}));
}

} // namespace
