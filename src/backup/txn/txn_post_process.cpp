// Request bookkeeping and completion (txn_post_process.h).
#include "backup/txn/txn_post_process.h"

#include <string>

#include "backup/control/backup_controller.h"
#include "backup/control/backup_services.h"
#include "backup/control/backup_spec.h"
#include "backup/txn/txn_consumer.h"
#include "backup/txn/txn_list.h"
#include "backup/walk/snapdiff_backup.h"
#include "common/trace/trace.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "operation/inventory/fs_update.h"
#include "operation/journal/jnl_requests.h"
#include "platform/pk_thread.h"
#include "session/core/sess.h"
#include "session/signon/sc_check.h"

namespace {

bool isIncremental(int32_t requestType) {
  return requestType == BA_REQ_INCREMENTAL || requestType == BA_REQ_INCR_BY_DATE ||
         requestType == BA_REQ_INCR_NO_JOURNAL || requestType == BA_REQ_INCR_BY_IMAGE_DATE;
}

bool stopRequested(DccBackupController* c) {
  return c != nullptr && c->bacFlag(BAC_FLAG_STOP_REQUESTED) != 0;
}

// The end of a request that completes its file space's backup: the file
// space's backup-complete date (the next backup then finds it whole), and
// with a journal connection and a journaled file space the notification
// that the journal now matches the server. A failed date update is the
// request's failure.
void completeFileSpace(txnConCtx* ctx, FuncSpecInfo* f) {
  Sess* sess = ctx->sess;
  fileSpec* spec = f->fileSpecP;
  if (spec == nullptr) return;
  if (f->errorCount == 0 || f->fsUpdateDespiteErrors == 0) {
    sessLock(sess, GETLOCK);
    const int rc = fsUpdateFsDate(sess, spec->fsID, spec->fs, FS_UPD_BACKUP_COMPLETE, nullptr);
    sessLock(sess, FREELOCK);
    TRACE(TR_TXN, "tlPostProcessTxnSpec(): file space backup-complete date update rc=%d\n", rc);
    if (rc != RC_OK) {
      f->result = rc;
      ++f->errorCount;
      return;
    }
  }
  auto* journal = static_cast<jnlConn*>(ctx->jnlConn);
  if (journal == nullptr || (f->jnlState != journalValid && f->jnlState != journalInvalidActive)) return;
  const qsChar* server = sessGetString(sess, sessAttrId::serverName);
  const qsChar* node = sessGetString(sess, sessAttrId::node);
  const std::u16string drive = jnlFsDriveName(spec);
  int rc = JnlNotify(journal, server, node, drive.c_str(), 0, 0, 0, successfulFilespaceIncr, JNL_WRITE_SYNC);
  TRACE(TR_JOURNAL, "tlPostProcessTxnSpec(): jnlNotify(successfulFilespaceIncr): rc=%d.\n", rc);
  if (rc != RC_OK) return;
  f->jnlNotified = 1;
  // A walk saw every directory: none is left needing one.
  if (f->jnlBased == 0) {
    rc = JnlNotify(journal, server, node, drive.c_str(), 0, 0, 0, deleteAllExpireDir, JNL_WRITE_SYNC);
    TRACE(TR_JOURNAL, "tlPostProcessTxnSpec(): jnlNotify(deleteAllExpireDir): rc=%d.\n", rc);
  }
}

// The end of an image backup, or of an incremental by image date: the
// server's time becomes the file space's image date, from which the next
// incremental by image date sends. Not after an object failed: what one
// by that date did not send would never be sent by the next.
void updateImageDate(Sess* sess, FuncSpecInfo* f) {
  fileSpec* spec = f->fileSpecP;
  if (spec == nullptr) return;
  if (f->errorCount != 0) {
    TRACE(TR_TXN, "tlPostProcessTxnSpec(): %d object(s) failed: the image date stays\n",
          static_cast<int>(f->errorCount));
    return;
  }
  TRACE(TR_TXN, "tlPostProcessTxnSpec(): Sending FSUPD_INCRIMAGEDATE\n");
  sessLock(sess, GETLOCK);
  const int rc = fsUpdateFsDate(sess, spec->fsID, spec->fs, FS_UPD_INCR_IMAGE, nullptr);
  sessLock(sess, FREELOCK);
  if (rc != RC_OK) {
    f->result = rc;
    ++f->errorCount;
  }
}

void completeRequest(txnConCtx* ctx, FuncSpecInfo* f, DccBackupController* controller) {
  Sess* sess = ctx != nullptr ? ctx->sess : nullptr;
  // 4.1 The file space's date.
  if (f->result == 0 && sess != nullptr && !stopRequested(controller)) {
    const int rc = checkSession(sess, 0);
    if (rc != RC_OK) f->result = rc;
  }
  if (f->result == 0 && sess != nullptr && !stopRequested(controller)) {
    if (isIncremental(f->requestType) && f->lastJournalSpec == 1) completeFileSpace(ctx, f);
    else if (f->reqValues[2] == 1) updateImageDate(sess, f);
  }
  // A snapshot difference's new base goes to the server for the next one
  // once the request's objects are all in; after any failure the old base
  // stays, so that the next difference lists again what this one missed.
  if (f->requestType == BA_REQ_SNAPDIFF && f->corrTable != nullptr && f->fileSpecP != nullptr) {
    const bool ok = f->result == 0 && f->errorCount == 0 && sess != nullptr && !stopRequested(controller);
    if (ok) sessLock(sess, GETLOCK);
    const int rc = baSnapDiffSvc().updateBase(sess, f->corrTable, f->fileSpecP, f->snapshotInfo, ok ? 0 : 1);
    if (ok) sessLock(sess, FREELOCK);
    f->corrTable = nullptr;
    f->snapshotInfo = nullptr;
    TRACE(TR_SNAPSHOT, "tlPostProcessTxnSpec(): update fs with new base (%s) rc: %d\n", ok ? "sent" : "kept old", rc);
    if (ok && rc != RC_OK) {
      f->result = rc;
      ++f->errorCount;
    }
  }
  // The request's use of its snapshot ends (failed when the request did).
  if (const int32_t handle = f->fileSpecP != nullptr ? f->fileSpecP->aliasSnapHandle : 0;
      handle != 0 && f->snapshotList != nullptr) {
    TRACE(TR_TXN, "tlPostProcessTxnSpec(): Calling baCleanUpSnapshot() for snapHandle '%lu'\n",
          static_cast<unsigned long>(handle));
    const uint32_t failed = f->result != 0 ? 1 : 0;
    const int rc = baSvc().snapshotCleanUp(f->snapshotList, static_cast<uint32_t>(handle), failed);
    if (rc != RC_OK) {
      TRACE(TR_TXN, "tlPostProcessTxnSpec(): baCleanUpSnapshot() for snapHandle '%lu' failed, rc='%d'\n",
            static_cast<unsigned long>(handle), rc);
      if (f->result == 0) f->result = rc;
      ++f->errorCount;
    }
  }
  // 4.2 The report of the file space.
  if (ctx != nullptr) {
    // Group leaders are re-driven by the group transactions, not built
    // yet: every request's post-processing is complete here.
    TRACE(TR_TXN, "Setting PostProcessingComplete\n");
    if (f->groupLeader == nullptr && f->requestType != BA_REQ_SELECTIVE_31 &&
        f->requestType != BA_REQ_INCR_NO_JOURNAL && f->requestType != BA_REQ_SELECTIVE_33 &&
        f->requestType != BA_REQ_DATABASE && ctx->callback != nullptr) {
      baFsDoneRecord r{};
      r.one = 1;
      r.subEvent = stopRequested(controller) ? BA_FS_DONE_STOPPED : BA_FS_DONE_EVENT;
      r.journalNames = f->jnlUsable != 0 && f->jnlNotified != 0 ? 1 : 0;
      r.rc = f->result;
      r.fileSpace = f->fileSpecP;
      r.errorCount = f->errorCount;
      r.finalValue = f->finalValue;
      ctx->callback(BA_CB_FS_DONE, &r, ctx->userData);
    }
  }
  // 4.3
  // The monitor ends the producers once none is outstanding: it looks now.
  if (controller != nullptr && controller->bacChangeReturnNum(BAC_NUM_BASPECS, -1, nullptr) < 1)
    controller->bacWakeMonitor();
  // 4.4
  TRACE(TR_TXN, "Txn Post Processing deleting info Mutex.\n");
  tlFreeFuncSpecInfo(f);
}

}  // namespace

