#pragma once
// The character tables of host data and the text conversions between hexadecimal dumps, EBCDIC
// and character codes.
//
// Three constant tables, built once and shared read-only by every conversion:
//  - the hexadecimal table: entry i is the two upper-case hexadecimal digits of i ("00" to "FF");
//  - the EBCDIC table: entry b is the character shown for the EBCDIC byte b (IBM code page 037
//    for 0x40 to 0xFE with a few characters of our own, "®" for the control bytes, "¿" for 0x0D
//    and 0x13, "*" for 0xFF); every character of it has a code from 0 to 255;
//  - the inverse table: entry c is the first EBCDIC byte whose character has the code c, or none.
#include <QString>

#include <array>
#include <cstdint>

namespace pkq {

// Hexadecimal table: two upper-case digits per byte value.
const std::array<std::array<char, 2>, 256> &hexTable();
// The byte a pair of characters stands for in the hexadecimal table, or -1 when the pair is not
// an entry of it (lookups are exact: "c1" is not found, "C1" is).
int hexTableLookup(QChar qmHigh, QChar qmLow);

// EBCDIC table: the code (0 to 255) of the character shown for each EBCDIC byte.
const std::array<std::uint8_t, 256> &ebcdicTable();

// Inverse table: the first EBCDIC byte showing each character code, -1 for a code the EBCDIC table
// does not hold.
const std::array<std::int16_t, 256> &ebcdicInverseTable();

// A hexadecimal dump of EBCDIC bytes to the characters of those bytes: pairs of characters (an odd
// last character is ignored), a pair not in the hexadecimal table counts as byte 0; "¥" becomes
// "&" and "¿" becomes CR LF.
QString tmChar_HexToEbcdic(const QString &qmText);
// Characters to the hexadecimal dump of their EBCDIC bytes (first position in the EBCDIC table;
// a character it does not hold gives "00").
QString tmChar_EbcdicToHex(const QString &qmText);
// A hexadecimal dump to the characters whose codes its pairs give (a pair not found gives code 0).
QString tmChar_HexToAscii(const QString &qmText);
// Characters to the hexadecimal dump of their codes; a character above code 255, which the table
// does not cover, gives "00" as an absent character does in tmChar_EbcdicToHex.
QString tmChar_AsciiToHex(const QString &qmText);

} // namespace pkq
