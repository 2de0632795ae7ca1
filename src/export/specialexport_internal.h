#pragma once
// Pieces shared by the special export commands (file commands, large objects, data export).
#include "core/activitylog.h"
#include "core/helpers.h"
#include "core/wholefile.h"
#include "run/virtualstmt.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace pkq {

// The activity log of the running packed query. With the run's session in the context the log
// is the session's: its folder, process id, switch and batch mode, and the current log file it
// sets is the one the export menu shows afterwards. Without one (a command run on its own) a
// session of the command's own stands in, with the process's log folder and id.
struct CommandLog {
    PkqSession own;
    PkqSession &session;
    ActivityLog log;
    explicit CommandLog(SpecialCommandCall &call)
        : session(call.context && call.context->session ? *call.context->session : own), log(session)
    {
        RunIdentity &id = session.identity;
        if (id.dsnActualPID == 0)
            id.dsnActualPID = QCoreApplication::applicationPid();
        if (id.dsnQueryActionLogFileDir.isEmpty())
            id.dsnQueryActionLogFileDir = appPaths().baseFolder + QStringLiteral("PKQLOG") + pathSeparator();
        // The registry sets the switch on the run state of the context.
        if (call.context && call.context->run && call.context->run != &session.run)
            session.run.dsnWriteLogEnabled = call.context->run->dsnWriteLogEnabled;
        QDir().mkpath(id.dsnQueryActionLogFileDir);
        log.selectLogFileFor(call.context && !call.context->packedFile.isEmpty() ? call.context->packedFile
                                                                                 : QStringLiteral("PackedQuery.pkq"));
    }
};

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
