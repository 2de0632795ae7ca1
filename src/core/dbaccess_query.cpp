// The database access layer: queries, field descriptions and field values.
#include "core/dbaccess.h"
#include "core/dbaccess_p.h"
#include "core/helpers.h"
#include "core/pgtypes.h"
#include "sqltext/sqlscan.h"

#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>
#include <QSqlResult>

#include <atomic>
#include <cmath>
#include <dlfcn.h>
#include <libpq-fe.h>
#include <sqlite3.h>

namespace pkq {

using FT = FieldType;

// ---- field types of each driver ------------------------------------------------------------

namespace {

// Maps a Qt metatype to a field type for the columns whose driver type says too little. Both
// signed and unsigned 64-bit integers become ftLargeint. An unlisted type gives ftUnknown, which
// leaves the choice of a fallback to the caller: sqliteType turns it into a memo, open() into a
// wide string.
FieldType typeFromMetaType(int metaType)
{
    switch (metaType) {
    case QMetaType::Bool: return FT::ftBoolean;
    case QMetaType::Int: return FT::ftInteger;
    case QMetaType::UInt: return FT::ftLongWord;
    case QMetaType::Short: return FT::ftSmallint;
    case QMetaType::UShort: return FT::ftWord;
    case QMetaType::Char:
    case QMetaType::SChar: return FT::ftShortint;
    case QMetaType::UChar: return FT::ftByte;
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong: return FT::ftLargeint;
    case QMetaType::Double: return FT::ftFloat;
    case QMetaType::Float: return FT::ftSingle;
    case QMetaType::QDate: return FT::ftDate;
    case QMetaType::QTime: return FT::ftTime;
    case QMetaType::QDateTime: return FT::ftTimeStamp;
    case QMetaType::QByteArray: return FT::ftBlob;
    case QMetaType::QUuid: return FT::ftGuid;
    case QMetaType::QString: return FT::ftWideString;
    default: return FT::ftUnknown;
    }
}

// SQLite: by the declared type name of the column, as the engine's type affinity rules read it.
void sqliteType(const QString &declared, DbFieldDef &def, int metaType)
{
    // The declared text is kept as written, while the matching below works on an upper-case copy
    // split into a base name and up to two numbers. "Decimal(10, 2)" gives base DECIMAL, a1 = 10
    // and a2 = 2; a missing number counts as 0.
    def.nativeTypeName = declared;
    static const QRegularExpression args(QStringLiteral("\\(\\s*(\\d+)\\s*(?:,\\s*(\\d+)\\s*)?\\)"));
    const QString name = declared.trimmed().toUpper();
    const QRegularExpressionMatch m = args.match(name);
    const int a1 = m.hasMatch() ? m.captured(1).toInt() : 0;
    const int a2 = m.hasMatch() && !m.captured(2).isEmpty() ? m.captured(2).toInt() : 0;
    QString base =
        name.left(name.indexOf(QLatin1Char('(')) < 0 ? name.size() : name.indexOf(QLatin1Char('('))).trimmed();
    // No declared type, as with an expression in the select list: the Qt type of the value
    // decides. An unknown type is taken as text first, and text then becomes a memo because no
    // declared length limits it.
    if (base.isEmpty()) {
        def.driverType = typeFromMetaType(metaType);
        if (def.driverType == FT::ftUnknown)
            def.driverType = FT::ftWideString;
        if (def.driverType == FT::ftWideString)
            def.driverType = FT::ftWideMemo;
        return;
    }
    // Compares the whole base name, so a name that merely contains one of the words does not match
    // here and goes on to the substring tests at the end of the chain.
    auto is = [&](std::initializer_list<const char *> names) {
        for (const char *n : names)
            if (base == QLatin1String(n))
                return true;
        return false;
    };
    // The order of the chain matters: exact names come before the substring rules, since BIGINT
    // and SMALLINT also contain INT. Among the substring rules INT is tested first, as in SQLite's
    // affinity rules, so "INTEGER UNSIGNED", which equals none of the listed names, ends as
    // ftLargeint. Text types without a length become memos: VARCHAR(40) is a wide string of size
    // 40, plain VARCHAR a memo.
    if (is({"BIGINT", "INT8", "UNSIGNED BIG INT", "INTEGER64"}))
        def.driverType = FT::ftLargeint;
    else if (is({"SMALLINT", "INT2"}))
        def.driverType = FT::ftSmallint;
    else if (is({"TINYINT", "INT1"}))
        def.driverType = FT::ftShortint;
    else if (is({"BOOLEAN", "BOOL", "BIT", "LOGICAL"}))
        def.driverType = FT::ftBoolean;
    else if (is({"MONEY", "CURRENCY", "SMALLMONEY"}))
        def.driverType = FT::ftCurrency;
    else if (is({"DECIMAL", "NUMERIC", "NUMBER", "DEC"})) {
        def.driverType = FT::ftFMTBcd;
        // A bare DECIMAL leaves precision and scale at 0, which stands for no declared limit
        // rather than for a number without digits.
        def.precision = a1;
        def.scale = a2;
    } else if (is({"REAL", "FLOAT", "DOUBLE", "DOUBLE PRECISION", "FLOAT8"}))
        def.driverType = FT::ftFloat;
    else if (is({"SINGLE", "FLOAT4"}))
        def.driverType = FT::ftSingle;
    else if (is({"DATE"}))
        def.driverType = FT::ftDate;
    else if (is({"TIME"}))
        def.driverType = FT::ftTime;
    else if (is({"DATETIME", "TIMESTAMP", "TIMESTMP", "SMALLDATETIME", "DATETIME2"}))
        def.driverType = FT::ftTimeStamp;
    else if (is({"BLOB", "BINARY", "VARBINARY", "IMAGE", "BYTEA", "LONGVARBINARY", "GRAPHIC"}))
        def.driverType = FT::ftBlob, def.size = a1;
    else if (is({"GUID", "UNIQUEIDENTIFIER", "UUID"}))
        def.driverType = FT::ftGuid, def.size = 38;
    else if (is({"CHAR", "NCHAR", "CHARACTER", "NATIONAL CHAR", "NATIONAL CHARACTER"}))
        def.driverType = a1 > 0 ? FT::ftWideString : FT::ftWideMemo, def.size = a1;
    else if (is({"VARCHAR", "NVARCHAR", "VARCHAR2", "NVARCHAR2", "VARYING CHARACTER", "CHARACTER VARYING", "STRING"}))
        def.driverType = a1 > 0 ? FT::ftWideString : FT::ftWideMemo, def.size = a1;
    else if (is({"TEXT", "MEMO", "CLOB", "NTEXT", "LONGTEXT", "MEDIUMTEXT", "LONGVARCHAR", "JSON", "XML"}))
        def.driverType = FT::ftWideMemo;
    else if (base.contains(QLatin1String("INT")))
        def.driverType =
            base == QLatin1String("INTEGER") || base == QLatin1String("INT") || base == QLatin1String("MEDIUMINT")
                ? FT::ftInteger
                : FT::ftLargeint;
    else if (base.contains(QLatin1String("CHAR")) || base.contains(QLatin1String("CLOB"))
             || base.contains(QLatin1String("TEXT")))
        def.driverType = a1 > 0 ? FT::ftWideString : FT::ftWideMemo, def.size = a1;
    else if (base.contains(QLatin1String("BLOB")))
        def.driverType = FT::ftBlob;
    else if (base.contains(QLatin1String("REAL")) || base.contains(QLatin1String("FLOA"))
             || base.contains(QLatin1String("DOUB")))
        def.driverType = FT::ftFloat;
    else
        def.driverType = FT::ftFMTBcd; // numeric affinity
}

// PostgreSQL: by the type oid.
void pgType(const QSqlField &f, DbFieldDef &def)
{
    // The oid, length and precision must follow the Qt driver's conventions, because the copy
    // reader fills a QSqlField by hand and comes through here as well. Any change to how they are
    // read affects both ways of reading a result.
    const int oid = f.typeID();
    const int len = f.length();
    const int prec = f.precision();
    switch (oid) {
    case pgoid::Bool: def.driverType = FT::ftBoolean; break;
    case pgoid::Bytea: def.driverType = FT::ftBlob; break;
    case pgoid::Char:
        def.driverType = FT::ftFixedWideChar;
        def.size = 1;
        break;
    case pgoid::Name:
        def.driverType = FT::ftWideString;
        def.size = 63;
        break;
    case pgoid::Int8: def.driverType = FT::ftLargeint; break;
    case pgoid::Int2: def.driverType = FT::ftSmallint; break;
    case pgoid::Int4: def.driverType = FT::ftInteger; break;
    case pgoid::Oid: def.driverType = FT::ftLongWord; break;
    case pgoid::Text:
    case pgoid::Json:
    case pgoid::Xml:
    case pgoid::Jsonb: def.driverType = FT::ftWideMemo; break;
    case pgoid::Float4: def.driverType = FT::ftSingle; break;
    case pgoid::Float8: def.driverType = FT::ftFloat; break;
    case pgoid::Money: def.driverType = FT::ftCurrency; break;
    // A length of 0 or less means the column declares none, so it is treated as a memo instead of
    // a string of size 0. Varchar follows the same rule.
    case pgoid::Bpchar:
        def.driverType = len > 0 ? FT::ftFixedWideChar : FT::ftWideMemo;
        def.size = qMax(len, 0);
        break;
    case pgoid::Varchar:
        def.driverType = len > 0 ? FT::ftWideString : FT::ftWideMemo;
        def.size = qMax(len, 0);
        break;
    case pgoid::Date: def.driverType = FT::ftDate; break;
    case pgoid::Time:
    case pgoid::TimeTz: def.driverType = FT::ftTime; break;
    case pgoid::Timestamp:
    case pgoid::TimestampTz: def.driverType = FT::ftTimeStamp; break;
    // For numeric the field's length carries the total digits and its precision the decimals:
    // numeric(10,2) arrives as 10 and 2. An unconstrained numeric arrives with -1 and is stored as
    // 0 and 0.
    case pgoid::Numeric:
        def.driverType = FT::ftFMTBcd;
        def.precision = qMax(len, 0);
        def.scale = qMax(prec, 0);
        break;
    case pgoid::Uuid:
        def.driverType = FT::ftGuid;
        def.size = 38;
        break;
    // Types without a case of their own go by the Qt type the driver chose. Text again splits into
    // string or memo by whether a length is known; ftUnknown may remain and is settled by the
    // caller.
    default:
        def.driverType = typeFromMetaType(f.metaType().id());
        if (def.driverType == FT::ftWideString)
            def.driverType = len > 0 ? FT::ftWideString : FT::ftWideMemo;
        def.size = qMax(len, 0);
    }
}

// MariaDB / MySQL: by the protocol field type; binary-ness from Qt's metatype.
void mysqlType(const QSqlField &f, DbFieldDef &def, int charBytes)
{
    const int t = f.typeID();
    const int len = f.length();
    const int dec = f.precision();
    // The protocol uses the same type number for text and byte columns, so the Qt type is what
    // tells a blob from a memo and bytes from characters in the cases below.
    const bool binary = f.metaType().id() == QMetaType::QByteArray;
    switch (t) {
    case 0:
    case 246: // DECIMAL, NEWDECIMAL
        def.driverType = FT::ftFMTBcd;
        def.scale = qMax(dec, 0);
        // The reported length counts a place for the sign and, when there are decimals, one for
        // the point. Length 12 with 2 decimals gives 12 - 1 - 1 = 10 digits; length 11 without
        // decimals gives 11 - 0 - 1 = 10.
        def.precision = qMax(len - (dec > 0 ? 1 : 0) - 1, 0);
        break;
    // The same type is a boolean or a small integer depending on the length alone: exactly 1 makes
    // it a boolean.
    case 1: def.driverType = len == 1 ? FT::ftBoolean : FT::ftShortint; break;
    case 2: def.driverType = FT::ftSmallint; break;
    case 3:
    case 9: def.driverType = FT::ftInteger; break;
    case 4: def.driverType = FT::ftSingle; break;
    case 5: def.driverType = FT::ftFloat; break;
    case 8: def.driverType = FT::ftLargeint; break;
    case 7:
    case 12: def.driverType = FT::ftTimeStamp; break;
    case 10:
    case 14: def.driverType = FT::ftDate; break;
    case 11: def.driverType = FT::ftTime; break;
    case 13: def.driverType = FT::ftSmallint; break;
    case 16: def.driverType = len == 1 ? FT::ftBoolean : FT::ftLargeint; break;
    case 245: def.driverType = FT::ftWideMemo; break;
    case 249:
    case 250:
    case 251:
    case 252: def.driverType = binary ? FT::ftBlob : FT::ftWideMemo; break;
    case 15:
    case 253:
        def.driverType = binary ? FT::ftVarBytes : FT::ftWideString;
        // Text lengths arrive in bytes and are turned into characters: 200 bytes at 4 bytes per
        // character give size 50. Byte columns keep the length as it is, and the inner qMax keeps
        // the division from meeting a zero.
        def.size = qMax(binary ? len : len / qMax(charBytes, 1), 0);
        break;
    case 254:
    case 247:
    case 248:
        def.driverType = binary ? FT::ftBytes : FT::ftFixedWideChar;
        def.size = qMax(binary ? len : len / qMax(charBytes, 1), 0);
        break;
    default: def.driverType = typeFromMetaType(f.metaType().id()); def.size = qMax(len, 0);
    }
}

// ODBC: by the SQL data type.
void odbcType(const QSqlField &f, DbFieldDef &def)
{
    // Sizes go through qMax because a driver may report a negative length when it knows none. Here
    // the length of a decimal column is its precision directly, with no sign or point to take off
    // as in mysqlType.
    const int t = f.typeID();
    const int len = f.length();
    const int prec = f.precision();
    switch (t) {
    case 1:
        def.driverType = FT::ftFixedChar;
        def.size = qMax(len, 0);
        break; // SQL_CHAR
    case 12:
        def.driverType = FT::ftString;
        def.size = qMax(len, 0);
        break;                                   // SQL_VARCHAR
    case -1: def.driverType = FT::ftMemo; break; // SQL_LONGVARCHAR
    case -8:
        def.driverType = FT::ftFixedWideChar;
        def.size = qMax(len, 0);
        break; // SQL_WCHAR
    case -9:
        def.driverType = FT::ftWideString;
        def.size = qMax(len, 0);
        break;                                        // SQL_WVARCHAR
    case -10: def.driverType = FT::ftWideMemo; break; // SQL_WLONGVARCHAR
    case 2:
    case 3: // SQL_NUMERIC, SQL_DECIMAL
        def.driverType = FT::ftFMTBcd;
        def.precision = qMax(len, 0);
        def.scale = qMax(prec, 0);
        break;
    case 4: def.driverType = FT::ftInteger; break;
    case 5: def.driverType = FT::ftSmallint; break;
    case -6: def.driverType = FT::ftShortint; break;
    case -5: def.driverType = FT::ftLargeint; break;
    case 7: def.driverType = FT::ftSingle; break;
    case 6:
    case 8: def.driverType = FT::ftFloat; break;
    case -7: def.driverType = FT::ftBoolean; break;
    case -2:
        def.driverType = FT::ftBytes;
        def.size = qMax(len, 0);
        break;
    case -3:
        def.driverType = FT::ftVarBytes;
        def.size = qMax(len, 0);
        break;
    case -4: def.driverType = FT::ftBlob; break;
    case 9:
    case 91: def.driverType = FT::ftDate; break;
    case 10:
    case 92: def.driverType = FT::ftTime; break;
    case 11:
    case 93: def.driverType = FT::ftTimeStamp; break;
    case -11:
        def.driverType = FT::ftGuid;
        def.size = 38;
        break;
    default: def.driverType = typeFromMetaType(f.metaType().id()); def.size = qMax(len, 0);
    }
}

// ---- placeholders of prepared statements -----------------------------------------------------

bool isNameStart(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }
// A dollar sign is no part of a parameter name, unlike in isIdentChar, which follows PostgreSQL's
// identifiers.
bool isNameChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }

// Turns every ":name" and "?" outside quotes and comments into "?"; returns the names in order.
QString positionalText(const QString &sql, QStringList &names)
{
    // One entry goes into names for each "?" written, so that list index and bind position stay
    // the same. "a = :id OR b = ? OR c = :id" becomes "a = ? OR b = ? OR c = ?" with the names
    // "id", "" and "id"; a name used twice therefore has two places.
    QString out;
    out.reserve(sql.size());
    const int n = sql.size();
    int i = 0;
    while (i < n) {
        const QChar c = sql.at(i);
        // Quoted texts and comments go over as they are (an unclosed one to the end of the text).
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')) {
            const qsizetype after = sqlQuotedEnd(sql, i);
            const int j = after < 0 ? n : int(after);
            out += sql.mid(i, j - i);
            i = j;
            continue;
        }
        // sqlCommentEnd answers with the same position when no comment starts here, and with a
        // negative value when the comment is not closed. Copying comments whole keeps a colon or
        // question mark inside them from becoming a parameter.
        if (const qsizetype after = sqlCommentEnd(sql, i); after != i) {
            const int j = after < 0 ? n : int(after);
            out += sql.mid(i, j - i);
            i = j;
            continue;
        }
        if (c == QLatin1Char('?')) {
            names << QString();
            out += QLatin1Char('?');
            ++i;
            continue;
        }
        // A colon starts a parameter when a name follows and the character before it is neither a
        // colon nor part of a name. This keeps the cast in "x::text" and the slice in "a[1:n]" out
        // of the parameters.
        if (c == QLatin1Char(':') && i + 1 < n && isNameStart(sql.at(i + 1))
            && (i == 0 || (sql.at(i - 1) != QLatin1Char(':') && !isNameChar(sql.at(i - 1))))) {
            int j = i + 1;
            while (j < n && isNameChar(sql.at(j)))
                ++j;
            names << sql.mid(i + 1, j - i - 1);
            out += QLatin1Char('?');
            i = j;
            continue;
        }
        // Both colons of a cast are taken in one step, so the second one is not looked at as the
        // start of a name.
        if (c == QLatin1Char(':') && i + 1 < n && sql.at(i + 1) == QLatin1Char(':')) {
            out += QLatin1String("::");
            i += 2;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

QString floatText(double v)
{
    // Infinity and NaN have no decimal exponent, so they must leave before the logarithm below is
    // taken.
    if (std::isnan(v) || std::isinf(v))
        return QString::number(v);
    // Fifteen significant digits are what a double holds reliably. With them 0.1 + 0.2 prints as
    // 0.3 and not as 0.30000000000000004.
    QString s = QString::number(v, 'g', 15);
    if (s.contains(QLatin1Char('e')) && std::fabs(v) >= 1e-6 && std::fabs(v) < 1e15)
        s = QString::number(v, 'f', 15 - int(std::floor(std::log10(std::fabs(v)))) - 1);
    return s;
}

// The text with every fraction of a second cut to its first three digits: Qt's reading rounds a
// longer fraction to the nearest millisecond, which may carry into the next second, day or year.
QString withMillisecondFraction(QString t)
{
    // Each dot is looked at, since the Db2 form also uses dots between hours, minutes and seconds;
    // those have two digits after them and stay. "10:20:30.123456+02" has six digits after the
    // dot, so three characters go from dot + 4 on and "10:20:30.123+02" remains, with the zone
    // untouched.
    for (qsizetype dot = t.indexOf(QLatin1Char('.')); dot >= 0; dot = t.indexOf(QLatin1Char('.'), dot + 1)) {
        qsizetype end = dot + 1;
        while (end < t.size() && t.at(end).isDigit())
            ++end;
        if (end - dot - 1 > 3 && dot > 0 && t.at(dot - 1).isDigit())
            t.remove(dot + 4, end - dot - 4);
    }
    return t;
}

// Tries the ISO form first, then the same text with a T or rebuilt from the Db2 form, then a date
// alone, which becomes the start of that day. An invalid result means the text cannot be held as a
// QDateTime; asString() and asVariant() then hand out the text itself.
QDateTime parseDateTimeText(const QString &text)
{
    const QString t = withMillisecondFraction(text.trimmed());
    // A date before the common era ("0044-03-15 BC"): read as a date it would lose its era.
    if (t.endsWith(QLatin1String(" BC"), Qt::CaseInsensitive))
        return QDateTime();
    QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!dt.isValid()) {
        QString u = t;
        if (u.size() > 10 && u.at(10) == QLatin1Char(' '))
            u[10] = QLatin1Char('T');
        // Db2 form yyyy-mm-dd-hh.mm.ss.nnnnnn
        static const QRegularExpression db2(
            QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})-(\\d{2})\\.(\\d{2})\\.(\\d{2})(\\.\\d+)?$"));
        const QRegularExpressionMatch m = db2.match(t);
        if (m.hasMatch())
            u = m.captured(1) + QLatin1Char('T') + m.captured(2) + QLatin1Char(':') + m.captured(3) + QLatin1Char(':')
                + m.captured(4) + m.captured(5);
        dt = QDateTime::fromString(u, Qt::ISODateWithMs);
    }
    if (!dt.isValid()) {
        const QDate d = QDate::fromString(t, Qt::ISODate);
        if (d.isValid())
            dt = d.startOfDay();
    }
    return dt;
}

} // namespace

