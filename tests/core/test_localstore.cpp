// The program's own SQLite stores.
#include "core/localstore.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <thread>

using namespace pkq;

namespace {

// Reads one text value from an SQLite file through a connection of its own.
QStringList column(const QString &dbFile, const QString &sql)
{
    // A separate connection to the file sees what the store under test has really committed, not
    // its pending work.
    DbConnection cnn({QStringLiteral("DriverID=SQLITE"), "Database=" + dbFile});
    DbQuery q(&cnn);
    QStringList out;
    // Takes the first field of each row. No rows give an empty list, so comparing lists also
    // checks the number of rows.
    for (q.open(sql); !q.eof(); q.next())
        out << q.field(0).asString();
    return out;
}

// Gives each test an empty folder and a LocalStores that has not been started. Members are
// destroyed in reverse order, so ls goes, with its connections, before the folder that holds their
// files.
class LocalStoreTest : public ::testing::Test {
protected:
    QString store() const { return tmp.file("zPTDB2.db"); }
    pkqtest::TempFolder tmp;
    LocalStores ls;
};

TEST_F(LocalStoreTest, FirstStartCreatesTheWholeSchemaWithDefaultProfiles)
{
    EXPECT_TRUE(ls.tmCreaTabelleLocale(tmp.path(), QString()));
    ASSERT_TRUE(QFileInfo::exists(store()));
    EXPECT_EQ(ls.localStorePath(), store());

    EXPECT_EQ(
        column(store(), "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
        (QStringList{"CRVN_GEN_CNTLOG", "CRVN_GEN_MSKDBR", "CRVN_GEN_MSKEXL", "CRVN_GEN_USRCFG", "CRVN_LOC_QRYLOG"}));
    // The NOT LIKE leaves out the indexes that SQLite makes by itself for a primary key, such as
    // the one on VL_TMS.
    EXPECT_EQ(column(store(),
                     "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%' ORDER BY name"),
              (QStringList{"CRVN_GEN_CNTLOG_IDX1", "CRVN_GEN_MSKDBR_IDX1", "CRVN_GEN_MSKEXL_IDX1",
                           "CRVN_GEN_USRCFG_IDX1", "CRVN_LOC_QRYLOG_idx001", "CRVN_LOC_QRYLOG_idx010"}));
    // Joins a profile into one text: user, level, eight flags, then the five limits. ADMIN thus
    // has 99 sessions and 999999 records. A NULL in any column would make the whole text NULL and
    // fail the comparison; rowid gives the order of insertion.
    EXPECT_EQ(column(store(),
                     "SELECT USRPRF || '|' || PRFLVL || '|' || FL_DUP_DAT_IMM || FL_VIS_STR_DAT || FL_ESE_QRY_ITE || "
                     "FL_MSK_DAT_DIN || FL_ABI_IDAA || FL_QMF_LIS_CAT || FL_ADD_WITH || FL_VIS_EXP_SQL || '|' || "
                     "NM_MAX_TOTAL_COST || '|' || NM_MAX_ASUTIME || '|' || NM_MAX_CONN || '|' || NM_MAX_SESS || '|' || "
                     "NM_MAX_RECORD FROM CRVN_GEN_USRCFG ORDER BY rowid"),
              (QStringList{"ADMIN|L2|NNNNNNNN|-1|-1|10|99|999999", "EXTRA|L2|NNNNNNNN|15000|-1|100|5|10000",
                           "BASIC|L2|NNNNNNNN|5000|80000|200|2|1000"}));
    for (const char *t : {"CRVN_LOC_QRYLOG", "CRVN_GEN_CNTLOG", "CRVN_GEN_MSKDBR", "CRVN_GEN_MSKEXL"})
        EXPECT_EQ(column(store(), QStringLiteral("SELECT COUNT(*) FROM ") + t), QStringList{"0"}) << t;
    // The statements ran as written, line breaks included.
    const QStringList sql = column(store(), "SELECT sql FROM sqlite_master WHERE name = 'CRVN_GEN_USRCFG'");
    ASSERT_EQ(sql.size(), 1);
    EXPECT_TRUE(sql.at(0).contains("(\r\n  USRPRF CHAR(10) ,\r\n  PRFLVL CHAR(02) ,\r\n")) << sql.at(0).toStdString();
}

TEST_F(LocalStoreTest, SchemaStatementsAreTheFourteenInOrder)
{
    const QStringList &s = LocalStores::localStoreSchema();
    // ASSERT stops the test here if the list is shorter, before at(13) could go out of range.
    ASSERT_EQ(s.size(), 14);
    EXPECT_TRUE(
        s.at(0).startsWith("CREATE TABLE IF NOT EXISTS [CRVN_LOC_QRYLOG](\r\n  [VL_TMS] CHAR(26) PRIMARY KEY, \r\n"));
    // Leading blanks and line breaks belong to the expected text, since the statements are
    // compared exactly as they are sent.
    EXPECT_EQ(s.at(2), "  CREATE INDEX IF NOT EXISTS CRVN_LOC_QRYLOG_idx010\r\n       ON CRVN_LOC_QRYLOG\r\n   ( "
                       "CD_AMB, FL_TIP, VL_TMS );");
    EXPECT_EQ(s.at(9), "INSERT INTO CRVN_GEN_USRCFG VALUES ( 'BASIC', 'L2', 'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N', "
                       "5000, 80000, 200, 2, 1000);");
    EXPECT_EQ(s.at(13), "CREATE UNIQUE INDEX IF NOT EXISTS CRVN_GEN_MSKEXL_IDX1 ON CRVN_GEN_MSKEXL\r\n (DRIVER_ID ASC, "
                        "MSK_USRPRF ASC, MSK_PRFLVL ASC );");
}

TEST_F(LocalStoreTest, ExistingStoreOnlyGetsTheLaterIndexAndKeepsTheUsersData)
{
    ASSERT_TRUE(ls.tmCreaTabelleLocale(tmp.path(), QString()));
    // Makes the store look like one in use: an index is missing, BASIC was deleted and ADMIN's
    // session limit went from 99 to 7.
    ls.tmDbLogExec("DROP INDEX CRVN_LOC_QRYLOG_idx010");
    ls.tmDbLogExec("DELETE FROM CRVN_GEN_USRCFG WHERE USRPRF = 'BASIC'");
    ls.tmDbLogExec("UPDATE CRVN_GEN_USRCFG SET NM_MAX_SESS = 7 WHERE USRPRF = 'ADMIN'");
    // The characters &, : and ! could be taken for macros or parameters; the logged statement must
    // reach the table as typed.
    ls.tmDbLogExec(
        "INSERT INTO CRVN_LOC_QRYLOG (VL_TMS, FL_TIP, STM_SQL) VALUES ('k1', 'Catalogo', 'SELECT &P1, :x, !m')");

    // A new object on the same file stands for the next program start.
    LocalStores again;
    EXPECT_TRUE(again.tmCreaTabelleLocale(tmp.path(), QString()));
    EXPECT_EQ(column(store(), "SELECT name FROM sqlite_master WHERE name = 'CRVN_LOC_QRYLOG_idx010'"),
              QStringList{"CRVN_LOC_QRYLOG_idx010"});
    // Had the default profiles been inserted again, BASIC would be back or ADMIN would have broken
    // the unique index.
    EXPECT_EQ(column(store(), "SELECT USRPRF || NM_MAX_SESS FROM CRVN_GEN_USRCFG ORDER BY rowid"),
              (QStringList{"ADMIN7", "EXTRA5"}));
    EXPECT_EQ(column(store(), "SELECT STM_SQL FROM CRVN_LOC_QRYLOG"), QStringList{"SELECT &P1, :x, !m"});
}

TEST_F(LocalStoreTest, EmptyFileLeftByAnInterruptedStartGetsTheSchema)
{
    // A zero-byte file exists but holds no tables, so the existence of the file alone must not
    // count as a finished store.
    QFile f(store());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_TRUE(ls.tmCreaTabelleLocale(tmp.path(), QString()));
    EXPECT_EQ(column(store(), "SELECT COUNT(*) FROM CRVN_GEN_USRCFG"), QStringList{"3"});
}

TEST_F(LocalStoreTest, MissingBaseFolderCreatesNothing)
{
    const QString missing = tmp.path() + "not_there/";
    // A missing base folder is no error: the call still returns true, but the store is unavailable
    // and masking counts as not synchronised.
    EXPECT_TRUE(ls.tmCreaTabelleLocale(missing, QString()));
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_FALSE(ls.localStoreAvailable());
    EXPECT_TRUE(ls.zptDDMskCenterSyncErr);
}

TEST_F(LocalStoreTest, GarbageStoreGivesTheCreationErrorAndIsLeftAlone)
{
    // Not empty and without an SQLite header, so it can't be mistaken for the empty file of an
    // interrupted start.
    const QByteArray garbage(8192, '\x5A');
    QFile f(store());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(garbage);
    f.close();
    try {
        ls.tmCreaTabelleLocale(tmp.path(), QString());
        FAIL() << "no error";
    } catch (const PkqError &e) {
        // The whole message is compared, so no engine text may follow it, unlike the message of
        // tmConnectVirtualDB().
        EXPECT_EQ(e.message(), "Errore in fase di creazione della tabella [" + store() + "].");
    }
    // The failed start must not overwrite or delete a file it could not read.
    EXPECT_EQ(pkqtest::readFile(store()), garbage);
}

TEST_F(LocalStoreTest, LogExecClearsTheTextAndLetsErrorsThrough)
{
    ASSERT_TRUE(ls.tmCreaTabelleLocale(tmp.path(), QString()));
    // The statement passes through the shared fdQryLog query, whose text must be empty again
    // afterwards, after a failure as much as after a success.
    ls.tmDbLogExec("INSERT INTO CRVN_GEN_CNTLOG VALUES ('X', '2024-01-01')");
    EXPECT_TRUE(ls.fdQryLog.sql().isEmpty());
    try {
        // The first start already inserted ADMIN, so the unique index refuses this row. The error
        // arrives as a DbError with the engine's text, not reworded as for a failed creation.
        ls.tmDbLogExec("INSERT INTO CRVN_GEN_USRCFG VALUES ( 'ADMIN', 'L2', 'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N', 1, "
                       "1, 1, 1, 1)");
        FAIL() << "duplicate profile accepted";
    } catch (const DbError &e) {
        EXPECT_EQ(e.kind(), DbErrorKind::SQLite);
        EXPECT_TRUE(e.message().contains("UNIQUE constraint failed")) << e.message().toStdString();
    }
    EXPECT_TRUE(ls.fdQryLog.sql().isEmpty());
}

TEST_F(LocalStoreTest, MaskingWorkAreaHasBothEmptyTablesUnderMsk)
{
    ASSERT_TRUE(ls.tmCreaTabelleLocale(tmp.path(), QString()));
    ASSERT_TRUE(ls.fdDDMCnn.isOpen());
    DbQuery q(&ls.fdDDMCnn);
    q.open("SELECT * FROM msk.CRVN_GEN_MSKDBR");
    QStringList names;
    // Name and size are joined into one text, so DRIVER_ID10 means the field DRIVER_ID with size
    // 10.
    for (const DbFieldDef &d : q.fieldDefs())
        names << d.name + QString::number(d.size);
    EXPECT_EQ(names, (QStringList{"DRIVER_ID10", "MSK_USRPRF10", "MSK_PRFLVL2", "TBCREATOR128", "TBNAME128", "NAME128",
                                  "STM_MSK_FLD256"}));
    EXPECT_EQ(q.recordCount(), 0);
    ls.fdDDMCnn.execute("INSERT INTO msk.CRVN_GEN_MSKEXL VALUES ('DB2', 'U1', 'L2')");
    // The table is named without msk here: SQLite also searches attached databases for an
    // unqualified name, so both spellings reach the same table.
    q.open("SELECT DRIVER_ID, MSK_USRPRF, MSK_PRFLVL FROM CRVN_GEN_MSKEXL");
    EXPECT_EQ(q.field(1).asString(), "U1");
    // Rebuilt at every start-up configuration.
    ASSERT_TRUE(ls.tmCreaTabelleLocale(tmp.path(), QString()));
    // The row inserted above must be gone, since the second start builds the area anew. The query
    // is still bound to the same connection object.
    q.open("SELECT COUNT(*) FROM msk.CRVN_GEN_MSKEXL");
    EXPECT_EQ(q.field(0).asLargeInt(), 0);
}

TEST_F(LocalStoreTest, MaskingSynchronisationFlagFollowsTheWorkbookAndItsImport)
{
    const QString folder = tmp.path() + "ddm";
    QDir().mkpath(folder);
    // Workbook missing.
    ls.tmCreaTabelleLocale(tmp.path(), folder);
    EXPECT_TRUE(ls.zptDDMskCenterSyncErr);
    // Workbook present, no importer yet: still not synchronised.
    QFile wb(folder + "/CRVN_DDMskCenter.xlsx");
    ASSERT_TRUE(wb.open(QIODevice::WriteOnly));
    // One byte is no valid workbook, but without an importer nothing more than its presence
    // matters here.
    wb.write("x");
    wb.close();
    ls.tmCreaTabelleLocale(tmp.path(), folder);
    EXPECT_TRUE(ls.zptDDMskCenterSyncErr);
    // With an importer the flag is the negation of its success; placeholders are expanded.
    QString seen;
    // The callback stays in ls and refers to the local variable seen; it is replaced further down,
    // before that variable goes out of scope.
    ls.setDDMskCenterImporter([&](const QString &p) {
        seen = p;
        return true;
    });
    // The folder ends in a slash and the placeholder is followed by another, so the check below
    // compares the end of the path, not all of it.
    qputenv("USERPROFILE", tmp.path().toUtf8());
    ls.tmCreaTabelleLocale(tmp.path(), "%UserProfile%/ddm");
    EXPECT_FALSE(ls.zptDDMskCenterSyncErr);
    EXPECT_TRUE(seen.endsWith("ddm/CRVN_DDMskCenter.xlsx")) << seen.toStdString();
    // A failed import must raise the flag again after the earlier success had cleared it.
    ls.setDDMskCenterImporter([](const QString &) { return false; });
    ls.tmCreaTabelleLocale(tmp.path(), folder);
    EXPECT_TRUE(ls.zptDDMskCenterSyncErr);
}

TEST_F(LocalStoreTest, TwoCopiesStartingTogetherOnANewStoreBothSucceed)
{
    // One slot per thread, so no lock is needed; the slots are read after both joins.
    std::string errors[2];
    // An exception leaving a thread function would end the whole program, so its text is kept for
    // the main thread to check.
    auto start = [&](int i) {
        try {
            // Each thread has its own object and connections; the two meet only in the file, as
            // two running programs would.
            LocalStores s;
            s.tmCreaTabelleLocale(tmp.path(), QString());
            // Keeps both sides writing at the same time. The pairs differ, from P0 with 0 to P1
            // with 49, so no two rows are equal.
            for (int k = 0; k < 50; ++k)
                s.tmDbLogExec(QStringLiteral("INSERT INTO CRVN_GEN_CNTLOG VALUES ('P%1', '%2')").arg(i).arg(k));
        } catch (const std::exception &e) {
            errors[i] = e.what();
        }
    };
    std::thread a(start, 0), b(start, 1);
    a.join();
    b.join();
    EXPECT_EQ(errors[0], "");
    EXPECT_EQ(errors[1], "");
    // Three, not six: the default profiles went in once although both threads found a new store.
    EXPECT_EQ(column(store(), "SELECT COUNT(*) FROM CRVN_GEN_USRCFG"), QStringList{"3"});
    EXPECT_EQ(column(store(), "SELECT COUNT(*) FROM CRVN_GEN_CNTLOG"), QStringList{"100"});
}

TEST_F(LocalStoreTest, WorkDatabasesOfBatchRuns)
{
    const QString virt = tmp.path() + "virt/";
    QDir().mkpath(virt);
    // The first folder receives the virtual database, the second its temporary companion. File
    // names are appended directly, so both paths end in a slash.
    ls.attachBatchWorkDatabases(virt, tmp.path());
    EXPECT_TRUE(ls.fdDBCnn.isOpen());
    EXPECT_TRUE(ls.fdDBCnnTemp.isOpen());
    EXPECT_TRUE(QFileInfo::exists(virt + "zptDBCVirtualDB.db"));
    EXPECT_TRUE(QFileInfo::exists(tmp.path() + "zptDBCVirtualDBTemp.db"));
    EXPECT_EQ(ls.fdDBCnn.param("MonitorBy"), "Remote");
    EXPECT_EQ(ls.fdDBCnn.fetchBlockSize(), 2500);
    EXPECT_EQ(ls.fdDBCnn.typeMapRules(), standardTypeMapRules());
    EXPECT_EQ(ls.fdDBCnn.inlineDataSize(), 2000);
    // Without a virtual-database folder the base folder is used.
    LocalStores other;
    // Uses a second object, since the first already has its connections open on the files above.
    other.attachBatchWorkDatabases(QString(), tmp.path());
    EXPECT_TRUE(QFileInfo::exists(tmp.path() + "zptDBCVirtualDB.db"));
}

TEST_F(LocalStoreTest, WorkDatabaseThatCannotBeOpenedGivesTheEngineMessage)
{
    // Two ways to fail: a file that is there but is no database, and a folder that doesn't exist,
    // so that SQLite can't create the file.
    struct Case {
        QString path;
        bool garbage;
        const char *engineText;
    } cases[] = {
        {tmp.path() + "bad.db", true, "not a database"},
        {tmp.path() + "no_folder/x.db", false, "unable to open database file"},
    };
    for (const Case &c : cases) {
        if (c.garbage) {
            // The block ends before the connection is tried, so the destructor has closed the file
            // and its bytes are on disk by then.
            QFile f(c.path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(4096, 'Q'));
        }
        DbConnection cnn;
        try {
            // The connection is new for each case, so nothing remains from the previous failure.
            // The DbError handler stands first so that a raw engine error can't pass for the
            // wrapped one.
            ls.tmConnectVirtualDB(cnn, c.path);
            FAIL() << c.path.toStdString();
        } catch (const DbError &) {
            FAIL() << "engine error not wrapped";
        } catch (const PkqError &e) {
            // The message is the program's own sentence with the path, a line break, then the
            // engine's reason, which is searched for separately.
            const QString prefix = "Errore in fase di creazione del database [" + c.path + "].\r\n";
            EXPECT_TRUE(e.message().startsWith(prefix)) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(c.engineText)) << e.message().toStdString();
        }
    }
}

} // namespace
