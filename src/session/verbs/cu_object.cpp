// Object retrieve, delete and registration verbs; the draining loops.
#include "session/verbs/cu_object.h"

#include <cstring>

#include "common/nls/msg_numbers.h"
#include "common/trace/instr.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "host/byte_order.h"
#include "platform/gui_hooks.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/core/verb_exchange.h"
#include "session/verbs/cu_txn.h"
#include "session/wire/verb_builder.h"
#include "session/wire/verb_strings.h"
#include "trace/verb_codes.h"

namespace {

// Index under which sendDataVerb brackets its sends for the instrumentation.
constexpr int kInstrDataVerb = 14;
constexpr size_t kPasswordMax = 64;
// Exclusive limit, in characters rather than bytes: a contact of 255 characters passes, one of 256
// is refused.
constexpr size_t kContactLimit = 256;

const char* mountWaitText(uint8_t w) { return w == 2 ? "true" : "false"; }

// Writes each 64-bit id as two big-endian words, high half first, so id 0x0000000500000007 goes
// out as 00 00 00 05 00 00 00 07. The caller must have room for 8 * count bytes at the target; a
// count of 0 writes nothing and never reads ids.
void putIds(uint8_t* at, const uint64_t* ids, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    putU32BE(at + 8 * i, static_cast<uint32_t>(ids[i] >> 32));
    putU32BE(at + 8 * i + 4, static_cast<uint32_t>(ids[i]));
  }
}

// Common last step of both retrieve requests. The instrumented interval covers the send alone, and
// it is closed before rc is examined so that a failing send ends it too.
int sendDataVerb(Sess* sess, uint8_t* v) {
  instrBegin(kInstrDataVerb);
  const int rc = sessSendVerb(sess, v);
  instrEnd(kInstrDataVerb);
  if (rc != RC_OK) trNlLogPrintf(__FILE__, __LINE__, TR_VERBINFO, MSG_OBJ_RTRV_SEND_FAILED, rc);
  return rc;
}

// The UTF-8 length of a multibyte text in characters (lead bytes).
size_t charCount(const char* s) {
  size_t n = 0;
  for (; *s != 0; ++s) {
    // Continuation bytes have the form 10xxxxxx and are skipped: C3 A9 counts once, for C3,
    // because A9 & 0xC0 is 0x80.
    if ((static_cast<unsigned char>(*s) & 0xC0) != 0x80) ++n;
  }
  return n;
}

}  // namespace

// Builds the short form, whose fields start at offset 4, and only sends it; receiving the objects
// is left to the caller. A count of 0 is accepted, even with null ids, and sends an empty list.
int cuObjRtrv(Sess* sess, const uint64_t* ids, uint32_t count, uint8_t repository,
              uint8_t mountWait) {
  if (count > OBJ_RTRV_MAX_IDS || (count != 0 && ids == nullptr)) return RC_INVALID_PARM;
  uint8_t* v = sessGetBuffer(sess);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  const uint32_t len = VBLEN_ObjRtrv + 8 * count;
  // Clearing the fixed part is enough, since putIds overwrites every byte of the list behind it.
  std::memset(v, 0, VBLEN_ObjRtrv);
  v[4] = repository;
  v[5] = mountWait;
  // Offset and byte length of the id list within the data area: three ids give 0 and 24.
  putU16BE(v + 6, 0);
  putU16BE(v + 8, static_cast<uint16_t>(8 * count));
  putIds(v + VBLEN_ObjRtrv, ids, count);
  verbPutHeader(v, VB_ObjRtrv, len);
  if (TR_ON(TR_VERBINFO)) {
    trNlPrintf(__FILE__, __LINE__, MSG_OBJ_RTRV_INFO, static_cast<int>(count),
               cuCopyTypeName(repository), mountWaitText(mountWait));
  }
  return sendDataVerb(sess, v);
}

