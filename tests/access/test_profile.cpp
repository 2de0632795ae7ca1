// User profile settings: the installation's masking switch, the effective profile of a run, and
// what the switch does when a packed query connects (the forbidden tables of the user listed from
// the local store's rules, or nothing at all).
#include "access/profile.h"
#include "core/connsetup.h"
#include "core/datmod.h"
#include "core/dbaccess.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/session.h"
#include "packed/packedfile.h"
#include "packedrun.h"
#include "run/pipeline.h"
#include "run/resulttabs.h"
#include "testsupport.h"

#include <gtest/gtest.h>

using namespace pkq;

namespace {

TEST(EffectiveProfile, MaskingFollowsTheSwitchAndThePlanIsExaminedOnlyOnDb2ForZos)
{
    struct Case {
        const char *switchValue, *driver, *opSystem, *masking, *explain;
    };
    const Case cases[] = {
        {"Y", "DB2", "ZOS", "Y", "Y"}, {"Y", "DB2", "LINUX", "Y", "N"}, {"Y", "DB2", "AIX", "Y", "N"},
        {"Y", "PG", "ZOS", "Y", "N"},  {"N", "DB2", "ZOS", "N", "Y"},   {"N", "SQLITE", "", "N", "N"},
        {"", "MYSQL", "", "N", "N"},   {"y", "PG", "", "N", "N"}, // the switch is read in upper case
    };
    for (const Case &c : cases) {
        ProfileSettings p;
        p.usrKinAbiModMasked = QString::fromLatin1(c.switchValue);
        const EffectiveProfile e = tmEffectiveProfile(p, c.driver, c.opSystem);
        EXPECT_EQ(e.cnnFL_MSK_DAT_DIN, QString::fromLatin1(c.masking)) << c.switchValue << c.driver << c.opSystem;
        EXPECT_EQ(e.cnnFL_VIS_EXP_SQL, QString::fromLatin1(c.explain)) << c.switchValue << c.driver << c.opSystem;
    }
}

TEST(ProfileFile, MaskingIsOnUnlessTheInstallationTurnsItOff)
{
    pkqtest::TempFolder tmp;
    EXPECT_EQ(ProfileSettings().usrKinAbiModMasked, QStringLiteral("Y"));
    EXPECT_EQ(readProfileSettings(tmp.file(QStringLiteral("missing.ini"))).usrKinAbiModMasked, QStringLiteral("Y"));
    const QString file = tmp.file(QStringLiteral("profile.ini"));
    pkqtest::writeFile(file, "[Profilo]\nusrKinAbiModMasked= n \nusrKinLivAbi=L1\n");
    const ProfileSettings p = readProfileSettings(file);
    EXPECT_EQ(p.usrKinAbiModMasked, QStringLiteral("N"));
    EXPECT_EQ(p.usrKinLivAbi, QStringLiteral("L1"));
}

// A packed query on SQLite: with masking on, the connection lists the "*ALL" rules of the local
// store that apply to its user and level; with masking off, none.
class ProfileRunTest : public PackedRunFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dmdDatMod().stores.tmCreaTabelleLocale(tmp.path(), QString()));
        dmdDatMod().stores.tmDbLogExec(
            "INSERT INTO CRVN_GEN_MSKDBR VALUES ('SQLITE', 'L1', 'L1', 'MAIN', 'CLIENTI', '*ALL', ''), "
            "('SQLITE', 'OTHER', 'L1', 'MAIN', 'ALTRI', '*ALL', ''), ('PG', '*ALL', 'L1', 'P', 'Q', '*ALL', '')");
        dbFile = tmp.file(QStringLiteral("data.db"));
        DbConnection c({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + dbFile});
        c.open();
        c.execute(QStringLiteral("CREATE TABLE CLIENTI (ID INTEGER)"));
        c.close();
        // The user of the connection is the packed file's (upper case for the rules).
        packedFile = packed(QStringLiteral("SQLITE"), dbFile, QStringLiteral("SELECT ID FROM CLIENTI"), QString(),
                            QString(), QStringLiteral("mario"));
    }

    QString dbFile, packedFile;
};

TEST_F(ProfileRunTest, TheConnectionListsTheForbiddenTablesOnlyWithMaskingOn)
{
    struct Case {
        const char *switchValue, *level;
        QStringList expected;
    };
    const Case cases[] = {
        {"Y", "L1", {"MAIN.CLIENTI"}},
        {"Y", "L2", {}},
        {"N", "L1", {}},
    };
    for (const Case &c : cases) {
        session.profile.usrKinAbiModMasked = QString::fromLatin1(c.switchValue);
        session.profile.usrKinLivAbi = QString::fromLatin1(c.level);
        connection.resetConnection();
        runner.tmRunPackedQuery(packedFile);
        EXPECT_EQ(connection.fields.cnnFL_MSK_DAT_DIN, QString::fromLatin1(c.switchValue));
        EXPECT_EQ(runner.state().cnnFL_VIS_EXP_SQL, QStringLiteral("N"));
        EXPECT_EQ(connection.sqlListForbiddenTable, c.expected) << c.switchValue << c.level;
    }
}

} // namespace
