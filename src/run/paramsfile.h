#pragma once
// The packed parameters file of a batch run (".Params"): a JSON object whose member values, in
// member order, are the parameter values; or a text whose values are separated by ";".
#include <QString>
#include <QStringList>

namespace pkq {

struct PackedParams {
    QStringList values;
    bool autoFill = false;   // recognition: on for a JSON object, off for a ";" list
};

// Reads the file as UTF-8, trimmed. Raises "File parametri [" + file + "] non valido: " + reason
// for a file that cannot be read or an object that is not valid JSON. Non-string member values
// give their JSON text (numbers as written, true/false), null gives an empty value.
PackedParams readPackedParamsFile(const QString &fileName);
// The same on text already read.
PackedParams parsePackedParams(const QString &text, QString *error = nullptr);

} // namespace pkq
