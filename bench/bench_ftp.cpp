// Host transfer speed against the local vsftpd FTPS server (implicit TLS, checked against the test
// CA), through the transfer of the commands, in the same run as the references:
//  - a 100 MiB binary upload against "curl -T" of the same file to the same server (both log on,
//    send, and log off);
//  - a download of 100 MiB of host records converted to text on arrival (the record layout from a
//    guide workbook) against a plain "curl" download of the same file plus our conversion of the
//    downloaded file on its own and the removal of the downloaded file (both sides end with the
//    text file alone, and both start each round without the files of the round before):
//    receiving and converting together should cost no more than the steps one after the other.
// PKQ_BENCH_MIB overrides the size of the file in MiB (for quick runs). Needs the FTPS test server
// of scripts/test-servers.sh (PKQ_TEST_FTPS_*; bench/run starts one).
#include "core/helpers.h"
#include "core/interaction.h"
#include "import/hostconvert.h"
#include "transfer/ftpconnection.h"
#include "transfer/hosttransfer.h"

#include "benchsupport.h"
#include "hostfiles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>

using namespace pkq;
using namespace benchsupport;

namespace {

QString secs(double s) { return QString::asprintf("%.2f s", s); }

QString envText(const char *name) { return qEnvironmentVariable(name); }

void writeRandomFile(const QString &path, qint64 bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw BenchFailure(QStringLiteral("cannot write ") + path);
    std::mt19937_64 gen(7);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (qint64 written = 0; written < bytes;) {
        auto *w = reinterpret_cast<quint64 *>(chunk.data());
        for (qsizetype i = 0; i < chunk.size() / 8; ++i)
            w[i] = gen();
        const qint64 n = std::min<qint64>(chunk.size(), bytes - written);
        if (f.write(chunk.constData(), n) != n)
            throw BenchFailure(QStringLiteral("cannot write ") + path);
        written += n;
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return runFigures(QStringLiteral("bench_ftp"), [&] {
        const int sizeMib =
            qEnvironmentVariableIntValue("PKQ_BENCH_MIB") > 0 ? qEnvironmentVariableIntValue("PKQ_BENCH_MIB") : 100;
        const QString port = envText("PKQ_TEST_FTPS_PORT");
        if (port.isEmpty())
            throw BenchFailure(QStringLiteral("no FTPS test server (PKQ_TEST_FTPS_PORT)"));
        const QString ca = envText("PKQ_TEST_FTPS_CA");
        const QString user = envText("PKQ_TEST_FTPS_USER");
        const QString password = envText("PKQ_TEST_FTPS_PASSWORD");
        const QString root = envText("PKQ_TEST_FTPS_ROOT") + QLatin1Char('/');
        QTemporaryDir dir;
        appPaths().baseFolder = dir.path() + QLatin1Char('/');
        const QString file = dir.filePath(QStringLiteral("upload.bin"));
        const qint64 bytes = qint64(sizeMib) * 1024 * 1024;
        writeRandomFile(file, bytes);
        std::printf("bench_ftp: %d MiB transfers with vsftpd 127.0.0.1:%s (implicit TLS)\n", sizeMib,
                    qPrintable(port));
        columns(QStringLiteral("figure"), QStringLiteral("ours"), QStringLiteral("reference"), QStringLiteral("ratio"),
                QStringLiteral("target"));
        const QString curl = requireTool(QStringLiteral("curl"));
        BatchInteraction quiet;
        UiScope scope(&quiet);
        // One logon of ours: the connection settings the commands would give it.
        const auto transferOf = [&](FtpConnection &conn, TransferDirection direction, TransferType type,
                                    const QString &hostName, const QString &pcFile) {
            TlsTrust trust;
            trust.caFile = ca;
            trust.minVersion = TlsMinVersion::Tls12; // vsftpd 3.0.3 speaks TLS 1.2 at most
            conn.setTrust(trust);
            auto transfer = std::make_unique<HostTransfer>(conn);
            transfer->params.srcFtpServer = QStringLiteral("127.0.0.1:") + port;
            transfer->params.srcUserName = user;
            transfer->params.srcPassword = password;
            transfer->params.srcOpSystem = QStringLiteral("LINUX");
            transfer->params.srcTransferDirection = direction;
            transfer->params.srcTransferType = type;
            transfer->params.srcHostFileName = hostName;
            transfer->params.srcPcFileName = pcFile;
            return transfer;
        };

        measure(QStringLiteral("ftps upload 100 MiB"), [&] {
            double ours = 1e18, ref = 1e18;
            // Each side runs four times, taking turns, the reference first; the best of each counts
            // (the machine's other work makes single runs vary by half).
            for (int round = 0; round < 4; ++round) {
                ref = std::min(ref, runTimed(curl,
                                             {QStringLiteral("-sS"), QStringLiteral("--cacert"), ca,
                                              QStringLiteral("--user"), user + QLatin1Char(':') + password,
                                              QStringLiteral("-T"), file,
                                              QStringLiteral("ftps://127.0.0.1:") + port + QStringLiteral("/curl.bin")})
                                        / 1e3);
                QElapsedTimer t;
                t.start();
                FtpConnection conn;
                auto transfer = transferOf(conn, TransferDirection::Send, TransferType::Binary,
                                           QStringLiteral("ours.bin"), file);
                transfer->run();
                conn.disconnect();
                if (!transfer->srcFtpOkEnd)
                    throw BenchFailure(QStringLiteral("our upload failed: ") + transfer->message);
                ours = std::min(ours, double(t.nsecsElapsed()) / 1e9);
                if (QFileInfo(root + QStringLiteral("ours.bin")).size() != bytes)
                    throw BenchFailure(QStringLiteral("the uploaded file has the wrong size"));
            }
            const double ratio = ours / ref;
            figure(QStringLiteral("ftps upload 100 MiB"), secs(ours), QStringLiteral("curl -T ") + secs(ref), ratio,
                   QStringLiteral("<= 1.2"), targetMet(ratio <= 1.2), QString::asprintf("%.2f", ratio));
        });
        QFile::remove(root + QStringLiteral("ours.bin"));
        QFile::remove(root + QStringLiteral("curl.bin"));

        measure(QStringLiteral("ftps download + conversion"), [&] {
            setAnsiCodePage(QStringLiteral("windows-1252"));
            const HostRecordLayout layout = tmLoadGuideFile(writeGuide(dir.filePath(QStringLiteral("guida.xlsx"))));
            writeHostFile(root + QStringLiteral("host.bin"), layout, bytes);
            const QString curlCopy = dir.filePath(QStringLiteral("curl-host.bin"));
            const QString curlText = dir.filePath(QStringLiteral("curl-host.txt"));
            const QString oursText = dir.filePath(QStringLiteral("ours-host.txt"));
            double ours = 1e18, download = 1e18, conversion = 1e18;
            // Each step runs three times, taking turns; the best of each counts.
            for (int round = 0; round < 3; ++round) {
                for (const QString &left : {curlCopy, curlText, oursText})
                    QFile::remove(left);
                download = std::min(
                    download, runTimed(curl,
                                       {QStringLiteral("-sS"), QStringLiteral("--cacert"), ca, QStringLiteral("--user"),
                                        user + QLatin1Char(':') + password, QStringLiteral("-o"), curlCopy,
                                        QStringLiteral("ftps://127.0.0.1:") + port + QStringLiteral("/host.bin")})
                                  / 1e3);
                if (QFileInfo(curlCopy).size() != bytes)
                    throw BenchFailure(QStringLiteral("curl downloaded a file of the wrong size"));
                QElapsedTimer c;
                c.start();
                if (!tmConvertHostToText(curlCopy, curlText, layout) || !QFile::remove(curlCopy))
                    throw BenchFailure(QStringLiteral("the conversion of the downloaded file stopped"));
                conversion = std::min(conversion, double(c.nsecsElapsed()) / 1e9);

                QElapsedTimer t;
                t.start();
                FtpConnection conn;
                auto transfer = transferOf(conn, TransferDirection::Receive, TransferType::BinaryConverted,
                                           QStringLiteral("host.bin"), oursText);
                transfer->params.layout = layout;
                transfer->run();
                conn.disconnect();
                if (!transfer->srcFtpOkEnd)
                    throw BenchFailure(QStringLiteral("our download failed: ") + transfer->message);
                ours = std::min(ours, double(t.nsecsElapsed()) / 1e9);
            }
            // the same text both ways
            QFile a(curlText), b(oursText);
            if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.size() != b.size())
                throw BenchFailure(QStringLiteral("the received text differs from the converted download"));
            while (!a.atEnd())
                if (a.read(1 << 20) != b.read(1 << 20))
                    throw BenchFailure(QStringLiteral("the received text differs from the converted download"));
            const double ref = download + conversion;
            const double ratio = ours / ref;
            figure(QStringLiteral("ftps download + conversion"), secs(ours),
                   QStringLiteral("curl ") + secs(download) + QStringLiteral(" + conv.,rm ") + secs(conversion), ratio,
                   QStringLiteral("<= 1.0"), targetMet(ratio <= 1.0), QString::asprintf("%.2f", ratio));
        });
        QFile::remove(root + QStringLiteral("host.bin"));
    });
}
