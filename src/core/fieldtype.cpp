/*
 * Translates field types to and from their names and sorts them into families. One table, indexed
 * by the enum value, serves both directions: fieldTypeName() reads it directly, and
 * fieldTypeFromName() searches a hash built from it. The family tests are plain comparisons that
 * keep no state and do not overlap, and some types, such as ftBoolean and ftOraInterval, belong to
 * none.
 */
#include "core/fieldtype.h"

#include <QHash>
#include <array>

namespace pkq {

namespace {
// Position is the enum value, so ftLargeint, value 25, must stay the entry at index 25. A type
// added to the enum needs its name at the same place here; a missing one would leave a null
// pointer at the end.
constexpr std::array<const char *, kFieldTypeCount> kNames = {
    "ftUnknown",    "ftString",          "ftSmallint",      "ftInteger",     "ftWord",         "ftBoolean",
    "ftFloat",      "ftCurrency",        "ftBCD",           "ftDate",        "ftTime",         "ftDateTime",
    "ftBytes",      "ftVarBytes",        "ftAutoInc",       "ftBlob",        "ftMemo",         "ftGraphic",
    "ftFmtMemo",    "ftParadoxOle",      "ftDBaseOle",      "ftTypedBinary", "ftCursor",       "ftFixedChar",
    "ftWideString", "ftLargeint",        "ftADT",           "ftArray",       "ftReference",    "ftDataSet",
    "ftOraBlob",    "ftOraClob",         "ftVariant",       "ftInterface",   "ftIDispatch",    "ftGuid",
    "ftTimeStamp",  "ftFMTBcd",          "ftFixedWideChar", "ftWideMemo",    "ftOraTimeStamp", "ftOraInterval",
    "ftLongWord",   "ftShortint",        "ftByte",          "ftExtended",    "ftConnection",   "ftParams",
    "ftStream",     "ftTimeStampOffset", "ftObject",        "ftSingle"};
}

QString fieldTypeName(int type)
{
    if (type < 0 || type >= kFieldTypeCount)
        return QString();
    return QString::fromLatin1(kNames[size_t(type)]);
}

QString fieldTypeName(FieldType type) { return fieldTypeName(int(type)); }

// The hash is built on the first call and kept for later ones.
FieldType fieldTypeFromName(const QString &name, bool *ok)
{
    static const QHash<QString, int> index = [] {
        QHash<QString, int> h;
        for (int i = 0; i < kFieldTypeCount; ++i)
            h.insert(QString::fromLatin1(kNames[size_t(i)]), i);
        return h;
    }();
    // The iterator, not the returned type, decides ok: "ftUnknown" gives ftUnknown with ok true, a
    // misspelt name gives ftUnknown with ok false.
    auto it = index.constFind(name);
    if (ok)
        *ok = it != index.constEnd();
    return it == index.constEnd() ? FieldType::ftUnknown : FieldType(*it);
}

bool isIntegerType(FieldType t)
{
    using F = FieldType;
    return t == F::ftSmallint || t == F::ftInteger || t == F::ftWord || t == F::ftAutoInc || t == F::ftLargeint
           || t == F::ftLongWord || t == F::ftShortint || t == F::ftByte;
}
// ftCurrency counts as decimal here, so isFloatType() denies it.
bool isDecimalType(FieldType t)
{
    return t == FieldType::ftBCD || t == FieldType::ftFMTBcd || t == FieldType::ftCurrency;
}
bool isFloatType(FieldType t)
{
    return t == FieldType::ftFloat || t == FieldType::ftSingle || t == FieldType::ftExtended;
}
bool isNumericType(FieldType t) { return isIntegerType(t) || isDecimalType(t) || isFloatType(t); }
bool isDateTimeType(FieldType t)
{
    using F = FieldType;
    return t == F::ftDate || t == F::ftTime || t == F::ftDateTime || t == F::ftTimeStamp || t == F::ftOraTimeStamp
           || t == F::ftTimeStampOffset;
}
// Text objects are left to isMemoType(): ftOraBlob belongs here, ftOraClob there. Code that
// handles large fields of both sorts has to ask both.
bool isBlobType(FieldType t)
{
    using F = FieldType;
    return t == F::ftBlob || t == F::ftBytes || t == F::ftVarBytes || t == F::ftGraphic || t == F::ftTypedBinary
           || t == F::ftOraBlob || t == F::ftParadoxOle || t == F::ftDBaseOle || t == F::ftStream;
}
bool isMemoType(FieldType t)
{
    using F = FieldType;
    return t == F::ftMemo || t == F::ftFmtMemo || t == F::ftWideMemo || t == F::ftOraClob;
}
bool isStringType(FieldType t)
{
    using F = FieldType;
    return t == F::ftString || t == F::ftFixedChar || t == F::ftWideString || t == F::ftFixedWideChar || t == F::ftGuid;
}

} // namespace pkq
