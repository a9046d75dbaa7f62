// A restore in one call, for the drivers and tests that run one request
// from start to end on one thread: the request and the restore object
// built, the set-up, the pre-processing (the query that fills the restore
// list) and the processing (the restore list, or the no-query restore)
// run. The restore controller's consumers take the same steps one by one,
// under the session's lock, between requests of other threads.
#pragma once

#include <cstdint>

#include "restore/control/rest_obj.h"
#include "restore/list/restore_spec.h"

struct dcListObj;
struct fileSpec;
struct KeyRingObj;

// What one restore request asks.
struct RestoreRun {
  Sess* sess = nullptr;
  const fileSpec* src = nullptr;   // what to restore (copied)
  const fileSpec* dest = nullptr;  // where to; null: in place (copied)
  uint32_t func = RS_FUNC_RESTORE;
  uint32_t selection = RS_SEL_DIR_TREE;  // rsSetSpecType's
  uint32_t preservePath = RS_PRESERVE_PARTIAL;
  bool noQuery = false;   // the server streams the subtree unlisted
  bool inactive = false;  // inactive versions too
  const qsDate* pit = nullptr;  // the versions of that time; null: the latest
  // The restore object's status callback, the replace mode and open kind
  // shared by its writers, and the key ring of its encrypted objects: the
  // caller's, which outlive the call (null: none).
  rpNotifyFn notify = nullptr;
  DccRestoreGlobalData* global = nullptr;
  KeyRingObj* keyRing = nullptr;
  // The list of the files saved by subfile backup and its working
  // directory's name, which the requests of one run share (the caller's;
  // null: the restore object keeps none).
  dcListObj* subfileList = nullptr;
  qsChar* subfileDir = nullptr;
};

// What the restore object counted.
struct RestoreRunResult {
  // The set-up and the pre-processing succeeded and the processing ran:
  // the code is the processing's.
  bool processed = false;
  // The objects of the restore list that the processing ended before it
  // reached (the session failed, the user stopped): neither restored nor
  // told.
  uint32_t unreached = 0;
};

// Runs run's request from start to end and frees what it built: the code
// of the first step that failed (the set-up's, the pre-processing's: 2
// when the server has no such file space), else the processing's (0; 2 or
// 980 when nothing matched; 101 stopped; ...). RC_NO_MEMORY when the
// request or the restore object cannot be had. result (may be null) is
// filled whatever the code.
int rpRunRestore(const RestoreRun& run, RestoreRunResult* result);

// The three steps on a request and restore object the caller built and
// keeps: set-up, pre-processing, then the no-query restore when the
// request asks for one (spec->noQuery as given), else the restore list's
// processing. The first failing step's code, else the processing's.
// processed (may be null) tells whether the processing ran.
int rpRunRestoreSteps(RestObj* obj, RestoreSpec* spec, bool* processed = nullptr);
