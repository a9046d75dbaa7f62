/*
 * Holds one process-wide table of function pointers through which backup code reaches the
 * snapshot, journal and VSS requestor services. Each slot starts with a fallback, so callers can
 * call through baSvc() without testing for null. Registration swaps in real functions and reset
 * restores the fallbacks. Nothing here locks the table.
 */
#include "backup/backup_services.h"

#include "common/trace/trace.h"
#include "common/util/rc.h"

namespace {

// Clears the caller's handle before failing, so no stale pointer is left to use or delete; a null
// out-pointer is accepted.
int notBuiltSnapshotCreate(DccTaskStatus*, void** snapshot) {
  if (snapshot != nullptr) *snapshot = nullptr;
  TRACE(TR_SNAPSHOT, "snapshot object: not built yet\n");
  return RC_NOT_BUILT;
}
int notBuiltPreProcess(void*, backupSpec*, Sess*) { return RC_NOT_BUILT; }
int notBuiltShutdown(void*) { return RC_NOT_BUILT; }
// Fills three slots, and does nothing because the fallbacks never hand out an object.
void notBuiltDelete(void*) {}
int notBuiltJournalSignon(Sess*, void** journal) {
  if (journal != nullptr) *journal = nullptr;
  TRACE(TR_JOURNAL, "journal service sign-on: not built yet\n");
  return RC_NOT_BUILT;
}

baServices notBuilt() {
  baServices s;
  s.snapshotCreate = notBuiltSnapshotCreate;
  s.snapshotPreProcess = notBuiltPreProcess;
  s.snapshotShutdown = notBuiltShutdown;
  s.snapshotDelete = notBuiltDelete;
  s.journalSignon = notBuiltJournalSignon;
  s.journalClose = notBuiltDelete;
  s.vssRequestorDelete = notBuiltDelete;
  return s;
}

baServices gServices = notBuilt();

template <typename F>
void take(F& mine, F theirs, F fallback) {
  mine = theirs != nullptr ? theirs : fallback;
}

}  // namespace

// Replaces the whole table: a slot null in s returns to its fallback, even if an earlier call had
// filled it.
void baRegisterServices(const baServices& s) {
  const baServices n = notBuilt();
  take(gServices.snapshotCreate, s.snapshotCreate, n.snapshotCreate);
  take(gServices.snapshotPreProcess, s.snapshotPreProcess, n.snapshotPreProcess);
  take(gServices.snapshotShutdown, s.snapshotShutdown, n.snapshotShutdown);
  take(gServices.snapshotDelete, s.snapshotDelete, n.snapshotDelete);
  take(gServices.journalSignon, s.journalSignon, n.journalSignon);
  take(gServices.journalClose, s.journalClose, n.journalClose);
  take(gServices.vssRequestorDelete, s.vssRequestorDelete, n.vssRequestorDelete);
}

void baResetServices() { gServices = notBuilt(); }

const baServices& baSvc() { return gServices; }
