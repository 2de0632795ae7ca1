/*
 * Turns the fields of a result row into plain text, SQL literals for a given driver, and INSERT
 * statements. An INSERT with literals takes each field that holds a value through a fixed order:
 * fieldValueText gives the plain text, formatLiteral (behind tmSetValCmpExtra) escapes and quotes
 * it, and tmExecConvertStringToData fits dates and empty texts to the driver, reading both the
 * literal and the plain text. INSERTs with bound values skip those steps and use placeholders
 * instead. Nothing is kept between calls. Driver ids are compared exactly, in capitals such as
 * "ORA".
 */
#include "maintenance/valueliterals.h"
#include "sqltext/sqltextutil.h"
#include "sqltext/stmthelpers.h"

#include <QDateTime>
#include <QRegularExpression>

namespace pkq {

using FT = FieldType;

// ftDateTime and ftFmtMemo are not listed and so count as Char: their text gets the apostrophe
// handling, not the date or large-object one. The large-object list must match the one in
// isUnquotedType, or the ":BLOBFIELD" placeholder would come out in quotes.
ValueKind valueKindOf(FieldType t)
{
    switch (t) {
    case FT::ftDate: return ValueKind::Date;
    case FT::ftTimeStamp: return ValueKind::Timestamp;
    case FT::ftBlob:
    case FT::ftMemo:
    case FT::ftOraBlob:
    case FT::ftOraClob:
    case FT::ftWideMemo: return ValueKind::Blob;
    default: return ValueKind::Char;
    }
}

bool isLiteralNumericType(FieldType t)
{
    switch (t) {
    case FT::ftSmallint:
    case FT::ftInteger:
    case FT::ftWord:
    case FT::ftFloat:
    case FT::ftCurrency:
    case FT::ftBCD:
    case FT::ftBytes:
    case FT::ftVarBytes:
    case FT::ftAutoInc:
    case FT::ftLargeint:
    case FT::ftFMTBcd:
    case FT::ftSingle: return true;
    default: return false;
    }
}

bool isUnquotedType(FieldType t)
{
    switch (t) {
    case FT::ftBlob:
    case FT::ftMemo:
    case FT::ftOraBlob:
    case FT::ftOraClob:
    case FT::ftWideMemo: return true;
    default: return isLiteralNumericType(t);
    }
}

QString fieldValueText(const FieldValue &f)
{
    if (f.isNull || !f.value.isValid() || f.value.isNull())
        return QString();
    const QVariant &v = f.value;
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        // 17 significant digits bring a double back exactly, so this is the fallback; the loop
        // stops as soon as fewer suffice: 0.1 at precision 1, 1234.5 at precision 5.
        QString s = QString::number(v.toDouble(), 'g', 17);
        // The shortest text that reads back the same value.
        for (int prec = 1; prec <= 17; ++prec) {
            const QString t = QString::number(v.toDouble(), 'g', prec);
            if (t.toDouble() == v.toDouble()) {
                s = t;
                break;
            }
        }
        // The shortest form may use an exponent: 100 passes at precision 1 as "1e+02". It is
        // written again with 15 decimals, "100.000000000000000", and the pattern strips the zeros
        // together with the point, giving "100".
        if (s.contains(QLatin1Char('e')))
            s = QString::number(v.toDouble(), 'f', 15).remove(QRegularExpression(QStringLiteral("\\.?0+$")));
        s.replace(QLatin1Char('.'), QLatin1Char(','));
        return s;
    }
    case QMetaType::QDate: return v.toDate().toString(QStringLiteral("dd.MM.yyyy"));
    case QMetaType::QTime: return v.toTime().toString(QStringLiteral("HH:mm:ss"));
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        // The field type decides which part is shown. With its time kept, a ftDate would be 19
        // characters long and pick another Oracle template in tmExecConvertStringToData.
        if (f.type == FT::ftDate)
            return dt.toString(QStringLiteral("dd.MM.yyyy"));
        if (f.type == FT::ftTime)
            return dt.toString(QStringLiteral("HH:mm:ss"));
        return dt.toString(dt.time().msec() ? QStringLiteral("dd.MM.yyyy HH:mm:ss.zzz")
                                            : QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    }
    case QMetaType::QByteArray: return QString::fromLatin1(v.toByteArray());
    case QMetaType::Bool: return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    default: {
        QString s = v.toString();
        if ((f.type == FT::ftBCD || f.type == FT::ftFMTBcd || f.type == FT::ftCurrency)
            && v.typeId() != QMetaType::QString)
            s.replace(QLatin1Char('.'), QLatin1Char(','));
        return s;
    }
    }
}

