// The session's state machine: the guard every operation passes, and
// sessInit, sessOpen, sessClose and sessTerminate.
#include "comm/core/buffer_pool.h"
#include "comm/core/comm_obj.h"
#include "comm/core/comm_settings.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/core/sess_msgs.h"
#include "session/core/session_internal.h"
#include "session/core/verb_exchange.h"
#include "trace/verb_codes.h"

namespace {

// Because "refused" shares its value with a real state, no table entry can allow a move into
// sTRANSERR: sessGuard reads such an entry as a refusal.
constexpr int32_t R = sTRANSERR;  // "refused" in the tables
constexpr int32_t kClientViewNimbra = 1;

// One row per sessOp value. kOps is indexed by the operation and next by the state's number, so a
// new operation needs its row at its enum position, and a new state needs a column in every row.
struct OpRow {
  const char* name;
  int refusalMsg;  // 0: none
  int32_t next[5];  // by current state sUninit, sInit, sOpened, sSignedOn, sTRANSERR
};

// sessOpen has two rows because it passes through sOpened on its way to sSignedOn. The last column
// is R except for sessInit, so that is the one way out of sTRANSERR. sessTerminate is refused from
// sOpened and sSignedOn, so an open session must be closed first.
const OpRow kOps[] = {
    /* SESS_OP_INIT */ {"sessInit", MSG_SESS_INIT_REFUSED, {sInit, R, R, R, sInit}},
    /* SESS_OP_OPEN_CONNECT */ {"sessOpen", MSG_SESS_OPEN_REFUSED, {R, sOpened, R, R, R}},
    /* SESS_OP_OPEN_CONNECTED */ {"sessOpen", 0, {R, R, sSignedOn, R, R}},
    /* SESS_OP_SEND */ {"sessSendVerb", MSG_SESS_SEND_REFUSED, {R, sInit, sOpened, sSignedOn, R}},
    /* SESS_OP_RECV */ {"sessRecvVerb", MSG_SESS_RECV_REFUSED, {R, sInit, sOpened, sSignedOn, R}},
    /* SESS_OP_RECV_BUFF */ {"sessRecvBuff", MSG_SESS_RECV_REFUSED, {R, sInit, sOpened, sSignedOn, R}},
    /* SESS_OP_FLUSH */ {"sessFlushVerb", MSG_SESS_FLUSH_REFUSED, {R, sInit, sOpened, sSignedOn, R}},
    /* SESS_OP_CLOSE */ {"sessClose", MSG_SESS_CLOSE_REFUSED, {sUninit, sInit, sInit, sInit, R}},
    /* SESS_OP_TERMINATE */ {"sessTerminate", MSG_SESS_TERM_REFUSED, {sUninit, sUninit, R, R, R}},
};

// Keeps the table index within 0 to 4. A stored state of 7, for example, counts as sTRANSERR, so
// sessGuard refuses everything but sessInit.
int32_t currentState(const Sess* s) {
  return s->state >= sUninit && s->state <= sTRANSERR ? s->state : sTRANSERR;
}

}  // namespace

const char* sessStateName(int32_t st) {
  static const char* const kNames[] = {"sUninit", "sInit", "sOpened", "sSignedOn", "sTRANSERR"};
  return st >= sUninit && st <= sTRANSERR ? kNames[st] : "sUnknown";
}

// op is used as an index without a range check, so it must be one of the enum's values.
const char* sessOpName(sessOp op) { return kOps[op].name; }

