// Import services callable through pkqtool call: the text conversions between hexadecimal dumps,
// EBCDIC and character codes.
#include "app/services/services.h"
#include "core/codetables.h"

namespace pkq {

void registerImportServices(ServiceRegistry &r)
{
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
        const auto fn = c.fn;
        r.add(QString::fromLatin1(c.name), QString::fromLatin1(c.summary), [fn](const ServiceArgs &a) {
            return QJsonObject{{QStringLiteral("result"), fn(a.str(QStringLiteral("qmText")))}};
        });
    }
}

} // namespace pkq
