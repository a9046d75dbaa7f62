// Taking the snapshots of a backup operation once and pointing its requests
// at them (snap_backup.h).
#include <cstring>
#include <string>

#include "backup/control/backup_services.h"
#include "backup/control/backup_spec.h"
#include "backup/control/producer.h"
#include "backup/txn/txn_list.h"
#include "common/nls/msg_numbers.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/trace/trace_print.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "diskmap/lpm_props.h"
#include "operation/inventory/corr_client_table.h"
#include "operation/inventory/sess_fs_tables.h"
#include "snapshot/local_snapshot.h"
#include "snapshot/snap_backup.h"

namespace {


// Null becomes empty text, so names that may be missing can go straight into messages.
std::string u8(const qsChar* s) { return host::toUtf8(s != nullptr ? s : u""); }

// The caller passes its own line, because __LINE__ used here would point at this helper for each
// failure.
void logFailure(const char* function, const char* text, int rc, int line) {
  snapLogFailure(function, text, rc, __FILE__, line);
}

// 651 and 652 (the commands' own failures) are only traced; any other
// failure goes to the error log.
void reportStepFailure(const char* function, const char* text, int rc, int quietRc, int line) {
  // With RC_SNAP_PRECMD_FAILED as the quiet code, both command failures are only traced. With
  // RC_SNAP_POSTCMD_FAILED as the quiet code just that one is, and a pre-command failure would be
  // logged.
  if (rc == quietRc || (quietRc == RC_SNAP_PRECMD_FAILED && rc == RC_SNAP_POSTCMD_FAILED))
    TRACE(TR_SNAPSHOT, "%s: %s rc=%d\n", function, text, rc);
  else
    logFailure(function, text, rc, line);
}

clientCorrEntry* corrEntryOf(Sess* session, fileSpec* spec) { return snapCorrEntryOf(session, spec); }

// The client name of the directory the plug-in reads a snapshot through:
// the drive whose directory holds it, else the name as given.
std::u16string clientNameOfSnapshot(const qsChar* pluginName) {
  if (pluginName == nullptr) return u"";
  const std::string path = host::toUtf8(pluginName);
  // Only host paths that start with '/' are translated; a name in any other form is returned
  // unchanged.
  if (path.empty() || path[0] != '/') return pluginName;
  std::u16string name = host::volumes().toWindows(path);
  // An empty answer means no drive was found for the path, so the plug-in's own name is used and
  // the result is not lost.
  return name.empty() ? std::u16string(pluginName) : name;
}

// File spec of the transaction list, or null without one. Callers point it at the snapshot
// together with the request's spec, so that both lead to the same place.
fileSpec* listSpec(baRequestCtx* ctx) {
  FuncSpecInfo* f = ctx != nullptr ? tlGetFuncSpecInfo(ctx->list) : nullptr;
  return f != nullptr ? f->fileSpecP : nullptr;
}

// The caller owns the block and releases it with MEM_FREE; null means no memory. Phase is 0 up to
// the start and 1 for the post-start step.
snapStartInfo_t* newStartInfo(uint32_t phase) {
  auto* s = static_cast<snapStartInfo_t*>(MEM_CALLOC(1, sizeof(snapStartInfo_t)));
  if (s == nullptr) return nullptr;
  s->version = 2;
  s->one = 1;
  s->phase = phase;
  return s;
}

}  // namespace

// Null arguments and failed setters alike come back as RC_NO_MEMORY. The setters run one after
// another, so a failure can leave the spec partly changed; the callers here give up at that point.
int snapPointSpecAtSnapshot(fileSpec* spec, uint32_t handle, const qsChar* accessName) {
  if (spec == nullptr || accessName == nullptr) return RC_NO_MEMORY;
  // An alias set by an earlier call is switched off before spec->fs is saved as the original name,
  // so a spec handled twice is not set up on top of its old alias.
  if (spec->bUseVolAlias != 0 && fmSetUseVolAlias(spec, 0) != RC_OK) return RC_NO_MEMORY;
  // The record keeps showing its own file space (the name it has on the
  // server) while every access goes through the snapshot: the alias swap
  // shows origFsName and reads through aliasFsName.
  if (fmSetAliasFlag(spec, static_cast<int32_t>(handle)) != RC_OK || fmSetOrigFsName(spec, spec->fs) != RC_OK ||
      fmSetUseVolAlias(spec, 1) != RC_OK || fmSetAliasFsName(spec, accessName) != RC_OK ||
      fmSetAliasVolume(spec, u"") != RC_OK || fmSetAliasDriveLetter(spec, 0) != RC_OK)
    return RC_NO_MEMORY;
  return RC_OK;
}

