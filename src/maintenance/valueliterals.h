#pragma once
// Value literals for SQL and flat files, and the INSERT statement of one result row.
#include "core/fieldtype.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

namespace pkq {

// One field of a result row as the literal services need it.
struct FieldValue {
    QString name;
    FieldType type = FieldType::ftString;
    int size = 0;
    int scale = 0;
    bool isNull = false;
    QVariant value;
};
using FieldRow = QVector<FieldValue>;

enum class ValueKind { Char, Date, Timestamp, Blob };
ValueKind valueKindOf(FieldType t);
bool isUnquotedType(FieldType t);
bool isLiteralNumericType(FieldType t);
// The types written as numbers in a workbook and summed by the grid's selection statistics:
// ftSmallint, ftInteger, ftFloat, ftBCD, ftLargeint, ftFMTBcd.
bool isSummableNumberType(FieldType t);

// The field's text as the system shows it: numbers with "," as decimal separator and no thousands
// separator, dates dd.mm.yyyy, times hh:mm:ss, date-times dd.mm.yyyy hh:mm:ss (with .zzz when the
// milliseconds are not zero), strings as they are; a Null field gives the empty text.
QString fieldValueText(const FieldValue &qmField);

QString tmSetValCmpExtra(const QString &qmDriverId, const QString &qmValueStr, const QString &qmReplaceValue,
                         const FieldValue &qmField, bool qmApplyMod, bool qmCleanValueStr);
// The text of a value as the flat files, the JSON strings and the grid's cell copy take it: no SQL
// form, numbers with ",", apostrophes replaced by qmReplaceValue ("'": unchanged), trailing blanks
// removed, large objects other than memo texts empty; Null gives the empty text.
QString tmPlainValueText(const FieldValue &qmField, const QString &qmDriverId,
                         const QString &qmReplaceValue = QStringLiteral("'"));
QString tmSetValCmp(const QString &qmDriverId, const QString &qSTR, const QString &qSOS, FieldType qDTY, bool qMOD,
                    bool qDEL);
QString tmExecConvertStringToData(const QString &qmValueStr, const QString &qmValueFldStr, const QString &qmDriverId,
                                  FieldType qmFldType, bool qmPrepareData);

// Indexes (decimal text, from 0) of the large-object fields, in field order.
QStringList tmBlobListFields(const FieldRow &qmDataSet);

enum class MemtabOperation { Insert };
// The INSERT statement for the row, as lines.
QStringList memtab_MemoryUpgradeRecord(MemtabOperation qmOperation, const FieldRow &qmRow, const QString &qmDriverId,
                                       const QString &qmOpSystem, const QString &qmTableName);

// ---- rows bound as parameters ----------------------------------------------------------------
// Rows that go into a table of a database travel as parameters, never as literals: the generated
// INSERT above is only the text that messages and progress show.

// Rows one INSERT carries: several for the drivers that take a list of rows after VALUES (SQLite,
// PostgreSQL, MySQL), staying within the parameters every one of them accepts; one for the others.
int insertRowsPerStatement(const QString &qmDriverId, int qmColumns);
// "INSERT INTO " + table + " VALUES (?, ...)" with qmRows lists of qmColumns placeholders.
QString insertParameterStatement(const QString &qmTableName, int qmColumns, int qmRows);
// The value bound for a field: the value itself, except that on "ORA" (where an empty text is a
// Null) an empty text of a string field becomes one blank, as its literal does.
QVariant insertParameterValue(const QString &qmDriverId, FieldType qmType, const QVariant &qmValue);

} // namespace pkq
