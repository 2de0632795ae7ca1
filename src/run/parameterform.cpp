/*
 * Stateless helpers that work on a ParameterRequest or on plain strings. prepare and
 * resetParameters bring the request's code and value lists into a state fit to show, while
 * storeValues writes the edited cells, the recognition state and the run choice back into the same
 * request. Codes and values belong together by index, so the value list is padded wherever it may
 * be shorter.
 */
#include "run/parameterform.h"

#include "sqltext/sqlparser.h"

namespace pkq {

QString ParameterForm::parameterCaption(const QString &qmCode)
{
    // "&CODICE" becomes "CODICE" here and "Codice" below; an empty or one-character code gives an
    // empty caption.
    const QString bare = qmCode.mid(1);
    if (bare.isEmpty())
        return bare;
    return bare.left(1).toUpper() + bare.mid(1).toLower();
}

// 7 gives "007"; three digits are a minimum, so 1000 keeps all four.
QString ParameterForm::rowNumber(int qmRow) { return QStringLiteral("%1").arg(qmRow, 3, 10, QLatin1Char('0')); }

bool ParameterForm::recognitionVisible(const ParameterRequest &qmRequest)
{
    return qmRequest.recognitionButtonVisible && !qmRequest.selParmCod.isEmpty();
}

void ParameterForm::prepare(ParameterRequest &qmRequest)
{
    // The list only grows: values beyond the last code are kept.
    while (qmRequest.selParmVal.size() < qmRequest.selParmCod.size())
        qmRequest.selParmVal << QString();
    if (recognitionVisible(qmRequest))
        qmRequest.tsSelAutoFill = tmCheckParams(qmRequest.selParmVal);
}

QString ParameterForm::windowCaption(bool qmAutoFill)
{
    return qmAutoFill ? QStringLiteral(
               "Conferma esecuzione query e impostazione parametri, con Riconoscimento Automatico natura variabile.")
                      : QStringLiteral("Conferma esecuzione query e impostazione parametri, senza riconoscimento "
                                       "automatico, preleva Valore Originale.");
}

QString ParameterForm::recognitionCaption(bool qmAutoFill)
{
    return qmAutoFill ? QStringLiteral("Riconoscimento Automatico") : QStringLiteral("Valore Originale");
}

QString ParameterForm::preview(const QString &qmValue, bool qmAutoFill)
{
    return qmAutoFill ? tmAutoFillParm(qmValue) : qmValue;
}

void ParameterForm::storeValues(ParameterRequest &qmRequest, const QStringList &qmCells, bool qmAutoFill, int qmGo)
{
    while (qmRequest.selParmVal.size() < qmCells.size())
        qmRequest.selParmVal << QString();
    for (int i = 0; i < qmCells.size(); ++i) {
        QString cell = qmCells.at(i);
        // Only a truly empty cell is replaced; one holding a blank is stored as it is.
        if (!qmAutoFill && cell.isEmpty())
            cell = QStringLiteral("''");
        qmRequest.selParmVal[i] = cell;
    }
    qmRequest.tsSelAutoFill = qmAutoFill;
    qmRequest.tsStmGO = qmGo;
}

void ParameterForm::resetParameters(ParameterRequest &qmRequest)
{
    qmRequest.selParmCod.clear();
    qmRequest.selParmVal.clear();
    qmRequest.selParmCodGen.clear();
    qmRequest.selParmValGen.clear();
    int lenOrigin = 0, endPos = 0;
    bool malformed = false, hasLimit = false;
    parseSQL_StmtSQL(qmRequest.selStmt_SQL, QString(), 0, qmRequest.selParmCodGen, qmRequest.selParmValGen,
                     qmRequest.selParmCod, qmRequest.selParmVal, lenOrigin, endPos, malformed, hasLimit);
    // Has to follow the parse, because it tests the lists just refilled; when no codes were found,
    // the recognition state stays as it was.
    prepare(qmRequest);
}

} // namespace pkq
