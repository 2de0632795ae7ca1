#pragma once
// The stored form of the values of a result table, read in one place.
//
// A result table keeps each value in the storage class and text form ResultDatabase writes
// (see resultdb.h): dates "yyyy-MM-dd", times "hh:mm:ss", "hh:mm:ss.zzz" or "hh:mm:ss.ffffff",
// timestamps "yyyy-MM-dd hh:mm:ss.zzz" or "yyyy-MM-dd hh:mm:ss.ffffff" when there are microseconds
// (a "T" for the blank and other fraction lengths are read too; what is shown is cut to the
// millisecond, never rounded),
// decimals as REAL when their digits read back exactly and else as their exact text, booleans
// as INTEGER 1/0, large objects as BLOB, Null as NULL (an empty text is a text, not Null).
// Any value of a date, time or timestamp column that is not in its stored form is a text a
// driver gave and no calendar holds: a date before Christ ("0044-03-15 BC"), PostgreSQL's
// "infinity" and "-infinity", the end of the day "24:00:00". Such a text is the value, shown and
// written as it is, never read as a nearby calendar value.
//
// The readers below decide which bytes are a stored date, time or timestamp; the grid (its
// display, filter and search), the export (also its fast path over the bytes) and the readers of
// result tables all take that decision from here.
#include "run/resultdb.h"

#include <QDate>

struct sqlite3_value;

namespace pkq::stored {

// The calendar fields of a stored date, time or timestamp.
struct Moment {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, msec = 0;
};

namespace detail {
inline int digits(const char *p, int count)
{
    int v = 0;
    for (int k = 0; k < count; ++k) {
        if (p[k] < '0' || p[k] > '9')
            return -1;
        v = v * 10 + (p[k] - '0');
    }
    return v;
}

// "yyyy-MM-dd" at p (10 bytes there) naming a real day of the years 1 to 9999.
inline bool dayAt(const char *p, Moment &m)
{
    if (p[4] != '-' || p[7] != '-')
        return false;
    m.year = digits(p, 4), m.month = digits(p + 5, 2), m.day = digits(p + 8, 2);
    return m.year > 0 && m.month >= 0 && m.day >= 0 && QDate::isValid(m.year, m.month, m.day);
}

// "hh:mm:ss" at p (8 bytes there) below 24:00:00.
inline bool clockAt(const char *p, Moment &m)
{
    if (p[2] != ':' || p[5] != ':')
        return false;
    m.hour = digits(p, 2), m.minute = digits(p + 3, 2), m.second = digits(p + 6, 2);
    return m.hour >= 0 && m.hour < 24 && m.minute >= 0 && m.minute < 60 && m.second >= 0 && m.second < 60;
}
} // namespace detail

// A stored date: exactly "yyyy-MM-dd" naming a real day.
inline bool readDate(const char *p, qsizetype n, Moment &m) { return n == 10 && detail::dayAt(p, m); }

// A stored time: exactly "hh:mm:ss", "hh:mm:ss.zzz" or "hh:mm:ss.ffffff", below 24:00:00; the
// milliseconds are the first three digits of the fraction (the rest cut).
inline bool readTime(const char *p, qsizetype n, Moment &m)
{
    if (n != 8 && !((n == 12 || n == 15) && p[8] == '.'))
        return false;
    m.msec = n > 8 ? detail::digits(p + 9, 3) : 0;
    return m.msec >= 0 && (n != 15 || detail::digits(p + 12, 3) >= 0) && detail::clockAt(p, m);
}

// A stored timestamp: "yyyy-MM-dd hh:mm:ss" (a blank or "T" between), with nothing after it or
// with "." and one or more digits, of which the first three are the milliseconds (the rest cut).
inline bool readTimestamp(const char *p, qsizetype n, Moment &m)
{
    if (n < 19 || (p[10] != ' ' && p[10] != 'T') || !detail::dayAt(p, m) || !detail::clockAt(p + 11, m))
        return false;
    m.msec = 0;
    if (n == 19)
        return true;
    if (p[19] != '.' || n == 20)
        return false;
    for (qsizetype k = 20; k < n; ++k) {
        if (p[k] < '0' || p[k] > '9')
            return false;
        if (k < 23)
            m.msec = m.msec * 10 + (p[k] - '0');
    }
    for (qsizetype k = n; k < 23; ++k)
        m.msec *= 10;
    return true;
}

// The value of a stored cell as the rest of the system sees it: integers qint64, floats double,
// decimals their exact text with "." as separator (a REAL with the column's decimals), booleans
// bool, dates QDate, times QTime, timestamps QDateTime (local time), large objects QByteArray,
// texts QString (also the texts of date, time and timestamp columns that are not in their stored
// form), Null an invalid QVariant.
QVariant decode(sqlite3_value *value, const ResultColumn &column);

// The value of a stored cell as a parameter for another database: decode()'s value, except that,
// with calendarAsText, every value of a date, time or timestamp column is its stored text (ISO
// form with the whole fraction, or the driver's text), which the native drivers hand on as it is
// where a QDateTime would lose the microseconds. A Null is a null text, or null bytes in a
// large-object column. decoded is decode()'s value of the same cell, which the caller has already.
QVariant bindable(sqlite3_value *value, const ResultColumn &column, bool calendarAsText, const QVariant &decoded);

} // namespace pkq::stored
