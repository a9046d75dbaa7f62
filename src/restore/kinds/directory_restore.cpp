/*
 * Sends the two directory restores through one process-wide table of function pointers, which
 * starts out holding stubs that trace the call and answer RC_NOT_BUILT. Registration merges a
 * caller's table into the one in force and a reset puts the stubs back, so the entry points at the
 * end call through it without a null check.
 */
#include "restore/kinds/directory_restore.h"

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "common/util/service_table.h"
#include "restore/control/restore_processing.h"

namespace {

int notBuiltTombstone(RestObj*, RestoreSpec*) {
  TRACE(TR_RESTORE, "%s(): not built in this client, answering %d\n", "psTombstoneRestore", RC_NOT_BUILT);
  return RC_NOT_BUILT;
}
int notBuiltAd(RestObj*, RestoreSpec*) {
  TRACE(TR_RESTORE, "%s(): not built in this client, answering %d\n", "psADRestore", RC_NOT_BUILT);
  return RC_NOT_BUILT;
}

rsDirectoryServices dirNotBuilt() {
  rsDirectoryServices s;
  s.adRestore = notBuiltAd;
  s.tombstoneRestore = notBuiltTombstone;
  return s;
}

const rsDirectoryServices kDirNotBuilt = dirNotBuilt();
// Copied from kDirNotBuilt at start-up, so it must stay defined after it.
rsDirectoryServices gDirServices = kDirNotBuilt;

}  // namespace

void rsRegisterDirectoryServices(const rsDirectoryServices& s) { svcMerge(&gDirServices, s); }
void rsResetDirectoryServices() { gDirServices = kDirNotBuilt; }
// The live table itself, so a caller holding the reference sees later registrations.
const rsDirectoryServices& rsDirectorySvc() { return gDirServices; }
const rsDirectoryServices& rsNotBuiltDirectoryServices() { return kDirNotBuilt; }

int rpTombstoneRestore(RestObj* obj, RestoreSpec* spec) { return gDirServices.tombstoneRestore(obj, spec); }
int rpADRestore(RestObj* obj, RestoreSpec* spec) { return gDirServices.adRestore(obj, spec); }
