// Remote-operation progress and table-of-contents loading.
#include "session/verbs/cu_remote_op.h"

#include <cstring>

#include "common/nls/msg_numbers.h"
#include "common/trace/trace.h"
#include "common/trace/verb_table.h"
#include "common/util/linked_list.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "host/byte_order.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/core/verb_exchange.h"
#include "trace/verb_codes.h"

namespace {

// Where the variable data of the two requests begins: one byte before the
// end of the fixed part.
constexpr uint32_t kTokenAt = 50;
constexpr uint32_t kIdsAt = 55;
constexpr uint16_t kAnswerVersion = 1;

// The trace comes before the send and prints the verb from its own header, so callers must have
// called verbPutHeader first.
int send(Sess* sess, uint8_t* v) {
  if (TR_ON(TR_VERBDETAIL)) trPrintVerb(__FILE__, __LINE__, v);
  return sessSendVerb(sess, v);
}

// The answer of version 1 with at least its fixed part, or the code.
int receive(Sess* sess, uint32_t fixed, uint8_t** verb) {
  // A receive that fails returns its own code before the verb pointer is read.
  const int rc = sessRecvVerb(sess, verb);
  if (rc != RC_OK) return rc;
  const uint8_t* v = *verb;
  // The length is tested first, so the version at offset 12 is read only from a verb that has its
  // whole fixed part. The callers can then read their fixed offsets without further checks.
  if (verbLength(v) < fixed || getU16BE(v + 12) != kAnswerVersion) return RC_PROTOCOL_VIOLATION;
  return RC_OK;
}

}  // namespace

int cuSendRemoteOpProgress(Sess* sess, const uint8_t* token) {
  TRACE(TR_ENTER, "=========> Entering cuSendRemoteOpProgress()\n");
  if (token == nullptr) return RC_INVALID_PARM;
  uint8_t* v = sessGetBuffer(sess);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  // The length is a single byte, so n is at most 255 and the verb at most 51 + 255 = 306 bytes.
  const uint32_t n = token[0];
  // The token ends one byte before the verb does: that last byte is cleared too.
  std::memset(v, 0, VBLEN_RemoteOpProgress + n);
  putU16BE(v + 12, 1);
  putU16BE(v + 14, 0);
  // Offset 0 and length n form the token's descriptor. With n = 16 the token fills bytes 50 to 65,
  // the total is 67, and byte 66 stays zero.
  putU16BE(v + 16, static_cast<uint16_t>(n));
  std::memcpy(v + kTokenAt, token + 1, n);
  verbPutHeader(v, VB_RemoteOpProgress, VBLEN_RemoteOpProgress + n);
  return send(sess, v);
}

int cuGetRemoteOpProgressResp(Sess* sess, uint32_t* processID, qsDate* procEndTime,
                              uint32_t* elapsedTime, uint64_t* bytesMoved, uint8_t* status,
                              uint8_t* abortReason, uint8_t* percentComplete,
                              uint16_t* statusQryDelay) {
  TRACE(TR_ENTER, "=========> Entering cuGetRemoteOpProgressResp()\n");
  uint8_t* v = nullptr;
  const int rc = receive(sess, VBLEN_RemoteOpProgressResp, &v);
  if (rc != RC_OK) {
    // RC_PROTOCOL_VIOLATION goes back without this message; the other codes are logged first.
    // Either way the outputs stay as the caller left them.
    if (rc != RC_PROTOCOL_VIOLATION) trNlLogPrintf(__FILE__, __LINE__, TR_VERBINFO, MSG_FS_QRY_RECV_FAILED, rc);
    return rc;
  }
  *processID = getU32BE(v + 14);
  std::memcpy(procEndTime, v + 18, kQsDateBytes);
  *elapsedTime = getU32BE(v + 25);
  *bytesMoved = (uint64_t{getU32BE(v + 29)} << 32) | getU32BE(v + 33);
  *status = v[37];
  *abortReason = v[38];
  *percentComplete = v[39];
  *statusQryDelay = sessTestFuncMap(sess, FUNC_STATUS_QRY_DELAY) == 1 ? getU16BE(v + 40)
                                                                       : kRemoteOpDefaultDelay;
  return RC_OK;
}

int cuSendLoadToc(Sess* sess, uint8_t action, qsLinkedList* ids, uint32_t tocSetToken,
                  uint8_t mergeActive) {
  TRACE(TR_ENTER, "=========> Entering cuSendLoadToc()\n");
  const uint32_t count = ids != nullptr ? static_cast<uint32_t>(ids->count(ids)) : 0;
  // The list's length travels as a u16. 8191 ids give 65528 bytes, which fits, while 8192 would
  // give 65536 and wrap to 0.
  if (count > 0xFFFF / 8) return RC_INVALID_PARM;
  uint8_t* v = sessGetBuffer(sess);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  // The ids end one byte before the verb does: that last byte is cleared too.
  std::memset(v, 0, VBLEN_LoadToc + 8 * count);
  putU16BE(v + 12, 2);
  v[14] = action;
  putU16BE(v + 15, 0);
  putU32BE(v + 19, tocSetToken);
  v[23] = mergeActive;
  // Serves both as the write position after kIdsAt and, once the loop ends, as the length in the
  // descriptor.
  uint16_t listLen = 0;
  if (count != 0) {
    // A null node asks for the first element, and a null result ends the walk.
    for (qsListNode* n = ids->getNext(ids, nullptr); n != nullptr; n = ids->getNext(ids, n)) {
      const uint64_t id = *static_cast<const uint64_t*>(ids->getData(ids, n));
      // The id is split by shifts, so the host's byte order doesn't matter. Id 0x0000000500000007
      // gives hi 5 and lo 7; as first element they land at 55 and 59, and the next id starts at
      // 63.
      const uint32_t hi = static_cast<uint32_t>(id >> 32), lo = static_cast<uint32_t>(id);
      putU32BE(v + kIdsAt + listLen, hi);
      putU32BE(v + kIdsAt + listLen + 4, lo);
      listLen = static_cast<uint16_t>(listLen + 8);
      TRACE(TR_VERBINFO, "cuSendLoadToc:  adding id %08lu %08lu to LoadToc verb\n",
            static_cast<unsigned long>(hi), static_cast<unsigned long>(lo));
    }
  }
  putU16BE(v + 17, listLen);
  // Three ids give listLen 24 and a total of 80: the ids fill bytes 55 to 78, and byte 79 is the
  // cleared one.
  verbPutHeader(v, VB_LoadToc, VBLEN_LoadToc + listLen);
  return send(sess, v);
}

int cuGetLoadTocResp(Sess* sess, uint32_t* tocSetToken, uint8_t* status, uint16_t* abortReason,
                     uint8_t* percentComplete, uint16_t* statusQryDelay) {
  TRACE(TR_ENTER, "=========> Entering cuLoadTocResp()\n");
  uint8_t* v = nullptr;
  const int rc = receive(sess, VBLEN_LoadTocResp, &v);
  if (rc != RC_OK) {
    // Unlike the progress answer, this traces each failure, a wrong version or short verb
    // included, and writes no log message.
    TRACE(TR_VERBINFO, "cuGetLoadTocResp: Received rc: %d\n", rc);
    return rc;
  }
  *tocSetToken = getU32BE(v + 14);
  *status = v[18];
  *abortReason = getU16BE(v + 19);
  *percentComplete = v[21];
  *statusQryDelay = getU16BE(v + 22);
  return RC_OK;
}
