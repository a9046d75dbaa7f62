/*
 * Carries one backup request from arrival to completion. baRequestHandler gets the session
 * answering, has the request prepared, settles whether the journal is used and hands over to
 * processRequest, which opens a record on the transaction list, runs the snapshot steps, calls the
 * walk chosen by the request type and closes the record. The order matters: preparation fills the
 * integrity and date fields that the journal decision and the walks read, and useJournal must be
 * final before it is copied into the record. RC_GO_ON means that this request is over and the next
 * may run; other failures stop the operation.
 */
#include "backup/control/request_dispatch.h"

#include "backup/control/backup_controller.h"
#include "backup/control/backup_services.h"
#include "backup/control/backup_spec.h"
#include "backup/control/producer.h"
#include "backup/control/request_prep.h"
#include "backup/txn/txn_list.h"
#include "backup/walk/compare.h"
#include "backup/walk/file_list_backup.h"
#include "backup/walk/fs_stats.h"
#include "backup/walk/incr_walk.h"
#include "backup/walk/jnl_backup.h"
#include "backup/walk/obj_enum_backup.h"
#include "backup/walk/operation_requests.h"
#include "backup/walk/remote_request.h"
#include "backup/walk/request_ctx.h"
#include "backup/walk/request_rc.h"
#include "backup/walk/selective_backup.h"
#include "backup/walk/snapdiff_backup.h"
#include "backup/walk/sysobj_requests.h"
#include "common/nls/msg_numbers.h"
#include "common/trace/trace.h"
#include "common/trace/trace_print.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "operation/inventory/fs_update.h"
#include "operation/journal/jnl_requests.h"
#include "operation/progress/tasklet_status.h"
#include "session/core/sess.h"
#include "session/signon/sc_check.h"

