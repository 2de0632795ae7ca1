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

// The record: characters, packed, signed zoned and binary fields, a filler and zoned digits.
const struct {
    const char *name;
    const char *type;
    int length;
} kFields[] = {
    {"CODICE", "C", 12}, {"IMPORTO", "P", 6}, {"SALDO", "S", 7}, {"CONTATORE", "H", 4}, {"DESCRIZIONE", "C", 30},
    {"RATA", "P", 4},    {"NUMERO", "H", 2},  {"CAP", "N", 5},   {"FILLER", "X", 3},    {"DELTA", "S", 5},
    {"NOTA", "C", 16},   {"TOTALE", "P", 8},  {"FLAG", "H", 1},
};

QString writeGuide(const QString &path)
{
    XlsxWriter w(path);
    w.addWorksheet(QStringLiteral("Tracciato"));
    w.writeHeader(
        0, {QStringLiteral("Campo"), QStringLiteral("Tipo"), QStringLiteral("Lunghezza"), QStringLiteral("Decimali")});
    int row = 1;
    for (const auto &f : kFields) {
        w.writeText(row, 0, QLatin1String(f.name));
        w.writeText(row, 1, QLatin1String(f.type));
        w.writeNumber(row, 2, f.length);
        w.writeNumber(row, 3, 0);
        ++row;
    }
    w.close();
    return path;
}

// A host file of valid records of the layout, written a chunk at a time.
void writeHostFile(const QString &path, const HostRecordLayout &layout, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw BenchFailure(QStringLiteral("cannot write ") + path);
    std::mt19937 rnd(42);
    const QByteArray letters("\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9\xD1\xD2\xD3\xD4\xD5\xD6\xD7\xD8\xD9\xE2\xE3\xE4"
                             "\xE5\xE6\xE7\xE8\xE9\x40\xF0\xF1\xF2\xF3\xF4\xF5\xF6\xF7\xF8\xF9\x81\x82\x83\x84");
    QByteArray chunk;
    qint64 written = 0;
    while (written < size) {
        chunk.clear();
        while (chunk.size() < 1024 * 1024) {
            for (const HostField &field : layout.fields) {
                for (int i = 0; i < field.length; ++i) {
                    const bool last = i + 1 == field.length;
                    switch (field.type) {
                    case 'P': chunk += char((rnd() % 10) << 4 | (last ? 0x0C + (rnd() % 2) : rnd() % 10)); break;
                    case 'S': chunk += char((last ? 0xC0 + 0x10 * (rnd() % 2) : 0xF0) | (rnd() % 10)); break;
                    case 'H': chunk += char(rnd() % 256); break;
                    case 'X': chunk += char(0x40); break;
                    default: chunk += letters.at(int(rnd() % unsigned(letters.size()))); break;
                    }
                }
            }
        }
        const qint64 n = std::min<qint64>(chunk.size(), size - written);
        if (f.write(chunk.constData(), n) != n)
            throw BenchFailure(QStringLiteral("cannot write ") + path);
        written += n;
    }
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
