// libFuzzer target: the guide-file loader and the three conversions between host records and text
// on arbitrary bytes. An input that starts as a zip package ("PK") is a guide workbook; any other
// input is a layout (its first byte the field count, then a type and a length byte per field) and
// the data the three conversions read. A clear error is a valid outcome; a crash, a hang, running
// out of memory, or an output that breaks the conversions' own rules is not.
// Seeds: tests/fuzz/corpus_host.
#include "core/pkqerror.h"
#include "import/hostconvert.h"
#include "import/hostlayout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstddef>
#include <cstdint>
#include <unistd.h>

using namespace pkq;

namespace {
QString fuzzFile(const char *name)
{
    return QDir::tempPath() + QStringLiteral("/fuzz_host_%1_%2").arg(::getpid()).arg(QLatin1String(name));
}

bool writeBytes(const QString &path, const uint8_t *data, size_t size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size);
}

qint64 fileSize(const QString &path) { return QFileInfo(path).size(); }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString guide = fuzzFile("guide.xlsx");
    static const QString input = fuzzFile("input");
    static const QString text = fuzzFile("text");
    static const QString host = fuzzFile("host");

    if (size >= 2 && data[0] == 'P' && data[1] == 'K') {
        if (!writeBytes(guide, data, size))
            return 0;
        try {
            const HostRecordLayout layout = tmLoadGuideFile(guide);
            if (layout.recordLength() > hostMaxRecordLength)
                __builtin_trap();
            bool numeric = false;
            for (int i = 0; i < layout.types.size(); ++i) {
                const char t = layout.types.at(i);
                if (!QByteArray("CNXPSHh").contains(t))
                    __builtin_trap();
                numeric = numeric || t == 'P' || t == 'S' || t == 'H' || t == 'h';
            }
            if (numeric != layout.hasNumericFields && !layout.isEmpty())
                __builtin_trap();
        } catch (const PkqError &) {
        }
        return 0;
    }

    // The layout: up to 15 fields of 1 to 16 bytes.
    HostRecordLayout layout;
    size_t at = 0;
    const size_t fields = size ? data[at++] % 16 : 0;
    for (size_t f = 0; f < fields && at + 1 < size; ++f, at += 2) {
        const char type = "CNXPSH"[data[at] % 6];
        const int length = 1 + data[at + 1] % 16;
        layout.types.append(length, type);
        if (type == 'H')
            layout.types[layout.types.size() - 1] = 'h';
        layout.hasNumericFields = layout.hasNumericFields || type == 'H' || type == 'P' || type == 'S';
    }
    if (!writeBytes(input, data + at, size - at))
        return 0;
    const qint64 bytes = qint64(size - at);
    try {
        if (!layout.isEmpty()) {
            // one line of at least the record's length, ended by CR LF, per whole record
            tmConvertHostToText(input, text, layout);
            const qint64 records = bytes / layout.recordLength();
            if (fileSize(text) < records * (layout.recordLength() + 2))
                __builtin_trap();
            // the text written converts back to host bytes, never more bytes than it has
            tmConvertTextToHost(text, host);
            if (fileSize(host) > fileSize(text))
                __builtin_trap();
        }
        tmConvertTextToHost(input, host);
        if (fileSize(host) > bytes)
            __builtin_trap();
        tmConvertTextToEbcdic(input, host);
        if (fileSize(host) != bytes)
            __builtin_trap();
    } catch (const PkqError &) {
    }
    return 0;
}