namespace {
// Common core of tmSetValCmp and tmSetValCmpExtra. With applyMod the result is an SQL literal,
// without it plain text. dateTimeSource may be null.
QString formatLiteral(const QString &driver, const QString &valueStr, const QString &replaceValue, FieldType type,
                      const QVariant *dateTimeSource, bool applyMod, bool clean)
{
    const QString quote = (applyMod && !isUnquotedType(type)) ? QStringLiteral("'") : QString();
    QString value = valueStr;
    switch (valueKindOf(type)) {
    case ValueKind::Char:
        // Most values hold neither: the look-up is cheaper than the replacement's set-up.
        if (value.contains(QLatin1Char('\'')))
            value.replace(QLatin1String("'"), replaceValue);
        if (value.contains(QLatin1Char('&')))
            value.replace(QLatin1String("&apos;"), QLatin1String(" "));
        if (clean) {
            for (QChar &c : value)
                if (c.unicode() < 32)
                    c = QLatin1Char(' ');
            // Runs after the replacement above, so an apostrophe already doubled leaves two
            // blanks: "L'Aquila" with "''" becomes "L''Aquila" and then "L  Aquila".
            value.replace(QLatin1Char('\''), QLatin1Char(' '));
        }
        break;
    case ValueKind::Date:
        if (driver == QLatin1String("DB2")) {
            if (value.isEmpty())
                value = QStringLiteral("01.01.0001");
            if (value.size() >= 6) {
                value[2] = QLatin1Char('.');
                value[5] = QLatin1Char('.');
            }
        }
        break;
    case ValueKind::Timestamp:
        if (driver == QLatin1String("DB2")) {
            if (value.isEmpty())
                value = QStringLiteral("0001-01-01 01.01.01.000001");
            if (value.size() >= 11) {
                value[4] = QLatin1Char('-');
                value[7] = QLatin1Char('-');
                value[10] = QLatin1Char(' ');
            }
        }
        // For these two the text is built year first from the value itself, and a plain date gets
        // midnight: "2024-03-12 00:00:00.000". tmSetValCmp passes no source and keeps the text it
        // was given.
        if (dateTimeSource && (driver == QLatin1String("PG") || driver == QLatin1String("SQLITE"))) {
            QDateTime dt;
            if (dateTimeSource->typeId() == QMetaType::QDateTime)
                dt = dateTimeSource->toDateTime();
            else if (dateTimeSource->typeId() == QMetaType::QDate)
                dt = QDateTime(dateTimeSource->toDate(), QTime(0, 0));
            if (dt.isValid())
                value = dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        }
        break;
    case ValueKind::Blob: break;
    }
    // Numbers arrive with "," from fieldValueText: "1234,5" becomes "1234.5", since a comma would
    // split one value into two in the VALUES list.
    if (applyMod && isLiteralNumericType(type)) {
        value.replace(QLatin1Char(','), QLatin1Char('.'));
        if (value.isEmpty())
            value = QStringLiteral("0");
    }
    // In SQL a large object is written as a bare placeholder, not as its content. In plain text
    // the memo types keep their text, while ftBlob and ftOraBlob become empty.
    if (valueKindOf(type) == ValueKind::Blob) {
        if (applyMod)
            value = QStringLiteral(":BLOBFIELD");
        else if (!(type == FT::ftMemo || type == FT::ftOraClob || type == FT::ftWideMemo))
            value.clear();
    }
    return quote + sqlTrimRight(value) + quote;
}
} // namespace

namespace {
// The string fields whose empty text goes to Oracle as one blank: Oracle keeps an empty text as Null.
bool oracleEmptyTextIsBlank(FieldType t)
{
    switch (t) {
    case FT::ftString:
    case FT::ftMemo:
    case FT::ftFmtMemo:
    case FT::ftFixedChar:
    case FT::ftWideString:
    case FT::ftFixedWideChar:
    case FT::ftWideMemo: return true;
    default: return false;
    }
}
} // namespace

