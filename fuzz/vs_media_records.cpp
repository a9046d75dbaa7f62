// The virtual server's readers of the records on a backup set's media over
// arbitrary bytes: the table-of-contents, master table-of-contents and
// index records, the object set's and each object's header, and the
// positions of framed data. A volume is outside input: every reader must
// stay inside the record it was given and inside a verb buffer.
//
// Input: byte 0 chooses the first reader; the rest is one record, placed
// at the start of a verb buffer as the media session hands it over. The
// readers run in turn over it, starting with the chosen one.
//
// Links: qel_vserver qel_session qel_comm
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/util/verb_format.h"
#include "vserver/vs_cu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size - 1 > VERB_BUFFER_LEN) return 0;
  static std::vector<uint8_t> verb(VERB_BUFFER_LEN);
  std::memset(verb.data(), 0, verb.size());
  if (size > 1) std::memcpy(verb.data(), data + 1, size - 1);
  DccVirtualServerCU cu;
  for (int i = 0; i < 8; ++i) {
    switch ((data[0] + i) % 8) {
      case 0: { vsBsTocEntry e; cu.vscuGetObjectSetTOC(verb.data(), &e); break; }
      case 1: { vsBsIndex x; cu.vscuGetObjectSetTOCIndex(verb.data(), &x); break; }
      case 2: { vsBsIndex x; cu.vscuGetObjectSetMTOCIndex(verb.data(), &x); break; }
      case 3: { vsBsMtocEntry e; cu.vscuGetObjectSetMTOC(verb.data(), &e); break; }
      case 4: { vsBsObjectSetHeader h; cu.vscuGetObjectSetInsNorm(verb.data(), &h); break; }
      case 5: { vsBsObjectEntry e; cu.vscuGetObjectInsNorm(verb.data(), &e); break; }
      case 6: { vsBsFramedPos p; cu.vscuGetFramedData(verb.data(), &p); break; }
      default: { vsBsFramedPos p; cu.vscuGetEndFramedData(verb.data(), &p); break; }
    }
  }
  return 0;
}
