// The LAN-free protocol's reading of passing verbs and of the answers it
// takes: the management class of an insert verb (by id or by a class name
// looked up in a small policy set), the restore information of a no-query
// restore and the storage agent's name appended to it, the client's
// information (verifier and record) and CSQryPending. Each reads a verb in
// a whole verb buffer, as the sessions hand them over: nothing may read or
// write outside the verb buffer, and a rewritten request must still be a
// verb whose header describes it.
//
// Input: byte 0 picks the operation, the rest is the verb.
//
// Links: qel_vserver qel_session qel_comm
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/util/verb_format.h"
#include "fuzz_support.h"
#include "options/policy_set.h"
#include "session/verbs/lanfree_format.h"
#include "vserver/vs_cu.h"

namespace {

PolicySetObj* policySet() {
  static PolicySetObj* ps = [] {
    PolicySetObj* p = new_PolicySetObj(nullptr);
    // STANDARD (1, copy groups 11 and 12) the default; LANFREE (2).
    static const uint8_t items[] = {
        0x00, 0x08, 0x07, 0xDA, 'D', 'O', 'M', '1',                 // 2010 domain
        0x00, 0x06, 0x07, 0xE4, 'P', 'S',                           // 2020 policy set
        0x00, 0x0C, 0x07, 0xF8, 'S', 'T', 'A', 'N', 'D', 'A', 'R', 'D',  // 2040 default
        0x00, 0x08, 0x08, 0x02, 0x00, 0x00, 0x00, 0x01,             // 2050 default number
        0x00, 0x30, 0x0B, 0xB8,                                     // 3000, 48 bytes
        0x00, 0x0C, 0x0B, 0xC2, 'S', 'T', 'A', 'N', 'D', 'A', 'R', 'D',  // 3010 name
        0x00, 0x08, 0x0B, 0xCC, 0x00, 0x00, 0x00, 0x01,             // 3020 number
        0x00, 0x0C, 0x0F, 0xA0, 0x00, 0x08, 0x0F, 0xB4, 0x00, 0x00, 0x00, 0x0B,  // 4000: cg 11
        0x00, 0x0C, 0x0F, 0xA1, 0x00, 0x08, 0x0F, 0xB4, 0x00, 0x00, 0x00, 0x0C,  // 4001: cg 12
        0x00, 0x28, 0x0B, 0xB8,                                     // 3000, 40 bytes
        0x00, 0x0B, 0x0B, 0xC2, 'L', 'A', 'N', 'F', 'R', 'E', 'E',  // 3010 name
        0x00, 0x08, 0x0B, 0xCC, 0x00, 0x00, 0x00, 0x02,             // 3020 number
        0x00, 0x11, 0x0F, 0xA0, 0x00, 0x08, 0x0F, 0xB4, 0x00, 0x00, 0x00, 0x07,  // 4000: cg 7
        0x00, 0x05, 0x10, 0x18, 0x01,                               //   4120 LAN-free
    };
    if (p != nullptr) p->psqSetObjectFromVerbPsDataBuf(p, 21, items, sizeof items, 0);
    return p;
  }();
  return ps;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size - 1 > VERB_BUFFER_LEN) return 0;
  std::vector<uint8_t> verb(VERB_BUFFER_LEN, 0);
  std::memcpy(verb.data(), data + 1, size - 1);
  DccVirtualServerCU cu;
  const int cp = (data[0] & 0x80) != 0 ? 22 : 21;
  switch (data[0] & 0x07) {
    case 0: {
      uint32_t mc = 0, cg = 0;
      int archive = 0;
      cu.vscuReadMCFromVerb(verb.data(), cp, policySet(), &mc, &cg, &archive);
      break;
    }
    case 1: {
      uint8_t processLAN = 0, restart = 0;
      qsDate stamp{};
      cu.vscuReadRestInfoFromVerb(verb.data(), &processLAN, &restart, &stamp);
      break;
    }
    case 2: {
      const uint8_t processLAN = 2;
      const DString name(u"AGENT1");
      if (cu.vscuInsertRestInfoIntoVerb(verb.data(), cp, &processLAN, &name) == 0) {
        const uint32_t code = verbCode(verb.data());
        if ((code == 0x53 || code == 0x65200) &&
            (verbLength(verb.data()) > VERB_BUFFER_LEN || verbLength(verb.data()) < verbHeaderLen(verb.data())))
          std::abort();
      }
      break;
    }
    case 3: {
      DString verifier;
      std::vector<uint8_t> options(lanfreefmt::kOptionsLen);
      cu.vscuGetGetClientInfoResp(nullptr, verb.data(), cp, &verifier, options.data());
      break;
    }
    default: {
      DString node, hl, ll;
      uint32_t type = 0;
      int has = 0;
      cu.vscuGetCSQryPending(nullptr, cp, verb.data(), &node, &type, &hl, &ll, &has);
      break;
    }
  }
  return 0;
}
