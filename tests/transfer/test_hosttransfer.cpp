// The host transfer on real FTPS servers: vsftpd (implicit TLS, at most TLS 1.2) and the z/OS-like
// server that accepts and logs SITE commands. Files are checked byte for byte on the servers'
// folders, the commands in the servers' logs.
#include "ftp_fixture.h"
#include "../import/host_fixture.h"

#include "core/pkqerror.h"
#include "import/hostconvert.h"
#include "transfer/hosttransfer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>

using namespace pkq;
using namespace ftptest;

namespace {

QByteArray randomBytes(qsizetype n)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator gen(42);
    for (qsizetype i = 0; i < n; ++i)
        b[i] = char(gen.bounded(256));
    return b;
}

class HostTransferTest : public ::testing::Test {
protected:
    void SetUp() override { appPaths().baseFolder = tmp.path(); }

    // A transfer on the test's own connection, trusting the servers' CA.
    HostTransfer transferOn(Server s, TransferDirection d, TransferType type, const QString &host, const QString &local)
    {
        conn.setTrust(trustedBy(s));
        HostTransfer t(conn);
        t.params.srcFtpServer = serverText(s);
        t.params.srcDesAmbLav = serverText(s);
        t.params.srcUserName = userFor(s);
        t.params.srcOpSystem = s == Server::Zos ? QStringLiteral("ZOS") : QStringLiteral("LINUX");
        t.params.srcTransferDirection = d;
        t.params.srcTransferType = type;
        t.params.srcHostFileName = host;
        t.params.srcPcFileName = local;
        return t;
    }
    void answerCredentials(int times = 1)
    {
        for (int i = 0; i < times; ++i)
            script.credentialAnswers.push_back(typePassword(password()));
    }

    pkqtest::TempFolder tmp;
    ScriptedInteraction script;
    UiScope scope{&script};
    FtpConnection conn;
};

} // namespace

TEST(FtpServerText, PortAndHost)
{
    const struct {
        const char *text;
        const char *host;
        int port;
    } cases[] = {
        {"host:2121", "host", 2121}, {"host:abc", "host", 990}, {"host", "host", 990}, {" host : 21 ", "host", 21},
        {"10.1.2.3", "10.1.2.3", 990},
    };
    for (const auto &c : cases) {
        const FtpEndpoint e = tmParseFtpServer(QString::fromLatin1(c.text));
        EXPECT_EQ(e.host, QString::fromLatin1(c.host)) << c.text;
        EXPECT_EQ(e.port, c.port) << c.text;
    }
}

