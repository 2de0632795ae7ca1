// Services of this subsystem callable through pkqtool call.
#include "core/services.h"

namespace pkq {

void registerExportServices(ServiceRegistry &)
{
}

} // namespace pkq
