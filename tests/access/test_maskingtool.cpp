// Masking through pkqtool, end to end: the program started with a configuration, a profile and a
// password-protected masking-centre workbook (made by the independent writer); the access
// services through pkqtool call, and pkqtool run of a SQLite packed query whose rows come back
// masked.
#include "core/config.h"
#include "core/dbaccess.h"
#include "core/localstore.h"
#include "testsupport.h"
#include "workbookwriter.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace pkq;

namespace {

// Runs the installed programs as separate processes, so a test and a program share nothing but
// files under one temporary folder and two environment variables. SetUp writes the configuration
// and the profile those variables point at, then fills the local store with forbidden-table rows.
// A test that expects masking must call writeRules before it starts a program, because the column
// rules and the exemption come from the workbook. Results come back as JSON on standard output, or
// as the exported file in the batch test.
class MaskingToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString folder = tmp.path() + QStringLiteral("ddm");
        QDir().mkpath(folder);
        const QString ini = tmp.file(QStringLiteral("corvina-pkq.ini"));
        // The base folder is the one tmCreaTabelleLocale gets below, so the started programs read
        // the store that SetUp filled.
        pkqtest::writeFile(ini, ("[GenParm]\nnmDirBase=" + tmp.path() + "\n").toUtf8());
        const QString profile = tmp.file(QStringLiteral("profile.ini"));
        // The level L1 matters to the runs of a packed query, which pass no level of their own:
        // the CARTA rule of writeRules is written for L1.
        pkqtest::writeFile(profile, ("[Profilo]\nusrKinDDMskCenter=" + folder + "\nusrKinLivAbi=L1\n").toUtf8());
        environment = {"CORVINA_PKQ_CONFIG=" + ini, "CORVINA_PKQ_PROFILE=" + profile};
        workbook = folder + QStringLiteral("/CRVN_DDMskCenter.xlsx");
        // The local store's own rule tables (the forbidden tables of every driver but Db2).
        LocalStores stores;
        // Must come before the INSERT, which needs the rule table to exist. A failed ASSERT leaves
        // SetUp here, so the INSERT is not tried.
        ASSERT_TRUE(stores.tmCreaTabelleLocale(tmp.path(), QString()));
        // The values go in by column position. The first row is for *ALL users and the second for
        // BOSS, so a search for MARIO must give SALES.SEGRETI without HR.PAGHE.
        stores.fdCnnLog.execute("INSERT INTO CRVN_GEN_MSKDBR VALUES ('SQLITE', '*ALL', 'L1', 'SALES', 'SEGRETI', "
                                "'*ALL', ''), ('SQLITE', 'BOSS', 'L1', 'HR', 'PAGHE', '*ALL', '')");
    }

    // Returns a bool because the ASSERT macros need a void function. The failed EXPECT has already
    // marked the test as failed, so callers can simply return on false.
    bool writeRules()
    {
        const QVariantList ruleHeadings = {"DRIVER_ID", "MSK_USRPRF", "MSK_PRFLVL", "TBCREATOR",
                                           "TBNAME",    "NAME",       "STM_MSK_FLD"};
        QString error;
        // The workbook takes the default password because the configuration from SetUp sets none.
        // #NAM# stands for the masked column: the rule on CARTA becomes SUBSTR(CARTA, 1, 4), which
        // turns 1234567890 into 1234.
        const bool ok = pkqtest::writeWorkbook(
            workbook,
            {pkqtest::Sheet{ruleHeadings,
                            {"SQLITE", "*ALL", "L1", "MAIN", "CLIENTI", "NOME", "'***'"},
                            {"SQLITE", "L1", "L1", "MAIN", "CLIENTI", "CARTA", "SUBSTR(#NAM#, 1, 4)"}},
             pkqtest::Sheet{{"DRIVER_ID", "MSK_USRPRF", "MSK_PRFLVL"}, {"SQLITE", "BOSS", "L1"}}},
            MaskingCentreSettings::defaultDDMskCenterPassword(), &error);
        EXPECT_TRUE(ok) << error.toStdString();
        return ok;
    }

    // Starts one pkqtool process per request, with the JSON as a command-line argument. Output
    // that is not a JSON object gives an empty object, whose values read as false or an empty
    // string, so the exit code check is what exposes a failed start.
    QJsonObject call(const QString &service, const QJsonObject &in, int expectedExit = 0)
    {
        const pkqtest::ProcessResult r = pkqtest::runProgram(
            pkqtest::pkqtoolPath(),
            {QStringLiteral("call"), service, QString::fromUtf8(QJsonDocument(in).toJson(QJsonDocument::Compact))},
            QByteArray(), environment);
        EXPECT_EQ(r.exitCode, expectedExit) << service.toStdString() << ": " << r.out.toStdString()
                                            << r.err.toStdString();
        return QJsonDocument::fromJson(r.out.toUtf8()).object();
    }

    pkqtest::TempFolder tmp;
    QStringList environment;
    QString workbook;
};

