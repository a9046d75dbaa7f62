// The readers of access rules, proxy answers, option-set replies, the
// draining loops and the authentication exchange over arbitrary bytes from
// the server.
//
// Input: byte 0 chooses the session (bit 0 an EBCDIC server, bit 1 the
// server has functions 10 and 19, bit 2 AES as the session cipher, bit 3 a
// no-query restore runs); byte 1 chooses the first reader; the rest is what
// the server sends. The readers run in turn until the bytes run out; what
// the client sends is discarded.
//
// Links: qel_session qel_comm
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "options/opt_server_set.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/signon/sc_auth.h"
#include "session/verbs/cu_auth_rules.h"
#include "session/verbs/cu_object.h"
#include "session/verbs/cu_optqry.h"
#include "session_memory_peer.h"

namespace {

void Read(Sess* s, int which) {
  switch (which % 6) {
    case 0: {
      uint32_t rule = 0;
      uint8_t repos = 0;
      qsChar node[SESS_NAME_CHARS], owner[SESS_NAME_CHARS];
      auto path = std::make_unique<cuRulePath>();
      path->dirDelim = u'\\';
      cuGetAuthQryResp(s, &rule, &repos, node, owner, path.get());
      break;
    }
    case 1: cuProxyNodeOpResp(s); break;
    case 2: {
      const uint8_t* data = nullptr;
      uint32_t len = 0;
      if (cuGetOptQryResp(s, &data, &len) == RC_MORE_DATA) {
        optApplyServerSetData(s->options, data, len, nullptr);
      }
      break;
    }
    case 3: cuFlushServer(s); break;
    case 4: cuRecvUntilEndTxn(s); break;
    case 5:
      sessSetPassword(s, "PASSWORD");
      scAuthenticateTheSession(s);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  Sess* s = qelfuzz::openMemorySession(data + 2, size - 2, false);
  uint8_t map[16] = {};
  if (flags & 2) {
    funcMapSet(map, FUNC_USERID_SIGNON);
    funcMapSet(map, FUNC_AUTH_DEF_ENHANCED);
  }
  sessSetServerFuncMap(s, map);
  sessSetUint8(s, sessAttrId::charSet, (flags & 1) ? EBCDIC : CS_ASCII);
  sessSetUint8(s, sessAttrId::cryptoKind, (flags & 4) ? 2 : 1);
  sessSetUint8(s, sessAttrId::authentication, 1);
  sessSetUint32(s, sessAttrId::nqrActive, (flags & 8) ? 1 : 0);
  for (int i = 0; i < 32 && qelfuzz::memoryHasInput() && s->state != sInit; ++i) Read(s, data[1] + i);
  sessRelease(&s);
  return 0;
}
