#include "core/datmod.h"
#include "core/helpers.h"
#include "core/privatefiles.h"

namespace pkq {

namespace {
TdmdDatMod *g_current = nullptr;
}

TdmdDatMod::TdmdDatMod()
{
    regionalSettings(); // the regional separators are read once, now
    usePrivateSqliteTempFolder();
}

TdmdDatMod &dmdDatMod()
{
    if (!g_current)
        g_current = new TdmdDatMod; // lives until the process ends
    return *g_current;
}

DatModScope::DatModScope() : m_previous(g_current) { g_current = &m_datMod; }
DatModScope::~DatModScope() { g_current = m_previous; }

} // namespace pkq