// ---- query ---------------------------------------------------------------------------------

DbQuery::DbQuery(DbConnection *connection) : d(std::make_unique<Impl>()) { setConnection(connection); }

// The query must leave the connection's list before it dies, because the connection walks that
// list of plain pointers when transactions end. Closing comes first, while the connection is still
// known, since releasing a cursor needs it.
DbQuery::~DbQuery()
{
    close();
    if (d->conn)
        d->conn->d->queries.removeAll(this);
}

// Moves the query from one connection's list to the other's. The result is closed while the old
// connection is still set, so that a cursor is closed on the session that declared it. The
// constructor also comes through here, with nothing to close yet.
void DbQuery::setConnection(DbConnection *connection)
{
    close();
    d->prepared = false;
    if (d->conn)
        d->conn->d->queries.removeAll(this);
    d->conn = connection;
    if (d->conn)
        d->conn->d->queries.append(this);
}

DbConnection *DbQuery::connection() const { return d->conn; }

// A new text drops the parameters of the old one along with its result; their positions would mean
// nothing in the new statement.
void DbQuery::setSQL(const QString &sql)
{
    close();
    d->sql = sql;
    d->prepared = false;
    d->paramNames.clear();
    d->paramValues.clear();
}

const QString &DbQuery::sql() const { return d->sql; }
void DbQuery::clearSQL() { setSQL(QString()); }
// Choose this before open(): the cursor way is decided there, while fetchRow looks at the flag for
// each row it reads. Turned on in the middle of a result, it makes the next fetched row displace
// the ones kept so far.
void DbQuery::setUnidirectional(bool on) { d->unidirectional = on; }
bool DbQuery::unidirectional() const { return d->unidirectional; }

