#include "run/resultdb.h"

#include "core/dbaccess.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/pgbinary.h"
#include "core/pgtypes.h"
#include "core/privatefiles.h"
#include "core/sqliteutil.h"
#include "run/storedvalue.h"
#include "run/utf8text.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QStringEncoder>
#include <QTime>

#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace pkq {

using FT = FieldType;

namespace {

// Runs an undo step when the scope ends before done() was called: the clean-up of a store that
// failed (or was left by any other exit) without a catch block of its own.
template <typename Undo> class UndoUnlessDone {
public:
    explicit UndoUnlessDone(Undo undo) : m_undo(std::move(undo)) {}
    ~UndoUnlessDone()
    {
        if (m_done)
            return;
        try {
            m_undo();
        } catch (...) {
            // the failure that got here is the one to report
        }
    }
    UndoUnlessDone(const UndoUnlessDone &) = delete;
    UndoUnlessDone &operator=(const UndoUnlessDone &) = delete;
    void done() { m_done = true; }

private:
    Undo m_undo;
    bool m_done = false;
};

// Keeps a progress handler on the connection for the scope (none when no callback is given);
// the connection has none afterwards.
class ProgressHandlerScope {
public:
    ProgressHandlerScope(sqlite3 *db, int instructions, int (*callback)(void *), void *context) : m_db(db)
    {
        if (callback)
            sqlite3_progress_handler(m_db, instructions, callback, context);
    }
    ~ProgressHandlerScope() { sqlite3_progress_handler(m_db, 0, nullptr, nullptr); }
    ProgressHandlerScope(const ProgressHandlerScope &) = delete;
    ProgressHandlerScope &operator=(const ProgressHandlerScope &) = delete;

private:
    sqlite3 *m_db;
};

bool isTextDateType(FieldType t) { return isDateTimeType(t); }

// Digits of a decimal text when it can be stored as REAL and read back to the same text with
// `scale` decimals: optional "-", digits without leading zeros (or one "0"), optional "." with
// exactly `scale` digits, at most 15 significant digits, not a negative zero.
template <typename Ch> bool decimalCharsFitReal(const Ch *s, qsizetype n, int scale)
{
    const auto digit = [](Ch c) { return c >= Ch('0') && c <= Ch('9'); };
    if (n == 0)
        return false;
    qsizetype i = s[0] == Ch('-') ? 1 : 0;
    const qsizetype intStart = i;
    while (i < n && digit(s[i]))
        ++i;
    const qsizetype intLen = i - intStart;
    if (intLen == 0 || (intLen > 1 && s[intStart] == Ch('0')))
        return false;
    qsizetype decLen = 0;
    if (i < n) {
        if (s[i] != Ch('.'))
            return false;
        const qsizetype decStart = ++i;
        while (i < n && digit(s[i]))
            ++i;
        if (i != n)
            return false;
        decLen = i - decStart;
        if (decLen == 0)
            return false;
    }
    if (decLen != scale)
        return false;
    // Significant digits: everything but the leading zeros.
    int sig = 0;
    bool nonZero = false;
    for (qsizetype k = intStart; k < n; ++k) {
        if (!digit(s[k]))
            continue;
        if (s[k] != Ch('0'))
            nonZero = true;
        if (nonZero)
            ++sig;
    }
    if (!nonZero && intStart == 1)
        return false; // "-0.00"
    return sig <= 15;
}

bool decimalFitsReal(const QString &s, int scale)
{
    return decimalCharsFitReal(reinterpret_cast<const char16_t *>(s.utf16()), s.size(), scale);
}

void bindText(sqlite3_stmt *stmt, int idx, const QString &text)
{
    // The database is UTF-8: converting here is cheaper than SQLite's own UTF-16 translation.
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(stmt, idx, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

void bindTimestamp(sqlite3_stmt *stmt, int idx, const QDateTime &dt)
{
    const QDate d = dt.date();
    const QTime t = dt.time();
    char buf[40];
    const int len = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", d.year(), d.month(), d.day(),
                                  t.hour(), t.minute(), t.second(), t.msec());
    sqlite3_bind_text(stmt, idx, buf, len, SQLITE_TRANSIENT);
}

void bindDate(sqlite3_stmt *stmt, int idx, const QDate &d)
{
    char buf[16];
    const int len = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year(), d.month(), d.day());
    sqlite3_bind_text(stmt, idx, buf, len, SQLITE_TRANSIENT);
}

void bindTime(sqlite3_stmt *stmt, int idx, const QTime &t)
{
    char buf[16];
    const int len =
        t.msec() ? std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", t.hour(), t.minute(), t.second(), t.msec())
                 : std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour(), t.minute(), t.second());
    sqlite3_bind_text(stmt, idx, buf, len, SQLITE_TRANSIENT);
}

// The stored fraction of a time or timestamp from the digits of a source's fraction, cut and never
// rounded (rounding could carry into the next second, day or year): "." and the milliseconds, or
// "." and the microseconds when the value has any below the millisecond (digits past the sixth are
// cut). Writes 4 or 7 bytes to out and returns that length. Ch is the text's code unit.
template <typename Ch> int storedFraction(const Ch *digits, qsizetype count, char *out)
{
    out[0] = '.';
    bool micro = false;
    for (int k = 0; k < 6; ++k) {
        const char c = k < count ? char(digits[k]) : '0';
        out[1 + k] = c;
        micro = micro || (k >= 3 && c != '0');
    }
    return micro ? 7 : 4;
}

// The stored form of a date, time or timestamp text that already has it ("yyyy-MM-dd",
// "hh:mm:ss[.fraction]", "yyyy-MM-dd hh:mm:ss[.fraction]" with a blank or "T"), written to out (at
// least kStoredDateChars bytes); its length, 0 for any other text. Ch is the text's code unit
// (UTF-16 or UTF-8).
constexpr int kStoredDateChars = 32;
template <typename Ch> int normalizedDateChars(const Ch *s, qsizetype n, FieldType t, char *out)
{
    const auto digits = [&](qsizetype from, qsizetype count) {
        for (qsizetype k = from; k < from + count; ++k)
            if (s[k] < Ch('0') || s[k] > Ch('9'))
                return false;
        return true;
    };
    if (t == FieldType::ftTime) {
        // "hh:mm:ss" below 24:00:00, with a fraction only when it is not zero.
        if (n < 8 || (n > 8 && (n == 9 || s[8] != Ch('.') || !digits(9, n - 9))) || s[2] != Ch(':') || s[5] != Ch(':')
            || !digits(0, 2) || !digits(3, 2) || !digits(6, 2) || s[0] > Ch('2') || (s[0] == Ch('2') && s[1] > Ch('3'))
            || s[3] > Ch('5') || s[6] > Ch('5'))
            return 0;
        for (int k = 0; k < 8; ++k)
            out[k] = char(s[k]);
        if (n == 8)
            return 8;
        const int f = storedFraction(s + 9, n - 9, out + 8);
        return f == 4 && out[9] == '0' && out[10] == '0' && out[11] == '0' ? 8 : 8 + f;
    }
    if (n < 10 || !digits(0, 4) || s[4] != Ch('-') || !digits(5, 2) || s[7] != Ch('-') || !digits(8, 2))
        return 0;
    if (t == FieldType::ftDate && n != 10)
        return 0;
    for (int k = 0; k < 10; ++k)
        out[k] = char(s[k]);
    if (t == FieldType::ftDate)
        return 10;
    if (n == 10) {
        std::memcpy(out + 10, " 00:00:00.000", 13);
        return 23;
    }
    if (n < 19 || (s[10] != Ch(' ') && s[10] != Ch('T')) || !digits(11, 2) || s[13] != Ch(':') || !digits(14, 2)
        || s[16] != Ch(':') || !digits(17, 2))
        return 0;
    if (n > 19 && (s[19] != Ch('.') || n < 21 || !digits(20, n - 20)))
        return 0;
    out[10] = ' ';
    for (int k = 11; k < 19; ++k)
        out[k] = char(s[k]);
    return 19 + storedFraction(s + 20, qMax<qsizetype>(0, n - 20), out + 19);
}

int normalizedDateText(QStringView s, FieldType t, char *out)
{
    return normalizedDateChars(s.utf16(), s.size(), t, out);
}

// Binds a text as UTF-8 written into the column's own buffer, which stays as it is until the row
// is stored (so SQLite takes it without a copy of its own).
void bindTextBuffered(sqlite3_stmt *stmt, int idx, QStringView text, QByteArray &buf)
{
    static const QStringEncoder::Flags flags = QStringEncoder::Flag::Stateless;
    QStringEncoder utf8(QStringEncoder::Utf8, flags);
    const qsizetype need = text.size() * 3 + 1;
    if (buf.size() < need)
        buf.resize(need);
    char *const begin = buf.data();
    char *const end = utf8.appendToBuffer(begin, text);
    sqlite3_bind_text(stmt, idx, begin, int(end - begin), SQLITE_STATIC);
}

