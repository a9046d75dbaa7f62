// The readers of inventory replies over arbitrary bytes from the server:
// backup, archive, archive-description and reconciliation lists and the
// API forms, with groups, base versions and attribute blocks.
//
// Input: byte 0 chooses the session (bit 0 the server has functions 19 and
// 29, bit 1 an EBCDIC server, bit 2 the test flag GETALLVERSIONS, bit 3
// large buffers); byte 1 chooses the first reader; the rest is what the
// server sends. The readers run in turn until the bytes run out.
//
// Links: qel_session qel_comm qel_fileio
#include <cstdint>

#include "common/trace/test_flags.h"
#include "common/util/mem.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_query.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/verbs/cu_query_resp.h"

#include "session_memory_peer.h"

namespace {

qsChar gHl[CU_QRY_HL_CHARS];
qsChar gLl[CU_QRY_LL_CHARS];
qsChar gText[CU_QRY_FSNAME_CHARS];
qsChar gText2[CU_QRY_DESCR_CHARS];
qsChar gOwner[CU_QRY_OWNER_CHARS];
uint8_t gInfo[API_OBJINFO_MAX];
uint8_t gBaseInfo[API_OBJINFO_MAX];

void Read(Sess* s, int which) {
  uint32_t fsID = 0;
  Attrib a{}, b{};
  ServerAttrib sa{};
  int cs = 0;
  uint8_t leader = 0, media = 0, action = 0, ver = 0, toc = 0;
  uint8_t date[7];
  uint16_t infoLen = 0;
  uint32_t id = 0;
  int ucs2 = 0;
  ApiObjAttrib o{}, ob{};
  o.objInfo = gInfo;
  ob.objInfo = gBaseInfo;
  ApiQryAttrib q{};
  switch (which % 6) {
    case 0:
      (void)fioGetBackQryResp(s, &fsID, gHl, gLl, &a, &b, &sa, 0, &cs, &leader, 1, gInfo, &infoLen,
                              &media);
      break;
    case 1: (void)fioGetArchQryResp(s, &fsID, gHl, gLl, &a, &sa, gText2, 0, &media); break;
    case 2: cuGetArchDescQryResp(s, gText2, gText, &id, gOwner, date, &ver, which & 8 ? 1 : 0, &ucs2); break;
    case 3: (void)fioGetPITReconQryResp(s, &fsID, gHl, gLl, &a, &b, &sa, &action, 0, &cs); break;
    case 4: (void)fioApiGetBackQryResp(s, &fsID, gHl, gLl, &o, &sa, &q, 0, &ob, &leader, &toc, 1); break;
    case 5: (void)fioApiGetArchQryResp(s, &fsID, gHl, gLl, &o, &sa, gText2, &q, 0); break;
  }
  if (sa.groups != nullptr) MEM_FREE(sa.groups);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  TF_GETALLVERSIONS.set = (flags & 4) ? 1 : 0;
  Sess* s = qelfuzz::openMemorySession(data + 2, size - 2, (flags & 8) != 0);
  uint8_t map[16] = {};
  if (flags & 1) {
    funcMapSet(map, 19);
    funcMapSet(map, 29);
  }
  sessSetServerFuncMap(s, map);
  sessSetUint8(s, sessAttrId::charSet, (flags & 2) ? EBCDIC : CS_ASCII);
  for (int i = 0; i < 32 && qelfuzz::memoryHasInput() && s->state != sInit; ++i) Read(s, data[1] + i);
  sessRelease(&s);
  TF_GETALLVERSIONS.set = 0;
  return 0;
}
