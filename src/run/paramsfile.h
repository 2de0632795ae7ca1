#pragma once
// The packed parameters file of a batch run (".Params"): a JSON object whose members give the
// parameter values, or a text whose values are separated by ";".
#include <QList>
#include <QString>
#include <QStringList>

namespace pkq {

// One value of the file.
struct PackedParam {
    enum class Kind {
        Text,   // a JSON string: always a text literal, whatever it looks like ("00100")
        Number, // a JSON number: the number as written
        Other,  // true, false, null (as an empty text): recognised like a typed value
        Listed, // a value of a ";" list: recognition off, substituted as written
    };
    QString name; // the member name ("" in a ";" list)
    QString value;
    Kind kind = Kind::Listed;
};

struct PackedParams {
    QList<PackedParam> params;
    bool json = false; // a JSON object (else a ";" list)
};

// Reads the file as UTF-8 (a byte-order mark is skipped). Raises "File parametri [" + file +
// "] non valido: " + reason for a file that cannot be read, a JSON object that is not valid (a
// nested value, an unclosed object, text after it) or a JSON array.
PackedParams readPackedParamsFile(const QString &fileName);
// The same on text already read; the reason goes to error.
PackedParams parsePackedParams(const QString &text, QString *error = nullptr);

// Puts the file's values into the parameters of a statement (codes with their prefix, values
// index-aligned). A JSON member whose name is one of the codes (letter case ignored) gives that
// parameter; the other members fill the parameters left, in order; a ";" list fills them in order.
// JSON values become SQL as their kind says, for the database of qmDriverId, so the values are
// final: the caller runs them without recognition (a ";" list is substituted as written).
void applyPackedParams(const PackedParams &qmParams, const QStringList &qmCodes, QStringList &qmValues,
                       const QString &qmDriverId);

} // namespace pkq
