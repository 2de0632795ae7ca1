// Host record conversions against iconv, on the same files in the same run:
//  - host to text of a 100 MiB file of records mixing character, packed, signed zoned and binary
//    fields (the layout read from a guide workbook) vs "iconv -c -f IBM037 -t WINDOWS-1252" on the
//    same host file (-c: the bytes of the numeric fields have no character there);
//  - text with markers back to host records, from the text just written, vs "iconv -f WINDOWS-1252
//    -t IBM037" on that text;
//  - the peak resident memory each conversion adds, against the size of the host file.
// PKQ_BENCH_MIB overrides the size of the host file in MiB (for quick runs).
#include "core/helpers.h"
#include "export/spreadsheet/spreadsheet.h"
#include "import/hostconvert.h"
#include "import/hostlayout.h"

#include "benchsupport.h"
#include "hostfiles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>

using namespace pkq;
using namespace benchsupport;

namespace {

QString secs(double s) { return QString::asprintf("%.2f s", s); }
QString mib(double bytes) { return QString::asprintf("%.1f MiB", bytes / 1048576.0); }

double timed(const std::function<void()> &f)
{
    QElapsedTimer t;
    t.start();
    f();
    return double(t.nsecsElapsed()) / 1e9;
}

void ratioFigure(const QString &name, double ours, const QString &refName, double ref, double target)
{
    const double ratio = ours / ref;
    figure(name, secs(ours), refName + QStringLiteral(" ") + secs(ref), ratio, QString::asprintf("<= %.1f", target),
           targetMet(ratio <= target), QString::asprintf("%.2f", ratio));
}

// The peak resident memory a conversion adds, against the size of the file it reads.
void memoryFigure(const QString &name, qint64 peakKb, qint64 fileBytes)
{
    // a peak below one page counts as one page, so that the ratio is a number
    const double peak = double(std::max<qint64>(peakKb, 4)) * 1024.0;
    figure(name, mib(peak), mib(double(fileBytes)) + QStringLiteral(" file"), peak / double(fileBytes),
           QStringLiteral("<= 0.05x"), targetMet(peak / double(fileBytes) <= 0.05));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return runFigures(QStringLiteral("bench_host"), [&] {
        const int sizeMib =
            qEnvironmentVariableIntValue("PKQ_BENCH_MIB") > 0 ? qEnvironmentVariableIntValue("PKQ_BENCH_MIB") : 100;
        setAnsiCodePage(QStringLiteral("windows-1252"));
        QTemporaryDir dir;
        const HostRecordLayout layout = tmLoadGuideFile(writeGuide(dir.filePath(QStringLiteral("guida.xlsx"))));
        const QString host = dir.filePath(QStringLiteral("host.bin"));
        const QString text = dir.filePath(QStringLiteral("host.txt"));
        const QString back = dir.filePath(QStringLiteral("back.bin"));
        const qint64 hostBytes = qint64(sizeMib) * 1024 * 1024;
        writeHostFile(host, layout, hostBytes);
        std::printf("bench_host: %d MiB of records of %d bytes\n", sizeMib, layout.recordLength());
        columns(QStringLiteral("figure"), QStringLiteral("ours"), QStringLiteral("reference"), QStringLiteral("ratio"),
                QStringLiteral("target"));
        const QString iconv = requireTool(QStringLiteral("iconv"));

        // Each side runs twice, the reference first; the best of each counts (the first reads of a
        // file just written may still wait for its writing).
        qint64 toTextPeakKb = 0, toHostPeakKb = 0, peakRssKb = 0;
        measure(QStringLiteral("host to text"), [&] {
            double ours = 1e18, ref = 1e18;
            for (int round = 0; round < 2; ++round) {
                ref = std::min(ref, runTimed(iconv,
                                             {QStringLiteral("-c"), QStringLiteral("-f"), QStringLiteral("IBM037"),
                                              QStringLiteral("-t"), QStringLiteral("WINDOWS-1252"), host},
                                             dir.filePath(QStringLiteral("iconv.txt")))
                                        / 1e3);
                const qint64 rssBefore = procStatus("VmRSS:");
                resetPeak();
                ours = std::min(ours, timed([&] {
                                    if (!tmConvertHostToText(host, text, layout))
                                        throw BenchFailure(QStringLiteral("host to text stopped"));
                                }));
                peakRssKb = std::max(peakRssKb, procStatus("VmHWM:"));
                toTextPeakKb = std::max(toTextPeakKb, procStatus("VmHWM:") - rssBefore);
            }
            ratioFigure(QStringLiteral("host to text"), ours, QStringLiteral("iconv"), ref, 1.0);
        });
        measure(QStringLiteral("text to host"), [&] {
            if (!QFileInfo::exists(text))
                throw BenchFailure(QStringLiteral("no text was written"));
            double ours = 1e18, ref = 1e18;
            for (int round = 0; round < 2; ++round) {
                ref = std::min(ref, runTimed(iconv,
                                             {QStringLiteral("-f"), QStringLiteral("WINDOWS-1252"),
                                              QStringLiteral("-t"), QStringLiteral("IBM037"), text},
                                             dir.filePath(QStringLiteral("iconv.bin")))
                                        / 1e3);
                const qint64 rssBefore = procStatus("VmRSS:");
                resetPeak();
                ours = std::min(ours, timed([&] {
                                    if (!tmConvertTextToHost(text, back))
                                        throw BenchFailure(QStringLiteral("text to host stopped"));
                                }));
                peakRssKb = std::max(peakRssKb, procStatus("VmHWM:"));
                toHostPeakKb = std::max(toHostPeakKb, procStatus("VmHWM:") - rssBefore);
            }
            ratioFigure(QStringLiteral("text to host"), ours, QStringLiteral("iconv"), ref, 1.0);
        });
        measure(QStringLiteral("host records back the same"), [&] {
            // the way back gives the host file again, its filler fields aside (written as EBCDIC "x")
            QFile a(host), b(back);
            if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly)
                || b.size() != a.size() / layout.recordLength() * layout.recordLength())
                throw BenchFailure(QStringLiteral("the host records did not come back whole"));
            const int length = layout.recordLength();
            const QByteArray &types = layout.types;
            for (qint64 left = b.size(); left > 0;) {
                const QByteArray x = a.read(length * 4096), y = b.read(length * 4096);
                for (qsizetype i = 0; i < y.size(); ++i)
                    if (types.at(i % length) != 'X' && x.at(i) != y.at(i))
                        throw BenchFailure(QStringLiteral("host byte %1 differs").arg(b.size() - left + i));
                left -= y.size();
            }
        });
        std::printf("text file: %lld bytes; peak RSS during the conversions %s, added by host to text %s, "
                    "by text to host %s\n",
                    qint64(QFileInfo(text).size()), qPrintable(mib(double(peakRssKb) * 1024)),
                    qPrintable(mib(double(toTextPeakKb) * 1024)), qPrintable(mib(double(toHostPeakKb) * 1024)));
        measure(QStringLiteral("peak memory, host to text"),
                [&] { memoryFigure(QStringLiteral("peak memory, host to text"), toTextPeakKb, hostBytes); });
        measure(QStringLiteral("peak memory, text to host"), [&] {
            memoryFigure(QStringLiteral("peak memory, text to host"), toHostPeakKb, QFileInfo(text).size());
        });
    });
}
