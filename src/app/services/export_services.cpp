// Services of this subsystem callable through pkqtool call.
#include "app/services/services.h"
#include "core/fieldtype.h"
#include "core/helpers.h"
#include "export/typemapping.h"
#include "maintenance/valueliterals.h"

#include <QDateTime>
#include <QJsonValue>

namespace pkq {

namespace {
using J = QJsonObject;
// Has static storage, so the lambdas below use it without capturing it and it is still there when
// they run after registration.
const QString kResult = QStringLiteral("result");

// Reads a field type by name. The ok flag separates an unknown name from a real type, so a
// misspelt one stops the call instead of going on with whatever type the lookup returned.
FieldType typeArg(const ServiceArgs &a, const QString &key)
{
    bool ok = false;
    const FieldType t = fieldTypeFromName(a.str(key), &ok);
    if (!ok)
        throw ServiceInputError(("input '" + key + "' must be a field type name (ftString, ...)").toStdString());
    return t;
}

// An absent key gives the default, but a key that is present must hold exactly one character: an
// empty text is an error, not a request for the default. The size counts UTF-16 units, so a symbol
// that needs two of them is refused as well.
QChar sepArg(const ServiceArgs &a, const QString &key, QChar def)
{
    if (!a.has(key))
        return def;
    const QString s = a.str(key);
    if (s.size() != 1)
        throw ServiceInputError(("input '" + key + "' must be one character").toStdString());
    return s.at(0);
}

// A field as a JSON object: {"name", "type" (field type name), "size", "scale", "isNull", "value"}.
// Values of date and time types may be given as ISO 8601 texts with "valueIsDateTime": true.
FieldValue fieldArg(const QJsonValue &v)
{
    if (!v.isObject())
        throw ServiceInputError("a field must be a JSON object");
    const QJsonObject o = v.toObject();
    // Wrapping the nested object gives it the same readers as the top-level input. Errors
    // therefore name the inner key, such as 'type', and not the field of the row it belongs to.
    ServiceArgs a(o);
    FieldValue f;
    f.name = a.str(QStringLiteral("name"));
    f.type = typeArg(a, QStringLiteral("type"));
    f.size = int(a.integer(QStringLiteral("size")));
    f.scale = int(a.integer(QStringLiteral("scale")));
    // Read before the value on purpose: a missing value overrides it below. When it is true and a
    // value is also given, both are kept in the field.
    f.isNull = a.boolean(QStringLiteral("isNull"));
    const QJsonValue val = o.value(QStringLiteral("value"));
    // A null or absent value makes the field null even if the input says "isNull": false.
    if (val.isNull() || val.isUndefined()) {
        f.isNull = true;
    } else if (a.boolean(QStringLiteral("valueIsDateTime"))) {
        // Tested before the kinds of JSON value, so the mark decides. A number marked this way
        // gives an empty text from toString and ends in the error below.
        const QDateTime dt = QDateTime::fromString(val.toString(), Qt::ISODateWithMs);
        if (!dt.isValid())
            throw ServiceInputError("a field value marked valueIsDateTime must be an ISO 8601 date-time");
        // A date field keeps only the day; the other types, time included, hold the full
        // date-time.
        f.value = f.type == FieldType::ftDate ? QVariant(dt.date()) : QVariant(dt);
    } else if (val.isDouble()) {
        // JSON numbers are read as double. For an integer type the fraction is cut off, 12.7
        // giving 12, and whole numbers above 2^53 can lose their last digits: 9007199254740993
        // becomes 9007199254740992.
        f.value = isIntegerType(f.type) ? QVariant(qlonglong(val.toDouble())) : QVariant(val.toDouble());
    } else if (val.isBool()) {
        f.value = val.toBool();
    } else {
        // A text is stored as it is, even for a numeric field type. An array or object also lands
        // here and becomes an empty text.
        f.value = val.toString();
    }
    return f;
}

// Builds a row from an array of field objects in the order given, which is what field indexes
// refer to. An empty array gives an empty row, and one bad element stops the whole call.
FieldRow rowArg(const ServiceArgs &a, const QString &key)
{
    const QJsonValue v = a.value(key);
    if (!v.isArray())
        throw ServiceInputError(("input '" + key + "' must be an array of field objects").toStdString());
    FieldRow row;
    for (const QJsonValue &e : v.toArray())
        row << fieldArg(e);
    return row;
}
} // namespace

void registerExportServices(ServiceRegistry &r)
{
    r.add(QStringLiteral("tmSetValCmp"),
          QStringLiteral("value literal by field type (qmDriverId, qSTR, qSOS, qDTY, qMOD, qDEL)"),
          [](const ServiceArgs &a) {
              return J{{kResult, tmSetValCmp(a.str(QStringLiteral("qmDriverId")), a.str(QStringLiteral("qSTR")),
                                             a.str(QStringLiteral("qSOS")), typeArg(a, QStringLiteral("qDTY")),
                                             a.boolean(QStringLiteral("qMOD")), a.boolean(QStringLiteral("qDEL")))}};
          });
    r.add(QStringLiteral("tmSetValCmpExtra"),
          QStringLiteral(
              "value literal by field (qmDriverId, qmValueStr, qmReplaceValue, qmField, qmApplyMod, qmCleanValueStr)"),
          [](const ServiceArgs &a) {
              // The field is required even when qmValueStr is given, because the function also
              // takes the field itself; without an object here fieldArg throws.
              const FieldValue f = fieldArg(a.value(QStringLiteral("qmField")));
              // Tests presence, not content: an empty qmValueStr is used as the text, and only a
              // missing one is replaced by text made from the field's value.
              const QString text =
                  a.has(QStringLiteral("qmValueStr")) ? a.str(QStringLiteral("qmValueStr")) : fieldValueText(f);
              return J{{kResult, tmSetValCmpExtra(a.str(QStringLiteral("qmDriverId")), text,
                                                  a.str(QStringLiteral("qmReplaceValue")), f,
                                                  a.boolean(QStringLiteral("qmApplyMod")),
                                                  a.boolean(QStringLiteral("qmCleanValueStr")))}};
          });
    r.add(QStringLiteral("tmExecConvertStringToData"),
          QStringLiteral(
              "driver rewriting of a literal (qmValueStr, qmValueFldStr, qmDriverId, qmFldType, qmPrepareData)"),
          [](const ServiceArgs &a) {
              return J{{kResult, tmExecConvertStringToData(
                                     a.str(QStringLiteral("qmValueStr")), a.str(QStringLiteral("qmValueFldStr")),
                                     a.str(QStringLiteral("qmDriverId")), typeArg(a, QStringLiteral("qmFldType")),
                                     a.boolean(QStringLiteral("qmPrepareData")))}};
          });
    // The indexes returned refer to positions in the qmDataSet array, so the caller must keep that
    // order to match them.
    r.add(QStringLiteral("tmBlobListFields"), QStringLiteral("indexes of the large-object fields (qmDataSet: fields)"),
          [](const ServiceArgs &a) {
              return J{{kResult, toJsonArray(tmBlobListFields(rowArg(a, QStringLiteral("qmDataSet"))))}};
          });
    // The operation is fixed to Insert, so the other operations of the function cannot be chosen
    // through this entry. The answer is an array, not a single text.
    r.add(QStringLiteral("memtab_MemoryUpgradeRecord"),
          QStringLiteral("INSERT statement of a row (qmRow: fields, qmDriverId, qmOpSystem, qmTableName)"),
          [](const ServiceArgs &a) {
              return J{{kResult, toJsonArray(memtab_MemoryUpgradeRecord(
                                     MemtabOperation::Insert, rowArg(a, QStringLiteral("qmRow")),
                                     a.str(QStringLiteral("qmDriverId")), a.str(QStringLiteral("qmOpSystem")),
                                     a.str(QStringLiteral("qmTableName"))))}};
          });
    // Takes the type as a number, unlike the entries that take a type name. The default of -1
    // keeps a missing input from being read as code 0.
    r.add(QStringLiteral("tmGetDataType"), QStringLiteral("field type name (qTYP)"), [](const ServiceArgs &a) {
        return J{{kResult, tmGetDataType(int(a.integer(QStringLiteral("qTYP"), -1)))}};
    });
    r.add(QStringLiteral("tmGetExcelFormatCol"),
          QStringLiteral("spreadsheet number format (qmDataType, qmSize[, envDecimalSeparator, envThousandSeparator])"),
          [](const ServiceArgs &a) {
              // The regional settings are looked up at each call and serve only as defaults. Each
              // separator is decided separately: with only envDecimalSeparator given, the
              // thousands separator still comes from the settings.
              const RegionalSettings &rs = regionalSettings();
              return J{{kResult, tmGetExcelFormatCol(
                                     typeArg(a, QStringLiteral("qmDataType")), int(a.integer(QStringLiteral("qmSize"))),
                                     sepArg(a, QStringLiteral("envDecimalSeparator"), rs.envDecimalSeparator),
                                     sepArg(a, QStringLiteral("envThousandSeparator"), rs.envThousandSeparator))}};
          });
    r.add(QStringLiteral("tmGetDataTypeFromDB2"), QStringLiteral("field type of a Db2 type name (qmColType, qmLength)"),
          [](const ServiceArgs &a) {
              // A named variable, because the length is returned after the call: the caller sees
              // the value the mapping left in it, which may differ from the input.
              int len = int(a.integer(QStringLiteral("qmLength")));
              const FieldType t = tmGetDataTypeFromDB2(a.str(QStringLiteral("qmColType")), len);
              return J{{kResult, fieldTypeName(t)}, {QStringLiteral("qmLength"), len}};
          });
    r.add(QStringLiteral("tmGetDB2DataFromExcelFormatCol"),
          QStringLiteral("Db2 column type of a format (qmDataFormat, qmLenData)"), [](const ServiceArgs &a) {
              // Here the length is only an input; unlike in the entry that follows, it is not part
              // of the answer.
              return J{{kResult, tmGetDB2DataFromExcelFormatCol(a.str(QStringLiteral("qmDataFormat")),
                                                                int(a.integer(QStringLiteral("qmLenData"))))}};
          });
    r.add(QStringLiteral("tmGetMemoryTableDataFromExcelFormatCol"),
          QStringLiteral("field type of a format (qmDataFormat, qmLenData)"), [](const ServiceArgs &a) {
              // Same pattern as the Db2 type entry: the length goes in as a variable and is
              // reported again next to the type.
              int len = int(a.integer(QStringLiteral("qmLenData")));
              const FieldType t = tmGetMemoryTableDataFromExcelFormatCol(a.str(QStringLiteral("qmDataFormat")), len);
              return J{{kResult, fieldTypeName(t)}, {QStringLiteral("qmLenData"), len}};
          });
}

} // namespace pkq
