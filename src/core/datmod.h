#pragma once
// The shared service object: the program's local stores and the values fixed when it starts.
// One per process; every window and service reaches it through dmdDatMod().
#include "core/localstore.h"

namespace pkq {

class TdmdDatMod {
public:
    TdmdDatMod();
    LocalStores stores;
    // SQL text mixed by the last run (empty at start).
    QString zptQueryMixedSQL;
};

// The instance of the process. main() owns it (DatModScope) so that its database connections end
// before the application object; without an owner one is made on first use and lives until exit.
TdmdDatMod &dmdDatMod();

class DatModScope {
public:
    DatModScope();
    ~DatModScope();
    DatModScope(const DatModScope &) = delete;
    DatModScope &operator=(const DatModScope &) = delete;
    TdmdDatMod &datMod() { return m_datMod; }

private:
    TdmdDatMod m_datMod;
    TdmdDatMod *m_previous;
};

} // namespace pkq