// Takes the snapshots of the whole operation in a fixed order: initialize the set, run the
// pre-snapshot commands, start, run the post-snapshot commands. The lock is held up to the end of
// the start, so each earlier return must go through unlockReturn.
int BaStartSnapshot(baRequestCtx* ctx, backupSpec* request, snapBackupOp* op) {
  static const char* const kFn = "BaStartSnapshot";
  // 1.
  if (ctx == nullptr || ctx->sess == nullptr || request == nullptr || op == nullptr) return RC_INVALID_PARM;
  DccPISnapshot& pi = op->pi;
  // 2.
  pi.lock();
  // A set that has left SNAP_STATE_NONE is not attempted again. RC_OK here does not promise usable
  // snapshots; BaAccessSnapshot checks each volume's state itself.
  if (pi.setState() != SNAP_STATE_NONE) {
    TRACE(TR_SNAPSHOT, "snapshot has already been attempted\n");
    return pi.unlockReturn(RC_OK);
  }
  // 3. (No backup requestor on this platform: handle 0.)
  const uint32_t requestor = 0;
  // 4.
  uint32_t setHandle = 0;
  int rc = pi.initializeSnapshotSet(requestor, &setHandle);
  // A partial set goes on, so one volume without a snapshot does not cost the others theirs.
  if (rc == RC_SNAP_SOME_VOLUMES_FAILED) {
    trLogPrintf(__FILE__, __LINE__, TR_SNAPSHOT, "Some volumes of '%s' have no snapshot, rc=%d.\n",
                u8(request->fileSpecP != nullptr ? request->fileSpecP->fs : nullptr).c_str(), rc);
  } else if (rc != RC_OK) {
    logFailure(kFn, "initializeSnapshotSet() failed", rc, __LINE__);
    return pi.unlockReturn(rc);
  }
  // 5. (No VSS writers to wait for.)
  // 6.
  snapStartInfo_t* pre = newStartInfo(0);
  if (pre == nullptr) return pi.unlockReturn(RC_NO_MEMORY);
  // Handle 0 addresses the whole set here; the clean-up after a failed start passes each control's
  // own handle instead.
  rc = pi.preStartSnapshot(0, pre);
  MEM_FREE(pre);
  if (rc != RC_OK) {
    reportStepFailure(kFn, "failed to execute pre snapshot command on one of the volume", rc, RC_SNAP_PRECMD_FAILED,
                      __LINE__);
    return pi.unlockReturn(rc);
  }
  // 10.
  snapStartInfo_t* info = newStartInfo(0);
  if (info == nullptr) return pi.unlockReturn(RC_NO_MEMORY);
  // Kept in its own variable because a failure cannot be returned yet: the post-snapshot commands
  // must run first.
  const int startRc = pi.startSnapshot(setHandle, info);
  if (startRc != RC_OK) logFailure(kFn, "failed to start the snapshot", startRc, __LINE__);
  // 11.
  pi.unlock();
  // 12. What the pre-snapshot commands did is undone even after a failed
  // start: the volumes left pre-started get their post-snapshot commands
  // one by one (the set's post-start only looks at started ones).
  auto fresh = [info] {
    // The same block served the start and may serve several volumes, so it is cleared and filled
    // again before each call, now with phase 1.
    std::memset(info, 0, sizeof *info);
    info->version = 2;
    info->one = 1;
    info->phase = 1;
  };
  int postRc = RC_OK;
  if (startRc == RC_OK) {
    fresh();
    postRc = pi.postStartSnapshot(0, info);
  } else {
    pi.lock();
    for (int32_t i = 0;; ++i) {
      auto* c = static_cast<snapControl_t*>(pi.getControlAt(i));
      if (c == nullptr) break;
      // Of three controls that are initialized, pre-started and started, only the second gets its
      // commands from this loop.
      if (c->state.load() != SNAP_STATE_PRESTARTED) continue;
      fresh();
      const int one = pi.postStartSnapshot(c->handle, info);
      // The first failure is remembered and the loop goes on, so one volume's failing command does
      // not keep the others from being undone.
      if (postRc == RC_OK) postRc = one;
    }
    pi.unlock();
  }
  MEM_FREE(info);
  // 13.
  if (startRc != RC_OK) {
    // The start's code wins over a post-command failure, which is dropped here.
    TRACE(TR_SNAPSHOT, "Returning due to startSnapshot()error\n");
    return startRc;
  }
  if (postRc != RC_OK) {
    // The snapshots were started, yet the call fails, and baHandleSnapshot then marks the whole
    // operation as failed.
    reportStepFailure(kFn, "failed to complete postsnapshot commands", postRc, RC_SNAP_POSTCMD_FAILED, __LINE__);
    return postRc;
  }
  TRACE(TR_SNAPSHOT, "Created snapshot successfully; returning happy.\n");
  return RC_OK;
}

