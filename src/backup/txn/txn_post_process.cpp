// Request bookkeeping and completion (txn_post_process.h).
#include "backup/txn/txn_post_process.h"

#include <string>

#include "backup/control/backup_controller.h"
#include "backup/control/backup_services.h"
#include "backup/control/backup_spec.h"
#include "backup/txn/txn_consumer.h"
#include "backup/txn/txn_list.h"
#include "backup/walk/jnl_backup.h"
#include "backup/walk/snapdiff_backup.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "operation/inventory/corr_client_table.h"
#include "operation/inventory/corr_table.h"
#include "operation/inventory/fs_update.h"
#include "operation/inventory/sess_fs_tables.h"
#include "operation/journal/jnl_conn.h"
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

std::u16string text(const qsChar* s) { return s != nullptr ? std::u16string(s) : std::u16string(); }

// The directories the journal lists as deleted while the server may still
// hold their objects (expired directories), once there are at least
// threshold of them: each one gone from the disk becomes an incremental
// request of its tree, which expires what the server holds under it; one
// still there is only taken off the journal's list. A directory whose
// state cannot be read stays on the list. Ends when the journal has no
// more answers or a request cannot be queued.
void tlQueueJournalExpiry(txnConCtx* ctx, FuncSpecInfo* f, DccBackupController* controller, jnlConn* journal,
                          const qsChar* server, const qsChar* node, const std::u16string& drive) {
  const uint32_t threshold = static_cast<uint32_t>(ctx->incrThreshold);
  jnlConn* pipe = jnlInitInbound(u"jnlIncResp");
  if (pipe == nullptr) return;
  uint32_t count = 0;
  int rc = jnlQueryExpireDirs(journal, pipe, server, node, drive.c_str(), expireDirEntryCount);
  if (rc == RC_OK) JnlNextExpireResp(journal, &pipe, &count);
  if (pipe != nullptr) jnlClosePipe(journal, pipe);
  TRACE(TR_JOURNAL, "tlPostProcessTxnSpec(): %lu expired directories, INCRTHRESHOLD %lu (query rc=%d).\n",
        static_cast<unsigned long>(count), static_cast<unsigned long>(threshold), rc);
  if (rc != RC_OK || count < threshold) return;
  if ((pipe = jnlInitInbound(u"jnlIncResp")) == nullptr) return;
  rc = jnlQueryExpireDirs(journal, pipe, server, node, drive.c_str(), expireDirEntryList);
  fileSpec* spec = f->fileSpecP;
  int queued = 0;
  while (rc == RC_OK && pipe != nullptr) {
    fileSpec* dir = JnlNextExpireResp(journal, &pipe, nullptr);
    if (dir == nullptr) break;
    std::u16string path = text(dir->hl) + text(dir->ll);
    fmDeleteFileSpec(dir);
    while (!path.empty() && path.back() == spec->dirDelim) path.pop_back();
    if (path.empty()) continue;  // never the file space's root
    // The request's own file space, with the directory as its path.
    fileSpec* probe = fmFileSpecDup(spec);
    if (probe == nullptr || fmSetHl(probe, path.c_str()) != RC_OK || fmSetLl(probe, u"") != RC_OK) {
      if (probe != nullptr) fmDeleteFileSpec(probe);
      break;
    }
    Attrib a{};
    const int state = fioGetAttrib(probe, &a);
    const std::u16string full = drive + path;
    if (state == RC_OK) {
      TRACEW(TR_JOURNAL, u"tlPostProcessTxnSpec(): expired directory '%s' exists: taken off the list.\n", full.c_str());
      JnlNotify(journal, server, node, full.c_str(), 0, 0, 2, deleteExpireDirEntry, JNL_WRITE_SYNC);
      fmDeleteFileSpec(probe);
      continue;
    }
    if (state != RC_FILE_NOT_FOUND && state != RC_PATH_NOT_FOUND) {
      TRACEW(TR_JOURNAL, u"tlPostProcessTxnSpec(): expired directory '%s' cannot be examined (rc=%d): kept.\n",
             full.c_str(), state);
      fmDeleteFileSpec(probe);
      continue;
    }
    if (fmSetLl(probe, u"\\*") != RC_OK) {
      fmDeleteFileSpec(probe);
      break;
    }
    backupSpec request = baInitBackupSpec(probe, BA_REQ_INCREMENTAL);
    request.isFullyWildcarded = request.isWildcarded = request.isSubdirsIncluded = 1;
    // The directory is expired in place with what it held, as a renamed
    // one's old name is; queued on the journal's account, the request is
    // no journal candidate and not the file space's completion again.
    request.objectType = BA_JBB_REN_OLD;
    request.jnlDirSpec = 1;
    request.jnlExpiredDir = 1;
    TRACEW(TR_JOURNAL, u"tlPostProcessTxnSpec(): expired directory '%s' queued.\n", full.c_str());
    controller->bacChangeReturnNum(BAC_NUM_JBB_SPECS, 1, spec->fs);
    rc = controller->bacRequestHandler(ctx->sess, &request);
    if (rc != RC_OK) {
      controller->bacChangeReturnNum(BAC_NUM_JBB_SPECS, -1, spec->fs);
      TRACE(TR_JOURNAL, "tlPostProcessTxnSpec(): bacRequestHandler(): rc=%d.\n", rc);
    } else {
      ++queued;
    }
    baFreeBackupSpecMembers(&request);
  }
  if (pipe != nullptr) jnlClosePipe(journal, pipe);
  TRACE(TR_JOURNAL, "tlPostProcessTxnSpec(): %d expired directories queued.\n", queued);
}

