// Routines of the restore engine that are not built yet: each answers 131
// (the code restore processing gives an operation it refuses), never
// success, and traces that it was called.
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "restore/control/restore_processing.h"

namespace {

int notBuilt(const char* name) {
  TRACE(TR_RESTORE, "%s(): not built in this client, answering %d\n", name, RC_SYSTEM_ERROR);
  return RC_SYSTEM_ERROR;
}

}  // namespace

int rpTombstoneRestore(RestObj*, RestoreSpec*) { return notBuilt("psTombstoneRestore"); }
int rpADRestore(RestObj*, RestoreSpec*) { return notBuilt("psADRestore"); }
