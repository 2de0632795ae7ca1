#pragma once
// The activity log of a special command, as every command of a packed query writes it.
#include "core/activitylog.h"
#include "core/helpers.h"
#include "run/virtualstmt.h"

#include <QCoreApplication>
#include <QDir>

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

} // namespace pkq