// An allowed operation does not change the state here. The caller does its work first and then
// hands *next to sessMoveState, so a failure in between leaves the old state in place. On a
// refusal *next is not written.
int sessGuard(Sess* s, sessOp op, int32_t* next) {
  const int32_t cur = currentState(s);
  const OpRow& row = kOps[op];
  if (row.next[cur] != R) {
    *next = row.next[cur];
    return RC_OK;
  }
  // Repeated calls on a broken session end here, so the log keeps the first refusal only. A state
  // outside the valid range also ends here and is left as it is.
  if (cur == sTRANSERR) return RC_UNEXPECTED_VERB;
  // Zero stands only in the SESS_OP_OPEN_CONNECTED row, where a refusal logs just the state
  // change.
  if (row.refusalMsg != 0)
    trNlLogPrintf(__FILE__, __LINE__, TR_SESSION, row.refusalMsg, sessStateName(cur));
  trNlLogPrintf(__FILE__, __LINE__, TR_SESSION, MSG_SESS_STATE_CHANGE, row.name, sessStateName(cur),
                sessStateName(sTRANSERR));
  s->state = sTRANSERR;
  return RC_UNEXPECTED_VERB;
}

// Does not check the move: next has to come from a sessGuard call for the same operation. The
// trace runs before the assignment because it prints the old state.
void sessMoveState(Sess* s, sessOp op, int32_t next) {
  if (TR_ON(TR_SESSION)) {
    trNlPrintf(__FILE__, __LINE__, MSG_SESS_STATE_CHANGE, kOps[op].name,
               sessStateName(currentState(s)), sessStateName(next));
  }
  s->state = next;
}

// Chooses the communication method and binds it to the communication object. The state moves to
// sInit only after commLoad succeeds, so after a failed load the session keeps its state and
// sessInit may be called again.
int sessInit(Sess* s) {
  int32_t next = 0;
  int rc = sessGuard(s, SESS_OP_INIT, &next);
  if (rc != RC_OK) return rc;
  if (TR_ON(TR_SESSION)) trNlPrintf(__FILE__, __LINE__, MSG_SESS_INIT_START);
  // Bits 26 and 27 of the client's map.
  funcMapClear(s->clientFuncMap, FUNC_ENHANCED2_SIGNON);
  // Both bits are cleared first because sessInit can run again on the same record, out of
  // sTRANSERR, and must not inherit the earlier choice.
  funcMapClear(s->clientFuncMap, FUNC_NIMBRA_CLIENT);
  // The test flag sets both bits whatever the options say. The option path below sets only
  // FUNC_ENHANCED2_SIGNON, and needs nimbraClient as well as the client view.
  if (TF_NIMBRACHECKOVERRIDE.set) {
    funcMapSet(s->clientFuncMap, FUNC_ENHANCED2_SIGNON);
    funcMapSet(s->clientFuncMap, FUNC_NIMBRA_CLIENT);
  } else if (s->options->v.clientview == kClientViewNimbra && s->nimbraClient == 1) {
    funcMapSet(s->clientFuncMap, FUNC_ENHANCED2_SIGNON);
  }
  // The method.
  s->shmPoolFlag = 0;
  // sessOpen repeats this condition to pick kVsZrmMode. The two must stay alike, or a session
  // bound to the in-process method would be opened without its mode.
  const bool serverZrm =
      optSnapshotManagerMode(s->options) && s->sessMode == SESS_MODE_DIRECT && s->serverSession;
  if (s->sessMode == SESS_MODE_LANFREE || s->sessMode == SESS_MODE_BACKUPSET || serverZrm)
    s->commMethod = COMM_METHOD_INPROCESS;
  // The settings of the method (the server's or the agent's address among
  // them) are filled once, by sessOpen, just before the connection.
  if (s->sessMode == SESS_MODE_AGENT) {
    // Agent sessions run over TCP/IP only: any configured method other than COMM_METHOD_TCPIP6
    // becomes COMM_METHOD_TCPIP.
    s->commMethod = s->options->v.commmethod == COMM_METHOD_TCPIP6 ? COMM_METHOD_TCPIP6
                                                                   : COMM_METHOD_TCPIP;
  }
  // Bind the communication object.
  s->commObj->largeBuffers = s->largeBuffers;
  s->commObj->commFailed = s->commFailed;
  rc = commLoad(s->commObj, s->commMethod);
  if (rc != RC_OK) {
    trLogPrintf(__FILE__, __LINE__, TR_SESSION, "sessInit(): commLoad returned %d.\n", rc);
    s->commFailed = 1;
    return rc;
  }
  s->commFailed = 0;
  sessMoveState(s, SESS_OP_INIT, next);
  if (TR_ON(TR_SESSION)) trNlPrintf(__FILE__, __LINE__, MSG_SESS_INIT_DONE);
  return RC_OK;
}

