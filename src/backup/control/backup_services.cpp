/*
 * Keeps one process-wide table of function pointers through which snapshot, journal and VSS
 * operations are called. The table starts out filled with placeholders, and those that return an
 * int answer RC_NOT_BUILT. Registration merges an implementation's entries into the live table, a
 * reset puts the placeholders back, and callers fetch the table by reference.
 */
#include "backup/control/backup_services.h"

#include "common/trace/trace.h"
#include "common/util/rc.h"

namespace {

int notBuiltSnapshotCreate(DccTaskStatus*, void** snapshot) {
  // Clears the caller's handle before failing, so a stale pointer can't pass for a snapshot.
  if (snapshot != nullptr) *snapshot = nullptr;
  TRACE(TR_SNAPSHOT, "snapshot object: not built yet\n");
  return RC_NOT_BUILT;
}
int notBuiltPreProcess(void*, backupSpec*, Sess*) { return RC_NOT_BUILT; }
int notBuiltShutdown(void*) { return RC_NOT_BUILT; }
void notBuiltDelete(void*) {}
int notBuiltHandle(baRequestCtx*, backupSpec*, void*, Sess*) { return RC_NOT_BUILT; }
int notBuiltMapFile(baRequestCtx*, backupSpec*, void*) { return RC_NOT_BUILT; }
int notBuiltCleanUp(void*, uint32_t, uint32_t) { return RC_NOT_BUILT; }
int notBuiltLocalBackup(baRequestCtx*, backupSpec*) { return RC_NOT_BUILT; }
int notBuiltJournalSignon(Sess*, void** journal) {
  if (journal != nullptr) *journal = nullptr;
  TRACE(TR_JOURNAL, "journal service sign-on: not built yet\n");
  return RC_NOT_BUILT;
}

// With no return code here, null is the only sign of failure.
void* notBuiltInitInbound(void*) { return nullptr; }
int notBuiltContact(void*, const qsChar*, const qsChar*, fileSpec*, int32_t, int32_t* state) {
  // The state is written even though the call fails; a null pointer skips it.
  if (state != nullptr) *state = 2;
  return RC_NOT_BUILT;
}
int notBuiltClosePipe(void*, void*) { return RC_NOT_BUILT; }
int notBuiltVssAbort(void*) { return RC_NOT_BUILT; }
int notBuiltPrepareExcludeCache() { return RC_NOT_BUILT; }

baServices notBuilt() {
  baServices s;
  s.snapshotCreate = notBuiltSnapshotCreate;
  s.snapshotPreProcess = notBuiltPreProcess;
  s.snapshotShutdown = notBuiltShutdown;
  s.snapshotDelete = notBuiltDelete;
  s.snapshotHandle = notBuiltHandle;
  s.snapshotMapFile = notBuiltMapFile;
  s.snapshotCleanUp = notBuiltCleanUp;
  s.snapshotLocalBackup = notBuiltLocalBackup;
  s.journalSignon = notBuiltJournalSignon;
  // The same no-op fits all three release entries, since each takes one pointer and returns
  // nothing.
  s.journalClose = notBuiltDelete;
  s.vssRequestorDelete = notBuiltDelete;
  s.journalInitInbound = notBuiltInitInbound;
  s.journalContact = notBuiltContact;
  s.journalClosePipe = notBuiltClosePipe;
  s.vssAbortBackup = notBuiltVssAbort;
  s.vssPrepareExcludeCache = notBuiltPrepareExcludeCache;
  return s;
}

// Must stay above gServices: objects in one source file are initialised in order of definition,
// and gServices copies this one.
const baServices kNotBuilt = notBuilt();
baServices gServices = kNotBuilt;

}  // namespace

void baRegisterServices(const baServices& s) { svcMerge(&gServices, s); }

// Overwrites the whole table, so all earlier registrations are dropped at once.
void baResetServices() { gServices = kNotBuilt; }

const baServices& baNotBuiltServices() { return kNotBuilt; }

const baServices& baSvc() { return gServices; }
