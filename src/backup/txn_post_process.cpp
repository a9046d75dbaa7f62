// Request bookkeeping and completion (txn_post_process.h).
#include "backup/txn_post_process.h"

#include "backup/backup_controller.h"
#include "backup/backup_spec.h"
#include "backup/txn_consumer.h"
#include "backup/txn_list.h"
#include "common/trace/trace.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "platform/pk_thread.h"
#include "session/signon/sc_check.h"

namespace {

bool isIncremental(int32_t requestType) {
  return requestType == BA_REQ_INCREMENTAL || requestType == BA_REQ_INCR_BY_DATE ||
         requestType == BA_REQ_INCR_NO_JOURNAL || requestType == BA_REQ_INCR_BY_IMAGE_DATE;
}

bool stopRequested(DccBackupController* c) {
  return c != nullptr && c->bacFlag(BAC_FLAG_STOP_REQUESTED) != 0;
}

// The file space's new backup date and its statistics belong to the
// file-space preparation, not built yet: an incremental request that
// completes reports that.
int updateFileSpaceDate(FuncSpecInfo*) {
  TRACE(TR_TXN, "tlPostProcessTxnSpec(): the file-space date update is not built yet\n");
  return RC_NOT_BUILT;
}

void completeRequest(txnConCtx* ctx, FuncSpecInfo* f, DccBackupController* controller) {
  Sess* sess = ctx != nullptr ? ctx->sess : nullptr;
  // 4.1 The file space's date.
  if (f->result == 0 && sess != nullptr && !stopRequested(controller)) {
    const int rc = checkSession(sess, 0);
    if (rc != RC_OK) f->result = rc;
  }
  if (f->result == 0 && isIncremental(f->requestType) &&
      (f->errorCount == 0 || f->fsUpdateDespiteErrors == 0)) {
    const int rc = updateFileSpaceDate(f);
    if (rc != RC_OK) {
      f->result = rc;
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
