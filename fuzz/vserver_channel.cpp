// The embedded virtual server over its real channel: the client's side of
// the in-process method opens one of the server's three listeners, the
// frame's acceptor hands the connection to its session procedure, and the
// server-side session (the state machine of fcc_session.h, the whole-verb
// receive of vs_session.h) takes each verb the client hands over in a
// buffer of the client's pool. The mode managers are the target's own:
// each reads the verb in hand with the codec's parsers of the sign-on
// family and answers it over the same buffer, so client and server go in
// step; a verb the session refuses ends the conversation.
//
// Input: byte 0 chooses the listener (object set, LAN-free, snapshot
// manager) and the first parser; then pieces, each a length (u16
// big-endian) and that many bytes, copied into a buffer of the client's
// pool as one verb (the verb's header may say anything: the rest of the
// buffer is what the pool left in it).
//
// Links: qel_vserver qel_session qel_comm
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "comm/core/buffer_pool.h"
#include "comm/core/comm_obj.h"
#include "comm/core/comm_settings.h"
#include "comm/methods/qln_method.h"
#include "common/trace/trace.h"
#include "common/util/mem_pool.h"
#include "common/util/verb_format.h"
#include "fuzz_support.h"
#include "options/opt_struct.h"
#include "platform/ps_thread.h"
#include "vserver/vs_cu.h"
#include "vserver/vs_frame.h"
#include "vserver/vs_modes.h"
#include "vserver/vs_session.h"

namespace {

std::atomic<int> firstParser{0};

// Reads every verb with one of the parsers, in turn, and answers it.
class ParsingManager : public vsModeManager {
 public:
  int runSession(DccVirtualServerSession* s) override {
    DccVirtualServerCU cu;
    const int cp = 21;
    for (int i = firstParser.load();; ++i) {
      uint8_t* v = nullptr;
      if (s->sessRecvVerb(&v) != 0) {
        s->returnSessionBuffer(v);
        return 0;
      }
      // The session holds a verb handed over whole to the limits of one
      // read off a connection.
      const uint32_t limit = s->sessGetUint32(vsAttr::bigVerbs) ? VERB_MAX_LEN_LARGE : VERB_MAX_LEN;
      if (verbLength(v) > limit || verbLength(v) < verbHeaderLen(v))
        qelfuzz::Fail("the server took a verb outside its limits");
      s->holdVerb(v);
      DString a, b;
      uint8_t u8a = 0, u8b = 0;
      int rc = 0;
      switch (i % 9) {
        case 0: { vscuSignOn o; cu.vscuGetSignOn(s, v, cp, &o); break; }
        case 1: { vscuSignOnEnhanced o; cu.vscuGetSignOnEnhanced(s, v, cp, &o); break; }
        case 2: { vscuSignOnEnhanced o; cu.vscuGetSignOnEnhanced2(s, v, cp, &o); break; }
        case 3: cu.vscuGetAdmCmd(s, v, &a, &u8a, &u8b); break;
        case 4: cu.vscuGetPSQry(s, cp, v, &a); break;
        case 5: { DFccBuffer blk(1024); cu.vscuGetPSQryResp(s, v, &blk); break; }
        case 6: cu.vscuGetProxyNodeQry(s, v, &a); break;
        case 7: cu.vscuGetProxyNodeOpResp(s, v, cp, &rc); break;
        default: { vscuIdentifyResp r; cu.vscuGetIdentifyResp(s, v, &r); break; }
      }
      // The answer leaves in the verb's own buffer.
      if (cu.vscuSendEndTxnResp(s, 0) != 0) {
        s->holdVerb(nullptr);
        return 0;
      }
      s->holdVerb(nullptr);
    }
  }
};

class Holder : public vsModeObject {};

vsModeManager* newManager(int*) { return new ParsingManager; }
vsModeObject* newHolder(int*) { return new Holder; }
const vsModeFactories kManagers = {newManager, newHolder, newManager, newManager};

struct Process {
  Process() {
    psThreadInit(1);
    mpInit();
    trInit(ctGUIBackup, psThreadSelf(), nullptr);
    commMethodTableInit();
    commDispatchMutexInit();
    vsSetModeFactories(&kManagers);
    qlnSetServerHooks(vsServerHooks());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static Process process;
  const qsChar* modes[] = {kVsObjectSetMode, kVsLanFreeMode, kVsZrmMode};
  firstParser.store(data[0] >> 2);
  (void)process;
  const int pool = MP_CREATE(16);
  CommObj* obj = pool > 0 ? new_CommObj(pool) : nullptr;
  if (obj == nullptr || commLoad(obj, COMM_METHOD_INPROCESS) != 0) std::abort();
  commPrivSetWide(obj, COMM_VS_MODE, COMM_VS_MODE_CHARS, modes[data[0] % 3]);
  if (commOpen(obj) != 0) qelfuzz::Fail("the listener did not take the connection");
  for (size_t at = 1; at + 2 <= size;) {
    size_t n = (data[at] << 8) | data[at + 1];
    at += 2;
    if (n > size - at) n = size - at;
    uint8_t* b = commGetBuff(obj);
    if (b == nullptr) qelfuzz::Fail("the client's pool ran dry");
    std::memcpy(b, data + at, n);
    at += n;
    if (commWrite(obj, b, static_cast<uint32_t>(n)) != 0) break;
    uint8_t* answer = nullptr;
    if (commRecvBuff(obj, &answer) != 0 || answer == nullptr) break;
    if (verbLength(answer) > VERB_BUFFER_LEN) qelfuzz::Fail("an answer longer than its buffer");
    commRetBuff(obj, answer);
  }
  commClose(obj);
  deallocateBufferPool(obj);
  MP_DESTROY(pool);
  return 0;
}