int cuObjRtrvEnhanced(Sess* sess, const uint64_t* ids, uint32_t count, uint8_t repository,
                      uint8_t mountWait, uint32_t tocSetToken) {
  TRACE(TR_ENTER, "=========> Entering cuObjRtrvEnhanced()\n");
  // The list's byte length must fit its u16 field: 8191 ids take 65528 bytes, while 8192 would
  // need 65536 and wrap to 0.
  if (count > (0xFFFF / 8) || (count != 0 && ids == nullptr)) return RC_INVALID_PARM;
  uint8_t* v = sessGetBuffer(sess);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  std::memset(v, 0, VBLEN_ObjRtrvEnhanced);
  putU16BE(v + 12, 1);
  v[14] = repository;
  v[15] = mountWait;
  putU32BE(v + 16, tocSetToken);
  putU16BE(v + 20, 0);
  putU16BE(v + 22, static_cast<uint16_t>(8 * count));
  putIds(v + VBLEN_ObjRtrvEnhanced, ids, count);
  verbPutHeader(v, VB_ObjRtrvEnhanced, VBLEN_ObjRtrvEnhanced + 8 * count);
  TRACE(TR_VERBINFO, "cuOjbRtrvEnhanced: numObjs: %d, repository: %s, mountWait: %s, tocSetToken %d\n",
        static_cast<int>(count), cuCopyTypeName(repository), mountWaitText(mountWait),
        static_cast<int>(tocSetToken));
  return sendDataVerb(sess, v);
}

// Deletes one object by id. The server's function map is checked first, so a server without the
// function gets nothing sent. The result is that of the send; no answer is read here.
int cuobjectDel(Sess* sess, uint8_t repository, uint64_t objectId) {
  if (!sessTestFuncMap(sess, FUNC_OBJECT_DEL)) return RC_DOWNLEVEL_SERVER;
  uint8_t* v = sessGetBuffer(sess);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  std::memset(v, 0, VBLEN_ObjectDel);
  v[4] = 0;
  v[5] = repository;
  putU32BE(v + 6, static_cast<uint32_t>(objectId >> 32));
  putU32BE(v + 10, static_cast<uint32_t>(objectId));
  verbPutHeader(v, VB_ObjectDel, VBLEN_ObjectDel);
  TRACE(TR_VERBINFO, "cuobjectDel: repository %s IDhi: %lu, IDlo : %lu \n",
        cuObjectDelReposName(repository), static_cast<unsigned long>(objectId >> 32),
        static_cast<unsigned long>(objectId & 0xFFFFFFFFu));
  const int rc = sessSendVerb(sess, v);
  if (rc != RC_OK) trNlLogPrintf(__FILE__, __LINE__, TR_VERBINFO, MSG_ARCH_DEL_SEND_FAILED, rc);
  return rc;
}

// Registers in a transaction of its own: begin, OpenReg, end, then the server's vote becomes the
// result. Arguments are checked before the transaction starts, so a bad password or contact sends
// nothing.
int cuOpenReg(Sess* sess, const char* password, const char* contact) {
  // Scanning one byte past the maximum tells a 64-byte password from a longer one without reading
  // further. Null counts as empty and is refused.
  const size_t plen = password != nullptr ? strnlen(password, kPasswordMax + 1) : 0;
  if (plen == 0 || plen > kPasswordMax) return RC_OPENREG_BAD_ARGUMENT;
  if (contact != nullptr && charCount(contact) >= kContactLimit) return RC_OPENREG_BAD_ARGUMENT;
  char upper[kPasswordMax + 1] = {};
  std::memcpy(upper, password, plen);
  for (size_t i = 0; i < plen; ++i) {
    // Folds ASCII letters only; other bytes, including those of multibyte characters, stay as they
    // are.
    if (upper[i] >= 'a' && upper[i] <= 'z') upper[i] = static_cast<char>(upper[i] - 'a' + 'A');
  }
  if (TR_ON(TR_VERBINFO)) {
    trNlPrintf(__FILE__, __LINE__, MSG_OPENREG_INFO, contact != nullptr ? contact : "");
  }
  int rc = cuBeginTxn(sess);
  if (rc != RC_OK) {
    std::memset(upper, 0, sizeof upper);
    trNlLogPrintf(__FILE__, __LINE__, TR_VERBINFO, MSG_OPENREG_BEGIN_FAILED, rc);
    return rc;
  }
  uint8_t* v = sessGetBuffer(sess);
  if (v == nullptr) {
    std::memset(upper, 0, sizeof upper);
    return RC_UNEXPECTED_VERB;
  }
  VerbBuilder b(v, VBLEN_OpenReg, sess);
  rc = b.mbText(4, FK_NODE, upper);
  // The local copy is cleared whether or not the conversion succeeded.
  std::memset(upper, 0, sizeof upper);
  if (rc == RC_OK) rc = b.mbText(8, FK_NODE, contact != nullptr ? contact : "");
  // The length is known only once both texts are in the buffer, so the check has to come here,
  // before finish and send.
  if (rc == RC_OK && !b.fitsShortHeader()) rc = RC_OPENREG_BAD_ARGUMENT;
  if (rc == RC_OK) {
    b.finish(VB_OpenReg);
    rc = sessSendVerb(sess, v);
  }
  std::memset(v + VBLEN_OpenReg, 0, b.length() - VBLEN_OpenReg);  // the verifier's bytes
  if (rc != RC_OK) {
    trNlLogPrintf(__FILE__, __LINE__, TR_VERBINFO, MSG_OPENREG_SEND_FAILED, rc);
    return rc;
  }
  uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
  // rc tells whether the exchange worked; the server's decision comes back separately in vote and
  // reason.
  rc = cuEndTxn(sess, &vote, &reason);
  if (rc != RC_OK) {
    trNlLogPrintf(__FILE__, __LINE__, TR_VERBINFO, MSG_OPENREG_END_FAILED, rc);
    return rc;
  }
  // A refusal without a reason is still a refusal, not a registration.
  return cuTxnOutcome(vote, reason);
}

