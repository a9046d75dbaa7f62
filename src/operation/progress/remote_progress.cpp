/*
 * Polls the server for the state of an operation it runs and turns the answers into callbacks
 * until the operation ends. monitorProcess() sleeps, exchanges one request and answer under the
 * session lock, works out the bytes moved since the last answer, and hands the answer to
 * handleOperation() or, when the watch has no operation callback, to handleNas(). Both return 0 to
 * keep polling, and a nonzero value ends the loop. The callbacks run while the session lock is
 * held. What the handlers remember between answers lives in the caller's status record or NAS
 * record.
 */
#include "operation/progress/remote_progress.h"

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "host/clock.h"
#include "session/core/sess.h"
#include "session/verbs/cu_remote_op.h"

namespace {

constexpr const char* kFn = "monitorProcess()";

// Covers status bytes 6 to 8. A 9 or 10 is no failure: handleOperation() ignores it and polling
// goes on.
bool failed(uint8_t status) { return status >= BA_REMOTE_FAILED_FIRST && status <= BA_REMOTE_FAILED_LAST; }

// The result of a failed operation: its reason, never 0.
int failure(uint8_t reason) { return reason != 0 ? static_cast<int>(reason) : static_cast<int>(RC_SYSTEM_ERROR); }

// One answer as the operation form handles it: 0 goes on, else the result.
int handleOperation(baRemoteWatch* w, const baRemoteOpStatus& answer) {
  baRemoteOpStatus* st = w->status;
  auto store = [&] {
    st->bytesDelta = answer.bytesDelta;
    st->bytesMoved = answer.bytesMoved;
    st->status = answer.status;
    st->reason = answer.reason;
    st->percent = answer.percent;
  };
  auto call = [&](int event) { return w->opCallback(event, st, w->userData); };
  switch (answer.status) {
    case BA_REMOTE_RUNNING:
    case BA_REMOTE_RUNNING_4:
      // These three are taken over from running answers only; the other cases leave the last
      // running answer's values in the record.
      st->processId = answer.processId;
      st->endTime = answer.endTime;
      st->elapsed = answer.elapsed;
      store();
      return call(BA_EV_REMOTE_PROGRESS) == RC_ABORT_BY_CLIENT ? RC_ABORT_BY_CLIENT : 0;
    case BA_REMOTE_COMPLETED:
      store();
      call(BA_EV_REMOTE_PROGRESS);
      // The result must be in the record before the event is raised, because the callback gets
      // nothing but the record to read it from.
      st->result = RC_FINISHED;
      call(BA_EV_REMOTE_END);
      call(BA_EV_REMOTE_FINISHED);
      return RC_FINISHED;
    case BA_REMOTE_STOPPED:
      store();
      call(BA_EV_REMOTE_PROGRESS);
      st->result = RC_ABORT_BY_CLIENT;
      call(BA_EV_REMOTE_STOPPED);
      return RC_ABORT_BY_CLIENT;
    case BA_REMOTE_WAITING:
      // The stored status doubles as the mark that waiting was reported. A running answer
      // overwrites it, so a later wait raises the event again.
      if (st->status == BA_REMOTE_WAITING) return 0;
      st->status = BA_REMOTE_WAITING;
      return call(BA_EV_REMOTE_WAITING) == RC_ABORT_BY_CLIENT ? RC_ABORT_BY_CLIENT : 0;
    default:
      if (!failed(answer.status)) return 0;
      store();
      call(BA_EV_REMOTE_PROGRESS);
      st->result = failure(answer.reason);
      call(BA_EV_REMOTE_STOPPED);
      return st->result;
  }
}

// One answer as the NAS form handles it.
int handleNas(baRemoteWatch* w, const baRemoteOpStatus& answer) {
  baNasOpRecord* nas = w->nas;
  auto call = [&](int event, void* record) { return w->nasCallback(event, record, w->userData); };
  auto pending = [&] { return w->nasPending != nullptr ? w->nasPending(nas, w->userData) : 0; };
  auto progress = [&]() -> int {
    // The pending check comes first; when it answers 101 the poll ends without a progress event.
    if (pending() == RC_ABORT_BY_CLIENT) return RC_ABORT_BY_CLIENT;
    baNasProgress p;
    p.figures = answer;
    return call(BA_EV_NAS_PROGRESS, &p) == RC_ABORT_BY_CLIENT ? RC_ABORT_BY_CLIENT : 0;
  };
  // The whole answer replaces the figures. The outcome goes to nas->result, while figures.result
  // stays 0.
  auto final = [&](int32_t result) {
    nas->figures = answer;
    nas->result = result;
  };
  switch (answer.status) {
    case BA_REMOTE_RUNNING:
      return progress();
    case BA_REMOTE_COMPLETED:
      final(0);
      nas->state = 0;
      call(BA_EV_NAS_FINAL, nas);
      call(BA_EV_NAS_COMPLETED, nas);
      call(BA_EV_NAS_DONE, nas);
      return RC_FINISHED;
    case BA_REMOTE_STOPPED:
      final(RC_ABORT_BY_CLIENT);
      call(BA_EV_NAS_FINAL, nas);
      call(BA_EV_NAS_ENDED, nas);
      return RC_ABORT_BY_CLIENT;
    case BA_REMOTE_RUNNING_4:
      nas->state = 10;
      return pending() == RC_ABORT_BY_CLIENT ? RC_ABORT_BY_CLIENT : 0;
    case BA_REMOTE_WAITING:
      // Nothing here clears this flag, so a record gets one waiting event even if the operation
      // waits, runs and waits again.
      if (!nas->waitingReported) {
        nas->waitingReported = true;
        call(BA_EV_NAS_WAITING, nas);
      }
      return 0;
    case BA_REMOTE_NAS_9:
      if (!nas->phaseReported) {
        nas->phaseReported = true;
        nas->state = 12;
        call(BA_EV_NAS_PHASE, nas);
      }
      return progress();
    case BA_REMOTE_NAS_10:
      // The pending check runs for the first such answer; later ones just keep the poll going.
      if (!nas->pendingPhaseSeen) {
        nas->pendingPhaseSeen = true;
        nas->state = 13;
        return pending() == RC_ABORT_BY_CLIENT ? RC_ABORT_BY_CLIENT : 0;
      }
      return 0;
    default:
      if (!failed(answer.status)) return 0;
      // A failed NAS operation ends with its reason, not as a success.
      final(failure(answer.reason));
      call(BA_EV_NAS_FINAL, nas);
      call(BA_EV_NAS_ENDED, nas);
      return nas->result;
  }
}

}  // namespace

