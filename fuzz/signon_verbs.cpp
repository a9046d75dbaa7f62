// The readers of the sign-on, session and transaction verbs over arbitrary
// bytes from the server.
//
// Input: byte 0 chooses the session (bit 0 the server has functions 10, 19
// and 23, bit 1 function 26, bit 2 an EBCDIC server, bit 3 a LAN-free
// session, bit 4 large buffers); byte 1 chooses the first reader; the rest
// is what the server sends, read by a memory-backed method. The readers run
// in turn, starting with the chosen one, until the bytes run out; what the
// client sends is discarded.
//
// Links: qel_session qel_comm
#include <cstdint>
#include <cstdlib>

#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/core/verb_exchange.h"
#include "session/signon/cu_signon.h"
#include "session/verbs/cu_txn.h"

#include "session_memory_peer.h"

namespace {


// One reader; its result is not needed, only that it stays within bounds.
void Read(Sess* s, int which) {
  switch (which % 14) {
    case 0: cuIdentifyResp(s); break;
    case 1: cuSignOnEResp(s); break;
    case 2: cuSignOnResp(s); break;
    case 3: {
      qsDate d;
      cuGetAuthResult(s, &d);
      break;
    }
    case 4: {
      int n, u;
      qsDate a, b;
      uint8_t key[kSessKeyMax];
      uint16_t keyLen;
      cuGetAuthResultEx(s, &n, &u, &a, &b, key, &keyLen);
      break;
    }
    case 5: {
      uint8_t node[kAuthMsgMax], user[kAuthMsgMax];
      uint16_t nl, ul;
      cuGetSignOnAuthEx(s, node, &nl, user, &ul);
      break;
    }
    case 6: {
      uint8_t vote, reason;
      cuGetEndTxn(s, &vote, &reason);
      break;
    }
    case 7: {
      uint8_t vote = 1, dv;
      uint16_t reason = 0, dr;
      uint64_t leader;
      cuEndTxnEnhanced(s, &vote, &reason, &dv, &dr, &leader);
      break;
    }
    case 8: cuConfirm(s); break;
    case 9: {
      qsDate a, b;
      cuTimeQryResp(s, &a, &b);
      break;
    }
    case 10: {
      uint64_t a, b, c, d;
      cuGetStatsResp(s, &a, &b, &c, &d);
      break;
    }
    case 11: cuGetNewClientSession(s); break;
    case 12: cuPing(s); break;
    case 13: {
      uint8_t* verb = nullptr;
      if (sessRecvVerb(s, &verb) == 0) cuProcessSchedPing(s, verb);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  Sess* s = qelfuzz::openMemorySession(data + 2, size - 2, (flags & 0x10) != 0);
  uint8_t map[16] = {};
  if (flags & 1) {
    funcMapSet(map, FUNC_SIGNON_USERID);
    funcMapSet(map, FUNC_SIGNON_UTF8);
    funcMapSet(map, FUNC_SIGNON_51);
  }
  if (flags & 2) funcMapSet(map, FUNC_SIGNON_ENHANCED2);
  sessSetServerFuncMap(s, map);
  sessSetUint8(s, sessAttrId::charSet, (flags & 4) ? EBCDIC : CS_ASCII);
  if (flags & 8) sessSetUint8(s, sessAttrId::sessMode, SESS_MODE_LANFREE);
  for (int i = 0; i < 32 && qelfuzz::memoryHasInput() && s->state != sInit; ++i)
    Read(s, data[1] + i);
  sessRelease(&s);
  return 0;
}