// Needs the snapshots taken by BaStartSnapshot. For each volume it finds the table entry and the
// control, fills in the request's volume entry and marks the table entry; the file specs are
// redirected only for the request's own file space. A return from the middle leaves the volumes
// before it already marked.
int BaAccessSnapshot(baRequestCtx* ctx, backupSpec* request, snapBackupOp* op) {
  static const char* const kFn = "BaAccessSnapshot";
  if (ctx == nullptr || request == nullptr || request->fileSpecP == nullptr || request->snapVolList == nullptr ||
      op == nullptr)
    return RC_INVALID_PARM;
  // At SNAP_STATE_INITIALIZED or below nothing has been started, so there is no volume to read
  // through.
  if (op->pi.setState() <= SNAP_STATE_INITIALIZED) {
    TRACE(TR_SNAPSHOT, "Snapshot have not started yet.\n");
    return RC_SNAP_OUT_OF_SEQUENCE;
  }
  auto* list = static_cast<snapBackupVolList*>(request->snapVolList);
  DccPISnapshotVolNameCompare byName;
  for (snapBackupVol& v : list->volumes) {
    // 3. (Each volume's own entry: a file list's request names several.)
    // The request's own file space is the list's first entry (its name
    // there may be the drive's, the file spec's its registered one).
    const bool own = request->snapshotKind == BA_SNAP_NAS || &v == &list->volumes.front();
    // For a file list naming C: and D:, C: is looked up through the file spec and D: by its volume
    // name. A NAS request uses the file spec for each volume.
    clientCorrEntry* e =
        own ? corrEntryOf(ctx->sess, request->fileSpecP) : snapCorrEntryOfVolume(ctx->sess, v.source.c_str());
    if (e == nullptr) {
      const std::string text =
          "Can't find '" + u8(own ? request->fileSpecP->fs : v.source.c_str()) + "' in client correspondence table";
      logFailure(kFn, text.c_str(), RC_SNAP_OUT_OF_SEQUENCE, __LINE__);
      return RC_SNAP_OUT_OF_SEQUENCE;
    }
    // 4.
    const std::u16string key = snapControlKey(v.source);
    auto* c = static_cast<snapControl_t*>(op->pi.findControl(key.c_str(), &byName));
    if (c == nullptr) {
      logFailure(kFn, "Cannot find the snapshot in the list.", RC_SNAP_OUT_OF_SEQUENCE, __LINE__);
      return RC_SNAP_OUT_OF_SEQUENCE;
    }
    // RC_SNAPSHOT_FAILED is the one code that baHandleSnapshot does not pass on as an error, so a
    // volume in this state does not stop the backup.
    if (c->state.load() < SNAP_STATE_STARTED) {
      TRACE(TR_SNAPSHOT, "Invalid snapshot state '%d'. Cannot reuse\n", c->state.load());
      return RC_SNAPSHOT_FAILED;
    }
    // 5, 6. Only for the request's own file space: the other volumes of a
    // file list's request are reached by mapping each line onto its own.
    const std::u16string access = clientNameOfSnapshot(c->virtualVolume);
    if (own) {
      if (snapPointSpecAtSnapshot(request->fileSpecP, c->handle, access.c_str()) != RC_OK) return RC_NO_MEMORY;
      // The list's spec is redirected as well; otherwise it would still lead to the live file
      // space while the request reads the snapshot.
      if (fileSpec* current = listSpec(ctx); current != nullptr &&
                                              snapPointSpecAtSnapshot(current, c->handle, access.c_str()) != RC_OK)
        return RC_NO_MEMORY;
    }
    TRACE(TR_SNAPSHOT, "BaAccessSnapshot(): '%s' is read through '%s' (snapshot %u).\n", u8(v.source.c_str()).c_str(),
          u8(access.c_str()).c_str(), c->handle);
    // 7.
    if (v.target.empty()) {
      // Filled only while the target is empty, so a repeated call keeps the first names.
      // fsCreateSnapshotBackup later requires the target or name2 and copies both into its nodes.
      v.target = access;
      v.name2 = c->name2 != nullptr ? c->name2 : u"";
      v.name3 = c->name3 != nullptr ? c->name3 : u"";
      v.providerId = c->providerId != nullptr ? c->providerId : u"";
      // A type that is already set is kept. The value later decides in fsCreateSnapshotBackup
      // whether the volume gets a map.
      if (v.volumeType == 0) v.volumeType = c->provider;
      TRACE(TR_SNAPSHOT, "added snap volume entry\n");
    }
    // 8.
    {
      int rc = 0;
      ctClientObject* table = ctSessionClientTable(ctx->sess, &rc);
      if (table == nullptr) return RC_NO_MEMORY;
      // The mark stores the handle and access name with the file space, where baMapFileToSnapshot
      // finds them without going back to the controls.
      if (snapMarkCorrEntry(op, table, e, c->handle, access.c_str()) != RC_OK) return RC_NO_MEMORY;
    }
  }
  TRACE(TR_SNAPSHOT, "Exiting successfully.\n");
  return RC_OK;
}

