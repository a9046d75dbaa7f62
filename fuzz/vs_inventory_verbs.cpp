// The embedded virtual server's readers of the snapshot-manager inventory
// verbs over arbitrary bytes from the client: the server-side session's
// whole-verb receive and the codec's parsers of the file-space, query,
// insert, update, rebind, rename, delete, group and retrieve verbs.
//
// Input: byte 0 chooses the session (bit 0 large verbs, bit 1 an EBCDIC
// peer); byte 1 chooses the first parser; the rest is what the client
// sends, read by the memory peer (fuzz_memory_method.h). The parsers run in
// turn, starting with the chosen one, until the bytes run out.
//
// Links: qel_vserver qel_session qel_comm
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "comm/core/comm_obj.h"
#include "common/util/fifo_queue.h"
#include "common/util/mem_pool.h"
#include "vserver/vs_buffer_pool.h"
#include "vserver/vs_cu.h"
#include "vserver/vs_session.h"
#include "vserver_memory_peer.h"

namespace {

// One parser over the next verb; every parser hands the verb back itself.
void Read(DccVirtualServerSession* s, DccVirtualServerCU& cu, int which) {
  uint8_t* v = nullptr;
  if (s->sessRecvVerb(&v) != 0) {
    s->returnSessionBuffer(v);
    return;
  }
  s->holdVerb(v);
  uint8_t a = 0, b = 0;
  uint64_t id = 0;
  switch (which % 14) {
    case 0: { vsSmFSAdd o; cu.vscuGetFSAdd(s, v, &o); break; }
    case 1: { vsSmFSQry o; cu.vscuGetFSQry(s, v, &o); break; }
    case 2: { vsSmFSUpd o; cu.vscuGetFSUpd(s, v, &o); break; }
    case 3: { vsSmBackQry o; cu.vscuGetBackQry(s, v, &o); break; }
    case 4: { vsSmBackQry o; cu.vscuGetBackQryEnhanced3(s, v, &o); break; }
    case 5: { vsSmGroupHandler o; std::vector<uint64_t> ids; cu.vscuGetGroupHandler(s, v, &o, &ids); break; }
    case 6: { vsSmBackQryGroups o; cu.vscuGetBackQryGroups(s, v, &o); break; }
    case 7: { vsSmBackIns o; cu.vscuGetBackInsNormEnhanced(s, v, &o); break; }
    case 8: cu.vscuGetObjRtrv(s, v, &a, &b); break;
    case 9: { vsSmBackUpd o; cu.vscuGetBackUpd(s, v, &o); break; }
    case 10: { vsSmBackRebind o; cu.vscuGetBackRebind(s, v, &o); break; }
    case 11: { vsSmBackRename o; cu.vscuGetBackRenameEnhanced(s, v, &o); break; }
    case 12: cu.vscuGetObjectDel(s, v, &a, &id); break;
    default: { vsSmBackDel o; cu.vscuGetBackDel(s, v, &o); break; }
  }
  // The parser let the buffer object go of the verb.
  if (s->getBufferObject()->data != nullptr) std::abort();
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
    s.sessSetUint8(vsAttr::peerCodePage, (flags & 2) ? 22 : 21);
    if (s.sessInit() != 0 || s.sessOpen() != 0) std::abort();
    DccVirtualServerCU cu;
    for (int i = 0; i < 32 && in.pos < in.size && !s.isBroken(); ++i) Read(&s, cu, data[1] + i);
  }
  MP_DESTROY(pool);
  // Every buffer is back in the pool.
  if (fifoQcount(buffers) != 2) std::abort();
  return 0;
}
