// pkqtool subcommands of the packed subsystem.
#include "app/pkqtool_commands.h"

namespace pkq::tool {

void registerPackedCommands()
{
}

} // namespace pkq::tool
