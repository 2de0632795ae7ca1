#pragma once
// Reading UTF-8 bytes one code point at a time, for the paths that take texts as bytes straight
// from SQLite (storing a SQLite source's texts, writing the result table's texts to a file) and
// must tell well-formed UTF-8 from bytes a driver would have replaced.
#include <cstddef>

namespace pkq::utf8 {

// Next code point of the text at p (before end), p moved past it; false when the bytes there are
// not well-formed UTF-8 (a bad lead or continuation byte, a cut sequence, an overlong form, a
// surrogate or a code point beyond U+10FFFF).
inline bool nextCodePoint(const unsigned char *&p, const unsigned char *end, char32_t &cp)
{
    const unsigned char b = *p;
    int more;
    char32_t min;
    if (b < 0x80) {
        cp = b;
        ++p;
        return true;
    } else if ((b & 0xE0) == 0xC0) {
        cp = b & 0x1F, more = 1, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        cp = b & 0x0F, more = 2, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        cp = b & 0x07, more = 3, min = 0x10000;
    } else {
        return false;
    }
    if (end - p <= more)
        return false;
    for (int i = 1; i <= more; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return false;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    p += more + 1;
    return true;
}

// Whether the n bytes at p are well-formed UTF-8.
inline bool isWellFormed(const unsigned char *p, std::size_t n)
{
    const unsigned char *const end = p + n;
    char32_t cp;
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        if (!nextCodePoint(p, end, cp))
            return false;
    }
    return true;
}

} // namespace pkq::utf8
