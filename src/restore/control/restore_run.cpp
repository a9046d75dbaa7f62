// A restore request run from start to end in one call.
#include "restore/control/restore_run.h"

#include "common/util/rc.h"
#include "restore/control/restore_processing.h"

// Takes a single request through set-up, pre-processing and processing on the calling thread,
// ending at the first step that fails. The outer function builds the request and the restore
// object, lends the object the caller's key ring and subfile data, and frees what it built at the
// end. The noQuery choice is read before set-up is called, so a change to that field during the
// first two steps does not alter which processing runs.
int rpRunRestoreSteps(RestObj* obj, RestoreSpec* spec, bool* processed) {
  if (processed != nullptr) *processed = false;
  if (obj == nullptr || spec == nullptr) return RC_INVALID_PARM;
  const bool noQuery = spec->noQuery != 0;
  int rc = rpSetupRestSpec(obj, spec);
  if (rc == RC_OK) rc = rpPreRestoreProcessing(obj, spec);
  if (rc != RC_OK) return rc;
  if (processed != nullptr) *processed = true;
  return noQuery ? nqrNoQryRestore(obj, spec) : rpProcessRestList(obj, spec);
}

int rpRunRestore(const RestoreRun& run, RestoreRunResult* result) {
  if (result != nullptr) *result = RestoreRunResult{};
  RestoreSpec* spec = new_RestoreSpec(-1);
  if (spec == nullptr) return RC_NO_MEMORY;
  int rc = rsInitSpec(spec, run.sess, run.src, run.dest, run.func, 1);
  if (rc == RC_OK) rc = rsSetSpecType(spec, run.selection);
  if (rc == RC_OK) {
    spec->preservePath = run.preservePath;
    spec->pickInactive = run.inactive ? 1 : 0;
    spec->noQuery = run.noQuery ? 1 : 0;
    if (run.pit != nullptr) {
      spec->pitSet = 1;
      spec->pitDate = *run.pit;
    }
  }
  RestObj* obj = nullptr;
  if (rc == RC_OK) {
    obj = rsNewRestObj(run.sess, run.noQuery ? RP_TYPE_NO_QUERY : RP_TYPE_RESTORE, run.notify, nullptr);
    if (obj == nullptr) rc = RC_NO_MEMORY;
  }
  if (rc == RC_OK) {
    obj->globalData = run.global;
    obj->keyRing = run.keyRing;
    obj->dcList = run.subfileList;
    obj->dcSubPathName = run.subfileDir;
    bool processed = false;
    rc = rpRunRestoreSteps(obj, spec, &processed);
    if (result != nullptr) {
      result->processed = processed;
      result->unreached = obj->unreached;
    }
    // The caller's, which the restore object does not free.
    obj->keyRing = nullptr;
    obj->dcList = nullptr;
    obj->dcSubPathName = nullptr;
  }
  // Failed steps come here too, so whatever was built by then is freed; obj is still null when the
  // request could not be filled in or given its type.
  if (obj != nullptr) rsFreeRestObj(obj);
  rsFreeSpecExtras(spec);
  return rc;
}