// Fills the method's settings, connects and walks the state from sInit over sOpened to sSignedOn.
// sessOpen sends no verb itself, so sSignedOn after it means no more than that the connection
// stands.
int sessOpen(Sess* s) {
  int32_t next = 0;
  int rc = sessGuard(s, SESS_OP_OPEN_CONNECT, &next);
  if (rc != RC_OK) return rc;
  if (TR_ON(TR_SESSION)) trNlPrintf(__FILE__, __LINE__, MSG_SESS_OPEN_START);
  s->heldBuffer = nullptr;
  // The test flag supplies a pool size only when the session has none. The cast keeps the low 8
  // bits, so a value of 256 becomes 0 and counts as no pool.
  if (s->poolBufferCount == 0 && TF_FORCEBUFFPOOL.set)
    s->poolBufferCount = static_cast<uint8_t>(TF_FORCEBUFFPOOL.value);
  if (s->poolBufferCount != 0) {
    s->pooledBuffers = 1;
  } else {
    s->persistentConnection = 0;
  }
  const qsChar* mode = nullptr;
  const qsChar* agentAddr = nullptr;
  int32_t agentPort = 0;
  // These cases override the pool choice above: the LAN-free and backup set modes turn on both
  // flags even when poolBufferCount is 0.
  switch (s->sessMode) {
    case SESS_MODE_LANFREE:
      mode = kVsLanFreeMode;
      s->persistentConnection = 1;
      s->pooledBuffers = 1;
      break;
    case SESS_MODE_BACKUPSET:
      mode = kVsObjectSetMode;
      s->persistentConnection = 1;
      s->pooledBuffers = 1;
      break;
    case SESS_MODE_AGENT:
      // Pooling is switched off for agents here, but a persistent connection turns it on again
      // after commOpen.
      s->pooledBuffers = 0;
      agentAddr = s->agentAddress;
      agentPort = s->agentPort;
      break;
    default:
      if (s->options->v.ssl &&
          (s->commMethod == COMM_METHOD_TCPIP || s->commMethod == COMM_METHOD_TCPIP6))
        s->tlsFlag = 1;
      break;
  }
  // SESS_MODE_DIRECT took the default case above, so mode is still null when this condition sets
  // it.
  if (optSnapshotManagerMode(s->options) && s->sessMode == SESS_MODE_DIRECT && s->serverSession) {
    mode = kVsZrmMode;
    s->persistentConnection = 1;
    s->pooledBuffers = 1;
  }
  // heldBuffer and persistentConnection go in by address, so the method can change them. Read them
  // again after this call rather than relying on the values chosen above.
  rc = setCommInfo(s->commObj, s->options, s->commMethod, s->tlsFlag, agentAddr, agentPort,
                   s->poolBufferCount, s->shmPoolFlag, &s->heldBuffer, &s->persistentConnection,
                   mode);
  if (rc != RC_OK) {
    TRACE(TR_SESSION, "Error returned from setCommInfo().\n");
    trNlLogPrintf(__FILE__, __LINE__, TR_SESSION, MSG_SESS_OPEN_FAILED, rc);
    s->commFailed = 1;
    return rc;
  }
  TRACE(TR_SESSION, "sessOpen(): calling the communication specific open routine\n");
  rc = commOpen(s->commObj);
  // Done before the result is tested, because sessClose returns a held buffer to the pool only
  // while pooledBuffers is set.
  if (s->persistentConnection) s->pooledBuffers = 1;
  if (rc != RC_OK) {
    trNlLogPrintf(__FILE__, __LINE__, TR_SESSION, MSG_SESS_OPEN_FAILED, rc);
    s->commFailed = 1;
    // The state is still sInit here, so sessClose sends no SignOff and skips commClose. It only
    // gives back the held buffer and resets the connection flags.
    sessClose(s);
    return rc;
  }
  sessMoveState(s, SESS_OP_OPEN_CONNECT, next);
  if (TR_ON(TR_SESSION)) {
    trNlPrintf(__FILE__, __LINE__, MSG_SESS_OPEN_CONNECTED);
    trNlPrintf(__FILE__, __LINE__, MSG_SESS_OPEN_DONE);
  }
  if (sessGuard(s, SESS_OP_OPEN_CONNECTED, &next) == RC_OK) sessMoveState(s, SESS_OP_OPEN_CONNECTED, next);
  s->commFailed = 0;
  return RC_OK;
}

