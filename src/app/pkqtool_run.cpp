// pkqtool subcommands of the run subsystem.
#include "app/pkqtool_commands.h"

namespace pkq::tool {

void registerRunCommands()
{
}

} // namespace pkq::tool
