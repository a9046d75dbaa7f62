// The embedded virtual server's readers of the sign-on family over
// arbitrary bytes from the client or a peer: the server-side session's
// whole-verb receive and the codec's parsers and receivers.
//
// Input: byte 0 chooses the session (bit 0 large verbs, bit 1 an EBCDIC
// peer, bit 2 commands come enciphered under DES, bit 3 under AES); byte 1
// chooses the first reader; the rest is what the peer sends, read by the
// memory peer (fuzz_memory_method.h). The readers run in turn, starting
// with the chosen one, until the bytes run out; what the server sends is
// discarded.
//
// Links: qel_vserver qel_session qel_comm
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "comm/core/comm_obj.h"
#include "vserver_memory_peer.h"
#include "common/util/fifo_queue.h"
#include "common/util/mem_pool.h"
#include "platform/ps_thread.h"
#include "vserver/vs_buffer_pool.h"
#include "vserver/vs_cu.h"
#include "vserver/vs_session.h"

namespace {

// One reader over the next verb; its result is not needed, only that it
// stays within bounds and hands every buffer back.
void Read(DccVirtualServerSession* s, DccVirtualServerCU& cu, int which, int cp) {
  const int n = which % 24;
  if (n >= 16) {  // the receivers take the verb themselves
    DFccBuffer a(64), b(64), key(16);
    switch (n) {
      case 16: { vscuIdentifyResp r; cu.vscuGetIdentifyResp(s, nullptr, &r); break; }
      case 17: { vscuSignOnResp r; cu.vscuGetSignOnResp(s, 1, cp, &r); break; }
      case 18: { vscuSignOnEResp r; DFccBuffer ev(313); cu.vscuGetSignOnEnhancedResp(s, 1, &r, &ev); break; }
      case 19: cu.vscuGetSignOnAuth(s, 1, &a); break;
      case 20: cu.vscuGetSignOnAuthEx(s, 1, &a, &b); break;
      case 21: { vscuAuthResultEx r; cu.vscuGetAuthResultEx(s, 1, &r, &key); break; }
      case 22: { int goOn; cu.vscuGetConfirmNumResponse(s, &goOn); break; }
      default: { vscuIdentifyResp r; cu.vscuGetIdentifyResp(s, nullptr, &r); break; }
    }
    return;
  }
  uint8_t* v = nullptr;
  if (s->sessRecvVerb(&v) != 0) {
    s->returnSessionBuffer(v);
    return;
  }
  s->holdVerb(v);
  DString a, b, c;
  uint16_t u16 = 0;
  uint8_t u8a = 0, u8b = 0;
  int rc = 0;
  bool handedBack = false;
  switch (n) {
    case 0: { vscuSignOn o; cu.vscuGetSignOn(s, v, cp, &o); break; }
    case 1: { vscuSignOnEnhanced o; cu.vscuGetSignOnEnhanced(s, v, cp, &o); break; }
    case 2: { vscuSignOnEnhanced o; cu.vscuGetSignOnEnhanced2(s, v, cp, &o); break; }
    case 3: cu.vscuGetAdmCmd(s, v, &a, &u8a, &u8b); break;
    case 4: cu.vscuGetPSQry(s, cp, v, &a); break;
    case 5: { DFccBuffer blk(1024); cu.vscuGetPSQryResp(s, v, &blk); break; }
    case 6: cu.vscuGetProxyNodeQry(s, v, &a); break;
    case 7: cu.vscuGetProxyNodeBegin(s, v, &a, &b, &u16); handedBack = true; break;
    case 8: cu.vscuGetProxyNodeOpResp(s, v, cp, &rc); break;
    case 9: cu.vscuGetRegisterCad(s, v, &a, &b); handedBack = true; break;
    case 10: cu.vscuGetSignOnAsAdmin(s, v); handedBack = true; break;
    case 11: cu.vscuGetIdentifyRequest(s); cu.vscuGetPingRequest(s); break;
    case 12: cu.vscuGetBeginTxnRequest(s); handedBack = true; break;
    case 13: { uint64_t t; int f; cu.vscuGetBeginTxnEnhanced(s, &t, &f); handedBack = true; break; }
    case 14: { vscuIdentifyResp r; cu.vscuGetIdentifyResp(s, v, &r); break; }
    default:
      // An answer built over the verb in hand (the verb leaves with it).
      cu.vscuSendEndTxnResp(s, 0);
      handedBack = true;
      break;
  }
  s->holdVerb(nullptr);
  if (!handedBack) s->returnSessionBuffer(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  fifoQueue* buffers = qelfuzz::vserverBuffers();
  const uint8_t flags = data[0];
  qelfuzz::MemoryInput& in = qelfuzz::memoryInput();
  in = qelfuzz::MemoryInput{data + 2, size - 2, 0};
  const int pool = MP_CREATE(8);
  CommObj* obj = pool < 0 ? nullptr : new_CommObj(pool);
  if (obj == nullptr || commLoad(obj, COMM_METHOD_TCPIP) != 0) std::abort();
  {
    DccVirtualServerSession s(obj);
    s.setBufferPool(buffers);
    s.sessSetUint32(vsAttr::bigVerbs, flags & 1);
    const int cp = (flags & 2) ? 22 : 21;
    s.sessSetUint8(vsAttr::peerCodePage, static_cast<uint8_t>(cp));
    if (flags & 0x0C) {
      s.sessSetUint8(vsAttr::cmdsEnciphered, 1);
      s.sessSetUint8(vsAttr::keyType, (flags & 4) ? 1 : 2);
      const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
      s.sessSetSessKey(key);
    }
    if (s.sessInit() != 0 || s.sessOpen() != 0) std::abort();
    DccVirtualServerCU cu;
    for (int i = 0; i < 32 && in.pos < in.size && !s.isBroken(); ++i)
      Read(&s, cu, data[1] + i, cp);
  }
  MP_DESTROY(pool);
  // Every buffer is back in the pool.
  if (fifoQcount(buffers) != 2) std::abort();
  return 0;
}
