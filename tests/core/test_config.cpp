/*
 * Checks how the settings file is loaded and stored, how the SMTP text is split, where the file is
 * looked for, and what the generated template workbook holds. tmGetConfig loads when called with 1
 * and stores when called with 0. Its results go partly into the ConfigSettings passed in and
 * partly into process-wide state: the paths, the cipher key and the workbook compression level.
 * That state outlives a test, so the fixture resets paths and key, and tests that change more put
 * it back at their end.
 */
#include "core/cipher.h"
#include "core/config.h"
#include "core/helpers.h"
#include "core/inifile.h"
#include "core/pkqerror.h"
#include "core/templatepilot.h"
#include "core/xlsxsettings.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace pkq;

namespace {
// gtest builds a new object for each test, so tmp is a new folder every time. The paths are
// cleared before the test as well as after it, because tests outside this fixture also load
// settings into them.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override { appPaths() = AppPaths(); }
    void TearDown() override
    {
        appPaths() = AppPaths();
        // An empty key brings back the default one, as ConfigCipherKey checks below. A key left
        // over from a loaded file would change what zptCripta returns in later tests.
        setCipherKey(QString());
    }
    pkqtest::TempFolder tmp;
};
} // namespace

TEST_F(ConfigTest, MissingFileGivesDefaults)
{
    ConfigSettings s;
    // 321 differs from the 200 expected elsewhere for an unusable width, so the last check can
    // tell a kept value from a default.
    s.tmPanMnuWidth = 321;
    tmGetConfig(1, s, tmp.file(QStringLiteral("none.ini")));
    EXPECT_TRUE(appPaths().baseFolder.isEmpty());
    // Without nmDirAreaVirtualDB the virtual folder follows the base folder, and here both are
    // empty.
    EXPECT_EQ(appPaths().virtualDbFolder, appPaths().baseFolder);
    EXPECT_TRUE(s.tmPackedQueryFileDriver.isEmpty());
    EXPECT_EQ(s.tmPanMnuWidth, 321); // a missing key keeps the value in memory
}

// A base folder written without its final separator still holds the generated files: they go
// into it, not beside it ("basePKQLOG").
TEST_F(ConfigTest, BaseFolderWithoutSeparatorHoldsTheGeneratedFiles)
{
    // tmp.path() ends with a separator, so this names a folder "base" inside the test's folder,
    // itself without a final separator.
    const QString base = tmp.path() + QStringLiteral("base");
    pkqtest::writeFile(
        tmp.file(QStringLiteral("c.ini")),
        ("[GenParm]\r\nnmDirBase=" + base + "\r\nnmDirAreaVirtualDB=" + base + "/virt\r\n").toLocal8Bit());
    ConfigSettings s;
    tmGetConfig(1, s, tmp.file(QStringLiteral("c.ini")));
    EXPECT_EQ(appPaths().baseFolder, base + QLatin1Char('/'));
    EXPECT_EQ(appPaths().virtualDbFolder, base + QStringLiteral("/virt/"));
    // The type becomes a subfolder and the second argument the start of the name: CSV and Export
    // give base/CSV/Export_ and a remainder that is not checked.
    const QString generated = tmGetPathXlsDoc(QStringLiteral("CSV"), QStringLiteral("Export"));
    EXPECT_TRUE(generated.startsWith(base + QStringLiteral("/CSV/Export_"))) << generated.toStdString();
    EXPECT_TRUE(QFileInfo(base + QStringLiteral("/CSV")).isDir());
    EXPECT_FALSE(QFileInfo::exists(base + QStringLiteral("CSV")));
}