// Called by each producer with its own request. The first one takes the snapshots for all; after
// that each redirects its own request. The shared state goes from required to taken or failed, and
// nothing here sets it back.
int baHandleSnapshot(baRequestCtx* ctx, backupSpec* request, snapBackupOp* op, Sess* session) {
  static const char* const kFn = "baHandleSnapshot";
  (void)session;
  // 1.
  if (ctx == nullptr || request == nullptr || op == nullptr) return RC_INVALID_PARM;
  int state = BA_SNAP_STATE_NONE;
  {
    // 2. The first producer here takes every snapshot of the operation;
    // the others wait on the coordination lock.
    std::lock_guard<std::mutex> g(op->coordLock);
    // The lock is held for the whole taking, so a waiting producer sees the final state and never
    // a half-finished set.
    if (op->coordState == BA_SNAP_STATE_REQUIRED) {
      // a. A local-only incremental's snapshot is a new local version:
      // room for it first.
      if (request->requestType == BA_REQ_INCREMENTAL && request->nasLocalOnly != 0) {
        const int rc = CreateSpaceForSnapshot(ctx->sess, request->fileSpecP, LPM_DEST_LOCAL);
        if (rc != RC_OK) {
          // Set before the return, so the producers still waiting do not try again. This one
          // returns the real code; the later ones get RC_SNAPSHOT_FAILED if they need a snapshot.
          op->coordState = BA_SNAP_STATE_FAILED;
          logFailure(kFn, "CreateSpaceForSnapshot failed.", rc, __LINE__);
          return rc;
        }
      }
      const int rc = BaStartSnapshot(ctx, request, op);
      if (rc != RC_OK) {
        op->coordState = BA_SNAP_STATE_FAILED;
        reportStepFailure(kFn, "BaStartSnapshot() failed.", rc, RC_SNAP_PRECMD_FAILED, __LINE__);
        // A requestor that was set up for this request must be told to give up, as the request
        // ends here.
        if (request->vssRequestorP != nullptr) baSvc().vssAbortBackup(request->vssRequestorP);
        return rc;
      }
      op->coordState = BA_SNAP_STATE_TAKEN;
      TRACE(TR_SNAPSHOT, "All snapshots taken successfully.\n");
    }
    // Copied under the lock, so the checks below can run without it.
    state = op->coordState;
  }
  if (state == BA_SNAP_STATE_NONE) {
    TRACE(TR_SNAPSHOT, "NO SNAPSHOT required for this operation.\n");
    return RC_OK;
  }
  // 3.
  const std::string fs = u8(request->fileSpecP != nullptr ? request->fileSpecP->fs : nullptr);
  // Comes before the test for failure on purpose of order: a request that needs no snapshot
  // carries on even when the operation's snapshots failed.
  if (request->snapshotKind == BA_SNAP_NONE) {
    TRACE(TR_SNAPSHOT, "Backup for '%s' does not need snapshot.Returning ok.\n", fs.c_str());
    return RC_OK;
  }
  if (state == BA_SNAP_STATE_FAILED) {
    TRACE(TR_SNAPSHOT, "Backup for '%s' does not need snapshot.Returning ok.\n", fs.c_str());
    return RC_SNAPSHOT_FAILED;
  }
  // 4.
  const int rc = BaAccessSnapshot(ctx, request, op);
  if (rc == RC_SNAPSHOT_FAILED) {
    // BaAccessSnapshot has already checked fileSpecP before it can return this code, so it is not
    // null here. After the message the function returns RC_OK and the backup goes on without the
    // snapshot.
    trNlLogPrintf(__FILE__, __LINE__, TR_SNAPSHOT, MSG_SNAPSHOT_NOT_USED, request->fileSpecP->fs);
    if (request->vssRequestorP != nullptr) baSvc().vssAbortBackup(request->vssRequestorP);
  } else if (rc != RC_OK) {
    logFailure(kFn, "BaAccessSnapshot() failed.", rc, __LINE__);
    if (request->vssRequestorP != nullptr) baSvc().vssAbortBackup(request->vssRequestorP);
    return rc;
  }
  // 5, 6. (No system post-snapshot command and no VSS backup to complete
  // for the file systems of this platform.)
  return RC_OK;
}