int tlPostProcessTxnSpec(txnConCtx* ctx, txnSpec* s, int rc, DccBackupController* controller) {
  TRACE(TR_TXN, "tlPostProcessTxnSpec(): Entering...\n");
  if (s == nullptr) return RC_OK;
  FuncSpecInfo* f = s->fsi;
  if (f == nullptr || f->magic != FSI_MAGIC) {
    TRACE(TR_TXN, "Invalid func spec structure %p\n", static_cast<void*>(f));
    return RC_OK;
  }
  TRACE(TR_TXN, "Txn Post Processing %p, counter is %d, rc is %d.\n", static_cast<void*>(f),
        static_cast<int>(f->outstanding), rc);
  pkAcquireMutex(f->mutex);
  if (f->outstanding > 0) --f->outstanding;
  if (f->result == 0 && rc != RC_OK && rc != RC_GO_ON) f->result = rc;
  const bool last = f->lastFlag == 1 && f->outstanding == 0;
  pkReleaseMutex(f->mutex);

  const int pool = s->memPool;
  if (last) completeRequest(ctx, f, controller);
  if (pool > 0) mpDestroy(pool, __FILE__, __LINE__);  // the txnSpec lived in it
  return RC_OK;
}

int baPostProcessTxnSpec(void* spec, int rc) {
  return tlPostProcessTxnSpec(nullptr, static_cast<txnSpec*>(spec), rc, nullptr);
}