TEST(FtpHostName, QuotesByOperatingSystem)
{
    const struct {
        const char *name, *os, *sent;
    } cases[] = {
        {"'HLQ.DATA'", "ZOS", "'HLQ.DATA'"}, {"HLQ.DATA", "ZOS", "'HLQ.DATA'"}, {"HLQ.D'ATA", "zos", "'HLQ.DATA'"},
        {"'/tmp/a.txt'", "LINUX", "/tmp/a.txt"}, {"/tmp/a.txt", "linux", "/tmp/a.txt"}, {"X", "AIX", "'X'"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tmHostFileName(QString::fromLatin1(c.name), QString::fromLatin1(c.os)), QString::fromLatin1(c.sent))
            << c.name << " " << c.os;
}

// Send and receive in text and binary mode: binary keeps every byte on both servers; text mode
// brings lines back with the CR LF of local text files.
TEST_F(HostTransferTest, SendAndReceiveInTextAndBinary)
{
    if (!serverRequired(Server::Vsftpd) || !serverRequired(Server::Zos))
        return;
    const QByteArray binary = randomBytes(300000) + "\r\n\n\r";
    const QByteArray text = "prima riga\r\nseconda riga\r\n";
    const struct {
        Server server;
        TransferType type;
        QByteArray local;
        QByteArray onServer; // as stored by the server
    } cases[] = {
        {Server::Vsftpd, TransferType::Binary, binary, binary},
        {Server::Zos, TransferType::Binary, binary, binary},
        {Server::Vsftpd, TransferType::Text, text, text},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(n);
        const QString name = QStringLiteral("roundtrip%1.dat").arg(n++);
        const QString local = tmp.file(name);
        pkqtest::writeFile(local, c.local);
        answerCredentials();
        HostTransfer send = transferOn(c.server, TransferDirection::Send, c.type, name, local);
        send.run();
        EXPECT_TRUE(send.srcFtpOkEnd) << send.message.toStdString();
        EXPECT_TRUE(send.logText().endsWith(QStringLiteral("Trasferimento completato."))) << send.logText().toStdString();
        const QString hostFile = rootOf(c.server) + (c.server == Server::Zos ? QLatin1Char('\'') + name + QLatin1Char('\'') : name);
        EXPECT_EQ(pkqtest::readFile(hostFile), c.onServer);

        const QString back = tmp.file(QStringLiteral("back-") + name);
        HostTransfer receive = transferOn(c.server, TransferDirection::Receive, c.type, name, back);
        receive.run();
        EXPECT_TRUE(receive.srcFtpOkEnd) << receive.message.toStdString();
        EXPECT_EQ(pkqtest::readFile(back), c.local);
        conn.disconnect();
    }
    // A host text with bare LF line ends arrives with the CR LF of local text files.
    pkqtest::writeFile(rootOf(Server::Vsftpd) + QStringLiteral("linux.txt"), "uno\ndue\n");
    answerCredentials();
    const QString back = tmp.file(QStringLiteral("linux.txt"));
    HostTransfer receive = transferOn(Server::Vsftpd, TransferDirection::Receive, TransferType::Text,
                                      QStringLiteral("linux.txt"), back);
    receive.run();
    EXPECT_TRUE(receive.srcFtpOkEnd) << receive.message.toStdString();
    EXPECT_EQ(pkqtest::readFile(back), QByteArray("uno\r\ndue\r\n"));
}

// Conversions through a guide file: text with markers becomes host records (EBCDIC characters,
// packed decimals) before sending, and host records become that text again after receiving; a
// layout without numeric fields translates every byte to EBCDIC.
TEST_F(HostTransferTest, ConversionsThroughAGuideFile)
{
    if (!serverRequired(Server::Zos))
        return;
    const QString numericGuide = tmp.file(QStringLiteral("guida.xlsx"));
    hosttest::writeGuide(numericGuide, {hosttest::headings(), {QStringLiteral("NOME"), QStringLiteral("C"), 5, 0},
                                        {QStringLiteral("IMPORTO"), QStringLiteral("P"), 3, 0}});
    const QString plainGuide = tmp.file(QStringLiteral("guida-testo.xlsx"));
    hosttest::writeGuide(plainGuide, {hosttest::headings(), {QStringLiteral("NOME"), QStringLiteral("C"), 4, 0}});
    const struct {
        QString guide;
        QByteArray text;
        QByteArray host;
        QByteArray receivedText;
    } cases[] = {
        {numericGuide, "ABCDE\xAB" "12345+\xBB\r\nZZZZZ\xAB" "00001-\xBB\r\n",
         QByteArray::fromHex("C1C2C3C4C512345CE9E9E9E9E900001D"),
         "ABCDE\xAB" "12345+\xBB\r\nZZZZZ\xAB" "00001-\xBB\r\n"},
        {plainGuide, "ABCD", QByteArray::fromHex("C1C2C3C4"), "ABCD\r\n"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(n);
        const QString name = QStringLiteral("HLQ.CONV%1").arg(n++);
        const QString local = tmp.file(name + QStringLiteral(".txt"));
        pkqtest::writeFile(local, c.text);
        answerCredentials();
        HostTransfer send = transferOn(Server::Zos, TransferDirection::Send, TransferType::BinaryConverted, name, local);
        send.params.layout = tmLoadGuideFile(c.guide);
        send.run();
        EXPECT_TRUE(send.srcFtpOkEnd) << send.message.toStdString();
        EXPECT_EQ(pkqtest::readFile(rootOf(Server::Zos) + QLatin1Char('\'') + name + QLatin1Char('\'')), c.host);
        // the local file itself is not changed by the conversion
        EXPECT_EQ(pkqtest::readFile(local), c.text);

        const QString back = tmp.file(name + QStringLiteral(".back"));
        HostTransfer receive = transferOn(Server::Zos, TransferDirection::Receive, TransferType::BinaryConverted, name, back);
        receive.params.layout = tmLoadGuideFile(c.guide);
        receive.run();
        EXPECT_TRUE(receive.srcFtpOkEnd) << receive.message.toStdString();
        EXPECT_EQ(pkqtest::readFile(back), c.receivedText);
    }
    // the work files of the conversions carry the work-file name
    EXPECT_FALSE(QDir(tmp.file(QStringLiteral("Txt"))).entryList({QStringLiteral("ExpPfmDup_*.Txt")}).isEmpty());

    // Records received with conversion are converted as they arrive: over many blocks, with
    // records across the blocks' borders and an incomplete record at the end, the text is the
    // one the conversion of the downloaded records gives.
    const QByteArray records = randomBytes((3 << 20) + 5);
    pkqtest::writeFile(rootOf(Server::Zos) + QStringLiteral("'HLQ.MANY'"), records);
    const QString recordsFile = tmp.file(QStringLiteral("many.bin"));
    const QString expected = tmp.file(QStringLiteral("many-expected.txt"));
    pkqtest::writeFile(recordsFile, records);
    const HostRecordLayout layout = tmLoadGuideFile(numericGuide);
    ASSERT_TRUE(tmConvertHostToText(recordsFile, expected, layout));
    const QString received = tmp.file(QStringLiteral("many.txt"));
    pkqtest::writeFile(received, "EARLIER CONTENT");
    HostTransfer many = transferOn(Server::Zos, TransferDirection::Receive, TransferType::BinaryConverted,
                                   QStringLiteral("HLQ.MANY"), received);
    many.params.layout = layout;
    many.run();
    EXPECT_TRUE(many.srcFtpOkEnd) << many.message.toStdString();
    EXPECT_EQ(pkqtest::readFile(received), pkqtest::readFile(expected));
    EXPECT_EQ(QDir(tmp.path()).entryList({QStringLiteral("many.txt*")}, QDir::Files | QDir::Hidden).size(), 1);

    // Without a layout nothing is received: the message names the host file and the local file
    // stays as it was.
    HostTransfer none = transferOn(Server::Zos, TransferDirection::Receive, TransferType::BinaryConverted,
                                   QStringLiteral("HLQ.MANY"), received);
    none.run();
    EXPECT_FALSE(none.srcFtpOkEnd);
    EXPECT_TRUE(none.message.contains(QStringLiteral("Tracciato record vuoto: conversione del file ['HLQ.MANY'] non eseguita.")))
        << none.message.toStdString();
    EXPECT_EQ(pkqtest::readFile(received), pkqtest::readFile(expected));
}

// A SITE allocation replaces an existing dataset: deleted, allocated, written; an append neither
// deletes nor allocates and adds to the data.
TEST_F(HostTransferTest, SiteAllocationAndAppendAsTheServerSeesThem)
{
    if (!serverRequired(Server::Zos))
        return;
    const QString name = QStringLiteral("HLQ.ALLOC");
    const QString hostFile = rootOf(Server::Zos) + QStringLiteral("'HLQ.ALLOC'");
    pkqtest::writeFile(hostFile, "OLD DATA");
    const QString local = tmp.file(QStringLiteral("a.bin"));
    pkqtest::writeFile(local, "NEW");
    const struct {
        bool append;
        QStringList verbs; // from the first command after the log-on
        QByteArray content;
    } cases[] = {
        // the existence check (TYPE, SIZE, REST 0), the deletion, the allocation, the data
        {false, {QStringLiteral("TYPE"), QStringLiteral("SIZE"), QStringLiteral("REST"), QStringLiteral("DELE"),
                 QStringLiteral("NOOP"), QStringLiteral("SITE"), QStringLiteral("NOOP"), QStringLiteral("EPSV"),
                 QStringLiteral("STOR"), QStringLiteral("NOOP")},
         "NEW"},
        {true, {QStringLiteral("EPSV"), QStringLiteral("APPE"), QStringLiteral("NOOP")}, "NEWNEW"},
    };
    answerCredentials();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.append);
        const qint64 from = logSize(Server::Zos);
        HostTransfer t = transferOn(Server::Zos, TransferDirection::Send, TransferType::Binary, name, local);
        t.params.srcCMDAllocateFileHOST = QStringLiteral("SITE LRECL=80 RECFM=FB TRACKS PRI=1");
        t.params.srcFtpAppendFileDest = c.append;
        t.run();
        EXPECT_TRUE(t.srcFtpOkEnd) << t.message.toStdString();
        QStringList commands = commandsSince(Server::Zos, from);
        // the first transfer logs on first
        while (!commands.isEmpty() && verbs(commands.mid(0, 1)).first() != c.verbs.first())
            commands.removeFirst();
        EXPECT_EQ(verbs(commands), c.verbs) << commands.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(commands.contains(QStringLiteral("SITE LRECL=80 RECFM=FB TRACKS PRI=1")), !c.append);
        EXPECT_EQ(pkqtest::readFile(hostFile), c.content);
    }
    // one log-on for both transfers: the connection was reused
    EXPECT_EQ(script.eventsOf(QStringLiteral("credentials")).size(), 1);
}

