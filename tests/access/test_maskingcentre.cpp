// The masking rules store: workbooks made by an independent writer (the npm package xlsx-populate,
// installed by scripts/test-servers.sh), protected with a password or not, loaded into the work
// area and read back on the read-only connection; bad workbooks, a workbook in use, the start-up
// that drives the load and the refusals that follow a failed one.
#include "access/maskingcentre.h"
#include "access/officecrypto.h"
#include "app/assembly.h"
#include "core/config.h"
#include "core/datmod.h"
#include "core/dbaccess.h"
#include "core/helpers.h"
#include "core/localstore.h"
#include "core/pkqerror.h"
#include "core/session.h"
#include "core/startup.h"
#include "packed/packedfile.h"
#include "run/pipeline.h"
#include "run/resulttabs.h"
#include "testsupport.h"
#include "workbookwriter.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

using namespace pkq;

namespace {

using pkqtest::Sheet;
using pkqtest::xlsxPopulate;

#define REQUIRE_WRITER()                                                                                               \
    if (!pkqtest::required(!xlsxPopulate().isEmpty(), QStringLiteral("the npm package xlsx-populate")))                \
    GTEST_SKIP() << "xlsx-populate not installed (scripts/test-servers.sh installs it)"

// Writes a workbook with the independent writer: one worksheet per sheet, optionally with a password.
void writeWorkbook(const QString &path, const QList<Sheet> &sheets, const QString &password = QString())
{
    QString error;
    ASSERT_TRUE(pkqtest::writeWorkbook(path, sheets, password, &error)) << error.toStdString();
}

const QVariantList kRuleHeadings = {"DRIVER_ID", "MSK_USRPRF", "MSK_PRFLVL", "TBCREATOR",
                                    "TBNAME",    "NAME",       "STM_MSK_FLD"};
const QVariantList kExemptionHeadings = {"DRIVER_ID", "MSK_USRPRF", "MSK_PRFLVL"};

// The rows of a table on a connection, each row's fields joined by "|" (Null as "<null>").
QStringList rows(DbConnection &cnn, const QString &table)
{
    DbQuery q(&cnn);
    q.open(QStringLiteral("SELECT * FROM ") + table + QStringLiteral(" ORDER BY rowid"));
    QStringList out;
    for (; !q.eof(); q.next()) {
        QStringList fields;
        for (int i = 0; i < q.fieldCount(); ++i)
            fields << (q.field(i).isNull() ? QStringLiteral("<null>") : q.field(i).asString());
        out << fields.join(QLatin1Char('|'));
    }
    return out;
}

class MaskingCentreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(stores.tmCreaTabelleLocale(tmp.path(), QString()));
        folder = tmp.path() + QStringLiteral("ddm");
        QDir().mkpath(folder);
        workbook = folder + QStringLiteral("/CRVN_DDMskCenter.xlsx");
    }
    void TearDown() override { maskingCentreSettings() = MaskingCentreSettings(); }

    // The typical content: two rules (one with blanks around its values and a numeric cell), a
    // wholly empty row between them, one exemption.
    QList<Sheet> typical() const
    {
        return {Sheet{kRuleHeadings,
                      {"PG", " *ALL ", "L1", "SALES", "CLIENTS", "NAME", "'***'"},
                      {QVariant(), QVariant(), QVariant()},
                      {"PG", "L2", 2, "SALES", "CLIENTS", "CARD", "SUBSTR(#NAM#, 1, 4)"}},
                Sheet{kExemptionHeadings, {"PG", "BOSS", "L1"}}};
    }
    const QStringList typicalRules = {"PG|*ALL|L1|SALES|CLIENTS|NAME|'***'",
                                      "PG|L2|2|SALES|CLIENTS|CARD|SUBSTR(#NAM#, 1, 4)"};

    // The error a load raises, or empty.
    QString loadError(const QString &password)
    {
        try {
            tmUpdateDMMCenter(stores, workbook, password);
        } catch (const PkqError &e) {
            return e.message();
        }
        return QString();
    }

    pkqtest::TempFolder tmp;
    LocalStores stores;
    QString folder, workbook;
};

