/*
 * Maps column types between three vocabularies: field types, Db2 type names and spreadsheet number
 * formats. Going to a format, the digits are grouped with the separators passed in or, by default,
 * the regional ones. Coming back, the format text is compared with both the comma and the point
 * spelling, so the settings in force no longer matter. Input that matches nothing is not an error:
 * it falls back to a text type or format, or to ftUnknown for a Db2 name. The functions keep no
 * state between calls.
 */
#include "export/typemapping.h"
#include "core/helpers.h"

#include <QStringList>

namespace pkq {

using FT = FieldType;

QString tmGetDataType(int qTYP) { return fieldTypeName(qTYP); }

QString tmGetExcelFormatCol(FieldType qmDataType, int qmSize)
{
    const RegionalSettings &r = regionalSettings();
    return tmGetExcelFormatCol(qmDataType, qmSize, r.envDecimalSeparator, r.envThousandSeparator);
}

QString tmGetExcelFormatCol(FieldType qmDataType, int qmSize, QChar D, QChar T)
{
    // Ends with the decimal separator, so whoever uses it must add at least one zero: with "," and
    // "." as D and T, a size of 2 gives "#.##0,00".
    const QString base = QStringLiteral("#") + T + QStringLiteral("##0") + D;
    switch (qmDataType) {
    case FT::ftSmallint:
    case FT::ftInteger:
    case FT::ftWord:
    case FT::ftCurrency:
    case FT::ftBytes:
    case FT::ftAutoInc:
    case FT::ftLargeint: return QStringLiteral("0");
    case FT::ftBCD:
    case FT::ftFMTBcd:
        if (qmSize == -1)
            return QStringLiteral("Standard");
        if (qmSize == 0)
            return QStringLiteral("0");
        if (qmSize >= 1 && qmSize <= 5)
            return base + QString(qmSize, QLatin1Char('0'));
        // Sizes above 5 or below -1 show two decimals: a size of 7 gives the same format as 2.
        return base + QStringLiteral("00");
    case FT::ftFloat:
    case FT::ftSingle: return base + QStringLiteral("00");
    default: return QStringLiteral("@");
    }
}

FieldType tmGetDataTypeFromDB2(const QString &qmColType, int &qmLength)
{
    struct Row {
        QStringList names;
        FT type;
        int length; // -1: not set
    };
    // Each name stands in one row only. The search below does not stop at a match, so with a
    // repeated name the last row would win.
    static const QList<Row> rows{
        {{QStringLiteral("BINARY"), QStringLiteral("VARBIN")}, FT::ftVarBytes, -1},
        {{QStringLiteral("BLOB"), QStringLiteral("CBLOB"), QStringLiteral("BYTEA")}, FT::ftBlob, -1},
        {{QStringLiteral("CHAR"), QStringLiteral("BPCHAR"), QStringLiteral("VARCHAR"), QStringLiteral("VARCHAR2"),
          QStringLiteral("TEXT")},
         FT::ftString,
         -1},
        {{QStringLiteral("CLOB")}, FT::ftOraClob, -1},
        {{QStringLiteral("FLOAT"), QStringLiteral("FLOAT8"), QStringLiteral("NUMERIC")}, FT::ftFloat, -1},
        {{QStringLiteral("DECIMAL")}, FT::ftBCD, -1},
        {{QStringLiteral("NUMBER")}, FT::ftFMTBcd, -1},
        {{QStringLiteral("LONGVAR"), QStringLiteral("ROWID")}, FT::ftInteger, -1},
        {{QStringLiteral("DATE")}, FT::ftDate, 10},
        {{QStringLiteral("TIMESTMP"), QStringLiteral("TIMESTAMP")}, FT::ftTimeStamp, 26},
        {{QStringLiteral("SMALLINT")}, FT::ftSmallint, 5},
        {{QStringLiteral("INTEGER"), QStringLiteral("INT4")}, FT::ftInteger, 10},
        {{QStringLiteral("BIGINT"), QStringLiteral("INT8")}, FT::ftLargeint, 19},
        {{QStringLiteral("TIME")}, FT::ftTime, 8},
    };
    // The whole name has to match, apart from case and outer spaces: " varchar " is found,
    // "VARCHAR(20)" gives ftUnknown.
    const QString name = qmColType.trimmed().toUpper();
    FT result = FT::ftUnknown;
    for (const Row &r : rows) {
        if (r.names.contains(name)) {
            result = r.type;
            // Otherwise the caller's length stays as it was, also for an unknown name.
            if (r.length >= 0)
                qmLength = r.length;
        }
    }
    return result;
}

namespace {
// Looks for a month next to a slash: "dd/MM/yyyy" and "m/d/yy" are dates, "yyyy-mm-dd" is not.
bool isDateFormat(const QString &f)
{
    return f.contains(QLatin1String("M/"), Qt::CaseInsensitive) || f.contains(QLatin1String("/M"), Qt::CaseInsensitive);
}
} // namespace

// Starts from CHAR ( 255 ) and lets each test that matches replace the result, so the date test,
// being last, has the final word.
QString tmGetDB2DataFromExcelFormatCol(const QString &qmDataFormat, int qmLenData)
{
    const QString &f = qmDataFormat;
    QString result = QStringLiteral(" CHAR ( 255 ) ");
    if (f == QLatin1String("@"))
        result = QStringLiteral(" CHAR ( ") + QString::number(qmLenData) + QStringLiteral(" )");
    if (f == QLatin1String("0"))
        result = qmLenData > 6 ? QStringLiteral(" BIGINT ") : QStringLiteral(" INTEGER ");
    if (f == QLatin1String("#.##0") || f == QLatin1String("#,##0"))
        result = QStringLiteral(" DECIMAL ( 15, 00 ) ");
    // One to six decimals, with or without grouping, in either spelling: "#.##0,00" and "0.00"
    // both match at dec 2 and give "DECIMAL ( 15, 02 )". Seven decimals stay CHAR ( 255 ).
    for (int dec = 1; dec <= 6; ++dec) {
        const QString zeros(dec, QLatin1Char('0'));
        if (f == QStringLiteral("#.##0,") + zeros || f == QStringLiteral("0,") + zeros
            || f == QStringLiteral("#,##0.") + zeros || f == QStringLiteral("0.") + zeros)
            result = QStringLiteral(" DECIMAL ( 15, %1 ) ").arg(dec, 2, 10, QLatin1Char('0'));
    }
    if (isDateFormat(f))
        result = QStringLiteral(" DATE ");
    return result;
}

FieldType tmGetMemoryTableDataFromExcelFormatCol(const QString &qmDataFormat, int &qmLenData)
{
    const QString &f = qmDataFormat;
    FT result;
    // Dates are tested first, then decimals. "#.##0" has "#" after its separator, not "0", so it
    // passes the decimals test and becomes ftLargeint, while "#.##0,00" is caught by ",0" and
    // becomes ftFloat.
    if (isDateFormat(f))
        result = FT::ftDate;
    else if (f.contains(QLatin1String(",0")) || f.contains(QLatin1String(".0")))
        result = FT::ftFloat;
    else if (f == QLatin1String("0") || f == QLatin1String("#.##0") || f == QLatin1String("#,##0"))
        result = FT::ftLargeint;
    else
        result = FT::ftString;
    if (result != FT::ftString)
        qmLenData = 0;
    return result;
}

} // namespace pkq
