// The hard-link block (type 42) from a restore stream: the entries parsed,
// and what parses written again and parsed again to the same names.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fileio/links/hard_links_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < HL_BLOCK_HEADER_SIZE) return 0;
  std::vector<std::u16string> names;
  const int rc = hlParseEntries(data + HL_BLOCK_HEADER_SIZE, size - HL_BLOCK_HEADER_SIZE, &names);
  if (rc != 0 && rc != 122) std::abort();
  uint64_t total = 0;
  for (const std::u16string& n : names) {
    if (n.empty() || n.size() > HL_MAX_NAME_CHARS) std::abort();
    total += 4 + 2 * n.size();
  }
  if (total > size) std::abort();
  std::string again(hlBlockSize(names), '\0');
  hlPutBlock(reinterpret_cast<uint8_t*>(again.data()), names);
  std::vector<std::u16string> reread;
  if (hlParseEntries(reinterpret_cast<const uint8_t*>(again.data()) + HL_BLOCK_HEADER_SIZE,
                     again.size() - HL_BLOCK_HEADER_SIZE, &reread) != 0 ||
      reread != names) {
    std::abort();
  }
  return 0;
}