int monitorProcess(baRemoteWatch* w) {
  TRACE(TR_GENERAL, "%s Entry.\n", kFn);
  // A set opCallback selects the operation form and needs a status record. Otherwise both the NAS
  // callback and its record are needed; nasPending may be null.
  if (w == nullptr || w->sess == nullptr || w->token == nullptr ||
      (w->opCallback == nullptr && (w->nasCallback == nullptr || w->nas == nullptr)) ||
      (w->opCallback != nullptr && w->status == nullptr)) {
    TRACE(TR_GENERAL, "%s Exit.  rc = %d\n", kFn, RC_INVALID_PARM);
    return RC_INVALID_PARM;
  }
  uint16_t wait = BA_REMOTE_FIRST_WAIT;
  uint64_t lastBytes = 0;
  bool first = true;
  int rc = 0;
  while (rc == 0) {
    // The first pass uses BA_REMOTE_FIRST_WAIT; after that the wait is what the last answer put
    // there.
    host::sleepMs(uint64_t{wait} * 1000);
    sessLock(w->sess, GETLOCK);
    rc = cuSendRemoteOpProgress(w->sess, w->token);
    baRemoteOpStatus answer;
    if (rc == RC_OK)
      rc = cuGetRemoteOpProgressResp(w->sess, &answer.processId, &answer.endTime, &answer.elapsed,
                                     &answer.bytesMoved, &answer.status, &answer.reason, &answer.percent,
                                     &wait);
    if (rc == RC_OK) {
      // A count that went back gives no new bytes.
      answer.bytesDelta = first ? answer.bytesMoved
                                : answer.bytesMoved >= lastBytes ? answer.bytesMoved - lastBytes : 0;
      // The lower count is kept too: answers of 500, 800, 600 and 700 give deltas of 500, 300, 0
      // and 100.
      lastBytes = answer.bytesMoved;
      first = false;
      TRACE(TR_GENERAL, "%s status %u reason %u bytes %llu, next poll in %u s\n", kFn, answer.status,
            answer.reason, static_cast<unsigned long long>(answer.bytesMoved), wait);
      rc = w->opCallback != nullptr ? handleOperation(w, answer) : handleNas(w, answer);
    }
    // A failed exchange also comes through here, so the lock is released before the loop ends.
    sessLock(w->sess, FREELOCK);
  }
  // Completion needs a nonzero code to leave the loop; the caller sees it as 0.
  if (rc == RC_FINISHED) rc = 0;
  TRACE(TR_GENERAL, "%s Exit.  rc = %d\n", kFn, rc);
  return rc;
}
