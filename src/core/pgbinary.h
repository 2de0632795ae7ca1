#pragma once
// PostgreSQL values in the binary form of a COPY stream: integers in network byte order, and the
// texts the server itself would print for dates, timestamps and numerics (ISO date style), so
// that a binary stream is stored exactly as the text stream of the same query is.
#include <QtGlobal>

#include <string>

namespace pkq::pgbinary {

inline quint16 uint16At(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return quint16((u[0] << 8) | u[1]);
}
inline quint32 uint32At(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
}
inline quint64 uint64At(const char *p) { return (quint64(uint32At(p)) << 32) | uint32At(p + 4); }

// A timestamp's microseconds since 2000-01-01 00:00:00 split into whole days (rounded down, so
// that times before 2000 fall in their own day) and the microseconds into that day.
inline void dayAndTime(qint64 micros, qint64 &days, qint64 &timeOfDay)
{
    constexpr qint64 kMicrosPerDay = qint64(86400) * 1000000;
    days = micros / kMicrosPerDay;
    timeOfDay = micros % kMicrosPerDay;
    if (timeOfDay < 0) {
        timeOfDay += kMicrosPerDay;
        --days;
    }
}

// The longest text dateText() and timestampText() write.
constexpr int kDateTextChars = 48;

// The server's text of a date given as days since 2000-01-01: "yyyy-mm-dd", more digits past
// 9999, " BC" after the years before the common era, "infinity" and "-infinity". Returns the
// length written to out (at least kDateTextChars bytes).
int dateText(qint32 days, char *out);

// The server's text of a timestamp without time zone given as microseconds since 2000-01-01
// 00:00:00: "yyyy-mm-dd hh:mm:ss", then "." and the microseconds without their trailing zeros
// when there are any, " BC" as for dates, "infinity" and "-infinity". Returns the length written.
int timestampText(qint64 micros, char *out);

// A numeric in its binary form: digit count, weight (of the first digit, in powers of 10000),
// sign, display scale (decimals shown), then the base-10000 digits.
struct NumericParts {
    enum Sign : quint16 { Positive = 0x0000, Negative = 0x4000, NaN = 0xC000, PlusInfinity = 0xD000,
                          MinusInfinity = 0xF000 };
    int ndigits = 0;
    int weight = 0;
    quint16 sign = Positive;
    int dscale = 0;
    const char *digits = nullptr;
    int digit(int d) const { return d >= 0 && d < ndigits ? int(uint16At(digits + 2 * d)) : 0; }
};
// False when the bytes are no such value (wrong length, unknown sign, a digit past 9999).
bool numericParts(const char *p, int len, NumericParts &out);

// The server's text of a numeric in its binary form (digit count, weight, sign, display scale and
// base-10000 digits): the exact digits with the scale's decimals, "NaN", "Infinity",
// "-Infinity". False (out unspecified) when the bytes are not such a value.
bool numericText(const char *p, int len, std::string &out);

} // namespace pkq::pgbinary
