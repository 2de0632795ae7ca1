#pragma once
// The special command IMPORTDATAFROMFILE: loads a local file into the database table or the result
// table that the query after the command line reads, through the headless load of importload.h.
#include "import/importload.h"

#include <functional>

namespace pkq {

struct SpecialCommandCall;

// Registers the command's handler in the special command dispatch table.
void registerImportCommands();

// The desktop's import window for a command that names no file: it lets the user pick the source
// and runs the load (run mode 0). Without one (batch runs, pkqtool) such a command ends with a
// clear message instead of waiting for a user.
using ImportDialogRunner = std::function<ImportOutcome(DbConnection &, ImportSettings &)>;
void setImportDialogRunner(ImportDialogRunner qmRunner);

// The handler itself: returns -1 after a completed result-table import, else 0.
qint64 tmRunImportDataFromFile(SpecialCommandCall &qmCall);

// The lowest n from 0 to 19 whose result table "CRVN_VTAB" + n stands as a whole name in the
// query after its first character; -1 when none.
int tmImportResultTableNumber(const QString &qmQuery);

} // namespace pkq