// Certificates: a server the client does not trust is refused with its name in the message; a
// pinned certificate is accepted as it is; accept-all (configured) works and is traced on every
// connection; a lowest version above the server's is refused; a wrong password is refused.
TEST_F(HostTransferTest, TrustLoginAndTheirMessages)
{
    if (!serverRequired(Server::Zos) || !serverRequired(Server::Vsftpd))
        return;
    const QString fingerprint = certificateFingerprint(pkqtest::env("PKQ_TEST_FTPS_CERT"));
    const QString otherPin = QString(64, QLatin1Char('a'));
    const struct {
        const char *name;
        Server server;
        TlsTrust trust;
        QString password;
        QStringList messageParts; // empty: the transfer succeeds
    } cases[] = {
        {"untrusted", Server::Zos, TlsTrust{}, password(),
         {QStringLiteral("Comnnessione non attivata.\r\n"), QStringLiteral("Certificato del server FTP [127.0.0.1:")
                                                                + portOf(Server::Zos) + QStringLiteral("]")}},
        {"pinned", Server::Zos, TlsTrust{QString(), false, fingerprint, TlsMinVersion::Tls13}, password(), {}},
        {"other pin", Server::Zos, TlsTrust{QString(), false, otherPin, TlsMinVersion::Tls13}, password(),
         {QStringLiteral("Comnnessione non attivata.\r\n"), QStringLiteral("nmFtpPinnedSha256")}},
        {"accept any", Server::Zos, TlsTrust{QString(), true, QString(), TlsMinVersion::Tls13}, password(), {}},
        {"tls 1.3 required", Server::Vsftpd, TlsTrust{pkqtest::env("PKQ_TEST_FTPS_CA"), false, QString(), TlsMinVersion::Tls13},
         password(),
         {QStringLiteral("Comnnessione non attivata.\r\n"), QStringLiteral("127.0.0.1:") + portOf(Server::Vsftpd),
          QStringLiteral("il server non accetta TLS 1.3; nmFtpTlsMinVersion=1.2 consente TLS 1.2")}},
        {"tls 1.2 allowed", Server::Vsftpd, TlsTrust{pkqtest::env("PKQ_TEST_FTPS_CA"), false, QString(), TlsMinVersion::Tls12},
         password(), {}},
        {"wrong password", Server::Zos, trustedBy(Server::Zos), QStringLiteral("not-the-password"),
         {QStringLiteral("Comnnessione non attivata.\r\n"), QStringLiteral("Accesso negato")}},
    };
    const QString local = tmp.file(QStringLiteral("t.txt"));
    pkqtest::writeFile(local, "trust me");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        conn.disconnect();
        conn.trace.clear();
        script.credentialAnswers.push_back(typePassword(c.password));
        HostTransfer t = transferOn(c.server, TransferDirection::Send, TransferType::Binary, QStringLiteral("trust.txt"), local);
        conn.setTrust(c.trust);
        t.run();
        EXPECT_EQ(t.srcFtpOkEnd, c.messageParts.isEmpty()) << t.message.toStdString();
        for (const QString &part : c.messageParts)
            EXPECT_TRUE(t.message.contains(part)) << t.message.toStdString();
        EXPECT_EQ(conn.trace.join(QLatin1Char('\n')).contains(QStringLiteral("accettato senza verifica")),
                  c.trust.acceptAnyCertificate);
        // the password never reaches the trace
        EXPECT_FALSE(conn.trace.join(QLatin1Char('\n')).contains(c.password));
    }
}

