#pragma once
// Translations between field types, Db2 column type names and spreadsheet number formats.
#include "core/fieldtype.h"

#include <QChar>
#include <QString>

namespace pkq {

// The field type's name, or an empty text for a value outside the list.
QString tmGetDataType(int qTYP);
// Number format of a column for the XLSX export; qmSize is the field size (decimals for BCD).
// D and T are the decimal and thousands separators (the regional ones by default).
QString tmGetExcelFormatCol(FieldType qmDataType, int qmSize);
QString tmGetExcelFormatCol(FieldType qmDataType, int qmSize, QChar envDecimalSeparator, QChar envThousandSeparator);
// Field type of a Db2 type name; qmLength is set only for the types with a fixed length.
FieldType tmGetDataTypeFromDB2(const QString &qmColType, int &qmLength);
// Db2 column type text for a spreadsheet format.
QString tmGetDB2DataFromExcelFormatCol(const QString &qmDataFormat, int qmLenData);
// Field type for a spreadsheet format; the length becomes 0 for every type but ftString.
FieldType tmGetMemoryTableDataFromExcelFormatCol(const QString &qmDataFormat, int &qmLenData);

} // namespace pkq
