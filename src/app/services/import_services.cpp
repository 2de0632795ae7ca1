// Import services callable through pkqtool call: the text conversions between hexadecimal dumps,
// EBCDIC and character codes, and the import source readers.
#include "app/services/services.h"
#include "core/codetables.h"
#include "import/sourcereaders.h"

namespace pkq {

// Makes the import text conversions and source readers callable by name with JSON input. The four
// conversions have the same shape, text in and text out, so a table and one loop register them;
// the other entries have inputs of their own and are added one by one. Each answer is returned
// under "result", and nothing is kept between calls.
void registerImportServices(ServiceRegistry &r)
{
    // A new conversion needs only a row here, provided it takes one text, returns a text and reads
    // its input from qmText.
    const struct {
        const char *name;
        const char *summary;
        QString (*fn)(const QString &);
    } conversions[] = {
        {"tmChar_HexToEbcdic", "characters of a hexadecimal dump of EBCDIC bytes (qmText)", tmChar_HexToEbcdic},
        {"tmChar_EbcdicToHex", "hexadecimal dump of the EBCDIC bytes of a text (qmText)", tmChar_EbcdicToHex},
        {"tmChar_HexToAscii", "characters whose codes a hexadecimal dump gives (qmText)", tmChar_HexToAscii},
        {"tmChar_AsciiToHex", "hexadecimal dump of the character codes of a text (qmText)", tmChar_AsciiToHex},
    };
    for (const auto &c : conversions) {
        // The function pointer is copied so that the lambda can capture it by value. The table is
        // local and gone when a service is called, so a captured reference to its row would
        // dangle.
        const auto fn = c.fn;
        r.add(QString::fromLatin1(c.name), QString::fromLatin1(c.summary), [fn](const ServiceArgs &a) {
            return QJsonObject{{QStringLiteral("result"), fn(a.str(QStringLiteral("qmText")))}};
        });
    }
    r.add(QStringLiteral("tmJsonSplitBuffer"),
          QStringLiteral("values of one flat JSON object, or its member names with [type] (qmStrValue, qmReturnFieldNames)"),
          [](const ServiceArgs &a) {
              return QJsonObject{{QStringLiteral("result"),
                                  toJsonArray(tmJsonSplitBuffer(a.str(QStringLiteral("qmStrValue")),
                                                                a.boolean(QStringLiteral("qmReturnFieldNames"))))}};
          });
    // Takes the name of a file, not its content, so the path must be readable where the tool runs.
    r.add(QStringLiteral("tmReadBOMandDetectEncoding"),
          QStringLiteral("encoding an import source is read with: UTF-8, UTF-16BE, UTF-16LE or ANSI (qmFileName)"),
          [](const ServiceArgs &a) {
              return QJsonObject{{QStringLiteral("result"),
                                  textEncodingName(tmReadBOMandDetectEncoding(a.str(QStringLiteral("qmFileName"))))}};
          });
    r.add(QStringLiteral("tmSplitDelimitedRecord"),
          QStringLiteral("fields of one delimited record, quoted fields kept whole (qmStr, qmSep)"),
          [](const ServiceArgs &a) {
              // The semicolon applies when the separator is absent and, through the test below,
              // when it is empty, where at(0) would be out of range. Only the first character
              // counts: "||" splits at "|".
              const QString sep = a.str(QStringLiteral("qmSep"), QStringLiteral(";"));
              return QJsonObject{{QStringLiteral("result"),
                                  toJsonArray(tmSplitDelimitedRecord(a.str(QStringLiteral("qmStr")),
                                                                     sep.isEmpty() ? QLatin1Char(';') : sep.at(0)))}};
          });
}

} // namespace pkq