TEST_F(ConfigTest, ReadsEveryKeyAsWritten)
{
    const QString base = tmp.path() + QStringLiteral("base/");
    // The SMTP text stands enciphered in the file. The file sets no nmCipherKey, so the load has
    // to decipher it with the key used here.
    const QString smtp = zptCripta(QStringLiteral("465;smtp.example.org;SSL;mario;s3gr3to"));
    pkqtest::writeFile(tmp.file(QStringLiteral("c.ini")),
                       ("[GenParm]\r\nnmDirBase=" + base
                        + "\r\nnmPackedQueryFileDriver=%userprofile%\\Pilota.xlsx\r\n"
                          "nmDirAreaVirtualDB=/srv/virtual/\r\nnmPackedSmtpSendEMail="
                        + smtp + "\r\nnmPanMnuWidth=abc\r\n")
                           .toLatin1());
    ConfigSettings s;
    tmGetConfig(1, s, tmp.file(QStringLiteral("c.ini")));
    EXPECT_EQ(appPaths().baseFolder, base);
    EXPECT_EQ(appPaths().virtualDbFolder, QStringLiteral("/srv/virtual/"));
    EXPECT_EQ(s.tmPackedQueryFileDriver, QStringLiteral("%userprofile%\\Pilota.xlsx")); // backslashes kept
    // The packed field keeps the enciphered text as read, while the five deciphered parts go to
    // s.smtp in the order port, host, TLS, user, password.
    EXPECT_EQ(s.tmPackedSmtpSendEMail, smtp);
    EXPECT_EQ(s.tmPanMnuWidth, 200); // not an integer
    EXPECT_EQ(s.smtp.locSmtpPort, QStringLiteral("465"));
    EXPECT_EQ(s.smtp.locSmtpHost, QStringLiteral("smtp.example.org"));
    EXPECT_EQ(s.smtp.locSmtpNmTls, QStringLiteral("SSL"));
    EXPECT_EQ(s.smtp.locSmtpUser, QStringLiteral("mario"));
    EXPECT_EQ(s.smtp.locSmtpPwd, QStringLiteral("s3gr3to"));
}

TEST_F(ConfigTest, MalformedFileGivesDefaults)
{
    // The length is passed because the content starts with a zero byte, where a C string would
    // end. The section bracket is not closed and the key name stands alone on its line.
    pkqtest::writeFile(tmp.file(QStringLiteral("bad.ini")),
                       QByteArray("\x00\xff garbage [GenParm\nnmDirBase\n=x\n", 31));
    ConfigSettings s;
    EXPECT_NO_THROW(tmGetConfig(1, s, tmp.file(QStringLiteral("bad.ini"))));
    EXPECT_TRUE(appPaths().baseFolder.isEmpty());
    EXPECT_EQ(s.tmPanMnuWidth, 200);
}

TEST_F(ConfigTest, WriteKeepsOtherContentAndNeverWritesVirtualFolder)
{
    const QString path = tmp.file(QStringLiteral("c.ini"));
    // The comment, the hand-written folder and the foreign section let the checks tell an update
    // in place from a file written anew.
    pkqtest::writeFile(
        path,
        "; installation notes\r\n[GenParm]\r\nnmDirAreaVirtualDB=/by/hand/\r\nnmCipherKey=qTiRo\r\n[Altro]\r\nx=1\r\n");
    // Two levels are missing here, so the write has to create the parent folder too.
    appPaths().baseFolder = tmp.path() + QStringLiteral("nuova/cartella/");
    ConfigSettings s;
    s.tmPackedQueryFileDriver = QStringLiteral("C:\\QueryPacked\\pilota.txt");
    s.tmPackedSmtpSendEMail = QStringLiteral("123");
    s.tmPanMnuWidth = 333;
    // When storing, nmDirBase is taken from appPaths() and the other checked values from s.
    tmGetConfig(0, s, path);
    EXPECT_TRUE(QFileInfo(appPaths().baseFolder).isDir()); // created on write
    // The result is read back with IniFile because a load through tmGetConfig would itself change
    // appPaths().
    IniFile ini(path);
    EXPECT_EQ(ini.readString(QStringLiteral("GenParm"), QStringLiteral("nmDirBase")), appPaths().baseFolder);
    EXPECT_EQ(ini.readString(QStringLiteral("GenParm"), QStringLiteral("nmPackedQueryFileDriver")),
              s.tmPackedQueryFileDriver);
    EXPECT_EQ(ini.readString(QStringLiteral("GenParm"), QStringLiteral("nmPanMnuWidth")), QStringLiteral("333"));
    EXPECT_EQ(ini.readString(QStringLiteral("GenParm"), QStringLiteral("nmDirAreaVirtualDB")),
              QStringLiteral("/by/hand/"));
    EXPECT_EQ(ini.readString(QStringLiteral("Altro"), QStringLiteral("x")), QStringLiteral("1"));
    const QByteArray bytes = pkqtest::readFile(path);
    EXPECT_TRUE(bytes.startsWith("; installation notes\r\n"));
    // Two LF bytes side by side would mean an empty line ended by LF alone, in a file whose lines
    // end with CR LF.
    EXPECT_FALSE(bytes.contains("\n\n"));
    EXPECT_TRUE(bytes.contains("\r\n"));
}

