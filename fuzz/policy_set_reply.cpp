// The policy-set reply over arbitrary bytes: the item run loaded into a
// policy set (lengths, codes, numbers and texts from the input), then the
// look-ups and the dump over whatever was read.
//
// Input: byte 0 bit 0 loads the run twice, the second time appended to the
// first; the rest is the item run.
#include <cstdint>
#include <string>

#include "common/util/mem.h"
#include "common/util/mem_pool.h"
#include "options/policy_set.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static bool init = [] {
    mpInit();
    return true;
  }();
  (void)init;
  PolicySetObj* ps = new_PolicySetObj(nullptr);
  if (ps == nullptr) return 0;
  const uint8_t* items = data + 1;
  const uint32_t length = static_cast<uint32_t>(size - 1);
  int rc = ps->psqSetObjectFromVerbPsDataBuf(ps, 21, items, length, 0);
  if (data[0] & 1) rc = ps->psqSetObjectFromVerbPsDataBuf(ps, 21, items, length, 1);
  const void* second = reinterpret_cast<const void*>(1);
  if (psPolicySetData* d = ps->policySetData(ps, second)) {
    std::string dump = psFormatDump(d);
    (void)dump;
    for (psMgmtClass* mc = d->classes; mc != nullptr; mc = mc->next) {
      ps->findByName(ps, mc->name, second);
      ps->findByNumber(ps, mc->number, second);
    }
    size_t n = 0;
    if (qsChar** names = ps->sortedNames(ps, second, &n)) MEM_FREE(names);
  }
  (void)rc;
  delete_PolicySetObj(ps);
  return 0;
}
