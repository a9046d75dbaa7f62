// The sparse-range block of a restore stream (block 29): arbitrary bytes
// parsed as a block; what parses must be ranges in ascending order without
// overlap, exactly as many as the block holds.
// Links: qel_fileio
#include <cstdint>
#include <cstdlib>

#include "fileio/attrib/attrib_extras.h"
#include "fileio/stream/nt_sparse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fioAllocRangeList list{};
  if (fioParseSparseBlock(data, size, &list) != 0) {
    if (list.count != 0 || list.ranges != nullptr) std::abort();
    return 0;
  }
  const size_t header = size > 0 && data[0] < 2 ? 6 : 5;
  if (size < header || uint64_t{list.count} * 16 != size - header) std::abort();
  uint64_t end = 0;
  for (uint32_t i = 0; i < list.count; ++i) {
    if (list.ranges[i].offset < end) std::abort();
    end = list.ranges[i].offset + list.ranges[i].length;
    if (end < list.ranges[i].offset) std::abort();
  }
  fioFreeAllocRanges(&list);
  return 0;
}
