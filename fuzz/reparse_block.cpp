// The reparse-point block of a restore stream (block 30): arbitrary bytes
// parsed as a block, and a parsed buffer read as a link's or junction's
// target the way a restore does before it makes the link.
// Links: qel_fileio
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/util/mem.h"
#include "fileio/links/reparse_point.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fioReparseRecord record{};
  if (fioParseReparseBlock(data, size, &record) != 0) {
    if (record.data != nullptr) std::abort();
    return 0;
  }
  if (record.length < 8 || record.length > size) std::abort();
  std::string target;
  fioLinkTargetOf(record.data, record.length, &target);
  fioReparseTagOf(record.data, record.length);
  IsHsmReparseBuffer(record.data, record.length, 0);
  MEM_FREE(record.data);
  return 0;
}
