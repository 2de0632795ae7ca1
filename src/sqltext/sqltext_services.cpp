// Services of this subsystem callable through pkqtool call.
#include "core/services.h"

namespace pkq {

void registerSqltextServices(ServiceRegistry &)
{
}

} // namespace pkq
