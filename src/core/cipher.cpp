/*
 * Shifts each character of a text by a repeating key and writes the sums as decimal digits, or
 * reverses this. Both directions read one process-wide key, so a text comes back intact only when
 * the key in force is the one it was enciphered with.
 */
#include "core/cipher.h"
#include "core/pkqerror.h"

namespace pkq {

namespace {
QString &keyStorage()
{
    static QString key = QStringLiteral("qTiRo");
    return key;
}
} // namespace

QString cipherKey() { return keyStorage(); }
// An empty key is replaced by the default, because both directions take positions modulo the key
// length and a length of 0 would divide by zero.
void setCipherKey(const QString &key) { keyStorage() = key.isEmpty() ? QStringLiteral("qTiRo") : key; }

QString zptCripta(const QString &sPAssword)
{
    const QString key = keyStorage();
    QString out;
    out.reserve(sPAssword.size() * 3);
    for (int k = 0; k < sPAssword.size(); ++k) {
        const int v = sPAssword.at(k).unicode() + key.at(k % key.size()).unicode();
        out += QStringLiteral("%1").arg(v, 3, 10, QLatin1Char('0'));
    }
    return out;
}

QString zptDeCripta(const QString &sPAssword)
{
    const QString key = keyStorage();
    if (sPAssword.size() % 3 != 0)
        throw PkqError(QStringLiteral("'") + sPAssword + QStringLiteral("' non è un valore cifrato valido."));
    QString out;
    out.reserve(sPAssword.size() / 3);
    for (int i = 0, k = 0; i < sPAssword.size(); i += 3, ++k) {
        int v = 0;
        for (int j = i; j < i + 3; ++j) {
            const QChar c = sPAssword.at(j);
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                throw PkqError(QStringLiteral("'") + sPAssword.mid(i, 3)
                               + QStringLiteral("' non è un valore intero valido."));
            v = v * 10 + (c.unicode() - '0');
        }
        v -= key.at(k % key.size()).unicode();
        // A group must exceed its key code: "050" against a key code of 100 gives -50 and raises.
        if (v <= 0)
            throw PkqError(QStringLiteral("'") + sPAssword.mid(i, 3)
                           + QStringLiteral("' non è un valore cifrato valido."));
        out += QChar(char16_t(v));
    }
    return out;
}

} // namespace pkq