// The file-system type the server holds for the file space follows the
// local one: a file space whose file system was made anew of another type
// is told so at the end of its next complete backup.
void updateFsType(Sess* sess, fileSpec* spec) {
  if (spec->nameMode == 2 || spec->nameMode == 4) return;
  int rc = RC_OK;
  ctClientObject* client = ctSessionClientTable(sess, &rc);
  clientCorrEntry* local = nullptr;
  if (client == nullptr || client->ctGetEntry(spec, &local) != RC_OK || local == nullptr || local->fsType == nullptr)
    return;
  ctObject* server = ctSessionServerTable(sess, &rc);
  corrEntry* held = server != nullptr && spec->fsID != 0 ? server->ctFindItem(spec->fsID, nullptr) : nullptr;
  if (held == nullptr || held->fsName == nullptr) return;
  // A type told in another case is the same file system's.
  if (StriCmp(text(held->fsType).c_str(), local->fsType) == 0) return;
  sessLock(sess, GETLOCK);
  rc = fsTypeUpdate(sess, held->fsName, local->fsType, nullptr);
  sessLock(sess, FREELOCK);
  TRACEW(TR_FS, u"tlPostProcessTxnSpec(): file space '%s' of type '%s' on the server is of type '%s': update rc=%d\n",
         held->fsName, text(held->fsType).c_str(), local->fsType, rc);
}

// The end of a request that completes its file space's backup: the file
// space's backup-complete date (the next backup then finds it whole), and
// with a journal connection and a journaled file space the notification
// that the journal now matches the server, then the journal's expired
// directories; the file space's type. A failed date update is the
// request's failure.
void completeFileSpace(txnConCtx* ctx, FuncSpecInfo* f, DccBackupController* controller) {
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
  if (journal != nullptr && (f->jnlState == journalValid || f->jnlState == journalInvalidActive)) {
    const qsChar* server = sessGetString(sess, sessAttrId::serverName);
    const qsChar* node = sessGetString(sess, sessAttrId::node);
    const std::u16string drive = jnlFsDriveName(spec);
    int rc = JnlNotify(journal, server, node, drive.c_str(), 0, 0, 0, successfulFilespaceIncr, JNL_WRITE_SYNC);
    TRACE(TR_JOURNAL, "tlPostProcessTxnSpec(): jnlNotify(successfulFilespaceIncr): rc=%d.\n", rc);
    if (rc == RC_OK) {
      f->jnlNotified = 1;
      if (f->jnlBased == 0) {
        // A walk saw every directory: none is left needing one.
        rc = JnlNotify(journal, server, node, drive.c_str(), 0, 0, 0, deleteAllExpireDir, JNL_WRITE_SYNC);
        TRACE(TR_JOURNAL, "tlPostProcessTxnSpec(): jnlNotify(deleteAllExpireDir): rc=%d.\n", rc);
      } else if (ctx->incrThreshold > 0 && controller != nullptr) {
        tlQueueJournalExpiry(ctx, f, controller, journal, server, node, drive);
      }
    }
  }
  updateFsType(sess, spec);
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
    if (isIncremental(f->requestType) && f->lastJournalSpec == 1) completeFileSpace(ctx, f, controller);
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
  // A directory the journal listed as expired, now expired on the server,
  // leaves the journal's list; after a failure it stays there for the next
  // backup.
  if (ctx != nullptr && ctx->jnlConn != nullptr && f->jnlExpiredDir != 0 && f->fileSpecP != nullptr) {
    fileSpec* spec = f->fileSpecP;
    if (f->result == 0 && f->errorCount == 0 && !stopRequested(controller)) {
      const std::u16string name = jnlFsDriveName(spec) + text(spec->hl);
      const int rc = JnlNotify(static_cast<jnlConn*>(ctx->jnlConn), sessGetString(ctx->sess, sessAttrId::serverName),
                               sessGetString(ctx->sess, sessAttrId::node), name.c_str(), 0, 0, 2,
                               deleteExpireDirEntry, JNL_WRITE_SYNC);
      TRACEW(TR_JOURNAL, u"tlPostProcessTxnSpec(): expired directory '%s' taken off the journal's list: rc=%d.\n",
             name.c_str(), rc);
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