TEST_F(ConfigTest, UncreatableBaseFolderRaisesAndWritesNothing)
{
    // A plain file stands where a parent folder is needed, so the creation fails whatever rights
    // the test runs with.
    const QString blocker = tmp.file(QStringLiteral("file"));
    pkqtest::writeFile(blocker, "x");
    appPaths().baseFolder = blocker + QStringLiteral("/sub/");
    const QString path = tmp.file(QStringLiteral("c.ini"));
    ConfigSettings s;
    try {
        tmGetConfig(0, s, path);
        FAIL() << "expected an error";
    } catch (const PkqError &e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("Creazione cartella [ ") + appPaths().baseFolder + QStringLiteral("] non permessa."));
    }
    // The folder has to be created before the file is touched: a failure then leaves no half-valid
    // settings file.
    EXPECT_FALSE(QFileInfo::exists(path));
}

// The first two parts are port and host and the last is the password. TLS and user are taken only
// when enough parts stand between them.
TEST(ConfigSmtp, SplitRules)
{
    struct Case {
        const char *text;
        const char *port, *host, *tls, *user, *pwd;
    };
    const Case cases[] = {
        {"25;mail;TLS;anna;pw", "25", "mail", "TLS", "anna", "pw"},
        // six parts: the fifth is dropped, the sixth is the password
        {"25;mail;TLS;anna;dropped;pw", "25", "mail", "TLS", "anna", "pw"},
        // two separators: TLS and user keep their previous values
        {"587;relay;pw2", "587", "relay", "oldtls", "olduser", "pw2"},
        // empty and blank texts change nothing
        {"", "oldport", "oldhost", "oldtls", "olduser", "oldpwd"},
        {"   ", "oldport", "oldhost", "oldtls", "olduser", "oldpwd"},
    };
    for (const Case &c : cases) {
        // Every row starts again from the old values, so a field that the split leaves alone shows
        // up as "old...". The function also returns its text unchanged, even when it is blank.
        SmtpSettings s{QStringLiteral("oldport"), QStringLiteral("oldhost"), QStringLiteral("oldtls"),
                       QStringLiteral("olduser"), QStringLiteral("oldpwd")};
        EXPECT_EQ(tmGetConfigSMTP(QString::fromLatin1(c.text), s), QString::fromLatin1(c.text));
        EXPECT_EQ(s.locSmtpPort, QString::fromLatin1(c.port)) << c.text;
        EXPECT_EQ(s.locSmtpHost, QString::fromLatin1(c.host)) << c.text;
        EXPECT_EQ(s.locSmtpNmTls, QString::fromLatin1(c.tls)) << c.text;
        EXPECT_EQ(s.locSmtpUser, QString::fromLatin1(c.user)) << c.text;
        EXPECT_EQ(s.locSmtpPwd, QString::fromLatin1(c.pwd)) << c.text;
    }
}

TEST(ConfigPath, EnvironmentVariableWins)
{
    qputenv("CORVINA_PKQ_CONFIG", "/somewhere/else.ini");
    EXPECT_EQ(configFilePath(), QStringLiteral("/somewhere/else.ini"));
    // The variable belongs to the whole process. It is removed so that the next line sees the
    // fallback path.
    qunsetenv("CORVINA_PKQ_CONFIG");
    EXPECT_TRUE(configFilePath().endsWith(QStringLiteral(".ini")));
}

