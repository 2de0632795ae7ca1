#pragma once
// Submission of packed queries as unattended runs of this program: one child per packed query,
// started without waiting, each running in batch mode on its own.
#include <QString>
#include <QStringList>

namespace pkq {

// Folder of the packed query + "/crvnLog_" + its file name, the extension then changed to ".log"
// (SALES.pkq in /q gives /q/crvnLog_SALES.log): the log an earlier batch run of it left behind.
QString tmStaleBatchLogName(const QString &qmPackedFile);

// The packed query paths (trimmed) that name existing files, each once: later paths equal to an
// earlier one without regard to case are dropped. Order kept.
QStringList tmBatchSelectionList(const QStringList &qmNodePaths);

// Submits the packed queries of the selection (the link paths of the selected catalogue nodes, in
// tree order). No valid path raises "Nessun elemento selezionato è valido. ...". The user confirms
// the count; anything but Yes ends without effect. For each path: the stale batch log is deleted,
// the child dsnApplicationName is started with the path as its only argument, and after a started
// child the loop pauses qmPauseMs. Ends with the submission text in panel 0 of the main status bar.
// Returns the number of children started.
int tmBatchSubmit(const QStringList &qmNodePaths, const QString &dsnApplicationName, int qmPauseMs = 1000);

} // namespace pkq
