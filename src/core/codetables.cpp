#include "core/codetables.h"

namespace pkq {

namespace {
// IBM code page 037 (EBCDIC US/Canada) from byte 0x40 to 0xFF: the Latin-1 code of each character.
constexpr std::uint8_t kCodePage037High[192] = {
    0x20, 0xA0, 0xE2, 0xE4, 0xE0, 0xE1, 0xE3, 0xE5, 0xE7, 0xF1, 0xA2, 0x2E, 0x3C, 0x28, 0x2B, 0x7C, // 40
    0x26, 0xE9, 0xEA, 0xEB, 0xE8, 0xED, 0xEE, 0xEF, 0xEC, 0xDF, 0x21, 0x24, 0x2A, 0x29, 0x3B, 0xAC, // 50
    0x2D, 0x2F, 0xC2, 0xC4, 0xC0, 0xC1, 0xC3, 0xC5, 0xC7, 0xD1, 0xA6, 0x2C, 0x25, 0x5F, 0x3E, 0x3F, // 60
    0xF8, 0xC9, 0xCA, 0xCB, 0xC8, 0xCD, 0xCE, 0xCF, 0xCC, 0x60, 0x3A, 0x23, 0x40, 0x27, 0x3D, 0x22, // 70
    0xD8, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0xAB, 0xBB, 0xF0, 0xFD, 0xFE, 0xB1, // 80
    0xB0, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0xAA, 0xBA, 0xE6, 0xB8, 0xC6, 0xA4, // 90
    0xB5, 0x7E, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0xA1, 0xBF, 0xD0, 0xDD, 0xDE, 0xAE, // A0
    0x5E, 0xA3, 0xA5, 0xB7, 0xA9, 0xA7, 0xB6, 0xBC, 0xBD, 0xBE, 0x5B, 0x5D, 0xAF, 0xA8, 0xB4, 0xD7, // B0
    0x7B, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0xAD, 0xF4, 0xF6, 0xF2, 0xF3, 0xF5, // C0
    0x7D, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0xB9, 0xFB, 0xFC, 0xF9, 0xFA, 0xFF, // D0
    0x5C, 0xF7, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0xB2, 0xD4, 0xD6, 0xD2, 0xD3, 0xD5, // E0
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xB3, 0xDB, 0xDC, 0xD9, 0xDA, 0x9F, // F0
};

constexpr std::uint8_t kRegistered = 0xAE;   // "®"
constexpr std::uint8_t kQuestionDown = 0xBF; // "¿"

// The value of an upper-case hexadecimal digit, -1 for any other character: a pair is an entry of
// the hexadecimal table exactly when both its characters are such digits.
int upperHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// The bytes of a dump taken pair by pair (an odd last character ignored), 0 for a pair not found.
template <typename Fn> void forEachDumpByte(const QString &text, Fn fn)
{
    const qsizetype pairs = text.size() / 2;
    for (qsizetype i = 0; i < pairs; ++i) {
        const int b = hexTableLookup(text.at(2 * i), text.at(2 * i + 1));
        fn(std::uint8_t(b < 0 ? 0 : b));
    }
}

void appendHex(QString &out, std::uint8_t b)
{
    const std::array<char, 2> &pair = hexTable()[b];
    out += QLatin1Char(pair[0]);
    out += QLatin1Char(pair[1]);
}
} // namespace

const std::array<std::array<char, 2>, 256> &hexTable()
{
    static const std::array<std::array<char, 2>, 256> table = [] {
        static const char digits[] = "0123456789ABCDEF";
        std::array<std::array<char, 2>, 256> t{};
        for (int i = 0; i < 256; ++i)
            t[i] = {digits[i >> 4], digits[i & 15]};
        return t;
    }();
    return table;
}

int hexTableLookup(QChar qmHigh, QChar qmLow)
{
    const int high = upperHexDigit(qmHigh);
    const int low = upperHexDigit(qmLow);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

const std::array<std::uint8_t, 256> &ebcdicTable()
{
    static const std::array<std::uint8_t, 256> table = [] {
        std::array<std::uint8_t, 256> t{};
        // The control bytes show "®", except the line end 0x0D and 0x13, which show "¿".
        for (int b = 0; b < 0x40; ++b)
            t[b] = kRegistered;
        t[0x0D] = kQuestionDown;
        t[0x13] = kQuestionDown;
        for (int b = 0x40; b < 0x100; ++b)
            t[b] = kCodePage037High[b - 0x40];
        // Where our table departs from code page 037: the non-breaking space and the soft hyphen
        // show "®" as the control codes do; the two thorns are exchanged; 0xBC and 0xBD show "ä"
        // and the double quote; 0xFF shows "*".
        t[0x41] = kRegistered;
        t[0xCA] = kRegistered;
        t[0x8E] = 0xDE; // "Þ"
        t[0xAE] = 0xFE; // "þ"
        t[0xBC] = 0xE4; // "ä"
        t[0xBD] = 0x22; // '"'
        t[0xFF] = 0x2A; // "*"
        return t;
    }();
    return table;
}

const std::array<std::int16_t, 256> &ebcdicInverseTable()
{
    static const std::array<std::int16_t, 256> table = [] {
        std::array<std::int16_t, 256> t;
        t.fill(-1);
        const std::array<std::uint8_t, 256> &e = ebcdicTable();
        // From the last byte to the first, so that a character held at several bytes keeps the first.
        for (int b = 255; b >= 0; --b)
            t[e[b]] = std::int16_t(b);
        return t;
    }();
    return table;
}

QString tmChar_HexToEbcdic(const QString &qmText)
{
    const std::array<std::uint8_t, 256> &e = ebcdicTable();
    QString out;
    out.reserve(qmText.size() / 2);
    forEachDumpByte(qmText, [&](std::uint8_t b) {
        const std::uint8_t c = e[b];
        if (c == 0xA5) // "¥"
            out += QLatin1Char('&');
        else if (c == kQuestionDown)
            out += QLatin1String("\r\n");
        else
            out += QChar(c);
    });
    return out;
}

QString tmChar_EbcdicToHex(const QString &qmText)
{
    const std::array<std::int16_t, 256> &inverse = ebcdicInverseTable();
    QString out;
    out.reserve(qmText.size() * 2);
    for (QChar c : qmText) {
        const std::int16_t b = c.unicode() < 256 ? inverse[c.unicode()] : -1;
        appendHex(out, std::uint8_t(b < 0 ? 0 : b));
    }
    return out;
}

QString tmChar_HexToAscii(const QString &qmText)
{
    QString out;
    out.reserve(qmText.size() / 2);
    forEachDumpByte(qmText, [&](std::uint8_t b) { out += QChar(b); });
    return out;
}

QString tmChar_AsciiToHex(const QString &qmText)
{
    QString out;
    out.reserve(qmText.size() * 2);
    for (QChar c : qmText)
        appendHex(out, c.unicode() < 256 ? std::uint8_t(c.unicode()) : std::uint8_t(0));
    return out;
}

} // namespace pkq
