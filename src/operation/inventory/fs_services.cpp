/*
 * Keeps one shared table of file-space services that starts out answering RC_NOT_BUILT and is
 * overlaid by registration, so callers need not test for missing members.
 */
#include "operation/inventory/fs_services.h"

#include "common/util/rc.h"

namespace {

baFsServices notBuilt() {
  baFsServices s;
  s.prepareFilespace = [](Sess*, void*, void*, fileSpec*, qsChar*, int) {
    return static_cast<int>(RC_NOT_BUILT);
  };
  s.getFsRenameId = [](Sess*, fileSpec*, uint32_t*, void*, int* found, int*) {
    if (found != nullptr) *found = 0;
    return static_cast<int>(RC_NOT_BUILT);
  };
  s.updFilespace = [](Sess*, fileSpec*, uint32_t, void*, int) { return static_cast<int>(RC_NOT_BUILT); };
  return s;
}

const baFsServices kNotBuilt = notBuilt();
// Must stay below kNotBuilt: objects in one file are initialised in order of definition.
baFsServices gServices = kNotBuilt;

}  // namespace

void baRegisterFsServices(const baFsServices* s) {
  if (s == nullptr) {
    gServices = kNotBuilt;
    return;
  }
  svcMerge(&gServices, *s);
}

const baFsServices& baFsSvc() { return gServices; }

const baFsServices& baNotBuiltFsServices() { return kNotBuilt; }
