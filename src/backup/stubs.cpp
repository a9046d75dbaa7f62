// Parts of the backup engine not built yet. Each answers RC_NOT_BUILT (or
// records it as the operation's failure), never a success that did not
// happen, and ends its thread so that a waiting front end is released.
#include "backup/backup_controller.h"
#include "backup/backup_spec.h"
#include "backup/task_status.h"
#include "backup/txn_list.h"
#include "common/trace/trace.h"
#include "common/util/fifo_queue.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "platform/pk_thread.h"
#include "platform/thread_manager.h"
#include "backup/consumer.h"
#include "backup/producer.h"

// The request dispatch: each request fails as not built, so the operation
// stops at its first request.
int baRequestHandler(baRequestCtx*, backupSpec* request) {
  TRACE(TR_GENERAL, "baRequestHandler(): request type %d: the dispatch is not built yet\n",
        request != nullptr ? request->requestType : -1);
  return RC_NOT_BUILT;
}

// Subfile backup is not built: consumers send whole files.
dcObj_t* dc_NewDcObj(Sess*, int32_t, int* rc) {
  if (rc != nullptr) *rc = RC_SUBFILE_OFF;
  return nullptr;
}
void dc_ReleaseDcObj(dcObj_t*) {}

// The sending of lists is not built: every list fails as not built and is
// post-processed with that code by the consumer, which then stops the
// operation.
namespace {
char gNotBuiltSendCtx;
txnConCtx* notBuiltSendCreate(Sess*, baStatusFn, void*, int32_t, void*, dcObj_t*) {
  return reinterpret_cast<txnConCtx*>(&gNotBuiltSendCtx);
}
void notBuiltSendDestroy(txnConCtx*) {}
int notBuiltFlush(txnConCtx*, txnSpec* list, txnSpec* held) {
  TRACE(TR_GENERAL, "FlushTxnSpec(): sending is not built yet\n");
  if (list != nullptr) list->result = RC_NOT_BUILT;
  if (held != nullptr) held->result = RC_NOT_BUILT;
  return RC_NOT_BUILT;
}
int notBuiltSendOperation(txnConCtx*, txnSpec* list, DccBackupController*) {
  TRACE(TR_GENERAL, "sendOperation(): operation lists are not built yet\n");
  baPostProcessTxnSpec(list, RC_NOT_BUILT);
  return RC_NOT_BUILT;
}
void notBuiltReportFailed(txnConCtx*, txnSpec*) {}
int notBuiltSpaceFailed(txnConCtx*) { return 0; }
}  // namespace

const baTxnSendOps& baBuiltTxnSendOps() {
  static const baTxnSendOps ops{notBuiltSendCreate, notBuiltSendDestroy, notBuiltFlush,
                                notBuiltSendOperation, notBuiltReportFailed, notBuiltSpaceFailed};
  return ops;
}

int tlSolveSparseTree(txnList*, fileSpec*, int) {
  TRACE(TR_GENERAL, "tlSolveSparseTree(): not built yet\n");
  return RC_NOT_BUILT;
}