// Returns the query to the state before open(), yet leaves the text, the prepared parameters and
// the last rowsAffected alone, so it can be opened again with the same values. It may be called on
// a query that is not open.
void DbQuery::close()
{
    // The Qt result goes before the cursor is released, because releasing runs further commands on
    // the same session.
    if (d->q) {
        d->q->finish();
        d->q.reset();
    }
    d->releaseCursor();
    d->active = false;
    d->defs.clear();
    d->pgCalendarColumns.clear();
    d->pgSubMilliseconds.clear();
    d->rows.clear();
    d->base = 0;
    d->cur = -1;
    d->eof = true;
    d->serverDone = true;
}

bool DbQuery::isActive() const { return d->active; }

// Works out the parameters without asking the server; the statement itself is prepared there at
// each run, in runOnce. Values set earlier are discarded, so they have to be set after this call.
// A prepared query also does not take the cursor way.
void DbQuery::prepare()
{
    close();
    d->paramNames.clear();
    d->preparedText = positionalText(d->sql, d->paramNames);
    d->paramValues = QVector<QVariant>(d->paramNames.size());
    d->prepared = true;
}

bool DbQuery::isPrepared() const { return d->prepared; }
int DbQuery::paramCount() const { return d->prepared ? int(d->paramNames.size()) : 0; }
QString DbQuery::paramName(int index) const { return d->paramNames.value(index); }

