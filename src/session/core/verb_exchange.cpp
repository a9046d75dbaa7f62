// sessSendVerb, sessRecvVerb, sessRecvBuff, sessFlushVerb and the CRC verb.
#include "session/core/verb_exchange.h"

#include <cstring>
#include <string>

#include "comm/core/comm_obj.h"
#include "common/string/mb_convert.h"
#include "common/trace/instr.h"
#include "common/trace/trace.h"
#include "common/trace/verb_table.h"
#include "common/util/crc32.h"
#include "common/util/rc.h"
#include "common/util/timers.h"
#include "common/util/verb_format.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/core/sess_msgs.h"
#include "session/core/session_internal.h"
#include "trace/verb_codes.h"

namespace {

constexpr int kInstrCrc = 12;

// Reserves four bytes per character and tells WideToMb one byte less than the buffer holds, which
// leaves room for the terminator. A null name or a failed conversion gives an empty string.
std::string mb(const qsChar* w) {
  if (w == nullptr) return "";
  char buf[4 * SESS_NAME_CHARS + 1];
  long n = qstr::WideToMb(buf, w, sizeof buf - 1);
  buf[n < 0 ? 0 : n] = '\0';
  return buf;
}

// Tests the flag first, so the four name conversions cost nothing while the trace is off.
void proxyDetail(const Sess* s) {
  if (!TR_ON(TR_PROXY_DETAIL)) return;
  trPrintf(__FILE__, __LINE__,
           "\nProxy status       :  %s \nAuthorizing Node Name:  %s \nCurrent Node         :  %s "
           "\nFromNode             :  %s \nAsNode               :  %s \n",
           s->proxyActive ? "YES" : "NO", mb(s->nodeNamePtr).c_str(),
           mb(sessGetString(s, sessAttrId::node)).c_str(),
           mb(sessGetString(s, sessAttrId::fromNode)).c_str(), mb(s->asNode).c_str());
}

void verbMsg(int msg) {
  if (TR_ON(TR_SESSVERB)) trNlPrintf(__FILE__, __LINE__, msg);
}

void verbMsg3(int msg, uint32_t len, uint32_t code) {
  if (TR_ON(TR_SESSVERB)) trNlPrintf(__FILE__, __LINE__, msg, len, code, trVerbNameMb(code));
}

// Guards against a communication method that has no routine for the operation. The callers answer
// RC_UNEXPECTED_VERB without closing the session, since nothing has been read or written.
bool missing(const void* op, const char* what) {
  if (op != nullptr) return false;
  trLogPrintf(__FILE__, __LINE__, TR_SESSION, "Assertion failed: %s, file %s\n", what, "sessverb.cpp");
  return true;
}

// Closes after a communication failure and answers rc.
int commFailure(Sess* s, int rc) {
  // Must be set before sessClose, which would otherwise try to send a SignOff over the broken
  // connection. The result of sessClose is dropped so that the caller sees the first error.
  s->commFailed = 1;
  sessClose(s);
  return rc;
}

// The sum starts at 0 and covers the header as well as the body. Sending and receiving share this
// function, so both directions count the same bytes.
uint32_t crcOf(const uint8_t* verb, uint32_t len) {
  uint32_t crc = 0;
  instrBegin(kInstrCrc);
  crc32Update(verb, len, &crc);
  instrEnd(kInstrCrc);
  return crc;
}

// The CRC test flag: corrupts one byte of the CRC verb or of the protected
// verb when its selectors say so.
void applyCrcTestFlag(Sess* s, uint8_t* verb, uint32_t len, uint8_t* crcVerb) {
  if (!TF_CRC.set) return;
  // The flag's value packs n in bits 0 to 15, the mask in 16 to 23, when in 24 to 27 and what in
  // 28 to 31. For example 0x14010003 gives n 3, mask 1, when 4 and what 1: every third verb has
  // the lowest bit of the first CRC value byte flipped.
  const auto value = static_cast<uint32_t>(TF_CRC.value);
  const uint32_t n = value & 0xFFFF;
  uint8_t mask = static_cast<uint8_t>((value >> 16) & 0xFF);
  // A mask of 0 would leave the byte unchanged in the XOR below.
  if (mask == 0) mask = 1;
  uint32_t when = (value >> 24) & 0xF;
  const uint32_t what = (value >> 28) & 0xF;
  const uint32_t code = verbCode(verb);
  const bool data = sessIsDataVerb(code);
  // With when 0 and a nonzero n, only data verbs are counted and the "every nth" rule applies: a
  // plain value of 5 spoils every fifth data verb. With both 0, the default case below spoils each
  // data verb.
  if (when != 0 || n == 0) {
    ++s->crcVerbCount;
  } else {
    if (data) ++s->crcVerbCount;
    when = 4;
  }
  bool corrupt = false;
  const char* whenName = "every data";
  switch (when) {
    case 1:
      whenName = "verb type";
      corrupt = code == n;
      break;
    case 2:
      whenName = "time";
      // The first verb only starts the timer. The first verb after n has elapsed is corrupted and
      // the timer is deleted, so the verb after that begins a new period.
      if (s->crcTimer == nullptr) {
        s->crcTimer = qsDurationTimerCreate();
        if (s->crcTimer != nullptr) qsDurationTimerStart(s->crcTimer, n);
      } else if (qsDurationTimerElapsed(s->crcTimer) >= n) {
        delete_CrcTimer(s);
        corrupt = true;
      }
      break;
    case 4:
      whenName = "every nth";
      // The test for a nonzero count matters after a reset: a verb that is not counted would
      // otherwise see 0 % n == 0 and be corrupted as well.
      if (n != 0 && s->crcVerbCount != 0 && s->crcVerbCount % n == 0) {
        s->crcVerbCount = 0;
        corrupt = true;
      }
      break;
    default:
      corrupt = data;
      break;
  }
  const char* whatName = "following verb";
  // Unless what selects a field of the CRC verb, the last byte of the protected verb is hit. Its
  // CRC has been calculated by then, so the receiver finds a mismatch.
  uint8_t* target = verb + len - 1;
  switch (what) {
    case 1: whatName = "CRC value"; target = crcVerb + VERB_CRC_VALUE; break;
    case 2: whatName = "vbFollow"; target = crcVerb + VERB_CRC_FOLLOWING; break;
    case 4: whatName = "CRC Ver"; target = crcVerb + VERB_CRC_VER; break;
    default: break;
  }
  if (corrupt) *target = static_cast<uint8_t>(*target ^ mask);
  TRACE(TR_SESSVERB,
        "Corrupted this verb? %s Testflag is when: %s, what: %s, mask: %x, n or time: %d verb count: "
        "%d\n",
        corrupt ? "yes" : "no", whenName, whatName, mask, static_cast<int>(n),
        static_cast<int>(s->crcVerbCount));
}

// Receives one verb (no CRC processing); the steps of sessRecvVerb.
int recvOne(Sess* s, uint8_t** verb) {
  CommObj* obj = s->commObj;
  // The buffer of the previous verb goes back to the pool here, so with pooled buffers an address
  // answered by one receive is valid only until the next.
  if (s->pooledBuffers && s->heldBuffer != nullptr) {
    TRACE(TR_SESSION, "sessRecvVerb returned BUFFER to fifo %x\n",
          static_cast<unsigned>(reinterpret_cast<uintptr_t>(s->heldBuffer)));
    sessReturnBuffer(s, s->heldBuffer);
    s->heldBuffer = nullptr;
  }
  uint8_t* buf = nullptr;
  // A caller's buffer is not recorded in heldBuffer, which keeps it from being returned to a pool
  // it does not belong to.
  if (s->recvIntoCaller) {
    buf = *verb;
  } else {
    buf = sessGetBuffer(s);
    if (buf == nullptr) return RC_UNEXPECTED_VERB;
    // Recorded before the guard and the reads, so that on a failure sessClose or the next receive
    // gives the buffer back.
    if (s->pooledBuffers) s->heldBuffer = buf;
    *verb = buf;
  }
  int32_t next = 0;
  int rc = sessGuard(s, SESS_OP_RECV, &next);
  if (rc != RC_OK) return rc;
  if (buf == nullptr || missing(reinterpret_cast<const void*>(obj->commFunc.commRead),
                                "commObj->commFunc.commRead != NULL")) {
    return RC_UNEXPECTED_VERB;
  }
  verbMsg(trCommFlagsActive() ? MSG_SESS_RECV_WAIT_HV : MSG_SESS_RECV_WAIT);
  proxyDetail(s);

  // A verb is read in up to three steps: the basic header, the rest of an extended header, then
  // the body. Each step tells how much the next one reads.
  rc = commRead(obj, buf, VERB_BASIC_HEADER_LEN);
  if (rc != RC_OK) {
    if (trCommFlagsActive()) verbMsg(MSG_SESS_RECV_WAIT);
    verbMsg(MSG_SESS_RECV_HEADER_LOST);
    if (TR_ON(TR_SESSVERB)) trNlPrintf(__FILE__, __LINE__, MSG_SESS_RECV_HEADER_FAILED, rc);
    return commFailure(s, rc);
  }
  TRACE(TR_SESSION, "sessRecvVerb(): length=%04x, verb=%02x, magic=%02x\n", getU16BE(buf), buf[2],
        buf[3]);
  // Checked before any length is used: without the magic the bytes are not a verb header, and the
  // length would be meaningless.
  if (verbMagic(buf) != VERB_MAGIC) {
    trLogPrintf(__FILE__, __LINE__, TR_SESSVERB, "sessRecvVerb(): Invalid verb received.\n");
    trLogPrintf(__FILE__, __LINE__, TR_SESSION, "sessRecvVerb(): length=%04x, verb=%02x,magic=%02x\n",
                getU16BE(buf), buf[2], buf[3]);
    return commFailure(s, RC_UNEXPECTED_VERB);
  }
  const uint32_t hdr = verbHeaderLen(buf);
  if (hdr == VERB_EXT_HEADER_LEN) {
    rc = commRead(obj, buf + VERB_BASIC_HEADER_LEN, VERB_EXT_HEADER_LEN - VERB_BASIC_HEADER_LEN);
    if (rc != RC_OK) {
      if (trCommFlagsActive()) verbMsg(MSG_SESS_RECV_WAIT);
      verbMsg(MSG_SESS_RECV_HEADER_LOST);
      trNlLogPrintf(__FILE__, __LINE__, TR_SESSION, MSG_SESS_RECV_HEADER_FAILED, rc);
      return commFailure(s, rc);
    }
  }
  const uint32_t code = verbCode(buf);
  const uint32_t len = verbLength(buf);
  const uint32_t limit = obj->largeBuffers ? VERB_MAX_LEN_LARGE : VERB_MAX_LEN;
  // A length below the header's size must be refused here, since len - hdr is unsigned and would
  // wrap to a huge read below.
  if (len > limit || len < hdr) {
    trLogPrintf(__FILE__, __LINE__, TR_SESSVERB, "sessRecvVerb(): Verb exceeds allowed length.\n");
    trLogPrintf(__FILE__, __LINE__, TR_SESSION, "sessRecvVerb(): length=%04x, verb=%02x, magic=%02x\n",
                len, code, buf[3]);
    return commFailure(s, RC_UNEXPECTED_VERB);
  }
  // A verb that consists of its header alone has no body to wait for.
  if (len > hdr) {
    rc = commRead(obj, buf + hdr, len - hdr);
    if (rc != RC_OK) {
      verbMsg(MSG_SESS_RECV_WAIT);
      verbMsg(MSG_SESS_RECV_BODY_LOST);
      if (TR_ON(TR_SESSION)) trNlPrintf(__FILE__, __LINE__, MSG_SESS_RECV_BODY_FAILED, rc);
      return commFailure(s, rc);
    }
  }
  verbMsg3(MSG_SESS_RECEIVED, len, code);
  if (TR_ON(TR_VERBDETAIL)) trPrintVerbN(__FILE__, __LINE__, buf, len);
  return RC_OK;
}

}  // namespace