// A value that is not an array gives an empty list, and an element that is not a string gives an
// empty text.
QStringList strings(const QJsonValue &v)
{
    QStringList out;
    for (const QJsonValue &e : v.toArray())
        out << e.toString();
    return out;
}

TEST_F(MaskingToolTest, ForbiddenTableServicesReadTheLocalStoreAndCheckAList)
{
    EXPECT_EQ(strings(call("tmSearchForbiddenTable",
                           {{"qmDriverId", "SQLITE"}, {"qmUserName", "MARIO"}, {"qmAbiLevel", "L1"}})
                          .value("result")),
              QStringList{"SALES.SEGRETI"});
    // The store has no rows for driver PG, so the same user and level get an empty list.
    EXPECT_EQ(strings(call("tmSearchForbiddenTable",
                           {{"qmDriverId", "PG"}, {"qmUserName", "MARIO"}, {"qmAbiLevel", "L1"}})
                          .value("result")),
              QStringList{});
    struct Case {
        const char *owner, *table;
        bool forbidden;
    };
    // The comparison ignores case, and a schema written in the table name wins over the owner:
    // ROSSI with sales.Segreti is forbidden, while ROSSI with plain segreti is not.
    for (const Case &c : {Case{"SALES", "segreti", true}, Case{"ROSSI", "segreti", false},
                          Case{"ROSSI", "sales.Segreti", true}})
        EXPECT_EQ(call("tmCheckForbiddenTable", {{"qmOwnerSchema", c.owner},
                                                 {"qmTableName", c.table},
                                                 {"qmListForbiddenTable", QJsonArray{"SALES.SEGRETI"}}})
                      .value("result")
                      .toBool(),
                  c.forbidden)
            << c.owner << " " << c.table;
}