// Can be entered a second time from within itself: a SignOff that fails goes through commFailure,
// which calls sessClose again. That inner call finds commFailed set, sends nothing and leaves the
// state at sInit.
int sessClose(Sess* s) {
  int32_t next = 0;
  int rc = sessGuard(s, SESS_OP_CLOSE, &next);
  if (rc != RC_OK) return rc;
  if (s->state == sOpened || s->state == sSignedOn) {
    // A SignOff is worth sending only to a server over a connection that still works. This test
    // also ends the recursion, since commFailure sets commFailed before it calls sessClose.
    if (s->commFailed == 0 && s->serverSession) {
      uint8_t* buf = sessGetBuffer(s);
      if (buf == nullptr) return RC_UNEXPECTED_VERB;  // sessGetBuffer has closed the session
      if (TR_ON(TR_SESSION)) trNlPrintf(__FILE__, __LINE__, MSG_SESS_CLOSE_SIGNOFF);
      verbPutHeader(buf, VB_SignOff, VERB_BASIC_HEADER_LEN);
      s->commObj->closing = 1;
      if (sessSendVerb(s, buf) == RC_OK) sessFlushVerb(s);
    }
    // A failed SignOff has closed the session already.
    if (s->state == sOpened || s->state == sSignedOn) {
      // The state moves before commClose, so even a failed close leaves the session in sInit and
      // not in an open state.
      sessMoveState(s, SESS_OP_CLOSE, next);
      s->commObj->commFailed = s->commFailed;
      rc = commClose(s->commObj);
      if (rc != RC_OK) {
        trNlLogPrintf(__FILE__, __LINE__, TR_SESSION, MSG_SESS_CLOSE_FAILED, rc);
        s->commFailed = 1;
        return rc;
      }
    }
  } else {
    // From sUninit or sInit the table answers the same state, so this only traces; the clean-up
    // below still runs.
    sessMoveState(s, SESS_OP_CLOSE, next);
  }
  // Must come before pooledBuffers is cleared below, or the held buffer would not find its way
  // back to the pool.
  if (s->pooledBuffers && s->heldBuffer != nullptr) {
    sessReturnBuffer(s, s->heldBuffer);
    s->heldBuffer = nullptr;
  }
  s->persistentConnection = 0;
  s->pooledBuffers = 0;
  s->commObj->closing = 0;
  if (TR_ON(TR_SESSION)) trNlPrintf(__FILE__, __LINE__, MSG_SESS_CLOSE_DONE);
  return RC_OK;
}

int sessTerminate(Sess* s) {
  int32_t next = 0;
  int rc = sessGuard(s, SESS_OP_TERMINATE, &next);
  if (rc != RC_OK) return rc;
  if (TR_ON(TR_SESSION)) {
    trNlPrintf(__FILE__, __LINE__, MSG_SESS_TERM_START);
    trNlPrintf(__FILE__, __LINE__, MSG_SESS_TERM_DONE);
  }
  // The guard has let through only sUninit and sInit, so the pool is not freed under an open
  // connection.
  deallocateBufferPool(s->commObj);
  sessMoveState(s, SESS_OP_TERMINATE, next);
  s->reopenCount = 0;
  return RC_OK;
}
