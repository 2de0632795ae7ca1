#pragma once
// Pieces shared by the special export commands (file commands, large objects, data export).
#include "core/activitylog.h"
#include "core/helpers.h"
#include "core/wholefile.h"
#include "run/commandlog.h"
#include "run/virtualstmt.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace pkq {

inline bool stopRequested(SpecialCommandCall &call)
{
    return call.context && call.context->stopRequested && call.context->stopRequested();
}

// EXPORTBLOBFROMSQL and EXPORTBLOBFROMSQLB64: large objects of a query to files. A name met again
// in the same run gets " (n)" before its extension (the first n from 2 not yet written), so no file
// of the run is overwritten; files of earlier runs are. A cleaned name that cannot be a file of the
// folder (empty, beginning with ".", with a separator or "..", too long, leading out of the folder)
// skips its object with a warning in the log and the export goes on; the log's counts then start
// with "*** Oggetti saltati  :  " + the objects skipped.
qint64 runLobExport(SpecialCommandCall &call);
// EXPORTDATAFROMSQL: the rows of a query to a delimited or JSON file, under the target's lock. The
// target is replaced (or extended, with [ADDF]) only when the new file is whole: a command that
// fails leaves an earlier file byte for byte. With [NOEXCL] values are enclosed as
// tmDelimitedField does.
qint64 runDataExport(SpecialCommandCall &call);

// The file name a large object gets from its name column: trimmed ("NULL.TXT" when empty), the
// extension (from the last ".", without separators) removed everywhere, then every ".", ":",
// apostrophe, "/" and "\" removed, trimmed, the extension appended.
QString tmCleanLobFileName(const QString &qmName, QString *qmTrimmedKey = nullptr);

} // namespace pkq