TEST_F(MaskingToolTest, TheMaskingServiceRewritesOnTheLoadedRulesAndPkqtoolRunReturnsMaskedRows)
{
    if (!pkqtest::required(!pkqtest::xlsxPopulate().isEmpty(), QStringLiteral("the npm package xlsx-populate")))
        GTEST_SKIP() << "xlsx-populate not installed (scripts/test-servers.sh installs it)";
    if (!writeRules())
        return;
    // The defaults describe a user whom the rules cover; a test changes only the statement, the
    // user or the expected exit code.
    const auto mask = [&](const char *sql, const char *user = "MARIO", int exit = 0) {
        return call("mskdbr_GetSqlMasked_External", {{"qmSQL", sql},
                                                     {"qmUser_Name", user},
                                                     {"qmKinLivAbi", "L1"},
                                                     {"qmDriverId", "SQLITE"},
                                                     {"qmOwnerSchema", "MAIN"},
                                                     {"qmListForbiddenTable", QJsonArray{"SALES.SEGRETI"}}},
                    exit);
    };
    QJsonObject o = mask("select id, nome, carta from clienti");
    EXPECT_TRUE(o.value("result").toBool());
    // ID has no rule and stays bare. The aliases keep the original column names, so the result's
    // headings do not change.
    EXPECT_EQ(o.value("qmSQL").toString(), "SELECT ID, '***' AS \"NOME\", SUBSTR(CARTA, 1, 4) AS \"CARTA\" FROM CLIENTI");
    EXPECT_EQ(o.value("qmMaskErrorMessage").toString(), "");
    // A generic selector is refused with a message instead of being rewritten.
    o = mask("select * from clienti");
    EXPECT_FALSE(o.value("result").toBool());
    EXPECT_TRUE(o.value("qmMaskErrorMessage").toString().startsWith("Carattere selettore generico"));
    // The exemption is stored as BOSS, so user names match without regard to case. The result is
    // false here as for the refused selector, so false alone does not tell the two apart.
    o = mask("select nome from clienti", "boss");
    EXPECT_EQ(o.value("qmSQL").toString(), "select nome from clienti"); // exempted
    EXPECT_FALSE(o.value("result").toBool());
    call("mskdbr_GetSqlMasked_External", {{"qmSQL", "select 1"}, {"qmDriverId", "DB2"}}, 2);

    // pkqtool run honours the profile: the rows of the packed query come back masked.
    const QString database = tmp.file("data.db");
    {
        // The inner block ends this connection before pkqtool opens the same database file.
        DbConnection direct({"DriverID=SQLITE", "Database=" + database});
        direct.open();
        direct.execute("CREATE TABLE CLIENTI (ID INT, NOME VARCHAR(20), CARTA VARCHAR(20))");
        direct.execute("INSERT INTO CLIENTI VALUES (1, 'Rossi', '1234567890'), (2, 'Bianchi', NULL)");
    }
    // The order by id fixes which row each index below refers to.
    const QString query = pkqtest::writeSqlitePacked(tmp.file("clienti.pkq"), database,
                                                     "select id, nome, carta from clienti order by id;\r\n");
    const pkqtest::ProcessResult r =
        pkqtest::runProgram(pkqtest::pkqtoolPath(), {"run", query}, QByteArray(), environment);
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    const QJsonArray tabs = QJsonDocument::fromJson(r.out.toUtf8()).object().value("tabs").toArray();
    ASSERT_EQ(tabs.size(), 1) << r.out.toStdString();
    const QJsonArray rows = tabs.at(0).toObject().value("rows").toArray();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.at(0).toArray().at(1).toString(), "***");
    EXPECT_EQ(rows.at(0).toArray().at(2).toString(), "1234");
    // The rule for NOME is a constant, so every name gives the same text whatever its length.
    EXPECT_EQ(rows.at(1).toArray().at(1).toString(), "***");
}

// An unattended run of the desktop program with the same profile exports the masked rows only.
TEST_F(MaskingToolTest, ABatchRunExportsMaskedRows)
{
    if (!pkqtest::required(!pkqtest::xlsxPopulate().isEmpty(), QStringLiteral("the npm package xlsx-populate")))
        GTEST_SKIP() << "xlsx-populate not installed (scripts/test-servers.sh installs it)";
    if (!writeRules())
        return;
    const QString database = tmp.file("data.db");
    {
        DbConnection direct({"DriverID=SQLITE", "Database=" + database});
        direct.open();
        direct.execute("CREATE TABLE CLIENTI (ID INT, NOME VARCHAR(20), CARTA VARCHAR(20))");
        direct.execute("INSERT INTO CLIENTI VALUES (1, 'Rossi', '1234567890'), (2, 'Bianchi', NULL)");
    }
    const QString target = tmp.file("clienti.csv");
    // The CRVN_FILETARGET line after the statement names the file that the export writes.
    const QString query = pkqtest::writeSqlitePacked(
        tmp.file("clienti.pkq"), database,
        "select id, nome, carta from clienti order by id;\r\nCRVN_FILETARGET " + target + "\r\n");
    // A copy, so the fixture's own list stays as SetUp left it.
    QStringList env = environment;
    // Qt's offscreen platform lets the desktop program run without a display.
    env << "QT_QPA_PLATFORM=offscreen" << "DISPLAY" << "DBUS_SESSION_BUS_ADDRESS";
    const pkqtest::ProcessResult r = pkqtest::runProgram(pkqtest::corvinaPath(), {query}, QByteArray(), env);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Compared byte for byte, including the blank before ID and the CRLF line ends. The NULL card
    // stays NULL through SUBSTR and is exported as an empty last field, hence the closing
    // semicolon of row 2.
    EXPECT_EQ(pkqtest::readFile(target), QByteArray(" ID;NOME;CARTA\r\n1;***;1234\r\n2;***;\r\n")) << r.err.toStdString();
}

} // namespace