QString tmSetValCmpExtra(const QString &qmDriverId, const QString &qmValueStr, const QString &qmReplaceValue,
                         const FieldValue &qmField, bool qmApplyMod, bool qmCleanValueStr)
{
    const QVariant *src = (qmField.isNull || !qmField.value.isValid()) ? nullptr : &qmField.value;
    return formatLiteral(qmDriverId, qmValueStr, qmReplaceValue, qmField.type, src, qmApplyMod, qmCleanValueStr);
}

QString tmSetValCmp(const QString &qmDriverId, const QString &qSTR, const QString &qSOS, FieldType qDTY, bool qMOD,
                    bool qDEL)
{
    return formatLiteral(qmDriverId, qSTR, qSOS, qDTY, nullptr, qMOD, qDEL);
}

// Takes the finished literal and, beside it, the plain text, whose length and emptiness decide the
// form. Date literals must come with their quotes, because the year step at the end counts them.
QString tmExecConvertStringToData(const QString &qmValueStr, const QString &qmValueFldStr, const QString &qmDriverId,
                                  FieldType qmFldType, bool qmPrepareData)
{
    const bool dateType = qmFldType == FT::ftDate || qmFldType == FT::ftDateTime || qmFldType == FT::ftTimeStamp;
    QString result = qmValueStr;
    if (qmDriverId == QLatin1String("ORA")) {
        if (result == QLatin1String("NULL"))
            return result;
        if (dateType) {
            // The length of the plain text tells its precision: 10 is a date, 19 adds the time, 23
            // adds milliseconds and needs TO_TIMESTAMP, as TO_DATE knows no fractions of a second.
            // A length outside the three ranges, such as that of an empty text, gives NULL.
            const qsizetype len = qmValueFldStr.size();
            QString tpl;
            if (len >= 8 && len <= 10)
                tpl = QStringLiteral(" TO_DATE( &VAL_DATE, 'DD/MM/YYYY' )");
            else if (len >= 11 && len <= 19)
                tpl = QStringLiteral(" TO_DATE( &VAL_DATE, 'DD/MM/YYYY HH24:MI:SS' )");
            else if (len >= 20 && len <= 26)
                tpl = QStringLiteral(" TO_TIMESTAMP( &VAL_DATE, 'DD/MM/YYYY HH24:MI:SS.FF' )");
            else
                tpl = QStringLiteral("NULL");
            result = tpl.replace(QLatin1String("&VAL_DATE"), result);
        }
        // Turns '' into ' '. The test for the opening apostrophe leaves the memo types alone when
        // their literal is the unquoted :BLOBFIELD.
        if (qmPrepareData && qmValueFldStr.isEmpty() && result.startsWith(QLatin1Char('\''))
            && oracleEmptyTextIsBlank(qmFldType))
            result.insert(1, QLatin1Char(' '));
    }
    if (qmDriverId == QLatin1String("SQLITE") && qmFldType == FT::ftDate && qmValueFldStr.size() == 10)
        result = QLatin1Char('\'') + qmValueFldStr.mid(6, 4) + QLatin1Char('-') + qmValueFldStr.mid(3, 2)
                 + QLatin1Char('-') + qmValueFldStr.left(2) + QLatin1Char('\'');
    if (dateType) {
        // Also changes the slashes in Oracle's format mask, so that it matches the dotted text:
        // TO_DATE( '12.03.2024', 'DD.MM.YYYY' ).
        result.replace(QLatin1Char('/'), QLatin1Char('.'));
        // Ten characters with the quotes counted mean a two-digit year: '12.03.24' becomes
        // '12.03.2024'. The century put in is always 20.
        if (result.size() == 10)
            result.insert(7, QLatin1String("20"));
    }
    return result;
}

QStringList tmBlobListFields(const FieldRow &qmDataSet)
{
    QStringList out;
    for (qsizetype i = 0; i < qmDataSet.size(); ++i)
        if (valueKindOf(qmDataSet.at(i).type) == ValueKind::Blob)
            out << QString::number(i);
    return out;
}

