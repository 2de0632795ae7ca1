/*
 * Turns bytes into Base64 lines and back, in memory and for files. The file encoder passes its
 * source block by block to the line encoder, and the block size lets the pieces join into one
 * continuous text. Decoding instead loads the whole source, strips the line layout and decodes
 * strictly. In both directions an error in the source raises before the destination is committed
 * or written.
 */
#include "core/base64.h"

#include "core/pkqerror.h"
#include "core/wholefile.h"

#include <QFile>

namespace pkq {

namespace {
QByteArray readWhole(const QString &src)
{
    QFile f(src);
    if (!f.exists())
        throw PkqError(QStringLiteral("File origine non esistente"));
    if (!f.open(QIODevice::ReadOnly))
        throw PkqError(QStringLiteral("Errore in lettura del file [") + src + QStringLiteral("]."));
    return f.readAll();
}
} // namespace

QByteArray tmBase64Lines(const QByteArray &data)
{
    // 57 bytes give one line of 76 characters; the lines are written straight into the result
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const qsizetype n = data.size();
    if (n == 0)
        return QByteArray();
    // Exact output size, which lets the loop write through a bare pointer: 58 bytes give 60 / 3 *
    // 4 = 80 characters, (80 + 75) / 76 = 2 lines, and 84 bytes with the line ends.
    const qsizetype chars = (n + 2) / 3 * 4;
    const qsizetype lines = (chars + 75) / 76;
    QByteArray out(chars + lines * 2, Qt::Uninitialized);
    const auto *in = reinterpret_cast<const unsigned char *>(data.constData());
    char *o = out.data();
    qsizetype i = 0;
    int col = 0;
    for (; i + 3 <= n; i += 3) {
        const quint32 v = (quint32(in[i]) << 16) | (quint32(in[i + 1]) << 8) | in[i + 2];
        o[0] = kAlphabet[(v >> 18) & 63];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = kAlphabet[(v >> 6) & 63];
        o[3] = kAlphabet[v & 63];
        o += 4;
        col += 4;
        // 76 is a multiple of 4, so the column meets it exactly and no group is split between
        // lines.
        if (col == 76) {
            *o++ = '\r';
            *o++ = '\n';
            col = 0;
        }
    }
    // One or two bytes are left over: the single byte 0x4D gives the indexes 19 and 16, hence
    // "TQ=="; two bytes give three characters and one "=".
    if (i < n) {
        const quint32 v = (quint32(in[i]) << 16) | (i + 1 < n ? quint32(in[i + 1]) << 8 : 0);
        o[0] = kAlphabet[(v >> 18) & 63];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
        o[3] = '=';
        o += 4;
        col += 4;
    }
    // Ends a line the loop left open. After exactly 57 bytes the column is already 0, so no blank
    // line is added.
    if (col > 0) {
        *o++ = '\r';
        *o++ = '\n';
    }
    out.truncate(o - out.constData());
    return out;
}

void tmConvertFileToB64(const QString &src, const QString &dest)
{
    QFile in(src);
    if (!in.exists())
        throw PkqError(QStringLiteral("File origine non esistente"));
    if (!in.open(QIODevice::ReadOnly))
        throw PkqError(QStringLiteral("Errore in lettura del file [") + src + QStringLiteral("]."));
    // blocks of whole 57-byte groups give whole 76-character lines
    constexpr qint64 kBlock = 57 * 16384;
    WholeFileWriter out(dest);
    QByteArray block(kBlock, Qt::Uninitialized);
    while (true) {
        qint64 got = 0;
        // A read may deliver less than asked. Encoding such a short piece in mid-file would put
        // padding and a line end inside the text, so the block is filled until it is full or the
        // source ends.
        while (got < kBlock) {
            const qint64 n = in.read(block.data() + got, kBlock - got);
            if (n < 0)
                throw PkqError(QStringLiteral("Errore in lettura del file [") + src + QStringLiteral("]."));
            if (n == 0)
                break;
            got += n;
        }
        if (got == 0)
            break;
        // fromRawData wraps the block without copying it, so the text must be made before the next
        // round overwrites the buffer.
        const QByteArray text = tmBase64Lines(QByteArray::fromRawData(block.constData(), got));
        out.write(text.constData(), text.size());
        if (got < kBlock)
            break;
    }
    out.commit();
}

void tmConvertFileFromB64(const QString &src, const QString &dest)
{
    QByteArray text = readWhole(src);
    // The strict decoding below refuses characters outside the alphabet, so line ends, blanks and
    // tabs have to go first.
    text.replace("\r", "").replace("\n", "").replace(" ", "").replace("\t", "");
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw PkqError(QStringLiteral("Il file [") + src + QStringLiteral("] non contiene testo Base64 valido."));
    tmWriteFileWhole(dest, *decoded);
}

bool tmCheckValidB64String(const QString &qmValue)
{
    const QString trimmed = qmValue.trimmed();
    if (trimmed.size() != 76 || qmValue.size() < 78 || qmValue.at(76) != QLatin1Char('\r')
        || qmValue.at(77) != QLatin1Char('\n'))
        return false;
    // the trimmed text must be the first 76 characters themselves, not blanks moved in front
    if (!qmValue.startsWith(trimmed))
        return false;
    qsizetype end = trimmed.size();
    // At most two "=" are dropped; a third stays in the range checked below and makes the result
    // false.
    for (int pad = 0; pad < 2 && end > 0 && trimmed.at(end - 1) == QLatin1Char('='); ++pad)
        --end;
    for (qsizetype i = 0; i < end; ++i) {
        const char16_t c = trimmed.at(i).unicode();
        const bool ok = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+'
                        || c == u'/';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace pkq