void DbQuery::setParam(int index, const QVariant &value)
{
    // Setting a value prepares on demand, so an explicit prepare() is optional. Prepared state is
    // checked first because paramValues gets its size there.
    if (!d->prepared)
        prepare();
    // The index counts from 0, while the message counts from 1: index 2 on a statement with two
    // parameters is reported as parameter 3.
    if (index < 0 || index >= d->paramValues.size())
        throw DbError(QStringLiteral("Parametro [") + QString::number(index + 1) + QStringLiteral("] inesistente."));
    d->paramValues[index] = value;
}

void DbQuery::setParam(const QString &name, const QVariant &value)
{
    if (!d->prepared)
        prepare();
    QString n = name;
    if (n.startsWith(QLatin1Char(':')))
        n.remove(0, 1);
    bool found = false;
    // No break after a match: a name that occurs several times in the text has one entry for each
    // place, and they must all get the value. Case is ignored, and a leading colon has been taken
    // off above.
    for (int i = 0; i < d->paramNames.size(); ++i)
        if (d->paramNames.at(i).compare(n, Qt::CaseInsensitive) == 0) {
            d->paramValues[i] = value;
            found = true;
        }
    if (!found)
        throw DbError(QStringLiteral("Parametro [") + name + QStringLiteral("] inesistente."));
}

void DbQuery::clearParams()
{
    // The number of entries stays the same and the query stays prepared; the emptied values are
    // what the next run binds.
    for (QVariant &v : d->paramValues)
        v = QVariant();
}

namespace {

// Rows asked of a PostgreSQL cursor per round trip.
constexpr int kPgCursorBatch = 10000;

} // namespace

namespace {
// PostgreSQL date, time, timestamp (with and without time zone) and time with time zone.
bool isPgCalendarType(int oid)
{
    return oid == pgoid::Date || oid == pgoid::Time || oid == pgoid::Timestamp || oid == pgoid::TimestampTz
           || oid == pgoid::TimeTz;
}
} // namespace

void pgFieldType(const QSqlField &f, DbFieldDef &def) { pgType(f, def); }
void sqliteFieldType(const QString &declared, DbFieldDef &def, int metaType) { sqliteType(declared, def, metaType); }
QDateTime dbDateTimeFromText(const QString &text) { return parseDateTimeText(text); }

QTime dbTimeFromText(const QString &text)
{
    // An invalid time is the signal that the text cannot be held as a QTime. asString() then shows
    // the text, so a value of 24:00:00 appears as the server wrote it.
    const QString t = text.trimmed();
    // Read as a time, 24:00:00 would become the start of the day.
    if (t.startsWith(QLatin1String("24")))
        return QTime();
    return QTime::fromString(withMillisecondFraction(t), Qt::ISODateWithMs);
}

// State of the session's transaction as libpq sees it: 0 idle, 1 a command running, 2 inside a
// transaction, 3 inside a failed transaction, -1 unknown. libpq is already loaded by the Qt
// driver; it is reached through the driver's connection handle.
int pgTransactionState(const QSqlDatabase &db)
{
    using StatusFn = int (*)(const void *);
    static StatusFn statusFn = nullptr;
    if (!statusFn) {
        // RTLD_NOLOAD gives a handle only when the library is already in the process. Without it
        // the answer is -1, and since the function pointer stays null the next call looks again.
        void *lib = dlopen("libpq.so.5", RTLD_LAZY | RTLD_NOLOAD);
        if (!lib)
            return -1;
        statusFn = reinterpret_cast<StatusFn>(dlsym(lib, "PQtransactionStatus"));
        dlclose(lib); // only drops the reference taken above; the driver keeps the library
        if (!statusFn)
            return -1;
    }
    const QVariant h = db.driver() ? db.driver()->handle() : QVariant();
    // The handle's type name is checked before the cast below, because the variant's content is
    // read as a raw pointer and any other type would be misread. libpq's connection may appear
    // under either name.
    if (!h.isValid() || (qstrcmp(h.typeName(), "PGconn*") != 0 && qstrcmp(h.typeName(), "pg_conn*") != 0))
        return -1;
    const void *pgconn = *static_cast<void *const *>(h.constData());
    if (!pgconn)
        return -1;
    const int st = statusFn(pgconn);
    // Values outside the four known states, such as libpq's own "unknown", become -1. openPgCursor
    // then relies on the connection's own transaction flag.
    return st >= 0 && st <= 3 ? st : -1;
}

namespace {
// Includes the dollar sign, which PostgreSQL allows inside an identifier; isCursorQuery needs
// whole words so that "into$x" is not taken for INTO.
bool isIdentChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$'); }
} // namespace

// True when the text is one plain query a cursor can carry: it starts with SELECT or WITH (after
// comments and opening parentheses), is a single statement, and has none of INTO, INSERT,
// UPDATE, DELETE, MERGE (SELECT ... INTO, data-modifying WITH, FOR UPDATE keep the plain way).
// *body is the text without a closing semicolon.
bool isCursorQuery(const QString &sql, QString *body)
{
    // Scans the text once, jumping over comments, quoted texts and dollar-quoted bodies, so that
    // keywords inside them do not count. It errs on the strict side: an unquoted column named
    // merge also refuses the cursor, which merely means the query runs the plain way. The output
    // text is written on success alone.
    const int n = int(sql.size());
    int i = 0;
    int end = n; // where the statement ends (first top-level semicolon)
    bool first = true;
    auto skipWord = [&](int from) {
        int j = from;
        while (j < n && isIdentChar(sql.at(j)))
            ++j;
        return j;
    };
    while (i < n) {
        const QChar c = sql.at(i);
        if (c.isSpace() || c == QLatin1Char('(') || c == QLatin1Char(')') || c == QLatin1Char(',')) {
            ++i;
            continue;
        }
        // Comments: a line comment through its line break, a block comment (PostgreSQL nests
        // them) through its close; an unclosed block comment is no plain query.
        if (const qsizetype after = sqlCommentEnd(sql, i, true); after != i) {
            if (after < 0)
                return false;
            i = int(after);
            continue;
        }
        // end is still n until a semicolon has been seen. Trailing spaces and comments were passed
        // over above, so "SELECT 1; -- done" is accepted and "SELECT 1; SELECT 2" is refused.
        if (end < n)
            return false; // something after the closing semicolon: more than one statement
        // A run of closing semicolons counts as one; end keeps the place of the first.
        if (c == QLatin1Char(';')) {
            end = i;
            ++i;
            while (i < n && (sql.at(i).isSpace() || sql.at(i) == QLatin1Char(';')))
                ++i;
            continue;
        }
        if (first && !c.isLetter())
            return false;
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // E'...' strings take backslash escapes
            const bool escapes = c == QLatin1Char('\'') && i > 0
                                 && (sql.at(i - 1) == QLatin1Char('E') || sql.at(i - 1) == QLatin1Char('e'))
                                 && (i < 2 || !isIdentChar(sql.at(i - 2)));
            // With backslash escapes on, the quote in E'it\'s' does not end the string. Reading it
            // the other way would lose step with the quotes and take string content for keywords.
            const qsizetype after = sqlQuotedEnd(sql, i, escapes);
            if (after < 0)
                return false;
            i = int(after);
            continue;
        }
        if (c == QLatin1Char('$')) {
            int j = i + 1;
            while (j < n && (sql.at(j).isLetterOrNumber() || sql.at(j) == QLatin1Char('_')))
                ++j;
            // "$$" or "$tag$" opens a quoted body that runs to the same tag again. A tag cannot
            // start with a digit, so "$1" is a parameter and is merely stepped over.
            if (j < n && sql.at(j) == QLatin1Char('$') && (j == i + 1 || !sql.at(i + 1).isDigit())) {
                const QString tag = sql.mid(i, j - i + 1);
                const int close = sql.indexOf(tag, j + 1);
                if (close < 0)
                    return false;
                i = close + int(tag.size());
                continue;
            }
            i = j;
            continue;
        }
        if (c.isLetter() || c == QLatin1Char('_')) {
            const int j = skipWord(i);
            const QString w = sql.mid(i, j - i).toUpper();
            // The first word decides whether this is a query at all; the later words can only rule
            // it out. FOR UPDATE is caught here by its second word, and a WITH that changes data
            // by its INSERT, UPDATE, DELETE or MERGE.
            if (first) {
                if (w != QLatin1String("SELECT") && w != QLatin1String("WITH"))
                    return false;
                first = false;
            } else if (w == QLatin1String("INTO") || w == QLatin1String("INSERT") || w == QLatin1String("UPDATE")
                       || w == QLatin1String("DELETE") || w == QLatin1String("MERGE")) {
                return false;
            }
            i = j;
            continue;
        }
        if (first)
            return false;
        // A number is passed together with the letters attached to it, as in 1e5 or 0x1F, so those
        // letters are not read as a word.
        if (c.isDigit()) {
            i = skipWord(i);
            continue;
        }
        ++i;
    }
    // Nothing but spaces, comments or punctuation was found, as in an empty text.
    if (first)
        return false;
    *body = sql.left(end);
    return true;
}

