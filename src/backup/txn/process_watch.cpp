/*
 * Turns the progress of a process on the server into front-end callbacks: baWatchServerProcess
 * checks its input and hands monitorProcess a watch, whose events onEvent translates into timer or
 * status records.
 */
#include "backup/txn/process_watch.h"

#include "backup/txn/txn_consumer.h"
#include "backup/txn/txn_operation.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "operation/progress/remote_progress.h"
#include "operation/progress/tasklet_status.h"

namespace {

int onEvent(int event, baRemoteOpStatus* status, void* user) {
  const auto* run = static_cast<const baOperationRun*>(user);
  // Without a callback the events are dropped, but the watch goes on.
  if (run->callback == nullptr) return RC_GO_ON;
  switch (event) {
    case BA_EV_REMOTE_PROGRESS: {
      DccTimerRecord t{};
      t.kind = BA_NAS_PROGRESS_KIND;
      t.bytes = status->bytesDelta;
      t.percentage = status->percent;
      t.objectFlag = 1;
      // The record is a local, so the callback must copy whatever it keeps.
      return run->callback(BCB_TIMER, &t, run->userData);
    }
    case BA_EV_REMOTE_WAITING: {
      DccStatusRecord r{};
      r.head[0] = 1;
      r.subEvent = BA_PROCESS_WAIT_SUBEVENT;
      r.spec = run->fileSpace;
      return run->callback(BCB_STATUS, &r, run->userData);
    }
    default:
      return RC_GO_ON;
  }
}

}  // namespace

int baWatchServerProcess(txnConCtx* ctx, const baOperationRun* run) {
  // Tested before the token, so a run lacking both session and token gets RC_INVALID_PARM.
  if (ctx == nullptr || run == nullptr || ctx->sess == nullptr) return RC_INVALID_PARM;
  if (run->object == nullptr) {
    TRACE(TR_TXN, "baWatchServerProcess(): the request carries no process token\n");
    return BA_OPERATION_NO_OBJECT;
  }
  baRemoteOpStatus status;
  baRemoteWatch w;
  w.sess = ctx->sess;
  // The cast only fits the field's type: onEvent takes the run back as const and never writes to
  // it.
  w.userData = const_cast<baOperationRun*>(run);
  w.status = &status;
  w.opCallback = onEvent;
  w.token = static_cast<const uint8_t*>(run->object);
  return monitorProcess(&w);
}