// The trimmed text of an integer or boolean column's value: its integer, a boolean's "true" or
// "false" (any letter case) as 1 or 0, anything else the text itself.
void bindIntegerText(sqlite3_stmt *stmt, int idx, FT t, const QString &s, QByteArray &buf)
{
    bool ok = false;
    const qint64 v = s.toLongLong(&ok);
    if (ok)
        sqlite3_bind_int64(stmt, idx, v);
    else if (t == FT::ftBoolean
             && (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
                 || s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0))
        sqlite3_bind_int64(stmt, idx, s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ? 1 : 0);
    else
        bindTextBuffered(stmt, idx, s, buf);
}

// A time or timestamp of field i whose source has digits below the millisecond, bound in its
// stored form with them; false for every other value.
bool bindSubMilliseconds(sqlite3_stmt *stmt, int idx, FieldType t, const DbQuery &q, int i, QByteArray &buf)
{
    const QString text = q.field(i).subMillisecondText();
    if (text.isEmpty())
        return false;
    if (buf.size() < kStoredDateChars)
        buf.resize(kStoredDateChars);
    const int len = normalizedDateText(text, t, buf.data());
    if (!len)
        return false;
    sqlite3_bind_text(stmt, idx, buf.constData(), len, SQLITE_STATIC);
    return true;
}

// Binds the value of source field i as the column's storage form.
void bindSourceValue(sqlite3_stmt *stmt, int idx, const ResultColumn &c, const DbQuery &q, int i, QByteArray &buf)
{
    const QVariant raw = q.value(i);
    if (!raw.isValid() || raw.isNull()) {
        sqlite3_bind_null(stmt, idx);
        return;
    }
    const int mt = raw.metaType().id();
    const FT t = c.type;
    if (isIntegerType(t) || t == FT::ftBoolean) {
        switch (mt) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::Long: sqlite3_bind_int64(stmt, idx, raw.toLongLong()); return;
        case QMetaType::UInt:
        case QMetaType::UShort:
        case QMetaType::UChar:
        case QMetaType::ULong:
        case QMetaType::ULongLong: sqlite3_bind_int64(stmt, idx, qint64(raw.toULongLong())); return;
        case QMetaType::Bool: sqlite3_bind_int64(stmt, idx, raw.toBool() ? 1 : 0); return;
        case QMetaType::Double:
        case QMetaType::Float: {
            const double d = raw.toDouble();
            if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18)
                sqlite3_bind_int64(stmt, idx, qint64(d));
            else
                sqlite3_bind_double(stmt, idx, d);
            return;
        }
        default: bindIntegerText(stmt, idx, t, raw.toString().trimmed(), buf); return;
        }
    }
    if (isFloatType(t)) {
        bool ok = true;
        const double d = mt == QMetaType::QString ? raw.toString().trimmed().toDouble(&ok) : raw.toDouble(&ok);
        if (ok)
            sqlite3_bind_double(stmt, idx, d);
        else
            bindTextBuffered(stmt, idx, raw.toString(), buf);
        return;
    }
    if (isDecimalType(t)) {
        switch (mt) {
        case QMetaType::Double:
        case QMetaType::Float: sqlite3_bind_double(stmt, idx, raw.toDouble()); return;
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Long:
        case QMetaType::ULong: sqlite3_bind_int64(stmt, idx, raw.toLongLong()); return;
        default: {
            const QString s = raw.toString().trimmed();
            if (decimalFitsReal(s, c.scale))
                sqlite3_bind_double(stmt, idx, s.toDouble());
            else
                bindTextBuffered(stmt, idx, s, buf);
            return;
        }
        }
    }
    if (isTextDateType(t)) {
        // A date or time the driver could not read has no calendar form: its text, if the driver
        // has one, or Null. Never the fields of an invalid value.
        if ((mt == QMetaType::QDate && !static_cast<const QDate *>(raw.constData())->isValid())
            || (mt == QMetaType::QDateTime && !static_cast<const QDateTime *>(raw.constData())->isValid())
            || (mt == QMetaType::QTime && !static_cast<const QTime *>(raw.constData())->isValid())) {
            const QString text = raw.toString();
            if (text.isEmpty())
                sqlite3_bind_null(stmt, idx);
            else
                bindTextBuffered(stmt, idx, text, buf);
            return;
        }
        if (t == FT::ftDate) {
            if (mt == QMetaType::QDate) {
                bindDate(stmt, idx, raw.toDate());
                return;
            }
            if (mt == QMetaType::QDateTime) {
                bindDate(stmt, idx, raw.toDateTime().date());
                return;
            }
        } else if (t == FT::ftTime) {
            if (mt == QMetaType::QTime) {
                if (!bindSubMilliseconds(stmt, idx, t, q, i, buf))
                    bindTime(stmt, idx, raw.toTime());
                return;
            }
        } else if (mt == QMetaType::QDateTime) {
            if (!bindSubMilliseconds(stmt, idx, t, q, i, buf))
                bindTimestamp(stmt, idx, raw.toDateTime());
            return;
        } else if (mt == QMetaType::QDate) {
            bindTimestamp(stmt, idx, raw.toDate().startOfDay());
            return;
        }
        // Text already in the stored form (SQLite sources keep dates as text) goes in as it is.
        if (mt == QMetaType::QString) {
            if (buf.size() < kStoredDateChars)
                buf.resize(kStoredDateChars);
            const int len = normalizedDateText(*static_cast<const QString *>(raw.constData()), t, buf.data());
            if (len) {
                sqlite3_bind_text(stmt, idx, buf.constData(), len, SQLITE_STATIC);
                return;
            }
        }
        // Another form: let the access layer read it as a date-time.
        const QVariant v = q.field(i).asVariant();
        switch (v.metaType().id()) {
        case QMetaType::QDate: bindDate(stmt, idx, v.toDate()); return;
        case QMetaType::QTime:
            if (v.toTime().isValid()) {
                bindTime(stmt, idx, v.toTime());
                return;
            }
            break;
        case QMetaType::QDateTime:
            if (t == FT::ftDate)
                bindDate(stmt, idx, v.toDateTime().date());
            else
                bindTimestamp(stmt, idx, v.toDateTime());
            return;
        default: break;
        }
        bindTextBuffered(stmt, idx, raw.toString(), buf);
        return;
    }
    if (isBlobType(t)) {
        const QByteArray b = mt == QMetaType::QByteArray ? raw.toByteArray() : q.field(i).asBytes();
        sqlite3_bind_blob64(stmt, idx, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
        return;
    }
    if (mt == QMetaType::QString) {
        bindTextBuffered(stmt, idx, raw.toString(), buf);
        return;
    }
    bindTextBuffered(stmt, idx, q.field(i).asString(), buf);
}

// Field type of a column the local SQL engine computed, from the value's storage class.
FieldType typeOfStorage(int storage)
{
    switch (storage) {
    case SQLITE_INTEGER: return FT::ftLargeint;
    case SQLITE_FLOAT: return FT::ftFloat;
    case SQLITE_BLOB: return FT::ftBlob;
    default: return FT::ftWideMemo;
    }
}

} // namespace

QString resultColumnDeclType(FieldType t)
{
    if (isIntegerType(t) || t == FT::ftBoolean)
        return QStringLiteral("INTEGER");
    if (isFloatType(t))
        return QStringLiteral("REAL");
    if (isDecimalType(t))
        return QString(); // no affinity: exact texts stay texts, exact REALs stay REALs
    if (isBlobType(t))
        return QStringLiteral("BLOB");
    return QStringLiteral("TEXT");
}

// ---- database ------------------------------------------------------------------------------

ResultDatabase::ResultDatabase()
{
    usePrivateSqliteTempFolder(); // its pages spill into a temporary file only this user can reach
    const int rc =
        sqlite3_open_v2("", &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const QString text = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("sqlite3_open_v2");
        if (m_db)
            sqlite3_close(m_db);
        m_db = nullptr;
        throw ResultStoreError(text);
    }
    // Streaming dates makes Qt ask for the local time zone once per value; with TZ unset the C
    // library reads the zone file again on every such call. Naming the same zone the library
    // already uses keeps it read once.
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
    // Pages of 8 KiB and a page cache of 16 MiB; beyond it the pages go to the anonymous
    // temporary file (and so to the system's file cache). A larger cache stores rows no faster
    // and makes sorts (GROUP BY, ORDER BY over a result table) slower: the engine sorts in memory
    // up to the cache size, in runs that no longer fit the processor caches.
    exec(QStringLiteral("PRAGMA page_size = 8192"));
    exec(QStringLiteral("PRAGMA cache_size = -16384"));
    exec(QStringLiteral("PRAGMA foreign_keys = OFF"));
}

ResultDatabase::~ResultDatabase()
{
    if (m_db)
        sqlite3_close_v2(m_db);
}

QString ResultDatabase::tableName(int n)
{
    return n == kStaging ? QStringLiteral("CRVN_VSTAGE") : QStringLiteral("CRVN_VTAB") + QString::number(n);
}