TEST_F(MaskingCentreTest, ProtectedAndPlainWorkbooksLoadTrimmedTextsIntoBothTablesSkippingEmptyRows)
{
    REQUIRE_WRITER();
    for (const QString &password : {QStringLiteral("s3cret-Pàss"), QString()}) {
        writeWorkbook(workbook, typical(), password);
        EXPECT_EQ(ooxmlIsCompoundFile(workbook), !password.isEmpty());
        ASSERT_TRUE(tmUpdateDMMCenter(stores, workbook, password.isEmpty() ? QStringLiteral("unused") : password));
        EXPECT_EQ(rows(stores.fdDDMCnn, "msk.CRVN_GEN_MSKDBR"), typicalRules) << password.toStdString();
        EXPECT_EQ(rows(stores.fdDDMCnn, "msk.CRVN_GEN_MSKEXL"), QStringList{"PG|BOSS|L1"});
    }
    // A reload replaces what the tables held; headings alone give empty tables and still succeed.
    writeWorkbook(workbook, {Sheet{kRuleHeadings}, Sheet{kExemptionHeadings}}, QStringLiteral("x"));
    ASSERT_TRUE(tmUpdateDMMCenter(stores, workbook, QStringLiteral("x")));
    EXPECT_EQ(rows(stores.fdDDMCnn, "msk.CRVN_GEN_MSKDBR"), QStringList{});
    EXPECT_EQ(rows(stores.fdDDMCnn, "msk.CRVN_GEN_MSKEXL"), QStringList{});
}

TEST_F(MaskingCentreTest, FewerColumnsLeaveTheLaterFieldsNull)
{
    REQUIRE_WRITER();
    writeWorkbook(workbook,
                  {Sheet{kRuleHeadings.mid(0, 6), {"PG", "*ALL", "L1", "S", "T", "*ALL"}},
                   Sheet{kExemptionHeadings.mid(0, 2), {"PG", "L3"}}},
                  QStringLiteral("pw"));
    ASSERT_TRUE(tmUpdateDMMCenter(stores, workbook, QStringLiteral("pw")));
    EXPECT_EQ(rows(stores.fdDDMCnn, "msk.CRVN_GEN_MSKDBR"), QStringList{"PG|*ALL|L1|S|T|*ALL|<null>"});
    EXPECT_EQ(rows(stores.fdDDMCnn, "msk.CRVN_GEN_MSKEXL"), QStringList{"PG|L3|<null>"});
}

TEST_F(MaskingCentreTest, OurDecryptionGivesTheSamePackageAsAnIndependentReader)
{
    REQUIRE_WRITER();
    if (!pkqtest::required(QFile::exists(QStringLiteral("/usr/bin/msoffcrypto-tool")),
                           QStringLiteral("/usr/bin/msoffcrypto-tool")))
        GTEST_SKIP() << "msoffcrypto-tool missing";
    writeWorkbook(workbook, typical(), QStringLiteral("secret"));
    const QString plain = tmp.file(QStringLiteral("plain.xlsx"));
    const pkqtest::ProcessResult r = pkqtest::runProgram(
        QStringLiteral("/usr/bin/msoffcrypto-tool"), {QStringLiteral("-p"), QStringLiteral("secret"), workbook, plain});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(ooxmlDecryptPackage(workbook, QStringLiteral("secret")), pkqtest::readFile(plain));
}

// Each bad workbook is refused with its reason and the load's own line; the tables keep what the
// last good load put there.
TEST_F(MaskingCentreTest, BadWorkbooksAreRefusedWithTheirReasonAndTheTablesKeepTheirRows)
{
    REQUIRE_WRITER();
    writeWorkbook(workbook, typical(), QStringLiteral("good"));
    ASSERT_TRUE(tmUpdateDMMCenter(stores, workbook, QStringLiteral("good")));
    const QString tail = QStringLiteral("\r\nErrore in apertura file driver DMM [") + workbook + QStringLiteral("] .");

    struct Case {
        const char *what;
        std::function<void()> make;
        QString password;
        QString reason;
    };
    const Case cases[] = {
        {"wrong password", [&] { writeWorkbook(workbook, typical(), QStringLiteral("good")); }, QStringLiteral("bad"),
         QStringLiteral("Password errata per il file [") + workbook + QStringLiteral("].")},
        {"rules sheet with an eighth column",
         [&] {
             Sheet rules = typical().at(0);
             rules[1].append(QStringLiteral("EXTRA"));
             writeWorkbook(workbook, {rules, typical().at(1)}, QStringLiteral("good"));
         },
         QStringLiteral("good"), QStringLiteral("ha 8 colonne: ne sono attese al più 7.")},
        {"exemptions sheet missing", [&] { writeWorkbook(workbook, {typical().at(0)}, QStringLiteral("good")); },
         QStringLiteral("good"), QStringLiteral("Foglio di lavoro [2] inesistente nel file [") + workbook},
        {"truncated compound file",
         [&] {
             writeWorkbook(workbook, typical(), QStringLiteral("good"));
             QFile f(workbook);
             ASSERT_TRUE(f.resize(1024));
         },
         QStringLiteral("good"), QStringLiteral("non è un documento protetto valido")},
        {"damaged encrypted package",
         [&] {
             writeWorkbook(workbook, typical(), QStringLiteral("good"));
             // One byte of the EncryptedPackage stream changed in place (olefile, which comes
             // with msoffcrypto-tool, keeps the layout).
             const pkqtest::ProcessResult r =
                 pkqtest::runProgram(QStringLiteral("/usr/bin/python3"),
                                     {QStringLiteral("-c"),
                                      QStringLiteral("import olefile,sys\n"
                                                     "o=olefile.OleFileIO(sys.argv[1], write_mode=True)\n"
                                                     "d=bytearray(o.openstream('EncryptedPackage').read())\n"
                                                     "d[100]^=0xFF\n"
                                                     "o.write_stream('EncryptedPackage', bytes(d))\n"
                                                     "o.close()\n"),
                                      workbook});
             ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
         },
         QStringLiteral("good"), QStringLiteral("è danneggiato: verifica di integrità non superata.")},
        {"plain file that is no workbook", [&] { pkqtest::writeFile(workbook, "DRIVER_ID;MSK_USRPRF\n"); },
         QStringLiteral("good"), QStringLiteral("non è una cartella di lavoro XLSX valida.")},
    };
    for (const Case &c : cases) {
        c.make();
        const QString error = loadError(c.password);
        EXPECT_TRUE(error.contains(c.reason)) << c.what << ": " << error.toStdString();
        EXPECT_TRUE(error.endsWith(tail)) << c.what << ": " << error.toStdString();
        EXPECT_EQ(rows(stores.fdDDMCnn, "msk.CRVN_GEN_MSKDBR"), typicalRules) << c.what;
    }
}

