// The client's side of the in-process channel: a client session over the
// real channel to the embedded virtual server, whose listener answers each
// verb the client sends with a piece of the input, handed over whole in
// the buffer of the client's pool that carried the request. The client's
// whole-verb receive takes each answer; none longer than the session's
// limit (32 KB, 1 MB with large buffers) or shorter than its header may
// get through.
//
// Input: byte 0 chooses the listener (bit 0: object set or LAN-free) and
// large buffers (bit 1); then pieces, each a length (u16 big-endian) and
// that many bytes written over the start of the answer's buffer (the rest
// of the buffer is what the pool left in it). When the pieces run out the
// server ends the conversation.
//
// Links: qel_vserver qel_session qel_comm
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "comm/core/comm_obj.h"
#include "comm/methods/qln_method.h"
#include "common/trace/trace.h"
#include "common/util/mem_pool.h"
#include "common/util/verb_format.h"
#include "fuzz_support.h"
#include "host/host_root.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "platform/ps_thread.h"
#include "session/core/sess.h"
#include "session/core/verb_exchange.h"
#include "vserver/vs_frame.h"
#include "vserver/vs_modes.h"
#include "vserver/vs_session.h"

namespace {

// The input of the run under way. Set before the client opens; read only
// by the server's thread after each request, which the channel's queues
// order after the set.
const uint8_t* gData = nullptr;
size_t gSize = 0;
size_t gAt = 0;

class AnsweringManager : public vsModeManager {
 public:
  int runSession(DccVirtualServerSession* s) override {
    for (;;) {
      uint8_t* v = nullptr;
      if (s->sessRecvVerb(&v) != 0 || gAt + 2 > gSize) {
        s->returnSessionBuffer(v);
        return 0;
      }
      size_t n = (static_cast<size_t>(gData[gAt]) << 8) | gData[gAt + 1];
      gAt += 2;
      if (n > gSize - gAt) n = gSize - gAt;
      std::memcpy(v, gData + gAt, n);
      gAt += n;
      if (s->sessSendVerb(v) != 0) return 0;
    }
  }
};

class Holder : public vsModeObject {};

vsModeManager* newManager(int*) { return new AnsweringManager; }
vsModeObject* newHolder(int*) { return new Holder; }
const vsModeFactories kManagers = {newManager, newHolder, newManager, newManager};

struct Process {
  Process() {
    psThreadInit(1);
    mpInit();
    trInit(ctGUIBackup, psThreadSelf(), nullptr);
    commMethodTableInit();
    commDispatchMutexInit();
    sessTableInit();
    host::setHostRoot(qelfuzz::Dir() + "/hostroot");
    opt = optInitClient(new optStruct(), ctGUIBackup);
    opt->v.commmethod = COMM_METHOD_INPROCESS;
    vsSetModeFactories(&kManagers);
    qlnSetServerHooks(vsServerHooks());
  }
  optStruct* opt = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static Process process;
  gData = data;
  gSize = size;
  gAt = 1;
  const bool large = (data[0] & 2) != 0;
  Sess* s = new_Session(process.opt, 1);
  if (s == nullptr) std::abort();
  sessSetUint8(s, sessAttrId::sessMode, (data[0] & 1) ? SESS_MODE_LANFREE : SESS_MODE_BACKUPSET);
  sessSetUint32(s, sessAttrId::largeBuffers, large ? 1 : 0);
  if (sessInit(s) != 0 || sessOpen(s) != 0) qelfuzz::Fail("the listener did not take the session");
  const uint32_t limit = large ? VERB_MAX_LEN_LARGE : VERB_MAX_LEN;
  for (int i = 0; i < 256; ++i) {
    uint8_t* b = sessGetBuffer(s);
    if (b == nullptr) qelfuzz::Fail("the client's pool ran dry");
    verbPutHeader(b, 0x18, 4);  // Ping
    if (sessSendVerb(s, b) != 0) break;
    uint8_t* v = nullptr;
    if (sessRecvVerb(s, &v) != 0) break;
    if (verbLength(v) > limit) qelfuzz::Fail("a verb above the limit was taken");
    if (verbLength(v) < verbHeaderLen(v)) qelfuzz::Fail("a verb shorter than its header was taken");
  }
  sessClose(s);
  sessRelease(&s);
  gData = nullptr;
  gSize = gAt = 0;
  return 0;
}
