// The window "FTP Transfer" on a real download from the z/OS-like FTPS test server: the progress
// it shows, and "Interrompi" pressed while the data flow, answered in the real question box.
#include "../../run/widgets/windowtestsupport.h"
#include "transfer/widgets/ftptransfer.h"

#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRandomGenerator>

using namespace pkq;
using namespace windowtest;

class TestFtpTransfer : public QObject {
    Q_OBJECT
private slots:
    void stopWhileDownloading();
};

// Prepares a large host dataset and a local file with earlier content, logs on, then lets the
// window run the download while a timer waits for the moment to interrupt it. Afterwards the local
// file must hold its earlier content again.
void TestFtpTransfer::stopWhileDownloading()
{
    const QString port = qEnvironmentVariable("PKQ_TEST_FTPS_ZOS_PORT");
    // Without a server the test is skipped, unless PKQ_TEST_REQUIRE_ALL is 1, which turns the
    // absence into a failure.
    if (port.isEmpty()) {
        if (qEnvironmentVariable("PKQ_TEST_REQUIRE_ALL") == QLatin1String("1"))
            QFAIL("z/OS-like FTPS test server required (scripts/test-servers.sh)");
        QSKIP("no z/OS-like FTPS test server");
    }
    QTemporaryDir tmp;
    appPaths().baseFolder = tmp.path() + QLatin1Char('/');
    // A dataset large enough to be still flowing when the button is pressed.
    QByteArray big(64 << 20, Qt::Uninitialized);
    // The buffer starts uninitialized and is filled as 32-bit words: 64 << 20 is 67108864 bytes,
    // or 16777216 words with no remainder, so no byte is left unset.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(big.data()), big.size() / 4);
    // The quotes are part of the file name on the server's disk, while srcHostFileName below is
    // given without them.
    QFile host(qEnvironmentVariable("PKQ_TEST_FTPS_ZOS_ROOT") + QStringLiteral("/'HLQ.WINDOW'"));
    QVERIFY(host.open(QIODevice::WriteOnly));
    host.write(big);
    host.close();
    const QString local = tmp.filePath(QStringLiteral("window.bin"));
    QFile earlier(local);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("EARLIER CONTENT");
    earlier.close();

    FtpConnection conn;
    TlsTrust trust;
    trust.caFile = qEnvironmentVariable("PKQ_TEST_FTPS_CA");
    conn.setTrust(trust);
    const QString user = qEnvironmentVariable("PKQ_TEST_FTPS_USER") + QStringLiteral("-window");
    {
        // The connection is opened first, with the credentials as they are proposed.
        BatchInteraction batch;
        // This scope ends before the WidgetInteraction is installed, so the log-on needs no dialog
        // and only the transfer uses real boxes.
        UiScope scope(&batch);
        conn.reqServer = QStringLiteral("127.0.0.1:") + port;
        conn.reqUser = user;
        conn.reqPassword = qEnvironmentVariable("PKQ_TEST_FTPS_PASSWORD");
        conn.extftp_Connect();
    }
    WidgetInteraction widgets;
    UiScope scope(&widgets);
    HostTransfer transfer(conn);
    // Server and user repeat those of the connection opened above.
    transfer.params.srcFtpServer = QStringLiteral("127.0.0.1:") + port;
    transfer.params.srcUserName = user;
    transfer.params.srcOpSystem = QStringLiteral("ZOS");
    transfer.params.srcTransferDirection = TransferDirection::Receive;
    transfer.params.srcTransferType = TransferType::Binary;
    transfer.params.srcHostFileName = QStringLiteral("HLQ.WINDOW");
    transfer.params.srcPcFileName = local;
    TfrmFtpTransfer window(transfer);

    QString question, memoWhilePressed, percentWhilePressed;
    QTimer poll;
    poll.setInterval(5);
    connect(&poll, &QTimer::timeout, &window, [&] {
        // Both conditions are needed: the button must accept a click, and the memo must already
        // report transferred data.
        if (!window.btnInterrompi->isEnabled() || !window.memLog->toPlainText().contains(QStringLiteral("Trasferiti")))
            return;
        // The timer stops first because the question box runs its own event loop, in which another
        // tick would enter this lambda again.
        poll.stop();
        memoWhilePressed = window.memLog->toPlainText();
        percentWhilePressed = window.panPercent->text();
        // scripts/screenshots.sh asks for a picture of the window through PKQ_SCREENSHOTS
        if (const QString shots = qEnvironmentVariable("PKQ_SCREENSHOTS"); !shots.isEmpty())
            window.grab().save(shots + QStringLiteral("/ftptransfer.png"));
        // The answer is arranged before the click, since the click opens a modal box and does not
        // return until it is answered.
        answerMessageBox(&question, QMessageBox::Yes);
        QTest::mouseClick(window.btnInterrompi, Qt::LeftButton);
    });
    poll.start();
    window.exec();

    QCOMPARE(question, QStringLiteral("Confermi interruzione dell'operazione di trasferimento?"));
    // the memo shows the CR LF of the text as line breaks
    QVERIFY2(memoWhilePressed.startsWith(QStringLiteral("Download in corso del file ['HLQ.WINDOW'] \n verso il file [")
                                         + local + QStringLiteral("]\nTrasferiti ")),
             qPrintable(memoWhilePressed));
    // No percentage figure is expected at this point of a download.
    QCOMPARE(percentWhilePressed, QStringLiteral("[..nd..]"));
    QVERIFY(!transfer.srcFtpOkEnd);
    QCOMPARE(transfer.message, QStringLiteral("Interruzione trasferimento eseguito."));
    QVERIFY(!window.btnInterrompi->isEnabled());
    QVERIFY(!window.isVisible());
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    QCOMPARE(earlier.readAll(), QByteArray("EARLIER CONTENT"));
    // The earlier file must be the only one in the folder, so an interrupted receive may leave no
    // partial file beside it.
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files), QStringList{QStringLiteral("window.bin")});
}

QTEST_MAIN(TestFtpTransfer)
#include "test_ftptransfer.moc"