TEST(ConfigCipherKey, KeyIsASettingWithTheUsualDefault)
{
    pkqtest::TempFolder tmp;
    const QString path = tmp.file(QStringLiteral("k.ini"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[GenParm]\r\nnmCipherKey=AltraChiave\r\n");
    // Closing writes the buffered bytes out before tmGetConfig opens the file by name.
    f.close();
    ConfigSettings s;
    tmGetConfig(1, s, path);
    EXPECT_EQ(cipherKey(), QStringLiteral("AltraChiave"));
    // 210182204 is the result for "abc" under the default key, so any other result shows that the
    // loaded key is in use.
    EXPECT_NE(zptCripta(QStringLiteral("abc")), QStringLiteral("210182204"));
    setCipherKey(QString());
    EXPECT_EQ(zptCripta(QStringLiteral("abc")), QStringLiteral("210182204"));
    appPaths() = AppPaths();
}

// The workbook compression level and the batch exit code are read from the file; a value that is
// not a level 0 to 9 gives the default level 1.
TEST_F(ConfigTest, InstallationSettingsForWorkbooksAndBatchRuns)
{
    // The lines go below [GenParm]. Blanks around a number are accepted (" 0 " gives 0), 12 is out
    // of range and "veloce" is no number, so both give 1. The exit code is on for 1 and off for
    // "si".
    const struct {
        const char *lines;
        int level;
        bool exitCode;
    } cases[] = {
        {"", 1, false},
        {"nmXlsxCompressionLevel=9\r\nnmBatchExitCode=1\r\n", 9, true},
        {"nmXlsxCompressionLevel= 0 \r\nnmBatchExitCode=0\r\n", 0, false},
        {"nmXlsxCompressionLevel=12\r\n", 1, false},
        {"nmXlsxCompressionLevel=veloce\r\nnmBatchExitCode=si\r\n", 1, false},
    };
    const QString path = tmp.file(QStringLiteral("w.ini"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lines);
        pkqtest::writeFile(path, QByteArray("[GenParm]\r\n") + c.lines);
        ConfigSettings s;
        tmGetConfig(1, s, path);
        // The level is process-wide, so an unusable value must set it back: the row with 12
        // expects 1 although the row before it loaded 0.
        EXPECT_EQ(xlsxCompressionLevel(), c.level);
        EXPECT_EQ(s.nmBatchExitCode, c.exitCode);
    }
    // The fixture does not reset the compression level, so it is done here.
    setXlsxCompressionLevel(kDefaultXlsxCompressionLevel);
}

TEST(TemplatePilot, WorkbookReadsBackWithAnIndependentReader)
{
    if (!pkqtest::required(QFileInfo::exists(QStringLiteral("/usr/bin/python3")), QStringLiteral("/usr/bin/python3")))
        GTEST_SKIP() << "no /usr/bin/python3";
    pkqtest::TempFolder tmp;
    const QString base = tmp.path() + QStringLiteral("b/");
    const QString file = tmGenerateTemplatePilot(base);
    EXPECT_EQ(file, base + QStringLiteral("TemplatePkQ.XLSX"));
    // Joining a row fails on an empty cell, so the script also proves that each cell holds text.
    // It prints the sheet names, the frozen pane, eight rows and one line of formats: 1 + 1 + 8 +
    // 1 = 11 lines.
    const QString script = QStringLiteral("import openpyxl,sys\n"
                                          "wb=openpyxl.load_workbook(sys.argv[1])\n"
                                          "ws=wb.active\n"
                                          "print(wb.sheetnames)\n"
                                          "print(ws.freeze_panes)\n"
                                          "for r in ws.iter_rows(values_only=True): print('|'.join(r))\n"
                                          "c=ws['A1']; print(c.font.b, c.fill.fgColor.rgb, c.border.left.style, "
                                          "c.number_format, ws['C8'].number_format)\n");
    const auto r = pkqtest::runProgram(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, file});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 11);
    EXPECT_EQ(lines[0], QStringLiteral("['CorvinaPacked']"));
    EXPECT_EQ(lines[1], QStringLiteral("A2"));
    EXPECT_EQ(lines[2], QStringLiteral("Area|Funzione|Link"));
    EXPECT_EQ(lines[3], QStringLiteral("Lista|Interrogazione tipo 001|C:\\QueryPacked\\Int001.txt"));
    EXPECT_EQ(lines[9],
              QStringLiteral("Update|Aggiornamento dati 001|%userprofile%\\RemoteQueryPacked\\UpdQryMon001.txt"));
    EXPECT_EQ(lines[10], QStringLiteral("True FFFFFF00 thin @ @"));
    // generating again replaces the file
    EXPECT_NO_THROW(tmGenerateTemplatePilot(base));
}
