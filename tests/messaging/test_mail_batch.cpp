// The real program in batch mode exports the result of a packed query and mails it through the
// SMTP test server, with the SMTP settings enciphered in its configuration as the set-up dialog
// stores them; a server that refuses the mail does not fail the run.
#include "core/cipher.h"
#include "core/dbaccess.h"
#include "mail_fixture.h"

using namespace pkq;
using namespace pkqtest;

namespace {

// Builds a two-row SQLite database, then runs the program once per credential case and checks its
// error output, the exported CSV and the server's mail folder. One case logs in with the real
// password from the environment, the other with a wrong one, which shows that the export does not
// depend on the mail. All files live in one temporary folder, and the recipient address made for a
// case is what links a mail in the server's folder to that run.
TEST(MailBatchProgram, ExportedResultIsMailedAfterThePackedQuery)
{
    if (!smtpAvailable())
        GTEST_SKIP();
    TempFolder tmp;
    const QString db = tmp.file(QStringLiteral("data.db"));
    {
        // The inner block destroys the connection before the child process opens the same database
        // file.
        DbConnection c({QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + db});
        c.open();
        c.execute(QStringLiteral("CREATE TABLE CLI (ID INTEGER, NOME VARCHAR(20))"));
        c.execute(QStringLiteral("INSERT INTO CLI VALUES (1,'Anna'),(2,'Bruno')"));
        c.close();
    }
    struct Case {
        const char *what;
        QString password;
        bool delivered;
    };
    const Case cases[] = {{"delivered", env("PKQ_TEST_SMTP_PASSWORD"), true},
                          {"login refused", QStringLiteral("no"), false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString to = uniqueAddress(QStringLiteral("batch"));
        const QString target = tmp.file(QStringLiteral("clienti.csv"));
        // Both cases export to the same name, so the old file has to go; otherwise the second case
        // could read the first case's result.
        QFile::remove(target);
        const QString packed = writeSqlitePacked(
            tmp.file(QStringLiteral("clienti.pkq")), db,
            QStringLiteral("SELECT * FROM CLI ORDER BY ID;\r\nCRVN_MAILADDRESSTO ") + to
                + QStringLiteral(
                    "\r\nCRVN_MAILSUBJECT Clienti del giorno\r\nCRVN_MAILBODY In allegato.\r\nCRVN_FILETARGET ")
                + target + QStringLiteral("\r\n"));
        // Five fields joined by semicolons, port before host and password last, are enciphered as
        // one string.
        const QString smtp =
            zptCripta(env("PKQ_TEST_SMTP_PORT") + QStringLiteral(";") + env("PKQ_TEST_SMTP_HOST")
                      + QStringLiteral(";1;") + env("PKQ_TEST_SMTP_USER") + QLatin1Char(';') + c.password);
        const QString config = tmp.file(QStringLiteral("c.ini"));
        writeFile(config, "[GenParm]\r\nnmDirBase=" + tmp.path().toLocal8Bit() + "\r\nnmPackedSmtpSendEMail="
                              + smtp.toLatin1() + "\r\nnmTlsCaFile=" + env("PKQ_TEST_SMTP_CA").toLocal8Bit() + "\r\n");
        const auto r =
            runProgram(corvinaPath(), {packed}, {},
                       {QStringLiteral("CORVINA_PKQ_CONFIG=") + config, QStringLiteral("QT_QPA_PLATFORM=offscreen"),
                        QStringLiteral("DISPLAY"), QStringLiteral("DBUS_SESSION_BUS_ADDRESS")});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("Record estratti ultima operazione [2]"))) << r.err.toStdString();
        const QByteArray exported = readFile(target);
        EXPECT_TRUE(exported.startsWith(" ID;NOME\r\n1;Anna")) << exported.toStdString();
        const SavedMail m = waitForMail(env("PKQ_TEST_SMTP_MAILDIR"), to, c.delivered ? 10000 : 0);
        // ASSERT leaves the test here, because the lines below read fields of a mail that must
        // exist.
        ASSERT_EQ(m.found, c.delivered) << r.err.toStdString();
        if (!c.delivered) {
            EXPECT_TRUE(r.err.contains(QStringLiteral("eMail non inviata a [") + to
                                       + QStringLiteral("]: Invio eMail via Smtp non riuscito")))
                << r.err.toStdString();
            // 535 is the SMTP reply for failed authentication, so the refusal came from the login
            // and not from the connection.
            EXPECT_TRUE(r.err.contains(QStringLiteral("535"))) << r.err.toStdString();
            continue;
        }
        EXPECT_EQ(m.parsed.value(QStringLiteral("subject")).toString(), QStringLiteral("Clienti del giorno"));
        EXPECT_EQ(m.parsed.value(QStringLiteral("body")).toString(), QStringLiteral("In allegato."));
        const QJsonObject file = m.parsed.value(QStringLiteral("attachments")).toArray().at(0).toObject();
        EXPECT_EQ(file.value(QStringLiteral("filename")).toString(), QStringLiteral("clienti.csv"));
        // The decoded attachment must equal the file on disk byte for byte, line ends included.
        EXPECT_EQ(QByteArray::fromBase64(file.value(QStringLiteral("base64")).toString().toLatin1()), exported);
    }
}

} // namespace