// The null pointer is what makes applyCrcTestFlag create a new timer at its next timed check.
void delete_CrcTimer(Sess* s) {
  qsDurationTimerDelete(s->crcTimer);
  s->crcTimer = nullptr;
}

bool sessIsDataVerb(uint32_t code) {
  return code == VB_Data || code == VB_ExtData || code == VB_RemoteDataRef;
}

// Who owns the buffer afterwards depends on how far the call gets. A refusal by the guard or by
// the length check leaves it with the caller; once commWrite has run, a pooled buffer on a
// connection that is not persistent is returned here, whatever the result.
int sessSendVerb(Sess* s, uint8_t* verb) {
  CommObj* obj = s->commObj;
  // Filled by the guard but not used: the send, receive and flush rows map each allowed state to
  // itself.
  int32_t next = 0;
  int rc = sessGuard(s, SESS_OP_SEND, &next);
  if (rc != RC_OK) return rc;
  if (missing(reinterpret_cast<const void*>(obj->commFunc.commWrite),
              "commObj->commFunc.commWrite != NULL")) {
    return RC_UNEXPECTED_VERB;
  }
  const uint32_t code = verbCode(verb);
  const uint32_t len = verbLength(verb);
  // Comes before the CRC step because crcOf reads len bytes from the buffer, and because a CRC
  // verb must not go out ahead of a verb that is then withheld.
  if (len < verbHeaderLen(verb) || len > VERB_BUFFER_LEN) {
    trLogPrintf(__FILE__, __LINE__, TR_SESSION,
                "sessSendVerb(): the verb %#x claims %u bytes; not sent.\n", code, len);
    return RC_INVALID_PARM;
  }
  sessSendCrc(s, verb);
  verbMsg3(MSG_SESS_SENDING, len, code);
  proxyDetail(s);
  if (TR_ON(TR_VERBDETAIL)) trPrintVerb(__FILE__, __LINE__, verb);
  rc = commWrite(obj, verb, len);
  const bool persistentPool = s->pooledBuffers && s->persistentConnection;
  if (s->pooledBuffers && !s->persistentConnection) sessReturnBuffer(s, verb);
  if (rc == RC_OK) {
    if (trCommFlagsActive()) {
      verbMsg3(MSG_SESS_SENT_HV, len, code);
    } else {
      verbMsg(MSG_SESS_SENT);
    }
    return RC_OK;
  }
  // On a persistent connection only a failed write returns the buffer here. It has to happen
  // before commFailure, because sessClose clears the pool flags.
  if (persistentPool) sessReturnBuffer(s, verb);
  if (trCommFlagsActive()) verbMsg(MSG_SESS_SEND_LOST_HV);
  verbMsg(MSG_SESS_SEND_LOST);
  // RC_COMM_GONE is only traced and not logged, but it closes the session like any other failure.
  if (rc != RC_COMM_GONE) trNlLogPrintf(__FILE__, __LINE__, TR_SESSION, MSG_SESS_SEND_FAILED, rc);
  return commFailure(s, rc);
}

