#pragma once
// The special commands that start another program from a packed query: CMDEXECW starts it and
// waits for its end (sequential), CMDEXECP starts it and goes on at once (parallel).
#include "run/virtualstmt.h"

namespace pkq {

// The handler of both: the program of "[CMDEXE=...]" with the parameter list of "[PARAM=...]",
// both as written in the statement (parameter codes and path placeholders replaced, letter case
// kept), the list cut into arguments where
// double quotes do not group words; started without a shell. The activity log receives the start
// line, the program and its parameters, the end of the command and the end line. A sequential
// program that cannot be started shows the system's message; a parallel one only logs it. The
// packed query goes on in every case. Returns 0.
qint64 tmExecExternalProgram(SpecialCommandCall &call);

// Registers the handler for CMDEXECW and CMDEXECP.
void registerExternalProgramCommands();

} // namespace pkq
