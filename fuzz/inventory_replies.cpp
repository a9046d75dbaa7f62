// The readers of the server's replies to the file-space, policy-set,
// option-set and object-set queries over arbitrary bytes from the server.
//
// Input: byte 0 chooses the session (bit 0 the server has function 19,
// bit 1 an EBCDIC server, bit 2 large buffers); byte 1 chooses the first
// reader; the rest is what the server sends, read by a memory-backed
// method. The readers run in turn, starting with the chosen one, until
// the bytes run out; what the client sends is discarded.
//
// Links: qel_session qel_comm
#include <cstdint>
#include <cstdlib>

#include <memory>

#include "common/util/mem.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/verbs/cu_fs_verbs.h"
#include "session/verbs/cu_object_set_verbs.h"
#include "session/verbs/cu_optqry.h"
#include "session/verbs/cu_psqry.h"

#include "session_memory_peer.h"

namespace {

constexpr int kReaders = 6;

// One reader; its result is not needed, only that it stays within bounds.
void Read(Sess* s, int which) {
  switch (which % kReaders) {
    case 0: {
      cuFSQryEntry e;
      cuGetFSQryResp(s, &e);
      break;
    }
    case 1: {
      cuFSQryEntry e;
      cuGetObjSetFSQryResp(s, &e);
      break;
    }
    case 2: {
      const uint8_t* d;
      uint32_t n;
      cuGetPSQryResp(s, &d, &n);
      break;
    }
    case 3: {
      const uint8_t* d;
      uint32_t n;
      cuGetOptQryResp(s, &d, &n);
      break;
    }
    case 4: {
      auto d = std::make_unique<cuObjectDesc>();
      cuObjectDescQryResp(s, d.get());
      break;
    }
    case 5: {
      auto r = std::make_unique<cuObjectSetRecord>();
      if (cuObjectSetQryResp(s, r.get()) == 0 && r->fsNameList != nullptr)
        memFree(r->fsNameList, __FILE__, __LINE__);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  Sess* s = qelfuzz::openMemorySession(data + 2, size - 2, (flags & 4) != 0);
  uint8_t map[16] = {};
  if (flags & 1) funcMapSet(map, 19);
  sessSetServerFuncMap(s, map);
  sessSetUint8(s, sessAttrId::charSet, (flags & 2) ? EBCDIC : CS_ASCII);
  for (int i = 0; i < 32 && qelfuzz::memoryHasInput() && s->state != sInit; ++i)
    Read(s, data[1] + i);
  sessRelease(&s);
  return 0;
}
