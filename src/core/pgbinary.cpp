// PostgreSQL binary values turned into the server's own texts.
#include "core/pgbinary.h"

#include <cstdint>
#include <limits>

namespace pkq::pgbinary {

namespace {

// Digits of v, at least width of them (zero-padded); returns the end of what was written.
char *putDigits(char *out, quint64 v, int width)
{
    char tmp[24];
    int n = 0;
    // Digits come out lowest first and are reversed below; do-while gives 0 its one digit. tmp
    // holds the 20 digits of the largest quint64, and width must not exceed its size.
    do {
        tmp[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    while (n < width)
        tmp[n++] = '0';
    while (n)
        *out++ = tmp[--n];
    return out;
}

char *putText(char *out, const char *s)
{
    while (*s)
        *out++ = *s++;
    return out;
}

// The proleptic Gregorian calendar date of a day counted from 1970-01-01 (year 0 is 1 BC), the
// calendar the server uses for every date.
void civilFromDays(qint64 z, qint64 &year, int &month, int &day)
{
    // Counts from 0000-03-01 instead, so that a leap day is the last day of its year. Day 0
    // becomes 719468: era 4, yoe 369, doy 306, mp 10, which is 1970-01-01.
    z += 719468;
    // Division truncates toward zero, so negative days are shifted first to round down; doe then
    // stays within 0 to 146096.
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    day = int(doy - (153 * mp + 2) / 5 + 1);
    month = int(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the March-based year, so they belong to the next calendar year.
    year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

// Days from 1970-01-01 to 2000-01-01, where the server counts from.
constexpr qint64 kEpochShift = 10957;

// "yyyy-mm-dd" of a day counted from 2000-01-01; the year as the era counts it, with bc set for
// the years before the common era.
char *putDate(char *out, qint64 days, bool &bc)
{
    qint64 year = 0;
    int month = 0, day = 0;
    civilFromDays(days + kEpochShift, year, month, day);
    // Year 0 is shown as 1 BC and year -1 as 2 BC; the caller appends the " BC", since in a
    // timestamp it follows the time.
    bc = year <= 0;
    const quint64 shown = quint64(bc ? 1 - year : year);
    if (shown <= 9999) {
        const int y = int(shown);
        out[0] = char('0' + y / 1000);
        out[1] = char('0' + y / 100 % 10);
        out[2] = char('0' + y / 10 % 10);
        out[3] = char('0' + y % 10);
        out += 4;
    } else {
        out = putDigits(out, shown, 4);
    }
    out[0] = '-';
    out[1] = char('0' + month / 10);
    out[2] = char('0' + month % 10);
    out[3] = '-';
    out[4] = char('0' + day / 10);
    out[5] = char('0' + day % 10);
    return out + 6;
}

} // namespace

int dateText(qint32 days, char *out)
{
    char *p = out;
    // The two extreme values stand for the infinities and must be caught before any calendar
    // arithmetic.
    if (days == std::numeric_limits<qint32>::min())
        p = putText(p, "-infinity");
    else if (days == std::numeric_limits<qint32>::max())
        p = putText(p, "infinity");
    else {
        bool bc = false;
        p = putDate(p, days, bc);
        if (bc)
            p = putText(p, " BC");
    }
    return int(p - out);
}

int timestampText(qint64 micros, char *out)
{
    char *p = out;
    if (micros == std::numeric_limits<qint64>::min())
        return int(putText(p, "-infinity") - out);
    if (micros == std::numeric_limits<qint64>::max())
        return int(putText(p, "infinity") - out);
    // One microsecond before 2000 gives day -1 and 86399999999 into it, hence "1999-12-31
    // 23:59:59.999999".
    qint64 days = 0, time = 0;
    dayAndTime(micros, days, time);
    bool bc = false;
    p = putDate(p, days, bc);
    *p++ = ' ';
    const qint64 secs = time / 1000000;
    const qint64 fraction = time % 1000000;
    p = putDigits(p, quint64(secs / 3600), 2);
    *p++ = ':';
    p = putDigits(p, quint64(secs / 60 % 60), 2);
    *p++ = ':';
    p = putDigits(p, quint64(secs % 60), 2);
    if (fraction) {
        *p++ = '.';
        char *const start = p;
        // Padding to six digits keeps the leading zeros: 50 becomes "000050", then ".00005". As
        // fraction is not zero, the trimming stops at a digit and never leaves a bare point.
        p = putDigits(p, quint64(fraction), 6);
        while (p > start && p[-1] == '0')
            --p;
    }
    if (bc)
        p = putText(p, " BC");
    return int(p - out);
}

bool numericParts(const char *p, int len, NumericParts &out)
{
    if (len < 8)
        return false;
    out.ndigits = qint16(uint16At(p));
    out.weight = qint16(uint16At(p + 2));
    out.sign = uint16At(p + 4);
    out.dscale = qint16(uint16At(p + 6));
    out.digits = p + 8;
    // The length must match the digit count exactly, so digit() cannot read past the value. NaN
    // and the infinities pass through the same check.
    if (out.ndigits < 0 || out.dscale < 0 || len != 8 + 2 * out.ndigits)
        return false;
    switch (out.sign) {
    case NumericParts::Positive:
    case NumericParts::Negative:
    case NumericParts::NaN:
    case NumericParts::PlusInfinity:
    case NumericParts::MinusInfinity: break;
    default: return false;
    }
    // Groups up to 9999 fit the four-character buffers that numericText fills.
    for (int d = 0; d < out.ndigits; ++d)
        if (out.digit(d) > 9999)
            return false;
    return true;
}

bool numericText(const char *p, int len, std::string &out)
{
    out.clear();
    NumericParts n;
    if (!numericParts(p, len, n))
        return false;
    switch (n.sign) {
    case NumericParts::NaN: out = "NaN"; return true;
    case NumericParts::PlusInfinity: out = "Infinity"; return true;
    case NumericParts::MinusInfinity: out = "-Infinity"; return true;
    default: break;
    }
    const int weight = n.weight, dscale = n.dscale;
    const auto digit = [&n](int d) { return n.digit(d); };
    out.reserve(size_t(qMax(weight + 1, 1) * 4 + dscale + 8));
    if (n.sign == NumericParts::Negative)
        out.push_back('-');
    char group[4];
    const auto putGroup = [&](int v) {
        putDigits(group, quint64(v), 4);
        out.append(group, 4);
    };
    int d = 0;
    if (weight < 0) {
        // Starts at a negative index when whole groups of zeros follow the point, as digit() gives
        // 0 outside the stored digits. Weight -2, digit 1234 and scale 8 give "0.00001234".
        d = weight + 1;
        out.push_back('0');
    } else {
        // The first group without its leading zeros, the others with all four digits.
        char first[8];
        out.append(first, size_t(putDigits(first, quint64(digit(0)), 1) - first));
        // Trailing zero groups need not be stored: the single digit 1 with weight 1 still prints
        // "10000".
        for (d = 1; d <= weight; ++d)
            putGroup(digit(d));
    }
    if (dscale > 0) {
        out.push_back('.');
        // Decimals are written in whole groups, then cut to the scale without rounding. Digits 1,
        // 2345, 6700 with weight 1 and scale 2 give "12345.6700", cut to "12345.67".
        const size_t end = out.size() + size_t(dscale);
        for (int i = 0; i < dscale; i += 4, ++d)
            putGroup(digit(d));
        out.resize(end);
    }
    return true;
}

} // namespace pkq::pgbinary
