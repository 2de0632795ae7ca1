// Host record files for the benchmarks: a guide workbook of a record mixing character, packed,
// signed zoned and binary fields, and a file of valid records of that layout.
#pragma once

#include "benchsupport.h"
#include "export/spreadsheet/spreadsheet.h"
#include "import/hostlayout.h"

#include <QFile>

#include <algorithm>
#include <random>

namespace benchsupport {

using pkq::HostField;
using pkq::HostRecordLayout;
using pkq::XlsxWriter;

// The record: characters, packed, signed zoned and binary fields, a filler and zoned digits.
struct HostBenchField {
    const char *name;
    const char *type;
    int length;
};
inline const HostBenchField kFields[] = {
    {"CODICE", "C", 12}, {"IMPORTO", "P", 6}, {"SALDO", "S", 7}, {"CONTATORE", "H", 4}, {"DESCRIZIONE", "C", 30},
    {"RATA", "P", 4},    {"NUMERO", "H", 2},  {"CAP", "N", 5},   {"FILLER", "X", 3},    {"DELTA", "S", 5},
    {"NOTA", "C", 16},   {"TOTALE", "P", 8},  {"FLAG", "H", 1},
};

inline QString writeGuide(const QString &path)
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
inline void writeHostFile(const QString &path, const HostRecordLayout &layout, qint64 size)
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

} // namespace benchsupport
