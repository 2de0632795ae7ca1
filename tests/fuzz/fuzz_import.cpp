// libFuzzer target: the import source splitters on arbitrary text. The input, read as UTF-8, is one
// delimited record for the splitter (its first byte the separator), one JSON object for the flat
// object parser, and the text of a JSON file for the object scanner. A clear error is a valid
// outcome; a crash, a hang, or a result that breaks the splitters' own rules is not.
// Seeds: tests/fuzz/corpus_import.
#include "core/pkqerror.h"
#include "import/sourcereaders.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace pkqfuzz {

inline int fuzzImportSplitters(const uint8_t *data, size_t size)
{
    using namespace pkq;
    if (size == 0)
        return 0;
    const QChar sep = QLatin1Char(char(data[0] ? data[0] : ';'));
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));

    // A record always gives at least one field, and never more than its separators plus one.
    const QStringList fields = tmSplitDelimitedRecord(text, sep);
    if (fields.isEmpty() || fields.size() > text.count(sep) + 1)
        std::abort();

    try {
        const JsonFlatObject o = tmJsonParseFlatObject(text);
        if (o.names.size() != o.values.size() || o.values.size() != o.types.size())
            std::abort();
    } catch (const PkqError &) {
    }

    // Every object the scanner gives starts with "{" and ends with "}".
    JsonObjectScanner scanner;
    try {
        scanner.feed(text, [](const QString &object, qint64) {
            if (!object.startsWith(QLatin1Char('{')) || !object.endsWith(QLatin1Char('}')))
                std::abort();
            return true;
        });
        scanner.finish();
    } catch (const PkqError &) {
    }
    return 0;
}

} // namespace pkqfuzz

#ifndef PKQ_FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return pkqfuzz::fuzzImportSplitters(data, size);
}
#endif