int ResultDatabase::tableNumber(const QString &name)
{
    QString s = name.trimmed();
    s.remove(QLatin1Char('"'));
    s.remove(QLatin1Char('['));
    s.remove(QLatin1Char(']'));
    s.remove(QLatin1Char(';'));
    s = s.trimmed().toUpper();
    if (!s.startsWith(QLatin1String("CRVN_VTAB")))
        return -1;
    const QString digits = s.mid(9);
    if (digits.isEmpty() || digits.size() > 2)
        return -1;
    bool ok = false;
    const int n = digits.toInt(&ok);
    return ok && n >= 0 && n < 20 && QString::number(n) == digits ? n : -1;
}

void ResultDatabase::raiseEngineError(const QString &context) const
{
    QString text = QString::fromUtf8(sqlite3_errmsg(m_db));
    if (!context.isEmpty())
        text = context + QStringLiteral(": ") + text;
    throw DbError(text, DbErrorKind::SQLite, QString::number(sqlite3_extended_errcode(m_db)));
}

ResultDatabase::BusyScope::BusyScope(const ResultDatabase &db) : m_db(db) { ++m_db.m_busyDepth; }

ResultDatabase::BusyScope::~BusyScope()
{
    if (--m_db.m_busyDepth == 0)
        m_db.becomeIdle();
}

int ResultDatabase::addIdleListener(std::function<void()> listener) const
{
    m_idleListeners.insert(++m_listenerSeq, std::move(listener));
    return m_listenerSeq;
}

void ResultDatabase::removeIdleListener(int id) const { m_idleListeners.remove(id); }

void ResultDatabase::execWhenIdle(const QString &sql) const
{
    if (isBusy()) {
        m_idleStatements << sql;
        return;
    }
    sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
}

void ResultDatabase::becomeIdle() const
{
    // What waited for the end of the work runs first, then the listeners hear of it (a listener
    // may remove itself or others: each is looked up again before it is called).
    const QStringList statements = std::exchange(m_idleStatements, {});
    for (const QString &sql : statements)
        sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
    const QList<int> ids = m_idleListeners.keys();
    for (int id : ids) {
        const auto it = m_idleListeners.constFind(id);
        if (it == m_idleListeners.cend())
            continue;
        const std::function<void()> listener = it.value();
        try {
            listener();
        } catch (...) {
            // a listener only asks for a repaint; nothing to report from the end of a scope
        }
    }
}

void ResultDatabase::exec(const QString &sql) const
{
    char *err = nullptr;
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        const QString text = err ? QString::fromUtf8(err) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_free(err);
        throw DbError(text, DbErrorKind::SQLite, QString::number(rc));
    }
}

const QVector<ResultColumn> &ResultDatabase::columns(int n) const
{
    static const QVector<ResultColumn> none;
    const auto it = m_tables.constFind(n);
    return it == m_tables.cend() ? none : it->columns;
}

qint64 ResultDatabase::rowCount(int n) const
{
    const auto it = m_tables.constFind(n);
    return it == m_tables.cend() ? 0 : it->rows;
}

ResultOrder ResultDatabase::order(int n) const
{
    const auto it = m_tables.constFind(n);
    return it == m_tables.cend() ? ResultOrder() : it->order;
}

void ResultDatabase::createTable(int n, const QVector<ResultColumn> &columns)
{
    close(n);
    QStringList defs;
    for (const ResultColumn &c : columns) {
        const QString decl = resultColumnDeclType(c.type);
        defs << (decl.isEmpty() ? sqliteQuoted(c.name) : sqliteQuoted(c.name) + QLatin1Char(' ') + decl);
    }
    try {
        exec(QStringLiteral("DROP TABLE IF EXISTS ") + sqliteQuoted(tableName(n)));
        exec(QStringLiteral("CREATE TABLE ") + sqliteQuoted(tableName(n)) + QStringLiteral(" (")
             + defs.join(QStringLiteral(", ")) + QStringLiteral(")"));
    } catch (const DbError &e) {
        throw ResultStoreError(e.message());
    }
    TableInfo info;
    info.columns = columns;
    m_tables.insert(n, info);
}

namespace {
// Column names made unique (SQLite refuses a table with two equal names): later copies get "_1",
// "_2", ...; an empty name becomes "COLUMN" + its position.
void uniqueNames(QVector<ResultColumn> &cols)
{
    QSet<QString> seen;
    for (int i = 0; i < cols.size(); ++i) {
        QString name = cols[i].name.isEmpty() ? QStringLiteral("COLUMN") + QString::number(i + 1) : cols[i].name;
        QString candidate = name;
        int k = 0;
        while (seen.contains(candidate.toUpper()))
            candidate = name + QLatin1Char('_') + QString::number(++k);
        seen.insert(candidate.toUpper());
        cols[i].name = candidate;
    }
}

// "INSERT INTO table VALUES (?,...),(?,...)": rows of the given number of columns; the values of
// row r are the parameters r * columns + 1 to (r + 1) * columns.
QString insertSql(const QString &table, int columns, int rows = 1)
{
    QString row = QStringLiteral("(");
    for (int i = 0; i < columns; ++i)
        row += i ? QStringLiteral(",?") : QStringLiteral("?");
    row += QLatin1Char(')');
    QString sql = QStringLiteral("INSERT INTO \"") + table + QStringLiteral("\" VALUES ");
    for (int r = 0; r < rows; ++r) {
        if (r)
            sql += QLatin1Char(',');
        sql += row;
    }
    return sql;
}

// The insert statements of a store: one for a single row and, where the source binds several
// rows at once, one for a group of rows. The engine's work for each statement run (starting it,
// opening the table, seeking its end, releasing its registers) is then spent once a group
// instead of once a row: about a third of the time of storing narrow rows.
struct RowInserts {
    sqlite3_stmt *one = nullptr;
    sqlite3_stmt *group = nullptr; // null when the store goes row by row
    int groupRows = 1;
};

// What the source bound: the statement to run and how many rows it holds (0: no more rows).
struct BoundRows {
    sqlite3_stmt *insert = nullptr;
    int rows = 0;
};

// Rows in a group insert: enough to spread the statement's own work thin, few enough parameters
// to stay within the engine's limit and the processor's caches.
constexpr int kInsertGroupRows = 20;
constexpr int kInsertGroupParameters = 2000;

int insertGroupRows(sqlite3 *db, int columns, int wanted)
{
    if (wanted <= 1 || columns <= 0)
        return 1;
    const int limit = qMin(sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, -1), kInsertGroupParameters);
    return qBound(1, qMin(wanted, limit / columns), wanted);
}
} // namespace

