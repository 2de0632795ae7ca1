/*
 * Turns one SQLite value of a result table into a QVariant, going by its storage class first and
 * the column's type second. decode gives the general value and hands back unchanged a text that
 * does not fit the column's type. bindable takes that result and replaces it only for Nulls and,
 * on request, for calendar texts, so decode has to run first.
 */
#include "run/storedvalue.h"

#include <QDateTime>
#include <QLocale>
#include <QTime>

#include <sqlite3.h>

namespace pkq::stored {

using FT = FieldType;

QVariant decode(sqlite3_value *v, const ResultColumn &c)
{
    // The storage class is taken before any text is asked for, because SQLite's text calls may
    // convert the value and leave its type undefined.
    const int st = sqlite3_value_type(v);
    if (st == SQLITE_NULL)
        return QVariant();
    const FT t = c.type;
    const auto text = [v]() {
        return QString::fromUtf16(static_cast<const char16_t *>(sqlite3_value_text16(v)), sqlite3_value_bytes16(v) / 2);
    };
    if (st == SQLITE_BLOB)
        return QByteArray(static_cast<const char *>(sqlite3_value_blob(v)), sqlite3_value_bytes(v));
    if (isIntegerType(t)) {
        if (st == SQLITE_INTEGER)
            return QVariant(qint64(sqlite3_value_int64(v)));
        if (st == SQLITE_FLOAT)
            return QVariant(sqlite3_value_double(v));
        return text();
    }
    if (t == FT::ftBoolean)
        return st == SQLITE_INTEGER ? QVariant(sqlite3_value_int64(v) != 0) : QVariant(text());
    if (isFloatType(t))
        return st == SQLITE_TEXT ? QVariant(text()) : QVariant(sqlite3_value_double(v));
    // With scale 2, INTEGER 12 gives "12.00" and REAL 12.5 gives "12.50"; without a scale a REAL
    // gets the shortest digits that read back to the same double.
    if (isDecimalType(t)) {
        // a whole amount stored as an integer still has the column's decimals
        if (st == SQLITE_INTEGER)
            return c.scale > 0 ? QString::number(qint64(sqlite3_value_int64(v))) + QLatin1Char('.')
                                     + QString(c.scale, QLatin1Char('0'))
                               : QString::number(qint64(sqlite3_value_int64(v)));
        if (st == SQLITE_FLOAT) {
            const double d = sqlite3_value_double(v);
            return c.scale > 0 ? QString::number(d, 'f', c.scale)
                               : QString::number(d, 'f', QLocale::FloatingPointShortest);
        }
        return text();
    }
    if (st != SQLITE_TEXT)
        return st == SQLITE_INTEGER ? QVariant(qint64(sqlite3_value_int64(v))) : QVariant(sqlite3_value_double(v));
    if (isDateTimeType(t)) {
        const char *p = reinterpret_cast<const char *>(sqlite3_value_text(v));
        const int n = sqlite3_value_bytes(v);
        Moment m;
        if (t == FT::ftDate)
            return readDate(p, n, m) ? QVariant(QDate(m.year, m.month, m.day)) : QVariant(text());
        if (t == FT::ftTime)
            return readTime(p, n, m) ? QVariant(QTime(m.hour, m.minute, m.second, m.msec)) : QVariant(text());
        if (readTimestamp(p, n, m)) {
            // A local time skipped by a clock change may give an invalid QDateTime; the stored
            // text is then returned.
            const QDateTime dt(QDate(m.year, m.month, m.day), QTime(m.hour, m.minute, m.second, m.msec));
            if (dt.isValid())
                return dt;
        }
        return text();
    }
    if (isBlobType(t))
        return QByteArray(reinterpret_cast<const char *>(sqlite3_value_text(v)), sqlite3_value_bytes(v));
    return text();
}

QVariant bindable(sqlite3_value *v, const ResultColumn &c, bool calendarAsText, const QVariant &decoded)
{
    const int st = sqlite3_value_type(v);
    // The null keeps a type, bytes or text, where decode gives an untyped QVariant.
    if (st == SQLITE_NULL)
        return isBlobType(c.type) ? QVariant(QMetaType::fromType<QByteArray>())
                                  : QVariant(QMetaType::fromType<QString>());
    if (st == SQLITE_TEXT && calendarAsText && isDateTimeType(c.type))
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_value_text(v)), sqlite3_value_bytes(v));
    return decoded;
}

} // namespace pkq::stored