// Redirects a request to a snapshot that BaAccessSnapshot has already recorded in the client
// table; it takes none itself and does not look at the operation's state.
int baMapFileToSnapshot(baRequestCtx* ctx, backupSpec* request, snapBackupOp* op) {
  if (ctx == nullptr || request == nullptr || request->fileSpecP == nullptr || op == nullptr) return RC_INVALID_PARM;
  int rc = 0;
  ctClientObject* table = ctSessionClientTable(ctx->sess, &rc);
  clientCorrEntry* e = table != nullptr ? table->ctFindItem(nullptr, request->fileSpecP->fs, nullptr) : nullptr;
  // A spec that already uses an alias may no longer be found under fs, so its original name is
  // tried too. A missing table also leaves the entry null and ends in the error below.
  if (e == nullptr && request->fileSpecP->bUseVolAlias != 0 && table != nullptr)
    e = table->ctFindItem(nullptr, request->fileSpecP->origFsName, nullptr);
  if (e == nullptr) {
    const std::string text = "Can't find '" + u8(request->fileSpecP->fs) + "' in client correspondence table";
    logFailure("baMapFileToSnapshot", text.c_str(), RC_SNAP_OUT_OF_SEQUENCE, __LINE__);
    return RC_SNAP_OUT_OF_SEQUENCE;
  }
  uint32_t handle = 0;
  std::u16string name;
  if (!ctClientGetSnapshot(table, e, &handle, &name)) return RC_OK;  // no snapshot of this file space
  if (snapPointSpecAtSnapshot(request->fileSpecP, handle, name.c_str()) != RC_OK) return RC_NO_MEMORY;
  if (fileSpec* current = listSpec(ctx);
      current != nullptr && snapPointSpecAtSnapshot(current, handle, name.c_str()) != RC_OK)
    return RC_NO_MEMORY;
  return RC_OK;
}

