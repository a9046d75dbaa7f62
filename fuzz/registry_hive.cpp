// The saved-key parser: bytes of a staged registry file parsed, and what
// parses encoded again, which must give the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/registry_hive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::RegKeyImage image;
  if (host::regDecodeHive(data, size, &image) != 0) return 0;
  const std::string again = host::regEncodeHive(image);
  if (again.size() != size || again.compare(0, size, reinterpret_cast<const char*>(data), size) != 0) {
    std::abort();
  }
  return 0;
}