// Takes the path that fits the method: whole buffers handed over by it, or a verb read piece by
// piece with recvOne. On success the caller does not get a CRC verb, since sessRecvCrc replaces it
// with the verb that follows.
int sessRecvVerb(Sess* s, uint8_t** verb) {
  if (s->persistentConnection && s->pooledBuffers) return sessRecvBuff(s, verb);
  int rc = recvOne(s, verb);
  if (rc != RC_OK) return rc;
  if (verbCode(*verb) == VERB_CRC_CODE) return sessRecvCrc(s, verb);
  return RC_OK;
}

int sessRecvBuff(Sess* s, uint8_t** verb) {
  CommObj* obj = s->commObj;
  if (s->heldBuffer != nullptr) {
    if (s->pooledBuffers) {
      TRACE(TR_SESSION, "sessRecvBuff returned BUFFER to fifo %x\n",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(s->heldBuffer)));
      sessReturnBuffer(s, s->heldBuffer);
    }
    s->heldBuffer = nullptr;
  }
  int32_t next = 0;
  int rc = sessGuard(s, SESS_OP_RECV_BUFF, &next);
  if (rc != RC_OK) return rc;
  if (missing(reinterpret_cast<const void*>(obj->commFunc.commRecvBuff),
              "commObj->commFunc.commRecvBuff != NULL")) {
    return RC_UNEXPECTED_VERB;
  }
  verbMsg(trCommFlagsActive() ? MSG_SESS_RECV_WAIT_HV : MSG_SESS_RECV_WAIT);
  uint8_t* buf = nullptr;
  rc = commRecvBuff(obj, &buf);
  // A method that reports success without a buffer counts as a failure too. It is answered as
  // RC_UNEXPECTED_VERB, because passing on rc would tell the caller that a verb had arrived.
  if (rc != RC_OK || buf == nullptr) {
    if (trCommFlagsActive()) verbMsg(MSG_SESS_RECV_WAIT);
    verbMsg(MSG_SESS_RECV_HEADER_LOST);
    if (TR_ON(TR_SESSION)) trNlPrintf(__FILE__, __LINE__, MSG_SESS_RECV_HEADER_FAILED, rc);
    return commFailure(s, rc != RC_OK ? rc : RC_UNEXPECTED_VERB);
  }
  // Held before the header is checked, so that sessClose can give the buffer back when a check
  // below fails.
  s->heldBuffer = buf;
  *verb = buf;
  if (verbHeaderLen(buf) == VERB_EXT_HEADER_LEN) {
    TRACE(TR_SESSION, "sessRecvBuff(): length=%08x, verb=%02x, magic=%02x\n", verbLength(buf),
          buf[2], buf[3]);
  } else {
    TRACE(TR_SESSION, "sessRecvBuff(): length=%04x, verb=%02x, magic=%02x\n", verbLength(buf),
          buf[2], buf[3]);
  }
  if (verbMagic(buf) != VERB_MAGIC) {
    trLogPrintf(__FILE__, __LINE__, TR_SESSVERB, "sessRecvBuff(): Invalid verb received.\n");
    trLogPrintf(__FILE__, __LINE__, TR_SESSION, "sessRecvBuff(): length=%04x, verb=%02x,magic=%02x\n",
                getU16BE(buf), buf[2], buf[3]);
    return commFailure(s, RC_UNEXPECTED_VERB);
  }
  // The method hands over whole verbs; a header that claims less than
  // itself or more than a verb read off a connection may hold is refused
  // like a bad magic.
  const uint32_t len = verbLength(buf);
  const uint32_t limit = obj->largeBuffers ? VERB_MAX_LEN_LARGE : VERB_MAX_LEN;
  if (len < verbHeaderLen(buf) || len > limit) {
    trLogPrintf(__FILE__, __LINE__, TR_SESSVERB, "sessRecvBuff(): Verb exceeds allowed length.\n");
    return commFailure(s, RC_UNEXPECTED_VERB);
  }
  if (trCommFlagsActive()) verbMsg(MSG_SESS_RECV_WAIT);
  verbMsg3(MSG_SESS_RECEIVED, len, verbCode(buf));
  if (verbCode(buf) == VERB_CRC_CODE) return sessRecvCrc(s, verb);
  return RC_OK;
}

