// The transaction verbs.
#include "session/verbs/cu_txn.h"

#include <cstring>
#include <new>

#include "common/nls/msg_numbers.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "host/byte_order.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/core/verb_exchange.h"
#include "trace/verb_codes.h"

namespace {

// Buffer of the Confirm family when the session does not pool its buffers.
constexpr uint32_t kSmallVerbLen = 16;

// A cleared fixed part in the session's send buffer, or null.
uint8_t* sendBuffer(Sess* sess, uint32_t fixedLength) {
  uint8_t* v = sessGetBuffer(sess);
  // Clearing comes before any field or header is written, so the callers fill in only what they
  // need and the rest goes out as zero.
  if (v != nullptr) std::memset(v, 0, fixedLength);
  return v;
}

// The received verb must be of the code and at least its fixed length.
bool isVerb(const uint8_t* v, uint32_t code, uint32_t fixedLength) {
  // A longer verb of the right code is accepted; only a shorter one is refused, since the callers
  // read offsets up to the fixed length.
  return verbCode(v) == code && verbLength(v) >= fixedLength;
}

// Sends a verb of the Confirm family: built in a pooled buffer or in the
// caller's small one.
int sendSmall(Sess* sess, const uint8_t* verb, uint32_t length) {
  if (sessGetUint32(sess, sessAttrId::pooledBuffers) != 0) {
    uint8_t* v = sessGetBuffer(sess);
    if (v == nullptr) return RC_COMM_GONE;
    std::memcpy(v, verb, length);
    return sessSendVerb(sess, v);
  }
  // The longest verb passed here is ConfirmRespNum with 7 bytes, well within 16. A longer one
  // needs a larger kSmallVerbLen, as the copy isn't checked. The buffer ends with this call, so
  // the send must be done with it on return.
  uint8_t own[kSmallVerbLen];
  std::memcpy(own, verb, length);
  return sessSendVerb(sess, own);
}

// Reads exactly two int arguments whatever the message uses, so callers pass 0 for the ones they
// don't need. Smaller integers such as a uint8_t vote are promoted to int by the variadic call,
// which is why va_arg can take them as int.
void verbInfo(int msgNum, ...) {
  if (!TR_ON(TR_VERBINFO)) return;
  va_list ap;
  va_start(ap, msgNum);
  const int a = va_arg(ap, int);
  const int b = va_arg(ap, int);
  va_end(ap);
  trNlPrintf(__FILE__, __LINE__, msgNum, a, b);
}

}  // namespace

int cuBeginTxn(Sess* sess) {
  uint8_t* v = sendBuffer(sess, VBLEN_BeginTxn);
  if (v == nullptr) return RC_COMM_GONE;
  verbPutHeader(v, VB_BeginTxn, VBLEN_BeginTxn);
  // Traced before the send, so the message appears even when the send then fails.
  verbInfo(MSG_BEGIN_TXN_SENT, 0, 0);
  return sessSendVerb(sess, v);
}

int cuBeginTxnEnhanced(Sess* sess, uint64_t txnBytes, uint8_t filesOnly) {
  uint8_t* v = sendBuffer(sess, VBLEN_BeginTxnEnhanced);
  if (v == nullptr) return RC_COMM_GONE;
  // The size is split into two halves: 5 GiB, 0x140000000, travels as high 1 and low 0x40000000.
  putU32BE(v + 4, static_cast<uint32_t>(txnBytes >> 32));
  putU32BE(v + 8, static_cast<uint32_t>(txnBytes));
  v[12] = sessTestFuncMap(sess, FUNC_TXN_FILES_ONLY) ? filesOnly : 0;
  verbPutHeader(v, VB_BeginTxnEnhanced, VBLEN_BeginTxnEnhanced);
  return sessSendVerb(sess, v);
}

