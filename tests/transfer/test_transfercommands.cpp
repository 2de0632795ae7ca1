// FTPSENDDATATOHOST and FTPRECEIVEDATAFROMHOST as a packed query runs them: the rows of a real
// SQLite query written and sent, files received, appended both ways, their activity log, batch
// runs without an operator, and pkqtool ftp.
#include "../export/export_fixture.h"
#include "../import/host_fixture.h"
#include "ftp_fixture.h"

#include "core/connsetup.h"
#include "core/dbaccess.h"
#include "core/session.h"
#include "transfer/transfercommands.h"

#include <QDir>

using namespace pkq;
using namespace ftptest;

namespace {

class TransferCommandTest : public pkqtest::SpecialCommandFixture {
protected:
    TransferCommandTest() : SpecialCommandFixture(QStringLiteral("Trasferimenti")) {}
    void SetUp() override
    {
        appPaths().baseFolder = tmp.path();
        FtpConnection::instance().disconnect();
        FtpConnection::instance().environments = CredentialsRequest();
        session.identity.dsnActualPID = 77;
        session.identity.dsnQueryActionLogFileDir = tmp.file(QStringLiteral("PKQLOG")) + QLatin1Char('/');
        session.config.nmTlsCaFile = pkqtest::env("PKQ_TEST_FTPS_CA");
        fields.cnnDriverId = QStringLiteral("SQLITE");
        fields.cnnDataBase = tmp.file(QStringLiteral("dati.db"));
        fields.cnnFtpServer = serverText(Server::Zos);
        fields.cnnUser_Name_Orig = userFor(Server::Zos);
        fields.cnnUser_Name = userFor(Server::Zos).toUpper();
        fields.cnnPassword = password();
        fields.cnnOpSystem = QStringLiteral("ZOS");
        ctx.session = &session;
        ctx.fields = &fields;
        db = std::make_unique<DbConnection>(
            QStringList{QStringLiteral("DriverID=SQLITE"), QStringLiteral("Database=") + fields.cnnDataBase});
        db->open();
        db->execute(QStringLiteral("CREATE TABLE CLIENTI (ID INTEGER, NOME VARCHAR(30), NOTE VARCHAR(30))"));
        db->execute(QStringLiteral("INSERT INTO CLIENTI VALUES (1, 'Rossi', 'l''apostrofo'), (2, 'Bianchi', NULL), "
                                   "(3, 'Verdi', 'a' || char(9) || 'b')"));
        connection = db.get();
    }
    void TearDown() override { FtpConnection::instance().disconnect(); }
    QString onHost(const QString &name) { return rootOf(Server::Zos) + QLatin1Char('\'') + name + QLatin1Char('\''); }
    QString logText() { return QString::fromLatin1(pkqtest::readFile(session.dsnQueryActionLogFile)); }

    PkqSession session;
    ConnectionFields fields;
    std::unique_ptr<DbConnection> db;
};

} // namespace

// A send writes the query's rows (header with a blank before "ID", values as flat files take them,
// control characters blanked, Null empty) and sends them; its log shows the file, its size and rows.
TEST_F(TransferCommandTest, SendOfAQueryAndItsLog)
{
    if (!serverRequired(Server::Zos))
        return;
    script.credentialAnswers.push_back(typePassword(password()));
    const qint64 from = logSize(Server::Zos);
    runCommand(QStringLiteral("FTPSENDDATATOHOST"), QStringLiteral("HLQ.CLIENTI[HOSTPARM=LRECL=120][BINARY]"),
               QStringLiteral("SELECT ID, NOME, NOTE FROM CLIENTI ORDER BY ID"));
    // (the flat-file text of a value blanks apostrophes as well as control characters)
    const QByteArray expected = " ID;NOME;NOTE\r\n1;Rossi;l apostrofo\r\n2;Bianchi;\r\n3;Verdi;a b\r\n";
    EXPECT_EQ(pkqtest::readFile(onHost(QStringLiteral("HLQ.CLIENTI"))), expected);
    const QStringList sent = commandsSince(Server::Zos, from);
    EXPECT_TRUE(sent.contains(QStringLiteral("SITE LRECL=120"))) << sent.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(sent.contains(QStringLiteral("TYPE I")));
    const QString log = logText();
    const QStringList lines = {
        QStringLiteral("*** File Remoto : HLQ.CLIENTI"),
        QStringLiteral("*** Allocazione : SITE LRECL=120 ***"),
        QStringLiteral("*** File size   : ") + QString::number(expected.size()),
        QStringLiteral("*** Record n.   : 3"),
        QStringLiteral("*** FTP *** "),
        QStringLiteral("Trasferimento completato."),
        QStringLiteral("*** Operazione completata : "),
    };
    qsizetype at = 0;
    for (const QString &l : lines) {
        const qsizetype found = log.indexOf(l, at);
        EXPECT_GE(found, 0) << l.toStdString() << "\n" << log.toStdString();
        at = qMax(at, found);
    }
    EXPECT_TRUE(log.contains(QStringLiteral("*** Trasferimento Avvio : ")));
    // the default local file is a TrxPfm work file of the TXT folder
    EXPECT_EQ(QDir(tmp.file(QStringLiteral("TXT"))).entryList({QStringLiteral("TrxPfm_*.TXT")}).size(), 1);
}

