#pragma once
// What the parameter dialog decides, without its widgets: the texts of its rows, the recognition
// state and captions, the values handed back, "Reset parametri".
#include "core/interaction.h"

namespace pkq {

struct ParameterForm {
    // Row caption: the code without its one-character prefix, first letter upper case, the rest
    // lower case.
    static QString parameterCaption(const QString &qmCode);
    // Row number zero-padded to 3 digits (rows count from 1).
    static QString rowNumber(int qmRow);
    // The recognition button shows only when the caller allows it and there are parameters.
    static bool recognitionVisible(const ParameterRequest &qmRequest);
    // State on showing: the value check of the current values when the button is visible, else
    // the state the caller set. Also pads the values to the codes.
    static void prepare(ParameterRequest &qmRequest);
    static QString windowCaption(bool qmAutoFill);
    static QString recognitionCaption(bool qmAutoFill);
    // Detail editor preview: the value as recognition would send it, or the value itself.
    static QString preview(const QString &qmValue, bool qmAutoFill);
    // Run buttons: recognition off turns an empty value into "''"; the cells become the values.
    static void storeValues(ParameterRequest &qmRequest, const QStringList &qmCells, bool qmAutoFill, int qmGo);
    // "Reset parametri" on Yes: every list cleared, the defaults parsed again from selStmt_SQL and
    // the recognition state recomputed.
    static void resetParameters(ParameterRequest &qmRequest);
};

} // namespace pkq
