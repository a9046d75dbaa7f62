// The named-stream block of a restore stream (block 32): arbitrary bytes
// fed to the block reader in pieces whose sizes the first byte seeds, with
// a small limit so that streams beyond it are skipped; every stream it
// gives must fit the input.
// Links: qel_fileio
#include <cstdint>
#include <cstdlib>

#include "fileio/stream/nt_named_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint32_t seed = data[0];
  ++data;
  --size;
  fioNamedStreamParser parser;
  parser.setLimit(1024);
  size_t total = 0;
  for (size_t at = 0; at < size;) {
    seed = seed * 1103515245u + 12345u;
    size_t n = 1 + (seed >> 16) % 64;
    if (n > size - at) n = size - at;
    size_t took = 0;
    int rc = parser.feed(data + at, n, &took);
    if (took > n) std::abort();
    if (rc != 0) break;
    at += n;
    fioNamedStream s;
    while (parser.next(&s)) {
      if (s.contents.size() > 1024 || s.name.size() > 260 * 3) std::abort();
      total += s.contents.size();
    }
  }
  if (total > size) std::abort();
  return 0;
}