TEST_F(MaskingCentreTest, AWorkbookInUseByAnotherProcessIsNotLoaded)
{
    REQUIRE_WRITER();
    writeWorkbook(workbook, typical(), QStringLiteral("pw"));
    EXPECT_FALSE(tmDDMskCenterInUse(workbook));
    // The spreadsheet program's lock file beside the workbook.
    const QString officeLock = folder + QStringLiteral("/~$CRVN_DDMskCenter.xlsx");
    pkqtest::writeFile(officeLock, "owner");
    EXPECT_FALSE(tmUpdateDMMCenter(stores, workbook, QStringLiteral("pw")));
    EXPECT_EQ(rows(stores.fdDDMCnn, "msk.CRVN_GEN_MSKDBR"), QStringList{});
    QFile::remove(officeLock);

    // Another process holding a lock on the file: a whole-file lock (flock) and a record lock
    // (fcntl), each held by a child process while the load is tried.
    struct Holder {
        const char *what, *lock;
    };
    const Holder holders[] = {{"flock", "fcntl.flock(f, fcntl.LOCK_EX)"}, {"fcntl", "fcntl.lockf(f, fcntl.LOCK_EX)"}};
    for (const Holder &h : holders) {
        QProcess holder;
        holder.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import fcntl,sys,time\nf=open(sys.argv[1],'r+b')\n") + QLatin1String(h.lock)
                          + QStringLiteral("\nprint('locked',flush=True)\ntime.sleep(30)\n"),
                      workbook});
        ASSERT_TRUE(holder.waitForStarted()) << h.what;
        ASSERT_TRUE(holder.waitForReadyRead(10000)) << h.what;
        EXPECT_TRUE(tmDDMskCenterInUse(workbook)) << h.what;
        EXPECT_FALSE(tmUpdateDMMCenter(stores, workbook, QStringLiteral("pw"))) << h.what;
        holder.kill();
        holder.waitForFinished();
        EXPECT_FALSE(tmDDMskCenterInUse(workbook)) << h.what;
    }
    EXPECT_TRUE(tmUpdateDMMCenter(stores, workbook, QStringLiteral("pw")));
}