namespace {

// Reads the next batch of the query's cursor into a fresh Qt query (the whole batch arrives in
// one result). The cursor is released as soon as a short batch says the rows are all here.
void fetchCursorBatch(DbConnection *conn, DbQuery::Impl *d)
{
    auto q = std::make_unique<QSqlQuery>(conn->database());
    // Not forward-only, so that the Qt driver receives the whole batch as one result. This gives
    // size() a real row count, and the rows stay readable after the cursor and its transaction are
    // gone.
    q->setForwardOnly(false);
    q->setNumericalPrecisionPolicy(QSql::HighPrecision);
    if (!q->exec(QStringLiteral("FETCH FORWARD %1 FROM ").arg(kPgCursorBatch) + d->cursor)) {
        // The error is taken before the queries are destroyed. The failure mark then makes
        // releaseCursor() roll back the layer's own transaction instead of trying to close the
        // cursor in it.
        const DbError e = conn->makeError(q->lastError());
        q.reset();
        d->q.reset();
        d->cursorFailed = true;
        d->releaseCursor();
        throw e;
    }
    d->batchRows = q->size();
    d->q = std::move(q);
    // Fewer rows than asked for means the end. With 25000 rows the batches hold 10000, 10000 and
    // 5000, and the third releases the cursor; with exactly 20000 a third, empty batch does it.
    if (d->batchRows < kPgCursorBatch)
        d->releaseCursor();
}

// PostgreSQL, unidirectional: runs the query through a server-side cursor read in batches, so
// that rows do not travel one result per row and only one batch is held here. Outside a
// transaction the layer opens one for the cursor; inside the session's own transaction the
// cursor lives in it. False when the plain way must be taken.
bool openPgCursor(DbConnection *conn, DbQuery::Impl *d, const QString &body)
{
    QSqlDatabase db = conn->database();
    const int state = pgTransactionState(db);
    if (state == 1 || state == 3)
        return false; // a result still pending, or a failed transaction: the plain way answers
    // When libpq's state cannot be had, the connection's own flag decides. A wrong answer would
    // matter: BEGIN and COMMIT belong to the layer only if the session had no transaction before.
    const bool inTx = state == 2 || (state < 0 && conn->inTransaction());
    // The counter is shared by all connections and atomic, so two queries do not get the same
    // cursor name, even from different threads.
    static std::atomic<int> serial{0};
    const QString name = QStringLiteral("pkq_cursor_") + QString::number(++serial);
    QSqlQuery c(db);
    if (!inTx && !c.exec(QStringLiteral("BEGIN")))
        throw conn->makeError(c.lastError());
    // WITH HOLD: should other work need the session's transaction to end, the cursor survives.
    if (!c.exec(QStringLiteral("DECLARE ") + name + QStringLiteral(" NO SCROLL CURSOR WITH HOLD FOR ") + body)) {
        const DbError e = conn->makeError(c.lastError());
        // The fallback exists only for the layer's own transaction, which can be rolled back and
        // leaves the session as it was. Inside the session's transaction the failed DECLARE has
        // already spoiled it, so running the statement again could not succeed and the error is
        // raised.
        if (!inTx && !e.isConnectionLost()) {
            c.exec(QStringLiteral("ROLLBACK"));
            // A statement a cursor cannot carry (or a mistake in it) runs the plain way, so that
            // the answer is the one the statement itself gets.
            if (e.nativeCode().startsWith(QLatin1String("42")) || e.nativeCode().startsWith(QLatin1String("0A")))
                return false;
        }
        throw e;
    }
    // The cursor's state is recorded before the first fetch, because a failing fetch calls
    // releaseCursor(), which works from these fields.
    d->cursor = name;
    d->cursorOwnTx = !inTx;
    d->cursorInTx = inTx;
    d->cursorFailed = false;
    fetchCursorBatch(conn, d);
    return true;
}

// Runs the statement once and leaves its Qt query in d->q, or raises the error. Opening the
// session and settling other queries' cursor transactions come first, so that this statement does
// not become part of a transaction opened for someone else's cursor. execute() passes wantRows as
// false, which keeps it off the cursor way.
void runOnce(DbConnection *conn, DbConnection::Impl *ci, DbQuery::Impl *d, bool wantRows)
{
    conn->open();
    ci->settleCursorTransactions();
    if (wantRows && d->unidirectional && !d->prepared && conn->backend() == QLatin1String("PG")) {
        QString body;
        if (isCursorQuery(d->sql, &body) && openPgCursor(conn, d, body))
            return;
    }
    d->q = std::make_unique<QSqlQuery>(conn->database());
    QSqlQuery &q = *d->q;
    // Forward-only keeps Qt from caching rows that fetchRow stores itself. High precision makes
    // the driver hand over decimals as text, so their digits do not pass through a double.
    q.setForwardOnly(true);
    q.setNumericalPrecisionPolicy(QSql::HighPrecision);
    bool ok;
    if (d->prepared) {
        ok = q.prepare(d->preparedText);
        if (ok) {
            for (int i = 0; i < d->paramValues.size(); ++i)
                q.bindValue(i, d->paramValues.at(i));
            ok = q.exec();
        }
    } else {
        ok = q.exec(d->sql);
    }
    if (!ok) {
        // q refers to the object that the reset destroys, so the error has to be built first.
        const DbError e = conn->makeError(q.lastError());
        d->q.reset();
        throw e;
    }
}
} // namespace

void DbQuery::Impl::releaseCursor()
{
    if (cursor.isEmpty())
        return;
    // The fields are copied and cleared before any command is sent, so the cursor counts as
    // released whatever happens next, also on a lost session. A second call then finds an empty
    // name and does nothing.
    const QString name = cursor;
    const bool own = cursorOwnTx, inTx = cursorInTx, failed = cursorFailed;
    cursor.clear();
    cursorOwnTx = cursorInTx = cursorFailed = false;
    if (!conn || !conn->isAlive())
        return; // a lost session took cursor and transaction with it
    QSqlQuery c(conn->database());
    if (own) {
        // After a failed fetch PostgreSQL refuses commands until the transaction is rolled back,
        // so a CLOSE would fail too.
        if (failed) {
            c.exec(QStringLiteral("ROLLBACK"));
        } else {
            c.exec(QStringLiteral("CLOSE ") + name); // before the end, so a holdable cursor is not kept
            c.exec(QStringLiteral("COMMIT"));
        }
    } else if (!(failed && inTx)) {
        c.exec(QStringLiteral("CLOSE ") + name);
    }
}

void DbConnection::Impl::settleCursorTransactions(const DbQuery *except)
{
    for (DbQuery *q : std::as_const(queries)) {
        DbQuery::Impl *qd = q->d.get();
        if (q == except || qd->cursor.isEmpty() || !qd->cursorOwnTx)
            continue;
        // From here on the cursor stands by itself, and releaseCursor() will close it without a
        // COMMIT. The flag is cleared on a lost session as well, where no transaction is left to
        // commit.
        qd->cursorOwnTx = false;
        if (lost || !db.isOpen())
            continue;
        QSqlQuery c(db);
        c.exec(QStringLiteral("COMMIT"));
    }
}

void DbConnection::Impl::cursorsLeaveTransaction()
{
    // A holdable cursor that has survived a commit is no longer touched by a later rollback, so
    // forgetCursorsOfTransaction() must not count it among the dropped ones.
    for (DbQuery *q : std::as_const(queries))
        q->d->cursorInTx = false;
}