namespace {

// Status sub-event of a journal that is rebuilt by a full incremental.
constexpr int32_t kJnlStatusRebuild = 38;

// The request's objects are read without the snapshot that failed.

// Update kind of a whole file space's backup start.
constexpr int kFsDateBackupStart = 8;

// BA_REQ_INCR_NO_JOURNAL is left out on purpose of the test: dispatch sends it down the same
// branch as a plain incremental, but it must not become a journal candidate or have fullFsFlag set
// from it.
bool journalCapable(int32_t t) { return t == BA_REQ_INCREMENTAL || t == BA_REQ_INCR_BY_DATE; }

// Step 2 of the handler: a session that does not pass the check is pinged
// and, while the link is down, re-opened (bounded, see tlPingSession).
void makeSessionAnswer(baRequestCtx* ctx) {
  Sess* sess = ctx->sess;
  // TRYLOCK does not wait: when the lock is held elsewhere the session is in use, so the check is
  // skipped rather than stalling the producer. A later step that needs the session takes the lock
  // itself.
  if (sess == nullptr || sessLock(sess, TRYLOCK) != RC_OK) return;
  if (checkSession(sess, 0) != RC_OK) {
    TRACE(TR_GENERAL, "Session to server has timed out. Reopening  the session\n");
    tlPingSession(ctx->list);
  }
  sessLock(sess, FREELOCK);
}

// Step 5: whether the journal may be used for the request.
int32_t journalDecision(baRequestCtx* ctx, backupSpec* request) {
  // Returns 1 when the journal may drive the backup, else 0. It reads jnlNotIntegral, so it has to
  // run after baPrepareRequest has looked the file space up. The states are 0 for valid, 1 for
  // invalid but active and 2 for inactive.
  fileSpec* spec = request->fileSpecP;
  const qsChar* server = ctx->sess != nullptr ? sessGetString(ctx->sess, sessAttrId::serverName) : u"";
  const qsChar* node = ctx->sess != nullptr ? sessGetString(ctx->sess, sessAttrId::node) : u"";
  TRACEW(TR_JOURNAL,
         u"baRequestHandler(): Contacting Journal Daemon to to determine initial journal state: \n   fs         = '%s'\n   node       = %s\n   server     = %s\n   is full fs = %hs\n\n",
         spec->fs, node, server, request->isEntireFilespace != 0 ? "Yes" : "No");
  // Starts as inactive, so a contact that succeeds without setting the state cannot be taken for a
  // valid journal.
  int32_t state = 2;
  const int rc = baSvc().journalContact(ctx->jnlHandle, server, node, spec, request->isEntireFilespace, &state);
  if (rc != RC_OK) {
    TRACEW(TR_JOURNAL, u"baRequestHandler(): Unable to obtain state of journal for '%s', backup will not use journal.\n",
           spec->fs);
    return 0;
  }
  TRACEW(TR_JOURNAL,
         u"baRequestHandler(): Journal State prior to backup:\n   fs          = '%s'\n   node        = %s\n   server      = %s\n   state       = %hs\n   is integral = %hs\n\n",
         spec->fs, node, server, state == 0 ? "valid" : state == 1 ? "invalid-active" : "inactive",
         request->jnlNotIntegral == 0 ? "Yes" : "No");
  // Both halves are needed: a valid journal is still refused when the file space is marked as not
  // integral, since its changes would be applied to an incomplete base.
  const bool use = state == 0 && request->jnlNotIntegral == 0;
  TRACEW(TR_JOURNAL, use ? u"baRequestHandler(): The journal will be used for backing up fs '%s' .\n"
                         : u"baRequestHandler(): The journal will not be used for backing up fs '%s' .\n",
         spec->fs);
  request->jnlState = state;
  // A request for part of a file space stops here: it may use the journal, but it must not
  // announce a rebuild, because a partial backup cannot give the journal a complete new base.
  if (request->isEntireFilespace == 0) return use ? 1 : 0;
  // With the entire file space, a journal that must be rebuilt is told so
  // before the full incremental.
  if (state == 1 || (state == 0 && request->jnlNotIntegral != 0)) {
    DccStatusRecord r{};
    r.head[0] = 1;
    r.subEvent = kJnlStatusRebuild;
    r.argument = static_cast<int32_t>(request->objectType);
    r.spec = spec;
    int32_t kind = startingInitialBackup;
    // Worked case: state 0 with jnlNotIntegral 7 reports code 7 and then code 5, records state 1
    // and sends resetJournal. With state 1 there is a single report, code 5, and
    // startingInitialBackup is sent. Both cases return 0, so a full incremental follows.
    if (state == 0) {
      r.code = request->jnlNotIntegral;
      baReport(ctx, BCB_STATUS, &r);
      request->jnlState = 1;
      kind = resetJournal;
    }
    r.code = 5;
    baReport(ctx, BCB_STATUS, &r);
    TRACE(TR_JOURNAL, "baRequestHandler(): Sending %s Journal notification .\n",
          kind == startingInitialBackup ? "startingInitialBackup" : "resetJournal");
    // Held in a local string so that the pointer passed to JnlNotify stays valid for the whole
    // call.
    const std::u16string drive = jnlFsDriveName(spec);
    const int nrc = JnlNotify(static_cast<jnlConn*>(ctx->jnlHandle), server, node, drive.c_str(), 0, 0, 0, kind,
                              JNL_WRITE_SYNC);
    if (nrc != RC_OK) {
      TRACE(TR_JOURNAL, "baRequestHandler(): jnlNotify(): rc=%d .\n", nrc);
    } else {
      TRACE(TR_JOURNAL, "baRequestHandler(): Contacting Journal Daemon .\n");
      // This second contact does not alter the decision: its result is traced, the new state is
      // not copied to the request, and 0 is returned whatever it says.
      if (const int crc = baSvc().journalContact(ctx->jnlHandle, server, node, spec, 1, &state); crc != RC_OK)
        TRACE(TR_JOURNAL, "baRequestHandler(): jnlContact(): rc=%d .\n", crc);
    }
    return 0;
  }
  return use ? 1 : 0;
}

// A request type whose walk is not built: reported against the request
// and recorded as its return code.
int notBuilt(baRequestCtx* ctx, backupSpec* request) {
  // RC_GO_ON together with the recorded code keeps the failure with this request: baRequestHandler
  // turns it into 0 and the producer carries on. The end mark is set here because no walk runs
  // that could set it, and processRequest passes it to tlFinish.
  TRACE(TR_GENERAL, "baProcessRequest(): request type %d is not built yet\n", request->requestType);
  request->requestEndMark = 1;
  baReportObject(ctx, BCB_FAILED, request->fileSpecP, nullptr, RC_NOT_BUILT);
  baCountFailure(ctx);
  tlSetFuncSpecRC(ctx->list, RC_NOT_BUILT);
  return RC_GO_ON;
}

int dispatch(baRequestCtx* ctx, backupSpec* request) {
  // Tested before the type, so a remote request goes to baHandleRemote whatever its requestType
  // is.
  if (request->remoteRequest != 0) {
    request->requestEndMark = 1;
    return baHandleRemote(ctx, request);
  }
  switch (request->requestType) {
    case BA_REQ_INCREMENTAL:
    case BA_REQ_INCR_NO_JOURNAL:
      if (request->nasLocalOnly != 0) {
        TRACE(TR_GENERAL, "baProcessRequest(): Local NAS backup only; No more processing.\n");
        return RC_OK;
      }
      // The file list test comes before the journal test, so a list of files is walked as a list
      // even if useJournal were set.
      if (baIsFileListRequest(request)) return baFileListIncremental(ctx, request, nullptr);
      if (request->useJournal == 1) {
        // Saved before BaJournaled runs, because step 8 of processRequest tests the saved value to
        // learn whether the journal-based backup covered the whole file space.
        request->jnlSavedFullFs = request->isEntireFilespace;
        const int rc = BaJournaled(ctx, request);
        if (DccBackupController* c = request->controllerP; c != nullptr) {
          // A change of 0 just reads the counter. With 1 or more directory requests still queued
          // for this file space, the last-spec mark that processRequest set beforehand is taken
          // back; the queued request that brings the counter to 0 sets it again in step 8.
          if (c->bacChangeReturnNum(BAC_NUM_JBB_SPECS, 0, request->fileSpecP->fs) >= 1) {
            TRACEW(TR_JOURNAL, u"num jbb spec > 0 for fs '%s'\n", request->fileSpecP->fs);
            // The requests it queued complete the file space's backup.
            tlSetLastJournalSpec(ctx->list, 0);
          }
        }
        return rc;
      }
      return baIncremental(ctx, request);
    case BA_REQ_INCR_BY_DATE:
      if (baIsFileListRequest(request)) return baFileListIncremental(ctx, request, &request->lastIncrDate);
      // The date passed by address is the one baPrepareRequest stored from the session's file
      // space table, so the walk depends on that step having succeeded.
      return baIncrByDate(ctx, request, &request->lastIncrDate);
    case BA_REQ_SELECTIVE:
    case BA_REQ_ARCHIVE:
    case BA_REQ_SELECTIVE_31:
    case BA_REQ_SELECTIVE_33:
      if (request->nasLocalOnly != 0) {
        TRACE(TR_GENERAL, "baProcessRequest(): Local NAS backup only; No more processing.\n");
        return RC_OK;
      }
      if (baIsFileListRequest(request)) return baFileListSelective(ctx, request);
      return baSelective(ctx, request);
    case BA_REQ_SYSOBJ_SINGLE:
      return baObjectSend(ctx, request);
    case BA_REQ_SYSOBJ_FILES:
      return baSysObjFilesSend(ctx, request);
    case BA_REQ_OBJ_ENUM:
      return BaObjEnum(request, ctx);
    case BA_REQ_INCR_BY_IMAGE_DATE:
      return baIncrByImageDate(ctx, request);
    case BA_REQ_SNAPDIFF:
      return baSnapDiffRequest(ctx, request);
    case BA_REQ_IMAGE:
    case BA_REQ_IMAGE_28:
      return baImgSelective(ctx, request);
    case BA_REQ_NAS_23:
    case BA_REQ_NAS_24:
      return baNasSelective(ctx, request);
    case BA_REQ_PROCESS_WATCH:
      return baProcMonitor(ctx, request);
    case BA_REQ_GROUPWARE:
      return baTalvSend(ctx, request);
    case BA_REQ_DATABASE:
      return baRlxSend(ctx, request);
    default:
      return notBuilt(ctx, request);
  }
}

// baProcessRequest; *finished tells whether the request was closed on the
// list (its completion then follows the last transaction).
int processRequest(baRequestCtx* ctx, backupSpec* request, bool* finished) {
  *finished = false;
  txnList* list = ctx->list;
  fileSpec* spec = request->fileSpecP;
  // 1, 2.
  int rc = tlCreateFuncSpecInfo(list, spec, request->requestType);
  // Without the record there is nothing to close, so this returns with *finished still false and
  // skips the later steps.
  if (rc != RC_OK) {
    TRACE(TR_GENERAL, "tlCreateFuncSpecInfo(): returned rc %d\n", rc);
    return rc;
  }
  if (FuncSpecInfo* f = tlGetFuncSpecInfo(list); f != nullptr) {
    const int32_t t = request->requestType;
    f->reqValues[0] = journalCapable(t) ? 1 : 0;
    f->reqValues[1] = t == BA_REQ_INCR_BY_DATE ? 1 : 0;
    f->reqValues[2] = t == BA_REQ_IMAGE || t == BA_REQ_INCR_BY_IMAGE_DATE || t == BA_REQ_IMAGE_28 ? 1 : 0;
    f->nasKind = t == BA_REQ_NAS_24 ? 1 : t == BA_REQ_NAS_23 ? 2 : 0;
    f->vssRequestor = request->vssRequestorP;
    f->jnlUsable = request->useJournal;
    // A queued directory request shows why two fields exist: its useJournal has been cleared, so
    // jnlUsable is 0, yet jnlDirSpec 1 makes jnlBased 1.
    f->jnlBased = request->useJournal != 0 || request->jnlDirSpec == 1 ? 1 : 0;
    f->jnlState = request->jnlState;
    f->jnlExpiredDir = request->jnlExpiredDir;
    // A whole incremental completes the file space's backup (a
    // journal-based one unless it queues requests of its own); one by
    // date, which expires nothing, does not.
    f->lastJournalSpec = t == BA_REQ_INCREMENTAL && request->isEntireFilespace != 0 && request->jnlDirSpec == 0 ? 1 : 0;
  }
  // 3.
  if (request->fullFsFlag == 1 && ctx->sess != nullptr) {
    // Unlike makeSessionAnswer this waits for the lock, since the update needs the session to
    // itself. A failed update is traced and the backup goes on.
    sessLock(ctx->sess, GETLOCK);
    if (const int upd = fsUpdateFsDate(ctx->sess, spec->fsID, spec->fs, kFsDateBackupStart, nullptr);
        upd != RC_OK)
      TRACE(TR_GENERAL, "baProcessRequest(): the file space's start date was not updated: rc %d\n", upd);
    sessLock(ctx->sess, FREELOCK);
  }
  // 4.
  tlSetCompression(list, request->compression, request->compressAlways);
  // 5. The request's snapshot (a snapshot difference takes its own).
  DccBackupController* c = request->controllerP;
  if (void* snapshot = tlGetSnapshotList(list); snapshot != nullptr && request->requestType != BA_REQ_SNAPDIFF) {
    const int src = baSvc().snapshotHandle(ctx, request, snapshot, ctx->sess);
    // A failed snapshot does not end the request; the walk still runs. RC_SNAP_POSTCMD_FAILED is
    // not treated as a snapshot failure, so it brings no message. The user's log gets one for
    // snapshotKind 0 and 2, other kinds leave just the trace.
    if (src != RC_OK && src != RC_SNAP_POSTCMD_FAILED) {
      TRACEW(TR_SNAPSHOT, u"baProcessRequest(): the snapshot of '%s' failed, rc %d\n", spec->fs, src);
      if (request->snapshotKind == 0 || request->snapshotKind == 2)
        trNlLogPrintf(__FILE__, __LINE__, TR_SNAPSHOT, MSG_SNAPSHOT_NOT_USED, spec->fs);
    }
  }
  // A request whose versions stay on this machine: its snapshots become
  // the local backup. A failed one is not dispatched, but still finished
  // with its code (its snapshot's use ends with the request).
  int localRc = RC_OK;
  if (request->nasLocalOnly != 0) {
    if (const int lrc = baSvc().snapshotLocalBackup(ctx, request); lrc != RC_OK) {
      trNlLogPrintf(__FILE__, __LINE__, TR_SNAPSHOT, MSG_FUNCTION_FAILED, "baProcessRequest",
                    "VSS Create Local Backup failed", lrc, __FILE__, __LINE__);
      localRc = lrc;
      request->requestEndMark = 1;
      tlSetFuncSpecRC(ctx->list, lrc);
    }
  }
  // 6.
  rc = localRc != RC_OK ? localRc : dispatch(ctx, request);
  // 7.
  if (request->fsStatsP != nullptr) {
    // Totals are completed when the walk ended with RC_OK or RC_GO_ON, but the statistics are
    // freed on any result. Clearing the pointer keeps a later user of the request from touching or
    // freeing them again.
    if (rc == RC_OK || rc == RC_GO_ON) baFinishFsStatistics(request, ctx);
    fsStatsDelete(request->fsStatsP);
    request->fsStatsP = nullptr;
  }
  // 8.
  if (request->jnlDirSpec == 1 && c != nullptr) {
    // The counter is lowered even if the walk failed, otherwise it would never reach 0. With three
    // queued directories the calls return 2, 1 and 0, and the third sets the last-spec mark. This
    // has to precede tlFinish, while the record is still open on the list.
    const int left = c->bacChangeReturnNum(BAC_NUM_JBB_SPECS, -1, spec->fs);
    TRACEW(TR_JOURNAL, u"baProcessRequest(): Processing Journal ren-dir backup spec:\n    object                : %s%s\n    type                  : %hs\n    specs left to process : %d\n\n",
           spec->hl, spec->ll, request->objectType == BA_OBJ_DIRECTORY ? "ren-new" : "ren-old", left);
    if (left == 0 && request->jnlSavedFullFs == 1) {
      TRACEW(TR_JOURNAL, u"Processed the last jbb spec for '%s'\n", spec->fs);
      tlSetLastJournalSpec(list, 1);
    }
  }
  // 9.
  if (tlGetFuncSpecInfo(list) != nullptr) {
    // From here the completion belongs to the list, so *finished is set even when tlFinish fails
    // and the caller must not count the request off as well. The walk's own failure wins over the
    // one from tlFinish, which replaces just RC_OK or RC_GO_ON.
    const int fin = tlFinish(list, request->requestEndMark);
    *finished = true;
    if (fin != RC_OK && (rc == RC_OK || rc == RC_GO_ON)) rc = fin;
  }
  return rc;
}

}  // namespace