int sessFlushVerb(Sess* s) {
  CommObj* obj = s->commObj;
  int32_t next = 0;
  int rc = sessGuard(s, SESS_OP_FLUSH, &next);
  if (rc != RC_OK) return rc;
  if (missing(reinterpret_cast<const void*>(obj->commFunc.commFlush),
              "commObj->commFunc.commFlush != NULL")) {
    return RC_UNEXPECTED_VERB;
  }
  rc = commFlush(obj);
  if (rc != RC_OK) {
    if (TR_ON(TR_SESSION)) trNlPrintf(__FILE__, __LINE__, MSG_SESS_FLUSH_FAILED, rc);
    return commFailure(s, rc);
  }
  if (TR_ON(TR_SESSION)) trNlPrintf(__FILE__, __LINE__, MSG_SESS_FLUSH_DONE);
  return RC_OK;
}

// Builds and writes the CRC verb for a verb that the caller sends straight afterwards. It does
// nothing when the server lacks the function or the mode does not cover the verb.
void sessSendCrc(Sess* s, uint8_t* verb) {
  if (!sessTestFuncMap(s, FUNC_CRC)) return;
  const uint32_t code = verbCode(verb);
  const bool covered = s->protocol == CRC_MODE_ALL || (s->protocol == CRC_MODE_DATA && sessIsDataVerb(code));
  if (!covered) return;
  uint8_t own[VERB_CRC_LEN];
  uint8_t* crcVerb = own;
  // The array on the stack serves only when buffers are not pooled. Otherwise the CRC verb is
  // built in a pool buffer, which is returned below unless the connection is persistent.
  if (s->pooledBuffers) {
    crcVerb = sessGetBuffer(s);
    if (crcVerb == nullptr) return;  // the session is closed
  }
  const uint32_t len = verbLength(verb);
  // Calculated before applyCrcTestFlag runs, so that a deliberate corruption shows up as a
  // mismatch at the receiver.
  const uint32_t crc = crcOf(verb, len);
  std::memset(crcVerb, 0, VERB_CRC_LEN);
  verbPutHeader(crcVerb, VERB_CRC_CODE, VERB_CRC_LEN);
  crcVerb[VERB_CRC_VER] = 0;
  putU32BE(crcVerb + VERB_CRC_VALUE, crc);
  // The code of the protected verb lets the receiver see that the next verb is the one this CRC
  // belongs to.
  putU32BE(crcVerb + VERB_CRC_FOLLOWING, code);
  applyCrcTestFlag(s, verb, len, crcVerb);
  commWrite(s->commObj, crcVerb, VERB_CRC_LEN);
  if (s->pooledBuffers && !s->persistentConnection) sessReturnBuffer(s, crcVerb);
  TRACE(TR_SESSVERB, "Calculated CRC value: %x\n", crc);
}

