#include "core/datmod.h"
#include "core/helpers.h"

namespace pkq {

TdmdDatMod::TdmdDatMod()
{
    regionalSettings(); // the regional separators are read once, now
}

TdmdDatMod &dmdDatMod()
{
    static TdmdDatMod instance;
    return instance;
}

} // namespace pkq