// Cancels the snapshot if nothing keeps it, shuts it down and reads the callback's code, all under
// one lock. The result is -1 if that code cannot be read, else the callback's code if it is not 0,
// else the shutdown's.
int CleanUpSnapshot(snapBackupOp* op, uint32_t handle, uint32_t failed) {
  // Tested before the operation, so a request without a snapshot succeeds even with a null op.
  if (handle == 0) return RC_OK;
  if (op == nullptr) return RC_INVALID_PARM;
  op->pi.lock();
  // The last request of a snapshot to be kept ends without a local backup
  // that registered it: the snapshot goes.
  DccPISnapshotHandleCompare byHandle;
  // With users at 1 this is the last request and an unkept snapshot goes; with 2, another request
  // still uses it and it stays. The kept mark comes from snapCreateLocalBackup, which must
  // therefore run before this.
  if (auto* c = static_cast<snapControl_t*>(op->pi.findControl(&handle, &byHandle));
      c != nullptr && c->options != nullptr && (c->options->snapshotType & kSnapTypeKeep) != 0 && c->kept == 0 &&
      c->users <= 1 && c->state.load() >= SNAP_STATE_INITIALIZED && c->state.load() < SNAP_STATE_ENDED) {
    TRACE(TR_SNAPSHOT, "CleanUpSnapshot(): no local backup keeps snapshot %u; it is removed.\n", handle);
    (void)op->pi.cancelSnapshot(handle);
  }
  // Runs after a cancel as well, since cancelling does not replace this request's own shutdown.
  const int rc = op->pi.shutdownSnapshot(handle, 0, failed);
  int32_t cb = 0;
  const int known = op->pi.getSnapshotCBRc(handle, &cb);
  op->pi.unlock();
  if (known != RC_OK) return -1;
  // The callback's code hides the shutdown's: with a shutdown code of 0 and a callback code of 5,
  // the caller gets 5.
  if (cb != 0) {
    TRACE(TR_SNAPSHOT, "SnapshotCB returned %d\n", cb);
    return cb;
  }
  return rc;
}

// Fills the backup's service table. The table passes the operation as an untyped pointer, so the
// lambdas cast it back to snapBackupOp; they capture nothing and convert to plain function
// pointers. Any pointer given to these entries must really be a snapBackupOp, because the cast
// checks nothing.
void snapBackupServices(baServices* out) {
  out->snapshotCreate = snapBackupCreate;
  out->snapshotPreProcess = [](void* op, backupSpec* request, Sess* session) {
    return baHandleSnapshotPreProcess(static_cast<snapBackupOp*>(op), request, session);
  };
  out->snapshotShutdown = snapBackupShutdown;
  out->snapshotDelete = snapBackupDelete;
  out->snapshotHandle = [](baRequestCtx* ctx, backupSpec* request, void* op, Sess* session) {
    return baHandleSnapshot(ctx, request, static_cast<snapBackupOp*>(op), session);
  };
  out->snapshotMapFile = [](baRequestCtx* ctx, backupSpec* request, void* op) {
    return baMapFileToSnapshot(ctx, request, static_cast<snapBackupOp*>(op));
  };
  out->snapshotCleanUp = [](void* op, uint32_t handle, uint32_t failed) {
    return CleanUpSnapshot(static_cast<snapBackupOp*>(op), handle, failed);
  };
  out->snapshotLocalBackup = snapCreateLocalBackup;
}
