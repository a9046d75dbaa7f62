// The reader of the attribute blocks the server returns: the common block
// and the dependent block behind it, in every layout, over arbitrary bytes.
// What is read must write again without fault, and a record read from a
// block it wrote must write the same block.
//
// Input: the common block's 22 bytes (fewer: it is refused), then the
// dependent block.
//
// Links: qel_fileio
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_wire.h"
#include "fileio/attrib/attrib_wire_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Attrib record{};
  const size_t common = size < attribwire::kCommonBytes ? size : attribwire::kCommonBytes;
  if (attribFromCommon(data, common, &record) != 0 && common == attribwire::kCommonBytes) {
    std::abort();
  }
  const uint8_t* dep = size > common ? data + common : nullptr;
  const int rc = transSrvAttribDep(data, &record, dep, size - common);
  if (rc != 0) {
    if (rc != RC_DEP_ATTRIB_VERSION || record.dep.attribVersion != ATTRIB_DEP_UNKNOWN) std::abort();
    return 0;
  }
  uint8_t block[attribwire::kBlockBytes];
  const int sent = transCliAttribDep(block, &record.dep);
  if (sent < 0 || sent > static_cast<int>(attribwire::kBlockBytes)) std::abort();
  if (sent == 0) return 0;
  // What was written reads back and writes the same bytes again.
  Attrib again{};
  if (transSrvAttribDep(nullptr, &again, block, static_cast<size_t>(sent)) != 0) std::abort();
  uint8_t block2[attribwire::kBlockBytes];
  const int sent2 = transCliAttribDep(block2, &again.dep);
  if (record.dep.attribVersion == ATTRIB_DEP_VERSION &&
      (sent2 != sent || std::memcmp(block, block2, static_cast<size_t>(sent)) != 0)) {
    std::abort();
  }
  return 0;
}
