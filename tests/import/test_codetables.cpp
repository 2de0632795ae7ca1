// The character tables of host data and the four text conversions, in process and through
// pkqtool call.
#include "core/codetables.h"

#include "testsupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace pkq;

namespace {
// Each code is appended as one QChar, so a code 0 becomes a character of the text instead of
// ending it.
QString chars(std::initializer_list<char16_t> codes)
{
    QString s;
    for (char16_t c : codes)
        s += QChar(c);
    return s;
}
} // namespace

TEST(CodeTables, HexadecimalTableHoldsUpperCasePairs)
{
    const auto &t = hexTable();
    // The entry is read with an explicit length of 2, so the comparison does not depend on a
    // terminating zero after the pair.
    EXPECT_EQ(QByteArray(t[0x00].data(), 2), QByteArray("00"));
    EXPECT_EQ(QByteArray(t[0xAB].data(), 2), QByteArray("AB"));
    EXPECT_EQ(QByteArray(t[0xFF].data(), 2), QByteArray("FF"));
    // Table and lookup must be inverses over all 256 bytes; a wrong pair, or one listed twice,
    // would come back with another index.
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(hexTableLookup(QLatin1Char(t[i][0]), QLatin1Char(t[i][1])), i);
    // "C1" is a valid pair but "c1" is not: the lookup does not fold case. The conversions from a
    // dump turn this -1 into byte 0.
    EXPECT_EQ(hexTableLookup(QLatin1Char('c'), QLatin1Char('1')), -1);
    EXPECT_EQ(hexTableLookup(QLatin1Char('G'), QLatin1Char('0')), -1);
}

// The EBCDIC table is code page 037 from 0x40 on, except at the bytes listed; the control bytes
// show "®" except 0x0D and 0x13 ("¿").
TEST(CodeTables, EbcdicTableAndItsDepartures)
{
    const auto &e = ebcdicTable();
    // 0x41, 0xAF and 0xCA show "®" although they lie above the control bytes, and 0xAB shows "¿"
    // like 0x0D. 0xBC, 0xBD and 0xFF repeat characters that also have a lower position, which
    // matters for the inverse table.
    const struct {
        int byte;
        char16_t shown;
    } cases[] = {
        {0x00, u'®'}, {0x05, u'®'}, {0x0D, u'¿'},  {0x13, u'¿'}, {0x25, u'®'}, {0x3F, u'®'}, {0x40, u' '},
        {0x41, u'®'}, {0x4A, u'¢'}, {0x50, u'&'},  {0x70, u'ø'}, {0x81, u'a'}, {0x8A, u'«'}, {0x8B, u'»'},
        {0x8E, u'Þ'}, {0xAB, u'¿'}, {0xAE, u'þ'},  {0xAF, u'®'}, {0xB2, u'¥'}, {0xBC, u'ä'}, {0xBD, u'"'},
        {0xC1, u'A'}, {0xCA, u'®'}, {0xE0, u'\\'}, {0xF0, u'0'}, {0xF9, u'9'}, {0xFE, u'Ú'}, {0xFF, u'*'},
    };
    for (const auto &c : cases)
        EXPECT_EQ(e[c.byte], c.shown) << "byte " << c.byte;
}

TEST(CodeTables, InverseTakesTheFirstPosition)
{
    // The table is indexed by character code and gives the lowest byte showing that character, or
    // -1 when no byte does.
    const auto &inv = ebcdicInverseTable();
    EXPECT_EQ(inv[u'®'], 0x00);
    EXPECT_EQ(inv[u'¿'], 0x0D);
    EXPECT_EQ(inv[u'Þ'], 0x8E);
    EXPECT_EQ(inv[u'þ'], 0xAE);
    // Both 0x43 and 0xBC show "ä"; the lower one wins. In the same way the quote gives 0x7F and
    // not 0xBD, and "*" gives 0x5C and not 0xFF.
    EXPECT_EQ(inv[u'ä'], 0x43);
    EXPECT_EQ(inv[u'"'], 0x7F);
    EXPECT_EQ(inv[u'*'], 0x5C);
    EXPECT_EQ(inv[u'A'], 0xC1);
    // No byte shows a carriage return or a line feed, so text with line ends has no direct EBCDIC
    // code for them.
    EXPECT_EQ(inv['\r'], -1);
    EXPECT_EQ(inv['\n'], -1);
    EXPECT_EQ(inv[0x80], -1);
    // every byte the table shows a character of its own for comes back
    const auto &e = ebcdicTable();
    // The characters are compared, not the bytes, because the way back may land on another byte:
    // 0xBC shows "ä", whose inverse is 0x43, and 0x43 shows "ä" again.
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(e[inv[e[b]]], e[b]);
}