void DbConnection::Impl::forgetCursorsOfTransaction()
{
    for (DbQuery *q : std::as_const(queries)) {
        DbQuery::Impl *qd = q->d.get();
        if (!qd->cursor.isEmpty() && qd->cursorInTx) {
            // With the name emptied, no further FETCH or CLOSE is sent for a cursor the server no
            // longer has. A cursor that had already left the transaction keeps its name and stays
            // usable.
            qd->cursor.clear(); // the rollback dropped it
            qd->cursorInTx = false;
        }
    }
}

void DbQuery::open(const QString &sql)
{
    setSQL(sql);
    open();
}

qint64 DbQuery::execute(const QString &sql)
{
    setSQL(sql);
    return execute();
}

// Runs the statement, describes its columns and moves to the first row, so eof() is meaningful
// right after the call. A lost connection is retried once, if the connection wants it; an error of
// the second run goes to the caller.
void DbQuery::open()
{
    if (!d->conn)
        throw DbError(QStringLiteral("Connessione non assegnata."));
    close();
    try {
        runOnce(d->conn, d->conn->d.get(), d.get(), true);
    } catch (const DbError &e) {
        if (!d->conn->d->wantsRetry(e))
            throw;
        d->conn->reconnect();
        runOnce(d->conn, d->conn->d.get(), d.get(), true);
    }
    QSqlQuery &q = *d->q;
    // A query that returns rows reports -1 here, while a statement without a result set reports
    // its count and is marked as fully read, so next() ends at once.
    d->rowsAffected = q.isSelect() ? -1 : q.numRowsAffected();
    d->active = true;
    d->serverDone = !q.isSelect();
    const QSqlRecord rec = q.record();
    const QString be = d->conn->backend();
    sqlite3_stmt *stmt = nullptr;
    if (be == QLatin1String("SQLITE")) {
        // The declared column type is not in Qt's record, so it is asked of SQLite through the
        // statement handle. The type name is checked before the cast; without a handle the value's
        // Qt type decides, as for an undeclared column.
        const QVariant h = q.result() ? q.result()->handle() : QVariant();
        if (h.isValid() && qstrcmp(h.typeName(), "sqlite3_stmt*") == 0)
            stmt = *static_cast<sqlite3_stmt *const *>(h.constData());
    }
    for (int i = 0; i < rec.count(); ++i) {
        const QSqlField f = rec.field(i);
        DbFieldDef def;
        def.name = f.name();
        def.nativeType = f.typeID();
        if (be == QLatin1String("SQLITE")) {
            const char *decl = stmt ? sqlite3_column_decltype(stmt, i) : nullptr;
            sqliteType(decl ? QString::fromUtf8(decl) : QString(), def, f.metaType().id());
        } else if (be == QLatin1String("PG")) {
            pgType(f, def);
        } else if (be == QLatin1String("MYSQL")) {
            mysqlType(f, def, d->conn->d->charBytes);
        } else {
            odbcType(f, def);
        }
        if (def.driverType == FT::ftUnknown)
            def.driverType = FT::ftWideString;
        def.dataType = d->conn->mapFieldType(def.driverType);
        d->defs << def;
        if (be == QLatin1String("PG") && isPgCalendarType(def.nativeType))
            d->pgCalendarColumns << i;
    }
    // The definitions must be complete before this first read: fetchRow takes the row width from
    // them and uses the column count in the keys of the sub-millisecond texts.
    d->cur = -1;
    next();
}

// Runs the statement for its effect alone. The query does not become active, so next(), first()
// and recordCount() do nothing afterwards, and the count is stored both here and on the
// connection.
qint64 DbQuery::execute()
{
    if (!d->conn)
        throw DbError(QStringLiteral("Connessione non assegnata."));
    close();
    try {
        runOnce(d->conn, d->conn->d.get(), d.get(), false);
    } catch (const DbError &e) {
        if (!d->conn->d->wantsRetry(e))
            throw;
        d->conn->reconnect();
        runOnce(d->conn, d->conn->d.get(), d.get(), false);
    }
    d->rowsAffected = d->q->numRowsAffected();
    d->q->finish();
    d->q.reset();
    d->conn->d->lastRowsAffected = d->rowsAffected;
    return d->rowsAffected;
}

qint64 DbQuery::rowsAffected() const { return d->rowsAffected; }

namespace {
// True when the text of a PostgreSQL date or timestamp is the plain ISO form the driver reads
// exactly: "yyyy-mm-dd" and a time after it, ending in a digit (an era mark "BC", "infinity", a
// year of five digits and a session's other date styles are not).
bool plainPgCalendarText(const char *s, int n)
{
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // The length test comes first because the digits are read by fixed position. "10000-01-01"
    // fails since its fifth character is not a dash, and "infinity" fails at its first letter.
    return n >= 10 && digit(s[0]) && digit(s[1]) && digit(s[2]) && digit(s[3]) && s[4] == '-' && s[7] == '-'
           && digit(s[n - 1]);
}

// A date or time value of the current row the driver could not hold as it is (infinity, a date
// before the common era, a year past 9999, the time 24:00:00, a session's other date style) is
// replaced with the server's text of it: an invalid value, or a valid one whose text says the
// driver read it wrong (an era mark it ignores, 24:00:00 read as midnight).
// Digits of a PostgreSQL fraction at s (n bytes there) below the millisecond: the count of
// fraction digits when one of the fourth to sixth is not zero, else 0.
int subMillisecondDigits(const char *s, int n)
{
    int count = 0;
    bool below = false;
    // Stops at the first character that is no digit, such as the sign of a time zone. "123456+02"
    // gives 6, "1235" gives 4, and "123000" gives 0 because nothing lies below the millisecond.
    while (count < n && s[count] >= '0' && s[count] <= '9') {
        below = below || (count >= 3 && s[count] != '0');
        ++count;
    }
    return below ? count : 0;
}

// The fraction digits past the milliseconds the driver read (it rounds them to the nearest
// millisecond, which may carry into the next second, day or year): the driver's value is set back
// to the millisecond cut from the text, and the whole fraction (six digits) is kept beside it.
void keepSubMilliseconds(QVariant &v, bool isTime, const char *s, int n, DbQuery::Impl *d, qint64 key)
{
    // Where the fraction's dot stands: after "hh:mm:ss" or after "yyyy-mm-dd hh:mm:ss". At least
    // four digits must follow it for anything below the millisecond to exist.
    const qsizetype dot = isTime ? 8 : 19;
    if (n <= dot + 4 || s[dot] != '.')
        return;
    const int digits = subMillisecondDigits(s + dot + 1, int(n - dot - 1));
    if (!digits)
        return;
    const char *f = s + dot + 1;
    const int textMs = (f[0] - '0') * 100 + (f[1] - '0') * 10 + (f[2] - '0');
    char micro[8] = {'.', '0', '0', '0', '0', '0', '0', 0};
    // Shorter fractions are filled up with zeros, so ".1235" is kept as ".123500".
    for (int k = 0; k < 6 && k < digits; ++k)
        micro[1 + k] = f[k];
    // How far to step back, tolerant of a rounding that crossed the second. For .9996 the text
    // says 999 and the driver 0: (0 - 999 + 1000) % 1000 = 1, so one millisecond is taken off and
    // the former second, or day, returns. If the driver did not round up, the step is 0.
    const auto back = [textMs](int driverMs) { return -((driverMs - textMs + 1000) % 1000); };
    if (isTime) {
        const QTime t = v.toTime();
        const QTime cut = t.addMSecs(back(t.msec()));
        v = cut;
        d->pgSubMilliseconds.insert(key, cut.toString(QStringLiteral("hh:mm:ss")) + QLatin1String(micro));
    } else {
        const QDateTime dt = v.toDateTime();
        const QDateTime cut = dt.addMSecs(back(dt.time().msec()));
        v = cut;
        d->pgSubMilliseconds.insert(key, cut.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) + QLatin1String(micro));
    }
}