// Callers coming in here get RC_GO_ON unchanged and no count-off for a request that was not
// closed; baRequestHandler does both.
int baProcessRequest(baRequestCtx* ctx, backupSpec* request) {
  if (ctx == nullptr || request == nullptr || request->fileSpecP == nullptr) return RC_INVALID_PARM;
  bool finished = false;
  return processRequest(ctx, request, &finished);
}

int baRequestHandler(baRequestCtx* ctx, backupSpec* request) {
  if (ctx == nullptr || request == nullptr || request->fileSpecP == nullptr) return RC_INVALID_PARM;
  TRACE(TR_ENTER, "=========> Entering baRequestHandler(),  objectType = %d\n",
        static_cast<int>(request->objectType));
  // 2.
  makeSessionAnswer(ctx);
  // 3.
  bool candidate = false;
  if (journalCapable(request->requestType)) {
    // For these types the flag follows the extent of the request, and a value of 1 makes
    // processRequest store the backup start date of the file space.
    request->fullFsFlag = request->isEntireFilespace;
    // The journal is considered for a wildcarded request that includes subdirectories and is not a
    // file list; anything narrower is walked normally.
    candidate = request->isWildcarded != 0 && request->isSubdirsIncluded != 0 && !baIsFileListRequest(request);
    if (request->jnlDirSpec == 1) {
      TRACEW(TR_JOURNAL, u"baRequestHandler(): Processing queued dir journal backup spec for '%s' .\n",
             request->fileSpecP->fs);
      // Keeps a queued directory request from entering BaJournaled a second time: the decision
      // stays 0, useJournal is cleared below, and an incremental request goes to baIncremental.
      candidate = false;
    }
  }
  // 4.
  // A file list's objects are prepared one by one as its lines are read.
  int rc = baIsFileListRequest(request) ? RC_OK
           : baPrepareRequest(ctx->sess, request, tlGetTxnQueue(ctx->list), ctx->callback, ctx->callbackData);
  bool finished = false;
  if (rc == RC_OK) {
    // 5, 6.
    int32_t use = 0;
    // Without a journal session the decision stays 0. The line below then needs both this answer
    // and the request's own useJournal, which preparation may already have cleared, so neither
    // side alone can switch the journal on.
    if (candidate && ctx->jnlHandle != nullptr) use = journalDecision(ctx, request);
    request->useJournal = request->useJournal != 0 && use != 0 ? 1 : 0;
    // 7.
    rc = processRequest(ctx, request, &finished);
  }
  // RC_GO_ON can also come straight from baPrepareRequest, with nothing closed on the list. The
  // request is then counted off here: a drop from 2 to 1 wakes nobody, while a drop from 1 to 0
  // wakes the monitor, which would otherwise get no signal from this request.
  if (rc != RC_GO_ON) return rc;
  // A request that ended before it was closed on the list has no
  // completion to count it off.
  if (!finished && request->controllerP != nullptr &&
      request->controllerP->bacChangeReturnNum(BAC_NUM_BASPECS, -1, nullptr) < 1)
    request->controllerP->bacWakeMonitor();
  return RC_OK;
}