TEST(CodeTables, TextConversions)
{
    // The line breaks follow from the table: 0x0D, 0x13 and 0xAB all show "¿", and each comes out
    // of the dump conversion as CR LF. 0xB2 shows "¥" in the table but is converted to "&". In
    // "41zz4" the pair "41" gives "A", "zz" gives code 0 and the single "4" is ignored.
    const struct {
        QString (*fn)(const QString &);
        const char *name;
        QString in;
        QString out;
    } cases[] = {
        {tmChar_HexToEbcdic, "dump to EBCDIC", QStringLiteral("C1C2C3"), QStringLiteral("ABC")},
        {tmChar_HexToEbcdic, "lower-case pairs are byte 0", QStringLiteral("c1c2"), chars({u'®', u'®'})},
        {tmChar_HexToEbcdic, "0D is a line break", QStringLiteral("0D"), QStringLiteral("\r\n")},
        {tmChar_HexToEbcdic, "13 and AB too", QStringLiteral("13C1AB"), QStringLiteral("\r\nA\r\n")},
        {tmChar_HexToEbcdic, "B2 and 50 give &", QStringLiteral("B250"), QStringLiteral("&&")},
        {tmChar_HexToEbcdic, "odd last digit ignored", QStringLiteral("C1C"), QStringLiteral("A")},
        {tmChar_HexToEbcdic, "empty", QString(), QString()},
        {tmChar_EbcdicToHex, "text to dump", QStringLiteral("ABC"), QStringLiteral("C1C2C3")},
        {tmChar_EbcdicToHex, "® is 00", chars({u'®'}), QStringLiteral("00")},
        {tmChar_EbcdicToHex, "absent characters are 00", chars({u'€', u'\r'}), QStringLiteral("0000")},
        {tmChar_EbcdicToHex, "first positions", chars({u'Þ', u'þ', u'*'}), QStringLiteral("8EAE5C")},
        {tmChar_HexToAscii, "dump to codes", QStringLiteral("414243"), QStringLiteral("ABC")},
        {tmChar_HexToAscii, "pairs not found are code 0", QStringLiteral("41zz4"), chars({u'A', 0})},
        {tmChar_HexToAscii, "upper half", QStringLiteral("E9FF"), chars({u'é', u'ÿ'})},
        {tmChar_AsciiToHex, "codes to dump", QStringLiteral("ABC"), QStringLiteral("414243")},
        {tmChar_AsciiToHex, "Latin-1 codes", chars({u'é', u'ÿ', 0}), QStringLiteral("E9FF00")},
        {tmChar_AsciiToHex, "codes above 255 give 00", chars({u'€', u'A'}), QStringLiteral("0041")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.fn(c.in), c.out) << c.name;
}

// The four services answer through pkqtool call with the text in "result".
TEST(CodeTables, ServicesThroughPkqtoolCall)
{
    const struct {
        const char *service;
        QString in;
        QString out;
    } cases[] = {
        {"tmChar_HexToEbcdic", QStringLiteral("C1C2C30D"), QStringLiteral("ABC\r\n")},
        {"tmChar_EbcdicToHex", QStringLiteral("AB") + QChar(u'€'), QStringLiteral("C1C200")},
        {"tmChar_HexToAscii", QStringLiteral("414243"), QStringLiteral("ABC")},
        {"tmChar_AsciiToHex", QStringLiteral("A") + QChar(u'€'), QStringLiteral("4100")},
    };
    for (const auto &c : cases) {
        // The argument travels as compact UTF-8 JSON on the command line, so "€" reaches the
        // service as a character and is turned into 00 there.
        const QJsonObject in{{QStringLiteral("qmText"), c.in}};
        const pkqtest::ProcessResult r = pkqtest::runProgram(
            pkqtest::pkqtoolPath(), {QStringLiteral("call"), QString::fromLatin1(c.service),
                                     QString::fromUtf8(QJsonDocument(in).toJson(QJsonDocument::Compact))});
        ASSERT_EQ(r.exitCode, 0) << c.service << ": " << r.err.toStdString();
        // The answer is parsed before it is compared, so the CR LF of the first case is checked as
        // two characters and not as JSON escapes.
        EXPECT_EQ(QJsonDocument::fromJson(r.out.toUtf8()).object().value(QStringLiteral("result")).toString(), c.out)
            << c.service;
    }
}
