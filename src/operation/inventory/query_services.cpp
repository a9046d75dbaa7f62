/*
 * Keeps one process-wide table of query functions, filled at first with defaults that answer
 * RC_NOT_BUILT, so a caller can use a member before anything is registered. Registering merges
 * into that table, and null restores the defaults.
 */
#include "operation/inventory/query_services.h"

#include "common/util/rc.h"

namespace {

int notBuiltQuery(Sess*, int, fileSpec*, const qsChar*, const qsChar*, Attrib*, ServerAttrib*,
                  const qsChar*, int32_t) {
  return RC_NOT_BUILT;
}
int notBuiltFind(const qsChar*, const qsChar*, uint32_t, uint32_t, Attrib*, ServerAttrib*,
                 const void*) {
  return RC_NOT_BUILT;
}

int notBuiltLookup(Sess*, fileSpec*, qsDate*, int32_t*) { return RC_NOT_BUILT; }

baQueryServices notBuilt() {
  baQueryServices s;
  s.qryOneObject = notBuiltQuery;
  s.findGroupObject = notBuiltFind;
  s.fsTableLookup = notBuiltLookup;
  return s;
}

const baQueryServices kNotBuilt = notBuilt();
// Must stay below kNotBuilt: within one source file such objects are initialised in order of
// definition.
baQueryServices gServices = kNotBuilt;

}  // namespace

void baRegisterQueryServices(const baQueryServices* s) {
  if (s == nullptr) {
    gServices = kNotBuilt;
    return;
  }
  svcMerge(&gServices, *s);
}

const baQueryServices& baQuerySvc() { return gServices; }

const baQueryServices& baNotBuiltQueryServices() { return kNotBuilt; }
