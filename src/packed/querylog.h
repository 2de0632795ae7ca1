#pragma once
// The query log CRVN_LOC_QRYLOG of the local store, used as the memory of packed-query
// parameters: the value last given to every parameter code is saved when the program closes and
// read back when it starts.
#include <QString>
#include <QStringList>

namespace pkq {

class LocalStores;

// Markers of a parameter-memory row.
inline QString queryLogParamAmb() { return QStringLiteral("#PKQPQRY#"); } // CD_AMB
inline QString queryLogParamTip() { return QStringLiteral("#PARMQRY#"); } // FL_TIP

// Inserts one row (ten values, then STM_SQL bound as a long text in the system code page).
// True when both statements succeeded.
bool tmDBLogInsertData(LocalStores &stores, const QString &qmVLTMS, const QString &qmFLTIP, const QString &qmCDAMB,
                       const QString &qmCDUSRPRF, const QString &qmVLCATSQL, const QString &qmVLDESSQL,
                       const QString &qmFLSQLSTM, int qmQUERYNO, const QString &qmTOTALCOST, const QString &qmVLSQLELA,
                       const QString &qmSTMSQL);

// Deletes the rows matching every non-empty argument. True when the delete succeeded.
bool tmDBLogDeleteData(LocalStores &stores, const QString &qmVLTMS, const QString &qmFLTIP, const QString &qmCDAMB,
                       const QString &qmVLCATSQL, const QString &qmSTMSQL);

// Reads the parameter rows of qmCDAMB / qmFLTIP (one code when qmVLCATSQL is not empty) in the
// order of CD_USRPRF: codes with "#" turned back into "&", and their values. Both lists are
// emptied first. True when at least one code was read; database errors propagate.
bool tmDBLogReadParamQuery(LocalStores &stores, const QString &qmCDAMB, const QString &qmFLTIP,
                           const QString &qmVLCATSQL, QStringList &qmParmCod, QStringList &qmParmval);

// The key of a parameter code: trimmed, every "&" replaced by "#", upper case.
QString queryLogParamKey(const QString &qmParmCod);

// Start-up: the remembered general parameters into wndParmCodGen / wndParmValGen, and the same
// into wndOldParmCod / wndOldParmVal. Errors of the read propagate.
void tmDBLogLoadGeneralParams(LocalStores &stores, QStringList &wndParmCodGen, QStringList &wndParmValGen,
                              QStringList &wndOldParmCod, QStringList &wndOldParmVal);

// Shutdown: saves the codes that are new or whose value changed (nothing when both lists read as
// loaded; nothing either when a code list and its value list differ in length). A remembered code
// that matches only when letter case is ignored is left alone. Keys shorter than two characters
// are only deleted. Returns the number of rows written. Failures of single rows are ignored.
int tmDBLogSaveGeneralParams(LocalStores &stores, const QStringList &wndParmCodGen, const QStringList &wndParmValGen,
                             const QStringList &wndOldParmCod, const QStringList &wndOldParmVal);

} // namespace pkq
