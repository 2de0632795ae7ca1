#pragma once
// Field types of the access layer, in their traditional order, with their names.
#include <QString>

namespace pkq {

enum class FieldType {
    ftUnknown,
    ftString,
    ftSmallint,
    ftInteger,
    ftWord,
    ftBoolean,
    ftFloat,
    ftCurrency,
    ftBCD,
    ftDate,
    ftTime,
    ftDateTime,
    ftBytes,
    ftVarBytes,
    ftAutoInc,
    ftBlob,
    ftMemo,
    ftGraphic,
    ftFmtMemo,
    ftParadoxOle,
    ftDBaseOle,
    ftTypedBinary,
    ftCursor,
    ftFixedChar,
    ftWideString,
    ftLargeint,
    ftADT,
    ftArray,
    ftReference,
    ftDataSet,
    ftOraBlob,
    ftOraClob,
    ftVariant,
    ftInterface,
    ftIDispatch,
    ftGuid,
    ftTimeStamp,
    ftFMTBcd,
    ftFixedWideChar,
    ftWideMemo,
    ftOraTimeStamp,
    ftOraInterval,
    ftLongWord,
    ftShortint,
    ftByte,
    ftExtended,
    ftConnection,
    ftParams,
    ftStream,
    ftTimeStampOffset,
    ftObject,
    ftSingle
};

constexpr int kFieldTypeCount = int(FieldType::ftSingle) + 1;

// "ftString", ...; an out-of-range value gives an empty text.
QString fieldTypeName(FieldType type);
QString fieldTypeName(int type);
// The type of a name (exact spelling); ftUnknown when the name is not known. ok reports a match.
FieldType fieldTypeFromName(const QString &name, bool *ok = nullptr);

// Families callers ask about.
bool isIntegerType(FieldType t); // ftSmallint, ftInteger, ftWord, ftAutoInc, ftLargeint, ftLongWord, ftShortint, ftByte
bool isDecimalType(FieldType t); // ftBCD, ftFMTBcd, ftCurrency
bool isFloatType(FieldType t);   // ftFloat, ftSingle, ftExtended
bool isNumericType(FieldType t); // any of the three above
bool isDateTimeType(FieldType t); // ftDate, ftTime, ftDateTime, ftTimeStamp, ftOraTimeStamp, ftTimeStampOffset
bool isBlobType(FieldType t);     // binary large objects and byte strings
bool isMemoType(FieldType t);     // ftMemo, ftFmtMemo, ftWideMemo, ftOraClob
bool isStringType(FieldType t);   // ftString, ftFixedChar, ftWideString, ftFixedWideChar, ftGuid

} // namespace pkq