template <typename BindRows, typename StopSource>
qint64 ResultDatabase::storeRows(int n, const QList<DbFieldDef> &fields, const RowProgress &progress, int groupRows,
                                 BindRows &&bindRows, StopSource &&stopSource)
{
    QVector<ResultColumn> cols;
    for (const DbFieldDef &d : fields)
        cols << ResultColumn{d.name, d.dataType, d.size, d.precision, d.scale};
    uniqueNames(cols);
    createTable(n, cols);
    // The progress lets window events run between rows: the connection is busy until the store
    // has ended either way (this scope ends last, after the clean-up below).
    const BusyScope busy(*this);
    qint64 rows = 0;
    bool began = false;
    // A store that does not reach its end stops the source, rolls back and leaves the slot closed;
    // the insert statements (declared after it) are finalized before.
    UndoUnlessDone undo([&] {
        stopSource();
        if (began)
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        close(n);
    });
    SqliteStmt one, group;
    // Failures of the result database itself are told apart from those of the source.
    const auto storeFailure = [this]() { throw ResultStoreError(QString::fromUtf8(sqlite3_errmsg(m_db))); };
    if (sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
        storeFailure();
    began = true;
    const QString table = tableName(n);
    const int nc = int(cols.size());
    if (sqlitePrepare(m_db, insertSql(table, nc).toUtf8(), one) != SQLITE_OK)
        storeFailure();
    RowInserts inserts{one.get(), nullptr, insertGroupRows(m_db, nc, groupRows)};
    if (inserts.groupRows > 1) {
        if (sqlitePrepare(m_db, insertSql(table, nc, inserts.groupRows).toUtf8(), group) != SQLITE_OK)
            storeFailure();
        inserts.group = group.get();
    }
    for (;;) {
        const BoundRows bound = bindRows(inserts, cols);
        if (bound.rows <= 0)
            break;
        if (sqlite3_step(bound.insert) != SQLITE_DONE)
            storeFailure();
        sqlite3_reset(bound.insert);
        // Progress row by row, also inside a group: a stop keeps exactly the rows up to it, and the
        // group's rows after it are taken out again (the new table numbers its rows from 1).
        const qint64 stored = rows + bound.rows;
        bool stopped = false;
        while (rows < stored && !stopped) {
            ++rows;
            stopped = progress && !progress(rows);
        }
        if (stopped) {
            stopSource();
            if (rows < stored) {
                const QByteArray trimSql = (QStringLiteral("DELETE FROM ") + sqliteQuoted(table)
                                            + QStringLiteral(" WHERE rowid > ") + QString::number(rows))
                                               .toUtf8();
                if (sqlite3_exec(m_db, trimSql.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
                    storeFailure();
            }
            break;
        }
    }
    group.reset();
    one.reset();
    if (sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        storeFailure();
    undo.done();
    m_tables[n].rows = rows;
    return rows;
}

qint64 ResultDatabase::storeQuery(int n, DbQuery &source, const RowProgress &progress)
{
    const int nc = int(source.fieldDefs().size());
    std::vector<QByteArray> buffers(static_cast<size_t>(nc));
    bool first = true;
    // The source is read forward from its current row; it moves on only once that row is stored.
    // Row by row: the values are bound from buffers kept for one row.
    return storeRows(
        n, source.fieldDefs(), progress, 1,
        [&](const RowInserts &ins, const QVector<ResultColumn> &cols) {
            if (!first)
                source.next();
            first = false;
            if (!source.isActive() || source.eof())
                return BoundRows{};
            for (int i = 0; i < nc; ++i)
                bindSourceValue(ins.one, i + 1, cols.at(i), source, i, buffers[size_t(i)]);
            return BoundRows{ins.one, 1};
        },
        [] {});
}

namespace {

// How the text of a copy-stream column is stored.
enum class CopyKind { Unsupported, Integer, Boolean, Float, Decimal, Text, Date, Timestamp, Bytes };

// By the PostgreSQL type oid and the column's field type: the combinations whose stored form is
// known to be the one the driver's values give. Any other column is read through the driver.
CopyKind copyKindOf(const DbFieldDef &d, FieldType t)
{
    switch (d.nativeType) {
    case pgoid::Int8:
    case pgoid::Int2:
    case pgoid::Int4:
    case pgoid::Oid: return isIntegerType(t) ? CopyKind::Integer : CopyKind::Unsupported;
    case pgoid::Bool: return t == FT::ftBoolean || isIntegerType(t) ? CopyKind::Boolean : CopyKind::Unsupported;
    case pgoid::Float4:
    case pgoid::Float8: return isFloatType(t) ? CopyKind::Float : CopyKind::Unsupported;
    case pgoid::Numeric: return isDecimalType(t) ? CopyKind::Decimal : CopyKind::Unsupported;
    case pgoid::Name:
    case pgoid::Text:
    case pgoid::Json:
    case pgoid::Xml:
    case pgoid::Bpchar:
    case pgoid::Varchar:
    case pgoid::Jsonb: return isStringType(t) || isMemoType(t) ? CopyKind::Text : CopyKind::Unsupported;
    case pgoid::Date: return t == FT::ftDate ? CopyKind::Date : CopyKind::Unsupported;
    case pgoid::Timestamp:
        return isDateTimeType(t) && t != FT::ftDate && t != FT::ftTime ? CopyKind::Timestamp : CopyKind::Unsupported;
    case pgoid::Bytea: return isBlobType(t) ? CopyKind::Bytes : CopyKind::Unsupported;
    default: return CopyKind::Unsupported;
    }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// decimalFitsReal over the bytes of a decimal text.
bool decimalBytesFitReal(const char *s, int n, int scale) { return decimalCharsFitReal(s, n, scale); }

// "yyyy-mm-dd hh:mm:ss[.ffffff]" in its stored form, the fraction cut (storedFraction); 0 when the
// text has another form (infinity, years before 1 or after 9999).
int copyTimestampText(const char *s, int n, char *out)
{
    if (n < 19 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':')
        return 0;
    for (int k : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
        if (!isDigit(s[k]))
            return 0;
    if (n > 19 && (s[19] != '.' || n == 20))
        return 0;
    for (int k = 20; k < n; ++k)
        if (!isDigit(s[k]))
            return 0;
    std::memcpy(out, s, 19);
    return 19 + storedFraction(s + 20, qMax(0, n - 20), out + 19);
}

} // namespace

bool ResultDatabase::canStoreCopy(const QList<DbFieldDef> &fields)
{
    if (fields.isEmpty())
        return false;
    for (const DbFieldDef &f : fields)
        if (copyKindOf(f, f.dataType) == CopyKind::Unsupported)
            return false;
    return true;
}

namespace {

// A value of a copied row in the form it is bound in.
struct CopyValue {
    enum Tag : unsigned char { Null, Integer, Real, Text, Blob };
    Tag tag = Null;
    int size = 0; // Text, Blob: its bytes from offset on in the batch
    union {
        qint64 integer;
        double real;
        size_t offset;
    };
};

// Rows read and converted ahead of the store, handed over a batch at a time.
struct CopyBatch {
    // Row after row, one value per column; the first `used` are this batch's. The vector only
    // grows, so that a batch used again fills its values without allocating.
    std::vector<CopyValue> values;
    size_t used = 0;
    std::string bytes; // the texts and byte strings of those values
    int rows = 0;
    bool end = false;         // the stream ended after these rows
    std::exception_ptr error; // reading failed after these rows

    void clear()
    {
        used = 0;
        bytes.clear();
        rows = 0;
        end = false;
        error = nullptr;
    }
    CopyValue &add()
    {
        if (used == values.size())
            values.resize(qMax<size_t>(values.size() * 2, 1024));
        return values[used++];
    }
    void addNull() { add().tag = CopyValue::Null; }
    void addBytes(CopyValue::Tag tag, const char *p, int len)
    {
        CopyValue &v = add();
        v.tag = tag;
        v.size = len;
        v.offset = bytes.size();
        bytes.append(p, size_t(len));
    }
};

// A column of a copy stream: how its values are stored, its decimals and its type.
struct CopyColumn {
    CopyKind kind = CopyKind::Unsupported;
    int scale = 0;
    int oid = 0;
};

// A decimal's text: a REAL when the double holds its digits (as decimalFitsReal says), else the
// exact text.
void addDecimalText(const char *p, int len, int scale, CopyBatch &out)
{
    double x = 0;
    if (decimalBytesFitReal(p, len, scale) && std::from_chars(p, p + len, x).ec == std::errc()) {
        CopyValue &cv = out.add();
        cv.tag = CopyValue::Real;
        cv.real = x;
        return;
    }
    out.addBytes(CopyValue::Text, p, len);
}

// A timestamp's text in its stored form; one outside the calendar (infinity, the era before the
// common one, years past 9999) keeps the server's text.
void addTimestampText(const char *p, int len, CopyBatch &out)
{
    char stamp[kStoredDateChars];
    const int sl = copyTimestampText(p, len, stamp);
    if (sl)
        out.addBytes(CopyValue::Text, stamp, sl);
    else
        out.addBytes(CopyValue::Text, p, len);
}

void addInteger(qint64 x, CopyBatch &out)
{
    CopyValue &cv = out.add();
    cv.tag = CopyValue::Integer;
    cv.integer = x;
}

void addReal(double x, CopyBatch &out)
{
    CopyValue &cv = out.add();
    cv.tag = CopyValue::Real;
    cv.real = x;
}

// The values of the current row of a text copy stream, converted to what the driver's values of
// the same query would store.
void convertCopyRow(const DbTextValue *v, const std::vector<CopyColumn> &cols, CopyBatch &out)
{
    const size_t nc = cols.size();
    for (size_t i = 0; i < nc; ++i) {
        const char *p = v[i].data;
        const int len = v[i].size;
        if (!p) {
            out.addNull();
            continue;
        }
        switch (cols[i].kind) {
        case CopyKind::Integer: {
            qint64 x = 0;
            const auto r = std::from_chars(p, p + len, x);
            if (r.ec == std::errc() && r.ptr == p + len) {
                addInteger(x, out);
                continue;
            }
            break;
        }
        case CopyKind::Boolean:
            if (len == 1 && (p[0] == 't' || p[0] == 'f')) {
                addInteger(p[0] == 't' ? 1 : 0, out);
                continue;
            }
            break;
        case CopyKind::Float: {
            // real and double precision alike: the driver reads both texts as doubles
            double x = 0;
            const auto r = std::from_chars(p, p + len, x);
            if (r.ec == std::errc() && r.ptr == p + len) {
                addReal(x, out);
                continue;
            }
            break;
        }
        case CopyKind::Decimal: addDecimalText(p, len, cols[i].scale, out); continue;
        case CopyKind::Timestamp: addTimestampText(p, len, out); continue;
        case CopyKind::Bytes: out.addBytes(CopyValue::Blob, p, len); continue;
        case CopyKind::Date:
        case CopyKind::Text:
        case CopyKind::Unsupported: break;
        }
        out.addBytes(CopyValue::Text, p, len);
    }
}

[[noreturn]] void badBinaryValue(const CopyColumn &c)
{
    throw DbError(QStringLiteral("Flusso COPY non valido: valore binario non atteso per il tipo %1.").arg(c.oid));
}

// A numeric in binary form stored as its text would be (decimalCharsFitReal): true with the value
// in x when the text has the column's decimals, at most 15 significant digits and is no negative
// zero. The digits then make an integer below 10^15 and the decimals a power of ten that a double
// holds exactly, so one division gives the double nearest to the text, as reading the text
// does. False when the value does not fit, or is one this shortcut leaves to the text.
bool binaryDecimalFitsReal(const char *p, int len, int scale, double &x)
{
    using pgbinary::NumericParts;
    NumericParts n;
    if (!pgbinary::numericParts(p, len, n) || n.dscale != scale || n.dscale > 22
        || (n.sign != NumericParts::Positive && n.sign != NumericParts::Negative))
        return false;
    static constexpr qint64 kPow10[] = {1,
                                        10,
                                        100,
                                        1000,
                                        10000,
                                        100000,
                                        1000000,
                                        10000000,
                                        100000000,
                                        1000000000,
                                        10000000000,
                                        100000000000,
                                        1000000000000,
                                        10000000000000,
                                        100000000000000,
                                        1000000000000000};
    constexpr qint64 kLimit = 1000000000000000; // 10^15: 15 digits at most
    qint64 m = 0;
    for (int d = 0; d < n.ndigits; ++d) {
        const int digit = n.digit(d);
        if (!digit)
            continue;
        // the power of ten of this base-10000 digit in the value times 10^dscale
        const int e = 4 * (n.weight - d) + n.dscale;
        if (e >= 15)
            return false;
        qint64 part = 0;
        if (e >= 0) {
            part = digit * kPow10[e];
        } else {
            if (e < -4 || digit % kPow10[-e] != 0)
                return false; // digits past the scale: never sent, left to the text
            part = digit / kPow10[-e];
        }
        m += part;
        if (m >= kLimit)
            return false;
    }
    if (n.sign == NumericParts::Negative && m == 0)
        return false;
    static constexpr double kPow10d[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    x = double(m) / kPow10d[n.dscale];
    if (n.sign == NumericParts::Negative)
        x = -x;
    return true;
}

// What the binary conversion of a reading thread keeps between rows: a decimal's text and, per
// column, the text of the last day seen (neighbouring rows mostly share their day).
struct BinaryScratch {
    struct Day {
        qint64 days = std::numeric_limits<qint64>::min();
        char text[pgbinary::kDateTextChars];
        int size = 0;
    };
    std::string decimal;
    std::vector<Day> day;

    const Day &dayText(size_t column, qint32 days)
    {
        Day &d = day[column];
        if (d.days != days) {
            d.size = pgbinary::dateText(days, d.text);
            d.days = days;
        }
        return d;
    }
};

char *putTwoDigits(char *out, int v)
{
    out[0] = char('0' + v / 10);
    out[1] = char('0' + v % 10);
    return out + 2;
}

// A timestamp in binary form (microseconds since 2000-01-01) in its stored form; one outside the
// calendar through the server's text, as the text stream stores it.
void addBinaryTimestamp(size_t column, qint64 micros, BinaryScratch &scratch, CopyBatch &out)
{
    if (micros != std::numeric_limits<qint64>::min() && micros != std::numeric_limits<qint64>::max()) {
        qint64 days = 0, time = 0;
        pgbinary::dayAndTime(micros, days, time);
        const BinaryScratch::Day &day = scratch.dayText(column, qint32(days));
        if (day.size == 10) { // "yyyy-mm-dd": a year of the common era up to 9999
            char stamp[kStoredDateChars];
            std::memcpy(stamp, day.text, 10);
            const int secs = int(time / 1000000);
            const int fraction = int(time % 1000000);
            char *w = stamp + 10;
            *w++ = ' ';
            w = putTwoDigits(w, secs / 3600);
            *w++ = ':';
            w = putTwoDigits(w, secs / 60 % 60);
            *w++ = ':';
            w = putTwoDigits(w, secs % 60);
            char digits[6];
            for (int k = 5, f = fraction; k >= 0; --k, f /= 10)
                digits[k] = char('0' + f % 10);
            w += storedFraction(digits, 6, w);
            out.addBytes(CopyValue::Text, stamp, int(w - stamp));
            return;
        }
    }
    char text[pgbinary::kDateTextChars];
    addTimestampText(text, pgbinary::timestampText(micros, text), out);
}

// The values of the current row of a binary copy stream, stored as the same row of the text
// stream is: integers, booleans and floats bound as they are, decimals, dates and timestamps as
// their texts would be.
void convertBinaryCopyRow(const DbTextValue *v, const std::vector<CopyColumn> &cols, CopyBatch &out,
                          BinaryScratch &scratch)
{
    using namespace pgbinary;
    const size_t nc = cols.size();
    for (size_t i = 0; i < nc; ++i) {
        const char *p = v[i].data;
        const int len = v[i].size;
        const CopyColumn &c = cols[i];
        if (!p) {
            out.addNull();
            continue;
        }
        switch (c.kind) {
        case CopyKind::Integer:
            if (c.oid == pgoid::Int2 && len == 2)
                addInteger(qint16(uint16At(p)), out);
            else if (c.oid == pgoid::Int4 && len == 4)
                addInteger(qint32(uint32At(p)), out);
            else if (c.oid == pgoid::Oid && len == 4)
                addInteger(uint32At(p), out); // object ids are unsigned
            else if (c.oid == pgoid::Int8 && len == 8)
                addInteger(qint64(uint64At(p)), out);
            else
                badBinaryValue(c);
            break;
        case CopyKind::Boolean:
            if (len != 1)
                badBinaryValue(c);
            addInteger(p[0] ? 1 : 0, out);
            break;
        case CopyKind::Float:
            if (c.oid == pgoid::Float8 && len == 8) {
                addReal(std::bit_cast<double>(uint64At(p)), out);
            } else if (c.oid == pgoid::Float4 && len == 4) {
                // The text of a real is its shortest exact digits, read back as a double: the
                // same digits give the same double.
                const float f = std::bit_cast<float>(uint32At(p));
                double x = f;
                if (std::isfinite(f)) {
                    char digits[32];
                    const auto w = std::to_chars(digits, digits + sizeof digits, f);
                    std::from_chars(digits, w.ptr, x);
                }
                addReal(x, out);
            } else {
                badBinaryValue(c);
            }
            break;
        case CopyKind::Decimal: {
            double x = 0;
            if (binaryDecimalFitsReal(p, len, c.scale, x)) {
                addReal(x, out);
                break;
            }
            if (!numericText(p, len, scratch.decimal))
                badBinaryValue(c);
            addDecimalText(scratch.decimal.data(), int(scratch.decimal.size()), c.scale, out);
            break;
        }
        case CopyKind::Date: {
            if (len != 4)
                badBinaryValue(c);
            const BinaryScratch::Day &day = scratch.dayText(i, qint32(uint32At(p)));
            out.addBytes(CopyValue::Text, day.text, day.size);
            break;
        }
        case CopyKind::Timestamp:
            if (len != 8)
                badBinaryValue(c);
            addBinaryTimestamp(i, qint64(uint64At(p)), scratch, out);
            break;
        case CopyKind::Bytes: out.addBytes(CopyValue::Blob, p, len); break;
        case CopyKind::Text:
        case CopyKind::Unsupported: out.addBytes(CopyValue::Text, p, len); break;
        }
    }
}

// Reads a copy stream on a thread of its own, converting each row, while the caller stores the
// rows read before: the stream's transfer and parsing overlap the inserts. Rows come out in
// order, and a failure of the stream comes out where it happened, after the rows read before
// it. Nothing else may use the source's session until stop() (or the end of the stream) has
// returned.
class CopyRowReader {
public:
    CopyRowReader(DbCopyReader &source, std::vector<CopyColumn> columns)
        : m_source(source), m_columns(std::move(columns)), m_binary(source.format() == DbCopyReader::Format::Binary)
    {
        for (int i = 0; i < kBatches; ++i)
            m_free.push_back(std::make_unique<CopyBatch>());
        m_binaryScratch.day.resize(m_columns.size());
    }
    ~CopyRowReader() { stop(); }
    CopyRowReader(const CopyRowReader &) = delete;
    CopyRowReader &operator=(const CopyRowReader &) = delete;

    // Binds the next rows' values: a group of rows when the batch being stored still holds that
    // many (their bytes stay in the batch until the next call), else one row; no rows at the end
    // of the stream. Raises the stream's failure once the rows before it have been handed out.
    BoundRows bindNext(const RowInserts &ins)
    {
        while (!m_current || m_row >= m_current->rows) {
            if (m_current) {
                if (m_current->error) {
                    const std::exception_ptr e = m_current->error;
                    stop();
                    std::rethrow_exception(e);
                }
                if (m_current->end) {
                    stop();
                    return BoundRows{};
                }
                {
                    const std::lock_guard<std::mutex> lock(m_mutex);
                    m_free.push_back(std::move(m_current));
                }
                m_changed.notify_all();
            }
            if (!m_started) {
                m_started = true;
                m_thread = std::thread([this] { run(); });
            }
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return !m_full.empty(); });
            m_current = std::move(m_full.front());
            m_full.pop_front();
            m_row = 0;
        }
        if (ins.group && m_current->rows - m_row >= ins.groupRows) {
            for (int r = 0; r < ins.groupRows; ++r)
                bindRow(ins.group, r * int(m_columns.size()));
            return BoundRows{ins.group, ins.groupRows};
        }
        bindRow(ins.one, 0);
        return BoundRows{ins.one, 1};
    }

    // Ends the reading thread; rows it read ahead are dropped. The source is then the caller's
    // again.
    void stop()
    {
        bool reading = false;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
            m_stopping = true;
            reading = m_started && !m_finished;
        }
        m_changed.notify_all();
        // The thread may be waiting for the server's next row: the server is asked to end the
        // stream, so that a stop does not wait for a slow query.
        if (reading)
            m_source.interrupt();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    // Binds the current row's values to the parameters after `first` of st, and moves on.
    void bindRow(sqlite3_stmt *st, int first)
    {
        const size_t nc = m_columns.size();
        const CopyValue *v = m_current->values.data() + size_t(m_row) * nc;
        const char *const bytes = m_current->bytes.data();
        for (size_t i = 0; i < nc; ++i) {
            const int idx = first + int(i) + 1;
            switch (v[i].tag) {
            case CopyValue::Null: sqlite3_bind_null(st, idx); break;
            case CopyValue::Integer: sqlite3_bind_int64(st, idx, v[i].integer); break;
            case CopyValue::Real: sqlite3_bind_double(st, idx, v[i].real); break;
            case CopyValue::Text: sqlite3_bind_text(st, idx, bytes + v[i].offset, v[i].size, SQLITE_STATIC); break;
            case CopyValue::Blob:
                sqlite3_bind_blob64(st, idx, bytes + v[i].offset, sqlite3_uint64(v[i].size), SQLITE_STATIC);
                break;
            }
        }
        ++m_row;
    }

    // Batches in flight: one being filled, one waiting, one being stored.
    static constexpr int kBatches = 3;
    // A batch ends after this many rows, or after the row that takes its bytes past the limit.
    static constexpr int kBatchRows = ResultDatabase::kCopyBatchRows;
    static constexpr size_t kBatchBytes = size_t(1) << 20;

    void run()
    {
        for (;;) {
            std::unique_ptr<CopyBatch> b;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [this] { return m_stop || !m_free.empty(); });
                if (m_stop)
                    return;
                b = std::move(m_free.front());
                m_free.pop_front();
            }
            b->clear();
            try {
                while (b->rows < kBatchRows && b->bytes.size() < kBatchBytes) {
                    if (m_stopping.load(std::memory_order_relaxed))
                        return;
                    if (!m_source.next()) {
                        b->end = true;
                        break;
                    }
                    if (m_binary)
                        convertBinaryCopyRow(m_source.values(), m_columns, *b, m_binaryScratch);
                    else
                        convertCopyRow(m_source.values(), m_columns, *b);
                    ++b->rows;
                }
            } catch (...) {
                b->error = std::current_exception();
            }
            const bool last = b->end || b->error;
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stop)
                    return;
                m_full.push_back(std::move(b));
                m_finished = last;
            }
            m_changed.notify_all();
            if (last)
                return;
        }
    }

    DbCopyReader &m_source;
    const std::vector<CopyColumn> m_columns;
    const bool m_binary;
    BinaryScratch m_binaryScratch; // the reading thread's
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::unique_ptr<CopyBatch>> m_free, m_full;
    bool m_stop = false;
    std::atomic<bool> m_stopping{false}; // m_stop, for the reading loop without the lock
    bool m_started = false;
    bool m_finished = false; // the thread handed over its last batch
    std::thread m_thread;
    std::unique_ptr<CopyBatch> m_current; // the batch being stored (main thread only)
    int m_row = 0;
};

} // namespace

qint64 ResultDatabase::storeCopy(int n, DbCopyReader &source, const RowProgress &progress)
{
    std::vector<CopyColumn> columns;
    for (const DbFieldDef &d : source.fieldDefs())
        columns.push_back(CopyColumn{copyKindOf(d, d.dataType), d.scale, d.nativeType});
    CopyRowReader reader(source, std::move(columns));
    // A stop from progress, or a failure, ends the reading thread and cancels the rest of the
    // stream.
    return storeRows(
        n, source.fieldDefs(), progress, kInsertGroupRows,
        [&](const RowInserts &ins, const QVector<ResultColumn> &) { return reader.bindNext(ins); },
        [&] {
            reader.stop();
            source.cancel();
        });
}

namespace {

// A text value (or a blob read as UTF-8) stored as the driver's string value of the column is.
void bindStringValue(sqlite3_stmt *stmt, int idx, const ResultColumn &c, const QString &s, QByteArray &buf)
{
    const FT t = c.type;
    if (isIntegerType(t) || t == FT::ftBoolean) {
        bindIntegerText(stmt, idx, t, s.trimmed(), buf);
        return;
    }
    if (isFloatType(t)) {
        bool ok = false;
        const double d = s.trimmed().toDouble(&ok);
        if (ok)
            sqlite3_bind_double(stmt, idx, d);
        else
            bindTextBuffered(stmt, idx, s, buf);
        return;
    }
    if (isDecimalType(t)) {
        const QString ts = s.trimmed();
        if (decimalFitsReal(ts, c.scale))
            sqlite3_bind_double(stmt, idx, ts.toDouble());
        else
            bindTextBuffered(stmt, idx, ts, buf);
        return;
    }
    if (isTextDateType(t)) {
        if (buf.size() < kStoredDateChars)
            buf.resize(kStoredDateChars);
        const int len = normalizedDateText(s, t, buf.data());
        if (len) {
            sqlite3_bind_text(stmt, idx, buf.constData(), len, SQLITE_STATIC);
            return;
        }
        if (t == FT::ftTime) {
            const QTime tm = dbTimeFromText(s);
            if (tm.isValid()) {
                bindTime(stmt, idx, tm);
                return;
            }
        } else {
            const QDateTime dt = dbDateTimeFromText(s);
            if (dt.isValid()) {
                if (t == FT::ftDate)
                    bindDate(stmt, idx, dt.date());
                else
                    bindTimestamp(stmt, idx, dt);
                return;
            }
        }
        bindTextBuffered(stmt, idx, s, buf);
        return;
    }
    if (isBlobType(t)) {
        const QByteArray b = s.toUtf8();
        sqlite3_bind_blob64(stmt, idx, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
        return;
    }
    bindTextBuffered(stmt, idx, s, buf);
}

// Binds column i of the source statement's current row as storeQuery() binds the driver's value
// of it (integers, reals, texts and blobs as the SQLite driver hands them over).
void bindSqliteValue(sqlite3_stmt *stmt, int idx, const ResultColumn &c, sqlite3_stmt *src, int i, QByteArray &buf)
{
    const FT t = c.type;
    switch (sqlite3_column_type(src, i)) {
    case SQLITE_NULL: sqlite3_bind_null(stmt, idx); return;
    case SQLITE_INTEGER: {
        const qint64 v = sqlite3_column_int64(src, i);
        if (isIntegerType(t) || t == FT::ftBoolean || isDecimalType(t)) {
            sqlite3_bind_int64(stmt, idx, v);
            return;
        }
        if (isFloatType(t)) {
            sqlite3_bind_double(stmt, idx, double(v));
            return;
        }
        char digits[24];
        const auto r = std::to_chars(digits, digits + sizeof digits, v);
        const int len = int(r.ptr - digits);
        if (t == FT::ftTime) {
            const QTime tm = dbTimeFromText(QString::fromLatin1(digits, len));
            if (tm.isValid()) {
                bindTime(stmt, idx, tm);
                return;
            }
        }
        if (isBlobType(t))
            sqlite3_bind_blob64(stmt, idx, digits, sqlite3_uint64(len), SQLITE_TRANSIENT);
        else
            sqlite3_bind_text(stmt, idx, digits, len, SQLITE_TRANSIENT);
        return;
    }
    case SQLITE_FLOAT: {
        const double d = sqlite3_column_double(src, i);
        if (isIntegerType(t) || t == FT::ftBoolean) {
            if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18)
                sqlite3_bind_int64(stmt, idx, qint64(d));
            else
                sqlite3_bind_double(stmt, idx, d);
            return;
        }
        if (isFloatType(t) || isDecimalType(t)) {
            sqlite3_bind_double(stmt, idx, d);
            return;
        }
        // Elsewhere the driver's value reads as its shortest text.
        const QString text = QVariant(d).toString();
        if (t == FT::ftTime) {
            const QTime tm = dbTimeFromText(text);
            if (tm.isValid()) {
                bindTime(stmt, idx, tm);
                return;
            }
        }
        if (isBlobType(t)) {
            const QByteArray b = text.toUtf8();
            sqlite3_bind_blob64(stmt, idx, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
            return;
        }
        bindTextBuffered(stmt, idx, text, buf);
        return;
    }
    case SQLITE_TEXT: {
        const unsigned char *u = sqlite3_column_text(src, i);
        const int len = sqlite3_column_bytes(src, i);
        const char *p = reinterpret_cast<const char *>(u);
        if (!utf8::isWellFormed(u, std::size_t(len))) {
            // What the driver reads: the engine's UTF-16 form, with its replacement characters.
            const void *w = sqlite3_column_text16(src, i);
            bindStringValue(stmt, idx, c,
                            QString::fromUtf16(static_cast<const char16_t *>(w), sqlite3_column_bytes16(src, i) / 2),
                            buf);
            return;
        }
        if (isStringType(t) || isMemoType(t)) {
            sqlite3_bind_text(stmt, idx, p, len, SQLITE_TRANSIENT);
            return;
        }
        if (isTextDateType(t)) {
            if (buf.size() < kStoredDateChars)
                buf.resize(kStoredDateChars);
            const int nl = normalizedDateChars(p, len, t, buf.data());
            if (nl) {
                sqlite3_bind_text(stmt, idx, buf.constData(), nl, SQLITE_STATIC);
                return;
            }
        }
        if (isBlobType(t)) {
            sqlite3_bind_blob64(stmt, idx, len ? p : "", sqlite3_uint64(len), SQLITE_TRANSIENT);
            return;
        }
        bindStringValue(stmt, idx, c, QString::fromUtf8(p, len), buf);
        return;
    }
    default: { // SQLITE_BLOB
        const char *p = static_cast<const char *>(sqlite3_column_blob(src, i));
        const int len = sqlite3_column_bytes(src, i);
        const QByteArray b(p ? p : "", len);
        if (isBlobType(t)) {
            sqlite3_bind_blob64(stmt, idx, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
            return;
        }
        if (isIntegerType(t) || t == FT::ftBoolean || isDecimalType(t)) {
            bindStringValue(stmt, idx, c, QString::fromUtf8(b), buf);
            return;
        }
        if (isFloatType(t)) {
            bool ok = false;
            const double d = QVariant(b).toDouble(&ok);
            if (ok)
                sqlite3_bind_double(stmt, idx, d);
            else
                bindTextBuffered(stmt, idx, QString::fromUtf8(b), buf);
            return;
        }
        if (isTextDateType(t)) {
            const QString s = QString::fromUtf8(b);
            if (t == FT::ftTime) {
                const QTime tm = dbTimeFromText(s);
                if (tm.isValid()) {
                    bindTime(stmt, idx, tm);
                    return;
                }
            }
            bindTextBuffered(stmt, idx, s, buf);
            return;
        }
        bindTextBuffered(stmt, idx, isMemoType(t) || isStringType(t) ? ansiDecode(b) : QString::fromLatin1(b), buf);
        return;
    }
    }
}

} // namespace

qint64 ResultDatabase::storeSqlite(int n, DbSqliteReader &source, const RowProgress &progress)
{
    const int nc = int(source.fieldDefs().size());
    std::vector<QByteArray> buffers(static_cast<size_t>(nc));
    // Row by row: the values are bound from the source's current row and buffers kept for one row.
    return storeRows(
        n, source.fieldDefs(), progress, 1,
        [&](const RowInserts &ins, const QVector<ResultColumn> &cols) {
            if (!source.next())
                return BoundRows{};
            sqlite3_stmt *const src = source.statement();
            for (int i = 0; i < nc; ++i)
                bindSqliteValue(ins.one, i + 1, cols.at(i), src, i, buffers[size_t(i)]);
            return BoundRows{ins.one, 1};
        },
        [] {});
}

void ResultDatabase::storeStatusRow(int n, const QString &text)
{
    createTable(n,
                {ResultColumn{QStringLiteral("dsExecSQL"), FT::ftString, int(qMax<qsizetype>(text.size(), 1)), 0, 0}});
    SqliteStmt ins;
    if (sqlitePrepare(m_db, insertSql(tableName(n), 1).toUtf8(), ins) != SQLITE_OK
        || (bindText(ins.get(), 1, text), sqlite3_step(ins.get())) != SQLITE_DONE) {
        const QString err = QString::fromUtf8(sqlite3_errmsg(m_db));
        close(n);
        throw ResultStoreError(err);
    }
    m_tables[n].rows = 1;
}

namespace {
struct StopContext {
    const std::function<bool()> *stop = nullptr;
    bool stopped = false;
};
int progressCallback(void *p)
{
    auto *ctx = static_cast<StopContext *>(p);
    ui().processEvents();
    if (ctx->stop && *ctx->stop && (*ctx->stop)()) {
        ctx->stopped = true;
        return 1;
    }
    return 0;
}
} // namespace

qint64 ResultDatabase::storeLocalSelect(int n, const QString &sql, const std::function<bool()> &stop)
{
    close(n);
    // The progress handler lets window events run inside the engine: the connection is busy
    // until the statement has ended either way (this scope ends last).
    const BusyScope busy(*this);
    bool created = false;
    bool began = false;
    // A SELECT that does not reach its end rolls back and drops the target table; the statements
    // (declared after it) are finalized before.
    UndoUnlessDone undo([&] {
        if (began)
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        if (created)
            sqlite3_exec(m_db, ("DROP TABLE IF EXISTS " + sqliteQuoted(tableName(n)).toStdString()).c_str(), nullptr,
                         nullptr, nullptr);
    });
    SqliteStmt sel;
    const QByteArray text = sql.toUtf8();
    const char *tail = nullptr;
    if (sqlitePrepare(m_db, text, sel, &tail) != SQLITE_OK)
        raiseEngineError();
    if (!sel)
        throw DbError(QStringLiteral("Nessuno statement SQL da eseguire."), DbErrorKind::SQLite);
    QString rest = tail ? QString::fromUtf8(tail) : QString();
    rest.remove(QLatin1Char(';'));
    if (!rest.trimmed().isEmpty())
        throw DbError(QStringLiteral("Un solo statement SQL per volta sulle tabelle dei risultati."),
                      DbErrorKind::SQLite);
    if (!sqlite3_stmt_readonly(sel.get()) || sqlite3_column_count(sel.get()) == 0)
        throw DbError(QStringLiteral("Sulle tabelle dei risultati sono ammesse solo interrogazioni."),
                      DbErrorKind::SQLite);

    // Column descriptions: from the result table a column comes from, else from its values.
    const int nc = sqlite3_column_count(sel.get());
    QVector<ResultColumn> cols(nc);
    QVector<bool> open(nc, false);
    for (int i = 0; i < nc; ++i) {
        cols[i].name = QString::fromUtf8(sqlite3_column_name(sel.get(), i));
        const char *tab = sqlite3_column_table_name(sel.get(), i);
        const char *col = sqlite3_column_origin_name(sel.get(), i);
        bool found = false;
        if (tab && col) {
            const QString tname = QString::fromUtf8(tab);
            const int src =
                tname.compare(tableName(kStaging), Qt::CaseInsensitive) == 0 ? kStaging : tableNumber(tname);
            if (src != -1 || tname.compare(tableName(kStaging), Qt::CaseInsensitive) == 0) {
                for (const ResultColumn &c : columns(src))
                    if (c.name.compare(QString::fromUtf8(col), Qt::CaseInsensitive) == 0) {
                        cols[i].type = c.type, cols[i].size = c.size, cols[i].precision = c.precision,
                        cols[i].scale = c.scale;
                        found = true;
                        break;
                    }
            }
        }
        open[i] = !found;
    }
    uniqueNames(cols);
    // The target table holds every value as it comes (no affinity), so it can be created before
    // the types of computed columns are known from their first values.
    exec(QStringLiteral("DROP TABLE IF EXISTS ") + sqliteQuoted(tableName(n)));
    {
        QStringList defs;
        for (const ResultColumn &c : cols)
            defs << sqliteQuoted(c.name);
        exec(QStringLiteral("CREATE TABLE ") + sqliteQuoted(tableName(n)) + QStringLiteral(" (")
             + defs.join(QStringLiteral(", ")) + QStringLiteral(")"));
        created = true;
    }
    StopContext sctx{&stop, false};
    const ProgressHandlerScope handler(m_db, 20000, stop ? progressCallback : nullptr, &sctx);
    SqliteStmt ins;
    qint64 rows = 0;
    exec(QStringLiteral("BEGIN"));
    began = true;
    if (sqlitePrepare(m_db, insertSql(tableName(n), nc).toUtf8(), ins) != SQLITE_OK)
        raiseEngineError();
    int pending = 0;
    for (bool o : open)
        pending += o ? 1 : 0;
    for (;;) {
        const int rc = sqlite3_step(sel.get());
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW) {
            if (sctx.stopped)
                throw DbError(QStringLiteral("Esecuzione interrotta dall'Utente."), DbErrorKind::SQLite);
            raiseEngineError();
        }
        for (int i = 0; i < nc; ++i) {
            sqlite3_value *v = sqlite3_column_value(sel.get(), i);
            if (pending && open[i]) {
                const int st = sqlite3_value_type(v);
                if (st != SQLITE_NULL) {
                    cols[i].type = typeOfStorage(st);
                    open[i] = false;
                    --pending;
                }
            }
            sqlite3_bind_value(ins.get(), i + 1, v);
        }
        if (sqlite3_step(ins.get()) != SQLITE_DONE)
            raiseEngineError();
        sqlite3_reset(ins.get());
        ++rows;
    }
    ins.reset();
    sel.reset();
    exec(QStringLiteral("COMMIT"));
    undo.done();
    TableInfo info;
    info.columns = cols;
    info.rows = rows;
    m_tables.insert(n, info);
    return rows;
}

void ResultDatabase::close(int n)
{
    if (!m_tables.contains(n))
        return;
    m_tables.remove(n);
    // Dropping the table drops its indexes with it.
    sqlite3_exec(m_db, ("DROP TABLE IF EXISTS " + sqliteQuoted(tableName(n)).toStdString()).c_str(), nullptr, nullptr,
                 nullptr);
}

void ResultDatabase::closeAll()
{
    const QList<int> keys = m_tables.keys();
    for (int n : keys)
        close(n);
    // With no result left the database is rebuilt empty: its file gives its pages back, and the
    // next results are stored in pages in order instead of in the holes the old ones left (a
    // scan of a table stored in scattered pages is slower). Statements still open (a grid's
    // reader) make the engine refuse; the database then simply stays as it is.
    if (m_db && m_tables.isEmpty() && !isBusy() && sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "VACUUM", nullptr, nullptr, nullptr);
}

void ResultDatabase::move(int from, int to)
{
    if (from == to || !m_tables.contains(from))
        return;
    close(to);
    exec(QStringLiteral("ALTER TABLE ") + sqliteQuoted(tableName(from)) + QStringLiteral(" RENAME TO ")
         + sqliteQuoted(tableName(to)));
    m_tables.insert(to, m_tables.take(from));
}

void ResultDatabase::setIndex(int n, const QString &name, const QStringList &columns, bool unique)
{
    if (!m_tables.contains(n))
        throw PkqError(QStringLiteral("Tabella [") + tableName(n) + QStringLiteral("] non disponibile."));
    TableInfo &info = m_tables[n];
    QStringList cols;
    for (const QString &raw : columns) {
        const QString c = raw.trimmed();
        if (c.isEmpty())
            continue;
        QString match;
        for (const ResultColumn &rc : info.columns)
            if (rc.name.compare(c, Qt::CaseInsensitive) == 0)
                match = rc.name;
        if (match.isEmpty())
            throw PkqError(QStringLiteral("Campo [") + c + QStringLiteral("] inesistente nella tabella [")
                           + tableName(n) + QStringLiteral("]."));
        cols << match;
    }
    if (cols.isEmpty())
        throw PkqError(QStringLiteral("Nessun campo indicato per l'indice [") + name + QStringLiteral("]."));
    const QString real = QStringLiteral("CRVN_VIDX") + QString::number(++m_indexSeq);
    QStringList parts;
    for (const QString &c : cols)
        parts << sqliteQuoted(c) + (unique ? QStringLiteral(" ASC") : QStringLiteral(" DESC"));
    exec(QStringLiteral("CREATE ") + (unique ? QStringLiteral("UNIQUE ") : QString()) + QStringLiteral("INDEX ")
         + sqliteQuoted(real) + QStringLiteral(" ON ") + sqliteQuoted(tableName(n)) + QStringLiteral(" (")
         + parts.join(QStringLiteral(", ")) + QStringLiteral(")"));
    // The previous index of the table goes when it has the same name; it no longer orders anyway.
    if (!info.sqliteIndex.isEmpty() && info.order.indexName.compare(name.trimmed(), Qt::CaseInsensitive) == 0)
        exec(QStringLiteral("DROP INDEX IF EXISTS ") + sqliteQuoted(info.sqliteIndex));
    info.sqliteIndex = real;
    info.order.indexName = name.trimmed();
    info.order.columns = cols;
    info.order.unique = unique;
}

QString ResultDatabase::orderClause(int n, const QString &orderBy) const
{
    if (!orderBy.trimmed().isEmpty())
        return QStringLiteral(" ORDER BY ") + orderBy;
    const ResultOrder o = order(n);
    if (!o.isSet())
        return QStringLiteral(" ORDER BY rowid");
    QStringList parts;
    for (const QString &c : o.columns)
        parts << sqliteQuoted(c) + (o.unique ? QStringLiteral(" ASC") : QStringLiteral(" DESC"));
    return QStringLiteral(" ORDER BY ") + parts.join(QStringLiteral(", ")) + QStringLiteral(", rowid");
}

QVector<QVector<QVariant>> ResultDatabase::readRows(int n, qint64 first, qint64 count, const QString &orderBy) const
{
    QVector<QVector<QVariant>> out;
    if (!m_tables.contains(n) || count <= 0)
        return out;
    const QVector<ResultColumn> &cols = columns(n);
    const QByteArray sql = (QStringLiteral("SELECT * FROM ") + sqliteQuoted(tableName(n)) + orderClause(n, orderBy)
                            + QStringLiteral(" LIMIT ") + QString::number(count) + QStringLiteral(" OFFSET ")
                            + QString::number(qMax<qint64>(first, 0)))
                               .toUtf8();
    SqliteStmt st;
    if (sqlitePrepare(m_db, sql, st) != SQLITE_OK)
        raiseEngineError();
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        QVector<QVariant> row(cols.size());
        for (int i = 0; i < cols.size(); ++i)
            row[i] = valueOf(st.get(), i, cols.at(i));
        out << row;
    }
    if (rc != SQLITE_DONE)
        raiseEngineError();
    return out;
}

QString ResultDatabase::rowIdName(int n) const
{
    const QVector<ResultColumn> &cols = columns(n);
    for (const char *candidate : {"rowid", "_rowid_", "oid"}) {
        const QString name = QString::fromLatin1(candidate);
        const bool taken = std::any_of(cols.cbegin(), cols.cend(), [&](const ResultColumn &c) {
            return c.name.compare(name, Qt::CaseInsensitive) == 0;
        });
        if (!taken)
            return name;
    }
    return QStringLiteral("rowid");
}

QVariant ResultDatabase::valueOf(sqlite3_stmt *stmt, int col, const ResultColumn &c)
{
    return stored::decode(sqlite3_column_value(stmt, col), c);
}

qint64 ResultDatabase::memoryInUse()
{
    const struct mallinfo2 mi = mallinfo2();
    return qint64(mi.uordblks) + qint64(mi.hblkhd);
}

QString ResultDatabase::memoryInUseText()
{
    return QStringLiteral("Memoria Utilizzata [") + tmSetNumFmt(memoryInUse() / 1000000) + QStringLiteral(" MB]");
}

// ---- reader --------------------------------------------------------------------------------

ResultReader::ResultReader(const ResultDatabase &db, int n, const QString &orderBy, const QString &qmStatement)
{
    if (!db.isOpen(n))
        throw PkqError(QStringLiteral("Tabella [") + ResultDatabase::tableName(n)
                       + QStringLiteral("] non disponibile."));
    m_columns = db.columns(n);
    const QByteArray sql =
        (qmStatement.isEmpty() ? QStringLiteral("SELECT * FROM ") + sqliteQuoted(ResultDatabase::tableName(n))
                                     + db.orderClause(n, orderBy)
                               : qmStatement)
            .toUtf8();
    if (sqlitePrepare(db.handle(), sql, m_stmt) != SQLITE_OK) {
        const QString text = QString::fromUtf8(sqlite3_errmsg(db.handle()));
        m_stmt.reset();
        throw DbError(text, DbErrorKind::SQLite);
    }
}

ResultReader::~ResultReader() = default;

bool ResultReader::next()
{
    if (!m_stmt)
        return false;
    const int rc = sqlite3_step(m_stmt.get());
    if (rc == SQLITE_ROW)
        return true;
    const QString text = QString::fromUtf8(sqlite3_errmsg(sqlite3_db_handle(m_stmt.get())));
    m_stmt.reset();
    if (rc != SQLITE_DONE)
        throw DbError(text, DbErrorKind::SQLite);
    return false;
}

QVariant ResultReader::value(int col) const
{
    return m_stmt ? ResultDatabase::valueOf(m_stmt.get(), col, m_columns.at(col)) : QVariant();
}

bool ResultReader::isNull(int col) const { return !m_stmt || sqlite3_column_type(m_stmt.get(), col) == SQLITE_NULL; }

FieldRow ResultReader::fieldRow() const
{
    FieldRow row;
    row.reserve(m_columns.size());
    for (int i = 0; i < m_columns.size(); ++i) {
        const ResultColumn &c = m_columns.at(i);
        FieldValue f;
        f.name = c.name;
        f.type = c.type;
        f.size = c.size;
        f.scale = c.scale;
        f.value = value(i);
        f.isNull = !f.value.isValid();
        row << f;
    }
    return row;
}

} // namespace pkq