// Start-up: the data module's stores load the workbook with the installation's password and open
// the rules' read-only connection; a failed load leaves the flag set and the rules empty.
TEST_F(MaskingCentreTest, StartUpLoadsWithTheInstallationPasswordIntoTheReadOnlyConnection)
{
    REQUIRE_WRITER();
    LocalStores started;
    installMaskingCentre(started);
    maskingCentreSettings().nmDDMskCenterPassword = QStringLiteral("installation-pw");
    writeWorkbook(workbook, typical(), QStringLiteral("installation-pw"));
    ASSERT_TRUE(started.tmCreaTabelleLocale(tmp.path(), folder));
    EXPECT_FALSE(started.zptDDMskCenterSyncErr);
    EXPECT_EQ(rows(started.fdDDMLocal, "msk.CRVN_GEN_MSKDBR"), typicalRules);
    EXPECT_EQ(rows(started.fdDDMLocal, "CRVN_GEN_MSKEXL"), QStringList{"PG|BOSS|L1"});
    // Nothing on that connection changes the rules, nor creates anything.
    for (const char *change :
         {"INSERT INTO msk.CRVN_GEN_MSKEXL VALUES ('PG', 'ME', 'L1')", "DELETE FROM msk.CRVN_GEN_MSKDBR",
          "UPDATE CRVN_GEN_MSKDBR SET NAME = 'X'", "CREATE TABLE T (A)"}) {
        EXPECT_THROW(started.fdDDMLocal.execute(QString::fromLatin1(change)), DbError) << change;
    }
    EXPECT_EQ(rows(started.fdDDMLocal, "msk.CRVN_GEN_MSKDBR"), typicalRules);

    // The documented password is the default of the setting.
    EXPECT_EQ(MaskingCentreSettings().nmDDMskCenterPassword, MaskingCentreSettings::defaultDDMskCenterPassword());

    // Another password in the workbook: the error reaches the start-up's caller, the rules are
    // empty and unsynchronised, their reader open.
    maskingCentreSettings().nmDDMskCenterPassword = QStringLiteral("other");
    try {
        started.tmCreaTabelleLocale(tmp.path(), folder);
        FAIL() << "no error";
    } catch (const PkqError &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Password errata"))) << e.message().toStdString();
    }
    EXPECT_TRUE(started.zptDDMskCenterSyncErr);
    EXPECT_EQ(rows(started.fdDDMLocal, "msk.CRVN_GEN_MSKDBR"), QStringList{});
}

// A failed synchronisation with masking active and the folder present: a packed query run is
// refused with the documented message, and a batch start ends at once.
TEST_F(MaskingCentreTest, AFailedSynchronisationRefusesRunsAndEndsABatchStart)
{
    // The workbook is no workbook at all: the load fails whatever the password.
    pkqtest::writeFile(workbook, "not a workbook");
    const QString ini = tmp.file(QStringLiteral("corvina-pkq.ini"));
    pkqtest::writeFile(ini, ("[GenParm]\nnmDirBase=" + tmp.path() + "\n").toUtf8());
    const QString profileIni = tmp.file(QStringLiteral("profile.ini"));
    pkqtest::writeFile(profileIni, ("[Profilo]\nusrKinDDMskCenter=" + folder + "\n").toUtf8());
    qputenv("CORVINA_PKQ_CONFIG", ini.toUtf8());
    qputenv("CORVINA_PKQ_PROFILE", profileIni.toUtf8());

    struct Case {
        const char *masked;
        bool ends;
    };
    for (const Case c : {Case{"", true}, Case{"N", false}}) {
        if (*c.masked)
            pkqtest::writeFile(
                profileIni,
                ("[Profilo]\nusrKinDDMskCenter=" + folder + "\nusrKinAbiModMasked=" + c.masked + "\n").toUtf8());
        PkqSession session;
        session.profile = readProfileSettings();
        EXPECT_EQ(session.profile.usrKinAbiModMasked, *c.masked ? QString::fromLatin1(c.masked) : QStringLiteral("Y"));
        AppController batch(session, true, {});
        try {
            batch.tmStartUpConfiguration();
        } catch (const PkqError &e) {
            EXPECT_TRUE(e.message().endsWith(QStringLiteral("] ."))) << e.message().toStdString();
        }
        // The load's error reaches the caller, and a batch start with masking active ends.
        EXPECT_TRUE(dmdDatMod().stores.zptDDMskCenterSyncErr);
        EXPECT_EQ(batch.quitRequested(), c.ends) << c.masked;

        // The pipeline refuses the run before it even looks for the file.
        DatabaseConnection connection;
        AppPipelineServices services;
        PackedRunner runner(session, connection, resultTabs(), &services);
        QString error;
        try {
            runner.tmRunPackedQuery(tmp.file(QStringLiteral("missing.pkq")));
        } catch (const PkqError &e) {
            error = e.message();
        }
        EXPECT_EQ(error, c.ends ? maskingCentreUnavailableMessage()
                                : QStringLiteral("Errore. Packed Query [") + tmp.file(QStringLiteral("missing.pkq"))
                                      + QStringLiteral("] selezionata errata o mancante."))
            << c.masked;
    }
    EXPECT_EQ(maskingCentreUnavailableMessage(),
              QStringLiteral(
                  "Funzione non disponibile a causa di un errore in fase di aggiornamento Centro Mascheramento Dati."));
    qunsetenv("CORVINA_PKQ_CONFIG");
    qunsetenv("CORVINA_PKQ_PROFILE");
}

} // namespace