void keepPgCalendarTexts(QSqlQuery &q, QVariant *row, const QVector<int> &columns, DbQuery::Impl *d, int rowNumber)
{
    const QVariant h = q.result() ? q.result()->handle() : QVariant();
    // The handle's type, once its name has been seen to be libpq's result.
    static std::atomic<int> resultType{QMetaType::UnknownType};
    const int ht = h.metaType().id();
    if (ht == QMetaType::UnknownType)
        return;
    // Comparing type names for each row would be slow, so the id is remembered after the first
    // match. Threads may store it at the same time without harm, as they can only store an id
    // whose name has been checked.
    if (ht != resultType.load(std::memory_order_relaxed)) {
        if (qstrcmp(h.typeName(), "PGresult*") != 0 && qstrcmp(h.typeName(), "pg_result*") != 0)
            return;
        resultType.store(ht, std::memory_order_relaxed);
    }
    const PGresult *res = *static_cast<const PGresult *const *>(h.constData());
    // The row inside the driver's result: forward-only queries get one result per row.
    const int r = q.isForwardOnly() ? 0 : q.at();
    if (!res || r < 0 || r >= PQntuples(res))
        return;
    const int fields = PQnfields(res);
    for (const int i : columns) {
        QVariant &v = row[i];
        const void *p = v.constData();
        bool exact, isTime = false;
        switch (v.metaType().id()) {
        case QMetaType::QDate: exact = static_cast<const QDate *>(p)->isValid(); break;
        case QMetaType::QDateTime: exact = static_cast<const QDateTime *>(p)->isValid(); break;
        case QMetaType::QTime:
            exact = static_cast<const QTime *>(p)->isValid();
            isTime = true;
            break;
        default: continue; // Null, or already the driver's text
        }
        // A Null may arrive as an empty value of a date type, which looks invalid as well. The
        // server's result is asked, so that Null does not turn into an empty text.
        if (i >= fields || PQgetisnull(res, r, i))
            continue;
        const char *s = PQgetvalue(res, r, i);
        const int n = PQgetlength(res, r, i);
        // The driver reads the end of the day, 24:00:00, as its start.
        if (exact && (isTime ? !(n >= 2 && s[0] == '2' && s[1] == '4') : plainPgCalendarText(s, n))) {
            // A date has no fraction to look at. The key must be built as subMillisecondText()
            // builds it: with 3 columns, row 2 and column 1 give 2 * 3 + 1 = 7.
            if (v.metaType().id() != QMetaType::QDate)
                keepSubMilliseconds(v, isTime, s, n, d, qint64(rowNumber) * d->defs.size() + i);
            continue;
        }
        v = QString::fromUtf8(s, n);
    }
}

// Reads one more row from the server into the kept rows; false at the end.
bool fetchRow(DbQuery::Impl *d, DbConnection *conn)
{
    if (d->serverDone || !d->q)
        return false;
    bool more = d->q->next();
    // The end of a batch is the end of the rows only when the cursor has been released. After a
    // full batch the next one is fetched, and an empty one clears the cursor name, which ends the
    // loop.
    while (!more && !d->cursor.isEmpty()) {
        fetchCursorBatch(conn, d);
        more = d->q->next();
    }
    QSqlQuery &q = *d->q;
    if (!more) {
        // Set before the error is looked at, so that after a failure further calls report the end
        // instead of reading from a broken query.
        d->serverDone = true;
        const QSqlError err = q.lastError();
        if (err.isValid() && err.type() != QSqlError::NoError)
            throw conn->makeError(err);
        q.finish();
        return false;
    }
    const int n = int(d->defs.size());
    if (d->unidirectional && d->rows.size() == 1 && d->rows.at(0).size() == n) {
        // Only the current row is kept: its values are replaced in place.
        QVariant *row = d->rows[0].data();
        for (int i = 0; i < n; ++i)
            row[i] = q.value(i);
        // The base moves before the calendar check, because the row number passed on is part of
        // the key. The texts of the former row are dropped first, so just those of the current row
        // remain.
        ++d->base;
        if (!d->pgCalendarColumns.isEmpty()) {
            d->pgSubMilliseconds.clear();
            keepPgCalendarTexts(q, row, d->pgCalendarColumns, d, d->base);
        }
        return true;
    }
    QVector<QVariant> row(n);
    for (int i = 0; i < n; ++i)
        row[i] = q.value(i);
    // Reached when the kept rows cannot be overwritten in place, for instance when several were
    // read before the query became unidirectional. Adding their count to the base keeps the
    // absolute row numbers right.
    if (d->unidirectional && !d->rows.isEmpty()) {
        d->base += int(d->rows.size());
        d->rows.clear();
        d->pgSubMilliseconds.clear();
    }
    // The row has not been appended yet, so base plus the number of kept rows is exactly its own
    // absolute number.
    if (!d->pgCalendarColumns.isEmpty())
        keepPgCalendarTexts(q, row.data(), d->pgCalendarColumns, d, d->base + int(d->rows.size()));
    d->rows.append(std::move(row));
    return true;
}
} // namespace

void DbQuery::next()
{
    if (!d->active)
        return;
    // Rows already in memory are served first, which is how reading works after first() or
    // fetchAll(). At the end cur stands one past the last row, and calling again leaves it there.
    const int nextRow = d->cur + 1;
    if (nextRow < d->base + d->rows.size() || fetchRow(d.get(), d->conn)) {
        d->cur = nextRow;
        d->eof = false;
    } else {
        d->cur = d->base + int(d->rows.size());
        d->eof = true;
    }
}

void DbQuery::first()
{
    if (!d->active)
        return;
    // A base above 0 means the first row has been given up. A unidirectional query that still
    // stands on its first row can therefore call this without an error.
    if (d->base > 0)
        throw DbError(QStringLiteral("Cursore unidirezionale: impossibile tornare al primo record."));
    if (d->rows.isEmpty() && !fetchRow(d.get(), d->conn)) {
        d->cur = 0;
        d->eof = true;
        return;
    }
    d->cur = 0;
    d->eof = false;
}

void DbQuery::fetchAll()
{
    if (!d->active)
        return;
    if (d->unidirectional) {
        // Only the current row is kept: reading on means moving on.
        return;
    }
    // Adds rows without moving cur, so the current record stays the same.
    while (fetchRow(d.get(), d->conn)) {
    }
}

int DbQuery::recordCount()
{
    if (!d->active)
        return 0;
    // Counting needs the rest of the rows. An ordinary query keeps them in memory; a
    // unidirectional one reads through to its last row and keeps that one alone, so base plus 1 is
    // the count and the earlier rows are gone.
    if (!d->unidirectional)
        fetchAll();
    else
        while (fetchRow(d.get(), d->conn)) {
        }
    return d->base + int(d->rows.size());
}

bool DbQuery::eof() const { return d->eof; }
// Row numbers start at 0, and -1 stands for no current row.
int DbQuery::recNo() const { return d->eof ? -1 : d->cur; }
int DbQuery::fieldCount() const { return int(d->defs.size()); }
const QList<DbFieldDef> &DbQuery::fieldDefs() const { return d->defs; }

