// pkqtool subcommands of the export subsystem.
#include "app/pkqtool_commands.h"

namespace pkq::tool {

void registerExportCommands()
{
}

} // namespace pkq::tool
