// libFuzzer target: the workbook reader on arbitrary bytes written to a file (the reader opens
// files). Every sheet is read as a range and as rows; a clear error is a valid outcome, a crash,
// a hang or running out of memory is not. Seeds: tests/fuzz/corpus_xlsx.
#include "core/pkqerror.h"
#include "export/spreadsheet/spreadsheet.h"

#include <QDir>
#include <QFile>
#include <cstddef>
#include <cstdint>
#include <unistd.h>

using namespace pkq;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString path = QDir::tempPath() + QStringLiteral("/fuzz_xlsx_%1.xlsx").arg(::getpid());
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    try {
        XlsxReader reader(path);
        for (int i = 0; i < reader.sheetNames().size(); ++i) {
            const XlsxRange range = reader.readUsedRange(i);
            if (range.rowCount > xlsxMaxRows || range.columnCount > xlsxMaxColumns)
                __builtin_trap();
            for (const XlsxRange::Row &row : range.rows)
                if (row.row < 0 || row.row >= range.rowCount || row.firstColumn < 0
                    || row.firstColumn + int(row.cells.size()) > range.columnCount)
                    __builtin_trap();
            reader.readRows(i, [](int row, const std::vector<XlsxCell> &cells) {
                if (row < 0 || row >= xlsxMaxRows || cells.size() > size_t(xlsxMaxColumns))
                    __builtin_trap();
                return true;
            });
        }
    } catch (const PkqError &) {
    }
    return 0;
}