int DbQuery::fieldIndex(const QString &name) const
{
    // Case is ignored, and with duplicate column names the first one wins; the others can be
    // reached by index.
    for (int i = 0; i < d->defs.size(); ++i)
        if (d->defs.at(i).name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

DbField DbQuery::field(int index) const
{
    if (index < 0 || index >= d->defs.size())
        throw DbError(QStringLiteral("Campo [") + QString::number(index) + QStringLiteral("] inesistente."));
    return DbField(this, index);
}

DbField DbQuery::fieldByName(const QString &name) const
{
    const int i = fieldIndex(name);
    if (i < 0)
        throw DbError(QStringLiteral("Campo [") + name + QStringLiteral("] inesistente."));
    return DbField(this, i);
}

QVariant DbQuery::value(int index) const
{
    // The current row may lie before the kept ones after recordCount() has read a unidirectional
    // query to its end. The value is then invalid, which the fields report as Null.
    if (d->eof || d->cur < d->base)
        return QVariant();
    const int r = d->cur - d->base;
    if (r < 0 || r >= d->rows.size())
        return QVariant();
    return d->rows.at(r).value(index);
}

// ---- fields --------------------------------------------------------------------------------

const DbFieldDef &DbField::def() const
{
    static const DbFieldDef empty;
    // A field holds its query and column number, not a copy of the value, so it follows the query
    // from row to row. The definition belongs to the open result: a field taken from it must not
    // be used once the query is closed.
    return m_query ? m_query->d->defs.at(m_index) : empty;
}
const QString &DbField::name() const { return def().name; }
FieldType DbField::dataType() const { return def().dataType; }

QString DbField::subMillisecondText() const
{
    // Empty when the value has nothing below the millisecond, so a caller needs the ordinary value
    // as well. The check for the empty table comes early because most results have no such digits.
    if (!m_query || m_query->d->pgSubMilliseconds.isEmpty() || m_query->d->eof)
        return QString();
    return m_query->d->pgSubMilliseconds.value(qint64(m_query->d->cur) * m_query->d->defs.size() + m_index);
}

bool DbField::isNull() const
{
    if (!m_query)
        return true;
    const QVariant v = m_query->value(m_index);
    return !v.isValid() || v.isNull();
}

QString DbField::asString() const
{
    if (isNull())
        return QString();
    const QVariant v = m_query->value(m_index);
    const DbConnection::Impl *c = m_query->d->conn ? m_query->d->conn->d.get() : nullptr;
    const QChar sep = c ? c->decimalSeparator : QLatin1Char(',');
    const FieldType t = dataType();
    const int mt = v.metaType().id();
    auto withSeparator = [&](QString s) {
        if (sep != QLatin1Char('.'))
            s.replace(QLatin1Char('.'), sep);
        return s;
    };
    // Bytes in a text column are decoded as ANSI text. In other columns Latin-1 turns each byte
    // into the character of the same number, so no byte is lost.
    if (mt == QMetaType::QByteArray) {
        if (isMemoType(t) || isStringType(t))
            return ansiDecode(v.toByteArray());
        return QString::fromLatin1(v.toByteArray());
    }
    if (mt == QMetaType::Bool)
        return isIntegerType(t) ? QString::number(v.toBool() ? 1 : 0)
                                : (v.toBool() ? QStringLiteral("True") : QStringLiteral("False"));
    const QString dtFormat = c ? c->dateTimeFormat : QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz");
    // A date or time in a column mapped to text uses a fixed ISO-like form; the connection's
    // display formats apply to the real date and time types below.
    if (isStringType(t) || isMemoType(t)) {
        if (mt == QMetaType::QDateTime)
            return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
        if (mt == QMetaType::QDate)
            return v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
        if (mt == QMetaType::QTime)
            return v.toTime().toString(QStringLiteral("hh:mm:ss"));
        return v.toString();
    }
    if (isIntegerType(t)) {
        if (mt == QMetaType::Double)
            return QString::number(qint64(std::llround(v.toDouble())));
        return v.toString().trimmed();
    }
    // Decimals that arrive as text keep their digits, trailing zeros included: "1.50" becomes
    // "1,50" with a comma as separator. The float branch below reads the number first, so the same
    // text would give "1,5".
    if (isDecimalType(t)) {
        if (mt == QMetaType::Double || mt == QMetaType::Float)
            return withSeparator(floatText(v.toDouble()));
        return withSeparator(v.toString().trimmed());
    }
    if (isFloatType(t)) {
        if (mt == QMetaType::QString) {
            bool ok = false;
            const double dv = v.toString().toDouble(&ok);
            return withSeparator(ok ? floatText(dv) : v.toString());
        }
        return withSeparator(floatText(v.toDouble()));
    }
    if (t == FT::ftDate) {
        QDate dv = mt == QMetaType::QDate       ? v.toDate()
                   : mt == QMetaType::QDateTime ? v.toDateTime().date()
                                                : parseDateTimeText(v.toString()).date();
        // A value that is no valid date, such as "infinity" or one with an era mark, is shown as
        // the server's text. Times and timestamps below do the same.
        return dv.isValid() ? dv.toString(c ? c->dateFormat : QStringLiteral("dd.MM.yyyy")) : v.toString();
    }
    if (t == FT::ftTime) {
        QTime tv = mt == QMetaType::QTime       ? v.toTime()
                   : mt == QMetaType::QDateTime ? v.toDateTime().time()
                                                : dbTimeFromText(v.toString());
        return tv.isValid() ? tv.toString(c ? c->timeFormat : QStringLiteral("hh:mm:ss")) : v.toString();
    }
    if (isDateTimeType(t)) {
        const QDateTime dv = mt == QMetaType::QDateTime ? v.toDateTime()
                             : mt == QMetaType::QDate   ? v.toDate().startOfDay()
                                                        : parseDateTimeText(v.toString());
        return dv.isValid() ? dv.toString(dtFormat) : v.toString();
    }
    return v.toString();
}

double DbField::asFloat() const
{
    // Null reads as 0, and so does a text that is no number; a caller that must tell them apart
    // asks isNull() or asString().
    if (isNull())
        return 0;
    const QVariant v = m_query->value(m_index);
    if (v.metaType().id() == QMetaType::QString) {
        QString s = v.toString().trimmed();
        bool ok = false;
        double dv = s.toDouble(&ok);
        // A second try for numbers written with a decimal comma: "12,5" fails as it is and gives
        // 12.5 after the replacement.
        if (!ok)
            dv = s.replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
        return ok ? dv : 0;
    }
    if (v.metaType().id() == QMetaType::Bool)
        return v.toBool() ? 1 : 0;
    return v.toDouble();
}

qint64 DbField::asLargeInt() const
{
    if (isNull())
        return 0;
    const QVariant v = m_query->value(m_index);
    bool ok = false;
    // The direct conversion comes first because a double cannot hold every 64-bit integer:
    // 9007199254740993 would lose its last digit. A text such as "12.7" fails here and is rounded
    // through asFloat() to 13.
    const qint64 n = v.toLongLong(&ok);
    return ok ? n : qint64(std::llround(asFloat()));
}

// Gives the value in one Qt type per kind of field, whatever the driver delivered. Unlike
// asString() it leaves decimals with a point, as text, so that neither digits nor the display
// separator get in the way of later use.
QVariant DbField::asVariant() const
{
    if (isNull())
        return QVariant();
    const QVariant v = m_query->value(m_index);
    const FieldType t = dataType();
    const int mt = v.metaType().id();
    if (isStringType(t) || isMemoType(t))
        return mt == QMetaType::QByteArray ? QVariant(v) : QVariant(asString());
    if (isIntegerType(t))
        return mt == QMetaType::Bool ? QVariant(qint64(v.toBool() ? 1 : 0)) : QVariant(asLargeInt());
    if (isDecimalType(t))
        return mt == QMetaType::Double ? QVariant(floatText(v.toDouble())) : QVariant(v.toString().trimmed());
    if (isFloatType(t))
        return QVariant(asFloat());
    if (t == FT::ftBoolean)
        return QVariant(v.toBool());
    if (t == FT::ftDate) {
        const QDateTime dt = asDateTime();
        // If the value does not fit a date, the original variant passes through, so the server's
        // text is not replaced by an invalid date.
        return dt.isValid() ? QVariant(dt.date()) : v;
    }
    if (t == FT::ftTime)
        return mt == QMetaType::QTime ? v : QVariant(dbTimeFromText(v.toString()));
    if (isDateTimeType(t)) {
        const QDateTime dt = asDateTime();
        return dt.isValid() ? QVariant(dt) : v;
    }
    return v;
}

QByteArray DbField::asBytes() const
{
    if (isNull())
        return QByteArray();
    const QVariant v = m_query->value(m_index);
    if (v.metaType().id() == QMetaType::QByteArray)
        return v.toByteArray();
    // Anything but a byte string goes out as the UTF-8 form of its text, without the connection's
    // formats.
    return v.toString().toUtf8();
}

QDateTime DbField::asDateTime() const
{
    if (isNull())
        return QDateTime();
    const QVariant v = m_query->value(m_index);
    // A date counts from the start of its day. A time alone has no day to stand on and gives an
    // invalid result, as do numbers and other types.
    switch (v.metaType().id()) {
    case QMetaType::QDateTime: return v.toDateTime();
    case QMetaType::QDate: return v.toDate().startOfDay();
    case QMetaType::QString: return parseDateTimeText(v.toString());
    default: return QDateTime();
    }
}

} // namespace pkq