int insertRowsPerStatement(const QString &qmDriverId, int qmColumns)
{
    // PostgreSQL and MySQL save a round trip per row, up to a statement of 999 parameters. SQLite
    // has no round trip to save, and its driver looks up each parameter's name by walking the
    // statement's list of parameters: a few dozen parameters keep that walk short.
    constexpr int kMaxRows = 200;
    int maxParameters = 0;
    if (qmDriverId == QLatin1String("PG") || qmDriverId == QLatin1String("MYSQL"))
        maxParameters = 999;
    else if (qmDriverId == QLatin1String("SQLITE"))
        maxParameters = 64;
    // The lower bound of 1 covers the drivers left at 0 and very wide tables. With 10 columns
    // PostgreSQL gets 999 / 10 = 99 rows and SQLite 64 / 10 = 6; with 3 columns PostgreSQL would
    // get 333 and is cut to 200.
    return qBound(1, maxParameters / qMax(1, qmColumns), kMaxRows);
}

// Names no columns, so the values must be bound in the table's column order, row after row. Two
// columns and two rows on table T give "INSERT INTO T VALUES (?, ?), (?, ?)".
QString insertParameterStatement(const QString &qmTableName, int qmColumns, int qmRows)
{
    QString row = QStringLiteral("(");
    for (int c = 0; c < qmColumns; ++c)
        row += c ? QStringLiteral(", ?") : QStringLiteral("?");
    row += QLatin1Char(')');
    QString sql = QStringLiteral("INSERT INTO ") + qmTableName + QStringLiteral(" VALUES ");
    sql.reserve(sql.size() + qmRows * (row.size() + 2));
    for (int r = 0; r < qmRows; ++r) {
        if (r)
            sql += QStringLiteral(", ");
        sql += row;
    }
    return sql;
}

QVariant insertParameterValue(const QString &qmDriverId, FieldType qmType, const QVariant &qmValue)
{
    if (qmDriverId == QLatin1String("ORA") && qmValue.typeId() == QMetaType::QString && !qmValue.isNull()
        && qmValue.toString().isEmpty() && oracleEmptyTextIsBlank(qmType))
        return QStringLiteral(" ");
    return qmValue;
}

QStringList memtab_MemoryUpgradeRecord(MemtabOperation qmOperation, const FieldRow &qmRow, const QString &qmDriverId,
                                       const QString &qmOpSystem, const QString &qmTableName)
{
    Q_UNUSED(qmOperation);
    QStringList lines;
    lines << QStringLiteral("INSERT INTO ") + qmTableName + QStringLiteral(" VALUES ( ");
    for (qsizetype i = 0; i < qmRow.size(); ++i) {
        const FieldValue &f = qmRow.at(i);
        const QString prefix = i == 0 ? QStringLiteral("   ") : QStringLiteral(" , ");
        QString line;
        // Nulls must not reach the literal functions, which would write 0 for an empty number and
        // a pair of quotes for an empty text.
        if (f.isNull || !f.value.isValid() || f.value.isNull()) {
            line = prefix + QStringLiteral(" NULL");
        } else {
            const QString text = fieldValueText(f);
            const QString lit = tmSetValCmpExtra(qmDriverId, text, QStringLiteral("''"), f, true, false);
            line = prefix + QLatin1Char(' ') + tmExecConvertStringToData(lit, text, qmDriverId, f.type, true);
        }
        lines << tmPackageString(line, qmDriverId, qmOpSystem, 70);
    }
    QString text = lines.join(QStringLiteral("\r\n"));
    // The bracket is added to the joined text and not to the list, so that it closes the last
    // value's line instead of standing on a line of its own.
    text = sqlTrim(text) + QLatin1Char(')');
    return sqlSplitLines(text);
}

bool isSummableNumberType(FieldType t)
{
    // Narrower than isLiteralNumericType, which also takes ftWord, ftCurrency, ftAutoInc, ftSingle
    // and the byte types; the two lists cannot stand in for each other.
    switch (t) {
    case FieldType::ftSmallint:
    case FieldType::ftInteger:
    case FieldType::ftFloat:
    case FieldType::ftBCD:
    case FieldType::ftLargeint:
    case FieldType::ftFMTBcd: return true;
    default: return false;
    }
}

QString tmPlainValueText(const FieldValue &qmField, const QString &qmDriverId, const QString &qmReplaceValue)
{
    if (qmField.isNull)
        return QString();
    QString text = fieldValueText(qmField);
    // exact decimal texts carry "."; the system shows every number with ","
    if (isDecimalType(qmField.type) && qmField.value.typeId() == QMetaType::QString)
        text.replace(QLatin1Char('.'), QLatin1Char(','));
    return tmSetValCmpExtra(qmDriverId, text, qmReplaceValue, qmField, false, false);
}

} // namespace pkq