// A server that drops the data connection halfway, and a stop asked during a transfer: both leave
// the earlier local file as it was, with their messages.
TEST_F(HostTransferTest, BrokenAndStoppedDownloadsLeaveTheLocalFile)
{
    if (!serverRequired(Server::Zos))
        return;
    const QByteArray big = randomBytes(8 << 20);
    pkqtest::writeFile(rootOf(Server::Zos) + QStringLiteral("'HLQ.HALFCLOSE'"), big);
    pkqtest::writeFile(rootOf(Server::Zos) + QStringLiteral("'HLQ.BIG'"), big);

    // A view that presses "Interrompi" at the first progress shown.
    struct StoppingView : HostTransferView {
        HostTransfer *transfer = nullptr;
        bool pressed = false;
        void setPercentText(const QString &text) override
        {
            if (!pressed && text == QStringLiteral("[..nd..]") && transfer && transfer->running()) {
                pressed = true;
                transfer->askStop();
            }
        }
    };
    // With conversion the records are converted as they arrive, into a temporary file as well.
    const QString guide = tmp.file(QStringLiteral("guida.xlsx"));
    hosttest::writeGuide(guide, {hosttest::headings(), {QStringLiteral("NOME"), QStringLiteral("C"), 5, 0},
                                 {QStringLiteral("IMPORTO"), QStringLiteral("P"), 3, 0}});
    const struct {
        const char *host;
        TransferType type;
        bool stop;
        QString message;
    } cases[] = {
        {"HLQ.HALFCLOSE", TransferType::Binary, false, QStringLiteral("Errore rilevato in fase di trasferimento.")},
        {"HLQ.BIG", TransferType::Binary, true, QStringLiteral("Interruzione trasferimento eseguito.")},
        {"HLQ.HALFCLOSE", TransferType::BinaryConverted, false, QStringLiteral("Errore rilevato in fase di trasferimento.")},
        {"HLQ.BIG", TransferType::BinaryConverted, true, QStringLiteral("Interruzione trasferimento eseguito.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.host) + (c.type == TransferType::BinaryConverted ? " converted" : ""));
        const QString local = tmp.file(QString::fromLatin1(c.host));
        pkqtest::writeFile(local, "EARLIER CONTENT");
        answerCredentials();
        StoppingView view;
        HostTransfer t = transferOn(Server::Zos, TransferDirection::Receive, c.type, QString::fromLatin1(c.host), local);
        if (c.type == TransferType::BinaryConverted)
            t.params.layout = tmLoadGuideFile(guide);
        if (c.stop) {
            script.yesNoAnswers.push_back(true);
            view.transfer = &t;
            t.setView(&view);
        }
        const qsizetype questionsBefore = script.eventsOf(QStringLiteral("question")).size();
        t.run();
        EXPECT_FALSE(t.srcFtpOkEnd);
        EXPECT_TRUE(t.message.startsWith(c.message)) << t.message.toStdString();
        EXPECT_EQ(pkqtest::readFile(local), QByteArray("EARLIER CONTENT"));
        EXPECT_EQ(QDir(tmp.path()).entryList({QString::fromLatin1(c.host) + QStringLiteral("*")}, QDir::Files | QDir::Hidden).size(), 1)
            << "no temporary file left behind";
        if (c.stop) {
            EXPECT_TRUE(view.pressed);
            const auto questions = script.eventsOf(QStringLiteral("question"));
            ASSERT_EQ(questions.size(), questionsBefore + 1);
            EXPECT_EQ(questions.last().text, QStringLiteral("Confermi interruzione dell'operazione di trasferimento?"));
            EXPECT_TRUE(conn.errorReplies.contains(QStringLiteral("..disconnessione")));
            EXPECT_FALSE(conn.isOpen());
        } else {
            // the reason of the failure reaches the log
            EXPECT_TRUE(t.logText().contains(QStringLiteral("bytes remaining"))) << t.logText().toStdString();
        }
        conn.disconnect();
    }
}

// A missing local file is reported and nothing is sent.
TEST_F(HostTransferTest, MissingLocalFileSendsNothing)
{
    if (!serverRequired(Server::Zos))
        return;
    answerCredentials();
    const qint64 from = logSize(Server::Zos);
    const QString local = tmp.file(QStringLiteral("missing.txt"));
    HostTransfer t = transferOn(Server::Zos, TransferDirection::Send, TransferType::Text, QStringLiteral("HLQ.X"), local);
    t.run();
    EXPECT_FALSE(t.srcFtpOkEnd);
    EXPECT_EQ(t.logText(), QStringLiteral("File origine [") + local + QStringLiteral("], non esistente."));
    EXPECT_FALSE(verbs(commandsSince(Server::Zos, from)).contains(QStringLiteral("STOR")));
}

// The idle connection receives NOOPs at the keep-alive interval, ten at most, then the timer stops.
TEST_F(HostTransferTest, KeepAliveSendsTenNoopsAndStops)
{
    if (!serverRequired(Server::Zos))
        return;
    answerCredentials();
    conn.setKeepAliveInterval(50);
    const QString local = tmp.file(QStringLiteral("k.txt"));
    pkqtest::writeFile(local, "keep");
    HostTransfer t = transferOn(Server::Zos, TransferDirection::Send, TransferType::Text, QStringLiteral("HLQ.KEEP"), local);
    t.run();
    ASSERT_TRUE(t.srcFtpOkEnd) << t.message.toStdString();
    const qint64 from = logSize(Server::Zos);
    EXPECT_TRUE(conn.keepAliveActive());
    QElapsedTimer waited;
    waited.start();
    while (conn.keepAliveActive() && waited.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    EXPECT_FALSE(conn.keepAliveActive());
    EXPECT_EQ(conn.keepAliveCount(), FtpConnection::kMaxKeepAlives);
    EXPECT_EQ(verbs(commandsSince(Server::Zos, from)).count(QStringLiteral("NOOP")), 10);
    EXPECT_EQ(conn.trace.filter(QStringLiteral("KEEPALIVE n. ")).size(), 10);
}

// Another user on the same server asks for the credentials again.
TEST_F(HostTransferTest, AnotherUserConnectsAnew)
{
    if (!serverRequired(Server::Zos))
        return;
    const QString local = tmp.file(QStringLiteral("u.txt"));
    pkqtest::writeFile(local, "user");
    answerCredentials(2);
    HostTransfer first = transferOn(Server::Zos, TransferDirection::Send, TransferType::Text, QStringLiteral("HLQ.U"), local);
    first.run();
    ASSERT_TRUE(first.srcFtpOkEnd) << first.message.toStdString();
    EXPECT_TRUE(conn.extftp_IsConnected());
    conn.reqUser = QStringLiteral("someone-else");
    EXPECT_FALSE(conn.extftp_IsConnected());
    conn.reqUser = userFor(Server::Zos);
    EXPECT_TRUE(conn.extftp_IsConnected(true)); // forced: closed, and reported connected
    EXPECT_FALSE(conn.isOpen());
}