// The two pointers are both input and output. They must hold the client's vote and reason on
// entry, and they keep them if the send or the receive fails.
int cuEndTxn(Sess* sess, uint8_t* vote, uint8_t* reason) {
  uint8_t* v = sendBuffer(sess, VBLEN_EndTxn);
  if (v == nullptr) return RC_COMM_GONE;
  v[4] = *vote;
  v[5] = *reason;
  verbPutHeader(v, VB_EndTxn, VBLEN_EndTxn);
  verbInfo(MSG_END_TXN_SENT, *vote, *reason);
  const int rc = sessSendVerb(sess, v);
  if (rc != RC_OK) return rc;
  return cuGetEndTxn(sess, vote, reason);
}

// Receives an EndTxn without sending one; cuEndTxn uses it for its second half. The outputs are
// written only after the verb's code and length have been checked.
int cuGetEndTxn(Sess* sess, uint8_t* vote, uint8_t* reason) {
  uint8_t* v = nullptr;
  const int rc = sessRecvVerb(sess, &v);
  if (rc != RC_OK) return rc;
  if (!isVerb(v, VB_EndTxn, VBLEN_EndTxn)) {
    TRACE(TR_VERBINFO, "cuGetEndTxn: Out of sequence verb: verb: %X\n", verbCode(v));
    return RC_UNEXPECTED_VERB;
  }
  *vote = v[4];
  *reason = v[5];
  return RC_OK;
}

int cuEndTxnEnhanced(Sess* sess, uint8_t* vote, uint16_t* reason, uint8_t* deferredVote,
                     uint16_t* deferredReason, uint64_t* groupLeader) {
  // Tested before the buffer is fetched, so a refusal leaves the session's send buffer untouched.
  if (!sessTestFuncMap(sess, FUNC_ENHANCED_END_TXN)) return RC_DOWNLEVEL_SERVER;
  uint8_t* v = sendBuffer(sess, VBLEN_EndTxnEnhanced);
  if (v == nullptr) return RC_COMM_GONE;
  v[4] = *vote;
  // The reason takes two bytes here, 5 and 6, against one in EndTxn, which moves the fields that
  // follow to 7 and beyond.
  putU16BE(v + 5, *reason);
  putU16BE(v + 12, 1);  // version
  verbPutHeader(v, VB_EndTxnEnhanced, VBLEN_EndTxnEnhanced);
  int rc = sessSendVerb(sess, v);
  if (rc != RC_OK) return rc;
  // The pointer to the sent verb is dropped, and v is set anew by the receive.
  v = nullptr;
  rc = sessRecvVerb(sess, &v);
  if (rc != RC_OK) return rc;
  if (!isVerb(v, VB_EndTxnEnhanced, VBLEN_EndTxnEnhanced)) {
    TRACE(TR_VERBINFO, "cuEndTxnEnhanced: Out of sequence verb: verb: %X\n", verbCode(v));
    return RC_UNEXPECTED_VERB;
  }
  *vote = v[4];
  *reason = getU16BE(v + 5);
  // The deferred values and the group leader are read only from the server's reply; the request
  // sends them as zero.
  if (deferredVote != nullptr) *deferredVote = v[7];
  if (deferredReason != nullptr) *deferredReason = getU16BE(v + 8);
  if (groupLeader != nullptr) {
    *groupLeader = (uint64_t{getU32BE(v + 14)} << 32) | getU32BE(v + 18);
  }
  return RC_OK;
}

