/*
 * Queues the single item of an operation that has no files to walk. Each driver checks its
 * arguments, prepares the context's transaction list through setUp(), adds what the operation
 * needs and returns the code of the list call that queues it. setUp() has to come before the other
 * list settings because it resets the list. Some drivers also hold the session lock from before
 * the set-up until they return.
 */
#include "backup/walk/operation_requests.h"

#include "backup/control/backup_spec.h"
#include "backup/control/consumer.h"
#include "backup/txn/txn_item.h"
#include "backup/txn/txn_list.h"
#include "backup/txn/txn_operation.h"
#include "backup/walk/request_ctx.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "session/core/sess.h"

namespace {

// The list reset for the kind; 0 or 102.
int setUp(baRequestCtx* ctx, uint16_t kind) {
  // The kind is set after the reset and only if that succeeded, so a failed reset leaves it alone.
  const int rc = tlReset(ctx->list, 0);
  if (rc != RC_OK) return rc;
  tlSetKind(ctx->list, kind);
  return RC_OK;
}

// The session lock around a driver that takes it.
struct SessionLock {
  // The session is remembered here, so the destructor frees the one that was locked. Without a
  // session both ends do nothing.
  explicit SessionLock(baRequestCtx* ctx) : sess(ctx->sess) {
    if (sess != nullptr) tlTimeSessionLock(tlGetTxnQueue(ctx->list), sess);
  }
  ~SessionLock() {
    if (sess != nullptr) sessLock(sess, FREELOCK);
  }
  Sess* sess;
};

}  // namespace

int baImgSelective(baRequestCtx* ctx, backupSpec* request) {
  TRACE(TR_ENTER, "=========> Entering baImgSelective()\n");
  if (ctx == nullptr || request == nullptr) return RC_INVALID_PARM;
  // Set before the set-up, so the mark stands even when the driver fails.
  request->requestEndMark = 1;
  int rc = setUp(ctx, TL_KIND_IMAGE);
  if (rc != RC_OK) return rc;
  tlSetV2Archive(ctx->list, request->v2Archive);
  return tlBackImage(ctx->list, TXN_IMAGE);
}

int baNasSelective(baRequestCtx* ctx, backupSpec* request) {
  TRACE(TR_ENTER, "=========> Entering baNasSelective()\n");
  if (ctx == nullptr || request == nullptr) return RC_INVALID_PARM;
  request->requestEndMark = 1;
  int rc = setUp(ctx, TL_KIND_NAS);
  if (rc != RC_OK) return rc;
  tlSetTxnObject(ctx->list, request->operationObjectP);
  return tlBackImage(ctx->list, TXN_NAS);
}

int baProcMonitor(baRequestCtx* ctx, backupSpec* request) {
  TRACE(TR_ENTER, "=========> Entering baProcMonitor()\n");
  if (ctx == nullptr || request == nullptr) return RC_INVALID_PARM;
  SessionLock lock(ctx);
  int rc = setUp(ctx, TL_KIND_MONITOR);
  if (rc != RC_OK) return rc;
  // The process token the front end got when it started the process.
  tlSetTxnObject(ctx->list, request->operationObjectP);
  return tlMonitorProcess(ctx->list);
}

int baTalvSend(baRequestCtx* ctx, backupSpec* request) {
  TRACE(TR_ENTER, "=========> Entering baTalvSend()\n");
  if (ctx == nullptr || request == nullptr) return RC_INVALID_PARM;
  request->requestEndMark = 1;
  // Taken before setUp(), so the early return below frees it as well.
  SessionLock lock(ctx);
  int rc = setUp(ctx, TL_KIND_GROUPWARE);
  if (rc != RC_OK) return rc;
  tlSetTxnObject(ctx->list, request->operationObjectP);
  tlSetV2Archive(ctx->list, request->v2Archive);
  return tlBackTalv(ctx->list);
}

int baRlxSend(baRequestCtx* ctx, backupSpec* request) {
  TRACE(TR_ENTER, "Enter: function %s()\n", "baRlxSend");
  if (ctx == nullptr || request == nullptr) return RC_INVALID_PARM;
  SessionLock lock(ctx);
  int rc = setUp(ctx, TL_KIND_DATABASE);
  if (rc != RC_OK) return rc;
  return tlBackRlx(ctx->list);
}
