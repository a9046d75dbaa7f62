// The readers of restartable restores, remote-operation progress and
// table-of-contents loading over arbitrary bytes from the server.
//
// Input: byte 0 chooses the session (bit 0 an EBCDIC server, bit 1 the
// server has function 29); byte 1 chooses the first reader; the rest is
// what the server sends. The readers run in turn until the bytes run out.
//
// Links: qel_session qel_comm
#include <cstdint>
#include <cstdlib>

#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/verbs/cu_nqr.h"
#include "session/verbs/cu_remote_op.h"
#include "session_memory_peer.h"

namespace {

void Read(Sess* s, int which) {
  switch (which % 3) {
    case 0: {
      qsChar node[SESS_NAME_CHARS], owner[SESS_NAME_CHARS];
      NqrRestoreInfo info{};
      const uint8_t* options = nullptr;
      uint16_t length = 0;
      if (cuGetRestoreQryResp(s, node, owner, &info, &options, &length) == 0 && length != 0) {
        volatile uint8_t sum = 0;
        for (uint16_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + options[i]);
      }
      break;
    }
    case 1: {
      uint32_t pid = 0, elapsed = 0;
      qsDate end{};
      uint64_t moved = 0;
      uint8_t status = 0, abort = 0, pct = 0;
      uint16_t delay = 0;
      cuGetRemoteOpProgressResp(s, &pid, &end, &elapsed, &moved, &status, &abort, &pct, &delay);
      break;
    }
    case 2: {
      uint32_t token = 0;
      uint8_t status = 0, pct = 0;
      uint16_t abort = 0, delay = 0;
      cuGetLoadTocResp(s, &token, &status, &abort, &pct, &delay);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  Sess* s = qelfuzz::openMemorySession(data + 2, size - 2, false);
  uint8_t map[16] = {};
  if (flags & 2) funcMapSet(map, FUNC_STATUS_QRY_DELAY);
  sessSetServerFuncMap(s, map);
  sessSetUint8(s, sessAttrId::charSet, (flags & 1) ? EBCDIC : CS_ASCII);
  for (int i = 0; i < 32 && qelfuzz::memoryHasInput() && s->state != sInit; ++i) Read(s, data[1] + i);
  sessRelease(&s);
  return 0;
}