// Discards incoming verbs up to and including EndTxn, which is left unanswered for the caller.
// Confirm requests are answered with 2 on the way.
int cuRecvUntilEndTxn(Sess* sess) {
  if (TR_ON(TR_SESSION)) trNlPrintf(__FILE__, __LINE__, MSG_DRAIN_ENTRY, "cuRecvUntilEndTxn");
  for (;;) {
    uint8_t* v = nullptr;
    int rc = sessRecvVerb(sess, &v);
    if (rc != RC_OK) return rc;
    const uint32_t code = verbCode(v);
    if (code == VB_Confirm) {
      rc = cuConfirmResp(sess, 2);
      if (rc != RC_OK) return rc;
    }
    psPumpGuiMessages(0);
    if (code == VB_EndTxn) return RC_OK;
  }
}

// Drains a no-query restore by declining what the server asks until its end verb arrives. Unlike
// cuRecvUntilEndTxn, it answers EndTxn itself and keeps reading, because further transactions may
// follow.
int cuFlushServer(Sess* sess) {
  if (TR_ON(TR_SESSION) || TR_ON(TR_RESTORE)) {
    trNlPrintf(__FILE__, __LINE__, MSG_DRAIN_ENTRY, "cuFlushServer");
  }
  for (;;) {
    uint8_t* v = nullptr;
    int rc = sessRecvVerb(sess, &v);
    if (rc != RC_OK) return rc;
    const uint32_t code = verbCode(v);
    if (TR_ON(TR_RESTORE)) trDumpData(v, verbLength(v) < 64 ? verbLength(v) : 64, 3);
    switch (code) {
      case VB_Confirm:
        TRACE(TR_RESTORE, "sending ConfirmRespNum CONFIRM_NO\n");
        rc = cuConfirmRespNum(sess, 2, 0);
        break;
      case VB_MediaMount:
        // Without an active no-query restore the mount request is dropped unanswered, and rc keeps
        // its success from the receive.
        if (sessGetUint32(sess, sessAttrId::nqrActive) != 0) rc = cuMediaMountResp(sess, 2);
        break;
      case VB_EndTxn:
        TRACE(TR_RESTORE, "sending EndTxnResp TXN_ABORT requesting confirm\n");
        rc = cuEndTxnResp(sess, 2, 1);
        break;
      default:
        break;
    }
    // Covers the answers sent in the switch: if one fails, the drain stops before the end verb is
    // seen.
    if (rc != RC_OK) return rc;
    psPumpGuiMessages(0);
    if (code == VB_EndNoQueryRestore || code == VB_EndObjectNoQueryRestore) {
      TRACE(TR_RESTORE, "leaving cuFlushServer\n");
      return RC_OK;
    }
  }
}