int cuConfirm(Sess* sess) {
  uint8_t confirm[VBLEN_Confirm] = {};
  verbPutHeader(confirm, VB_Confirm, VBLEN_Confirm);
  if (TR_ON(TR_VERBINFO)) trNlPrintf(__FILE__, __LINE__, MSG_CONFIRM_SENDING);
  int rc = sendSmall(sess, confirm, VBLEN_Confirm);
  if (rc != RC_OK) {
    trNlLogPrintf(__FILE__, __LINE__, TR_VERBINFO, MSG_CONFIRM_SEND_FAILED, rc);
    return rc;
  }
  // The reply goes into a buffer of its own: the send buffer may hold the
  // verb being built.
  auto* reply = new (std::nothrow) uint8_t[VERB_BUFFER_LEN];
  if (reply == nullptr) return RC_NO_MEMORY;
  // The flag makes the receive use the buffer that v points to, so v must be set to reply before
  // the call. It is cleared straight after the receive, ahead of the rc test, so that no outcome
  // leaves it on for later receives.
  sessSetUint32(sess, sessAttrId::recvIntoCaller, 1);
  uint8_t* v = reply;
  rc = sessRecvVerb(sess, &v);
  sessSetUint32(sess, sessAttrId::recvIntoCaller, 0);
  // Each branch only sets rc and falls through to the one delete[] below, so the reply is freed on
  // every outcome.
  if (rc != RC_OK) {
    trNlLogPrintf(__FILE__, __LINE__, TR_VERBINFO, MSG_CONFIRM_RECV_FAILED, rc);
  } else if (!isVerb(v, VB_ConfirmResp, VBLEN_ConfirmResp)) {
    trNlLogPrintf(__FILE__, __LINE__, TR_VERBINFO, MSG_CONFIRM_UNEXPECTED,
                  static_cast<int>(verbCode(v)));
    rc = RC_UNEXPECTED_VERB;
  } else {
    if (TR_ON(TR_VERBINFO)) trNlPrintf(__FILE__, __LINE__, MSG_CONFIRM_RECEIVED, v[4]);
    // Only response 1 counts as confirmed; 0, 2 or another value gives RC_TXN_ABORTED.
    rc = v[4] == 1 ? static_cast<int>(RC_OK) : static_cast<int>(RC_TXN_ABORTED);
  }
  // Freed last, because the branches above still read the code and response through v.
  delete[] reply;
  return rc;
}

// Sends the answer and returns the send's code without waiting for a reply, as do the three
// functions after it.
int cuConfirmResp(Sess* sess, uint8_t resp) {
  uint8_t v[VBLEN_ConfirmResp] = {};
  v[4] = resp;
  verbPutHeader(v, VB_ConfirmResp, VBLEN_ConfirmResp);
  verbInfo(MSG_CONFIRM_RESP_SENT, resp, 0);
  // v is an array here, not a pointer, so sizeof gives the verb's full length.
  return sendSmall(sess, v, sizeof v);
}

int cuConfirmRespNum(Sess* sess, uint8_t resp, uint16_t nextConfirm) {
  uint8_t v[VBLEN_ConfirmRespNum] = {};
  v[4] = resp;
  // The number fills bytes 5 and 6, the last of the 7-byte verb.
  putU16BE(v + 5, nextConfirm);
  verbPutHeader(v, VB_ConfirmRespNum, VBLEN_ConfirmRespNum);
  verbInfo(MSG_CONFIRM_RESP_NUM_SENT, resp, nextConfirm);
  return sendSmall(sess, v, sizeof v);
}

int cuMediaMountResp(Sess* sess, uint8_t resp) {
  uint8_t v[VBLEN_MediaMountResp] = {};
  v[4] = resp;
  verbPutHeader(v, VB_MediaMountResp, VBLEN_MediaMountResp);
  verbInfo(MSG_MEDIA_MOUNT_RESP_SENT, resp, 0);
  return sendSmall(sess, v, sizeof v);
}

int cuEndTxnResp(Sess* sess, uint8_t resp, uint8_t confirmReq) {
  uint8_t v[VBLEN_EndTxnResp] = {};
  v[4] = resp;
  v[5] = confirmReq;
  verbPutHeader(v, VB_EndTxnResp, VBLEN_EndTxnResp);
  verbInfo(MSG_END_TXN_RESP_SENT, resp, confirmReq);
  return sendSmall(sess, v, sizeof v);
}

int cuTxnOutcome(uint8_t vote, uint8_t reason) {
  if (vote == TXN_VOTE_COMMIT) return RC_OK;
  // Any vote other than commit ends here. Vote 2 with reason 11 gives 11, while reason 0 is
  // replaced, because returning 0 would read as a commit. With vote 1 the reason is ignored.
  return reason != 0 ? static_cast<int>(reason) : static_cast<int>(RC_TXN_ABORT_NO_REASON);
}
