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

TdmdDatMod &dmdDatMod();

} // namespace pkq
