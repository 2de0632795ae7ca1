#include "run/externalcommand.h"
#include "batch/processes.h"
#include "core/interaction.h"
#include "run/commandlog.h"

#include <QProcess>

namespace pkq {

qint64 tmExecExternalProgram(SpecialCommandCall &call)
{
    CommandLog cl(call);
    ActivityLog &log = cl.log;
    const bool sequential = call.locFromVirtual == QLatin1String("CMDEXECW");
    // Program and parameters keep their letter case, paths on this platform tell cases apart: in a
    // packed query run they come from the statement as written, with the parameter codes replaced as
    // in directives.
    QString program = call.options.value(QStringLiteral("CMDEXE"));
    QString params = call.options.value(QStringLiteral("PARAM"));
    if (call.context && !call.context->statementAsWritten.isEmpty()) {
        QString written =
            tmExtractSpecialChangeValue(call.context->statementAsWritten, call.context->parmCod, call.context->parmVal);
        program = tmTakeOptionValue(written, QStringLiteral("CMDEXE"));
        params = tmTakeOptionValue(written, QStringLiteral("PARAM"));
    }
    program = tmEnvVarConversion(program).trimmed();
    params = tmEnvVarConversion(params).trimmed();
    log.open();
    if (call.context)
        log.writeStartLine(call.context->streamIndex, call.context->streamCount, call.context->streamPercent);
    else
        log.writeStartLine(1, 1, 100);
    log.write(QStringLiteral("*** Program Name : ") + program + QStringLiteral(" ParamList : ") + params);
    const QStringList arguments = QProcess::splitCommand(params);
    if (sequential) {
        // Waits with the window alive; a program that cannot start shows the system's message.
        tmRunAndWait(program, arguments, ShowHidden);
        log.write(QStringLiteral("*** Fine  Comando Sequenziale : ") + activityLogTime() + QStringLiteral(" ***"));
    } else {
        QString error;
        if (!tmExecNewProcess(program, arguments, ShowHidden, nullptr, &error))
            ui().logLine(QStringLiteral("Comando [") + program + QStringLiteral("] non avviato: ") + error);
        log.write(QStringLiteral("*** Fine  Comando Parallelo : ") + activityLogTime() + QStringLiteral(" ***"));
    }
    log.writeEndLine();
    log.close();
    return 0;
}

void registerExternalProgramCommands()
{
    auto &r = SpecialFunctionRegistry::instance();
    r.registerHandler(QStringLiteral("CMDEXECW"), tmExecExternalProgram);
    r.registerHandler(QStringLiteral("CMDEXECP"), tmExecExternalProgram);
}

} // namespace pkq