// On entry *verb is a CRC verb; on success it is the verb that followed. A mismatch of code or sum
// leaves the session open, because both verbs were read whole and the stream is still in step. A
// CRC verb that is too short closes it.
int sessRecvCrc(Sess* s, uint8_t** verb) {
  for (;;) {
    const uint8_t* v = *verb;
    if (verbLength(v) < VERB_CRC_LEN) {
      trLogPrintf(__FILE__, __LINE__, TR_SESSVERB,
                  "sessRecvVerb(): CRC verb of %u bytes is too short.\n", verbLength(v));
      return commFailure(s, RC_UNEXPECTED_VERB);
    }
    const uint8_t version = v[VERB_CRC_VER];
    // With an unknown version the CRC cannot be checked, so the next verb is accepted without it.
    // Setting the mode to CRC_MODE_NONE also stops sessSendCrc from covering verbs, and keeps the
    // message from being logged for each further CRC verb.
    if (version != 0) {
      if (s->protocol != CRC_MODE_NONE) {
        s->protocol = CRC_MODE_NONE;
        trNlLogPrintf(__FILE__, __LINE__, TR_SESSION, MSG_SESS_CRC_VERSION, version, 0);
      }
      const int rc = recvOne(s, verb);
      if (rc != RC_OK) return rc;
      if (verbCode(*verb) == VERB_CRC_CODE) continue;
      return RC_OK;
    }
    // Both fields must be read before recvOne, which may return or overwrite the buffer that v
    // points into.
    const uint32_t expected = getU32BE(v + VERB_CRC_VALUE);
    const uint32_t following = getU32BE(v + VERB_CRC_FOLLOWING);
    const int rc = recvOne(s, verb);
    if (rc != RC_OK) return rc;
    const uint32_t code = verbCode(*verb);
    // A CRC verb never protects another CRC verb.
    if (code != following || code == VERB_CRC_CODE) {
      trNlLogPrintf(__FILE__, __LINE__, TR_SESSION, MSG_SESS_CRC_VERB_MISMATCH,
                    trVerbNameMb(following), trVerbNameMb(code));
      return RC_PROTOCOL_VIOLATION;
    }
    const uint32_t len = verbLength(*verb);
    const uint32_t actual = crcOf(*verb, len);
    if (actual == expected) return RC_OK;
    trLogPrintf(__FILE__, __LINE__, TR_ON(TR_GENERAL) || TR_ON(TR_SESSION) ? 1 : 0,
                "Server CRC: %x, Client CRC: %x, Verb type: %s\n", expected, actual,
                trVerbNameMb(code));
    if (TR_ON(TR_GENERAL) || TR_ON(TR_SESSION)) trDumpMemory(*verb, len, 16);
    return RC_CRC_FAILED;
  }
}