// The failures of the commands: the table of what each situation ends with.
TEST_F(TransferCommandTest, FailuresOfTheCommands)
{
    if (!serverRequired(Server::Zos))
        return;
    const QString tiny = tmp.file(QStringLiteral("tiny.txt"));
    pkqtest::writeFile(tiny, "x");
    const QString emptyFile = tmp.file(QStringLiteral("vuoto.txt"));
    const struct {
        const char *name;
        QString function, target, sql;
        QString message; // the error raised, from its start
    } cases[] = {
        {"missing file named by FILEN", QStringLiteral("FTPSENDDATATOHOST"),
         QStringLiteral("HLQ.X[ONLYROW][FILEN=%1]").arg(emptyFile), QString(), QStringLiteral("File da trasferire [")},
        {"query that cannot be opened", QStringLiteral("FTPSENDDATATOHOST"), QStringLiteral("HLQ.X"),
         QStringLiteral("SELECT * FROM NON_ESISTE"),
         QStringLiteral("Funzione [FTPSENDDATATOHOST], rilevato errore bloccante in apertura cursore.")},
        {"file under two bytes", QStringLiteral("FTPSENDDATATOHOST"), QStringLiteral("HLQ.X[FILEN=%1]").arg(tiny),
         QString(), QStringLiteral("File da trasferire [") + tiny + QStringLiteral("], vuoto, errato o mancante, funzione interrotta.")},
        {"missing host dataset", QStringLiteral("FTPRECEIVEDATAFROMHOST"),
         QStringLiteral("HLQ.NON.ESISTE[FILEN=%1]").arg(tmp.file(QStringLiteral("r.txt"))), QString(),
         QStringLiteral("Funzione [FTPRECEIVEDATAFROMHOST], Errore rilevato in fase di trasferimento.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        script.credentialAnswers.push_back(typePassword(password()));
        const QString failure = failureOf(c.function, c.target, c.sql);
        EXPECT_TRUE(failure.startsWith(c.message)) << failure.toStdString();
    }
    // an empty query with [ONLYROW] wrote an empty file, which is refused
    pkqtest::writeFile(emptyFile, "");
    EXPECT_TRUE(failureOf(QStringLiteral("FTPSENDDATATOHOST"), QStringLiteral("HLQ.X[ONLYROW]"),
                          QStringLiteral("SELECT * FROM CLIENTI WHERE ID < 0"))
                    .startsWith(QStringLiteral("File da trasferire [")));
}

// Receives: into a new file (size -1 in the log), with [HOSTPARM= ignored, and with [ADDF] the
// received data first, then the earlier content, the work files left in the TXT folder. A send
// with [ADDF] appends on the host.
TEST_F(TransferCommandTest, ReceiveAndAppendBothWays)
{
    if (!serverRequired(Server::Zos))
        return;
    const QByteArray hostData(50, 'H');
    pkqtest::writeFile(onHost(QStringLiteral("HLQ.RICEVI")), hostData);
    const QString local = tmp.file(QStringLiteral("ricevuto.txt"));
    script.credentialAnswers.push_back(typePassword(password()));
    const qint64 from = logSize(Server::Zos);
    runCommand(QStringLiteral("FTPRECEIVEDATAFROMHOST"),
               QStringLiteral("HLQ.RICEVI[FILEN=%1][BINARY][HOSTPARM=LRECL=80]").arg(local), QString());
    EXPECT_EQ(pkqtest::readFile(local), hostData);
    EXPECT_FALSE(verbs(commandsSince(Server::Zos, from)).contains(QStringLiteral("SITE")));
    EXPECT_TRUE(logText().contains(QStringLiteral("*** File size   : -1")));
    EXPECT_FALSE(logText().contains(QStringLiteral("*** Allocazione")));

    const QByteArray earlier(100, 'E');
    pkqtest::writeFile(local, earlier);
    runCommand(QStringLiteral("FTPRECEIVEDATAFROMHOST"), QStringLiteral("HLQ.RICEVI[FILEN=%1][BINARY][ADDF]").arg(local),
               QString());
    EXPECT_EQ(pkqtest::readFile(local), hostData + earlier);
    const QDir txt(tmp.file(QStringLiteral("TXT")));
    EXPECT_EQ(txt.entryList({QStringLiteral("RcvTmp_*.TXT")}).size(), 1);
    EXPECT_EQ(txt.entryList({QStringLiteral("RcvDup_*.TXT")}).size(), 1);

    // an appending receive that fails puts the earlier content back
    const QString failure = failureOf(QStringLiteral("FTPRECEIVEDATAFROMHOST"),
                                      QStringLiteral("HLQ.NIENTE[FILEN=%1][BINARY][ADDF]").arg(local), QString());
    EXPECT_FALSE(failure.isEmpty());
    EXPECT_EQ(pkqtest::readFile(local), hostData + earlier);

    // a send with [ADDF] appends to the host dataset
    runCommand(QStringLiteral("FTPSENDDATATOHOST"), QStringLiteral("HLQ.RICEVI[FILEN=%1][BINARY][ADDF]").arg(local),
               QString());
    EXPECT_EQ(pkqtest::readFile(onHost(QStringLiteral("HLQ.RICEVI"))), hostData + hostData + earlier);
    // one log-on for all: the connection is reused for the same server and user
    EXPECT_EQ(script.eventsOf(QStringLiteral("credentials")).size(), 1);
}

// "[BINARY]" with "[COPYB=" naming an existing guide transfers with conversion.
TEST_F(TransferCommandTest, GuideFileTurnsOnTheConversion)
{
    if (!serverRequired(Server::Zos))
        return;
    const QString guide = tmp.file(QStringLiteral("guida.xlsx"));
    hosttest::writeGuide(guide, {hosttest::headings(), {QStringLiteral("NOME"), QStringLiteral("C"), 3, 0}});
    const QString local = tmp.file(QStringLiteral("conv.txt"));
    pkqtest::writeFile(local, "ABC");
    script.credentialAnswers.push_back(typePassword(password()));
    runCommand(QStringLiteral("FTPSENDDATATOHOST"),
               QStringLiteral("HLQ.CONV[FILEN=%1][BINARY][COPYB=%2]").arg(local, guide), QString());
    EXPECT_EQ(pkqtest::readFile(onHost(QStringLiteral("HLQ.CONV"))), QByteArray::fromHex("C1C2C3"));
}

// Batch runs: nobody answers the dialog; the packed query's user and password are used and the
// log says so.
TEST_F(TransferCommandTest, BatchRunUsesThePackedQueryCredentials)
{
    if (!serverRequired(Server::Zos))
        return;
    BatchInteraction batch;
    UiScope batchScope(&batch);
    session.run.dsnBatchExecution = true;
    const QString local = tmp.file(QStringLiteral("batch.txt"));
    pkqtest::writeFile(local, "batch data");
    runCommand(QStringLiteral("FTPSENDDATATOHOST"), QStringLiteral("HLQ.BATCH[FILEN=%1][BINARY]").arg(local), QString());
    EXPECT_EQ(pkqtest::readFile(onHost(QStringLiteral("HLQ.BATCH"))), QByteArray("batch data"));
    EXPECT_TRUE(logText().contains(QStringLiteral("*** Credenziali FTP : utente [") + userFor(Server::Zos)
                                   + QStringLiteral("] della packed query (esecuzione senza operatore) ***")));
}

// pkqtool ftp for scripts: the same options, the password from the environment, exit codes.
TEST_F(TransferCommandTest, PkqtoolFtpSendAndReceive)
{
    if (!serverRequired(Server::Zos))
        return;
    const QString config = tmp.file(QStringLiteral("pkq.ini"));
    pkqtest::writeFile(config, QStringLiteral("[GenParm]\nnmDirBase=%1\nnmTlsCaFile=%2\n")
                                   .arg(tmp.path(), pkqtest::env("PKQ_TEST_FTPS_CA"))
                                   .toUtf8());
    const QString local = tmp.file(QStringLiteral("tool.bin"));
    pkqtest::writeFile(local, "tool data\r\n");
    const QStringList env{QStringLiteral("CORVINA_PKQ_CONFIG=") + config,
                          QStringLiteral("PKQ_FTP_PASSWORD=") + password()};
    const QStringList common{QStringLiteral("--server"), serverText(Server::Zos), QStringLiteral("--user"), userFor(Server::Zos)};
    pkqtest::ProcessResult r = pkqtest::runProgram(
        pkqtest::pkqtoolPath(), QStringList{QStringLiteral("ftp"), QStringLiteral("send")} + common
                                    + QStringList{QStringLiteral("HLQ.TOOL[FILEN=%1][BINARY]").arg(local)},
        {}, env);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(pkqtest::readFile(onHost(QStringLiteral("HLQ.TOOL"))), QByteArray("tool data\r\n"));
    const QString back = tmp.file(QStringLiteral("tool.back"));
    r = pkqtest::runProgram(pkqtest::pkqtoolPath(),
                            QStringList{QStringLiteral("ftp"), QStringLiteral("receive")} + common
                                + QStringList{QStringLiteral("HLQ.TOOL[FILEN=%1][BINARY]").arg(back)},
                            {}, env);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(pkqtest::readFile(back), QByteArray("tool data\r\n"));
    // a wrong password: exit code 1 and the reason on standard error
    r = pkqtest::runProgram(pkqtest::pkqtoolPath(),
                            QStringList{QStringLiteral("ftp"), QStringLiteral("receive")} + common
                                + QStringList{QStringLiteral("HLQ.TOOL[FILEN=%1][BINARY]").arg(back)},
                            {}, {env.first(), QStringLiteral("PKQ_FTP_PASSWORD=wrong")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Comnnessione non attivata."))) << r.err.toStdString();
}
