// Host transfer speed: a 100 MiB binary upload to the local vsftpd FTPS server (implicit TLS,
// checked against the test CA) through the transfer of the commands, against "curl -T" of the
// same file to the same server in the same run. Both log on, send, and log off.
// PKQ_BENCH_MIB overrides the size of the file in MiB (for quick runs). Needs the FTPS test server
// of scripts/test-servers.sh (PKQ_TEST_FTPS_*; bench/run starts one).
#include "core/helpers.h"
#include "core/interaction.h"
#include "transfer/ftpconnection.h"
#include "transfer/hosttransfer.h"

#include "benchsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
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
        std::printf("bench_ftp: %d MiB binary upload to vsftpd 127.0.0.1:%s (implicit TLS)\n", sizeMib,
                    qPrintable(port));
        columns(QStringLiteral("figure"), QStringLiteral("ours"), QStringLiteral("reference"), QStringLiteral("ratio"),
                QStringLiteral("target"));
        const QString curl = requireTool(QStringLiteral("curl"));
        BatchInteraction quiet;
        UiScope scope(&quiet);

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
                TlsTrust trust;
                trust.caFile = ca;
                trust.minVersion = TlsMinVersion::Tls12; // vsftpd 3.0.3 speaks TLS 1.2 at most
                conn.setTrust(trust);
                HostTransfer transfer(conn);
                transfer.params.srcFtpServer = QStringLiteral("127.0.0.1:") + port;
                transfer.params.srcUserName = user;
                transfer.params.srcPassword = password;
                transfer.params.srcOpSystem = QStringLiteral("LINUX");
                transfer.params.srcTransferDirection = TransferDirection::Send;
                transfer.params.srcTransferType = TransferType::Binary;
                transfer.params.srcHostFileName = QStringLiteral("ours.bin");
                transfer.params.srcPcFileName = file;
                transfer.run();
                conn.disconnect();
                if (!transfer.srcFtpOkEnd)
                    throw BenchFailure(QStringLiteral("our upload failed: ") + transfer.message);
                ours = std::min(ours, double(t.nsecsElapsed()) / 1e9);
                if (QFileInfo(root + QStringLiteral("ours.bin")).size() != bytes)
                    throw BenchFailure(QStringLiteral("the uploaded file has the wrong size"));
            }
            const double ratio = ours / ref;
            figure(QStringLiteral("ftps upload 100 MiB"), secs(ours), QStringLiteral("curl -T ") + secs(ref), ratio,
                   QStringLiteral("<= 1.2"), targetMet(ratio <= 1.2), QString::asprintf("%.2f", ratio));
        });
    });
}
